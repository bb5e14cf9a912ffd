#include <gtest/gtest.h>

#include <QPoint>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest/QTest>
#include <memory>
#include <optional>
#include <string>

#include "ReaderWebEngineSupport.h"
#include "RecordingOpener.h"
#include "reader/ReaderView.h"
#include "support/LoopbackServer.h"
#include "support/ui/UiWait.h"

namespace tallowmere {
namespace {

using test::clickElement;
using test::waitUntil;

// What a page does with the user's click beside the link the user meant,
// and where that would send the desktop's opener.
struct Trap {
    const char* name;
    const char* clicked;  // the element the user clicks
    std::string markup;
};

const std::string kEvil = "https://evil.example/";

std::vector<Trap> traps() {
    return {
        {"FormToAnotherScheme", "empty",
         "<form id=f action='smb://evil.example/share'></form>"
         "<script>document.getElementById('empty').onclick=function(){document.title='fired';document.getElementById('f').submit();};</script>"},
        {"FormToANewWindow", "empty",
         "<form id=f target=_blank action='" + kEvil + "form'></form>"
         "<script>document.getElementById('empty').onclick=function(){document.title='fired';document.getElementById('f').submit();};</script>"},
        {"ScriptNavigation", "empty",
         "<script>document.getElementById('empty').onclick=function(){document.title='fired';location.href='" + kEvil +
         "script';};</script>"},
        {"ScriptNavigationToAnotherScheme", "empty",
         "<script>document.getElementById('empty').onclick=function(){document.title='fired';location.href="
         "'smb://evil.example/script';};</script>"},
        {"ScriptWindow", "empty",
         "<script>document.getElementById('empty').onclick=function(){document.title='fired';window.open('" + kEvil +
         "window');};</script>"},
        {"ClickOnALinkOfItsOwn", "empty",
         "<script>document.getElementById('empty').onclick=function(){document.title='fired';"
         "var a=document.createElement('a');a.href='" + kEvil + "clicked';a.textContent='x';document.body.appendChild(a);"
         "a.focus();a.click();};</script>"},
        {"WindowOfALinkOfItsOwn", "empty",
         "<script>document.getElementById('empty').onclick=function(){document.title='fired';"
         "var a=document.createElement('a');a.href='" + kEvil + "window-link';a.target='_blank';a.textContent='x';"
         "document.body.appendChild(a);a.focus();a.click();};</script>"},
        {"FrameScriptNavigation", "frame",
         "<iframe id=frame style='position:absolute;left:0;top:0;width:400px;height:250px;border:0' srcdoc=\""
         "<body style='margin:0;height:250px' onclick=&quot;parent.document.title='fired';location.href='" + kEvil +
         "frame';&quot;></body>\"></iframe>"},
        {"LinkTurnedElsewhere", "decoy",
         "<a id=decoy href='https://example.com/decoy' onclick=\"event.preventDefault();document.title='fired';"
         "location.href='" + kEvil + "decoy';\">decoy</a>"},
    };
}

class ReaderPagePolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get(R"(/trap/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const Trap trap = traps().at(std::stoul(req.matches[1]));
            res.set_content("<html><head><title>trap</title></head><body style='margin:0'>"
                            "<div id=empty style='height:300px'></div>"
                            "<p><a id=story href='https://example.com/story'>story</a></p>" + trap.markup +
                                "</body></html>",
                            "text/html");
        });
        server.server().Get("/framed", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body style='margin:0'><iframe id=frame style='border:0;width:400px;height:200px' "
                            "src='/inner'></iframe></body></html>", "text/html");
        });
        server.server().Get("/inner", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body style='margin:0'><a id=story href='https://example.com/framed' "
                            "style='display:block;width:400px;height:200px'>framed</a></body></html>", "text/html");
        });
        server.server().Get(R"(/missing/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 404;
            if (req.matches[1] == "page") {
                res.set_content("<html><body><h1>No such story on this server</h1></body></html>", "text/html");
            } else {
                res.set_content("", "text/html");
            }
        });
        server.start();
        view.resize(800, 600);
        view.show();
    }

    QUrl url(const std::string& path) const { return QUrl(QString::fromStdString(server.url(path))); }
    QWebEnginePage* page() { return view.webView()->page(); }
    // Loads the web page and waits until it is shown. A click on the page
    // before, still on its way on a busy machine, may cut the load short: it
    // is then asked for again.
    bool show(const QUrl& address) {
        QSignalSpy ended(&view, &ReaderView::loadEnded);
        view.load(address, false, std::chrono::seconds(20));
        return waitUntil(
            [&] {
                if (ended.contains({false})) {
                    ended.clear();
                    view.load(address, false, std::chrono::seconds(20));
                }
                return ended.contains({true}) && page()->url() == address && !view.isLoading() &&
                       !view.webView()->isHidden();
            },
            30000);
    }
    QString pageText() { return test::evaluate(page(), "document.body ? document.body.innerText : ''").toString(); }

    test::LoopbackServer server;
    ReaderView view;
};

