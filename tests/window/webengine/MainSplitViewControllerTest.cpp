// The main window with its three panes, over the real store in a temporary
// folder and feeds served on loopback.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include "cloud/CloudNotificationsManager.h"
#include "cloud/LocalNotificationsManager.h"
#include "cloud/NullCloudUserManager.h"
#include "feeds/FeedsManager.h"
#include "menus/ArticlesMenuItem.h"
#include "menus/FiltersMenuItem.h"
#include "menus/ViewMenuItem.h"
#include "platform/desktop/Application.h"
#include "reader/ReaderManagementToolbar.h"
#include "reader/ReaderViewController.h"
#include "sources/ArticlesSource.h"
#include "sources/NodesSource.h"
#include "store/Feed.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/SignedOutCloudUserManager.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "themes/ColorHelpers.h"
#include "themes/ThemesManager.h"
#include "window/ActionRouter.h"
#include "window/ArticlesListModel.h"
#include "window/ArticlesTableView.h"
#include "window/ArticlesViewController.h"
#include "window/FeedAddViewController.h"
#include "window/FeedsManagementToolbar.h"
#include "window/FeedsOutlineView.h"
#include "window/FeedsViewController.h"
#include "window/MainSplitViewController.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

using namespace tallowmere;

// Takes the links the program hands to the desktop.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // Registers this object as the desktop handler for five schemes, so any link the program opens
    // through QDesktopServices lands in open() instead of leaving the process. Because file and
    // javascript links are caught as well, a link the program should refuse would still be counted
    // if it were handed out.
    LinkCatcher() {
        for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Unsets the same five schemes the constructor set, so no scheme keeps pointing at this object
    // once it is destroyed.
    ~LinkCatcher() override {
        for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Every link handed to the desktop while this object lives, in call order; tests clear it
    // between cases and count it.
    std::vector<QUrl> opened;

public Q_SLOTS:
    // Qt calls this by the name given to setUrlHandler, so it must stay a slot taking a QUrl.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

using namespace std::chrono_literals;

// Feeds on loopback: "/feeds/<name>.xml" lists that feed's items, newest
// first; "/missing.xml" is not there; "/slow/<name>.xml" answers late.
// Counts every request and the most that were ever under way at once.
class FeedServer {
public:
    // Item dates start 48 hours back, so no served article is from today; the menus test relies on
    // this when it expects the today filter to show no rows.
    FeedServer() {
        base_ = std::chrono::system_clock::now() - std::chrono::hours(48);
        // matches[1] is "feeds" or "slow" and matches[2] the feed name, which must be word
        // characters only; "/missing.xml" fits neither prefix and so gets no handler.
        server_.server().Get(R"(/(feeds|slow)/(\w+)\.xml)", [this](const httplib::Request& request, httplib::Response& response) {
            // Raises mostInFlight_ to the current count unless a larger value is already there. On
            // a failed swap compare_exchange_weak reloads most, so the loop ends once now is no
            // longer above it. For example, with most at 1 and now at 2 the swap stores 2; with
            // most at 2 and now at 1 the loop never runs.
            const int now = ++inFlight_;
            for (int most = mostInFlight_; now > most && !mostInFlight_.compare_exchange_weak(most, now);) {
            }
            // Counted on arrival, so a test that reads requests() while a slow answer is still
            // sleeping already sees that request.
            ++requests_;
            // The slow answer sleeps while still counted in flight, so two overlapping requests
            // would push mostInFlight_ to 2.
            if (request.matches[1] == "slow") std::this_thread::sleep_for(300ms);
            // Built fresh for each request, so a setItems call shows up at the next refresh.
            response.set_content(document(request.matches[2]), "application/rss+xml");
            --inFlight_;
        });
        // Started here, before any url() call, so the addresses the tests store point at a server
        // that is listening.
        server_.start();
    }

    // A slow address serves the same document as the plain one for the same name; only the delay
    // differs.
    std::string url(const std::string& name, bool slow = false) const {
        return server_.url((slow ? "/slow/" : "/feeds/") + name + ".xml");
    }
    std::string missing() const { return server_.url("/missing.xml"); }
    // Guarded by the mutex because document() reads the map on the server's thread.
    void setItems(const std::string& name, int count) {
        std::lock_guard lock(mutex_);
        items_[name] = count;
    }
    int requests() const { return requests_; }
    int mostInFlight() const { return mostInFlight_; }
    int port() const { return server_.port(); }

private:
    // A name never given to setItems gets 3 items. The loop counts down, so the newest item comes
    // first: with a count of 3 the items are numbered 2, 1, 0 and dated base_ plus 2, 1 and 0
    // minutes. Each guid is the name and the index, so raising the count from 3 to 4 adds only the
    // item ending in 3 and leaves the earlier three as they were.
    std::string document(const std::string& name) {
        int count = 3;
        {
            std::lock_guard lock(mutex_);
            if (auto found = items_.find(name); found != items_.end()) count = found->second;
        }
        std::string items;
        for (int index = count - 1; index >= 0; --index) {
            const auto date = std::chrono::system_clock::to_time_t(base_ + std::chrono::minutes(index));
            char text[64];
            // Formats the date in UTC in the day-month-year form RSS uses for pubDate.
            std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&date));
            const std::string id = name + "-" + std::to_string(index);
            items += "<item><title>" + name + " story " + std::to_string(index) + "</title><link>http://127.0.0.1/" + id +
                     "</link><guid>" + id + "</guid><pubDate>" + text + "</pubDate><description>Text of " + id +
                     ", long enough to be an article of its own.</description></item>";
        }
        return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + name +
               "</title><link>http://127.0.0.1/</link><description>d</description>" + items + "</channel></rss>";
    }

    // Only document() runs on the server's thread besides the counters; items_ is read there under
    // mutex_, and the three counters are atomics for the same reason.
    test::LoopbackServer server_;
    std::chrono::system_clock::time_point base_;
    std::mutex mutex_;
    std::map<std::string, int> items_;
    std::atomic<int> requests_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
};

// Looks the feed up in the store by its address; the optional is empty until the feed has been
// stored.
std::optional<Feed> storedFeed(const std::string& url) { return NodesSource::shared()->feed(url); }

// Adds the feed straight through the feeds manager and waits for its articles.
void addFeed(const std::string& url) {
    // Owned by the completion, which may come after this gave up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The completion ignores both its success flag and its error; whether the feed really arrived
    // is settled by the second wait below.
    FeedsManager::shared().addFeed(url, std::nullopt, {}, [done](bool, std::optional<FeedsManagerError>) { *done = true; });
    // Both waits must pass. A failure here ends only this helper; the calling test carries on from
    // the line after the call.
    ASSERT_TRUE(test::waitUntil([&] { return done->load(); }, 20000)) << url;
    ASSERT_TRUE(test::waitUntil([&] { return storedFeed(url).has_value(); }, 10000)) << url;
}

// Deletes through the feeds manager, then waits until the store itself reports no feeds, since
// deletion finishes later.
void deleteEveryFeed() {
    for (const Feed& feed : NodesSource::shared()->allFeeds()) FeedsManager::shared().deleteNode(feed, false);
    ASSERT_TRUE(test::waitUntil([] { return NodesSource::shared()->allFeeds().empty(); }, 10000));
}

