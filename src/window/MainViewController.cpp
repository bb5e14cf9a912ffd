/*
 * Hosts the main content's view in a margin-less root widget and keeps the window in step with
 * three preferences and the desktop appearance. Each time the root view is shown after being
 * hidden, it restarts the feeds refresh timer, with an immediate refresh where the interval allows
 * one, and updates the dock badge. A theme reload first has the themes manager reload, then
 * applies the theme to the window, to every Themable controller under the content and to every
 * Themable widget under its view. Callbacks hold a QPointer to the controller, so any that arrive
 * after it is destroyed do nothing.
 */
#include "window/MainViewController.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>

#include "platform/desktop/Application.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/NodesSource.h"
#include "store/Preferences.h"
#include "themes/Themable.h"
#include "themes/ThemesManager.h"
#include "window/AppDelegate.h"
#include "window/MainContent.h"
#include "window/MainContentFactory.h"
#include "window/MainThreadSettingsObserver.h"

namespace tallowmere {
namespace {

// Applies the theme to this controller if it is Themable, then recurses depth first into all its
// child controllers.
void applyThemeToControllers(desktop::ViewController& controller) {
    if (auto* themable = dynamic_cast<Themable*>(&controller)) themable->applyTheme();
    for (auto* child : controller.children()) applyThemeToControllers(*child);
}

// Walks the widget tree the same way; QObject children that are not widgets, and anything beneath
// them, are skipped.
void applyThemeToViews(QWidget& view) {
    if (auto* themable = dynamic_cast<Themable*>(&view)) themable->applyTheme();
    for (auto* child : view.children()) {
        if (auto* subview = qobject_cast<QWidget*>(child)) applyThemeToViews(*subview);
    }
}

}  // namespace

MainViewController::MainViewController(MainContent* content, QObject* parent)
    : desktop::ViewController(parent), splitViewController_(content) {
    // Content handed in is adopted as a child controller; otherwise makeMainContent builds it for
    // this controller.
    if (splitViewController_) {
        addChild(&splitViewController_->contentController());
    } else {
        splitViewController_ = makeMainContent(this);
    }
}

MainViewController::~MainViewController() = default;

void MainViewController::loadView() {
    auto* root = new QWidget;
    root->resize(defaultSize);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QWidget* content = splitViewController_->contentController().view();
    layout->addWidget(content);
    // The panes' own minimums hold too: a narrower window would squeeze them.
    root->setMinimumSize(QSize(minimumWidth, minimumHeight).expandedTo(content->minimumSize()));
    // The filter lets eventFilter see the root view's show and hide events.
    root->installEventFilter(this);
    setView(root);
    startObservations();
}

void MainViewController::startObservations() {
    auto& preferences = *Preferences::shared();
    QPointer<MainViewController> self(this);
    feedsRefreshIntervalObservation_ = MainThreadSettingsObserver::observe(
        preferences, Preferences::KeyPath::feedsRefreshInterval, [self](const std::string&) {
            if (self) self->updateFeedsRefreshTimer(false);
        });
    themeTypeObservation_ = MainThreadSettingsObserver::observe(preferences, Preferences::KeyPath::themeType,
                                                                [self](const std::string&) {
                                                                    if (self) self->reloadTheme();
                                                                });
    showUnreadArticlesCountBadgeObservation_ = MainThreadSettingsObserver::observe(
        preferences, Preferences::KeyPath::showUnreadArticlesCountBadge, [self](const std::string&) {
            if (self) self->refreshDockBadge();
        });
    effectiveAppearanceObservation_ = connect(&desktop::Application::shared(), &desktop::Application::appearanceChanged,
                                              this, &MainViewController::reloadTheme);
}

bool MainViewController::eventFilter(QObject* watched, QEvent* event) {
    // The root view is shown with the window and again when the window comes
    // back from being minimised; the window's own second show once it is
    // mapped is not a new appearance.
    if (watched == view()) {
        // appeared_ makes repeated shows count once until a hide resets it.
        if (event->type() == QEvent::Show && !appeared_) {
            appeared_ = true;
            viewDidAppear();
        } else if (event->type() == QEvent::Hide) {
            appeared_ = false;
        }
    }
    return desktop::ViewController::eventFilter(watched, event);
}

void MainViewController::viewDidAppear() {
    QPointer<MainViewController> self(this);
    // The work runs later on the main queue rather than inside the show event.
    dispatch::MainQueue::shared().async([self] {
        if (!self) return;
        self->updateFeedsRefreshTimer(true);
        self->refreshDockBadge();
    });
}

void MainViewController::updateFeedsRefreshTimer(bool fireNow) {
    delete feedsRefreshTimer_;
    const auto interval = Preferences::shared()->feedsRefreshInterval();
    if (interval == FeedsRefreshInterval::never) return;
    // At launch means one refresh per appearance and no timer, so a preference change alone
    // refreshes nothing.
    if (interval == FeedsRefreshInterval::atLaunch) {
        if (fireNow) splitViewController_->refreshFeeds();
        return;
    }
    feedsRefreshTimer_ = new QTimer(this);
    // The interval's raw value counts minutes: a raw value of 60 fires the timer hourly.
    feedsRefreshTimer_->setInterval(std::chrono::minutes(rawValue(interval)));
    connect(feedsRefreshTimer_, &QTimer::timeout, this, [this] { splitViewController_->refreshFeeds(); });
    feedsRefreshTimer_->start();
    if (fireNow) splitViewController_->refreshFeeds();
}

void MainViewController::reloadTheme() {
    QPointer<MainViewController> self(this);
    ThemesManager::shared().reloadTheme([self] {
        if (self) self->applyThemeToWindowTree();
    });
}

void MainViewController::applyThemeToWindowTree() {
    // The window is themed first when it is Themable, then the controllers, then the widgets.
    if (auto* themable = dynamic_cast<Themable*>(view()->window())) themable->applyTheme();
    auto& content = splitViewController_->contentController();
    applyThemeToControllers(content);
    applyThemeToViews(*content.view());
}

void MainViewController::refreshDockBadge() {
    auto* delegate = qobject_cast<AppDelegate*>(desktop::Application::shared().delegate());
    if (!delegate) return;
    // With no AppDelegate there is no badge to set; a count that is not available shows as 0.
    delegate->updateDockBadge(NodesSource::shared()->unreadArticlesCount(std::nullopt).value_or(0));
}

}  // namespace tallowmere
