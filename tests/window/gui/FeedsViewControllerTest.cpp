/*
 * Exercises the feeds sidebar on a real window: selecting groups and nodes, stepping with keys,
 * state kept between launches, change sets, the add row, context menus, real-pointer drags,
 * renaming folders, the unread badge and its look in each theme. Each test builds a test store and
 * then a Sidebar. The Sidebar wraps a FeedsViewController in a recording window made the
 * application's main window, with a fatal model tester watching the outline model throughout.
 * Results are read back through the store's article source, the saved defaults, the model's trees
 * and screenshots. Six fixed rows come first: groups at 0 to 3, the add row at 4 and a separator
 * at 5, with stored nodes from row 6.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QKeyEvent>
#include <QMainWindow>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "feeds/FeedsManager.h"
#include "platform/desktop/Application.h"
#include "sources/ArticlesSourceDelegate.h"
#include "store/Folder.h"
#include "support/ui/Screenshot.h"
#include "themes/ThemesManager.h"
#include "window/ActionRouter.h"
#include "window/AppDelegate.h"
#include "window/FeedAddViewController.h"
#include "window/FeedsManagementToolbar.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsOutlineView.h"
#include "window/SidebarTestSupport.h"

using namespace tallowmere;

// The window around the sidebar: records the keys the sidebar hands on,
// and carries out the add-feed action like the main window's controller.
class SidebarWindow : public QMainWindow, public ActionTarget {
public:
    bool respondsToAction(Action action) const override { return action == Action::addFeedFromFolder; }
    void performAction(Action, const ActionArguments& arguments) override {
        if (const auto* addition = arguments.payload<Action::addFeedFromFolder>())
            added.emplace_back(addition->address, addition->folder.value_or("?"));
    }
    std::vector<std::pair<std::string, std::string>> added;
    // Every key that reaches the window, in order; the tests pick out the ones the sidebar passed
    // up.
    std::vector<int> keys;

protected:
    // Records the key without calling the base handler.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

namespace {

// Image files for looking at by hand are written here; no test reads them back.
const QString shotsDir = QStringLiteral("/tmp/shots-sidebar2");

// Counts how often the article list is rebuilt for a new selection.
struct FeedsInfoCounter : ArticlesSourceDelegate {
    // Only full reloads are counted; the per-article and batch change callbacks do nothing, so the
    // count is the number of reloads.
    void articlesSourceDidReloadArticles() override { ++changes; }
    void articlesSourceWillChangeArticles() override {}
    void articlesSourceDidChangeArticle(std::optional<std::size_t>, graph::ResultsChange,
                                        std::optional<std::size_t>) override {}
    void articlesSourceDidChangeArticles() override {}
    void articlesSourceDidUpdate(const std::vector<Article>&) override {}
    int changes = 0;
};

struct Sidebar {
    // The manager is optional: the drag, rename and badge tests pass one, the others build the
    // services with null.
    explicit Sidebar(test::SidebarStore& store, FeedsManager* manager = nullptr)
        : controller(new FeedsViewController(store.services(manager))), data(store.controller) {
        window.setCentralWidget(controller->view());
        window.resize(260, 620);
        desktop::Application::shared().setMainWindow(&window);
        window.show();
        desktop::Application::activate(&window);
        test::waitUntil([&] { return window.isActiveWindow(); }, 3000);
        // Fatal mode aborts on the first inconsistency, so every insert, removal and move the
        // model reports is checked as it happens.
        tester = std::make_unique<QAbstractItemModelTester>(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Gives the outline focus so key clicks reach it.
        outline()->setFocus();
    }
    ~Sidebar() {
        desktop::Application::shared().setMainWindow(nullptr);
        // The tester is dropped before the controller is deleted, so it is not left watching the
        // model while the controller goes away.
        tester.reset();
        delete controller;
    }
    FeedsOutlineView* outline() { return controller->feedsOutlineView(); }
    FeedsOutlineModel* model() { return controller->outlineModel(); }
    QRect rowRect(int row) { return outline()->visualRect(outline()->indexAtRow(row)); }
    void click(int row, Qt::MouseButton button = Qt::LeftButton) {
        // Aims 40 pixels right of the row's centre.
        QTest::mouseClick(outline()->viewport(), button, {}, rowRect(row).center() + QPoint(40, 0));
    }
    // The button press, then the menu request, as the desktop delivers a right click.
    void rightClick(int row) {
        const QPoint at = rowRect(row).center();
        // The press is not released here; the context-menu test releases it itself after the menu
        // has closed.
        QTest::mousePress(outline()->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, outline()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(outline()->viewport(), &event);
    }
    void key(int key) { QTest::keyClick(outline(), static_cast<Qt::Key>(key)); }
    int selectedRow() { return outline()->selectedRow(); }
    int rowOf(const StoredObject& node) { return outline()->rowForIndex(model()->indexForItem(node.objectID())); }
    QPoint globalCentre(int row) { return outline()->viewport()->mapToGlobal(rowRect(row).center()); }
    // The inline editor is found by object name among the viewport's children; null when no rename
    // is under way.
    QLineEdit* editor() { return outline()->viewport()->findChild<QLineEdit*>("FeedsCellViewNameEditor"); }
    bool editorOpen() { return editor() && editor()->isVisible(); }
    std::string storedName(const StoredObject& node) {
        graph::Context& main = *data->mainContext();
        std::string name;
        // Runs on the main context and refreshes the object before reading, so a name saved by a
        // rename is seen; an unset name reads as empty.
        main.performAndWait([&] {
            main.refresh(main.object(node.objectID()), false);
            name = Node(main.object(node.objectID())).name().value_or("");
        });
        return name;
    }

    SidebarWindow window;
    FeedsViewController* controller;
    std::shared_ptr<DataController> data;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST(FeedsViewController, AUserSelectsSmartGroupsAndNodesButNeverAddOrSeparator) {
    test::SidebarStore store;
    Sidebar sidebar(store);
    // An empty store shows only the six fixed rows, each 28 pixels tall.
    ASSERT_EQ(sidebar.outline()->numberOfRows(), 6) << "the six smart groups on an empty store";
    EXPECT_EQ(sidebar.selectedRow(), 0) << "all at start-up";
    ASSERT_TRUE(store.articles->feedsInfo());
    // The all group gives an info with neither the feed list nor the filter set.
    EXPECT_EQ(*store.articles->feedsInfo(), ArticlesSourceFeedsInfo(std::nullopt, std::nullopt));
    for (int row = 0; row < 6; ++row) EXPECT_EQ(sidebar.rowRect(row).height(), 28) << row;

    // Each group row is paired with its filter; ending on row 0 sets the filter back to none.
    const std::vector<std::pair<int, std::optional<ArticlesSourceFilter>>> groups = {
        {1, ArticlesSourceFilter::unread}, {2, ArticlesSourceFilter::today}, {3, ArticlesSourceFilter::starred},
        {0, std::nullopt}};
    for (const auto& [row, filter] : groups) {
        sidebar.click(row);
        EXPECT_EQ(sidebar.selectedRow(), row);
        EXPECT_EQ(store.articles->feedsInfo()->filter, filter) << row;
    }
    // Row 5 is the separator; the click is refused and row 0 stays selected.
    sidebar.click(5);
    EXPECT_EQ(sidebar.selectedRow(), 0) << "the separator is not for clicking";
    sidebar.click(3);
    // Below row 3 come only the add row and the separator, and with no stored nodes Down has
    // nowhere to go.
    sidebar.key(Qt::Key_Down);
    EXPECT_EQ(sidebar.selectedRow(), 3) << "nor for keying onto";
    sidebar.key(Qt::Key_S);
    sidebar.key(Qt::Key_A);
    EXPECT_EQ(sidebar.selectedRow(), 3) << "no type-to-select";
    // The outline does not use Left or Right; they reach the window's keyPressEvent and are logged
    // in the order pressed.
    sidebar.key(Qt::Key_Left);
    sidebar.key(Qt::Key_Right);
    std::vector<int> sideways;
    for (int key : sidebar.window.keys) {
        if (key == Qt::Key_Left || key == Qt::Key_Right) sideways.push_back(key);
    }
    EXPECT_EQ(sideways, (std::vector<int>{Qt::Key_Left, Qt::Key_Right})) << "left and right travel up";
}

TEST(FeedsViewController, StepsToNodesAndBackWithTheKeysAndPreviousFeed) {
    test::SidebarStore store;
    Folder folder = store.addFolder("Tech");
    Feed inside = store.addFeed("Inside", folder);
    Feed top = store.addFeed("Top");
    Sidebar sidebar(store);
    sidebar.click(3);
    // Down from group 3 skips the add row and separator and lands on the first node row, 6.
    sidebar.key(Qt::Key_Down);
    EXPECT_EQ(sidebar.selectedRow(), 6) << "keys pass over add and separator";
    sidebar.key(Qt::Key_Right);
    EXPECT_FALSE(sidebar.outline()->isExpanded(sidebar.model()->indexForItem(folder.objectID())))
        << "right never opens a folder";

    // Stepping back from row 6 stops on the separator, and the article info then equals the all
    // group's.
    sidebar.controller->showPreviousFeed();
    EXPECT_EQ(sidebar.selectedRow(), 5) << "stepping up from the first node selects the separator";
    EXPECT_EQ(*store.articles->feedsInfo(), ArticlesSourceFeedsInfo(std::nullopt, std::nullopt));
    sidebar.click(0);
    // At row 0 there is nothing above, so the selection holds.
    sidebar.controller->showPreviousFeed();
    EXPECT_EQ(sidebar.selectedRow(), 0) << "row 0 stays";

    // The triangle: a square at x 21 that opens the folder when clicked.
    const QModelIndex folderIndex = sidebar.model()->indexForItem(folder.objectID());
    // The disclosure frame is square and starts at x 21; clicking its centre opens Tech, so Inside
    // takes the row right after it.
    const QRect square = sidebar.outline()->frameOfOutlineCell(folderIndex);
    EXPECT_EQ(square.left(), 21);
    EXPECT_EQ(square.width(), square.height());
    QTest::mouseClick(sidebar.outline()->viewport(), Qt::LeftButton, {}, square.center());
    EXPECT_TRUE(sidebar.outline()->isExpanded(folderIndex));
    EXPECT_EQ(sidebar.rowOf(inside), sidebar.rowOf(folder) + 1);
    // A feed has no disclosure frame.
    EXPECT_TRUE(sidebar.outline()->frameOfOutlineCell(sidebar.model()->indexForItem(inside.objectID())).isEmpty());

    // Selects by feed address; an address that matches no feed leaves the current selection alone.
    sidebar.controller->selectFeed("https://top");
    EXPECT_EQ(sidebar.selectedRow(), sidebar.rowOf(top));
    sidebar.controller->selectFeed("https://nothing-like-it");
    EXPECT_EQ(sidebar.selectedRow(), sidebar.rowOf(top));
}

TEST(FeedsViewController, RemembersTheLastNodeAndTheOpenFoldersAcrossLaunches) {
    test::SidebarStore store;
    // With the launch preference on last, the sidebar keeps the last selected node and the open
    // folders in the store's defaults.
    store.preferences->setSelectedFeedAtLaunch(SelectedFeedAtLaunch::last);
    Folder folder = store.addFolder("Tech");
    Feed inside = store.addFeed("Inside", folder);
    Feed top = store.addFeed("Top");
    {
        Sidebar first(store);
        first.outline()->expand(first.model()->indexForItem(folder.objectID()));
        first.click(first.rowOf(inside));
        first.click(1);  // a smart group leaves the remembered node alone
        // The saved value is the node's URI string, and it is still Inside's after the group
        // click.
        EXPECT_EQ(store.state->defaults().string("LastSelectedNode"), inside.objectID().uriRepresentation());
    }
    {
        // A new Sidebar on the same store acts as a new launch: Tech reopens and Inside is
        // selected again, its info listing one feed.
        Sidebar second(store);
        EXPECT_TRUE(second.outline()->isExpanded(second.model()->indexForItem(folder.objectID())));
        EXPECT_EQ(second.selectedRow(), second.rowOf(inside)) << "restored, not unread";
        ASSERT_TRUE(store.articles->feedsInfo());
        EXPECT_EQ(store.articles->feedsInfo()->feeds->size(), 1u);
        // The collapse is saved too, so the next launch cannot reach Inside and falls back to row
        // 0.
        second.outline()->collapse(second.model()->indexForItem(folder.objectID()));
    }
    {
        Sidebar third(store);
        EXPECT_EQ(third.selectedRow(), 0) << "in a collapsed folder: all";
        // Top becomes the saved node and is then removed from the store below.
        third.click(third.rowOf(top));
    }
    store.remove(top);
    // Three unusable saved values; each must fall back to row 0 and leave the saved string as it
    // was.
    const std::vector<std::pair<std::string, std::optional<std::string>>> fallbacks = {
        {"deleted", top.objectID().uriRepresentation()},
        {"garbage", std::string("\x01not a uri")},
        {"another store", std::string("tallowmere://00000000-0000-0000-0000-000000000000/Feed/p1")},
    };
    for (const auto& [what, saved] : fallbacks) {
        // Written before the Sidebar is built, so it is read at start-up.
        store.state->defaults().set("LastSelectedNode", *saved);
        Sidebar later(store);
        EXPECT_EQ(later.selectedRow(), 0) << what;
        EXPECT_EQ(store.state->defaults().string("LastSelectedNode"), saved) << "left as it was";
    }
    // The open-folder list is newline-separated URIs; the junk line, the empty line and the
    // unknown folder are skipped, and Tech still opens.
    store.state->defaults().set("FeedsOutlineView", std::string("junk\n\ntallowmere://x/Folder/p99\n") +
                                                        folder.objectID().uriRepresentation());
    Sidebar corrupt(store);
    EXPECT_TRUE(corrupt.outline()->isExpanded(corrupt.model()->indexForItem(folder.objectID())))
        << "bad entries are passed over";
}

TEST(FeedsViewController, TheSameNodeAgainDoesNotRefetchAndChangeSetsKeepTheSelection) {
    test::SidebarStore store;
    Folder folder = store.addFolder("Tech");
    store.addFeed("Inside", folder);
    Feed top = store.addFeed("Top");
    Sidebar sidebar(store);
    // Installed after start-up, so the first count comes only from the click on Top.
    auto counter = std::make_shared<FeedsInfoCounter>();
    store.articles->setDelegate(counter);
    sidebar.outline()->expand(sidebar.model()->indexForItem(folder.objectID()));
    sidebar.click(sidebar.rowOf(top));
    EXPECT_EQ(counter->changes, 1);

    // A change set reaches the tree row by row; folder and selection stay, the list is not rebuilt.
    store.addFeed("Another", folder);
    // Ten rows: the six fixed ones, Tech, its two feeds now that it is open, and Top.
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.outline()->numberOfRows() == 10; }, 3000));
    EXPECT_TRUE(sidebar.outline()->isExpanded(sidebar.model()->indexForItem(folder.objectID())));
    EXPECT_EQ(sidebar.selectedRow(), sidebar.rowOf(top));
    // The new row is inserted in place, with no reload.
    EXPECT_EQ(counter->changes, 1);
    sidebar.click(sidebar.rowOf(folder));
    // Selecting a folder reloads once and lists the feeds inside it, here two.
    EXPECT_EQ(counter->changes, 2);
    EXPECT_EQ(store.articles->feedsInfo()->feeds->size(), 2u) << "a folder lists its feeds";
}

TEST(FeedsViewController, TheAddRowOpensTheSheetAndKeepsTheList) {
    test::SidebarStore store;
    Feed top = store.addFeed("Top");
    Sidebar sidebar(store);
    sidebar.click(sidebar.rowOf(top));
    const auto shown = store.articles->feedsInfo();
    // Row 4 is the add row; its highlight lasts only until the sheet appears on a later turn of
    // the event loop.
    sidebar.click(4);
    EXPECT_TRUE(sidebar.outline()->highlightedIndex().isValid()) << "highlighted for one turn";
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.controller->presentedAddFeedSheet() != nullptr; }, 3000));
    EXPECT_FALSE(sidebar.outline()->highlightedIndex().isValid());
    // The outline drops its selection while the sheet is up, but the article info still holds what
    // Top showed.
    EXPECT_EQ(sidebar.selectedRow(), -1);
    EXPECT_EQ(store.articles->feedsInfo(), shown);
    auto* sheet = sidebar.controller->presentedAddFeedSheet();
    ASSERT_TRUE(sheet->sheetWindow());
    // Window-modal: the sheet blocks only the sidebar's own window.
    EXPECT_EQ(sheet->sheetWindow()->windowModality(), Qt::WindowModal);
    // Escape in the address field cancels the sheet.
    QTest::keyClick(sheet->feedURLTextField(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return sidebar.controller->presentedAddFeedSheet() == nullptr; }, 3000));
    EXPECT_TRUE(sidebar.window.added.empty()) << "Escape sends nothing";
}

TEST(FeedsViewController, AContextMenuBordersItsRowAndLeavesTheSelection) {
    test::SidebarStore store;
    Folder tech = store.addFolder("Tech");
    store.addFeed("Inside", tech);
    Feed top = store.addFeed("Top");
    Sidebar sidebar(store);
    // Row 2 is a group: right-clicking it opens no menu and keeps row 0 selected.
    sidebar.rightClick(2);
    EXPECT_EQ(sidebar.outline()->contextMenu(), nullptr) << "smart groups have no menu";
    EXPECT_EQ(sidebar.selectedRow(), 0) << "a right click on a smart group does not select it";
    const auto shownInfo = store.articles->feedsInfo();
    // Refers to the test's own folder and feed, which outlive the loop.
    struct Case {
        const char* what;
        const Node& node;
    };
    for (const Case& c : {Case{"folder", tech}, Case{"feed", top}}) {
        const int row = sidebar.rowOf(c.node);
        sidebar.rightClick(row);
        FeedsOutlineViewMenu* menu = sidebar.outline()->contextMenu();
        ASSERT_NE(menu, nullptr) << c.what;
        EXPECT_EQ(menu->row(), row) << c.what;
        EXPECT_EQ(menu->node().objectID(), c.node.objectID()) << c.what;
        // The border shows up on a later event, hence the wait.
        ASSERT_TRUE(test::waitUntil([&] { return sidebar.outline()->borderedIndex().isValid(); }, 3000)) << c.what;
        EXPECT_EQ(sidebar.selectedRow(), 0) << c.what << ": the selection stays";
        test::Screenshot shot(sidebar.outline(), QStringLiteral("sidebar_context_menu_border_%1").arg(c.what));
        const QRect border = sidebar.rowRect(row);
        const QColor rowBorder = ThemesManager::shared().colors().rowBorder;
        // Counts pixels within 40 of the border colour in a strip 3 pixels wide, 3 pixels in from
        // the row's left edge and as tall as the row: more than 10 on the clicked row, fewer than
        // 3 on selected row 0.
        EXPECT_GT(shot.countNear(QRect(border.left() + 3, border.top(), 3, border.height()), rowBorder, 40), 10) << c.what;
        // Only the clicked row is outlined; the selected one is not.
        const QRect selected = sidebar.rowRect(0);
        EXPECT_LT(shot.countNear(QRect(selected.left() + 3, selected.top(), 3, selected.height()), rowBorder, 40), 3)
            << c.what;
        menu->close();
        EXPECT_TRUE(test::waitUntil([&] { return !sidebar.outline()->borderedIndex().isValid(); }, 3000)) << c.what;
        // Releases the button rightClick pressed; the release must not select the row either.
        QTest::mouseRelease(sidebar.outline()->viewport(), Qt::RightButton, {}, sidebar.rowRect(row).center());
        QApplication::processEvents();
        EXPECT_EQ(sidebar.selectedRow(), 0) << c.what;
        EXPECT_EQ(store.articles->feedsInfo(), shownInfo) << c.what << ": the article list shows what it showed";
    }
}

// Drags with the real pointer, of a feed that is not the selected one: onto
// a folder, which moves it there, then onto the empty space below the rows,
// which moves nothing. Neither moves the selection or changes what the
// article list shows.
TEST(FeedsViewControllerDrag, ARealDragMovesAnUnselectedFeedAndLeavesTheSelection) {
    // The drag needs real pointer events from the xdotool tool, so the test is skipped without it.
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    test::SidebarStore store;
    Folder tech = store.addFolder("Tech");
    store.addFeed("Inside", tech);
    Feed top = store.addFeed("Top");
    Feed reading = store.addFeed("Reading");
    // Built with a FeedsManager here, unlike the plain selection tests.
    FeedsManager manager(store.feedsManagerCollaborators());
    Sidebar sidebar(store, &manager);
    sidebar.outline()->expand(sidebar.model()->indexForItem(tech.objectID()));
    sidebar.click(sidebar.rowOf(reading));
    // Reading's info is kept as the reference for what the article list must still show after each
    // drag.
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.selectedRow() == sidebar.rowOf(reading); }, 3000));
    const auto shownInfo = store.articles->feedsInfo();

    // Halfway through the first drag: the whole screen, drag image included.
    auto sawDrag = std::make_shared<bool>(false);
    // Half a second after a drag begins, records whether the controller reports Top as the dragged
    // node and saves a 320 by 600 pixel screen grab from the window's position.
    QMetaObject::Connection halfway =
        QObject::connect(sidebar.outline(), &FeedsOutlineView::dragWillBegin, sidebar.outline(), [&, sawDrag] {
            QTimer::singleShot(500, sidebar.outline(), [&, sawDrag] {
                *sawDrag = sidebar.controller->draggingNodeID() == top.objectID();
                QDir().mkpath(shotsDir);
                QGuiApplication::primaryScreen()->grabWindow(0).copy(QRect(sidebar.window.pos(), QSize(320, 600)))
                    .save(shotsDir + "/sidebar_drag_in_progress.png");
            });
        });
    // Builds one xdotool command: move to the start, press button 1, six moves each a sixth
    // further, a pause, one move a pixel below the target, then release. From (100, 300) to (100,
    // 180), step 3 goes to (100, 240).
    auto drag = [](const QPoint& from, const QPoint& to) {
        QProcess xdotool;
        auto at = [](const QPoint& p) { return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())}; };
        QStringList steps = at(from) + QStringList{"sleep", "0.2", "mousedown", "1", "sleep", "0.2"};
        for (int i = 1; i <= 6; ++i) steps += at(from + (to - from) * i / 6) + QStringList{"sleep", "0.1"};
        steps += QStringList{"sleep", "0.8"} + at(to + QPoint(0, 1)) + QStringList{"sleep", "0.3", "mouseup", "1"};
        xdotool.start("xdotool", steps);
        ASSERT_TRUE(xdotool.waitForStarted(5000));
        // Allows up to 20 seconds for the whole sequence, then checks that the tool exited
        // cleanly.
        ASSERT_TRUE(test::waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    };
    // 20 pixels above the bottom of the viewport, well below the ten rows this test shows.
    const QPoint emptySpace = sidebar.outline()->viewport()->mapToGlobal(
        QPoint(sidebar.rowRect(0).center().x(), sidebar.outline()->viewport()->height() - 20));
    struct Case {
        const char* what;
        QPoint to;
    };
    const Case cases[] = {{"onto the folder", sidebar.globalCentre(sidebar.rowOf(tech))},
                          {"onto empty space", emptySpace}};
    // The first drag moves Top into Tech; the second starts from Top's new row inside Tech and
    // drops on empty space, after which Top must still be in Tech.
    for (const Case& c : cases) {
        const QPoint from = sidebar.globalCentre(sidebar.rowOf(top));
        drag(from, c.to);
        EXPECT_TRUE(test::waitUntil([&] { return !sidebar.controller->draggingNodeID(); }, 5000))
            << c.what << ": cleared at the end";
        store.settle();
        EXPECT_TRUE(test::waitUntil([&] { return sidebar.model()->parent(top.objectID()) == tech.objectID(); }, 5000))
            << c.what << ": the feed is in the folder";
        // The model's reading of the store and its own snapshot must agree, with two children in
        // Tech: Inside and Top.
        EXPECT_EQ(sidebar.model()->storeTree(), sidebar.model()->snapshotTree()) << c.what;
        EXPECT_EQ(sidebar.model()->storeTree().children.at(tech.objectID()).size(), 2u) << c.what;
        EXPECT_EQ(sidebar.selectedRow(), sidebar.rowOf(reading)) << c.what << ": the selection stays";
        EXPECT_EQ(store.articles->feedsInfo(), shownInfo) << c.what << ": the article list shows what it showed";
        // After a drag has been seen the grab hook is dropped, so the second drag takes no
        // screenshot.
        if (*sawDrag) QObject::disconnect(halfway);
    }
    EXPECT_TRUE(*sawDrag) << "the dragged node was known during the drag";
    // A click (no drag) on a feed that is not selected still selects it.
    sidebar.click(sidebar.rowOf(top));
    EXPECT_TRUE(test::waitUntil([&] { return sidebar.selectedRow() == sidebar.rowOf(top); }, 3000));
}

TEST(FeedsViewControllerRename, OnlyFoldersAndNeverEmpty) {
    test::SidebarStore store;
    Folder tech = store.addFolder("Tech");
    Folder news = store.addFolder("News");
    Feed top = store.addFeed("Top");
    FeedsManager manager(store.feedsManagerCollaborators());
    Sidebar sidebar(store, &manager);

    // beginRename acts only on folder rows: a feed row, group row 3 and the row just past the end
    // all open no editor.
    sidebar.controller->beginRename(sidebar.rowOf(top));
    EXPECT_FALSE(sidebar.editor()) << "a feed row: nothing";
    sidebar.controller->beginRename(3);
    sidebar.controller->beginRename(sidebar.outline()->numberOfRows());
    EXPECT_FALSE(sidebar.editor()) << "a smart group or no row: nothing";

    sidebar.controller->beginRename(sidebar.rowOf(tech));
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.editorOpen(); }, 3000));
    EXPECT_EQ(sidebar.editor()->text(), "Tech");
    // The whole name is selected, so the first key replaces it.
    EXPECT_EQ(sidebar.editor()->selectedText(), "Tech") << "all of it selected";
    test::Screenshot(sidebar.controller->view(), "sidebar_rename_editor")
        .image()
        .save(shotsDir + "/sidebar_rename_editor.png");

    // An empty name keeps the editor open and saves nothing.
    QTest::keyClick(sidebar.editor(), Qt::Key_Backspace);
    QTest::keyClick(sidebar.editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sidebar.editorOpen());
    EXPECT_EQ(sidebar.storedName(tech), "Tech");

    // Another folder's name is taken, as typed.
    QTest::keyClicks(sidebar.editor(), " News ");
    QTest::keyClick(sidebar.editor(), Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return !sidebar.editorOpen(); }, 3000));
    // The spaces are kept in the stored name, and News keeps its own.
    EXPECT_TRUE(test::waitUntil([&] { return sidebar.storedName(tech) == " News "; }, 5000));
    EXPECT_EQ(sidebar.storedName(news), "News");
    EXPECT_TRUE(test::waitUntil(
        [&] { return sidebar.model()->indexForItem(tech.objectID()).data().toString() == " News "; }, 5000))
        << "the row shows the new name";

    // A pasted name with a line break stays on one line.
    sidebar.controller->beginRename(sidebar.rowOf(news));
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.editorOpen(); }, 3000));
    QGuiApplication::clipboard()->setText("Morning\nPapers");
    QTest::keyClick(sidebar.editor(), Qt::Key_V, Qt::ControlModifier);
    // The newline in the pasted text becomes a space.
    EXPECT_EQ(sidebar.editor()->text(), "Morning Papers");
    QTest::keyClick(sidebar.editor(), Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return sidebar.storedName(news) == "Morning Papers"; }, 5000));
    EXPECT_TRUE(test::waitUntil([&] { return !sidebar.editorOpen(); }, 3000));

    // Escape closes without saving.
    sidebar.controller->beginRename(sidebar.rowOf(news));
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.editorOpen(); }, 3000));
    EXPECT_EQ(sidebar.editor()->text(), "Morning Papers");
    QTest::keyClicks(sidebar.editor(), "Dropped");
    QTest::keyClick(sidebar.editor(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return !sidebar.editorOpen(); }, 3000));
    store.settle();
    EXPECT_EQ(sidebar.storedName(news), "Morning Papers");
}

TEST(FeedsViewControllerBadge, FollowsUnreadChanges) {
    test::SidebarStore store;
    Feed top = store.addFeed("Top");
    // The badge belongs to the app delegate, which stands in for the application's delegate during
    // this test; the previous one is put back at the end.
    AppDelegate appDelegate;
    QObject* previous = desktop::Application::shared().delegate();
    desktop::Application::shared().setDelegate(&appDelegate);
    Preferences::shared()->setShowUnreadArticlesCountBadge(true);
    {
        // Manager and sidebar live in an inner scope, so both are gone before the old delegate
        // returns.
        FeedsManager manager(store.feedsManagerCollaborators());
        Sidebar sidebar(store, &manager);
        // Three unread articles in Top should give badge label "3" and count 3 both on Top's row
        // and on unread group row 1.
        store.addUnreadArticles(top, 3);
        EXPECT_TRUE(test::waitUntil([&] { return appDelegate.badge().label() == QString("3"); }, 20000))
            << appDelegate.badge().label().value_or("none").toStdString();
        // The badge and the rows are read apart, each on its own time.
        auto countOf = [&](const QModelIndex& index) { return index.data(FeedsOutlineModel::CountRole).toLongLong(); };
        EXPECT_TRUE(test::waitUntil([&] { return countOf(sidebar.model()->indexForItem(top.objectID())) == 3; }, 20000));
        EXPECT_TRUE(test::waitUntil([&] { return countOf(sidebar.model()->index(1, 0)) == 3; }, 20000))
            << "unread group";
        // Removing the only feed leaves nothing unread, and the label then has no value.
        store.remove(top);
        EXPECT_TRUE(test::waitUntil([&] { return !appDelegate.badge().label(); }, 20000)) << "no unread, no badge";
    }
    desktop::Application::shared().setDelegate(previous);
}

TEST(FeedsViewController, TheSelectionLooksTheSameInAnInactiveWindow) {
    test::SidebarStore store;
    store.addFeed("Top");
    Sidebar sidebar(store);
    // A point 6 by 4 pixels into selected row 0.
    const QPoint probe = sidebar.rowRect(0).topLeft() + QPoint(6, 4);
    test::Screenshot active(sidebar.outline(), "sidebar_selection_active");
    // Activating another window makes the sidebar's window inactive; the wait's result is not
    // checked.
    QWidget other;
    other.resize(100, 100);
    other.show();
    desktop::Application::activate(&other);
    test::waitUntil([&] { return !sidebar.window.isActiveWindow(); }, 3000);
    test::Screenshot inactive(sidebar.outline(), "sidebar_selection_inactive");
    EXPECT_EQ(active.pixel(probe), inactive.pixel(probe));
    // Row 1 at the same offset differs, so the probe really lands on the selection's colour.
    EXPECT_NE(active.pixel(probe), active.pixel(sidebar.rowRect(1).topLeft() + QPoint(6, 4)))
        << "the selected row is drawn";
}

}  // namespace

namespace {

// The colour drawn at `alpha` (times its own alpha) over an opaque one.
QColor blend(const QColor& top, const QColor& under, double alpha) {
    // Example: a top alpha of 0.5 with alpha 0.8 gives 0.4, so red 1.0 over 0.0 becomes 0.4; the
    // result is opaque.
    alpha *= top.alphaF();
    return QColor::fromRgbF(top.redF() * alpha + under.redF() * (1 - alpha),
                            top.greenF() * alpha + under.greenF() * (1 - alpha),
                            top.blueF() * alpha + under.blueF() * (1 - alpha));
}

TEST(FeedsViewController, ScreenshotsInEveryTheme) {
    test::SidebarStore store;
    // Twelve feeds; sorting unread oldest-first is what colours the unread group's name orange.
    store.seedTwelveFeeds();
    Sidebar sidebar(store);
    store.articles->setSortUnreadAscending(true);
    QWidget* pane = sidebar.controller->view();
    FeedsOutlineModel* model = sidebar.model();
    // Tech open, News and Science closed; a feed of Tech selected.
    auto rootNamed = [&](const QString& name) {
        // Searches only top-level rows, starting at row 6 past the fixed rows, for the first exact
        // display-name match; the result is an invalid index if none matches.
        return model->match(model->index(6, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly).value(0);
    };
    const QModelIndex tech = rootNamed("Tech");
    ASSERT_TRUE(tech.isValid());
    sidebar.outline()->expand(tech);
    // Selects Tech's second feed, leaving its first feed unselected for the name-colour check.
    sidebar.click(sidebar.outline()->rowForIndex(model->index(1, 0, tech)));
    // The current theme is put back after the loop.
    const ThemePointer original = ThemesManager::shared().theme();

    const std::vector<std::pair<ThemeType, const char*>> themes = {
        {ThemeType::espresso, "espresso"}, {ThemeType::dark, "dark"},   {ThemeType::cocoa, "cocoa"},
        {ThemeType::latte, "latte"},       {ThemeType::caramel, "caramel"}, {ThemeType::raspberry, "raspberry"},
        {ThemeType::mint, "mint"},         {ThemeType::mocha, "mocha"}};
    for (const auto& [type, name] : themes) {
        ThemesManager::shared().setTheme(ThemesManager::shared().themeFor(type));
        // Each theme is pushed to the sidebar before its screenshot is taken.
        sidebar.controller->applyTheme();
        const ThemeColors& colors = ThemesManager::shared().colors();
        const ThemeSettings& settings = ThemesManager::shared().settings();
        test::Screenshot shot(pane, QStringLiteral("sidebar_theme_%1").arg(name));
        // Row rectangles are in outline coordinates; shifting them by the outline's offset in the
        // pane maps them onto the screenshot.
        const QPoint origin = sidebar.outline()->mapTo(pane, QPoint(0, 0));
        auto rowRect = [&](int row) { return sidebar.rowRect(row).translated(origin); };

        // The pane's background: the theme's gradient, or the sidebar's plain look.
        if (settings.useFeedsBackgroundColors) {
            ASSERT_TRUE(sidebar.controller->gradientView()) << name;
            // Over the window's own background where the colours are translucent.
            const QColor window = sidebar.window.palette().color(QPalette::Window);
            // An alpha of 1.0 keeps only the colour's own alpha: pixels 2 from the top and bottom
            // edges must be within 4 of the blend.
            EXPECT_TRUE(shot.pixelNear(QPoint(10, 2), blend(colors.feedsTopBackground, window, 1.0), 4)) << name;
            EXPECT_TRUE(shot.pixelNear(QPoint(10, pane->height() - 2), blend(colors.feedsBottomBackground, window, 1.0), 4))
                << name;
        } else {
            EXPECT_FALSE(sidebar.controller->gradientView()) << name;
        }
        // A closed folder's triangle in the buttons' colour, at x 21.
        const QRect news = rowRect(sidebar.outline()->rowForIndex(rootNamed("News")));
        // Counts pixels within 12 of the buttons' colour in a 28 by 28 square from x 21 on News's
        // row.
        EXPECT_GT(shot.countNear(QRect(21, news.top(), 28, 28), colors.feedsButtons, 12), 4) << name;
        // The unread group's name in orange while the oldest come first.
        const QColor unreadBackground = shot.pixel(rowRect(1).left() + 4, rowRect(1).center().y());
        EXPECT_GT(shot.countNear(rowRect(1).adjusted(48, 0, -60, 0), blend(QColor(0xff, 0x95, 0x00), unreadBackground, 0.8), 16), 4)
            << name;
        // An unselected feed's name in the theme's colour at 0.8.
        const QRect feedRow = rowRect(sidebar.outline()->rowForIndex(model->index(0, 0, tech)));
        const QColor background = shot.pixel(feedRow.left() + 4, feedRow.center().y());
        EXPECT_GT(shot.countNear(feedRow.adjusted(48, 0, -60, 0), blend(colors.feedName, background, 0.8), 28), 3)
            << name;
        // Icons on their discs at 26 + 28 x level: a top-level feed and one in Tech.
        const QRect topFeed = rowRect(6);
        const QRect childFeed = rowRect(sidebar.outline()->rowForIndex(model->index(0, 0, tech)));
        const QColor topBackground = shot.pixel(topFeed.left() + 4, topFeed.center().y());
        EXPECT_NE(shot.pixel(26 + 8, topFeed.center().y()), topBackground) << name;
        EXPECT_EQ(shot.pixel(26 + 8, childFeed.center().y()), background) << name;
        EXPECT_NE(shot.pixel(54 + 8, childFeed.center().y()), background) << name;
        // The selected row stands out from its neighbours.
        const QRect selected = rowRect(sidebar.selectedRow());
        // Compared with the unselected Tech feed's background, 3 pixels below the selected row's
        // top.
        EXPECT_NE(shot.pixel(selected.left() + 4, selected.top() + 3), background) << name;
        // The scroll bar's knob: dark on a light sidebar, light on a dark one.
        const QString knob = settings.feedsStyle == ThemeStyle::light ? "#80000000" : "#80ffffff";
        EXPECT_TRUE(sidebar.outline()->verticalScrollBar()->styleSheet().contains(knob)) << name;
    }
    ThemesManager::shared().setTheme(original);
    sidebar.controller->applyTheme();
}

}  // namespace