// The main window as the program makes it, holding the split view.
class Window {
public:
    // The window is resized before it is shown, so its first layout already has the asked size.
    // The waits for exposure and activation let key clicks and focus checks in the tests reach a
    // live window.
    explicit Window(QSize size = {1200, 760}) {
        controller_ = std::make_unique<MainWindowController>();
        split_ = dynamic_cast<MainSplitViewController*>(&controller_->contentViewController().splitViewController());
        controller_->window()->resize(size);
        controller_->showWindow();
        test::waitUntil([&] { return window()->windowHandle() && window()->windowHandle()->isExposed(); }, 5000);
        desktop::Application::activate(window());
        test::waitUntil([&] { return window()->isActiveWindow(); }, 3000);
        // Connected only after start-up, so an alert raised while the window was opening is not
        // recorded in alerts.
        QObject::connect(split_, &MainSplitViewController::alertWillOpen,
                         [this](const QString& text) { alerts.push_back(text.toStdString()); });
    }
    // Closes any alert left open, so a modal alert from one test does not outlive its window.
    ~Window() { closeAlerts(); }

    MainWindow* window() const { return controller_->window(); }
    MainSplitViewController& split() const { return *split_; }
    FeedsViewController& feeds() const { return split_->feedsViewController(); }
    ArticlesViewController& articles() const { return split_->articlesViewController(); }
    ReaderViewController& reader() const { return split_->readerViewController(); }
    ArticlesTableView* table() const { return articles().articlesTableView(); }
    FeedsOutlineView* outline() const { return feeds().feedsOutlineView(); }
    // Counts the model's rows, not the rows drawn on screen.
    int articleRows() const { return articles().articlesModel()->rowCount(); }
    // Lets a new choice in the sidebar reach the list: it is told on the main
    // queue, and takes the new rows in a block queued from there.
    void takeList() {
        test::drainMainThread();
        test::drainMainThread();
    }
    // The first selected row, or -1 when nothing is selected; the -1 matches the "none" value the
    // row-stepping cases use.
    int selectedArticleRow() const {
        const auto rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // True while the sidebar toolbar's refresh progress indicator is showing.
    bool spinnerShown() const { return !feeds().feedsManagementToolbar()->isRefreshProgressHidden(); }

    // Goes straight to the split view controller's performAction, with no menu or key routing in
    // between.
    void perform(const ActionArguments& arguments) { split_->performAction(arguments.action(), arguments); }
    // An action that carries nothing.
    void perform(Action action) {
        // withoutPayload gives nothing for an action that needs a payload, and the assertion then
        // fails instead of sending an action with no arguments.
        const auto arguments = ActionArguments::withoutPayload(action);
        ASSERT_TRUE(arguments);
        perform(*arguments);
    }
    // The payload's type is fixed by the action at compile time, so a wrong payload does not
    // build.
    template <Action A>
    void perform(ActionPayloadType<A> payload) {
        perform(ActionArguments::of<A>(std::move(payload)));
    }
    // Waits only until the list has some rows, not until those rows belong to the chosen feed.
    void selectFeedRow(const std::string& url) {
        split_->feedsViewController().selectFeed(url);
        ASSERT_TRUE(test::waitUntil([&] { return articleRows() > 0; }, 10000));
    }
    // ended lives on this stack frame, so the connection is dropped before returning. EXPECT
    // rather than ASSERT keeps the disconnect running even after a timeout.
    void refreshAndWait() {
        int ended = 0;
        auto connection = QObject::connect(split_, &MainSplitViewController::feedsRefreshDidEnd, [&] { ++ended; });
        split_->refreshFeeds();
        EXPECT_TRUE(test::waitUntil([&] { return ended > 0; }, 20000));
        QObject::disconnect(connection);
    }
    // Alerts are found among the top-level widgets by their object name.
    void closeAlerts() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("MainSplitViewAlert")) widget->close();
    }

    // The text of each alert the split view announces, in order; tests clear it between cases.
    std::vector<std::string> alerts;

private:
    std::unique_ptr<MainWindowController> controller_;
    // Taken from the controller's content view with dynamic_cast; it stays null if that view is of
    // any other type.
    MainSplitViewController* split_ = nullptr;
};

class MainSplitViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A later launch: the built-in default feeds live outside this machine.
        PersistentState::shared()->setFirstLaunch(false);
        // No timed refresh, so request counts and row counts change only when a test asks for a
        // refresh.
        Preferences::shared()->setFeedsRefreshInterval(FeedsRefreshInterval::never);
        // Each test starts in the same theme; the theme test ends on espresso as well.
        Preferences::shared()->setThemeType(ThemeType::espresso);
        ThemesManager::shared().reloadTheme({});
    }

    // A new server for each test, so the request counters start at zero.
    FeedServer server;
};

}  // namespace

TEST_F(MainSplitViewTest, RowSteppingStopsAtTheEnds) {
    // Three rows, so row 2 is the last one.
    server.setItems("stepping", 3);
    addFeed(server.url("stepping"));
    Window window;
    window.selectFeedRow(server.url("stepping"));
    struct Case {
        const char* name;
        int selectedBefore;  // -1: none
        Action action;
        int selectedAfter;
    };
    const Case cases[] = {
        {"next without selection selects the first", -1, Action::showNextArticle, 0},
        {"next", 0, Action::showNextArticle, 1},
        {"next at the last does nothing", 2, Action::showNextArticle, 2},
        {"previous", 2, Action::showPreviousArticle, 1},
        {"previous at the first does nothing", 0, Action::showPreviousArticle, 0},
        {"previous without selection does nothing", -1, Action::showPreviousArticle, -1},
    };
    // The cases below assume exactly three rows.
    ASSERT_EQ(window.articleRows(), 3);
    for (const auto& item : cases) {
        // Each case starts from a cleared selection and then selects its starting row, so a case
        // does not depend on where the one before it ended.
        window.table()->selectionModel()->clearSelection();
        if (item.selectedBefore >= 0) window.table()->selectionModel()->select(
            window.table()->model()->index(item.selectedBefore, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Runs with the list's selection as set above; only the selected row is checked
        // afterwards.
        window.perform(item.action);
        EXPECT_EQ(window.selectedArticleRow(), item.selectedAfter) << item.name;
    }

    // The sidebar: from nothing to the first row, then on; never past the end.
    FeedsOutlineView* outline = window.outline();
    // With the sidebar selection cleared, the first showNextFeed selects row 0.
    outline->clearSelection();
    window.perform(Action::showNextFeed);
    EXPECT_EQ(outline->selectedRow(), 0);
    window.perform(Action::showNextFeed);
    EXPECT_EQ(outline->selectedRow(), 1);
    // From the last row a further showNextFeed leaves the selection where it is.
    outline->selectRow(outline->numberOfRows() - 1);
    window.perform(Action::showNextFeed);
    EXPECT_EQ(outline->selectedRow(), outline->numberOfRows() - 1);
    // The smart groups by their number.
    window.perform<Action::showSmartGroup>(FeedsSmartGroup::starred);
    EXPECT_EQ(outline->selectedRow(), 3);
}

TEST_F(MainSplitViewTest, ArrowKeysSwitchTheReaderAndTheFocus) {
    addFeed(server.url("keys"));
    Window window;
    window.selectFeedRow(server.url("keys"));
    // Made after the window, so the handlers are in place before any link is opened.
    LinkCatcher links;
    // Keys are sent to whichever widget has the focus, so the table must hold it before the first
    // step.
    window.table()->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return window.table()->hasFocus(); }));
    ReaderManagementToolbar* toolbar = window.reader().readerManagementToolbar();
    struct Step {
        Qt::Key key;
        ReaderReadMode mode;
        int segment;
        const char* focus;  // "table" or "outline"
    };
    // Right from the list switches to the web mode, segment 1. Left goes back to preview, segment
    // 0. A second Left, already in preview, moves the focus to the sidebar. Right from the sidebar
    // then only brings the focus back to the list.
    const Step steps[] = {
        {Qt::Key_Right, ReaderReadMode::web, 1, "table"},
        {Qt::Key_Left, ReaderReadMode::preview, 0, "table"},
        {Qt::Key_Left, ReaderReadMode::preview, 0, "outline"},
        {Qt::Key_Right, ReaderReadMode::preview, 0, "table"},  // from elsewhere the list takes the focus first
    };
    for (const auto& step : steps) {
        // Sent to the current focus widget, since the third step moves the focus away from the
        // table.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(window.reader().readMode(), step.mode) << step.focus;
        EXPECT_EQ(toolbar->selectedSegment(), step.segment) << step.focus;
        // A null widget would mean no focus, so the expected widget is cast to QWidget to compare
        // it with focusWidget().
        QWidget* expected = std::string(step.focus) == "table" ? static_cast<QWidget*>(window.table()) : window.outline();
        EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == expected; }, 3000)) << step.focus;
    }
    // Space steps to the next article; Return and Enter open the selected one's link.
    const int before = window.selectedArticleRow();
    QTest::keyClick(window.table(), Qt::Key_Space);
    EXPECT_EQ(window.selectedArticleRow(), before + 1);
    // Return and Enter each open the selected article's link, so two links are caught.
    QTest::keyClick(window.table(), Qt::Key_Return);
    QTest::keyClick(window.table(), Qt::Key_Enter);
    ASSERT_EQ(links.opened.size(), 2u);
    // The served items all link to the loopback host, so the opened link must be one of them.
    EXPECT_EQ(links.opened[0].host(), QStringLiteral("127.0.0.1"));
}

