/*
 * Tests the article list's model against the store: after real saves its rows must equal both the
 * source's listed IDs and a fresh newest-first fetch, and changes must arrive as row inserts,
 * removals, moves and dataChanged rather than resets. Batches that cannot be applied must be
 * refused without touching the model, and the controller then resyncs. A message handler counts
 * QAbstractItemModelTester complaints in Warning mode so a long randomized run can finish and
 * check the total. LayoutCountingTable counts layouts to show that rows that only show new data
 * are not laid out again.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <functional>
#include <random>
#include <set>

#include "window/ArticlesListFixture.h"
#include "window/ArticlesTableView.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

// Global because a Qt message handler is a plain function pointer; atomic because messages may be
// logged from any thread.
std::atomic<int> modelTesterComplaints = 0;
QtMessageHandler previousHandler = nullptr;

// Counts only messages whose category starts with "qt.modeltest", then forwards every message so
// normal logging still shows.
void countComplaints(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category).startsWith("qt.modeltest")) ++modelTesterComplaints;
    if (previousHandler) previousHandler(type, context, message);
}

// Counts the list's layouts; one the view has put off runs when asked.
class LayoutCountingTable : public ArticlesTableView {
public:
    void doItemsLayout() override {
        ++layouts;
        ArticlesTableView::doItemsLayout();
    }
    // Runs any layout the view has postponed now, so a count taken afterwards includes it.
    void layOutIfDue() { executeDelayedItemsLayout(); }
    int layouts = 0;
};

class ArticlesListModelTest : public ArticlesListTest {
protected:
    // The stored articles as a fresh fetch lists them: newest first.
    std::vector<graph::ObjectID> freshFetch() {
        std::vector<graph::ObjectID> ids;
        auto& main = *controller->mainContext();
        main.performAndWait([&] {
            auto request = Article::fetchRequest();
            // Sorted by date, newest first, the order the list must keep.
            request.sortDescriptors = {{Article::Key::date, false, false}};
            auto results = main.fetch(request);
            if (results.ok()) ids = results->objectIDs();
        });
        return ids;
    }
    // Every row a spy of dataChanged was told of.
    static std::set<int> changedRows(const QSignalSpy& changed) {
        std::set<int> rows;
        // Every row from each signal's top-left to bottom-right is included, so one signal for
        // rows 3 to 4 adds both 3 and 4.
        for (const auto& signal : changed)
            for (int row = signal[0].toModelIndex().row(); row <= signal[1].toModelIndex().row(); ++row) rows.insert(row);
        return rows;
    }
    // Returns ids.size() when the article is not there.
    static int rowIn(const std::vector<graph::ObjectID>& ids, const Article& article) {
        return static_cast<int>(std::find(ids.begin(), ids.end(), article.objectID()) - ids.begin());
    }
    // The first selected row, or -1 when nothing is selected.
    int selectedRow() {
        auto rows = list->articlesTableView()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
};

TEST_F(ArticlesListModelTest, TwoHundredChangeSetsFromRealSavesKeepTheListEqualToAFreshFetch) {
    std::vector<Feed> feeds = {makeFeed("alpha"), makeFeed("beta"), makeFeed("gamma")};
    // A fixed seed makes every run take the same change sets, so a failure repeats.
    std::mt19937 random(20261210);
    std::uniform_real_distribution<double> anyDate(1'600'000'000, 1'700'000'000);
    std::vector<Seed> seeds;
    for (int i = 0; i < 40; ++i) seeds.push_back({"seed" + std::to_string(i), anyDate(random)});
    std::vector<Article> articles = makeArticles(feeds[0], seeds);
    settle();
    // view() is called before reloading so the list's view exists when rows arrive.
    list->view();
    list->reloadArticles();

    // Installed before the tester is built, since the tester already checks the model when
    // constructed.
    previousHandler = qInstallMessageHandler(countComplaints);
    modelTesterComplaints = 0;
    QAbstractItemModelTester tester(list->articlesModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    int serial = 0, moves = 0, inserts = 0, removals = 0, updates = 0;
    QObject::connect(list->articlesModel(), &QAbstractItemModel::rowsMoved, [&] { ++moves; });
    QObject::connect(list->articlesModel(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(list->articlesModel(), &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
    QObject::connect(list->articlesModel(), &QAbstractItemModel::dataChanged, [&] { ++updates; });
    int resyncs = 0;
    // batchApplied reports false when a batch did not fit and the list was reloaded instead; each
    // such case counts as a resync.
    QObject::connect(list.get(), &ArticlesViewController::batchApplied, [&](bool fitted) { resyncs += fitted ? 0 : 1; });

    for (int set = 0; set < 200; ++set) {
        background().performAndWait([&] {
            // Each save carries one to six operations, so batches mix kinds.
            const int operations = 1 + static_cast<int>(random() % 6);
            for (int op = 0; op < operations; ++op) {
                // Kind 0 inserts, 1 deletes, 2 gives a new date, 3 toggles read and 4 toggles
                // starred; below five articles every operation inserts, so deletes never run the
                // list dry.
                const auto kind = random() % 5;
                if (kind == 0 || articles.size() < 5) {
                    Article article = Article::insert(background());
                    article.setTitle("new" + std::to_string(serial++));
                    article.setDate(graph::Date{anyDate(random)});
                    const Feed& feed = feeds[random() % feeds.size()];
                    article.setFeed(feed);
                    article.setUnreadInFeed(feed);
                    articles.push_back(article);
                    continue;
                }
                const std::size_t pick = random() % articles.size();
                Article article = articles[pick];
                if (kind == 1) {
                    background().deleteObject(article.object());
                    articles.erase(articles.begin() + static_cast<std::ptrdiff_t>(pick));
                } else if (kind == 2) {
                    article.setDate(graph::Date{anyDate(random)});
                } else if (kind == 3) {
                    // A read article becomes unread in its feed; an unread one gets no feed and so
                    // becomes read.
                    article.setUnreadInFeed(article.isRead() ? article.feed() : std::nullopt);
                } else {
                    article.setStarredInFeed(article.isStarred() ? std::nullopt : article.feed());
                }
            }
            ASSERT_TRUE(background().save().ok());
        });
        settle();
        // The model is checked against the source and against the store independently, so an error
        // shared by the model and the source is still caught.
        ASSERT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs()) << "after change set " << set;
        ASSERT_EQ(list->articlesModel()->articleIDs(), freshFetch()) << "after change set " << set;
        // The local mirror of live articles must match the row count too.
        ASSERT_EQ(list->articlesModel()->rowCount(), static_cast<int>(articles.size()));
    }
    // The earlier handler is restored before the checks so a failing expectation does not leave
    // this one installed.
    qInstallMessageHandler(previousHandler);
    EXPECT_EQ(modelTesterComplaints, 0);
    EXPECT_EQ(resyncs, 0) << "every batch fitted as row steps";
    EXPECT_GT(moves, 0);
    EXPECT_GT(inserts, 0);
    EXPECT_GT(removals, 0);
    EXPECT_GT(updates, 0);
}

TEST_F(ArticlesListModelTest, ABatchThatDoesNotFitIsRefusedAndTheListResynced) {
    Feed feed = makeFeed("alpha");
    makeNumbered(feed, 5);
    settle();
    // A bare model over the source, with no view or controller, so apply can be called directly.
    ArticlesListModel model(*source);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto before = model.articleIDs();
    // A removal of a row the list does not have, and a count that cannot add up.
    EXPECT_FALSE(model.apply({ArticlesChangingInfo{ArticlesChangingInfo::Type::remove, {9}, {}, {}, {}}}, before));
    // Removing row 1 of five leaves four, which cannot equal the five IDs given as the expected
    // result.
    EXPECT_FALSE(model.apply({ArticlesChangingInfo{ArticlesChangingInfo::Type::remove, {1}, {}, {}, {}}}, before));
    // Updates alone: a row it lacks, another count, a step of another kind.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Each call passes an updated row outside, or a row count other than, the model's five rows,
    // or a removal where only updates are allowed; none may emit dataChanged.
    EXPECT_FALSE(model.applyUpdates({ArticlesChangingInfo{ArticlesChangingInfo::Type::update, {9}, {}, {}, {}}}, 5));
    EXPECT_FALSE(model.applyUpdates({ArticlesChangingInfo{ArticlesChangingInfo::Type::update, {1}, {}, {}, {}}}, 6));
    EXPECT_FALSE(model.applyUpdates({ArticlesChangingInfo{ArticlesChangingInfo::Type::remove, {1}, {}, {}, {}}}, 5));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model.articleIDs(), before);
    // A resync from the controller's side sees the same rows.
    list->view();
    list->reloadArticles();
    settle();
    QSignalSpy applied(list.get(), &ArticlesViewController::batchApplied);
    // A made-up batch that removes index 7 of a five-row list cannot fit, so the controller must
    // report it unfitted and resync from the source.
    list->articlesSourceWillChangeArticles();
    list->articlesSourceDidChangeArticle(7, graph::ResultsChange::remove, std::nullopt);
    list->articlesSourceDidChangeArticles();
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    EXPECT_FALSE(applied.first().first().toBool());
    EXPECT_EQ(list->articlesModel()->articleIDs(), source->listedArticleIDs());
    EXPECT_EQ(list->articlesModel()->rowCount(), 5);
}


TEST_F(ArticlesListModelTest, UpdatesAloneTellExactlyTheirRowsAndLeaveTheOrder) {
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 12);
    settle();
    list->view();
    list->reloadArticles();
    // Selecting the first row marks it read, and that save returns as a batch, so it is settled
    // before the spies are set up.
    settle();  // the first row's marking read comes back as a batch
    list->selectArticle(articles[6]);
    settle();
    // Two newer articles push every row down by two.
    makeArticles(feed, {{"new0", 1'800'000'000}, {"new1", 1'799'999'000}});
    settle();
    const auto order = list->articlesModel()->articleIDs();
    ASSERT_EQ(order, freshFetch());
    QAbstractItemModelTester tester(list->articlesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(list->articlesModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy moved(list->articlesModel(), &QAbstractItemModel::rowsMoved);
    QSignalSpy inserted(list->articlesModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list->articlesModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(list->articlesModel(), &QAbstractItemModel::modelReset);
    QSignalSpy applied(list.get(), &ArticlesViewController::batchApplied);

    // With two newer articles on top, article i sits at row i+2, so marking 1 and 2 read and
    // starring 7 must update exactly rows 3, 4 and 9.
    background().performAndWait([&] {
        articles[1].setUnreadInFeed(std::nullopt);
        articles[2].setUnreadInFeed(std::nullopt);
        articles[7].setStarredInFeed(feed);
        ASSERT_TRUE(background().save().ok());
    });
    ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
    EXPECT_TRUE(applied.first().first().toBool());
    EXPECT_EQ(changedRows(changed), (std::set<int>{3, 4, 9}));
    // Pure updates must not move, insert, remove or reset rows.
    EXPECT_EQ(moved.count() + inserted.count() + removed.count() + reset.count(), 0);
    EXPECT_EQ(list->articlesModel()->articleIDs(), order);

    // Starred from the window: its row is found from the article.
    changed.clear();
    // articles[8] is at row 10; the selection on articles[6] stays at row 8.
    source->setStarred(articles[8], true, ignoreCompletion);
    settle();
    EXPECT_EQ(changedRows(changed), (std::set<int>{10}));
    EXPECT_EQ(selectedRow(), 8);
}

TEST_F(ArticlesListModelTest, MixedBatchesEndInTheStoresOrderKeepingTheSelectionAndTellingTheUpdatedRows) {
    Feed feed = makeFeed("alpha");
    // a[0] to a[9] sit at rows 0 to 9; a[5] is selected and must keep its selection through each
    // case.
    auto a = makeNumbered(feed, 10);
    settle();
    list->view();
    list->reloadArticles();
    settle();
    list->selectArticle(a[5]);
    settle();
    QAbstractItemModelTester tester(list->articlesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    struct Case {
        const char* name;
        std::function<void()> change;
        // The articles whose rows only show something new.
        std::vector<Article> updated;
        std::optional<Article> gone = std::nullopt;
    };
    // Cases build on each other: after the first the rows are n0, a0, a1, a2, a4, a5 and on, so
    // a[7] is row 7 and a[5] row 5; the second removes a1, putting a[6] at row 5; the third lifts
    // a8 to the top, leaving a[2] at row 3.
    const std::vector<Case> cases = {
        {"an insert, an update and a delete",
         [&] {
             background().deleteObject(a[3].object());
             Article article = Article::insert(background());
             article.setTitle("n0");
             article.setDate(graph::Date{1'800'000'000});
             article.setFeed(feed);
             a[7].setStarredInFeed(feed);
         },
         {a[7]},
         a[3]},
        {"a delete and an update below it", [&] {
             background().deleteObject(a[1].object());
             a[6].setStarredInFeed(feed);
         },
         {a[6]},
         a[1]},
        {"a new date moves a row over an updated one", [&] {
             a[8].setDate(graph::Date{1'900'000'000});
             a[2].setStarredInFeed(feed);
         },
         {a[2]}},
    };
    for (const Case& c : cases) {
        QSignalSpy changed(list->articlesModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy applied(list.get(), &ArticlesViewController::batchApplied);
        background().performAndWait([&] {
            c.change();
            ASSERT_TRUE(background().save().ok());
        });
        // Each case must arrive as exactly one batch that fitted as row steps.
        ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; })) << c.name;
        EXPECT_TRUE(applied.first().first().toBool()) << c.name;
        const auto fresh = freshFetch();
        ASSERT_EQ(list->articlesModel()->articleIDs(), fresh) << c.name;
        // The model's reverse lookup must give each article back its row.
        for (std::size_t row = 0; row < fresh.size(); ++row)
            EXPECT_EQ(list->articlesModel()->row(fresh[row]), static_cast<int>(row)) << c.name;
        if (c.gone) {
            EXPECT_FALSE(list->articlesModel()->row(c.gone->objectID()).has_value()) << c.name;
        }
        std::set<int> updatedRows;
        for (const Article& article : c.updated) updatedRows.insert(rowIn(fresh, article));
        EXPECT_EQ(changedRows(changed), updatedRows) << c.name;
        EXPECT_EQ(selectedRow(), rowIn(fresh, a[5])) << c.name;
        ASSERT_TRUE(list->selectedArticle().has_value());
        EXPECT_EQ(list->selectedArticle()->objectID(), a[5].objectID()) << c.name;
    }
}

TEST_F(ArticlesListModelTest, RowsThatShowSomethingNewAreNotLaidOutAgain) {
    Feed feed = makeFeed("alpha");
    auto articles = makeNumbered(feed, 30);
    settle();
    ArticlesListModel model(*source);
    LayoutCountingTable table;
    table.setModel(&model);
    table.resize(300, 400);
    table.show();
    // The first layout runs now and the counter is cleared, so later counts hold only layouts
    // caused by what follows.
    table.layOutIfDue();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    table.layouts = 0;
    // Rows 3 and 4 are adjacent and row 20 is apart, so the updates arrive as two dataChanged
    // signals.
    model.reportUpdates({articles[3].objectID(), articles[4].objectID(), articles[20].objectID()});
    EXPECT_EQ(changed.count(), 2);
    table.layOutIfDue();
    EXPECT_EQ(table.layouts, 0);
    // Rows taken anew are laid out.
    table.layouts = 0;
    // A reload takes every row anew, which must cause exactly one layout.
    model.reload();
    table.layOutIfDue();
    EXPECT_EQ(table.layouts, 1);
}

}  // namespace
