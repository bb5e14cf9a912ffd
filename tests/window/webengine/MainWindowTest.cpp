/*
 * Checks the main window against shared settings: how a saved frame is restored or replaced, how
 * moves are saved, the smallest size allowed, the feed refresh timer for each interval, the order
 * of the theming walk, and re-theming when the theme setting or the desktop colour scheme changes.
 * RecordingContent stands in for the panes, and RecordingController and RecordingView append their
 * names to its log, so one vector shows the walk order. Every test shares PersistentState::shared
 * and Preferences::shared, so each one begins with useInterval. Checks that depend on queued work
 * or the display poll with waitUntil or drain with settle before they read anything.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/AppearanceWatcher.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/ViewController.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "themes/Themable.h"
#include "themes/ThemesManager.h"
#include "window/MainContent.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

using namespace tallowmere;

namespace {

// Stands where the panes go: counts the refreshes asked of it, and records
// the order in which its controllers and views are themed.
class RecordingContent : public desktop::ViewController, public MainContent, public Themable {
    Q_OBJECT
public:
    // The content acts as its own controller, so the window's content controller and the recorded
    // root controller are one object.
    desktop::ViewController& contentController() override { return *this; }
    void refreshFeeds() override { ++refreshes; }
    // The content is the root of the controller tree, so it always logs the fixed name that the
    // walk-order test expects first.
    void applyTheme() override { themed.push_back("controller 0"); }

    // Tests reset this to zero between cases and compare it with the refreshes each case should
    // cause.
    int refreshes = 0;
    std::vector<std::string> themed;

protected:
    // Builds the four-view tree whose pre-order the theme test checks.
    void loadView() override;
};

class RecordingController : public desktop::ViewController, public Themable {
public:
    // The log is held by reference, so the content must outlive the controller; the tests make
    // each controller a child of the content or of a controller under it.
    RecordingController(std::string name, RecordingContent& log, desktop::ViewController* parent)
        : desktop::ViewController(parent), name_(std::move(name)), log_(log) {}
    void applyTheme() override { log_.themed.push_back(name_); }

private:
    std::string name_;
    RecordingContent& log_;
};

class RecordingView : public QWidget, public Themable {
public:
    // Joins the parent's layout when there is one; otherwise it is only a child widget, as view 2
    // under view 1 is.
    RecordingView(std::string name, RecordingContent& log, QWidget* parent = nullptr)
        : QWidget(parent), name_(std::move(name)), log_(log) {
        if (parent && parent->layout()) parent->layout()->addWidget(this);
    }
    void applyTheme() override { log_.themed.push_back(name_); }

private:
    std::string name_;
    RecordingContent& log_;
};

// The resulting tree is view 0 holding view 1 (with view 2) and an unthemed plain widget (with
// view 3), so a pre-order walk that skips non-Themable widgets logs view 0, 1, 2, 3.
void RecordingContent::loadView() {
    auto* root = new RecordingView("view 0", *this);
    new QVBoxLayout(root);
    auto* first = new RecordingView("view 1", *this, root);
    new RecordingView("view 2", *this, first);
    new QWidget(root);  // not themed; its subview is
    // Only widgets are returned, so the layout is not among them, and the last direct child is the
    // plain widget created just above.
    new RecordingView("view 3", *this, root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).back());
    setView(root);
}

// What the window queued for itself so far has been done.
void settle() { test::drainMainThread(); }

// Every test starts as a later launch: the built-in default feeds live outside this machine.
void useInterval(FeedsRefreshInterval interval) {
    PersistentState::shared()->setFirstLaunch(false);
    // Setting the interval also drives rescheduling, which the change test relies on.
    Preferences::shared()->setFeedsRefreshInterval(interval);
}

void saveFrame(const std::string& text) {
    // Frames are stored as "x y width height" text under the window controller's autosave key.
    PersistentState::shared()->defaults().set(MainWindowController::frameAutosaveName, text);
}

QRect shownFrame(MainWindowController& controller) {
    auto* window = controller.window();
    // The window is only measured after it is visible and exposed and its queued work has run; a
    // failed wait is recorded, but the frame is still returned.
    controller.showWindow();
    EXPECT_TRUE(test::waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    settle();
    return QRect(window->pos(), window->size());
}

// Places a rectangle of the given size at the centre of the primary screen's available area, which
// is where a rejected frame is expected to go.
QRect centred(QSize size) {
    QRect frame(QPoint(), size);
    frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    return frame;
}

}  // namespace

TEST(MainWindowFrame, RestoredCentredOrDefaulted) {
    useInterval(FeedsRefreshInterval::never);
    struct Case {
        const char* saved;
        QRect expected;
    };
    // A well-formed frame, including one at 0 0, is restored as it is; a negative x or y keeps the
    // saved size but centres it; unreadable text or a zero width falls back to the default size,
    // centred.
    const Case cases[] = {
        {"100 120 900 640", QRect(100, 120, 900, 640)},
        {"0 0 800 600", QRect(0, 0, 800, 600)},
        {"-10 50 800 600", centred(QSize(800, 600))},
        {"50 -1 800 600", centred(QSize(800, 600))},
        {"not a frame", centred(MainViewController::defaultSize)},
        {"10 10 0 600", centred(MainViewController::defaultSize)},
    };
    for (const auto& item : cases) {
        saveFrame(item.saved);
        // Each case builds a new controller after saving its text, so no window or frame carries
        // over from the previous case.
        MainWindowController controller;
        QRect frame = shownFrame(controller);
        // The display confirms the place a moment after the window is shown.
        test::waitUntil([&] {
            frame = QRect(controller.window()->pos(), controller.window()->size());
            return frame == item.expected;
        });
        // The saved text is streamed with a failure so the failing case can be identified.
        EXPECT_EQ(frame, item.expected) << item.saved;
    }
}

TEST(MainWindowFrame, SavedWhenMovedAndNeverBelowTheMinimum) {
    useInterval(FeedsRefreshInterval::never);
    saveFrame("100 100 900 700");
    MainWindowController controller;
    auto* window = controller.window();
    shownFrame(controller);
    window->move(150, 160);
    window->resize(1000, 720);
    // The frame is saved asynchronously, so the stored text is polled until it matches the new
    // place and size.
    ASSERT_TRUE(test::waitUntil([] {
        return PersistentState::shared()->defaults().string(MainWindowController::frameAutosaveName) ==
               std::optional<std::string>("150 160 1000 720");
    }));

    // At least 200 x 500, and never narrower than the panes need.
    QWidget* panes = controller.contentViewController().splitViewController().contentController().view();
    // Takes each dimension separately from 200 x 500 and the panes' minimum; for example, panes
    // needing 640 x 300 give 640 x 500.
    const QSize minimum = QSize(200, 500).expandedTo(panes->minimumSize());
    EXPECT_GT(minimum.width(), 200) << "the article list and the reader need more";
    // A request far below the minimum must leave the window at exactly the minimum, not smaller.
    window->resize(50, 50);
    ASSERT_TRUE(test::waitUntil([&] { return window->size() == minimum; })) << window->width() << "x" << window->height();
    test::Screenshot shot(window, "main-window-minimum");
    // Dividing by the pixel ratio gives the logical size; at ratio 2, an 800 x 1000 image is 400 x
    // 500.
    EXPECT_EQ(shot.image().size() / shot.image().devicePixelRatio(), minimum);
}

TEST(MainWindowRefreshTimer, FollowsTheInterval) {
    struct Case {
        FeedsRefreshInterval interval;
        bool fireNow;
        int refreshes;
        int timerSeconds;  // 0: no timer
    };
    // fireNow refreshes once at once for every interval except never. A timer exists only for the
    // periodic intervals, with its period in seconds; atLaunch refreshes only when asked and keeps
    // no timer.
    const Case cases[] = {
        {FeedsRefreshInterval::never, true, 0, 0},
        {FeedsRefreshInterval::atLaunch, true, 1, 0},
        {FeedsRefreshInterval::atLaunch, false, 0, 0},
        {FeedsRefreshInterval::oneMinute, true, 1, 60},
        {FeedsRefreshInterval::fiveMinutes, true, 1, 300},
        {FeedsRefreshInterval::fiveMinutes, false, 0, 300},
        {FeedsRefreshInterval::sixtyMinutes, false, 0, 3600},
    };
    useInterval(FeedsRefreshInterval::never);
    auto* content = new RecordingContent;
    MainViewController controller(content);
    // Asking for the view loads it before the timer is driven by hand.
    controller.view();
    for (const auto& item : cases) {
        content->refreshes = 0;
        useInterval(item.interval);
        // Each case changes the interval first and then calls the update directly with its own
        // fireNow.
        controller.updateFeedsRefreshTimer(item.fireNow);
        EXPECT_EQ(content->refreshes, item.refreshes) << rawValue(item.interval);
        auto* timer = controller.feedsRefreshTimer();
        if (item.timerSeconds == 0) {
            EXPECT_EQ(timer, nullptr) << rawValue(item.interval);
            continue;
        }
        ASSERT_NE(timer, nullptr) << rawValue(item.interval);
        // The period is given in milliseconds, so 300 seconds must appear as 300000.
        EXPECT_EQ(timer->interval(), item.timerSeconds * 1000);
        EXPECT_TRUE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
        // One firing, without waiting for it.
        QMetaObject::invokeMethod(timer, "timeout");
        EXPECT_EQ(content->refreshes, item.refreshes + 1);
    }
}

TEST(MainWindowRefreshTimer, AChangedSettingReschedulesWithoutRefreshing) {
    useInterval(FeedsRefreshInterval::never);
    auto* content = new RecordingContent;
    MainViewController controller(content);
    controller.view();
    // Only the preference changes here, with no direct update call, so the controller must react
    // to the setting on its own.
    useInterval(FeedsRefreshInterval::fiveMinutes);  // from -1 to 5
    ASSERT_NE(controller.feedsRefreshTimer(), nullptr);
    EXPECT_EQ(controller.feedsRefreshTimer()->interval(), 300 * 1000);
    EXPECT_EQ(content->refreshes, 0);
    // Moving to a non-periodic interval must remove the timer without starting a refresh.
    useInterval(FeedsRefreshInterval::atLaunch);  // stops the timer, no refresh
    EXPECT_EQ(controller.feedsRefreshTimer(), nullptr);
    EXPECT_EQ(content->refreshes, 0);
}

TEST(MainWindowRefreshTimer, EachAppearanceRefreshesOnce) {
    useInterval(FeedsRefreshInterval::fiveMinutes);
    auto* content = new RecordingContent;
    MainWindowController controller(content);
    shownFrame(controller);
    ASSERT_TRUE(test::waitUntil([&] { return content->refreshes >= 1; }));
    // Settling makes sure a second, queued refresh would already have happened before the count is
    // checked.
    settle();
    EXPECT_EQ(content->refreshes, 1);
    controller.window()->hide();
    // Hiding and then showing the window is a new appearance and must refresh exactly once more,
    // even though the five-minute timer has not fired.
    controller.showWindow();
    ASSERT_TRUE(test::waitUntil([&] { return content->refreshes >= 2; }));
    settle();
    EXPECT_EQ(content->refreshes, 2);
    // Puts the shared interval back to never for the tests that follow.
    useInterval(FeedsRefreshInterval::never);
}

TEST(MainWindowTheme, TheWalkVisitsWindowControllersThenViewsInPreOrder) {
    useInterval(FeedsRefreshInterval::never);
    auto* content = new RecordingContent;
    // The controller tree is content, then controller 1 and its child controller 2, then a plain
    // controller that is not Themable and logs nothing, with controller 3 under it.
    auto* first = new RecordingController("controller 1", *content, content);
    new RecordingController("controller 2", *content, first);
    auto* plain = new desktop::ViewController(content);
    new RecordingController("controller 3", *content, plain);
    MainWindowController controller(content);
    // Discards anything logged while the window was being built, so only the explicit walk is
    // compared.
    content->themed.clear();

    controller.contentViewController().applyThemeToWindowTree();
    EXPECT_EQ(content->themed, (std::vector<std::string>{"controller 0", "controller 1", "controller 2",
                                                         "controller 3", "view 0", "view 1", "view 2", "view 3"}));
}

TEST(MainWindowTheme, ReThemedOnTheSettingAndOnTheDesktopStyle) {
    useInterval(FeedsRefreshInterval::never);
    auto preferences = Preferences::shared();
    // In the freedesktop appearance colour-scheme setting, 2 means prefer light and 1 means prefer
    // dark; light is reported before any window exists.
    auto* watcher = new desktop::AppearanceWatcher(QDBusConnection::sessionBus(), &desktop::Application::shared());
    desktop::Application::shared().setAppearanceWatcher(watcher);
    watcher->settingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(QVariant::fromValue(2u)));
    preferences->setThemeType(ThemeType::caramel);
    // Drains queued work so that both settings have taken effect before the window is built.
    test::drainMainThread();
    MainWindowController controller;
    shownFrame(controller);
    auto* window = controller.window();
    const QPoint middle(window->width() / 2, window->height() / 2);
    // Polls screenshots until the window's middle pixel is near the theme's window background
    // colour, which allows time for the repaint.
    auto backgroundIs = [&](ThemeType type, const char* name) {
        const QColor expected = ThemesManager::shared().themeFor(type)->colors().windowBackground;
        return test::waitUntil([&] {
            test::Screenshot shot(window, name);
            return shot.pixelNear(middle, expected);
        });
    };
    EXPECT_TRUE(backgroundIs(ThemeType::caramel, "main-window-theme-caramel"));

    preferences->setThemeType(ThemeType::mint);
    EXPECT_TRUE(backgroundIs(ThemeType::mint, "main-window-theme-mint"));

    // Following the desktop: light, then the portal says dark.
    preferences->setThemeType(ThemeType::automatic);
    // The automatic theme follows the desktop, which was set to light, so latte's background is
    // expected.
    EXPECT_TRUE(backgroundIs(ThemeType::latte, "main-window-theme-automatic-light"));
    watcher->settingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(QVariant::fromValue(1u)));
    EXPECT_TRUE(backgroundIs(ThemeType::dark, "main-window-theme-automatic-dark"));
}

#include "MainWindowTest.moc"