TEST_F(MainSplitViewTest, TwoRefreshesAskedDuringARefreshBothRunOneAfterTheOther) {
    // Each request to the slow address takes 300 ms, long enough for the refreshes asked below to
    // arrive while the first one is still running.
    addFeed(server.url("slowfeed", true));
    Window window;
    int ended = 0;
    QObject::connect(&window.split(), &MainSplitViewController::feedsRefreshDidEnd, [&] { ++ended; });
    // The snapshot comes after addFeed's own download, so only the refreshes are counted.
    const int before = server.requests();
    window.split().refreshFeeds();
    // Both further refreshes are asked only once the first is under way.
    ASSERT_TRUE(test::waitUntil([&] { return window.split().isRefreshGroupBusy(); }, 30000));
    window.perform(Action::refreshFeeds);
    window.perform(Action::refreshFeeds);
    // The first refresh and the two asked during it each end once, so ended reaches 3.
    ASSERT_TRUE(test::waitUntil([&] { return ended == 3; }, 30000)) << ended;
    // Drains anything still queued, so a fourth end would show up in the check below.
    test::drainMainThread();
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(server.requests() - before, 3);
    // The refreshes ran one after another: at no moment were two requests served at once.
    EXPECT_EQ(server.mostInFlight(), 1);
    EXPECT_FALSE(window.spinnerShown());
    EXPECT_EQ(window.split().runningOperations(), 0);
}

TEST_F(MainSplitViewTest, ARefreshRebuildsTheUnreadListAndKeepsTheSelectionOfAll) {
    struct Case {
        FeedsSmartGroup group;
        bool rebuilt;
    };
    // The unread group is rebuilt on refresh, while the all group keeps its selection; each case
    // uses its own feed name and a fresh store.
    for (const Case item : {Case{FeedsSmartGroup::unread, true}, Case{FeedsSmartGroup::all, false}}) {
        const std::string name = item.rebuilt ? "unreadlist" : "alllist";
        // Emptied first, so the list holds only this case's articles.
        deleteEveryFeed();
        server.setItems(name, 3);
        addFeed(server.url(name));
        // Made inside the loop, so each case gets its own window, destroyed at the end of the
        // iteration.
        Window window;
        window.perform<Action::showSmartGroup>(item.group);
        window.takeList();
        // The unread list may be built before or after the article selected at
        // start is marked read, so it holds two or three rows.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const int rows = window.articleRows();
                return item.rebuilt ? rows >= 2 && rows == static_cast<int>(ArticlesSource::shared().numberOfArticles())
                                    : rows == 3;
            },
            10000))
            << window.articleRows();
        // The last row is selected, which marks that article read.
        const int rowsBefore = window.articleRows();
        window.table()->selectionModel()->select(window.table()->model()->index(rowsBefore - 1, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const auto selected = window.articles().selectedArticle();
        ASSERT_TRUE(selected);
        // One more item is served, so the refresh adds just the article ending in 3.
        server.setItems(name, 4);
        // Blocks until the split view reports that the refresh has ended.
        window.refreshAndWait();
        ArticlesListModel* model = window.articles().articlesModel();
        if (item.rebuilt) {
            // Rebuilt: the article read by selecting it has left, the new one is
            // there, and the first row is selected.
            ASSERT_TRUE(test::waitUntil([&] { return !model->row(selected->objectID()); }, 10000));
            EXPECT_EQ(window.articleRows(), static_cast<int>(ArticlesSource::shared().numberOfArticles()));
            EXPECT_EQ(window.selectedArticleRow(), 0);
        } else {
            // Kept: the same article stays selected and the new one is added.
            ASSERT_TRUE(test::waitUntil([&] { return window.articleRows() == rowsBefore + 1; }, 10000))
                << window.articleRows();
            ASSERT_TRUE(window.articles().selectedArticle());
            EXPECT_EQ(window.articles().selectedArticle()->objectID(), selected->objectID());
        }
    }
}

TEST_F(MainSplitViewTest, AFilterReplacesTheFilterOfTheSelection) {
    addFeed(server.url("filters"));
    Window window;
    window.perform<Action::showSmartGroup>(FeedsSmartGroup::all);
    ArticlesSource& source = ArticlesSource::shared();
    // A filter is applied only to an existing selection, so the test waits for the source to have
    // one.
    ASSERT_TRUE(test::waitUntil([&] { return source.feedsInfo().has_value(); }));
    // The no-filter value sits in the middle, so the test also checks that a real filter can
    // replace an empty one.
    const std::optional<ArticlesSourceFilter> filters[] = {ArticlesSourceFilter::unread, std::nullopt,
                                                           ArticlesSourceFilter::today, ArticlesSourceFilter::starred};
    for (const auto& filter : filters) {
        window.perform<Action::setArticlesFilter>(filter);
        EXPECT_EQ(source.feedsInfo()->filter, filter);
    }
    // With the selection gone, setting a filter must not make a new one.
    source.setFeedsInfo(std::nullopt);
    window.perform<Action::setArticlesFilter>(ArticlesSourceFilter::starred);
    EXPECT_FALSE(source.feedsInfo()) << "without a selection nothing happens";
}