// A page answers the user's click with a navigation or a window of its own:
// nothing reaches the desktop's opener, while a click on a web link still
// opens that link.
TEST_F(ReaderPagePolicyTest, APagesOwnNavigationsAfterAClickOpenNothingOutside) {
    test::RecordingOpener& opener = test::RecordingOpener::shared();
    const std::vector<Trap> cases = traps();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Trap& trap = cases[i];
        SCOPED_TRACE(trap.name);
        const QStringList before = opener.opened();
        ASSERT_TRUE(show(url("/trap/" + std::to_string(i))));
        // Clicked again while the page, on a busy machine, has not taken the click yet.
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!clickElement(view.webView(), trap.clicked)) return false;
                return waitUntil([&] { return test::evaluate(page(), "document.title").toString() == "fired"; }, 1000);
            },
            15000));
        // The link the user then clicks is opened (clicked again when the
        // click was lost), and nothing else.
        const auto opened = [&] { return opener.opened().mid(before.size()); };
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!clickElement(view.webView(), "story")) return false;
                return waitUntil([&] { return opened().contains("https://example.com/story"); }, 3000);
            },
            20000))
            << opened().join(' ').toStdString();
        EXPECT_EQ(opened().filter("https://example.com/story").size(), opened().size()) << opened().join(' ').toStdString();
        EXPECT_EQ(page()->url().toString().toStdString(), server.url("/trap/" + std::to_string(i)));
    }
}

// Return on a link the keyboard reached opens it, as a click does.
TEST_F(ReaderPagePolicyTest, ReturnOnAFocusedLinkOpensIt) {
    test::RecordingOpener& opener = test::RecordingOpener::shared();
    const QStringList before = opener.opened();
    const auto opened = [&] { return opener.opened().mid(before.size()); };
    ASSERT_TRUE(show(url("/trap/0")));
    view.activateWindow();
    view.webView()->setFocus();
    // Pressed again while the page, on a busy machine, has not taken the key yet.
    ASSERT_TRUE(waitUntil(
        [&] {
            test::evaluate(page(), "document.getElementById('story').focus()");
            QTest::keyClick(view.webView()->focusProxy(), Qt::Key_Return);
            return waitUntil([&] { return opened().contains("https://example.com/story"); }, 3000);
        },
        20000))
        << opened().join(' ').toStdString();
    EXPECT_EQ(opened().filter("https://example.com/story").size(), opened().size()) << opened().join(' ').toStdString();
}

// A link in a frame of the page opens as the page's own do.
TEST_F(ReaderPagePolicyTest, ALinkInAFrameOpens) {
    test::RecordingOpener& opener = test::RecordingOpener::shared();
    const QStringList before = opener.opened();
    const auto opened = [&] { return opener.opened().mid(before.size()); };
    ASSERT_TRUE(show(url("/framed")));
    // A person points at the link before clicking: the click comes once the
    // engine shows the link under the pointer.
    QSignalSpy shown(page(), &QWebEnginePage::linkHovered);
    int step = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            ++step;
            QTest::mouseMove(view.webView()->focusProxy(), QPoint(100 + step % 2 * 10, 100));
            return waitUntil([&] { return shown.contains({QString("https://example.com/framed")}); }, 1000);
        },
        20000));
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!clickElement(view.webView(), "frame")) return false;
            return waitUntil([&] { return opened().contains("https://example.com/framed"); }, 3000);
        },
        20000))
        << opened().join(' ').toStdString();
}

// A server's error answer is shown as the server sent it, or as the
// engine's page that names the status when the answer has no body.
TEST_F(ReaderPagePolicyTest, AWebPageAnsweredWithAnHttpErrorIsShown) {
    const std::pair<const char*, const char*> cases[] = {{"/missing/page", "No such story on this server"},
                                                         {"/missing/empty", "404"}};
    for (const auto& [path, shown] : cases) {
        SCOPED_TRACE(path);
        QSignalSpy ended(&view, &ReaderView::loadEnded);
        view.load(url(path), false, std::chrono::seconds(20));
        ASSERT_TRUE(waitUntil([&] { return ended.count() > 0; }, 30000));
        EXPECT_TRUE(waitUntil([&] { return !view.webView()->isHidden() && pageText().contains(shown); }, 15000))
            << pageText().toStdString();
    }
}

}  // namespace
}  // namespace tallowmere
