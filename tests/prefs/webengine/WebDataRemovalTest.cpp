#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/Configuration.h"
#include "platform/defaults/UserDefaults.h"
#include "prefs/PreferencesAdvancedViewController.h"
#include "reader/ReaderView.h"
#include "reader/ReaderWebStorage.h"
#include "reader/webengine/ReaderWebEngineSupport.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "themes/ThemeCatalogue.h"
#include "themes/ThemesManager.h"
#include "window/ProgressIndicator.h"

using namespace tallowmere;

namespace {

// A small PNG.
std::string pngImage() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A site that sets a cookie and a stored value and shows an image the
// browser may keep for an hour; it notes the cookies it is sent and how
// often the image is fetched.
struct Site {
    test::LoopbackServer server;
    std::mutex mutex;
    std::vector<std::string> pageCookies;
    std::atomic<int> imageFetches{0};

    Site() {
        server.server().Get("/page", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                pageCookies.push_back(request.get_header_value("Cookie"));
            }
            response.set_header("Set-Cookie", "visit=1; Max-Age=3600; Path=/");
            response.set_header("Cache-Control", "no-store");
            response.set_content(
                "<!doctype html><html><body><img id=\"i\" src=\"/image.png\">"
                "<script>if (!localStorage.getItem('kept')) localStorage.setItem('kept', 'yes');</script>"
                "</body></html>",
                "text/html");
        });
        server.server().Get("/image.png", [this, image = pngImage()](const httplib::Request&, httplib::Response& response) {
            ++imageFetches;
            response.set_header("Cache-Control", "max-age=3600");
            response.set_content(image, "image/png");
        });
        server.server().Get("/read", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><html><body>reading</body></html>", "text/html");
        });
        server.start();
    }

    std::size_t requestCount() {
        std::lock_guard lock(mutex);
        return pageCookies.size();
    }

    std::string cookieOfRequest(std::size_t index) {
        std::lock_guard lock(mutex);
        return index < pageCookies.size() ? pageCookies[index] : std::string("(no request)");
    }

    std::string lastCookie() {
        std::lock_guard lock(mutex);
        return pageCookies.empty() ? std::string("(no request)") : pageCookies.back();
    }
};

// A page that reports what the site had stored before (local storage and the
// names of its IndexedDB databases) in `window.found`, then stores a value in both.
constexpr const char* kStoringPage = R"(<!doctype html><html><body><script>
const local = localStorage.getItem('kept');
localStorage.setItem('kept', 'yes');
const report = (names) => { window.found = JSON.stringify({local: local, indexed: names}); };
indexedDB.databases().then((list) => {
  const names = list.map((database) => database.name);
  const opening = indexedDB.open('kept', 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore('values');
  opening.onerror = () => report(names.concat(['(not opened)']));
  opening.onsuccess = () => {
    const writing = opening.result.transaction('values', 'readwrite');
    writing.objectStore('values').put('yes', 'kept');
    writing.oncomplete = () => { opening.result.close(); report(names); };
  };
});
</script></body></html>)";

// The reader pane's view, as the main window holds it.
struct Reader {
    ReaderView view;
    int loadsEnded = 0;

    Reader() {
        view.resize(400, 300);
        view.show();
        QObject::connect(&view, &ReaderView::loadEnded, [this](bool ok) {
            if (ok) ++loadsEnded;
        });
    }

    bool load(const std::string& address) {
        const QUrl url(QString::fromStdString(address));
        const int before = loadsEnded;
        view.load(url, false, std::chrono::seconds(30));
        return test::waitUntil([&] { return loadsEnded > before && view.webView()->page()->url() == url; }, 30000);
    }

    // What the storing page shown now found when it was loaded.
    std::string found() {
        std::string result;
        test::waitUntil([&] {
            const QVariant value = test::evaluate(view.webView()->page(), QStringLiteral("String(window.found)"));
            result = value.isValid() ? value.toString().toStdString() : std::string("undefined");
            return result != "undefined";
        }, 20000);
        return result;
    }

    std::string found(const std::string& address) { return load(address) ? found() : "(not loaded)"; }
};

struct HelperRun {
    int exitCode = -1;
    std::string output;
};

// The next start of the program, as far as the preferences are concerned.
HelperRun restart(const QStringList& arguments) {
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(TALLOWMERE_PREFERENCES_RESTART_HELPER), arguments);
    if (!helper.waitForFinished(120000)) {
        helper.kill();
        helper.waitForFinished();
        return {};
    }
    return {helper.exitCode(), helper.readAllStandardOutput().trimmed().toStdString()};
}