// The menu entries that carry an object, run against the window's own controller.
TEST_F(MainSplitViewTest, MenuEntriesWithObjectsReachTheWindow) {
    // Five items, so the unfiltered list below shows 5 rows.
    server.setItems("menus", 5);
    addFeed(server.url("menus"));
    Window window;
    // The menu items are made after the window; their entries are expected to act on this window's
    // controller.
    FiltersMenuItem filters;
    ViewMenuItem view;
    ArticlesMenuItem articles;
    window.selectFeedRow(server.url("menus"));
    window.takeList();
    ASSERT_TRUE(test::waitUntil(
        [&] { return window.articleRows() == 5 && window.articles().selectedArticle().has_value(); }, 10000));
    // Stars the selected article, then marks articles read; the waits below confirm that no
    // article is left unread and exactly one is starred.
    window.perform(Action::markSelectedArticleAsStarred);
    window.perform(Action::articlesMarkAsRead);
    ArticlesSource& source = ArticlesSource::shared();
    ASSERT_TRUE(test::waitUntil([&] { return source.articlesCount(ArticlesSourceFilter::unread) == 0; }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return source.articlesCount(ArticlesSourceFilter::starred) == 1; }, 10000));

    // Every article is read, one is starred, none is from today.
    struct Case {
        // Index of the entry in the filters menu's row actions.
        std::size_t entry;
        std::optional<ArticlesSourceFilter> filter;
        int rows;
    };
    // Entries 0 to 3 give no filter, unread, today and starred. The counts follow from the state
    // set up above, and the last case returns the list to no filter.
    const Case cases[] = {
        {1, ArticlesSourceFilter::unread, 0},
        {0, std::nullopt, 5},
        {3, ArticlesSourceFilter::starred, 1},
        {2, ArticlesSourceFilter::today, 0},
        {0, std::nullopt, 5},
    };
    for (const auto& item : cases) {
        // Tags any failure in the loop with the menu entry's index.
        SCOPED_TRACE(item.entry);
        filters.rowActions()[item.entry]->trigger();
        // The filter is checked at once after the trigger; only the row count needs waiting.
        ASSERT_TRUE(source.feedsInfo());
        EXPECT_EQ(source.feedsInfo()->filter, item.filter);
        EXPECT_TRUE(test::waitUntil([&] { return window.articleRows() == item.rows; }, 10000)) << window.articleRows();
    }

    // The view menu's entries are indexed by the smart group's value, so starred selects the same
    // sidebar row 3 as showSmartGroup did.
    view.rowActions()[static_cast<std::size_t>(FeedsSmartGroup::starred)]->trigger();
    EXPECT_EQ(window.outline()->selectedRow(), 3);
    // The entry found by that selector string is expected to give the preview mode.
    articles.actionForSelector("setReaderReadMode:")->trigger();
    EXPECT_EQ(window.reader().readMode(), ReaderReadMode::preview);
    QAction* web = nullptr;
    // Finds the entry whose represented object is the web mode; if more than one matched, the last
    // would be used.
    for (std::size_t index = 0; index < articles.rows().size(); ++index) {
        if (articles.rows()[index].representedObject == QVariant::fromValue(ReaderReadMode::web))
            web = articles.rowActions()[index];
    }
    ASSERT_TRUE(web);
    web->trigger();
    EXPECT_EQ(window.reader().readMode(), ReaderReadMode::web);
}

TEST_F(MainSplitViewTest, ReadModesSetTheSegmentAndTheMode) {
    addFeed(server.url("modes"));
    Window window;
    window.selectFeedRow(server.url("modes"));
    ReaderManagementToolbar* toolbar = window.reader().readerManagementToolbar();
    struct Case {
        ActionArguments command;
        ReaderReadMode expected;
        int segment;
    };
    // Builds the argument for setReaderReadMode with the given mode.
    const auto mode = [](ReaderReadMode value) { return ActionArguments::of<Action::setReaderReadMode>(value); };
    // Web shows segment 1, while readable and preview share segment 0. showFullArticle leads to
    // the readable mode.
    const Case cases[] = {
        {mode(ReaderReadMode::web), ReaderReadMode::web, 1},
        {mode(ReaderReadMode::readable), ReaderReadMode::readable, 0},
        {mode(ReaderReadMode::preview), ReaderReadMode::preview, 0},
        {mode(ReaderReadMode::web), ReaderReadMode::web, 1},
        {ActionArguments::of<Action::showFullArticle>(), ReaderReadMode::readable, 0},
    };
    for (const auto& item : cases) {
        window.perform(item.command);
        EXPECT_EQ(window.reader().readMode(), item.expected);
        EXPECT_EQ(toolbar->selectedSegment(), item.segment);
        // The toolbar's general segment and its read-mode control must agree.
        EXPECT_EQ(toolbar->readModeSelectedSegment(), item.segment);
    }
}

TEST_F(MainSplitViewTest, FirstLaunchAddsTheDefaultFeedsOnlyToAnEmptyStore) {
    deleteEveryFeed();
    // Four default feeds on this test's server, so adding them never leaves the machine.
    const std::vector<std::string> defaults = {server.url("default1"), server.url("default2"), server.url("default3"),
                                               server.url("default4")};
    // A launch: the window's panes made as the program makes them.
    auto launch = [&] {
        // Made bare, without a window; view() starts its loading, and the controller is destroyed
        // when the lambda returns.
        auto split = std::make_unique<MainSplitViewController>();
        split->setDefaultFeeds(defaults);
        split->view();
        // The start-up sync ends, then the check runs on the main queue.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                // The first-launch check runs only after the start-up sync has ended, so these
                // three conditions are awaited first.
                return !split->isSyncingCloudFeeds() && !split->isRefreshGroupBusy() && split->runningOperations() == 0;
            },
            20000));
        // Lets the check, queued on the main thread, run before its results are checked.
        test::drainMainThread();
        // Default feeds being added show the progress until they are in.
        EXPECT_TRUE(test::waitUntil(
            [&] { return split->feedsViewController().feedsManagementToolbar()->isRefreshProgressHidden(); }, 20000));
    };
    struct Case {
        const char* name;
        bool firstLaunch;
        std::vector<std::string> stored;
        std::size_t feedsAfter;
    };
    // Defaults are added only when the flag says first launch and the store is empty. A second
    // launch adds nothing even to an empty store, and a stored feed blocks the defaults.
    const Case cases[] = {
        {"first launch, empty store", true, {}, 4},
        {"second launch after deleting every feed", false, {}, 0},
        {"first launch with a stored feed", true, {server.url("kept")}, 1},
    };
    for (const auto& item : cases) {
        deleteEveryFeed();
        for (const auto& url : item.stored) addFeed(url);
        // Picks out the second case by its name pointer; it deletes again after any stored feeds,
        // so that launch starts from an empty store.
        if (item.name == cases[1].name) deleteEveryFeed();
        PersistentState::shared()->setFirstLaunch(item.firstLaunch);
        launch();
        // Every launch clears the flag, whether or not it added any feeds.
        EXPECT_FALSE(PersistentState::shared()->firstLaunch()) << item.name;
        EXPECT_EQ(NodesSource::shared()->allFeeds().size(), item.feedsAfter) << item.name;
        if (item.feedsAfter == 4) {
            for (const auto& url : defaults) EXPECT_TRUE(storedFeed(url)) << url;
        }
        // Only after the first case is a second launch run, to see that a cleared flag keeps an
        // emptied store empty.
        if (item.name == cases[0].name) {
            // The next launch finds the flag cleared, even with the store emptied.
            deleteEveryFeed();
            launch();
            EXPECT_TRUE(NodesSource::shared()->allFeeds().empty());
        }
    }
}

