/*
 * Tests the sidebar's outline model over a real temporary store: six fixed smart-group rows first,
 * then folders and feeds with names, unread counts, icons and tool tips, kept in step with the
 * store by fit, reload and reloadRows. Each test fills a SidebarStore and then builds the model
 * through ModelFixture, so a QAbstractItemModelTester checks every change the model signals.
 * Anything added to the store after the model exists reaches it only through fit, reload,
 * reloadRows or reloadRowsSoon. Smart-group counts asked for with reloadRowsSoon arrive later,
 * announced by smartGroupCountsRead. The last test checks the cell view's indents and name
 * colours.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QPixmap>
#include <QSignalSpy>
#include <atomic>
#include <memory>

#include "feeds/ItemsLeftOut.h"
#include "platform/feedkit/FeedParser.h"
#include "themes/ThemesManager.h"
#include "window/FeedsCellView.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsRowView.h"
#include "window/SidebarTestSupport.h"

using namespace tallowmere;

namespace {

// Members are destroyed in reverse order, so the tester goes before the model it watches, and the
// model before the store it reads.
struct ModelFixture {
    test::SidebarStore store;
    std::unique_ptr<FeedsOutlineModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    void makeModel() {
        model = std::make_unique<FeedsOutlineModel>(store.nodes, *store.articles, store.controller);
        // Fatal mode stops the test at the first model change that breaks a rule of
        // QAbstractItemModel, instead of only logging it.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // data() with no role reads the display text; the default parent is the invisible root, so
    // these helpers read top-level rows unless a parent is given.
    QString name(int row, const QModelIndex& parent = {}) { return model->index(row, 0, parent).data().toString(); }
    qint64 count(int row, const QModelIndex& parent = {}) {
        return model->index(row, 0, parent).data(FeedsOutlineModel::CountRole).toLongLong();
    }
};

TEST(FeedsOutlineModel, AnEmptyStoreShowsTheSixSmartGroupsOnly) {
    ModelFixture f;
    f.makeModel();
    // Only rows 0 to 3 can be selected; the "Add Feed…" row and the unnamed last row cannot, as
    // the check on UserSelectableRole shows.
    ASSERT_EQ(f.model->rowCount(), 6);
    const std::vector<QString> names = {"All Articles", "Unread", "Today", "Starred", "Add Feed…", ""};
    for (int row = 0; row < 6; ++row) {
        const QModelIndex index = f.model->index(row, 0);
        EXPECT_EQ(index.data().toString(), names[row]);
        EXPECT_EQ(index.data(FeedsOutlineModel::SmartGroupRole).toInt(), row);
        EXPECT_EQ(f.model->rowCount(index), 0);
        EXPECT_EQ(index.data(FeedsOutlineModel::UserSelectableRole).toBool(), row < 4) << row;
        EXPECT_EQ(index.data(FeedsOutlineModel::CountRole).toLongLong(), 0);
        auto item = f.model->item(index);
        ASSERT_TRUE(item);
        // For a top-level group row, the item holds the FeedsSmartGroup whose value equals the
        // row, so the enum's order is the row order.
        EXPECT_EQ(std::get<FeedsSmartGroup>(*item), static_cast<FeedsSmartGroup>(row));
        EXPECT_FALSE(f.model->objectValue(*item)) << "a smart group is no node";
    }
}

TEST(FeedsOutlineModel, SmartGroupCountsReadOffTheMainQueueMatchTheStore) {
    ModelFixture f;
    Feed feed = f.store.addFeed("Kernel");
    f.makeModel();
    EXPECT_EQ(f.count(0), 0);
    // Added after the model was made, these four articles stay invisible to it until its counts
    // are read again.
    f.store.addUnreadArticles(feed, 4);
    // Nothing unsaved in the main context: the counts come from the store.
    graph::Context& main = *f.store.controller->mainContext();
    main.performAndWait([&] { ASSERT_TRUE(main.save().ok()); });
    // Lets the main context take in the background save of the articles before the counts are
    // read.
    f.store.settle();
    QSignalSpy read(f.model.get(), &FeedsOutlineModel::smartGroupCountsRead);
    // Asked again while the first read runs: one more read, one signal.
    f.model->reloadRowsSoon();
    f.model->reloadRowsSoon();
    f.model->reloadRowsSoon();
    ASSERT_TRUE(test::waitUntil([&] { return read.count() > 0; }, 20000));
    EXPECT_EQ(f.count(0), 4) << "all";
    EXPECT_EQ(f.count(1), 4) << "unread";
    EXPECT_EQ(f.count(3), 0) << "starred";
    // Counts are read in turn: once a count asked now is answered, and the
    // main thread has taken what came before it, any second read has ended.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The callback owns its flag through a shared pointer, so it may still run after the wait has
    // given up.
    f.store.articles->countArticles({std::nullopt}, [answered](std::vector<std::size_t>) { *answered = true; });
    ASSERT_TRUE(test::waitUntil([&] { return answered->load(); }, 20000));
    test::drainMainThread();
    // Three calls of reloadRowsSoon, with the first read still running, end in exactly one signal.
    EXPECT_EQ(read.count(), 1);
}

TEST(FeedsOutlineModel, NodesFollowTheSmartGroupsWithNamesCountsAndIcons) {
    ModelFixture f;
    Folder tech = f.store.addFolder("Tech");
    // Kernel has a red PNG, Broken has three bytes that are no image, and Plain sits at the top
    // level with a 10000-character, two-line name.
    Feed kernel = f.store.addFeed("Kernel", tech, test::SidebarStore::pngIcon(Qt::red));
    Feed broken = f.store.addFeed("Broken icon", tech, graph::Bytes{'x', 'y', 'z'});
    Feed plain = f.store.addFeed(std::string(10000, 'w') + "\nsecond line");
    f.store.addUnreadArticles(kernel, 3);
    f.store.addUnreadArticles(broken, 2);
    f.makeModel();

    // Six smart groups plus Tech and Plain make 8 top-level rows; Kernel and Broken are children
    // of Tech.
    ASSERT_EQ(f.model->rowCount(), 8);
    const QModelIndex folder = f.model->indexForItem(tech.objectID());
    ASSERT_TRUE(folder.isValid());
    EXPECT_GE(folder.row(), 6) << "nodes follow the smart groups";
    EXPECT_EQ(folder.data().toString(), "Tech");
    EXPECT_TRUE(folder.data(FeedsOutlineModel::FolderRole).toBool());
    // Kernel's 3 unread plus Broken's 2 give the folder's 5.
    EXPECT_EQ(folder.data(FeedsOutlineModel::CountRole).toLongLong(), 5) << "a folder counts its feeds' unread";
    EXPECT_TRUE(folder.data(FeedsOutlineModel::IconRole).value<QPixmap>().isNull()) << "folders have no icon";
    ASSERT_EQ(f.model->rowCount(folder), 2);
    EXPECT_EQ(f.model->indexForItem(kernel.objectID()).data(FeedsOutlineModel::CountRole).toLongLong(), 3);
    EXPECT_TRUE(f.model->index(0, 0, folder).data(FeedsOutlineModel::IconRole).value<QPixmap>().isNull())
        << "icons wait until the folder opens";
    // Each loadIcons call on the same folder would be counted here; the check expects only the
    // first to change rows.
    QSignalSpy iconsRead(f.model.get(), &QAbstractItemModel::dataChanged);
    f.model->loadIcons(folder);
    f.model->loadIcons(folder);
    EXPECT_EQ(iconsRead.count(), 1) << "once";
    for (int row = 0; row < 2; ++row) {
        const QPixmap icon = f.model->index(row, 0, folder).data(FeedsOutlineModel::IconRole).value<QPixmap>();
        EXPECT_FALSE(icon.isNull()) << "no image in the data gives the default icon";
        // Both the 32-by-32 PNG and the default icon come out at 16 by 16.
        EXPECT_EQ(icon.size(), QSize(16, 16));
    }
    const int plainRow = f.model->indexForItem(plain.objectID()).row();
    const QString longName = f.name(plainRow);
    // 10000 w's, one character in place of the newline, and 11 for "second line": the newline is
    // replaced, not dropped.
    EXPECT_EQ(longName.size(), 10000 + 12);
    EXPECT_FALSE(longName.contains('\n')) << "one line";
    EXPECT_EQ(f.count(plainRow), 0);
    EXPECT_FALSE(f.model->index(plainRow, 0).data(FeedsOutlineModel::IconRole).value<QPixmap>().isNull())
        << "top-level feeds have theirs at once";

    // Items are object IDs, and turn back into rows and nodes.
    EXPECT_EQ(f.model->indexForItem(kernel.objectID()).parent(), folder);
    EXPECT_EQ(f.model->indexForItem(FeedsSmartGroup::starred), f.model->index(3, 0));
    EXPECT_TRUE(f.model->isFolder(tech.objectID()));
    EXPECT_FALSE(f.model->isFolder(plain.objectID()));
    auto node = f.model->objectValue(tech.objectID());
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->isFolder());
}

// A feed row's tool tip is the feed's address and says when the parser's
// item limit left items of its last document out; folders and smart groups have none.
TEST(FeedsOutlineModel, AFeedsToolTipTellsItsAddressAndTheItemsLeftOut) {
    ModelFixture f;
    Folder folder = f.store.addFolder("Archives");
    Feed whole = f.store.addFeed("Whole", folder);
    Feed huge = f.store.addFeed("Huge");
    f.makeModel();
    // Reads the feed's address on the main context; a feed with no address gives an empty string.
    auto url = [&](const Feed& feed) {
        std::string text;
        f.store.controller->mainContext()->performAndWait([&] {
            Feed here(f.store.controller->mainContext()->object(feed.objectID()));
            text = here.url().value_or("");
        });
        return text;
    };
    // Notes that Huge's last document had 2345 items beyond the parser's limit.
    ItemsLeftOut::shared().record(url(huge), 2345);
    auto toolTip = [&](const Feed& feed) {
        return f.model->indexForItem(feed.objectID()).data(Qt::ToolTipRole).toString();
    };
    const QString limit = QLocale().toString(static_cast<qlonglong>(feedkit::FeedParser::kMaximumItems));
    // Both numbers use the current locale; the listed total is the limit plus the 2345 left out.
    const QString listed = QLocale().toString(static_cast<qlonglong>(feedkit::FeedParser::kMaximumItems + 2345));
    EXPECT_EQ(toolTip(huge), QString::fromStdString(url(huge)) + "\nOnly the newest " + limit + " of the " + listed +
                                 " items this feed lists were read.");
    EXPECT_EQ(toolTip(whole), QString::fromStdString(url(whole)));
    // Folders and smart-group rows give a null variant, not an empty string.
    EXPECT_TRUE(f.model->indexForItem(folder.objectID()).data(Qt::ToolTipRole).isNull());
    EXPECT_TRUE(f.model->index(0, 0).data(Qt::ToolTipRole).isNull());
    // The next fetch read it whole.
    ItemsLeftOut::shared().record(url(huge), 0);
    EXPECT_EQ(toolTip(huge), QString::fromStdString(url(huge)));
}

TEST(FeedsOutlineModel, FittingFollowsTheStoreAndReloadRowsRereadsTheSmartGroups) {
    ModelFixture f;
    Feed first = f.store.addFeed("First");
    f.makeModel();
    // Six smart groups plus the one feed.
    ASSERT_EQ(f.model->rowCount(), 7);
    EXPECT_EQ(f.count(0), 0);

    int resets = 0;
    QObject::connect(f.model.get(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    Folder folder = f.store.addFolder("Later");
    f.store.addFeed("Inside", folder);
    // fit compares the model with the store's tree and inserts the new folder as a row, with no
    // reset.
    f.model->fit(f.model->storeTree());
    EXPECT_EQ(f.model->rowCount(), 8);
    EXPECT_EQ(resets, 0) << "rows come in one by one";
    EXPECT_EQ(f.model->rowCount(f.model->indexForItem(folder.objectID())), 1);

    f.store.addUnreadArticles(first, 4);
    QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
    // reloadRows rereads the smart-group counts at once, so they are checked straight after, with
    // one dataChanged.
    f.model->reloadRows();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.count(0), 4);
    EXPECT_EQ(f.count(1), 4) << "unread";
    EXPECT_EQ(f.count(3), 0) << "starred";

    f.store.remove(first);
    f.model->fit(f.model->storeTree());
    EXPECT_EQ(f.model->rowCount(), 7);
    EXPECT_FALSE(f.model->indexForItem(first.objectID()).isValid());
    // reload rebuilds the whole model with one reset, after which its snapshot equals the store's
    // tree.
    f.model->reload();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(f.model->snapshotTree(), f.model->storeTree());
}

TEST(FeedsCellView, IndentsByLevelAndColoursNamesByTheOrder) {
    test::SidebarStore store;
    EXPECT_EQ(FeedsCellView::imageViewLeft(0), 26);
    // Each level indents by 28, from 26 to 54, the same as the row height.
    EXPECT_EQ(FeedsCellView::imageViewLeft(1), 54);
    EXPECT_EQ(FeedsRowView::height, 28);

    // Built without the fixture, so no tester watches this model.
    FeedsOutlineModel model(store.nodes, *store.articles, store.controller);
    FeedsCellView cell(*store.articles);
    const ThemeColors& colors = ThemesManager::shared().colors();
    const QColor orange = FeedsCellView::systemOrange();
    for (bool ascending : {false, true}) {
        store.articles->setSortUnreadAscending(ascending);
        for (int row = 0; row < 6; ++row) {
            const QModelIndex index = model.index(row, 0);
            // Only when unread sort is ascending are rows 1 and 2 named in orange; every other
            // case uses the theme's plain or selected name colour.
            const bool orangeRow = ascending && (row == 1 || row == 2);
            for (bool selected : {false, true}) {
                const QColor plain = selected ? colors.feedSelectedName : colors.feedName;
                EXPECT_EQ(cell.nameColor(index, selected), orangeRow ? orange : plain) << row << selected;
                EXPECT_EQ(cell.countColor(selected), plain) << "counts are never orange";
            }
        }
    }
}

}  // namespace