TEST(WebDataRemoval, CookiesAndCacheGoNowWithTheButtonHeldUntilDone) {
    Site site;
    Reader reader;

    ASSERT_TRUE(reader.load(site.server.url("/page")));
    ASSERT_TRUE(test::waitUntil([&] { return site.imageFetches == 1; }, 15000));
    // As things stand: the cookie goes back and the image comes from the cache.
    ASSERT_TRUE(reader.load(site.server.url("/page")));
    EXPECT_EQ(site.lastCookie(), "visit=1");
    EXPECT_EQ(site.imageFetches, 1);

    const std::size_t requestsBefore = site.requestCount();
    PreferencesAdvancedViewController pane;
    pane.view()->show();
    pane.removeWebCachesButton()->click();
    EXPECT_FALSE(pane.removeWebCachesButton()->isEnabled());
    EXPECT_TRUE(pane.removeWebCachesProgressIndicator()->isVisible());
    EXPECT_TRUE(pane.removeWebCachesProgressIndicator()->isAnimating());
    ASSERT_TRUE(test::waitUntil([&] { return pane.removeWebCachesButton()->isEnabled(); }, 20000));
    EXPECT_FALSE(pane.removeWebCachesProgressIndicator()->isVisible());

    // The reader shows the page again, as a first visit.
    ASSERT_TRUE(test::waitUntil([&] { return site.requestCount() > requestsBefore; }, 30000));
    EXPECT_EQ(site.cookieOfRequest(requestsBefore), "");
    EXPECT_TRUE(test::waitUntil([&] { return site.imageFetches == 2; }, 15000)) << site.imageFetches;
}

// A page without a background of its own shows on the same colour before
// and after the removal: black text on white, whatever the theme.
TEST(WebDataRemoval, APageWithoutItsOwnBackgroundLooksTheSameAfterwardsInADarkTheme) {
    ThemesManager& themes = ThemesManager::shared();
    const ThemePointer previous = themes.theme();
    themes.setTheme(ThemeCatalogue::theme(ThemeType::dark));
    test::LoopbackServer site;
    site.server().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><html><body><p id=\"text\">Plain text on no background of its own.</p>"
                             "</body></html>",
                             "text/html");
    });
    site.start();
    Reader reader;
    reader.view.applyTheme();
    // One of the reader's own pages first, with the theme's dark colour, as when an article was read.
    const int before = reader.loadsEnded;
    reader.view.loadHTML("<!doctype html><html><body style=\"background: rgb(30, 30, 30)\">built</body></html>", false);
    ASSERT_TRUE(test::waitUntil([&] { return reader.loadsEnded > before; }, 30000));
    ASSERT_TRUE(reader.load(site.url("/plain")));

    // The page's empty lower part, once its text is drawn above it, and the text's colour.
    const QPoint probe(200, 250);
    auto shot = [&](const char* name) {
        return test::Screenshot::once(&reader.view, name, [&](const test::Screenshot& taken) {
            // The page is drawn once its empty part is white: the view shows
            // the dark background for a moment before the page is painted.
            return !reader.view.webView()->isHidden() && taken.countNear(QRect(0, 4, 400, 60), Qt::black, 60) > 20 &&
                   taken.pixelNear(probe, Qt::white, 8);
        });
    };
    const auto textColour = [&] {
        return test::evaluate(reader.view.webView()->page(), "getComputedStyle(document.getElementById('text')).color")
            .toString()
            .toStdString();
    };
    const test::Screenshot first = shot("reader_plain_page_dark_theme_before_removal");
    ASSERT_TRUE(first.saved());
    EXPECT_EQ(textColour(), "rgb(0, 0, 0)");
    EXPECT_TRUE(first.pixelNear(probe, Qt::white, 8)) << test::Screenshot::describe(first.pixel(probe));

    PreferencesAdvancedViewController pane;
    pane.view()->show();
    const int loadsBefore = reader.loadsEnded;
    pane.removeWebCachesButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return pane.removeWebCachesButton()->isEnabled(); }, 20000));
    ASSERT_TRUE(test::waitUntil([&] { return reader.loadsEnded > loadsBefore; }, 30000));
    ASSERT_EQ(reader.view.webView()->page()->url(), QUrl(QString::fromStdString(site.url("/plain"))));

    const test::Screenshot second = shot("reader_plain_page_dark_theme_after_removal");
    ASSERT_TRUE(second.saved());
    EXPECT_EQ(textColour(), "rgb(0, 0, 0)");
    EXPECT_GT(second.countNear(QRect(0, 4, 400, 60), Qt::black, 60), 20) << "the text is drawn";
    EXPECT_TRUE(second.pixelNear(probe, first.pixel(probe), 8))
        << test::Screenshot::describe(second.pixel(probe)) << " after, " << test::Screenshot::describe(first.pixel(probe))
        << " before";
    themes.setTheme(previous);
}