namespace {

// The signed-out cloud, except that its feed sync answers only when let go
// (or never) and its sign-in state is set by the test.
class HeldCloudUserManager : public test::SignedOutCloudUserManager {
public:
    // Keeps the completion instead of calling it, so the sync stays unanswered until release() is
    // called.
    void syncFeeds(Completion completion) override {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(completion));
    }
    // The held completions are taken out under the lock but called outside it, so a completion
    // that starts a new sync does not deadlock; that new sync is held for the next release.
    void release() {
        std::vector<Completion> completions;
        {
            std::lock_guard lock(mutex_);
            completions.swap(held_);
        }
        for (auto& completion : completions) completion();
    }
    std::optional<bool> isAuthenticated() const override { return authenticated; }
    // An unknown or false sign-in state is passed on as it is. When signed in, the answer is the
    // cloud preference: signed in with the cloud off gives false.
    std::optional<bool> cloudAvailabilityReply() const override {
        const std::optional<bool> state = authenticated;
        if (!state || !*state) return state;
        return Preferences::shared()->cloudEnabled();
    }
    // Answers at once, on the caller's thread.
    void checkCloudAvailability(AvailabilityCompletion completion) override { completion(cloudAvailabilityReply()); }
    // The sign-in state changes to its after-fetch value before the base class answers, which is
    // how the "unknown, then …" cases resolve.
    void fetchUserRecord(UserRecordCompletion completion) override {
        authenticated = authenticatedAfterFetch;
        SignedOutCloudUserManager::fetchUserRecord(std::move(completion));
    }

    // Atomic because the test writes it while the controller may read it from another thread.
    std::atomic<std::optional<bool>> authenticated{false};
    // Set by the test before each controller is made.
    std::optional<bool> authenticatedAfterFetch;

private:
    std::mutex mutex_;
    std::vector<Completion> held_;
};

// Puts a held cloud in place for one test.
class HeldCloud {
public:
    // Keeps the previous shared manager so the destructor can put it back.
    HeldCloud() : previous_(CloudUserManager::shared()), cloud_(std::make_shared<HeldCloudUserManager>()) {
        CloudUserManager::setShared(cloud_);
    }
    // Releases held completions while this manager is still the shared one, then restores the
    // previous manager.
    ~HeldCloud() {
        cloud_->release();
        CloudUserManager::setShared(previous_);
    }
    // Gives tests access to the held manager's release() and sign-in fields.
    HeldCloudUserManager* operator->() const { return cloud_.get(); }

private:
    std::shared_ptr<CloudUserManager> previous_;
    std::shared_ptr<HeldCloudUserManager> cloud_;
};

}  // namespace

TEST_F(MainSplitViewTest, ACloudFeedSyncThatDoesNotAnswerHoldsNoRefresh) {
    addFeed(server.url("progress"));
    HeldCloud cloud;
    {
        // The first controller's sync stays held until cloud->release() is called below.
        MainSplitViewController split;
        split.view();
        EXPECT_TRUE(split.isSyncingCloudFeeds());
        // The refresh button is there, and a refresh runs at once, to its end.
        auto* toolbar = split.feedsViewController().feedsManagementToolbar();
        // The refresh button stays visible and the progress stays hidden, so an unanswered sync is
        // not shown as a refresh.
        EXPECT_FALSE(toolbar->refreshButton()->isHidden());
        EXPECT_TRUE(toolbar->refreshProgressIndicator()->isHidden());
        int ended = 0;
        QObject::connect(&split, &MainSplitViewController::feedsRefreshDidEnd, [&] { ++ended; });
        // The refresh runs to its end even though the sync has not answered.
        split.refreshFeeds();
        ASSERT_TRUE(test::waitUntil([&] { return ended == 1; }, 20000));
        EXPECT_TRUE(split.isSyncingCloudFeeds());
        EXPECT_FALSE(toolbar->refreshButton()->isHidden());
        EXPECT_TRUE(toolbar->refreshProgressIndicator()->isHidden());
        EXPECT_EQ(split.runningOperations(), 0);
        // Its answer, when it comes, ends the sync.
        cloud->release();
        EXPECT_TRUE(test::waitUntil([&] { return !split.isSyncingCloudFeeds(); }, 5000));
    }

    // A sync that never answers is given up; its late answer changes nothing.
    {
        MainSplitViewController split;
        // Set before view(), so the new sync started by view() has this short time limit.
        split.setCloudSyncTimeout(300ms);
        split.view();
        ASSERT_TRUE(test::waitUntil([&] { return !split.isSyncingCloudFeeds(); }, 20000));
        // The late answer comes after the sync has been given up; the drain lets anything it
        // queued run before the checks.
        cloud->release();
        test::drainMainThread();
        EXPECT_FALSE(split.isSyncingCloudFeeds());
        EXPECT_FALSE(split.isRefreshGroupBusy());
    }
}

TEST_F(MainSplitViewTest, ActivatedNotificationsComeFromTheManagerOfTheSignInState) {
    HeldCloud cloud;
    struct Case {
        const char* name;
        std::optional<bool> authenticated;
        std::optional<bool> afterFetch;
        bool cloudEnabled;
        bool cloudManager;
    };
    // The last column says whether the cloud manager's delegate is expected. Signed in with the
    // cloud on picks the cloud manager, and signed in with the cloud off or signed out picks the
    // local one. While the state stays unknown the cloud manager is expected, even with the cloud
    // off.
    const Case cases[] = {
        {"signed in, cloud on", true, true, true, true},
        {"signed in, cloud off", true, true, false, false},
        {"signed out", false, false, true, false},
        {"unknown, then signed out", std::nullopt, false, true, false},
        {"unknown, then signed in", std::nullopt, true, true, true},
        {"unknown, still unknown", std::nullopt, std::nullopt, false, true},
    };
    for (const auto& item : cases) {
        // Both delegates are cleared first, so a value left from the previous case cannot satisfy
        // the wait.
        CloudNotificationsManager::shared()->setDelegate({});
        LocalNotificationsManager::shared()->setDelegate({});
        cloud->authenticated = item.authenticated;
        cloud->authenticatedAfterFetch = item.afterFetch;
        Preferences::shared()->setCloudEnabled(item.cloudEnabled);
        MainSplitViewController split;
        split.view();
        auto chosen = [&] {
            return (item.cloudManager ? CloudNotificationsManager::shared()->delegate().get()
                                      : static_cast<NotificationsManagerDelegate*>(
                                            LocalNotificationsManager::shared()->delegate().get()));
        };
        // Waits until the expected manager holds this controller's delegate.
        EXPECT_TRUE(test::waitUntil([&] { return chosen() == split.notificationsDelegate().get(); }, 5000)) << item.name;
        test::drainMainThread();
        // After the queue drains, the other manager's delegate must still be empty.
        EXPECT_EQ(item.cloudManager ? LocalNotificationsManager::shared()->delegate().get()
                                    : CloudNotificationsManager::shared()->delegate().get(),
                  nullptr)
            << item.name;
    }
    // Turns the cloud preference off again so later tests do not inherit a case's value.
    Preferences::shared()->setCloudEnabled(false);
}

