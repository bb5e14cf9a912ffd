/*
 * Tests the sidebar outline's context menu by driving the real feeds view over a store in a
 * temporary folder. The fixture builds a search manager and feed manager over that store and
 * registers them as the menu's shared services. Each test adds feeds and folders, shows the
 * sidebar, right-clicks a row and chooses an entry. It then checks the store, the clipboard, the
 * confirmation alert, the outline's border and the calls logged by the cloud recorder. TearDown
 * undoes the set-up in an order that lets queued search work finish before its manager is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cloud/ContainerCloudUserManager.h"
#include "feeds/FeedsManager.h"
#include "feeds/SearchManagerFeedsIndex.h"
#include "menus/FeedsOutlineViewMenu.h"
#include "menus/gui/CloudRecorders.h"
#include "menus/gui/MenuTestSupport.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/desktop/Application.h"
#include "sources/SearchManager.h"
#include "support/ui/Screenshot.h"
#include "themes/ThemesManager.h"
#include "window/ActionRouter.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsOutlineView.h"
#include "window/SidebarTestSupport.h"

using namespace tallowmere;
using test::entry;
using test::titles;
using test::waitUntil;

namespace {

// The window around the sidebar: it takes a folder row's renaming, as the
// main window's controller does.
class SidebarWindow : public QMainWindow, public ActionTarget {
public:
    // Only folder renaming is answered here, so any other action the menu sends is not taken by
    // this window.
    bool respondsToAction(Action action) const override { return action == Action::renameFolderAt; }
    void performAction(Action, const ActionArguments& arguments) override {
        // When the payload is missing or holds no row, -1 is recorded, so a rename without a row
        // still appears as one entry in renamedRows.
        const auto* row = arguments.payload<Action::renameFolderAt>();
        renamedRows.push_back(row && *row ? **row : -1);
    }
    std::vector<int> renamedRows;
};

std::string text(const char* key) { return FeedsOutlineViewMenu::localized(key); }

// Blocks until the availability callback runs or 20 seconds pass. The answer and the flag live in
// shared pointers, so a callback arriving after a timeout writes into storage the lambda still
// owns rather than into this function's stack. After a timeout the empty optional is returned and
// the expectation fails.
std::optional<bool> availability(CloudUserManager& user) {
    auto answer = std::make_shared<std::optional<bool>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    user.checkCloudAvailability([answer, done](std::optional<bool> available) {
        *answer = available;
        *done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done->load(); }, 20000));
    return *answer;
}

// The real sidebar over a real store in a temporary folder, the feed engine
// that deletes its nodes, and the cloud managers behind call recorders.
class FeedsOutlineViewMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The index file is placed in the store's temporary folder, which is removed when the test
        // ends.
        search = std::make_unique<SearchManager>(store.dir.path() / "Tallowmere.index", store.controller);
        FeedsManager::Collaborators collaborators;
        collaborators.dataController = store.controller;
        collaborators.nodes = store.nodes;
        collaborators.articles = store.articles.get();
        collaborators.search = std::make_shared<SearchManagerFeedsIndex>(*search);
        // Cloud work is always reported as enabled, so toggling and removing reach the recorded
        // cloud managers.
        collaborators.cloudEnabled = [] { return true; };
        feeds = std::make_unique<FeedsManager>(collaborators);
        // Makes every menu the outline opens use this test's nodes and feed manager; TearDown
        // clears it before the manager goes.
        FeedsOutlineViewMenu::Services::setShared(FeedsOutlineViewMenu::Services{store.nodes, feeds.get()});
    }
    void TearDown() override {
        // The shared services are cleared first, and the main window is unset before the
        // controller is deleted, so nothing reaches objects being destroyed.
        FeedsOutlineViewMenu::Services::setShared(std::nullopt);
        desktop::Application::shared().setMainWindow(nullptr);
        delete controller;
        feeds.reset();
        // An empty block is queued and waited for, so all search work queued earlier has run
        // before the search manager is reset.
        search->searchQueue().sync([] {});
        search.reset();
        cloud.reset();
    }

    void useCloud(std::shared_ptr<CloudUserManager> user) {
        // The previous recorder is destroyed before the new one is created, so the two never exist
        // at the same time.
        cloud.reset();  // its end puts the stand-ins back
        cloud = std::make_unique<test::RecordedCloud>(std::move(user));
    }
    // The user manager of an account on a cloud file of the test's folder (signed in), or of no cloud.
    std::shared_ptr<CloudUserManager> cloudUser(bool signedIn) {
        // Signed in means a local cloud file in the test's folder under account "alice"; signed
        // out means a configuration with no cloud.
        auto container = cloud::Container::make(signedIn ? cloud::Configuration::localFile(store.dir.path() / "cloud.sqlite", "alice")
                                                         : cloud::Configuration::none());
        auto user = std::make_shared<ContainerCloudUserManager>([container] { return container; }, [] { return true; });
        // The feed lists are those of the test's store: the shared store
        // would be opened in a folder the test's end removes.
        user->setFeedListServices({[nodes = store.nodes] { return nodes; }, {}, {}});
        return user;
    }

    // Builds the controller over the store's services, makes the window the application's main
    // window and waits up to 5 seconds for it to become active. The ASSERT only returns from this
    // helper, not from the test.
    void showSidebar() {
        controller = new FeedsViewController(store.services());
        window.setCentralWidget(controller->view());
        window.resize(300, 620);
        desktop::Application::shared().setMainWindow(&window);
        window.show();
        desktop::Application::activate(&window);
        ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }, 5000));
        // Focus on the outline, so the context menu and its keys go to it.
        outline()->setFocus();
    }
    FeedsOutlineView* outline() { return controller->feedsOutlineView(); }
    int rowOf(const StoredObject& node) {
        // Maps the node's object ID to a model index, then to its row in the outline.
        return outline()->rowForIndex(controller->outlineModel()->indexForItem(node.objectID()));
    }
    QRect rowRect(int row) { return outline()->visualRect(outline()->indexAtRow(row)); }
    // The menu of a right click at that point of the outline, if one opened.
    FeedsOutlineViewMenu* rightClick(QPoint at) {
        // The menu from an earlier click is remembered so that a click that opens no menu is told
        // apart from one that does.
        QPointer<FeedsOutlineViewMenu> before = outline()->contextMenu();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, outline()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(outline()->viewport(), &event);
        FeedsOutlineViewMenu* menu = outline()->contextMenu();
        // No menu, or the same one as before, means the click opened nothing, as for a point below
        // the last row. The wait for visibility is not checked.
        if (!menu || menu == before) return nullptr;
        waitUntil([&] { return menu->isVisible(); }, 5000);
        return menu;
    }
    FeedsOutlineViewMenu* rightClick(const StoredObject& node) { return rightClick(rowRect(rowOf(node)).center()); }
    void expandAll() {
        outline()->expandAll();
        // Events are processed so the rows of expanded folders are laid out before rows are looked
        // up.
        QApplication::processEvents();
    }

    bool notifies(const Feed& feed) {
        bool value = false;
        // The feed's object is refreshed in the background context before the flag is read, and
        // the read happens inside that context.
        store.controller->backgroundContext()->performAndWait([&] {
            store.controller->backgroundContext()->refresh(feed.object(), false);
            value = feed.notifyUpdates();
        });
        return value;
    }
    void setNotifies(const Feed& feed, bool notify) {
        store.nodes->setNotifyUpdates(feed, notify);
        store.settle();
    }
    // A feed with no address gives an empty string.
    std::string urlOf(const Feed& feed) {
        std::string url;
        feed.context()->performAndWait([&] { url = feed.url().value_or(""); });
        return url;
    }
    // True when a feed or a folder has this name, so one call covers both kinds of node.
    bool stored(const std::string& name) {
        for (const Feed& feed : store.nodes->allFeeds()) {
            bool same = false;
            feed.context()->performAndWait([&] { same = feed.name() == name; });
            if (same) return true;
        }
        return store.nodes->folder(name).has_value();
    }
    // Clicks the entry of the open menu; the menu closes and goes.
    static void choose(QMenu* menu, const std::string& title) {
        ASSERT_NE(menu, nullptr);
        QAction* action = entry(*menu, title);
        ASSERT_NE(action, nullptr) << title;
        QPointer<QMenu> open = menu;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        EXPECT_TRUE(waitUntil([&] { return !open; }, 5000)) << "released once closed";
    }

    // Declared first so it is destroyed after every member built over it.
    test::SidebarStore store;
    std::unique_ptr<SearchManager> search;
    std::unique_ptr<FeedsManager> feeds;
    std::unique_ptr<test::RecordedCloud> cloud;
    SidebarWindow window;
    // Owned by the fixture: created in showSidebar, deleted in TearDown, null until then.
    FeedsViewController* controller = nullptr;
};

TEST_F(FeedsOutlineViewMenuTest, AFeedAFolderAndNoRowGiveTheirMenus) {
    Folder folder = store.addFolder("Tech");
    Feed inFolder = store.addFeed("Kernel Weekly", folder);
    Feed quiet = store.addFeed("Quiet");
    Feed loud = store.addFeed("Loud");
    // Only "Loud" notifies, so it is the only case whose checkable entry is expected to be
    // checked.
    setNotifies(loud, true);
    showSidebar();
    expandAll();
    const std::string notify = text("notify_updates"), copy = text("copy_feed_url"), rename = text("rename"),
                      remove = text("remove");
    struct Case {
        StoredObject node;
        std::vector<std::string> shape;
        bool checked;
    };
    // In the expected shapes "-" stands for a separator: feeds get notify, copy and remove,
    // folders get rename and remove.
    for (const Case& c : {Case{loud, {notify, copy, "-", remove}, true}, Case{quiet, {notify, copy, "-", remove}, false},
                          Case{inFolder, {notify, copy, "-", remove}, false}, Case{folder, {rename, "-", remove}, false}}) {
        FeedsOutlineViewMenu* menu = rightClick(c.node);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(titles(*menu), c.shape);
        EXPECT_EQ(menu->title(), QString());
        // No entry of this menu carries a keyboard shortcut.
        for (QAction* action : menu->actions()) EXPECT_TRUE(action->shortcut().isEmpty());
        if (QAction* item = entry(*menu, notify)) {
            EXPECT_TRUE(item->isCheckable());
            EXPECT_EQ(item->isChecked(), c.checked);
        }
        // Closed so the next right click opens a new menu that rightClick can tell apart from this
        // one.
        menu->close();
    }
    const int last = outline()->numberOfRows() - 1;
    // A point 30 pixels below the last row hits no row, so no menu opens.
    EXPECT_EQ(rightClick(QPoint(40, rowRect(last).bottom() + 30)), nullptr) << "below the last row";
}

TEST_F(FeedsOutlineViewMenuTest, NotifyFollowsTheChoiceLocallyAndInTheCloudSignedInOrOut) {
    // The same store and sidebar serve both rounds, so each round adds feeds with its own names
    // and turns both flags off at its end. Otherwise the feeds of the first round would still
    // notify in the second.
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        useCloud(cloudUser(signedIn));
        Feed first = store.addFeed(signedIn ? "First In" : "First Out");
        Feed second = store.addFeed(signedIn ? "Second In" : "Second Out");
        setNotifies(first, true);
        setNotifies(second, true);
        // The sidebar is shown only in the first round.
        if (!controller) showSidebar();
        EXPECT_EQ(availability(*cloud->user), signedIn);

        // Off: stored, then the subscription of the feeds that still notify,
        // then the record's notification lists, without a newsletter time.
        FeedsOutlineViewMenu* menu = rightClick(first);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(entry(*menu, text("notify_updates"))->isChecked());
        // The log is cleared after the menu opens, so only the calls caused by the choice are
        // counted.
        cloud->log->clear();
        choose(menu, text("notify_updates"));
        EXPECT_FALSE(notifies(first));
        EXPECT_TRUE(notifies(second));
        // Exactly two calls: a subscription listing only the feed that still notifies, then the
        // notification lists saved.
        ASSERT_TRUE(waitUntil([&] { return cloud->log->calls().size() == 2; }, 10000));
        const std::vector<std::string> off = {"subscribe " + urlOf(second), "save notification lists"};
        EXPECT_EQ(cloud->log->calls(), off);

        // And on again from a new menu, which shows it off.
        menu = rightClick(first);
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(entry(*menu, text("notify_updates"))->isChecked());
        cloud->log->clear();
        choose(menu, text("notify_updates"));
        EXPECT_TRUE(notifies(first));
        ASSERT_TRUE(waitUntil([&] { return cloud->log->calls().size() == 2; }, 10000));
        auto subscribed = cloud->log->calls().front();
        // Both addresses are in the first call, whatever their order.
        EXPECT_NE(subscribed.find(urlOf(first)), std::string::npos) << subscribed;
        EXPECT_NE(subscribed.find(urlOf(second)), std::string::npos) << subscribed;
        setNotifies(first, false);
        setNotifies(second, false);
    }
}

TEST_F(FeedsOutlineViewMenuTest, CopyPutsExactlyTheFeedAddressOnTheClipboard) {
    useCloud(cloudUser(false));
    Feed feed = store.addFeed("Orbit Log");
    Feed noURL = store.addFeed("No Address");
    // The address is cleared and saved in the background context, then settled, before the sidebar
    // reads the feed.
    store.controller->backgroundContext()->performAndWait([&] {
        noURL.setUrl(std::nullopt);
        ASSERT_TRUE(store.controller->backgroundContext()->save().ok());
    });
    store.settle();
    showSidebar();
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The clipboard is set to a known text first, so an untouched clipboard can be detected.
    clipboard->setText(QStringLiteral("before"));
    choose(rightClick(feed), text("copy_feed_url"));
    EXPECT_EQ(clipboard->text().toStdString(), urlOf(feed));
    // Only plain text is placed: the clipboard offers no HTML format.
    EXPECT_EQ(clipboard->mimeData()->formats().contains(QStringLiteral("text/html")), false);

    clipboard->setText(QStringLiteral("before"));
    choose(rightClick(noURL), text("copy_feed_url"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << "a feed without address leaves it as it was";
}

TEST_F(FeedsOutlineViewMenuTest, RenameSendsTheFolderRowToTheWindow) {
    Folder folder = store.addFolder("Science");
    store.addFeed("Field Journal", folder);
    showSidebar();
    const int row = rowOf(folder);
    choose(rightClick(folder), text("rename"));
    // Exactly one rename reaches the window, with the clicked folder's row.
    ASSERT_EQ(window.renamedRows, std::vector<int>{row});
    // The folder still sits at that row, so renaming moved nothing in the outline.
    EXPECT_EQ(outline()->indexAtRow(row), controller->outlineModel()->indexForItem(folder.objectID()));
}

TEST_F(FeedsOutlineViewMenuTest, RemoveAsksFirstAndOnlyOkDeletesTheFolderWithItsFeeds) {
    useCloud(cloudUser(true));
    Folder folder = store.addFolder("News");
    store.addFeed("World Report", folder);
    store.addFeed("City Desk", folder);
    Feed other = store.addFeed("Recipe Box");
    showSidebar();

    // The next alert is answered with Cancel, and what it showed is recorded in seen.
    auto seen = test::answerNextAlert(QString::fromStdString(text("cancel")));
    choose(rightClick(folder), text("remove"));
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->text.toStdString(), text("remove_confirmation"));
    EXPECT_EQ(seen->informativeText, QStringLiteral("News"));
    // Buttons are recorded as role and title: OK accepts and Cancel rejects.
    EXPECT_EQ(seen->buttons, (std::vector<std::string>{"accept " + text("ok"), "reject " + text("cancel")}));
    store.settle();
    EXPECT_TRUE(stored("News"));
    EXPECT_TRUE(stored("World Report"));
    // Cancelling stores nothing and sends nothing to the cloud.
    EXPECT_TRUE(cloud->log->calls().empty());

    seen = test::answerNextAlert(QString::fromStdString(text("ok")));
    choose(rightClick(folder), text("remove"));
    ASSERT_TRUE(seen->shown);
    // With OK the folder goes, and the feeds inside it go with it; the feed outside stays and
    // keeps a row.
    ASSERT_TRUE(waitUntil([&] { return !stored("News"); }, 10000));
    store.settle();
    EXPECT_FALSE(stored("World Report"));
    EXPECT_FALSE(stored("City Desk"));
    EXPECT_TRUE(stored("Recipe Box"));
    EXPECT_EQ(rowOf(other) >= 0, true);
    // The record's lists (its feed list with them) are written again.
    ASSERT_TRUE(waitUntil([&] { return !cloud->log->calls().empty(); }, 10000));
    EXPECT_EQ(cloud->log->calls(), std::vector<std::string>{"save all lists"});
}

TEST_F(FeedsOutlineViewMenuTest, ALongOrMultiLineNameIsShownElidedOnOneLineAsPlainText) {
    Feed feed = store.addFeed("Long");
    // Markup, CR/LF and LF breaks and 10000 characters make a name that has to be flattened, cut
    // and shown as plain text.
    const std::string name = "<b>Bold</b>\nsecond line\r\n" + std::string(10000, 'x') + "\nlast";
    store.nodes->setName(feed, name);
    store.settle();
    showSidebar();
    auto seen = test::answerNextAlert(QString::fromStdString(text("cancel")));
    choose(rightClick(feed), text("remove"));
    ASSERT_TRUE(seen->shown);
    EXPECT_FALSE(seen->informativeText.contains(QLatin1Char('\n')));
    EXPECT_FALSE(seen->informativeText.contains(QLatin1Char('\r')));
    // Each line break becomes a space, and the markup is kept as literal text.
    EXPECT_TRUE(seen->informativeText.startsWith(QStringLiteral("<b>Bold</b> second line"))) << seen->informativeText.left(40).toStdString();
    // An ellipsis (U+2026) marks the cut in the middle, while the name's end "last" is still
    // shown.
    EXPECT_TRUE(seen->informativeText.contains(QChar(0x2026)));
    EXPECT_TRUE(seen->informativeText.endsWith(QStringLiteral("last")));
    EXPECT_EQ(seen->informativeFormat, Qt::PlainText);
    // The alert's frame fits inside its screen in spite of the long name.
    EXPECT_TRUE(seen->screen.contains(seen->frame)) << seen->frame.width() << "x" << seen->frame.height();
    // Cancel was chosen, so the feed keeps its full name.
    EXPECT_TRUE(stored(name));
}

TEST_F(FeedsOutlineViewMenuTest, ANodeDeletedWhileItsMenuIsOpenIsLeftAlone) {
    useCloud(cloudUser(true));
    Feed feed = store.addFeed("Vanishing");
    Feed kept = store.addFeed("Kept");
    setNotifies(feed, true);
    showSidebar();
    QPointer<FeedsOutlineViewMenu> menu = rightClick(feed);
    ASSERT_TRUE(menu);
    // The node held by the menu is kept, so the wait can see when it has been deleted.
    const Node held = menu->node();
    store.remove(feed);
    ASSERT_TRUE(waitUntil([&] { return held.isDeleted(); }, 10000));
    // The menu stays open after its node is gone.
    ASSERT_TRUE(menu);

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    // Copying from a deleted feed leaves the clipboard as it was.
    menu->copyFeedURL();
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    // The notify choice stores nothing; the lists follow the feeds that notify.
    cloud->log->clear();
    menu->toggleNotifyUpdates(true);
    ASSERT_TRUE(waitUntil([&] { return cloud->log->calls().size() == 2; }, 10000));
    // With no feed left notifying, the subscription lists no address, and the notification lists
    // are still written.
    EXPECT_EQ(cloud->log->calls(), (std::vector<std::string>{"subscribe", "save notification lists"}));
    // The deleted feed's choice does not spill over to another feed.
    EXPECT_FALSE(notifies(kept));

    // The alert's own event loop may close and release the open menu.
    auto seen = test::answerNextAlert(QString::fromStdString(text("ok")));
    cloud->log->clear();
    menu->removeNode();
    ASSERT_TRUE(seen->shown);
    // The alert shows no name for a deleted node.
    EXPECT_EQ(seen->informativeText, QString());
    store.settle();
    EXPECT_TRUE(stored("Kept"));
    // OK was chosen, yet nothing is deleted and nothing is written to the cloud.
    EXPECT_TRUE(cloud->log->calls().empty()) << "nothing deleted, nothing to write";
    // The QPointer may already be null, since the alert's event loop can release the menu.
    if (menu) menu->close();
}

TEST_F(FeedsOutlineViewMenuTest, TheClickedRowIsBorderedWhileTheMenuIsOpen) {
    store.seedTwelveFeeds();
    showSidebar();
    expandAll();
    std::optional<Feed> target;
    for (const Feed& feed : store.nodes->allFeeds()) {
        std::string name;
        feed.context()->performAndWait([&] { name = feed.name().value_or(""); });
        if (name == "City Desk") target = feed;
    }
    ASSERT_TRUE(target);
    const int row = rowOf(*target);
    // The target row must not be the selected one, so the border seen comes from the open menu and
    // not from the selection.
    ASSERT_NE(outline()->selectedRow(), row);
    QPointer<FeedsOutlineViewMenu> menu = rightClick(*target);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(waitUntil([&] { return outline()->borderedIndex().isValid(); }, 5000));
    EXPECT_EQ(outline()->rowForIndex(outline()->borderedIndex()), row);
    QApplication::processEvents();
    const QColor rowBorder = ThemesManager::shared().colors().rowBorder;
    const QRect rect = rowRect(row);
    // A 3-pixel-wide strip starting 3 pixels inside the row's left edge, over the row's full
    // height, where the border is drawn.
    const QRect leftEdge(rect.left() + 3, rect.top(), 3, rect.height());
    {
        // The whole screen, so that the open menu is in the picture too.
        const QPixmap screen = window.screen()->grabWindow(0);
        // The full-screen picture is only saved for inspection; the check uses the outline's own
        // screenshot.
        screen.save(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/sidebar_menu_open_screen.png"));
        test::Screenshot shot(outline(), QStringLiteral("sidebar_menu_open"));
        // More than 10 pixels in the strip must be within 40 of the theme's row border colour.
        EXPECT_GT(shot.countNear(leftEdge, rowBorder, 40), 10);
    }
    // Hiding the menu without a choice must clear the border.
    menu->hide();  // closed without a choice
    ASSERT_TRUE(waitUntil([&] { return !outline()->borderedIndex().isValid(); }, 5000));
    QApplication::processEvents();
    test::Screenshot shot(outline(), QStringLiteral("sidebar_menu_closed"));
    // Once the menu has closed, no pixel of the strip is near the border colour.
    EXPECT_EQ(shot.countNear(leftEdge, rowBorder, 40), 0);
}

}  // namespace
