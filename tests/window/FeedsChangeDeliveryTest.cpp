/*
 * Drives the sidebar's outline model against a real store and checks how saved change sets reach
 * it: as row insertions, removals and redraws rather than resets, with the outline's tree matching
 * the store's, and with drops moving nodes correctly. The Delivery fixture installs a recording
 * cloud manager, builds the view controller once a test has added its nodes, and attaches a fatal
 * model tester. Its settle flushes the store's saves, the main queue and the reading context's
 * reads, in that order. Tests change nodes through the store or a background context, settle, then
 * compare snapshotTree with storeTree or with a freshly built model. Drags are played by emitting
 * the outline's drag signals around dropMimeData, and ContextHold blocks the reading context to
 * show which counts are read aside.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <atomic>
#include <random>
#include <unordered_map>

#include "cloud/CloudUserManager.h"
#include "cloud/NullCloudUserManager.h"
#include "feeds/FeedsManager.h"
#include "window/ArticlesViewController.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsOutlineView.h"
#include "support/ContextHold.h"
#include "support/ReadsAside.h"
#include "support/SignedOutCloudUserManager.h"
#include "window/SidebarTestSupport.h"

using namespace tallowmere;
using graph::ObjectID;

namespace {

// The signed-out cloud, counting the saves of the user's feed list.
class RecordingCloudUserManager final : public test::SignedOutCloudUserManager {
public:
    // Counts each save before passing it on, so the signed-out behaviour stays as it was and the
    // drop cases can check how many saves one drop caused.
    void saveUserFeeds(Completion completion) override {
        ++feedListSaves;
        SignedOutCloudUserManager::saveUserFeeds(std::move(completion));
    }
    // Atomic, so the load() calls in the tests read increments made by whichever thread calls the
    // save, without a data race.
    std::atomic<int> feedListSaves{0};
};

// A sidebar over a real store, node source and feeds manager, not shown.
struct Delivery {
    // The recording manager must be the shared one before makeSidebar, so the saves the sidebar
    // triggers land in this counter.
    Delivery() {
        cloud = std::make_shared<RecordingCloudUserManager>();
        CloudUserManager::setShared(cloud);
    }
    // The tester watches the model the controller hands out, so it goes first; only then is the
    // shared cloud manager swapped back, leaving no recording manager for the next test.
    ~Delivery() {
        tester.reset();
        controller.reset();
        CloudUserManager::setShared(std::make_shared<NullCloudUserManager>());
    }
    // Called after a test has added its starting nodes, so the first fetch already holds them. The
    // store's feeds manager is swapped for this fixture's own manager, which store and manager
    // share through their collaborators.
    void makeSidebar() {
        auto services = store.services();
        services.feedsManager = &manager;
        controller = std::make_unique<FeedsViewController>(services);
        // The view is built before the tester attaches, so the tester sees the model as the
        // outline loaded it.
        controller->view();
        // Fatal mode stops the test at the first signal that breaks the model's contract, such as
        // a row count that disagrees with an insertion.
        tester = std::make_unique<QAbstractItemModelTester>(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    FeedsOutlineModel* model() { return controller->outlineModel(); }
    FeedsOutlineView* outline() { return controller->feedsOutlineView(); }
    // Until the saves are merged, every change set has reached the outline
    // and the rows it reads on the reading context are in.
    void settle() {
        // Saves first, since merged saves are what queue the reads that settleReads then waits
        // for.
        settleSaves();
        settleReads();
    }
    // The main queue is drained on both sides of processEvents, because handling Qt events can
    // queue more work on the main queue and that work must run before the test looks.
    void settleSaves() {
        store.settle();
        dispatch::MainQueue::shared().drain();
        QCoreApplication::processEvents();
        dispatch::MainQueue::shared().drain();
    }
    void settleReads() {
        // Waits up to 10000 ms for the reads on the reading context to finish, then drains what
        // they posted back to the main queue.
        test::settleReadsAside(*store.controller,
                               [](const std::function<bool()>& until) { return test::waitUntil(until, 10000); });
        dispatch::MainQueue::shared().drain();
    }
    // The object is fetched inside the main context's performAndWait, so the handle belongs to the
    // main context, which is the one the store's remove and setName calls are given.
    std::optional<Node> mainNode(const ObjectID& id) {
        graph::Context& main = *store.controller->mainContext();
        std::optional<Node> node;
        main.performAndWait([&] { node = Node::from(main.object(id)); });
        return node;
    }
    // Name and count of every node row, as the outline holds them.
    static std::vector<std::tuple<QString, QString, qint64>> rows(const FeedsOutlineModel& m) {
        // Root rows below 6 are skipped: node rows start at row 6 of the root, as the drops at row
        // 6 also assume. A smaller row would hold no ObjectID for std::get.
        std::vector<std::tuple<QString, QString, qint64>> found;
        // A std::function rather than a plain lambda, so the walk can call itself for each row's
        // children, depth first.
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int row = parent.isValid() ? 0 : 6; row < m.rowCount(parent); ++row) {
                const QModelIndex index = m.index(row, 0, parent);
                const ObjectID id = std::get<ObjectID>(*m.item(index));
                found.emplace_back(QString::fromStdString(id.uriRepresentation()), index.data().toString(),
                                   index.data(FeedsOutlineModel::CountRole).toLongLong());
                walk(index);
            }
        };
        // Called from both the sidebar's model and a fresh one; equal vectors mean the same nodes
        // in the same order with the same names and counts.
        walk({});
        return found;
    }
    QModelIndex indexOf(const StoredObject& node) { return model()->indexForItem(node.objectID()); }
    // Drags the node and drops it at a child row of a parent index.
    bool drop(const StoredObject& node, int row, const QModelIndex& parent = {}) {
        return drop(node.objectID(), row, parent);
    }
    bool drop(const ObjectID& node, int row, const QModelIndex& parent = {}) {
        // The model takes the dragged node from dragWillBegin, not from the payload, which is left
        // empty; without this signal the drop is refused as another program's.
        Q_EMIT outline()->dragWillBegin(model()->indexForItem(node));
        QMimeData data;
        data.setData(FeedsOutlineModel::pasteboardType(), QByteArray());
        // A row of -1 drops onto the parent index itself, as into a folder; any other row is a
        // position among the parent's children.
        const bool taken = model()->dropMimeData(&data, Qt::MoveAction, row, 0, parent);
        // The drag ends before settling, so change sets held back during the drag are applied too
        // before the caller checks.
        Q_EMIT outline()->dragDidEnd();
        settle();
        return taken;
    }

    // Declared before manager, since manager is built from the store's collaborators and must not
    // outlive it; members are destroyed in reverse order.
    test::SidebarStore store;
    FeedsManager manager{store.feedsManagerCollaborators()};
    std::shared_ptr<RecordingCloudUserManager> cloud;
    std::unique_ptr<FeedsViewController> controller;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// Several feeds in one save of the background context, one change set.
std::vector<ObjectID> addFeedsInOneSave(test::SidebarStore& store, const std::vector<std::string>& names,
                                        const std::optional<Folder>& folder) {
    // The main context's renumbered sort names first, so that the new
    // feeds' sort names start with their folder's as it is now.
    graph::Context& main = *store.controller->mainContext();
    // Saving the main context first pushes its pending sort names to the store, and the settle and
    // drain let that save come back to the main context before the background context reads the
    // folder.
    main.performAndWait([&] { (void)main.save(); });
    store.settle();
    dispatch::MainQueue::shared().drain();
    graph::Context& background = *store.controller->backgroundContext();
    std::vector<ObjectID> ids;
    // Every feed is made inside one performAndWait with one save, so they arrive as a single
    // change set.
    background.performAndWait([&] {
        std::optional<Folder> here;
        // The folder handle is fetched again in the background context, because the caller's
        // handle belongs to another context.
        if (folder) here = Folder::from(background.object(folder->objectID()));
        std::vector<Feed> feeds;
        for (const std::string& name : names) {
            Feed feed = Feed::insert(background);
            feed.setName(name);
            feed.setUrl("https://" + name + ".example/feed");
            feed.setFolder(here);
            feed.updateSortName();
            feeds.push_back(feed);
        }
        (void)background.save();
        // IDs are read once the save has run, and the test then looks the rows up by them.
        for (const Feed& feed : feeds) ids.push_back(feed.objectID());
    });
    return ids;
}

// Feeds are sorted by name, so alpha, beta and gamma sit at rows 0 to 2 of the folder and beta at
// row 1.
TEST(FeedsChangeDelivery, OneSaveBecomesStepsPerParentAndRunOfRows) {
    Delivery d;
    Folder folder = d.store.addFolder("Tech");
    Feed top = d.store.addFeed("Top");
    d.makeSidebar();
    const QModelIndex tech = d.indexOf(folder);
    QSignalSpy inserted(d.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(d.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(d.model(), &QAbstractItemModel::dataChanged);
    int resets = 0;
    QObject::connect(d.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    // Three feeds into one folder in one save must come as a single rowsInserted covering rows 0
    // to 2 under the folder's index.
    const auto three = addFeedsInOneSave(d.store, {"alpha", "beta", "gamma"}, folder);
    d.settle();
    ASSERT_EQ(inserted.count(), 1) << "three feeds into one folder: one step";
    EXPECT_EQ(inserted[0][0].value<QModelIndex>(), tech);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);

    inserted.clear();
    addFeedsInOneSave(d.store, {"delta", "epsilon"}, std::nullopt);
    d.settle();
    ASSERT_EQ(inserted.count(), 1) << "two top-level feeds: one step at the root";
    EXPECT_FALSE(inserted[0][0].value<QModelIndex>().isValid());
    // Top-level rows start after the six root rows before the nodes, so the first inserted row is
    // at least 6; two feeds make last minus first equal 1.
    EXPECT_GE(inserted[0][1].toInt(), 6);
    EXPECT_EQ(inserted[0][2].toInt() - inserted[0][1].toInt(), 1);

    // A feed leaves its folder: its row goes, the folder's row redraws.
    changed.clear();
    // Beta goes out of the folder; the folder's row must be redrawn as well, since its count shown
    // beside the name depends on its feeds.
    d.store.remove(*d.mainNode(three[1]));
    d.settle();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].value<QModelIndex>(), d.indexOf(folder));
    EXPECT_EQ(removed[0][1].toInt(), 1);
    bool folderRedrawn = false;
    for (const auto& signal : changed) folderRedrawn |= signal[0].value<QModelIndex>() == d.indexOf(folder);
    EXPECT_TRUE(folderRedrawn);

    // An update redraws the feed's row without taking rows out or in.
    removed.clear();
    inserted.clear();
    changed.clear();
    d.store.nodes->setName(*d.mainNode(top.objectID()), "Top, renamed");
    d.settle();
    EXPECT_EQ(d.indexOf(top).data().toString(), "Top, renamed");
    EXPECT_EQ(resets, 0) << "never a reset";
    // snapshotTree is what the outline shows and storeTree what the store holds; being equal after
    // each step means nothing was missed or doubled.
    EXPECT_EQ(d.model()->snapshotTree(), d.model()->storeTree());
}

// Two hundred random sets, each checked against a model built fresh from the store, so a missed or
// misplaced step shows at the set that caused it.
TEST(FeedsChangeDelivery, TwoHundredRandomChangeSetsKeepTheTreeOfAFreshFetch) {
    Delivery d;
    // Three folders, each with one feed, and three top-level feeds give every kind of change
    // something to act on from the first set.
    for (int f = 0; f < 3; ++f) {
        Folder folder = d.store.addFolder("Folder " + std::to_string(f));
        d.store.addFeed("In " + std::to_string(f), folder);
    }
    for (int k = 0; k < 3; ++k) d.store.addFeed("Top " + std::to_string(k));
    d.makeSidebar();
    int resets = 0;
    QObject::connect(d.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    auto expandFolders = [&] {
        for (const ObjectID& id : d.model()->snapshotTree().root)
            if (d.model()->isFolder(id)) d.outline()->expand(d.model()->indexForItem(id));
    };
    // Folders are opened so the outline holds rows for their children and must follow changes
    // inside them.
    expandFolders();

    // A fixed seed makes the sequence of sets the same on each run, so a failing set number can be
    // replayed.
    std::mt19937 random(2026);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int names = 0;
    for (int set = 0; set < 200; ++set) {
        // The tree is taken once per set, so every choice below works on the store's state before
        // this set's change.
        const FeedsOutlineModel::Tree tree = d.model()->storeTree();
        std::vector<ObjectID> folders, feeds;
        for (const ObjectID& id : tree.root) (d.model()->isFolder(id) ? folders : feeds).push_back(id);
        for (const auto& [folder, inside] : tree.children) feeds.insert(feeds.end(), inside.begin(), inside.end());
        // One time in three, or when there are no folders, the target is the root.
        auto randomFolder = [&]() -> std::optional<Folder> {
            if (folders.empty() || pick(3) == 0) return std::nullopt;
            return Folder::from(d.mainNode(folders[pick(folders.size())])->object());
        };
        const std::string name = "n" + std::to_string(++names);
        // While there are fewer than four feeds, every set adds a feed; otherwise one of seven
        // cases is chosen, with moves of feeds (cases 3 and 4) twice as likely as the other cases.
        switch (feeds.size() < 4 ? 0 : pick(7)) {
            case 0:
                d.store.addFeed(name, randomFolder());
                break;
            case 1:
                // Folders are capped at six; past that the case adds a feed instead.
                if (folders.size() < 6) d.store.addFolder(name);
                else d.store.addFeed(name, randomFolder());
                break;
            case 2: {
                // Folders go less often than feeds, with their feeds.
                const bool folder = !folders.empty() && pick(4) == 0;
                const ObjectID gone = folder ? folders[pick(folders.size())] : feeds[pick(feeds.size())];
                d.store.remove(*d.mainNode(gone));
                break;
            }
            case 3:
            case 4: {
                const ObjectID moved = feeds[pick(feeds.size())];
                const auto into = randomFolder();
                // pick(count + 1) allows every slot including the end: into a folder with two
                // feeds it gives 0, 1 or 2.
                const std::size_t count = into ? tree.children.at(into->objectID()).size() : tree.root.size();
                d.store.nodes->moveNode(moved, static_cast<std::int64_t>(pick(count + 1)),
                                        into ? std::optional(into->objectID()) : std::nullopt);
                break;
            }
            case 5: {
                // With no folders the set changes nothing, and the checks then compare an
                // unchanged tree.
                if (folders.empty()) break;
                // Folders only move within the root, to a row below the root's current size.
                d.store.nodes->moveNode(folders[pick(folders.size())], static_cast<std::int64_t>(pick(tree.root.size())),
                                        std::nullopt);
                break;
            }
            case 6: {
                const ObjectID renamed = pick(3) == 0 && !folders.empty() ? folders[pick(folders.size())]
                                                                          : feeds[pick(feeds.size())];
                d.store.nodes->setName(*d.mainNode(renamed), name);
                break;
            }
        }
        d.settle();
        // A model built now from the same store, node source and controller gives the tree and
        // rows a first fetch would show.
        const FeedsOutlineModel fresh(d.store.nodes, *d.store.articles, d.store.controller);
        ASSERT_EQ(d.model()->snapshotTree(), fresh.snapshotTree()) << "change set " << set;
        ASSERT_EQ(Delivery::rows(*d.model()), Delivery::rows(fresh)) << "names and counts, change set " << set;
        // Folders that are closed and have children are opened, so later sets also change rows
        // inside them.
        for (const ObjectID& id : d.model()->snapshotTree().root)
            if (d.model()->isFolder(id) && d.outline()->isExpanded(d.model()->indexForItem(id)) == false &&
                d.model()->rowCount(d.model()->indexForItem(id)) > 0) {
                // Only folders made since the last set may still be closed.
                d.outline()->expand(d.model()->indexForItem(id));
            }
    }
    // Resets are counted over all two hundred sets; even one would mean the outline rebuilt
    // instead of following the steps.
    EXPECT_EQ(resets, 0) << "the outline followed every set step by step";
}

TEST(FeedsChangeDelivery, AChangeSetDuringADragShowsWhenTheDragEnds) {
    Delivery d;
    Folder folder = d.store.addFolder("Tech");
    Feed inside = d.store.addFeed("Inside", folder);
    Feed top = d.store.addFeed("Top");
    d.makeSidebar();
    d.outline()->expand(d.indexOf(folder));
    d.outline()->selectRow(d.outline()->rowForIndex(d.indexOf(inside)));

    // Starting the drag sets draggingNodeID; change sets that come while it is set are not applied
    // to the outline.
    Q_EMIT d.outline()->dragWillBegin(d.indexOf(top));
    EXPECT_EQ(d.controller->draggingNodeID(), top.objectID());
    Feed later = d.store.addFeed("Later");
    d.settle();
    EXPECT_FALSE(d.indexOf(later).isValid()) << "not shown during the drag";
    // Ending the drag clears draggingNodeID and applies the held set: the new feed appears and the
    // outline again matches the store.
    Q_EMIT d.outline()->dragDidEnd();
    EXPECT_FALSE(d.controller->draggingNodeID());
    EXPECT_TRUE(d.indexOf(later).isValid()) << "shown once it ends";
    EXPECT_EQ(d.model()->snapshotTree(), d.model()->storeTree());
    EXPECT_TRUE(d.outline()->isExpanded(d.indexOf(folder))) << "open folders stay open";
    ASSERT_TRUE(d.controller->selectedItem());
    EXPECT_EQ(std::get<ObjectID>(*d.controller->selectedItem()), inside.objectID()) << "and the selection stays";

    // Later sets address the rows that are there.
    d.store.remove(top);
    d.settle();
    EXPECT_EQ(d.model()->snapshotTree(), d.model()->storeTree());
}

TEST(FeedsChangeDelivery, DropsMoveInStoreAndOutlineAndSaveTheCloudListOnlyForANewParent) {
    Delivery d;
    Folder tech = d.store.addFolder("Tech");
    Folder news = d.store.addFolder("News");
    Feed a = d.store.addFeed("A", tech);
    Feed b = d.store.addFeed("B", tech);
    Feed x = d.store.addFeed("X");
    Feed y = d.store.addFeed("Y");
    d.makeSidebar();
    d.outline()->expand(d.indexOf(tech));
    // The store's parent of a node; an empty result means the node is at the root.
    auto storeParent = [&](const ObjectID& id) { return d.model()->parent(id); };
    auto root = [&]() { return d.model()->storeTree().root; };
    // Set before each case to the root's last node, for the case that drops that node on top.
    ObjectID lastBefore;

    struct Case {
        const char* what;
        std::function<bool()> drop;
        bool taken;
        int cloudSaves;
        std::function<bool()> check;
    };
    // The cases run in order on one store, each starting from where the last left the tree. A
    // cloud save is expected only when a feed's parent changes, not for a reorder within the same
    // parent.
    const std::vector<Case> cases = {
        {"a feed onto a folder goes into it", [&] { return d.drop(x, -1, d.indexOf(news)); }, true, 1,
         [&] { return storeParent(x.objectID()) == news.objectID(); }},
        {"reordering in the root: the last to the top", [&] { return d.drop(root().back(), 6); }, true, 0,
         [&] { return root().front() == lastBefore; }},
        {"a feed out of a folder to the root", [&] { return d.drop(a, 7); }, true, 1,
         [&] { return !storeParent(a.objectID()) && root()[1] == a.objectID(); }},
        {"a folder into a folder", [&] { return d.drop(news, -1, d.indexOf(tech)); }, false, 0, [] { return true; }},
        {"between the smart groups", [&] { return d.drop(b, 3); }, false, 0, [] { return true; }},
        {"just above itself", [&] { return d.drop(y, d.indexOf(y).row()); }, false, 0, [] { return true; }},
    };
    // The cloud count and the store tree are taken before each drop, so each case checks only its
    // own effect.
    for (const Case& c : cases) {
        lastBefore = root().back();
        const int saves = d.cloud->feedListSaves.load();
        const FeedsOutlineModel::Tree before = d.model()->storeTree();
        EXPECT_EQ(c.drop(), c.taken) << c.what;
        EXPECT_EQ(d.cloud->feedListSaves.load() - saves, c.cloudSaves) << c.what;
        EXPECT_TRUE(c.check()) << c.what;
        // A refused drop must leave the store tree exactly as before.
        if (!c.taken) {
            EXPECT_EQ(d.model()->storeTree(), before) << c.what << ": nothing moved";
        }
        EXPECT_EQ(d.model()->snapshotTree(), d.model()->storeTree()) << c.what;
    }
    EXPECT_TRUE(d.outline()->isExpanded(d.indexOf(tech)));
}

// A drop moves a node and reads nothing: the selection stays on what the
// user chose (the dragged feed itself, shown where it went), and the list of
// a folder that gained a feed keeps its article without reading another.
TEST(FeedsChangeDelivery, ADropKeepsTheSelectionAndReadsNoArticle) {
    struct Case {
        const char* what;
        const char* selected;  // the node the user had chosen
        const char* dragged;
        const char* onto;      // a folder, or nothing for the top of the root
    };
    const std::vector<Case> cases = {
        {"a selected feed onto a closed folder", "X", "X", "News"},
        {"a selected feed from a folder into another", "A", "A", "News"},
        {"a selected feed from a folder to the top of the root", "A", "A", nullptr},
        {"a selected feed reordered in the root", "X", "X", nullptr},
        // Not a drag the sidebar starts (it drags the selected row), but a
        // list that changes under a move all the same.
        {"another feed onto the selected folder", "Tech", "X", "Tech"},
    };
    // Each case gets its own fixture and store, so selections and read articles from one case
    // cannot leak into the next.
    for (const Case& c : cases) {
        Delivery d;
        std::map<std::string, ObjectID> nodes;
        Folder tech = d.store.addFolder("Tech");
        Folder news = d.store.addFolder("News");
        nodes.emplace("Tech", tech.objectID());
        nodes.emplace("News", news.objectID());
        for (const char* name : {"A", "X", "Y"}) {
            Feed feed = d.store.addFeed(name, std::string(name) == "A" ? std::optional(tech) : std::nullopt);
            // Three feeds with two unread articles each make six unread in all, before anything is
            // selected.
            d.store.addUnreadArticles(feed, 2);
            nodes.emplace(name, feed.objectID());
        }
        // The article list over the same source, told of moves as the window tells it.
        ArticlesViewController::Services services;
        services.source = d.store.articles.get();
        services.dataController = d.store.controller;
        services.iconSource = [](const Feed&, qreal) { return std::optional<QImage>(); };
        ArticlesViewController list(services);
        list.view();
        d.makeSidebar();
        // Connected as the window connects it, so the list keeps its article across the reload a
        // move causes.
        QObject::connect(d.controller.get(), &FeedsViewController::selectionWillFollowMove, &list,
                         &ArticlesViewController::keepSelectionThroughNextReload);
        d.outline()->expand(d.indexOf(tech));
        // The count over all feeds; -1 stands for a count that could not be read.
        auto unread = [&] { return d.store.nodes->unreadArticlesCount(std::nullopt).value_or(-1); };

        d.outline()->selectRow(d.outline()->rowForIndex(d.model()->indexForItem(nodes.at(c.selected))));
        // Selecting a node reads its first article, taking the total from 6 to 5, also when the
        // selected node is the Tech folder, whose only feed is A.
        const std::int64_t readBefore = 5;
        ASSERT_TRUE(test::waitUntil([&] { return list.selectedArticle() && unread() == readBefore; }, 10000))
            << c.what << ": the chosen node's first article read, " << unread() << " unread";
        const std::optional<Article> shown = list.selectedArticle();

        const QModelIndex onto = c.onto ? d.model()->indexForItem(nodes.at(c.onto)) : QModelIndex();
        // With no target folder the drop goes to row 6, the top of the root's node rows.
        ASSERT_TRUE(d.drop(nodes.at(c.dragged), c.onto ? -1 : 6, onto)) << c.what;
        // Three rounds of settling, then the main thread drained, let any reload the move sets off
        // finish before the selection and counts are checked.
        for (int round = 0; round < 3; ++round) d.settle();
        ASSERT_TRUE(test::drainMainThread());

        ASSERT_TRUE(d.controller->selectedItem()) << c.what;
        EXPECT_EQ(std::get<ObjectID>(*d.controller->selectedItem()), nodes.at(c.selected)) << c.what;
        EXPECT_GE(d.outline()->rowForIndex(d.model()->indexForItem(nodes.at(c.selected))), 0)
            << c.what << ": shown where it went";
        // The total still being 5 shows no second article was read when the list reloaded.
        EXPECT_EQ(unread(), readBefore) << c.what << ": nothing read by the move";
        ASSERT_TRUE(list.selectedArticle()) << c.what;
        EXPECT_EQ(list.selectedArticle()->objectID(), shown->objectID()) << c.what << ": the article shown stays";
    }
}

TEST(FeedsChangeDelivery, DropsThatAreNotTheSidebarsOwnAreRefused) {
    Delivery d;
    Folder tech = d.store.addFolder("Tech");
    Feed x = d.store.addFeed("X");
    Feed y = d.store.addFeed("Y");
    d.makeSidebar();
    const FeedsOutlineModel::Tree before = d.model()->storeTree();

    QMimeData foreign;
    foreign.setData("text/uri-list", "https://example.com/\r\n");
    // Only the model's own pasteboard type is accepted; a URL list is refused at both the check
    // and the drop.
    EXPECT_FALSE(d.model()->canDropMimeData(&foreign, Qt::MoveAction, 6, 0, {})) << "another type";
    EXPECT_FALSE(d.model()->dropMimeData(&foreign, Qt::MoveAction, 6, 0, {}));
    QMimeData own;
    own.setData(FeedsOutlineModel::pasteboardType(), QByteArray());
    // A copy is refused even with the right type, since the sidebar only moves nodes.
    EXPECT_FALSE(d.model()->canDropMimeData(&own, Qt::CopyAction, 6, 0, {})) << "moves only";
    EXPECT_TRUE(d.model()->canDropMimeData(&own, Qt::MoveAction, 6, 0, {}));
    // canDropMimeData accepts the type, but the drop itself fails, because no drag of the sidebar
    // has begun.
    EXPECT_FALSE(d.model()->dropMimeData(&own, Qt::MoveAction, 6, 0, {})) << "no drag of the sidebar: another program's";
    EXPECT_EQ(d.model()->supportedDragActions(), Qt::MoveAction);
    EXPECT_EQ(d.model()->mimeTypes(), QStringList{FeedsOutlineModel::pasteboardType()});
    std::unique_ptr<QMimeData> dragged(d.model()->mimeData({d.indexOf(x)}));
    EXPECT_TRUE(dragged->hasFormat(FeedsOutlineModel::pasteboardType()));
    // The payload is empty; the model knows the dragged node from dragWillBegin, not from the
    // data.
    EXPECT_TRUE(dragged->data(FeedsOutlineModel::pasteboardType()).isEmpty()) << "no payload";
    // Row 2 of the root is among the six rows before the nodes, which cannot be dragged.
    EXPECT_FALSE(d.model()->flags(d.model()->index(2, 0)) & Qt::ItemIsDragEnabled) << "smart groups stay";

    // The dragged feed is deleted while the drag is under way.
    Q_EMIT d.outline()->dragWillBegin(d.indexOf(x));
    // The feed is deleted while the drag is under way; the drop that follows has no node left to
    // move and must be refused.
    d.store.remove(x);
    d.settle();
    EXPECT_FALSE(d.model()->dropMimeData(&own, Qt::MoveAction, -1, 0, d.indexOf(tech)));
    // The folder's children in the store stay empty, so no stale handle of the deleted feed was
    // moved into it.
    EXPECT_EQ(d.model()->storeTree().children.at(tech.objectID()).size(), 0u) << "nothing went into the folder";
    Q_EMIT d.outline()->dragDidEnd();
    // The deletion was held for the drag and shows only once dragDidEnd has applied it.
    EXPECT_FALSE(d.indexOf(x).isValid()) << "the deletion shows after the drag";
    EXPECT_EQ(d.model()->snapshotTree(), d.model()->storeTree());
    // The store tree changed, because the deleted feed is gone, and the outline matches it.
    EXPECT_NE(before, d.model()->storeTree());
}

}  // namespace

// A sync's burst of saves, each changing the unread articles of more feeds
// than are read at once: the sidebar takes every set without reading those
// rows on the main thread, reads them on the reading context, the sets that
// come meanwhile in one more read, and the counts are the store's at the end.
TEST(FeedsChangeDelivery, ABurstOfSetsTouchingManyFeedsIsReadAsideAndEndsWithTheStoresCounts) {
    Delivery d;
    // More feeds than rowsReadAtOnce, by eight, so the changed rows cannot be read in one batch.
    const int feedsCount = static_cast<int>(FeedsOutlineModel::rowsReadAtOnce) + 8;
    for (int i = 0; i < feedsCount; ++i) d.store.addUnreadArticles(d.store.addFeed("Feed " + std::to_string(i)), 2);
    d.makeSidebar();
    d.settle();
    // Every row shows two unread articles before the burst, so any other count later comes from
    // the burst.
    for (const auto& row : Delivery::rows(*d.model())) ASSERT_EQ(std::get<2>(row), 2);

    // Each feed's two articles, to turn read and unread in turn.
    graph::Context& background = *d.store.controller->backgroundContext();
    std::unordered_map<ObjectID, std::vector<ObjectID>, graph::ObjectIDHash> articlesOfFeed;
    // The article IDs per feed are gathered once on the background context, where the sets below
    // are made.
    background.performAndWait([&] {
        for (Article article : makeHandles<Article>(background.fetch(Article::fetchRequest())->all()))
            articlesOfFeed[article.feed()->objectID()].push_back(article.objectID());
    });
    // Flips the unread state of the given article of every feed in one background save, settling
    // only the saves so the reads stay queued behind the hold.
    auto setUnread = [&](std::size_t which, bool unread) {
        background.performAndWait([&] {
            for (const auto& [feed, articles] : articlesOfFeed) {
                Article article(background.object(articles[which]));
                article.setUnreadInFeed(unread ? std::optional(Feed(background.object(feed))) : std::nullopt);
            }
            ASSERT_TRUE(background.save().ok());
        });
        d.settleSaves();
    };

    // The reading context is held busy until the burst has been taken.
    test::ContextHold hold(*d.store.controller->readingContext());
    QSignalSpy read(d.model(), &FeedsOutlineModel::nodesRead);
    // Article 0 read, article 1 read, then article 0 unread again: each feed ends with one unread
    // article.
    setUnread(0, false);
    setUnread(1, false);
    setUnread(0, true);
    test::drainMainThread();
    // With the reading context held, no row may change, which shows the counts are not read on the
    // main thread.
    for (const auto& row : Delivery::rows(*d.model())) EXPECT_EQ(std::get<2>(row), 2) << "read on the main thread";
    EXPECT_EQ(read.count(), 0);

    hold.release();
    // Once released, the reads run; the wait allows up to 20000 ms.
    ASSERT_TRUE(test::waitUntil([&] { return read.count() > 0; }, 20000));
    test::drainMainThread();
    // Exactly one nodesRead: the sets that came while the reading context was held are taken in
    // one read.
    EXPECT_EQ(read.count(), 1);
    const auto rows = Delivery::rows(*d.model());
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(feedsCount));
    for (const auto& row : rows) EXPECT_EQ(std::get<2>(row), 1) << std::get<1>(row).toStdString();
}

// A sync applies its sets on a background context, whose next transaction may
// hold the store right after a set is merged: even a few feeds' rows are then
// not read on the main thread but on the reading context, and end with the
// store's counts. The main context's own save shows in its row at once.
TEST(FeedsChangeDelivery, AFewFeedsChangedByAnotherContextAreReadAsideAndByTheMainContextAtOnce) {
    Delivery d;
    std::vector<Feed> feeds;
    for (int i = 0; i < 3; ++i) {
        feeds.push_back(d.store.addFeed("Feed " + std::to_string(i)));
        d.store.addUnreadArticles(feeds.back(), 2);
    }
    d.makeSidebar();
    d.settle();
    auto shownCount = [&](const Feed& feed) {
        return d.indexOf(feed).data(FeedsOutlineModel::CountRole).toLongLong();
    };
    for (const Feed& feed : feeds) ASSERT_EQ(shownCount(feed), 2);

    graph::Context& background = *d.store.controller->backgroundContext();
    std::unordered_map<ObjectID, std::vector<ObjectID>, graph::ObjectIDHash> articlesOfFeed;
    background.performAndWait([&] {
        for (Article article : makeHandles<Article>(background.fetch(Article::fetchRequest())->all()))
            articlesOfFeed[article.feed()->objectID()].push_back(article.objectID());
    });
    {
        // The hold lasts only until the end of this block, so the later main-context save starts
        // with the reading context free.
        test::ContextHold hold(*d.store.controller->readingContext());
        QSignalSpy read(d.model(), &FeedsOutlineModel::nodesRead);
        background.performAndWait([&] {
            // Only three feeds change, fewer than rowsReadAtOnce, yet because the set comes from
            // the background context it is still read aside.
            for (const auto& [feed, articles] : articlesOfFeed) Article(background.object(articles[0])).setUnreadInFeed(std::nullopt);
            ASSERT_TRUE(background.save().ok());
        });
        d.settleSaves();
        test::drainMainThread();
        for (const Feed& feed : feeds) EXPECT_EQ(shownCount(feed), 2) << "read on the main thread";
        EXPECT_EQ(read.count(), 0);
        hold.release();
        ASSERT_TRUE(test::waitUntil([&] { return read.count() > 0; }, 20000));
    }
    for (const Feed& feed : feeds) {
        EXPECT_EQ(shownCount(feed), 1);
        // The shown count matches the count the store's node source gives for the same feed on the
        // main context.
        EXPECT_EQ(shownCount(feed), d.store.nodes->unreadArticlesCount(d.mainNode(feed.objectID())).value_or(-1));
    }

    // Held again until the test ends, so the main context's save below is checked while the
    // reading context cannot run.
    test::ContextHold hold(*d.store.controller->readingContext());
    graph::Context& main = *d.store.controller->mainContext();
    main.performAndWait([&] {
        // Feed 0's second article is read on the main context, which takes feed 0 from one unread
        // article to none.
        Article(main.object(articlesOfFeed.at(feeds[0].objectID())[1])).setUnreadInFeed(std::nullopt);
        ASSERT_TRUE(main.save().ok());
    });
    test::drainMainThread();
    // The count shows 0 right after draining the main thread, while the reading context is still
    // held.
    EXPECT_EQ(shownCount(feeds[0]), 0) << "the main context's own save waited for the reading context";
}