TEST_F(MainSplitViewTest, PaneWidthsFollowTheWindow) {
    struct Case {
        int width;
        bool sidebar;
    };
    // 600 pixels is too narrow for the sidebar; at 900 and 1600 it is shown.
    for (const Case item : {Case{600, false}, Case{900, true}, Case{1600, true}}) {
        Window window(QSize(item.width, 700));
        QWidget* sidebar = window.feeds().view();
        QWidget* list = window.articles().view();
        QWidget* reader = window.reader().view();
        // Layout follows the resize, so the split view's width is awaited before any pane is
        // measured.
        ASSERT_TRUE(test::waitUntil([&] { return window.split().splitView()->width() == item.width; }, 5000))
            << window.split().splitView()->width();
        test::drainMainThread();
        EXPECT_EQ(sidebar->isVisible(), item.sidebar) << item.width;
        if (item.sidebar) {
            EXPECT_GE(sidebar->width(), 250) << item.width;
            EXPECT_LE(sidebar->width(), 300) << item.width;
        }
        EXPECT_GE(list->width(), 320) << item.width;
        EXPECT_LE(list->width(), 400) << item.width;
        // Each visible divider is one pixel wide, so the reader gets what is left. For example, at
        // 900 with a 250 sidebar and a 320 list, the reader would be 900 − 320 − 250 − 2 = 328.
        const int dividers = item.sidebar ? 2 : 1;
        EXPECT_EQ(reader->width(), item.width - list->width() - (item.sidebar ? sidebar->width() : 0) - dividers)
            << item.width;
        EXPECT_EQ(window.split().splitView()->handleWidth(), 1);
    }
    // Moved dividers are kept as "MainSplitView" and restored by the next window.
    {
        Window window(QSize(1200, 700));
        // The three sizes plus two one-pixel dividers make 1198 + 2 = 1200, the window's width.
        window.split().splitView()->setSizes({290, 380, 528});
        // Emitted by hand because setSizes alone does not emit splitterMoved, and the sizes are
        // saved on that signal.
        Q_EMIT window.split().splitView()->splitterMoved(290, 1);
        // The sizes are kept as space-separated numbers under the controller's autosave name.
        const auto saved = PersistentState::shared()->defaults().string(MainSplitViewController::autosaveName);
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, "290 380 528");
    }
    // Made after the first window is gone, so its sizes come only from what was saved.
    Window again(QSize(1200, 700));
    ASSERT_TRUE(test::waitUntil([&] { return again.feeds().view()->width() == 290; }, 5000))
        << again.feeds().view()->width();
    EXPECT_EQ(again.articles().view()->width(), 380);
}

TEST_F(MainSplitViewTest, TheWindowIsNeverNarrowerThanItsPanes) {
    server.setItems("narrow", 2);
    Window window(QSize(1200, 700));
    MainSplitViewController& split = window.split();
    QWidget* sidebar = window.feeds().view();
    QWidget* list = window.articles().view();
    QWidget* reader = window.reader().view();
    ReaderManagementToolbar* toolbar = window.reader().readerManagementToolbar();
    // The narrowest width is the list's minimum, one divider and the reader's minimum; the sidebar
    // is not counted because it hides first.
    const int narrowest = split.minimumThickness();
    EXPECT_EQ(narrowest, MainSplitViewController::articlesMinimumThickness + 1 + split.readerMinimumThickness());
    EXPECT_GE(split.sidebarInlineThickness(), MainSplitViewController::minimumThicknessForInlineSidebars);
    // The sidebar goes inline only where it fits beside the narrowest list and reader, with its
    // own divider.
    EXPECT_GE(split.sidebarInlineThickness(), MainSplitViewController::feedsMinimumThickness + 1 + narrowest);

    struct Case {
        int asked;
        int width;
        bool sidebar;
    };
    // 400 asked is clamped up to the narrowest width. One pixel below the inline width still hides
    // the sidebar, and the inline width itself shows it.
    for (const Case& item : {Case{400, narrowest, false}, Case{narrowest, narrowest, false},
                             Case{split.sidebarInlineThickness() - 1, split.sidebarInlineThickness() - 1, false},
                             Case{split.sidebarInlineThickness(), split.sidebarInlineThickness(), true}}) {
        window.window()->resize(item.asked, 700);
        ASSERT_TRUE(test::waitUntil([&] { return split.splitView()->width() == item.width; }, 5000))
            << item.asked << ": " << split.splitView()->width();
        test::drainMainThread();
        EXPECT_EQ(window.window()->width(), item.width) << item.asked;
        EXPECT_EQ(sidebar->isVisible(), item.sidebar) << item.asked;
        EXPECT_GE(list->width(), MainSplitViewController::articlesMinimumThickness) << item.asked;
        EXPECT_GE(reader->width(), split.readerMinimumThickness()) << item.asked;
        // geometry().right() is the last pixel column, so a whole reader ends at or before width −
        // 1.
        EXPECT_LE(reader->geometry().right(), split.splitView()->width() - 1) << item.asked << ": the reader is whole";
        // The reader's controls stand apart, each whole inside its toolbar.
        const std::vector<QWidget*> controls = {toolbar->starButton(), toolbar->nextButton(),
                                                toolbar->readModeSegmentedControl(), toolbar->shareButton()};
        std::vector<QRect> frames;
        // Each control's frame is mapped into toolbar coordinates so the frames can be compared
        // with the toolbar and with each other.
        for (QWidget* control : controls)
            frames.emplace_back(control->mapTo(toolbar, QPoint(0, 0)), control->size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(toolbar->rect().contains(frames[i])) << item.asked << ": control " << i;
            // Each pair of controls is checked once.
            for (std::size_t j = i + 1; j < frames.size(); ++j)
                EXPECT_FALSE(frames[i].intersects(frames[j])) << item.asked << ": controls " << i << " and " << j;
        }
    }
    window.window()->resize(400, 700);
    ASSERT_TRUE(test::waitUntil([&] { return split.splitView()->width() == narrowest; }, 5000));
    test::drainMainThread();
    test::Screenshot shot(window.window(), "main-window-narrowest");
    // The image is in device pixels; dividing by its ratio gives logical pixels, which must equal
    // the narrowest width.
    EXPECT_EQ(shot.image().width() / shot.image().devicePixelRatio(), narrowest);
}