// What sites stored is out of reach of the reader as soon as the removal
// is done, without a restart.
TEST(WebDataRemoval, SiteStorageIsGoneForTheReaderAtOnce) {
    test::LoopbackServer site;
    site.server().Get("/store", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kStoringPage, "text/html");
    });
    site.start();
    Reader reader;

    ASSERT_EQ(reader.found(site.url("/store")), R"({"local":null,"indexed":[]})");
    ASSERT_EQ(reader.found(site.url("/store")), R"({"local":"yes","indexed":["kept"]})");

    const auto folderBefore = ReaderWebStorage::folderInUse();
    ASSERT_TRUE(std::filesystem::exists(folderBefore));
    PreferencesAdvancedViewController pane;
    pane.view()->show();
    const int loadsBefore = reader.loadsEnded;
    pane.removeWebCachesButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return pane.removeWebCachesButton()->isEnabled(); }, 20000));
    // What the engine still writes as the old profile shuts down goes at the next start.
    for (const char* storage : {"Local Storage", "IndexedDB", "Session Storage", "Cookies", "Cache"}) {
        EXPECT_FALSE(std::filesystem::exists(folderBefore / storage)) << storage;
    }
    EXPECT_NE(ReaderWebStorage::folderInUse(), folderBefore);

    // The page shown is shown again, without what it stored.
    ASSERT_TRUE(test::waitUntil([&] { return reader.loadsEnded > loadsBefore; }, 30000));
    EXPECT_EQ(reader.found(), R"({"local":null,"indexed":[]})");
    EXPECT_EQ(reader.found(site.url("/store")), R"({"local":"yes","indexed":["kept"]})")
        << "the reader keeps what sites store after the removal";
}

// Local storage outlives a restart, unless its removal was asked for: then
// the next start finds it empty.
TEST(WebDataRemoval, LocalStorageIsGoneAfterTheNextStart) {
    Site site;
    test::TempDir data;
    test::ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
    const QString page = QString::fromStdString(site.server.url("/page"));
    const QString read = QString::fromStdString(site.server.url("/read"));

    const auto set = restart({QStringLiteral("web-storage"), QStringLiteral("set"), page});
    ASSERT_EQ(set.exitCode, 0);
    EXPECT_EQ(set.output, "yes");
    const auto kept = restart({QStringLiteral("web-storage"), QStringLiteral("read"), read});
    ASSERT_EQ(kept.exitCode, 0);
    EXPECT_EQ(kept.output, "yes") << "stored values outlive a restart";

    const auto removal = restart({QStringLiteral("web-storage"), QStringLiteral("remove"), read});
    ASSERT_EQ(removal.exitCode, 0);
    const auto after = restart({QStringLiteral("web-storage"), QStringLiteral("read"), read});
    ASSERT_EQ(after.exitCode, 0);
    EXPECT_EQ(after.output, "null");
    std::vector<std::string> profileFolders;
    for (const auto& entry : std::filesystem::directory_iterator(data.path() / "Tallowmere")) {
        const auto name = entry.path().filename().string();
        if (entry.is_directory() && name.rfind("WebEngine", 0) == 0) profileFolders.push_back(name);
    }
    EXPECT_EQ(profileFolders, std::vector<std::string>{"WebEngine-1"}) << "the folder given up is gone";
}

// A cloud file entered now is signed in to at the next start.
TEST(CloudAccountEntry, TheNextStartIsSignedInToTheCloudFile) {
    test::TempDir folder;
    test::ScopedEnv override("TALLOWMERE_CLOUD", nullptr);
    const auto file = (folder.path() / "cloud.sqlite").string();
    {
        PreferencesAdvancedViewController pane;
        pane.view();
        pane.cloudBackingPopUp()->setCurrentIndex(1);
        Q_EMIT pane.cloudBackingPopUp()->activated(1);
        pane.cloudBackingField()->setText(QString::fromStdString(file));
        Q_EMIT pane.cloudBackingField()->textEdited(pane.cloudBackingField()->text());
        pane.cloudBackingApplyButton()->click();
    }
    const auto status = restart({QStringLiteral("cloud-status")});
    defaults::UserDefaults::standard()->removeObject(cloud::Configuration::settingKey);
    defaults::UserDefaults::standard()->synchronize();
    ASSERT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.output, "Signed in as " + cloud::Configuration::loginName() + ".");
}

}  // namespace
