/*
 * Tests the article list controller end to end. Each test seeds feeds and articles through the
 * fixture, builds the list's view, and then triggers a reload, a source report, a search or a
 * command. It then checks the table model, its selection, the no-articles label, the toolbar
 * count, what the reader was told, and which articles were read, starred or uploaded. Saves in the
 * background context reach the list as applied batches, so tests wait with waitUntil or settle
 * before checking, and an empty sync on the search queue lets queued search work finish first.
 * Gates and promises hold the search queue at chosen points so the list can be checked between a
 * search request and its results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScrollBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

#include <future>

#include "cloud/ContainerCloudSyncManager.h"
#include "cloud/NullCloudNotificationsManager.h"
#include "cloud/NullCloudUserManager.h"
#include "platform/desktop/EventLoopMainQueue.h"
#include "support/Gate.h"
#include "window/ArticlesListFixture.h"
#include "window/ArticlesManagementToolbar.h"
#include "window/ArticlesTableView.h"

using namespace tallowmere;
using namespace tallowmere::test;
using Type = ArticlesChangingInfo::Type;

// Catches the links the list hands to the desktop.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // Must point at a live list before the handler is registered, since open appends to it without
    // a check.
    QList<QUrl>* seen = nullptr;
public Q_SLOTS:
    // Invoked by name by QDesktopServices, so it has to stay a slot called open with a single QUrl
    // parameter.
    void open(const QUrl& url) { seen->append(url); }
};

namespace {

// Gives these tests their own suite name while reusing the list fixture's setup unchanged.
class ArticlesViewControllerTest : public ArticlesListTest {};

// Returns the row of the first selected row in the table's selection model, or -1 when nothing is
// selected, so tests can compare against row numbers and absence alike.
int selectedRow(ArticlesViewController& list) {
    auto rows = list.articlesTableView()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Reads the title inside the article's own context through performAndWait, because the article
// belongs to that context. A missing title comes back as an empty string, so two untitled articles
// compare equal.
std::string titleOf(const Article& article) {
    std::string title;
    article.context()->performAndWait([&] { title = article.title().value_or(""); });
    return title;
}

// The widgets shown as windows of their own while it watches.
class ShownWindows : public QObject {
public:
    // Filters every object's events application-wide for as long as this watcher lives; the
    // destructor removes the filter, so its scope bounds what is recorded.
    ShownWindows() { QCoreApplication::instance()->installEventFilter(this); }
    ~ShownWindows() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<QString> names;

protected:
    // Records the class name of any widget that becomes visible as a top-level window. Child
    // widgets shown inside another window are ignored because isWindow is false for them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            names.push_back(QString::fromUtf8(widget->metaObject()->className()));
        // Returning false lets every event continue to its target, so watching changes nothing in
        // the code under test.
        return false;
    }
};

// Checks the empty state: an inline label with its text, a zero count in the toolbar, and a report
// to the reader that nothing is selected.
TEST_F(ArticlesViewControllerTest, EmptyListShowsTheLabelCountsZeroAndTellsTheReaderNone) {
    {
        // The label comes up inside the list, never for a moment as a window.
        ShownWindows shown;
        // The view is built inside the watcher's scope, so any window flashed up while the label
        // is created is recorded.
        list->view();
        // The streamed message is only evaluated when the expectation fails, so front() is reached
        // only when the list of names is non-empty.
        EXPECT_TRUE(shown.names.empty()) << shown.names.front().toStdString();
    }
    list->reloadArticles();
    EXPECT_FALSE(list->noArticlesFoundTextField()->isHidden());
    // Same top-level window as the table means the label is a child of the list's window, not a
    // window of its own.
    EXPECT_EQ(list->noArticlesFoundTextField()->window(), list->articlesTableView()->window());
    EXPECT_EQ(list->noArticlesFoundTextField()->text(), QStringLiteral("No articles found"));
    EXPECT_EQ(list->articlesManagementToolbar()->articlesCount(), 0);
    EXPECT_EQ(list->articlesManagementToolbar()->countField()->text(), QStringLiteral("0 articles"));
    ASSERT_FALSE(reader.selections.empty());
    // The last report being empty is how the reader learns that no article is selected.
    EXPECT_FALSE(reader.selections.back().has_value());
    EXPECT_EQ(selectedRow(*list), -1);
}

// Choosing one feed as a new node must reset the scroll position, select row 0, tell the reader of
// it and mark only that article read.
TEST_F(ArticlesViewControllerTest, ANewNodeShowsItsListFromTheTopWithTheFirstArticleSelectedAndRead) {
    Feed feed = makeFeed("alpha");
    Feed other = makeFeed("beta");
    // Thirty articles in a 600-pixel-high view are enough to scroll, so the later scroll check at
    // zero shows a real jump back to the top.
    auto articles = makeNumbered(feed, 30);
    makeArticles(other, {{"other", 1'800'000'000}});
    settle();
    list->view()->resize(400, 600);
    list->reloadArticles();
    // Scrolls to the bottom and clears the reader's record so that the next selection and scroll
    // value come only from the node change.
    list->articlesTableView()->scrollToBottom();
    reader.selections.clear();

    // Selecting only the alpha feed; the beta article must not appear, hence 30 rows and not 31.
    source->setFeedsInfo(ArticlesSourceFeedsInfo{std::vector<Feed>{feed}, std::nullopt});
    // The node change is applied asynchronously, so the test waits for the reader to be told
    // before checking.
    ASSERT_TRUE(waitUntil([&] { return !reader.selections.empty(); }));
    EXPECT_EQ(list->articlesModel()->rowCount(), 30);
    EXPECT_EQ(selectedRow(*list), 0);
    EXPECT_EQ(list->articlesTableView()->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(reader.selections.back().has_value());
    EXPECT_EQ(reader.selections.back()->objectID(), articles[0].objectID());
    EXPECT_TRUE(list->noArticlesFoundTextField()->isHidden());
    EXPECT_TRUE(waitUntil([&] { return isRead(articles[0]); }));
    // The second row stays unread, which shows that only the selected first row is marked.
    EXPECT_FALSE(isRead(articles[1]));
}

// The first choice of all articles keeps the list built at start-up and is
// reported as a reload: the article the user selected meanwhile stays
// selected (a jump to the first row would show and mark read another), and
// until a new list is in, commands reach the article still shown selected.
TEST_F(ArticlesViewControllerTest, AReloadReportKeepsTheSelectionOfTheListShown) {
    Feed feed = makeFeed("alpha");
    Feed other = makeFeed("beta");
    auto articles = makeNumbered(feed, 5);
    makeArticles(other, {{"other", 1'800'000'000}});
    settle();
    // Builds the start-up list of all articles: five alpha articles and one beta article.
    list->view();
    list->reloadArticles();
    settle();  // the first row's marking read comes back as a batch
    // The user's selection of the fourth alpha article, which the reload report must preserve.
    list->selectArticle(articles[3]);
    settle();
    ASSERT_EQ(list->selectedArticle()->objectID(), articles[3].objectID());

    // Choosing all articles again, the same content as the start-up list, which is handled as a
    // reload.
    source->setFeedsInfo(ArticlesSourceFeedsInfo{std::nullopt, std::nullopt});
    settle();
    ASSERT_TRUE(list->selectedArticle());
    EXPECT_EQ(list->selectedArticle()->objectID(), articles[3].objectID());
    EXPECT_EQ(selectedRow(*list), list->articlesModel()->row(articles[3].objectID()).value_or(-2));
    // Six rows: the five alpha articles plus the beta one, so the list was kept rather than
    // narrowed.
    EXPECT_EQ(list->articlesModel()->rowCount(), 6);

    // Another list: between the report and its rows, the selection shown is the one acted on.
    auto between = std::make_shared<std::optional<graph::ObjectID>>();
    source->setFeedsInfo(ArticlesSourceFeedsInfo{std::vector<Feed>{other}, std::nullopt});
    ArticlesViewController* shown = list.get();
    // Queued on the main queue right after the report, so it runs before the new list's rows are
    // applied. It captures what selectedArticle returns at that moment.
    dispatch::MainQueue::shared().async([shown, between] {
        if (auto selected = shown->selectedArticle()) *between = selected->objectID();
    });
    settle();
    ASSERT_TRUE(between->has_value());
    EXPECT_EQ(**between, articles[3].objectID());
    // Once applied, the beta-only list has one row and its first row is selected.
    EXPECT_EQ(list->articlesModel()->rowCount(), 1);
    EXPECT_EQ(selectedRow(*list), 0);
}

// Drives the static record function directly with source-style reports and checks how they are
// grouped into steps.
TEST_F(ArticlesViewControllerTest, ReportedChangesBecomeStepsByTheListsRules) {
    struct Report {
        std::optional<std::size_t> oldRow;
        graph::ResultsChange type;
        std::optional<std::size_t> newRow;
    };
    using C = graph::ResultsChange;
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<std::pair<Type, std::set<std::size_t>>> steps;
    };
    // Worked example from the first case: inserts at 0, 1 and 2 share a kind and merge into one
    // insert step {0, 1, 2}. The remove at 5 differs in kind, so it opens a second step. A move
    // whose old and new rows are equal becomes an update. A report lacking the row its kind needs
    // is dropped.
    const std::vector<Case> cases = {
        {"inserts merge, a delete follows", {{{}, C::insert, 0}, {{}, C::insert, 1}, {{}, C::insert, 2}, {5, C::remove, {}}},
         {{Type::insert, {0, 1, 2}}, {Type::remove, {5}}}},
        {"alternating kinds stay apart", {{{}, C::insert, 0}, {4, C::remove, {}}, {{}, C::insert, 3}},
         {{Type::insert, {0}}, {Type::remove, {4}}, {Type::insert, {3}}}},
        {"a move to the same row reloads it", {{3, C::move, 3}}, {{Type::update, {3}}}},
        {"updates merge", {{1, C::update, 1}, {7, C::update, 7}}, {{Type::update, {1, 7}}}},
        {"a move to another row is a step of its own", {{2, C::move, 6}, {4, C::move, 0}},
         {{Type::move, {2}}, {Type::move, {4}}}},
        {"reports without their row are dropped", {{{}, C::remove, {}}, {{}, C::update, {}}, {1, C::insert, {}}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ArticlesChangingInfo> infos;
        // Each report is appended to the same vector, so merging depends on the step last
        // recorded; the final argument is left empty in every case.
        for (const Report& r : c.reports) ArticlesViewController::record(infos, r.oldRow, r.type, r.newRow, std::nullopt);
        // The step count is asserted first, so the indexed loop below never reads past either
        // vector.
        ASSERT_EQ(infos.size(), c.steps.size()) << c.name;
        for (std::size_t i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i].type, c.steps[i].first) << c.name;
            EXPECT_EQ(infos[i].indexes, c.steps[i].second) << c.name;
        }
    }
}

// One save that deletes a row and inserts three newer articles must arrive as a single batch with
// one removal and one insertion range.
TEST_F(ArticlesViewControllerTest, ThreeInsertsAndADeleteFromOneSaveAreTwoStepsAndTheSelectionStays) {
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 10);
    settle();
    list->view();
    list->reloadArticles();
    settle();  // the first row's marking read comes back as a batch
    // Worked example for the final check: the article at row 7 drops to row 6 when row 5 is
    // removed, then rises to row 9 after three rows are inserted above it.
    list->selectArticle(articles[7]);
    settle();
    // Fatal reporting makes any inconsistent model signal during the batch abort the test
    // immediately.
    QAbstractItemModelTester tester(list->articlesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(list->articlesModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list->articlesModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy applied(list.get(), &ArticlesViewController::batchApplied);

    // Deleting and inserting inside one performAndWait and saving once makes all four changes a
    // single save.
    background().performAndWait([&] {
        background().deleteObject(articles[5].object());
        for (int i = 0; i < 3; ++i) {
            Article article = Article::insert(background());
            article.setTitle("new" + std::to_string(i));
            // Dates of 1'800'000'000 and just below are newer than the numbered articles, so the
            // three new rows sort to the top: rows 0 to 2.
            article.setDate(graph::Date{1'800'000'000.0 - i});
            article.setFeed(feed);
            article.setUnreadInFeed(feed);
        }
        ASSERT_TRUE(background().save().ok());
    });
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    EXPECT_TRUE(applied.first().first().toBool());
    ASSERT_EQ(removed.count(), 1);
    // For rowsRemoved the arguments are parent, first and last, so first equal to last at 5 is a
    // single removed row.
    EXPECT_EQ(removed.first()[1].toInt(), 5);
    EXPECT_EQ(removed.first()[2].toInt(), 5);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.first()[1].toInt(), 0);
    EXPECT_EQ(inserted.first()[2].toInt(), 2);
    EXPECT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs());
    EXPECT_EQ(titleAt(0), "new0");
    EXPECT_EQ(selectedRow(*list), 9) << "the selected article follows its row";
    // Ten seeded, minus one deleted, plus three inserted gives the count of 12.
    EXPECT_EQ(list->articlesManagementToolbar()->articlesCount(), 12);
}

TEST_F(ArticlesViewControllerTest, AMoveToTheSameRowReloadsThatRow) {
    Feed feed = makeFeed("alpha");
    makeNumbered(feed, 6);
    settle();
    list->view();
    list->reloadArticles();
    settle();  // the first row's marking read comes back as a batch
    QSignalSpy changed(list->articlesModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy moved(list->articlesModel(), &QAbstractItemModel::rowsMoved);
    QSignalSpy applied(list.get(), &ArticlesViewController::batchApplied);
    // Calls the source's delegate methods directly in their required order, begin, one change,
    // end, to feed a same-row move without a real save.
    list->articlesSourceWillChangeArticles();
    list->articlesSourceDidChangeArticle(3, graph::ResultsChange::move, 3);
    list->articlesSourceDidChangeArticles();
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first()[0].toModelIndex().row(), 3);
    EXPECT_EQ(changed.first()[1].toModelIndex().row(), 3);
    // The same-row move must surface only as a dataChanged on row 3, never as a rowsMoved.
    EXPECT_EQ(moved.count(), 0);
}

// After a date change re-sorts an article, the model's rows must match the source, so a click on a
// row resolves to the article now shown there.
TEST_F(ArticlesViewControllerTest, AReSortMovesTheRowSoSelectingItMarksTheRightArticle) {
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 8);
    settle();
    list->view();
    list->reloadArticles();
    settle();  // the first row's marking read comes back as a batch
    QAbstractItemModelTester tester(list->articlesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy moved(list->articlesModel(), &QAbstractItemModel::rowsMoved);
    QSignalSpy applied(list.get(), &ArticlesViewController::batchApplied);
    background().performAndWait([&] {
        // Giving a6 the newest date moves it from row 6 to row 0.
        articles[6].setDate(graph::Date{1'900'000'000});
        ASSERT_TRUE(background().save().ok());
    });
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    EXPECT_GE(moved.count(), 1);
    EXPECT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs());
    EXPECT_EQ(titleAt(0), "a6");
    // Selecting through the selection model, as a click would, must resolve to articles[6] and
    // mark it read.
    list->articlesTableView()->selectionModel()->select(list->articlesModel()->index(0, 0),
                                                         QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(list->selectedArticle().has_value());
    EXPECT_EQ(list->selectedArticle()->objectID(), articles[6].objectID());
    EXPECT_TRUE(waitUntil([&] { return isRead(articles[6]); }));
}

TEST_F(ArticlesViewControllerTest, ReselectingAReadArticleStillTellsTheReader) {
    Feed feed = makeFeed("alpha");
    // The first seed is the newer one, so it is the row the reload selects.
    auto articles = makeArticles(feed, {{"read", 100, false}, {"other", 50}});
    settle();
    list->view();
    list->reloadArticles();
    const std::size_t before = reader.selections.size();
    list->selectArticle(articles[1]);
    list->selectArticle(articles[0]);
    // Each call tells the reader once, including reselecting the article that was already read.
    ASSERT_EQ(reader.selections.size(), before + 2);
    EXPECT_EQ(reader.selections.back()->objectID(), articles[0].objectID());
    EXPECT_TRUE(isRead(articles[0]));
}

// The command toggles: a star, then none, each change uploaded, the last
// one's empty list too.
TEST_F(ArticlesViewControllerTest, StarringTwiceStarsThenUnstarsAndUploadsEachTime) {
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 2);
    settle();
    list->view();
    list->reloadArticles();
    // Refreshes the article in the background context before reading its star, so the check sees
    // the saved state rather than a stale copy.
    auto starred = [&] {
        bool value = false;
        background().performAndWait([&] {
            background().refresh(articles[0].object(), false);
            value = articles[0].isStarred();
        });
        return value;
    };
    list->markSelectedArticleAsStarred();
    // Each toggle is checked only once both its upload and its saved star are seen.
    ASSERT_TRUE(waitUntil([&] { return cloud->uploads == 1 && starred(); }));
    list->markSelectedArticleAsStarred();
    ASSERT_TRUE(waitUntil([&] { return cloud->uploads == 2 && !starred(); }));
    EXPECT_EQ(cloud->flags, (std::vector<bool>{false, true})) << "a starred list, then the empty one";
    list->markSelectedArticleAsStarred();
    // A third toggle stars it again, so the command keeps alternating.
    EXPECT_TRUE(waitUntil([&] { return cloud->uploads == 3 && starred(); }));
}

// An article marked unread stays so through the reloads that keep it
// selected (a refresh under the unread filter, a new list of the same
// choice); the reader is still told. Only the user's own selection reads it.
TEST_F(ArticlesViewControllerTest, MarkedUnreadHoldsThroughAReloadThatKeepsItSelected) {
    // Each case is a different reload path that keeps the unread-marked article selected.
    struct Case {
        const char* what;
        std::function<void()> reload;
    };
    const std::vector<Case> cases = {
        {"the refresh's rebuild of the unread list",
         [this] {
             // Flags the source's results controller as stale and rebuilds it before reloading, as
             // a refresh does under the unread filter.
             source->setResultsControllerNeedsUpdate(true);
             source->updateResultsController();
             list->reloadArticles();
         }},
        {"a refresh that brought a feed's older articles",
         [this] {
             // A new feed whose only article is dated 1'000, older than every other, so the
             // rebuilt list gains a row at the bottom while the selection stays on the first.
             Feed added = makeFeed("gamma");
             makeArticles(added, {{"older", 1'000}});
             settle();
             source->setResultsControllerNeedsUpdate(true);
             source->updateResultsController();
             list->reloadArticles();
         }},
        {"the forced reload command", [this] { list->reloadArticles(); }},
    };
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 3);
    settle();
    list->view();
    // Choosing all feeds under the unread filter selects and reads the first article, which the
    // wait below confirms.
    source->setFeedsInfo(ArticlesSourceFeedsInfo{std::nullopt, ArticlesSourceFilter::unread});
    ASSERT_TRUE(waitUntil([&] { return list->selectedArticle() && isRead(articles[0]); }));
    for (const Case& c : cases) {
        ASSERT_TRUE(list->selectedArticle()) << c.what;
        ASSERT_EQ(list->selectedArticle()->objectID(), articles[0].objectID()) << c.what;
        // What the `u` key does.
        source->setRead(*list->selectedArticle(), false, ignoreCompletion);
        ASSERT_TRUE(waitUntil([&] { return !isRead(articles[0]); })) << c.what;
        settle();
        // Reports to the reader before the reload; the reload must add at least one more.
        const std::size_t told = reader.selections.size();

        c.reload();
        settle();
        ASSERT_TRUE(waitUntil([&] { return reader.selections.size() > told; })) << c.what << ": the reader is told";
        ASSERT_TRUE(list->selectedArticle()) << c.what;
        EXPECT_EQ(list->selectedArticle()->objectID(), articles[0].objectID()) << c.what;
        settle();
        // A further settle lets any asynchronous read mark land before checking that it did not.
        EXPECT_FALSE(isRead(articles[0])) << c.what << ": still unread";
    }
    // The user's choice of another list reads its first article, this one
    // too; so does selecting it again once another was shown.
    source->setFeedsInfo(ArticlesSourceFeedsInfo{std::nullopt, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return isRead(articles[0]); }));
    source->setRead(articles[0], false, ignoreCompletion);
    ASSERT_TRUE(waitUntil([&] { return !isRead(articles[0]); }));
    settle();
    // Showing another article first makes the return to articles[0] a real selection by the user,
    // which reads it.
    list->selectArticle(articles[1]);
    list->selectArticle(articles[0]);
    EXPECT_TRUE(waitUntil([&] { return isRead(articles[0]); }));
}

// With nothing selected, starring uploads nothing. A source update with an empty list still
// triggers an upload.
TEST_F(ArticlesViewControllerTest, NoSelectionStarsNothingAndAnEmptyStarredListIsStillUploaded) {
    list->view();
    list->reloadArticles();
    list->markSelectedArticleAsStarred();
    settle();
    EXPECT_EQ(cloud->uploads, 0);
    // Invoked directly with an empty argument, as the source would report after a change that
    // leaves no starred articles.
    list->articlesSourceDidUpdate({});
    ASSERT_TRUE(waitUntil([&] { return cloud->uploads == 1; }));
    EXPECT_EQ(cloud->flags, std::vector<bool>{true});
}

// The mark-all-read button saves every article as read, uploads once, and the list then matches
// the source.
TEST_F(ArticlesViewControllerTest, MarkAllReadSavesThenUploadsAndTheListFollows) {
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 4);
    settle();
    list->view();
    list->reloadArticles();
    // Clicking the toolbar button rather than calling the controller covers the button's wiring
    // too.
    list->articlesManagementToolbar()->markAsReadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return cloud->uploads == 1; }));
    EXPECT_EQ(cloud->flags, std::vector<bool>{false});
    EXPECT_EQ(source->articlesCount(ArticlesSourceFilter::unread), 0u);
    settle();
    // A settle lets the batch from the read marks reach the model before comparing it to the
    // source's list.
    EXPECT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs());
}

// The sync manager of the program with the cloud switched off: it answers
// every upload at once, through its completion.
TEST_F(ArticlesViewControllerTest, StarringAndMarkingAllReadWorkWithTheProgramsSyncManager) {
    // Signed-out user and notification managers, and a container factory that returns an empty
    // pointer.
    auto signedOut = std::make_shared<NullCloudUserManager>();
    auto notifications = std::make_shared<NullCloudNotificationsManager>();
    // Replaces the shared sync manager so the controller's commands go through the program's real
    // manager instead of the fixture's.
    CloudSyncManager::setShared(std::make_shared<ContainerCloudSyncManager>(
        [] { return std::shared_ptr<cloud::Container>(); }, [signedOut] { return signedOut; },
        [this]() -> ArticlesSource& { return *source; }, [notifications] { return notifications; }));
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 3);
    settle();
    list->view();
    list->reloadArticles();
    list->markSelectedArticleAsStarred();
    // The starred count in the source confirms the save happened even though no upload could be
    // made.
    ASSERT_TRUE(waitUntil([&] { return source->articlesCount(ArticlesSourceFilter::starred) == 1; }));
    settle();
    list->articlesManagementToolbar()->markAsReadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return source->articlesCount(ArticlesSourceFilter::unread) == 0; }));
    settle();
}

// Each search text narrows the three indexed articles, and clearing it restores all of them.
TEST_F(ArticlesViewControllerTest, SearchNarrowsTheListAndClearingRestoresIt) {
    Feed feed = makeFeed("alpha");
    auto articles = makeArticles(feed, {{"quantum leap", 300}, {"classical music", 200}, {"quantum foam", 100}});
    // Each article is indexed before the search runs, so matches come from the index and not from
    // titles alone.
    for (const auto& article : articles) search->indexArticle(article);
    settle();
    list->view();
    list->reloadArticles();
    ASSERT_EQ(list->articlesModel()->rowCount(), 3);

    struct Case {
        std::string text;
        int rows;
        QString count;
    };
    // Rows and toolbar text expected for each query; a single match uses the singular, 1 article.
    // An unbalanced query, a nonmatching word and the word "the" all list nothing. The empty text
    // restores all three rows.
    for (const Case& c : std::vector<Case>{{"quant", 2, "2 articles"},
                                           {"\"quantum\" OR music NEAR(", 0, "0 articles"},
                                           {"zzzz-nothing", 0, "0 articles"},
                                           {"the", 0, "0 articles"},
                                           {"quantum NOT", 2, "2 articles"},
                                           {"NOT quantum", 1, "1 article"},
                                           {"", 3, "3 articles"}}) {
        reader.selections.clear();
        list->searchTextDidChange(c.text);
        // Every change of search text first tells the reader that nothing is selected, before any
        // results arrive.
        ASSERT_FALSE(reader.selections.empty());
        EXPECT_FALSE(reader.selections.front().has_value()) << c.text;
        settle();
        // Waits for the search queue to finish its work; the settles around it let results posted
        // to the main queue be applied.
        search->searchQueue().sync([] {});
        settle();
        EXPECT_EQ(list->articlesModel()->rowCount(), c.rows) << c.text;
        // The label is hidden exactly when at least one row is listed.
        EXPECT_EQ(list->noArticlesFoundTextField()->isHidden(), c.rows > 0) << c.text;
        EXPECT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs()) << c.text;
        EXPECT_EQ(list->articlesManagementToolbar()->countField()->text(), c.count) << c.text;
    }
    // After the search is cleared the source holds no restricting list of IDs.
    EXPECT_FALSE(source->articleIDs().has_value());
}

// Until a search has found something or ended, an empty list is not yet
// known to be empty.
TEST_F(ArticlesViewControllerTest, AnEmptyListSaysItIsSearchingUntilTheSearchEnds) {
    Feed feed = makeFeed("alpha");
    auto articles = makeArticles(feed, {{"quantum leap", 300}, {"classical music", 200}, {"quantum foam", 100}});
    for (const auto& article : articles) search->indexArticle(article);
    settle();
    list->view();
    QLabel* label = list->noArticlesFoundTextField();
    const QString searching = QStringLiteral("Searching…");
    const QString none = QStringLiteral("No articles found");
    // Fills the search queue with a block that blocks on the gate, so a search requested
    // afterwards is queued behind it and cannot run until the gate opens.
    auto searchHeldBack = [&](const std::string& text, test::Gate& gate) {
        // The block owns its promise: it may still be inside set_value()
        // when this call has seen the future ready and returned.
        auto held = std::make_shared<std::promise<void>>();
        std::future<void> started = held->get_future();
        search->searchQueue().async([held, &gate] {
            held->set_value();
            gate.wait();
        });
        // The twenty-second bound keeps a stuck queue from hanging the test; the search is only
        // requested once the blocker is running.
        ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        list->searchTextDidChange(text);
        settle();
    };

    // Reaches the final empty state first, so the label shows the none text before the held search
    // begins.
    list->searchTextDidChange("zzzz-nothing");
    ASSERT_TRUE(waitUntil([&] { return label->text() == none; }));
    test::Gate gate;
    searchHeldBack("quant", gate);
    EXPECT_FALSE(label->isHidden());
    // With the list empty and a search pending, the label switches to the searching text.
    EXPECT_EQ(label->text(), searching);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == 2; }));
    EXPECT_TRUE(label->isHidden());

    // The results shown meanwhile are the last search's; once this one ends
    // without a match the list is empty for good.
    test::Gate again;
    searchHeldBack("zzzz-nothing", again);
    // The two rows from the previous search are still listed, so the label stays hidden while the
    // new search is pending.
    EXPECT_TRUE(label->isHidden());
    again.open();
    ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == 0; }));
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), none);

    test::Gate cleared;
    searchHeldBack("quant", cleared);
    EXPECT_EQ(label->text(), searching);
    // Clearing the text updates the label at once to the none text, even though the held search
    // has not yet run.
    list->searchTextDidChange("");
    EXPECT_EQ(label->text(), none);
    cleared.open();
    // Once the gate opens, the cleared search wins and all three articles return.
    ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == 3; }));
}

// Every read of a search's list takes all the articles found so far: a
// search of many batches reads it a few times, not once a batch (each read
// of a longer list, which at 100 000 articles kept the list empty for half a
// minute).
TEST_F(ArticlesViewControllerTest, ASearchOfManyBatchesReadsItsListAFewTimes) {
    Feed feed = makeFeed("alpha");
    // Eight batches of matches, so a list that rereads its source once per batch would read it
    // eight times.
    constexpr int found = 8 * static_cast<int>(SearchManager::batchSize);
    std::vector<Seed> seeds{{"classical music", 1'800'000'000}};
    // One non-matching article plus the matches, with dates decreasing by index, so "quantum 0" is
    // the newest match.
    for (int index = 0; index < found; ++index) seeds.push_back({"quantum " + std::to_string(index), 1'700'000'000.0 - index});
    auto articles = makeArticles(feed, seeds);
    for (const auto& article : articles) search->indexArticle(article);
    settle();
    list->view();
    list->reloadArticles();
    settle();
    // The source's list generation counter before the search; the increase afterwards counts how
    // often the list was reread.
    const std::uint64_t generation = source->listGeneration();

    list->searchTextDidChange("quant");
    // Every batch is waiting on the main queue by now.
    search->searchQueue().sync([] {});
    settle();
    ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == found; }));
    // At most two rereads for all eight batches.
    EXPECT_LE(source->listGeneration() - generation, 2u);
    EXPECT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs());
    // The selected row holds the newest match, since the classical article is not listed.
    EXPECT_EQ(titleAt(selectedRow(*list)), "quantum 0");
}

// Holds the search queue after its first post to the main queue until the
// gate opens: a search's first batch then reaches the list alone, as it does
// when the index is slower than the list. The event loop's own waker is put
// back afterwards.
class SearchHeldAfterFirstBatch {
public:
    // Replaces the main queue's waker with one that schedules a drain on the Qt event loop with a
    // queued call.
    SearchHeldAfterFirstBatch(SearchManager& search, test::Gate& gate) {
        auto posted = std::make_shared<std::atomic<bool>>(false);
        dispatch::MainQueue::shared().setWaker([&search, &gate, posted] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { dispatch::MainQueue::shared().drain(); }, Qt::QueuedConnection);
            // Only the first post made from the search queue blocks, because exchange sets the
            // flag. Later posts and posts from other threads pass straight through.
            if (search.searchQueue().isCurrent() && !posted->exchange(true)) gate.wait();
        });
    }
    // Reinstalls the event-loop main queue so later tests do not inherit the gated waker.
    ~SearchHeldAfterFirstBatch() { desktop::EventLoopMainQueue::install(); }
    // Not copyable, since each instance replaces and restores the queue's single waker.
    SearchHeldAfterFirstBatch(const SearchHeldAfterFirstBatch&) = delete;
    SearchHeldAfterFirstBatch& operator=(const SearchHeldAfterFirstBatch&) = delete;
};

// The index hands its matches over in its own order, oldest first here: the
// first batch's top row is not the list's. Left to itself the search selects
// and reads only the list's final first article, from the top of the list;
// an article the user picks meanwhile stays selected, and the search reads
// nothing besides: also one picked in the list shown before the first batch
// came, which a later batch lists.
TEST_F(ArticlesViewControllerTest, ASearchSelectsAndReadsOnlyTheFirstArticleOfItsWholeList) {
    // Four batches of matches per word, so the first batch holds a quarter of the list.
    constexpr int found = 4 * static_cast<int>(SearchManager::batchSize);
    struct Case {
        std::string word;
        // The row of the first batch shown that the user clicks meanwhile.
        std::optional<int> picked;
        // The article (its number) the user clicks before the first batch comes.
        std::optional<int> pickedEarlier;
    };
    // A newer article in another feed keeps the list non-empty and ensures the cleared search
    // shows more than the found rows.
    makeArticles(makeFeed("news"), {{"classical music", 1'900'000'000}});
    settle();
    list->view()->resize(400, 600);
    // Shown at a fixed size so visualRect gives real coordinates for the mouse clicks.
    list->view()->show();
    list->reloadArticles();
    settle();
    // Three words: one left alone, one where row 2 of the first batch is clicked, and one where
    // articles[3] is clicked before any batch arrives.
    for (const Case& c :
         std::vector<Case>{{"quantum", std::nullopt, std::nullopt}, {"photon", 2, std::nullopt}, {"neutron", std::nullopt, 3}}) {
        Feed feed = makeFeed(c.word);
        std::vector<Seed> seeds;
        for (int index = 0; index < found; ++index)
            seeds.push_back({c.word + " " + std::to_string(index), 1'800'000'000.0 - index * 60});
        auto articles = makeArticles(feed, seeds);
        // Indexing in reverse hands the oldest matches over first. With b as the batch size, the
        // first batch holds indexes 3b to 4b-1, and its top row is index 3b.
        for (auto article = articles.rbegin(); article != articles.rend(); ++article) search->indexArticle(*article);
        search->searchQueue().sync([] {});
        settle();

        std::optional<graph::ObjectID> picked;
        // Scrolls the row into view, clicks its center and records the picked article. The ASSERT
        // inside only leaves the lambda, so callers check HasFatalFailure.
        auto click = [&](int row) {
            QAbstractItemView* table = list->articlesTableView();
            table->scrollTo(list->articlesModel()->index(row, 0));
            const QRect shown = table->visualRect(list->articlesModel()->index(row, 0));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, shown.center());
            ASSERT_EQ(selectedRow(*list), row) << c.word;
            picked = list->selectedArticle()->objectID();
        };
        test::Gate firstBatchShown;
        {
            // Holds the search queue after the first batch is posted until firstBatchShown opens,
            // and restores the waker when this scope ends.
            SearchHeldAfterFirstBatch held(*search, firstBatchShown);
            if (c.pickedEarlier) {
                // The search starts only once the click is in.
                test::Gate clicked;
                auto running = std::make_shared<std::promise<void>>();
                std::future<void> started = running->get_future();
                search->searchQueue().async([running, &clicked] {
                    running->set_value();
                    clicked.wait();
                });
                ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.word;
                list->searchTextDidChange(c.word);
                settle();
                // Looks up articles[3] in the list still shown, which includes this word's
                // articles before the search narrows it.
                const auto row = list->articlesModel()->row(articles[*c.pickedEarlier].objectID());
                if (row) click(*row);
                // Opens the gate only after the click, so the search starts once the pick is
                // recorded.
                clicked.open();
                ASSERT_TRUE(row) << c.word;
                // Returns because an assertion failure inside the click lambda does not end the
                // test.
                if (HasFatalFailure()) return;
            } else {
                list->searchTextDidChange(c.word);
            }
            ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == int(SearchManager::batchSize); }))
                << c.word;
            // The first batch's top title is index found minus batch size, which is not the whole
            // list's first article.
            EXPECT_EQ(titleAt(0), c.word + " " + std::to_string(found - int(SearchManager::batchSize))) << c.word;
            if (c.pickedEarlier) {
                // Not listed yet: still shown, and no other row selected.
                EXPECT_EQ(selectedRow(*list), -1) << c.word;
                ASSERT_TRUE(reader.selections.back().has_value()) << c.word;
                EXPECT_EQ(reader.selections.back()->objectID(), *picked) << c.word;
            }
            if (c.picked) click(*c.picked);
            if (HasFatalFailure()) return;
            firstBatchShown.open();
            // Releasing the gate lets the remaining three batches arrive.
            ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == found; })) << c.word;
            search->searchQueue().sync([] {});
            settle();
        }

        // The article expected as selected: the user's pick if any, else articles[0], the newest
        // match.
        const graph::ObjectID chosenID = picked.value_or(articles[0].objectID());
        const Article& chosen =
            *std::find_if(articles.begin(), articles.end(), [&](const Article& a) { return a.objectID() == chosenID; });
        ASSERT_TRUE(list->selectedArticle()) << c.word;
        EXPECT_EQ(titleOf(*list->selectedArticle()), titleOf(chosen));
        EXPECT_EQ(selectedRow(*list), list->articlesModel()->row(chosenID).value_or(-2)) << c.word;
        ASSERT_FALSE(reader.selections.empty());
        ASSERT_TRUE(reader.selections.back().has_value()) << c.word;
        EXPECT_EQ(titleOf(*reader.selections.back()), titleOf(chosen));
        if (!picked) {
            // Without a pick, the search shows its list from the top.
            EXPECT_EQ(list->articlesTableView()->verticalScrollBar()->value(), 0) << c.word;
        }
        EXPECT_TRUE(waitUntil([&] { return isRead(chosen); })) << c.word;
        std::vector<std::string> read;
        for (const Article& article : articles)
            if (isRead(article)) read.push_back(titleOf(article));
        // Among this word's articles, only the chosen one may have been read.
        EXPECT_EQ(read, std::vector<std::string>{titleOf(chosen)}) << c.word;

        list->searchTextDidChange("");
        // More than found rows means the unfiltered list, including earlier words and the news
        // article, is back.
        ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() > found; })) << c.word;
        settle();
    }
}

// A search or filter that leaves no rows must also clear the selected article, so later commands
// act on nothing.
TEST_F(ArticlesViewControllerTest, AReloadThatEmptiesTheListLeavesNoArticleSelected) {
    Feed feed = makeFeed("alpha");
    auto articles = makeArticles(feed, {{"quantum leap", 300}, {"classical music", 200}});
    for (const auto& article : articles) search->indexArticle(article);
    settle();
    list->view();
    source->setFeedsInfo(ArticlesSourceFeedsInfo{std::nullopt, std::nullopt});
    struct Case {
        const char* what;
        std::function<void()> empty;
    };
    for (const Case& c : std::vector<Case>{
             {"a search without a match", [&] { list->searchTextDidChange("zzzz-nothing"); }},
             {"a filter without a match", [&] { list->setFilter(ArticlesSourceFilter::starred); }}}) {
        // Resets the search and filter so each case starts from both articles listed with one
        // selected.
        list->searchTextDidChange("");
        list->setFilter(std::nullopt);
        settle();
        ASSERT_EQ(list->articlesModel()->rowCount(), 2) << c.what;
        ASSERT_TRUE(list->selectedArticle().has_value()) << c.what;
        c.empty();
        settle();
        search->searchQueue().sync([] {});
        settle();
        ASSERT_EQ(list->articlesModel()->rowCount(), 0) << c.what;
        EXPECT_FALSE(list->selectedArticle().has_value()) << c.what << ": nothing listed, nothing selected";
        list->markSelectedArticleAsStarred();
        settle();
        // Starring with no selection must not star the article that is no longer listed.
        EXPECT_EQ(source->articlesCount(ArticlesSourceFilter::starred), 0u) << c.what << ": starring reaches no hidden article";
    }
}

// Changing the unread sort direction reloads the list only under the unread or today filters;
// under starred the list keeps its order.
TEST_F(ArticlesViewControllerTest, OldestFirstReloadsOnlyUnderTheUnreadAndTodayFilters) {
    Feed feed = makeFeed("alpha");
    makeArticles(feed, {{"new", 300, true, true}, {"old", 100, true, true}});
    settle();
    list->view();
    source->setFeedsInfo(ArticlesSourceFeedsInfo{std::nullopt, ArticlesSourceFilter::starred});
    settle();
    ASSERT_EQ(list->articlesModel()->rowCount(), 2);
    ASSERT_EQ(titleAt(0), "new");
    // Counts model resets to show whether the sort change caused a reload.
    auto resets = list->articlesModel()->stamp().resets;
    list->setSortUnreadAscending(true);
    EXPECT_TRUE(source->sortUnreadAscending());
    // The source setting changes, but the starred list is not reset and keeps its order.
    EXPECT_EQ(list->articlesModel()->stamp().resets, resets) << "no reload under starred";
    EXPECT_EQ(titleAt(0), "new");

    list->setFilter(ArticlesSourceFilter::unread);
    settle();
    // Under the unread filter the ascending sort set earlier puts the older article first.
    EXPECT_EQ(titleAt(0), "old");
    resets = list->articlesModel()->stamp().resets;
    list->setSortUnreadAscending(false);
    // Switching back to descending under unread causes exactly one reset.
    EXPECT_EQ(list->articlesModel()->stamp().resets, resets + 1);
    EXPECT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs());
}

TEST_F(ArticlesViewControllerTest, TypingOverTheListNeverMovesTheSelection) {
    Feed feed = makeFeed("alpha");
    makeArticles(feed, {{"apple", 300}, {"banana", 200}, {"cherry", 100}});
    settle();
    list->view();
    list->reloadArticles();
    // Typing would normally trigger Qt's keyboard search and jump to the row starting with "ch";
    // the list must stay on row 0.
    QTest::keyClicks(list->articlesTableView(), QStringLiteral("ch"));
    EXPECT_EQ(selectedRow(*list), 0);
}

TEST_F(ArticlesViewControllerTest, LinksOpenOnlyWhenValidAndCopyToTheClipboard) {
    QList<QUrl> opened;
    auto handler = std::make_unique<LinkCatcher>();
    handler->seen = &opened;
    // Routes https links to the catcher's slot, so nothing reaches a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), handler.get(), "open");
    // A link with a space is expected not to open; only the second call reaches the handler.
    list->openLink("https://example.org/a b");
    list->openLink("https://example.org/ok");
    // Unregistered before any assertion can return, so the handler never outlives its owner in
    // QDesktopServices.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://example.org/ok")));
    // Returns true on success and puts the link text on the system clipboard.
    EXPECT_TRUE(list->copyLink("https://example.org/copied"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.org/copied"));
}

}  // namespace

#include "ArticlesViewControllerTest.moc"