TEST_F(MainSplitViewTest, AddingAFeedThroughTheSheetSelectsItAndADuplicateAlertsOnce) {
    Window window;
    auto addThroughSheet = [&](const std::string& url) {
        // The add row sits at the index given by that smart group's value.
        const int addRow = static_cast<int>(FeedsSmartGroup::add);
        const QRect row = window.outline()->visualRect(window.outline()->indexAtRow(addRow));
        // Clicks the middle of the row, as a user would, instead of calling the controller.
        QTest::mouseClick(window.outline()->viewport(), Qt::LeftButton, {}, row.center());
        FeedAddViewController* sheet = nullptr;
        // The sheet is presented later, so it is polled; the assignment inside the lambda hands it
        // out.
        ASSERT_TRUE(test::waitUntil([&] { return (sheet = window.feeds().presentedAddFeedSheet()) != nullptr; }, 5000));
        ASSERT_TRUE(test::waitUntil([&] { return sheet->feedURLTextField()->isVisible(); }, 5000));
        QTest::keyClicks(sheet->feedURLTextField(), QString::fromStdString(url));
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    };
    const std::string url = server.url("sheetfeed");
    addThroughSheet(url);
    ASSERT_TRUE(test::waitUntil([&] { return storedFeed(url).has_value(); }, 20000));
    // The selected item is a variant; get_if gives null unless it holds an object ID, which must
    // then be the new feed's ID.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto item = window.feeds().selectedItem();
            auto* id = item ? std::get_if<graph::ObjectID>(&*item) : nullptr;
            return id && *id == storedFeed(url)->objectID();
        },
        10000));
    EXPECT_TRUE(window.alerts.empty());
    EXPECT_TRUE(test::waitUntil([&] { return !window.spinnerShown(); }));

    // The same address again, so the second add must fail as a duplicate.
    addThroughSheet(url);
    ASSERT_TRUE(test::waitUntil([&] { return !window.alerts.empty(); }, 10000));
    // Drains the queue, then counts again, so a second alert for the same duplicate would show.
    test::drainMainThread();
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_NE(window.alerts[0].find("already been added"), std::string::npos) << window.alerts[0];
    QWidget* alert = nullptr;
    EXPECT_TRUE(test::waitUntil([&] {
        // The alert must be the active modal widget, found by its object name.
        alert = QApplication::activeModalWidget();
        return alert && alert->objectName() == QLatin1String("MainSplitViewAlert");
    }));
    EXPECT_FALSE(window.spinnerShown());
}

TEST_F(MainSplitViewTest, BadAddressesAlertAndStoreNothing) {
    Window window;
    // Counted before the add below, so the final count must be exactly one more.
    const std::size_t feedsBefore = NodesSource::shared()->allFeeds().size();
    addFeed(server.url("stored"));
    // A folder name with a non-ASCII first letter, against which the differently cased name below
    // is matched.
    NodesSource::shared()->addFolder("Évening");
    struct Case {
        const char* name;
        std::string address;
        std::optional<std::string> folder;
        const char* alert;  // nothing: no alert
    };
    // Malformed, duplicate and unreachable addresses each raise one alert. An empty address with a
    // folder name matching another case uses the existing folder, and an empty address without a
    // folder does nothing.
    const Case cases[] = {
        {"malformed", "http://[::1", std::nullopt, "not valid"},
        {"already added", server.url("stored"), std::nullopt, "already been added"},
        {"not there", server.missing(), std::nullopt, "download"},
        {"an existing folder in another case", "", std::string("EVENING"), nullptr},
        {"no address, no folder", "", std::nullopt, nullptr},
    };
    for (const auto& item : cases) {
        window.alerts.clear();
        // Takes an address and an optional folder name.
        window.perform<Action::addFeedFromFolder>(FeedAddition{item.address, item.folder});
        if (item.alert) {
            ASSERT_TRUE(test::waitUntil([&] { return !window.alerts.empty(); }, 20000)) << item.name;
            EXPECT_EQ(window.alerts.size(), 1u) << item.name;
        } else {
            // With no alert expected, the test waits for the progress to end and drains the queue
            // before checking that none came.
            EXPECT_TRUE(test::waitUntil([&] { return !window.spinnerShown(); }, 10000)) << item.name;
            test::drainMainThread();
            EXPECT_TRUE(window.alerts.empty()) << item.name;
        }
        // Closes the case's alert so the next case starts without a modal window.
        window.closeAlerts();
        EXPECT_TRUE(test::waitUntil([&] { return !window.spinnerShown(); })) << item.name;
    }
    EXPECT_EQ(NodesSource::shared()->allFeeds().size(), feedsBefore + 1);
    const auto folders = NodesSource::shared()->allFolderNames();
    // The upper-case name did not make a second folder.
    EXPECT_EQ(std::count(folders.begin(), folders.end(), std::string("Évening")), 1);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), std::string("EVENING")), 0);
    // A new name makes the folder.
    window.perform<Action::addFeedFromFolder>(FeedAddition{"", std::string("Morning")});
    EXPECT_TRUE(test::waitUntil([] { return NodesSource::shared()->folder("Morning").has_value(); }));
}

namespace {

// Answers the next file dialog the window opens with the path, or cancels it.
void answerFileDialog(const QString& path) {
    // Finds the first visible file dialog among the top-level widgets; this works only with Qt's
    // own widget dialogs.
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if ((dialog = qobject_cast<QFileDialog*>(widget)) && dialog->isVisible()) return true;
            return false;
        },
        5000));
    // Only OPML files are offered, with either extension.
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("OPML (*.opml *.xml)")});
    // An empty path cancels the dialog.
    if (path.isEmpty()) return dialog->reject();
    dialog->selectFile(path);
    // accept is called through the meta-object system by its slot name.
    QMetaObject::invokeMethod(dialog, "accept");
}

}  // namespace

TEST_F(MainSplitViewTest, OPMLIsExportedAndImportedThroughFileDialogsAndGarbageAlerts) {
    // Qt's own dialogs are widgets that answerFileDialog can find; the attribute stays set for the
    // rest of the process.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    addFeed(server.url("exported"));
    Window window;
    test::TempDir folder;
    const auto exported = folder.path() / "feeds.opml";
    // The dialog opens from within the action, and the helper answers it once it is visible.
    window.perform(Action::exportOPML);
    answerFileDialog(QString::fromStdString(exported.string()));
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(exported); }));
    std::ifstream written(exported);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The export holds the stored feed's address.
    EXPECT_NE(text.find(server.url("exported")), std::string::npos);

    // A cancelled panel does nothing.
    window.perform(Action::importOPML);
    answerFileDialog({});
    test::drainMainThread();
    EXPECT_FALSE(window.spinnerShown());

    // A minimal OPML document with one outline whose xmlUrl points at this server.
    const auto imported = folder.path() / "import.xml";
    std::ofstream(imported) << "<?xml version=\"1.0\"?><opml version=\"1.0\"><body><outline text=\"i\" xmlUrl=\""
                            << server.url("imported") << "\"/></body></opml>";
    window.perform(Action::importOPML);
    answerFileDialog(QString::fromStdString(imported.string()));
    ASSERT_TRUE(test::waitUntil([&] { return storedFeed(server.url("imported")).has_value(); }, 20000));
    EXPECT_TRUE(test::waitUntil([&] { return !window.spinnerShown(); }, 10000));
    EXPECT_TRUE(window.alerts.empty());

    const auto garbage = folder.path() / "garbage.opml";
    // Control bytes followed by an unclosed tag, which does not parse as OPML.
    std::ofstream(garbage) << "\x01\x02 this is <not OPML";
    window.perform(Action::importOPML);
    answerFileDialog(QString::fromStdString(garbage.string()));
    ASSERT_TRUE(test::waitUntil([&] { return !window.alerts.empty(); }, 10000));
    // One alert and no progress left behind.
    EXPECT_EQ(window.alerts.size(), 1u);
    EXPECT_FALSE(window.spinnerShown());
}

