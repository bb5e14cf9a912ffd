/*
 * Tests ReaderViewController against a real web engine view and a loopback HTTP server. The
 * fixture serves story pages, a PNG, a "/leak" endpoint that counts requests and a "/never"
 * endpoint that blocks until TearDown releases it. Articles are inserted into one shared on-disk
 * store and shown through didSelectArticle. The tests then poll the page's text, the view's state
 * or the stored article with waitUntil, because loads, extraction and saves all finish
 * asynchronously. The cases cover preview, readable and web modes, the short-text rule, time-outs,
 * failed and non-web links, the layout and links of the readable text, star syncing, hovered links
 * and screenshots in each theme.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "LinkCatcher.h"
#include "ReaderWebEngineSupport.h"
#include "feeds/PrefetchManager.h"
#include "platform/dispatch/MainQueue.h"
#include "reader/ReaderManagementToolbar.h"
#include "reader/ReaderView.h"
#include "reader/ReaderViewController.h"
#include "window/ProgressView.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/Feed.h"
#include "support/LoopbackServer.h"
#include "support/SilentListener.h"
#include "support/TempDir.h"
#include "support/ui/Screenshot.h"
#include "themes/ThemeCatalogue.h"
#include "themes/ThemesManager.h"

namespace tallowmere {
namespace {

using test::evaluate;
using test::waitUntil;

// One store for the whole program: the shared article source keeps the first one it sees.
DataController& store() {
    // The directory is static, so it lives for the whole process and the store is never reopened
    // between tests.
    static test::TempDir dir;
    // The lambda runs once, on the first call. replaceShared installs the store as the
    // program-wide one, so other components write into the same database the tests read.
    static std::shared_ptr<DataController> controller = [] {
        auto opened = DataController::open(dir.path() / "store" / "Tallowmere.sqlite");
        EXPECT_TRUE(opened.ok());
        DataController::replaceShared(opened.value());
        return opened.value();
    }();
    return *controller;
}

// Every story body holds the phrase "lighthouse keeper climbed", which tests use to tell a read
// page apart from the stored text. The relative og:image points at "/picture.png", served by the
// fixture.
std::string storyPage(int number) {
    return "<!DOCTYPE html><html><head><title>Story " + std::to_string(number) +
           "</title><meta property=\"og:image\" content=\"/picture.png\"></head><body>"
           "<nav><a href=\"/\">Home</a></nav><article><h1>Story " + std::to_string(number) + "</h1>"
           "<p>The lighthouse keeper climbed the spiral stairs each evening at six, carrying oil for the lamp and a "
           "notebook in which he wrote down the ships that passed the headland in the night.</p>"
           "<p>In forty years he had missed only one evening, when the snow closed the road from the village and "
           "the keeper's boy ran the whole way through the drifts to light the lamp in his place.</p>"
           "<p>The notebooks fill a shelf in the museum now, and visitors read the names of ships long gone.</p>"
           "</article></body></html>";
}

// Encodes a 40×30 solid-colour PNG in memory, which the server returns for "/picture.png".
QByteArray pictureBytes() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ReaderViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opens and installs the shared store before any article is made.
        store();
        server.server().Get(R"(/story/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(storyPage(std::stoi(req.matches[1])), "text/html");
        });
        server.server().Get("/picture.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(picture.constData(), static_cast<std::size_t>(picture.size()), "image/png");
        });
        // An empty image answer that only counts the request: any load that pulls this address
        // raises leaks above zero.
        server.server().Get("/leak", [this](const httplib::Request&, httplib::Response& res) {
            ++leaks;
            res.set_content("", "image/png");
        });
        // Sets neverAsked, then holds the server thread for up to 30 s until release is set. The
        // page therefore does not answer within the short time-outs the tests use.
        server.server().Get("/never", [this](const httplib::Request&, httplib::Response& res) {
            neverAsked = true;
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(30), [this] { return release; });
            res.set_content("<html><body><p>late</p></body></html>", "text/html");
        });
        server.start();
        controller.view()->resize(900, 700);
        controller.view()->show();
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        // Deselecting hides the reader and ends the view's work before the controller is
        // destroyed.
        controller.didSelectArticle(std::nullopt);
    }

    graph::Context& main() { return *store().mainContext(); }
    // Inserts a new feed and article on each call and saves the main context; a nullopt text means
    // the article has no stored text at all.
    Article makeArticle(const std::string& path, std::optional<std::string> text) {
        auto feed = Feed::insert(main());
        feed.setName("Harbour Gazette");
        feed.setUrl(server.url("/feed"));
        auto article = Article::insert(main());
        article.setFeed(feed);
        article.setTitle("The keeper of the light");
        article.setCreator("A. Reporter");
        article.setDate(graph::Date{1'700'000'000});
        article.setLink(server.url(path));
        article.setTextContent(std::move(text));
        EXPECT_TRUE(main().save().ok());
        return article;
    }
    QWebEnginePage* page() { return controller.readerView()->webView()->page(); }
    QString pageText() { return evaluate(page(), "document.body ? document.body.innerText : ''").toString(); }
    bool waitForText(const QString& part, int ms = 30000) {
        return waitUntil([&] { return pageText().contains(part); }, ms);
    }
    // What the store holds for the article, read afresh in another context.
    std::pair<std::optional<std::string>, bool> stored(const Article& article) {
        std::pair<std::optional<std::string>, bool> result;
        auto& background = *store().backgroundContext();
        background.performAndWait([&] {
            auto object = background.existingObject(article.objectID());
            if (!object.ok()) return;
            background.refresh(object.value(), false);
            const Article fresh(object.value());
            result = {fresh.textContent(), fresh.isFullTextContent()};
        });
        return result;
    }

    // Built before SetUp runs, so the "/picture.png" handler, which captures this, always has
    // bytes to send.
    QByteArray picture = pictureBytes();
    test::LoopbackServer server;
    ReaderViewController controller;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Atomic because the server's handler threads write these while the test thread polls them.
    std::atomic<bool> neverAsked = false;
    std::atomic<int> leaks = 0;
    // Every block queued on the main queue so far has run.
    void drainMainQueue() {
        // The flag is held by a shared_ptr, so the block can still write to it if the wait times
        // out and the test frame is gone.
        auto reached = std::make_shared<bool>(false);
        dispatch::MainQueue::shared().async([reached] { *reached = true; });
        EXPECT_TRUE(waitUntil([&] { return *reached; }));
    }
};

// Far longer than the 20 characters that decide whether a stored text is shown as it is.
const std::string kLongText = "A stored text of the article,\nlong enough to be shown as it is.";

// Preview shows the stored text with the feed name and a "Show Full Article" link. The top image,
// taken from the page's og:image, is injected once as an absolute URL.
TEST_F(ReaderViewControllerTest, PreviewShowsTheStoredTextAndInjectsThePrefetchedImage) {
    const Article article = makeArticle("/story/1", kLongText);
    int prefetches = 0;
    // Counts media prefetches so that reselecting the same article can be shown to start none.
    QObject::connect(&controller, &ReaderViewController::topMediaPrefetchStarted, [&] { ++prefetches; });
    controller.didSelectArticle(article);
    EXPECT_EQ(controller.readMode(), ReaderReadMode::preview);
    ASSERT_TRUE(waitForText("long enough to be shown"));
    EXPECT_TRUE(pageText().contains("Harbour Gazette"));
    EXPECT_TRUE(pageText().contains("Show Full Article"));
    EXPECT_EQ(prefetches, 1);
    const QString picture = QString::fromStdString(server.url("/picture.png"));
    EXPECT_TRUE(waitUntil([&] {
        return evaluate(page(), "document.getElementById('tallowmere-top_image').src").toString() == picture;
    }, 30000));
    // Selecting the shown article again does nothing.
    controller.didSelectArticle(article);
    EXPECT_EQ(prefetches, 1);
    EXPECT_TRUE(controller.readerView()->isVisible());
    controller.didSelectArticle(std::nullopt);
    EXPECT_FALSE(controller.readerView()->isVisible());
}

TEST_F(ReaderViewControllerTest, AShortStoredTextIsReplacedByTheReadableTextAndSaved) {
    struct Case {
        std::string text;
        bool readsPage;
    };
    // The threshold traced: 19 characters makes the controller read the page, still in preview
    // mode and without the link, and store the result as full text. 20 characters is shown as
    // stored, and the store keeps that text flagged as not full.
    const Case cases[] = {{std::string(19, 'x'), true}, {std::string(20, 'y'), false}};
    // Starts at 11 so each case gets its own story path.
    int number = 10;
    for (const Case& c : cases) {
        const Article article = makeArticle("/story/" + std::to_string(++number), c.text);
        controller.didSelectArticle(article);
        if (!c.readsPage) {
            EXPECT_TRUE(waitForText(QString::fromStdString(c.text)));
            EXPECT_EQ(stored(article), std::make_pair(std::optional<std::string>(c.text), false));
            continue;
        }
        ASSERT_TRUE(waitForText("lighthouse keeper climbed")) << c.text;
        EXPECT_EQ(controller.readMode(), ReaderReadMode::preview);
        EXPECT_FALSE(pageText().contains("Show Full Article"));
        EXPECT_TRUE(waitUntil([&] {
            const auto [text, full] = stored(article);
            return full && text && text->find("lighthouse keeper climbed") != std::string::npos;
        }));
    }
}

TEST_F(ReaderViewControllerTest, WebModeStaysAcrossArticlesAndTheFullArticleLinkReadsThePage) {
    const Article first = makeArticle("/story/21", kLongText);
    const Article second = makeArticle("/story/22", kLongText);
    controller.didSelectArticle(first);
    ASSERT_TRUE(waitForText("long enough"));
    // Segment 1 switches to web mode, which loads the article's own page. The mode then carries
    // over when the second article is selected.
    controller.readerManagementToolbar()->segmentButton(1)->click();
    EXPECT_EQ(controller.readMode(), ReaderReadMode::web);
    ASSERT_TRUE(waitUntil([&] { return page()->url().path() == "/story/21"; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return controller.readerView()->webView()->isVisible(); }));
    controller.didSelectArticle(second);
    EXPECT_EQ(controller.readMode(), ReaderReadMode::web);
    EXPECT_EQ(controller.readerManagementToolbar()->selectedSegment(), 1);
    ASSERT_TRUE(waitUntil([&] { return page()->url().path() == "/story/22"; }, 30000));

    // Back to segment 0: the stored long text is shown in preview with the full-article link.
    controller.readerManagementToolbar()->segmentButton(0)->click();
    ASSERT_TRUE(waitForText("Show Full Article"));
    ASSERT_TRUE(waitUntil([&] { return controller.readerView()->webView()->isVisible(); }, 30000));
    // Under load the first click can land before the link is laid out, or the
    // page can run out of time and the link come back with the preview; a
    // person clicks again once the link is there.
    bool readsPage = false;
    // At most three attempts. Each one first waits for either the link or the article text, and
    // stops as soon as the text is there.
    for (int attempt = 0; attempt < 3 && !readsPage; ++attempt) {
        ASSERT_TRUE(waitUntil([&] {
            const QString text = pageText();
            return text.contains("Show Full Article") || text.contains("lighthouse keeper climbed");
        }, 30000));
        if (pageText().contains("lighthouse keeper climbed")) break;
        // Clicked once laid out; it may be gone again by now (the page went on to read the article).
        waitUntil([&] {
            return evaluate(page(), "(function(){var e=document.getElementById('tallowmere-full_article');"
                                    "return !!e && e.getBoundingClientRect().width > 0;})()")
                .toBool();
        }, 10000);
        // A click that finds no element counts as a lost attempt, and the loop waits again.
        if (!test::clickElement(controller.readerView()->webView(), "tallowmere-full_article")) continue;
        readsPage = waitForText("lighthouse keeper climbed", 15000);
    }
    // After reading the page, the mode is readable, the toolbar shows segment 0 and the store
    // marks the text as full.
    ASSERT_TRUE(readsPage || waitForText("lighthouse keeper climbed"));
    EXPECT_EQ(controller.readMode(), ReaderReadMode::readable);
    EXPECT_EQ(controller.readerManagementToolbar()->selectedSegment(), 0);
    EXPECT_FALSE(pageText().contains("Show Full Article"));
    EXPECT_TRUE(waitUntil([&] { return stored(second).second; }));
    // Full text now: readable mode shows the stored text without loading the page again.
    controller.readerSetReadMode(ReaderReadMode::readable);
    EXPECT_TRUE(waitForText("lighthouse keeper climbed"));
}

// A page that never answers: stopped, nothing stored, and no other article's page shown meanwhile.
TEST_F(ReaderViewControllerTest, APageThatNeverEndsIsStoppedAndNothingStored) {
    // A warm engine first, so that the short time-out is spent on the page itself.
    controller.didSelectArticle(makeArticle("/story/51", kLongText));
    ASSERT_TRUE(waitForText("long enough"));
    // Both time-outs are set to 1.5 s; the web-mode part below sets the second back to
    // ReaderViewController::webLoadTimeout.
    controller.setLoadTimeouts(std::chrono::milliseconds(1500), std::chrono::milliseconds(1500));
    // "short" is under the threshold, so the "/never" page is asked for and blocks.
    const Article article = makeArticle("/never", "short");
    controller.didSelectArticle(article);
    ASSERT_TRUE(waitUntil([&] { return neverAsked.load(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return !controller.readerView()->isLoading(); }, 20000));
    // The stopped load has ended once the stored text is shown again.
    EXPECT_TRUE(waitForText("short"));
    // Lets any save queued on the main queue after the stop run, so the store check below sees its
    // result.
    drainMainQueue();
    EXPECT_EQ(stored(article), std::make_pair(std::optional<std::string>("short"), false));

    // In web mode, from the selection on, a page that does not answer leaves
    // the pane to the selected article's loading state (the bar moving over
    // the reader's background), never to the page of the article shown before.
    controller.setLoadTimeouts(std::chrono::milliseconds(1500), ReaderViewController::webLoadTimeout);
    // Added after the server started; the magenta background lets the screenshots tell this page
    // apart from anything else.
    server.server().Get("/painted", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body style='background:#ff00ff'><p>painted page</p></body></html>", "text/html");
    });
    const QColor painted(255, 0, 255);
    const Article first = makeArticle("/painted", kLongText);
    const Article silent = makeArticle("/story/55", kLongText);
    // The silent article's link points at the listener's port. Its load connects there and, as the
    // test expects, gets no page while the test runs.
    test::SilentListener listener;
    main().performAndWait([&] {
        Article(silent).setLink("http://127.0.0.1:" + std::to_string(listener.port()) + "/story");
    });
    ASSERT_TRUE(main().save().ok());
    controller.readerSetReadMode(ReaderReadMode::web);
    controller.didSelectArticle(first);
    QWidget* pane = controller.readerView();
    const QPoint middle(pane->width() / 2, pane->height() / 2);
    // Retries for up to 30 s until the middle pixel shows the painted page, then keeps that shot.
    const test::Screenshot before = test::Screenshot::once(pane, "reader_web_page_before_a_silent_one",
        [&](const test::Screenshot& shot) { return shot.pixelNear(middle, painted, 8); }, 30000);
    ASSERT_TRUE(before.pixelNear(middle, painted, 8)) << test::Screenshot::describe(before.pixel(middle));

    // Selecting the silent article must hand the pane to its loading state at once.
    controller.didSelectArticle(silent);
    ASSERT_TRUE(waitUntil([&] { return listener.accepted() > 0; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return controller.readerView()->progressView()->isVisible(); }, 5000))
        << "no progress shown";
    // The previous page never comes back, and the bar keeps showing that the
    // load has started (the engine reports no progress until the page answers).
    EXPECT_FALSE(waitUntil([&] { return controller.readerView()->webView()->isVisible(); }, 2000))
        << "a page is shown before the selected article's page answered";
    // The bar is looked up by object name inside the progress view; a width above zero shows the
    // load as started even with no progress reported.
    const QWidget* bar = controller.readerView()->progressView()->findChild<QWidget*>("progressBar");
    EXPECT_TRUE(waitUntil([&] { return controller.readerView()->progressView()->isVisible() && bar->width() > 0; }, 5000))
        << "no progress shown";
    const test::Screenshot loading(pane, "reader_web_page_loading");
    // The middle pixel must no longer be the painted page's colour.
    EXPECT_FALSE(loading.pixelNear(middle, painted, 8)) << "the previous article's page is still shown";
    EXPECT_TRUE(controller.readerView()->isLoading());
    controller.readerSetReadMode(ReaderReadMode::preview);
}

// Covers both a 404 whose body is a full story and a link whose load fails to connect. Neither may
// be extracted or stored, and the stored "short" text comes back.
TEST_F(ReaderViewControllerTest, AnErrorPageIsNeitherExtractedNorStored) {
    server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(storyPage(61), "text/html");
    });
    // Built from SilentListener::closedPort, so the load fails instead of hanging.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::SilentListener::closedPort()) + "/story";
    for (const std::string& link : {server.url("/gone"), unreachable}) {
        // makeArticle always links a server path, so the link is replaced and saved in a separate
        // step.
        const Article article = makeArticle("/story/60", "short");
        main().performAndWait([&] { Article(article).setLink(link); });
        ASSERT_TRUE(main().save().ok());
        controller.didSelectArticle(article);
        // The stored text comes back once the load has failed.
        ASSERT_TRUE(waitUntil([&] { return pageText().contains("short") && !controller.readerView()->isLoading(); },
                              30000)) << link;
        EXPECT_FALSE(pageText().contains("lighthouse keeper climbed")) << link;
        EXPECT_EQ(stored(article), std::make_pair(std::optional<std::string>("short"), false)) << link;
    }
}

// Each link uses a non-web scheme whose content would request "/leak" if it were ever loaded.
TEST_F(ReaderViewControllerTest, ArticleLinksToAnythingButWebPagesLoadNothing) {
    test::TempDir folder;
    {
        std::ofstream page(folder.path() / "page.html");
        page << "<html><body><img src=\"" << server.url("/leak") << "\"></body></html>";
    }
    const std::string links[] = {
        "data:text/html,<img src='" + server.url("/leak") + "'>",
        "file://" + (folder.path() / "page.html").string(),
        "javascript:location='" + server.url("/leak") + "'",
    };
    // Both modes are covered, because a short text makes preview mode read the article's link as
    // well.
    for (const ReaderReadMode mode : {ReaderReadMode::web, ReaderReadMode::preview}) {
        controller.readerSetReadMode(mode);
        for (const std::string& link : links) {
            // A known web article is shown first, so its requested URL is the baseline that must
            // not change.
            controller.didSelectArticle(makeArticle("/story/70", kLongText));
            ASSERT_TRUE(waitUntil([&] {
                const bool shownPage = mode == ReaderReadMode::web ? page()->url().path() == "/story/70"
                                                                   : pageText().contains("long enough");
                return shownPage && !controller.readerView()->isLoading();
            }, 30000));
            const QUrl shown = page()->requestedUrl();
            // A short text has its link read in preview mode too.
            const Article article = makeArticle("/story/71", "short");
            main().performAndWait([&] { Article(article).setLink(link); });
            ASSERT_TRUE(main().save().ok());
            controller.didSelectArticle(article);
            EXPECT_EQ(controller.readMode(), mode);
            // The main context's blocks run on the main queue: the load, had
            // one been asked for, has been by now.
            drainMainQueue();
            // An unchanged requested URL and no load in progress mean no load was started for the
            // link.
            EXPECT_EQ(page()->requestedUrl().toString().toStdString(), shown.toString().toStdString()) << link;
            EXPECT_FALSE(controller.readerView()->isLoading()) << link;
        }
    }
    // A page that loads after them has nothing of theirs loaded with it.
    controller.readerSetReadMode(ReaderReadMode::web);
    controller.didSelectArticle(makeArticle("/story/72", kLongText));
    ASSERT_TRUE(waitUntil([&] { return page()->url().path() == "/story/72" && !controller.readerView()->isLoading(); }, 30000));
    EXPECT_EQ(leaks.load(), 0);
}

// The stored readable text must put headings, paragraphs, list items, quotes and divs on lines of
// their own, and turn a br into a newline inside its paragraph.
TEST_F(ReaderViewControllerTest, TheReadableTextHasItsBlocksOnLinesOfTheirOwn) {
    server.server().Get("/blocks", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html><head><title>Harbour news</title></head><body><article>"
                        "<h2>Harbour story 1</h2>"
                        "<p>Full web page text of the harbour story, long enough for the reader to take it as an "
                        "article: the boats came in late, the quay was full and the market stayed open past dark.</p>"
                        "<p>Second paragraph, with a line<br>broken inside it, and more words about the harbour "
                        "and the boats and the people who wait for them on the quay every evening.</p>"
                        "<ul><li>First item</li><li>Second item</li></ul>"
                        "<p>The tide turned. The boats went out. The quay emptied.</p>"
                        "<blockquote>A quoted line</blockquote><div>A closing line in a div.</div>"
                        "</article></body></html>",
                        "text/html");
    });
    const Article article = makeArticle("/blocks", "short");
    controller.didSelectArticle(article);
    ASSERT_TRUE(waitUntil([&] { return stored(article).second; }, 30000));
    const std::string text = stored(article).first.value_or("");
    for (const char* part : {"Harbour story 1\n", "\nFull web page text", "dark.\n", "a line\nbroken",
                             "First item\n", "\nSecond item", "\nA quoted line\n", "\nA closing line",
                             // A paragraph of several sentences stays one.
                             "\nThe tide turned. The boats went out. The quay emptied.\n"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
    }
    // "1Full" would mean the heading and the first paragraph were joined with no break.
    EXPECT_EQ(text.find("1Full"), std::string::npos) << text;
    // The page shows the lines as it stores them.
    ASSERT_TRUE(waitForText("A closing line"));
    EXPECT_TRUE(pageText().contains("Harbour story 1\n")) << pageText().toStdString();
    EXPECT_TRUE(pageText().contains("The tide turned. The boats went out. The quay emptied.")) << pageText().toStdString();
}

// The readable text keeps the article's links: shown on hover, opened
// outside on a click, and only those the reader opens at all.
TEST_F(ReaderViewControllerTest, TheReadableTextKeepsTheArticlesLinks) {
    // The page mixes a relative link, a query with an escaped ampersand, a mailto link and a
    // javascript link.
    server.server().Get("/linked", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html><head><title>Harbour news</title></head><body><article>"
                        "<h2>Harbour story</h2>"
                        "<p>The boats came in late, as the <a id='near' href='/story/5'>harbour master's log</a> "
                        "tells, and the quay was full until the market closed, long after dark had fallen.</p>"
                        "<p>Buyers came from the <a href='https://example.com/villages?a=1&amp;b=2'>inland villages</a>, "
                        "wrote to <a href='mailto:market@example.com'>the market</a>, and a "
                        "<a href='javascript:alert(1)'>scripted line</a> was read by no one.</p>"
                        "<p>The fishermen mended their nets on the quay through the evening while the gulls waited.</p>"
                        "</article></body></html>",
                        "text/html");
    });
    test::LinkCatcher catcher;
    const Article article = makeArticle("/linked", "short");
    controller.didSelectArticle(article);
    // The built page, not the article's own page read for it.
    ASSERT_TRUE(waitUntil([&] {
        // A protocol other than http: shows that the built reader page is displayed, not the
        // article page fetched for extraction.
        return evaluate(page(), "location.protocol").toString() != "http:" && pageText().contains("harbour master's log");
    }, 30000));
    // The relative link is resolved against the server and "&amp;" becomes "&"; the javascript
    // link is dropped from the anchors while its text stays.
    const QStringList expected = {QString::fromStdString(server.url("/story/5")),
                                  "https://example.com/villages?a=1&b=2", "mailto:market@example.com"};
    EXPECT_EQ(evaluate(page(), "Array.from(document.querySelectorAll('.content a')).map(function (a) { return a.href; })")
                  .toStringList()
                  .join(' ')
                  .toStdString(),
              expected.join(' ').toStdString());
    EXPECT_TRUE(pageText().contains("scripted line"));
    EXPECT_TRUE(waitUntil([&] {
        const auto text = stored(article).first.value_or("");
        // The stored text keeps the anchor as markup, with the ampersand already decoded.
        return text.find("<a href=\"https://example.com/villages?a=1&b=2\">inland villages</a>") != std::string::npos;
    })) << stored(article).first.value_or("");

    // Hovered, the address shows; clicked, it opens outside and the page stays.
    ASSERT_TRUE(waitUntil([&] { return controller.readerView()->webView()->isVisible(); }));
    const QUrl shown = page()->url();
    // Gives the second link an id, so the click helper can find it.
    evaluate(page(), "document.querySelectorAll('.content a')[1].id = 'villages'");
    ASSERT_TRUE(test::clickElementOnceTaken(controller.readerView()->webView(), "villages"));
    EXPECT_TRUE(waitUntil([&] { return controller.linkText() == "https://example.com/villages?a=1&b=2"; }))
        << controller.linkText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return catcher.opened.contains("https://example.com/villages?a=1&b=2"); }))
        << catcher.opened.join(' ').toStdString();
    // The click opens the link outside, and the reader page stays where it was.
    EXPECT_EQ(page()->url(), shown);

    // The page's text as the prefetch stores it before the article is read,
    // shown by default over "Show Full Article": the same links.
    // (Its own address: the first article's media prefetch may still be on its way.)
    const Article prefetched = makeArticle("/linked?again", "short");
    // Atomic because the prefetch callback may run on another thread.
    std::atomic<bool> fetched = false;
    PrefetchManager::shared().prefetch(prefetched, server.url("/linked?again"), WebServicePriority::default_,
                                       [&fetched](bool) { fetched = true; });
    ASSERT_TRUE(waitUntil([&] { return fetched.load(); }, 30000));
    // Selected only after the prefetch stored its text, so the preview shows that text with the
    // same links.
    controller.didSelectArticle(prefetched);
    ASSERT_TRUE(waitUntil([&] { return pageText().contains("Show Full Article") && pageText().contains("inland villages"); },
                          30000)) << pageText().toStdString();
    EXPECT_EQ(evaluate(page(), "Array.from(document.querySelectorAll('.content a')).map(function (a) { return a.href; })")
                  .toStringList()
                  .join(' ')
                  .toStdString(),
              expected.join(' ').toStdString());
}

// The star button sets the article's state, and saves from a background context flip the button
// back and forth.
TEST_F(ReaderViewControllerTest, StarStateFollowsTheButtonAndOtherContexts) {
    const Article article = makeArticle("/story/31", kLongText);
    controller.didSelectArticle(article);
    QToolButton* star = controller.readerManagementToolbar()->starButton();
    EXPECT_FALSE(star->isChecked());
    star->click();
    EXPECT_TRUE(article.isStarred());
    // Unstarred in a background context: the button follows.
    auto& background = *store().backgroundContext();
    background.performAndWait([&] {
        const Article there(background.existingObject(article.objectID()).value());
        // Passing nullopt unstars the article, and passing its feed stars it again. The button
        // changes only once the save reaches the main context, hence the waits.
        there.setStarredInFeed(std::nullopt);
        EXPECT_TRUE(background.save().ok());
    });
    EXPECT_TRUE(waitUntil([&] { return !star->isChecked(); }));
    background.performAndWait([&] {
        const Article there(background.existingObject(article.objectID()).value());
        there.setStarredInFeed(there.feed());
        EXPECT_TRUE(background.save().ok());
    });
    EXPECT_TRUE(waitUntil([&] { return star->isChecked(); }));
}

TEST_F(ReaderViewControllerTest, HoveredLinksShowInTheLinkField) {
    // A long web address shows the link field with the full text.
    controller.readerViewDidHoverLink(std::string("https://example.com/a/very/long/path/to/a/story"));
    EXPECT_TRUE(controller.linkTextField()->isVisible());
    EXPECT_EQ(controller.linkText(), "https://example.com/a/very/long/path/to/a/story");
    // A file link, an empty string and no link each hide the field. Each one follows a web link,
    // so the field starts out visible every time.
    for (const std::optional<std::string>& link : {std::optional<std::string>("file:///etc/passwd"),
                                                   std::optional<std::string>(""), std::optional<std::string>()}) {
        controller.readerViewDidHoverLink(std::string("https://example.com/"));
        controller.readerViewDidHoverLink(link);
        EXPECT_FALSE(controller.linkTextField()->isVisible()) << link.value_or("none");
    }
}

// For each raw theme value 0 to 7, the theme is applied to the toolbar, the view and the
// controller. The test waits for the title font and the loaded image, then screenshots the preview
// and checks the page background.
TEST_F(ReaderViewControllerTest, PreviewInEveryTheme) {
    ThemesManager& manager = ThemesManager::shared();
    const ThemePointer previous = manager.theme();
    const Article article = makeArticle("/story/41", kLongText + "\nSecond paragraph of the stored text.");
    article.setTopImage(server.url("/picture.png"));
    controller.didSelectArticle(article);
    ASSERT_TRUE(waitForText("Second paragraph"));
    // The article and its top image are set once; only the theme changes inside the loop.
    for (int raw = 0; raw <= 7; ++raw) {
        manager.setTheme(ThemeCatalogue::theme(static_cast<ThemeType>(raw)));
        controller.readerManagementToolbar()->applyTheme();
        controller.readerView()->applyTheme();
        controller.applyTheme();
        // The computed title font must name the theme's readerTitle font, which shows the new
        // stylesheet is in effect.
        ASSERT_TRUE(waitUntil([&] {
            return evaluate(page(), "document.styleSheets.length && getComputedStyle(document.querySelector('.title')).fontFamily")
                .toString()
                .contains(QString::fromStdString(manager.fonts().readerTitle.name));
        }, 30000));
        ASSERT_TRUE(waitUntil([&] {
            return evaluate(page(), "document.fonts.status === 'loaded' && document.getElementById('tallowmere-top_image').complete").toBool();
        }, 30000));
        // Hovering a link shows the link field in each screenshot.
        controller.readerViewDidHoverLink(std::string("https://harbour.example/2024/the-keeper-of-the-light"));
        const std::string name = "reader_preview_" + manager.theme()->name();
        // The expected background is the theme's reader colour when the theme uses it, otherwise a
        // fixed dark grey for a dark reader style, or white.
        const QColor background = manager.settings().useReaderBackgroundColor ? manager.colors().readerBackground
                                  : manager.settings().readerStyle == ThemeStyle::dark ? QColor(30, 30, 30)
                                                                                      : QColor(Qt::white);
        // The page's empty right-hand margin, below the toolbar, once the page has painted it.
        const QPoint probe(controller.view()->width() - 12, 200);
        // Retries the shot until the probe pixel is within 3 of the expected background, so a page
        // that has not repainted yet is not judged.
        const test::Screenshot shot = test::Screenshot::once(controller.view(), QString::fromStdString(name),
                                                             [&](const test::Screenshot& taken) {
                                                                 return taken.pixelNear(probe, background, 3);
                                                             });
        ASSERT_TRUE(shot.saved());
        EXPECT_TRUE(shot.pixelNear(probe, background, 3))
            << name << " " << test::Screenshot::describe(shot.pixel(probe)) << " vs "
            << test::Screenshot::describe(background);
    }
    // Restores the shared theme for later tests.
    manager.setTheme(previous);
}

}  // namespace
}  // namespace tallowmere
