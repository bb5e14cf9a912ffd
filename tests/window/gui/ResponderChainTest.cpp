/*
 * Checks that commands and unclaimed keys reach the panes' controller through ActionRouter in
 * several cases: with or without a focus widget, after a bar menu or a context menu is closed with
 * Escape, and under a real window manager. PanesController accepts every action and key and
 * records what arrives. RootController places the panes' view inside its own view.
 * MainWindowFixture builds the window, registers it as the application's main window and clears
 * that on destruction. Each test first waits for the window to be active, then sets up focus or
 * menus, and then runs expectTheChainReachesThePanes.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "menus/FeedsMenuItem.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/ViewController.h"
#include "support/ui/UiWait.h"
#include "window/ActionRouter.h"

using namespace tallowmere;

namespace {

// The panes' controller, a child of the window's root controller, as the
// split view is: it carries out every command of the window.
class PanesController : public desktop::ViewController, public ActionTarget {
public:
    using desktop::ViewController::ViewController;

    // Answering yes to every action makes this controller the target as soon as the chain reaches
    // it.
    bool respondsToAction(Action) const override { return true; }
    void performAction(Action action, const ActionArguments&) override { performed.push_back(action); }
    // Claiming every key is what makes sendKeyEvent return true in the checks.
    bool handleKeyEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        return true;
    }

    // Null until loadView runs, which happens when the view is first asked for.
    QLineEdit* field = nullptr;
    std::vector<Action> performed;
    std::vector<int> keys;

protected:
    void loadView() override {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        field = new QLineEdit(view);
        layout->addWidget(field);
        setView(view);
    }
};

// The window's root controller: its view holds the panes' view.
class RootController : public desktop::ViewController {
public:
    // The panes are built with the root as their parent controller.
    RootController() : panes(new PanesController(this)) {}
    PanesController* panes;

protected:
    void loadView() override {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        // Asking for panes->view() here loads the panes' view, so the root's view holds the field.
        layout->addWidget(panes->view());
        setView(view);
    }
};

struct MainWindowFixture {
    QMainWindow window;
    RootController root;
    FeedsMenuItem feedsMenu;

    MainWindowFixture() {
        window.setCentralWidget(root.view());
        window.menuBar()->addMenu(feedsMenu.menu());
        window.resize(400, 300);
        // Registered before showing and activating; the destructor sets it back to null.
        desktop::Application::shared().setMainWindow(&window);
        window.show();
        desktop::Application::activate(&window);
    }
    ~MainWindowFixture() { desktop::Application::shared().setMainWindow(nullptr); }

    bool isActive() const { return QApplication::activeWindow() == &window; }

    // Whether Refresh can be chosen when the Feeds menu opens.
    bool refreshEnabledInTheMenu() {
        QMenu* menu = feedsMenu.menu();
        // Enabled state is read only once the menu is visible; a menu that never shows counts as
        // disabled.
        menu->popup(window.mapToGlobal(QPoint(10, 10)));
        const bool shown = test::waitUntil([&] { return menu->isVisible(); });
        const bool enabled = feedsMenu.actionForSelector("refreshFeeds")->isEnabled();
        closeWithEscape(*menu);
        return shown && enabled;
    }

    // Opens the Feeds menu from the bar with a click and closes it with
    // Escape, which leaves the keyboard with the bar.
    void openFromTheBarAndEscape() {
        QMenuBar* bar = window.menuBar();
        QMenu* menu = feedsMenu.menu();
        // Clicks the centre of the Feeds title in the bar.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
        closeWithEscape(*menu);
    }

    static void closeWithEscape(QMenu& menu) {
        QTest::keyClick(&menu, Qt::Key_Escape);
        EXPECT_TRUE(test::waitUntil([&] { return !menu.isVisible(); }));
    }

    // What a key that no widget takes, or a command, reaches now.
    void expectTheChainReachesThePanes() {
        EXPECT_EQ(ActionRouter::targetForAction(Action::refreshFeeds), root.panes);
        // Counting before and after shows that sending showNextFeed added exactly one action.
        const std::size_t before = root.panes->performed.size();
        sendActionToTarget<Action::showNextFeed>();
        EXPECT_EQ(root.panes->performed.size(), before + 1);
        // Right arrow with no modifier; true means some responder claimed it.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        EXPECT_TRUE(ActionRouter::sendKeyEvent(&key));
        // Opens and closes the Feeds menu, so it runs after the other checks.
        EXPECT_TRUE(refreshEnabledInTheMenu());
    }
};

TEST(ResponderChain, WithoutAFocusWidgetTheWindowHandsOnToItsControllers) {
    MainWindowFixture main;
    // Focus is only set once the window is active.
    ASSERT_TRUE(test::waitUntil([&] { return main.isActive(); }));
    main.root.panes->field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return main.window.focusWidget() == main.root.panes->field; }));
    main.expectTheChainReachesThePanes();

    main.root.panes->field->clearFocus();
    // Checked at once, with no wait: clearFocus must leave the window without a focus widget.
    ASSERT_EQ(main.window.focusWidget(), nullptr);
    main.expectTheChainReachesThePanes();
}

TEST(ResponderChain, AMenuClosedWithEscapeLeavesTheCommandsWithTheirReceiver) {
    MainWindowFixture main;
    ASSERT_TRUE(test::waitUntil([&] { return main.isActive(); }));
    // The bar menu is opened while the field holds focus, and the chain is checked after Escape.
    main.root.panes->field->setFocus();
    main.openFromTheBarAndEscape();
    main.expectTheChainReachesThePanes();

    // A context menu owned by the window, closed the same way.
    QMenu context(&main.window);
    context.addAction(QStringLiteral("Mark as Read"));
    context.popup(main.window.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(test::waitUntil([&] { return context.isVisible(); }));
    MainWindowFixture::closeWithEscape(context);
    main.expectTheChainReachesThePanes();
}

// A window manager of its own on the test's display, ended with the test.
class WindowManager {
public:
    WindowManager() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("matchbox-window-manager"));
        // With no program found, started_ stays false and the test fails at its ASSERT.
        if (program.isEmpty()) return;
        process_.start(program, {QStringLiteral("-use_titlebar"), QStringLiteral("no")});
        started_ = process_.waitForStarted();
    }
    ~WindowManager() {
        // Only a started process is terminated, and it is awaited so it does not outlive the test.
        if (!started_) return;
        process_.terminate();
        process_.waitForFinished();
    }
    bool started() const { return started_; }

private:
    QProcess process_;
    bool started_ = false;
};

TEST(ResponderChain, WithAWindowManagerTheChainIsTheSame) {
    WindowManager manager;
    ASSERT_TRUE(manager.started()) << "matchbox-window-manager is needed (scripts/deps)";
    MainWindowFixture main;
    // This manager fills the screen with the main window once it manages it.
    const QSize screen = main.window.screen()->size();
    // Waits up to 10 seconds for the window to fill the screen before asking for activation.
    ASSERT_TRUE(test::waitUntil([&] { return main.window.size() == screen; }, 10000)) << "not managed";
    ASSERT_TRUE(test::waitUntil([&] { return main.isActive(); }));
    // Here the chain is checked with no focus widget first, before any menu is opened.
    main.root.panes->field->clearFocus();
    main.expectTheChainReachesThePanes();
    main.openFromTheBarAndEscape();
    main.expectTheChainReachesThePanes();

    QMenu context(&main.window);
    context.addAction(QStringLiteral("Mark as Read"));
    context.popup(main.window.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(test::waitUntil([&] { return context.isVisible(); }));
    MainWindowFixture::closeWithEscape(context);
    main.expectTheChainReachesThePanes();
}

}  // namespace