TEST_F(MainSplitViewTest, LinksOpenOnlyAsWebMailOrFeedAndCopyToTheClipboard) {
    addFeed(server.url("links"));
    Window window;
    window.selectFeedRow(server.url("links"));
    LinkCatcher links;
    // The list selects its first article a moment after its rows arrive.
    ASSERT_TRUE(test::waitUntil([&] { return window.articles().selectedArticle().has_value(); }, 10000));
    const auto article = window.articles().selectedArticle();
    ASSERT_TRUE(article);
    struct Case {
        const char* link;
        bool opened;
    };
    // Only web and mail links are opened; file, script and empty links are not handed out.
    const Case cases[] = {
        {"https://example.test/a", true},
        {"mailto:someone@example.test", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& item : cases) {
        // The link is changed on the article's own context and waited for, so both actions below
        // see it.
        article->context()->performAndWait([&] { article->setLink(std::string(item.link)); });
        links.opened.clear();
        window.perform(Action::viewSelectedArticleInDefaultBrowser);
        window.perform<Action::viewArticleInDefaultBrowser>(*article);
        // Each allowed link is opened twice, once by each action; a refused link is opened by
        // neither.
        EXPECT_EQ(links.opened.size(), item.opened ? 2u : 0u) << item.link;
    }
    article->context()->performAndWait([&] { article->setLink(std::string("https://example.test/copied")); });
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Copies the selected article's link over the text set just before.
    window.perform(Action::copyArticleURL);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://example.test/copied"));
    // Without a selection nothing is copied or opened.
    window.table()->selectionModel()->clearSelection();
    window.perform(Action::copyArticleURL);
    window.perform(Action::viewSelectedArticleInDefaultBrowser);
    // With no selection these three actions leave the clipboard unchanged.
    window.perform(Action::markSelectedArticleAsUnread);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://example.test/copied"));

    // Nor once a search without a match has emptied the list that showed it.
    window.articles().selectArticle(*article);
    ASSERT_TRUE(window.articles().selectedArticle().has_value());
    // A search with no match leaves the list empty.
    window.articles().searchTextDidChange("nothing-matches-this");
    ASSERT_TRUE(test::waitUntil([&] { return window.articleRows() == 0; }, 5000));
    links.opened.clear();
    QApplication::clipboard()->setText(QStringLiteral("before the search"));
    window.perform(Action::copyArticleURL);
    window.perform(Action::viewSelectedArticleInDefaultBrowser);
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return is fed straight to the split view's key handling; with the list empty it must open
    // nothing.
    window.split().handleKeyEvent(&returnKey);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before the search"));
    EXPECT_TRUE(links.opened.empty());
    // Clears the search so the list shows every row again.
    window.articles().searchTextDidChange("");
}

TEST_F(MainSplitViewTest, ThreePanesInALightAndADarkTheme) {
    for (const char* name : {"shotone", "shottwo", "shotthree"}) {
        // Six items in each of three feeds, so the all group has at least 18 rows.
        server.setItems(name, 6);
        addFeed(server.url(name));
    }
    Window window(QSize(1280, 760));
    window.selectFeedRow(server.url("shotone"));
    window.perform<Action::showSmartGroup>(FeedsSmartGroup::all);
    ASSERT_TRUE(test::waitUntil([&] { return window.articleRows() >= 18; }, 10000));
    window.table()->setFocus();
    // Selects an article, so the screenshots show a selected row.
    window.perform(Action::showNextArticle);
    struct Case {
        ThemeType theme;
        const char* shot;
    };
    for (const Case item : {Case{ThemeType::latte, "split-view-latte"}, Case{ThemeType::dark, "split-view-dark"},
                            Case{ThemeType::espresso, "split-view-espresso"}}) {
        Preferences::shared()->setThemeType(item.theme);
        const auto colours = ThemesManager::shared().themeFor(item.theme)->colors();
        const QColor separator = colours.separator;
        // A translucent separator is seen over the window's background.
        const QColor under = colours.windowBackground;
        // Blends the separator over the window background by its alpha. For example, a separator
        // with red 1.0 and alpha 0.5 over a background with red 0 gives red 0.5.
        const double alpha = separator.alphaF();
        const QColor divided = QColor::fromRgbF(separator.redF() * alpha + under.redF() * (1 - alpha),
                                                separator.greenF() * alpha + under.greenF() * (1 - alpha),
                                                separator.blueF() * alpha + under.blueF() * (1 - alpha));
        // The theme switch applies later, so the test waits until the manager's separator matches.
        ASSERT_TRUE(test::waitUntil([&] { return ThemesManager::shared().colors().separator == separator; }, 5000));
        // The reader's page shows the theme's background, also after a switch
        // from a theme whose page was opaque; it follows once its new page is in.
        const ThemeSettings settings = ThemesManager::shared().themeFor(item.theme)->settings();
        // The page is the reader background when the theme uses one, otherwise the material of the
        // reader style.
        const QColor page = settings.useReaderBackgroundColor ? colours.readerBackground
                                                              : contentMaterial(settings.readerStyle);
        QWidget* readerView = window.reader().view();
        // A point 20 pixels inside the reader's bottom-right corner, in window coordinates, where
        // the page is compared with the expected colour.
        const QPoint empty = readerView->mapTo(window.window(), QPoint(readerView->width() - 20, readerView->height() - 20));
        // The shot is taken with a check that the page pixel lies within 3 of the expected colour.
        const test::Screenshot shot = test::Screenshot::once(
            window.window(), item.shot, [&](const test::Screenshot& taken) { return taken.pixelNear(empty, page, 3); });
        EXPECT_TRUE(shot.saved());
        EXPECT_TRUE(shot.pixelNear(empty, page, 3))
            << item.shot << " " << test::Screenshot::describe(shot.pixel(empty)) << " vs " << test::Screenshot::describe(page);
        // The sidebar's refresh button is there to be clicked.
        QToolButton* refresh = window.feeds().feedsManagementToolbar()->refreshButton();
        EXPECT_TRUE(refresh->isVisible()) << item.shot;
        // The refresh button must lie whole inside its toolbar.
        EXPECT_TRUE(window.feeds().feedsManagementToolbar()->rect().contains(
            QRect(refresh->mapTo(window.feeds().feedsManagementToolbar(), QPoint()), refresh->size())))
            << item.shot << " " << refresh->x() << "," << refresh->y() << " " << refresh->width() << "x" << refresh->height()
            << " in " << window.feeds().feedsManagementToolbar()->width();
        // The divider between list and reader is the theme's separator colour.
        QWidget* reader = window.reader().view();
        // One pixel left of the reader is the divider between the list and the reader.
        const QPoint divider = reader->mapTo(window.window(), QPoint(-1, reader->height() / 2));
        // The divider must match the blended separator within 3.
        EXPECT_TRUE(shot.pixelNear(divider, divided, 3))
            << item.shot << " " << test::Screenshot::describe(shot.pixel(divider)) << " "
            << test::Screenshot::describe(divided);
    }
}

#include "MainSplitViewControllerTest.moc"
