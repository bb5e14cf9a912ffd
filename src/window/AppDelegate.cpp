/*
 * Owns the main window controller, the preferences window and the coordinator that ends the run,
 * and ties them to application-wide events. Closing the main window and a session's request to
 * save both lead to requestTermination; once the coordinator replies, the articles' local changes
 * are saved and the event loop exits. Launching settles remote notifications, either from a known
 * sign-in state or after an asynchronous cloud check. Notification clicks that arrive earlier wait
 * in notifiedArticles_ until then. Links are parsed by feedAddress and sent as an
 * addFeedFromFolder action through the responder chain.
 */
#include "window/AppDelegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <algorithm>
#include <utility>

#include "cloud/CloudNotificationsManager.h"
#include "cloud/CloudProblems.h"
#include "cloud/CloudRemoteNotificationHandler.h"
#include "cloud/CloudSyncManager.h"
#include "cloud/CloudUserManager.h"
#include "cloud/LocalNotificationsManager.h"
#include "foundation/AppUtils.h"
#include "foundation/Logger.h"
#include "platform/cloud/Container.h"
#include "platform/desktop/Application.h"
#include "platform/dispatch/MainQueue.h"
#include "prefs/PreferencesWindowHost.h"
#include "sources/ArticlesSource.h"
#include "store/DataController.h"
#include "store/Preferences.h"
#include "window/ActionRouter.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"
#include "window/PreferencesHost.h"

namespace tallowmere {
namespace {

// The link's scheme with its separator, put together here rather than
// spelled out, as the one prefix that turns into "http://".
std::string feedSchemePrefix() { return std::string("feed") + "://"; }

}  // namespace

// The badge talks over the session D-Bus; a preferences host passed in replaces the built-in
// window, which is otherwise built with the main window.
AppDelegate::AppDelegate(std::unique_ptr<PreferencesHost> preferences, QObject* parent)
    : QObject(parent), badge_(QDBusConnection::sessionBus()) {
    mainWindowController_ = std::make_unique<MainWindowController>();
    // The one preferences window of the run, kept above the main window.
    preferencesWindowController_ = preferences ? std::move(preferences)
                                               : std::make_unique<PreferencesWindowHost>(mainWindowController_->window());
    // The coordinator gets two steps: saving the window frame, and the preference panes' pending
    // saves, gathered each time that lambda is called.
    termination_ = std::make_unique<TerminationCoordinator>(TerminationCoordinator::standardSteps(
        [this] { mainWindowController_->saveFrame(); },
        [this] {
            auto saves = preferencesWindowController_->paneSaves();
            return std::vector<TerminationCoordinator::AsyncStep>(saves.begin(), saves.end());
        }));

    connect(mainWindowController_->window(), &MainWindow::closeRequested, this,
            &AppDelegate::applicationShouldTerminate);
    // replied is the coordinator's signal that its steps are done; only then does the process exit
    // with status 0.
    connect(termination_.get(), &TerminationCoordinator::replied, this, [] {
        // What the cloud has not taken by now waits in its file for the next start.
        ArticlesSource::shared().saveLocalChanges();
        QCoreApplication::exit(0);
    });
    observeCloudProblems();
    // Without a QGuiApplication, as under a bare QCoreApplication, no session or activation hooks
    // are connected.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { applicationShouldTerminate(); });
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) applicationDidBecomeActive();
        });
    }
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::observeCloudProblems() {
    // The cloud may report from another thread, and after this object is gone, so the QPointer is
    // checked on the main queue before use.
    QPointer<AppDelegate> self(this);
    cloudProblemToken_ = CloudProblems::observe([self](CloudProblem problem) {
        dispatch::MainQueue::shared().async([self, problem] {
            if (self) self->tellOfCloudProblem(problem);
        });
    });
}

void AppDelegate::tellOfCloudProblem(CloudProblem problem) {
    // storageFull has its own flag, while loginRefused and unreachable share one: once an
    // unreachable server is reported, a later refused sign-in stays silent for the rest of the
    // run.
    bool& told = problem == CloudProblem::storageFull ? storageFullTold_ : cloudProblemTold_;
    if (told) return;
    told = true;
    QString text;
    switch (problem) {
        case CloudProblem::loginRefused:
            text = QStringLiteral("The sync server refused your sign-in. Check the user name and password "
                                  "of your sync account. Tallowmere keeps working on this computer only.");
            break;
        case CloudProblem::unreachable:
            text = QStringLiteral("The sync server cannot be reached, or the sync file is not where it was. "
                                  "Tallowmere keeps working on this computer and syncs again once the server "
                                  "can be reached or the file is back.");
            break;
        case CloudProblem::storageFull:
            text = QStringLiteral("Your sync account stores as much as the sync server allows. What you change is "
                                  "kept on this computer and synced once the server's operator gives the account "
                                  "more room.");
            break;
    }
    // Parented to the main window and deleted on close, so nothing else has to free it.
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(AppUtils::appName()), text,
                                QMessageBox::Ok, mainWindowController_->window());
    box->setObjectName(QStringLiteral("cloudProblemMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The window stays usable, but the keys go to the box once it is up: a
    // Return meant for it must not reach the article list.
    box->setModal(false);
    box->setDefaultButton(QMessageBox::Ok);
    box->show();
    box->raise();
    box->activateWindow();
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& launchArguments) {
    auto users = CloudUserManager::shared();
    // When the sign-in state is already known, registration follows a signed-in user with the
    // cloud turned on; otherwise it waits for the availability check.
    if (const auto authenticated = users->isAuthenticated()) {
        setupRemoteNotifications(*authenticated && Preferences::shared()->cloudEnabled());
    } else {
        QPointer<AppDelegate> self(this);
        users->checkCloudAvailability([self](std::optional<bool> available) {
            // The answer comes on the cloud's queue; registering belongs on the main thread.
            dispatch::MainQueue::shared().async([self, available] {
                if (self) self->setupRemoteNotifications(available);
            });
        });
    }
    // Changes an earlier run left unsent go now, not with the first refresh,
    // which the refresh setting may never start; without any, nothing is sent.
    CloudSyncManager::shared()->uploadSyncInfo(false, ignoreCompletion);
    updateWindowTitle();
    mainWindowController_->showWindow();
    // Links are handled on a later turn of the main queue, after the window is up.
    if (launchArguments.isEmpty()) return;
    QPointer<AppDelegate> self(this);
    dispatch::MainQueue::shared().async([self, launchArguments] {
        if (!self) return;
        for (const auto& argument : launchArguments) self->handleGetURL(argument);
    });
}

// Unlike at first launch, these arguments are handled at once, before the window is shown.
void AppDelegate::handleLaunch(const QStringList& arguments) {
    for (const auto& argument : arguments) handleGetURL(argument);
    mainWindowController_->showWindow();
}

void AppDelegate::handleGetURL(const QString& link) {
    auto address = feedAddress(link.toStdString());
    // Anything that is not in a feed: form is ignored, and the window is not brought forward.
    if (!address) return;
    mainWindowController_->showWindow();
    // After the launch that brought the link has been answered.
    dispatch::MainQueue::shared().async(
        [address = std::move(*address)] { sendActionToTarget<Action::addFeedFromFolder>(FeedAddition{address, std::nullopt}); });
}

std::optional<std::string> AppDelegate::feedAddress(std::string_view link) {
    // Only the scheme's own forms: an address found further on in the link
    // is not the feed the link names.
    constexpr std::string_view scheme = "feed:";
    if (!link.starts_with(scheme)) return std::nullopt;
    std::string_view rest = link.substr(scheme.size());
    const auto embedded = [](std::string_view address) {
        return address.starts_with("http://") || address.starts_with("https://");
    };
    if (embedded(rest)) return std::string(rest);
    const auto prefix = feedSchemePrefix();
    if (!link.starts_with(prefix)) return std::nullopt;
    rest = link.substr(prefix.size());
    if (embedded(rest)) return std::string(rest);
    if (rest.empty() || rest.front() == '/') return std::nullopt;
    return "http://" + std::string(rest);
}

std::optional<Article> AppDelegate::notifiedArticle(const QString& uri) {
    const std::shared_ptr<DataController> controller = DataController::shared();
    // A missing store or an over-long URI gives nothing before any lookup.
    if (!controller || uri.size() > maximumArticleURILength) return std::nullopt;
    const std::optional<graph::ObjectID> id = controller->objectID(uri.toStdString());
    if (!id) return std::nullopt;
    std::optional<Article> article;
    graph::Context& context = *controller->mainContext();
    // The lookup runs synchronously on the context, so article is filled or left empty by the time
    // the block returns.
    context.performAndWait([&] {
        auto object = context.existingObject(*id);
        if (object.ok()) article = Article::from(object.value());
    });
    return article;
}

void AppDelegate::showNotifiedArticle(const QString& uri) {
    const std::optional<Article> article = notifiedArticle(uri);
    if (!article) {
        Logger::warning([] { return std::string("A notification asked for an article that is not stored"); });
        return;
    }
    // Until remote notifications are settled, the manager to hand to is not known, so the article
    // waits.
    if (!remoteNotificationsSettled_) {
        notifiedArticles_.push_back(*article);
        return;
    }
    handOnNotifiedArticle(*article);
}

// To the manager whose notifications are in use, which has the window show it.
void AppDelegate::handOnNotifiedArticle(const Article& article) {
    mainWindowController_->showWindow();
    // When remote notifications are in use, the cloud manager gets the article; otherwise the
    // local one does, each only if it exists.
    if (registeredForRemoteNotifications_) {
        if (auto manager = CloudNotificationsManager::shared()) manager->didActivateNotification(article);
    } else if (auto manager = LocalNotificationsManager::shared()) {
        manager->didActivateNotification(article);
    }
}

void AppDelegate::tellOfStoreRecovery(const graph::StoreRecoveryReport& report) {
    auto* window = mainWindowController_->window();
    const auto text = QStringLiteral(
                          "The database of your feeds was damaged (%1). What could be read was carried into a fresh "
                          "database; the damaged file was kept as %2.")
                          .arg(QString::fromStdString(report.reason), QString::fromStdString(report.movedAsideTo));
    // Opened on a turn of its own so that launching goes on meanwhile.
    QMetaObject::invokeMethod(
        window, [window, text] { QMessageBox::information(window, QString::fromStdString(AppUtils::appName()), text); },
        Qt::QueuedConnection);
}

void AppDelegate::updateDockBadge(std::int64_t unreadCount) {
    std::optional<QString> label;
    // A count of zero or below, or the badge preference turned off, clears the label; 12 unread
    // articles give the label "12".
    if (unreadCount >= 1 && Preferences::shared()->showUnreadArticlesCountBadge()) label = QString::number(unreadCount);
    badge_.setLabel(std::move(label));
    updateWindowTitle();
}

void AppDelegate::updateWindowTitle() {
    auto title = QString::fromStdString(AppUtils::appName());
    // The title follows the badge: with the label "12" it becomes the app name followed by "
    // (12)".
    if (badge_.label()) title += QStringLiteral(" (%1)").arg(*badge_.label());
    mainWindowController_->window()->setWindowTitle(title);
}

void AppDelegate::setupRemoteNotifications(std::optional<bool> enabled) {
    // An unknown availability counts as wanted; push delivery starts or stops only when the wish
    // differs from the current state.
    const bool wanted = enabled.value_or(true);
    if (wanted != registeredForRemoteNotifications_) {
        registeredForRemoteNotifications_ = wanted;
        if (wanted) {
            cloud::Container::shared()->startPushDelivery(&CloudRemoteNotificationHandler::didReceiveRemoteNotification);
        } else {
            cloud::Container::shared()->stopPushDelivery();
        }
    }
    // Marked settled before draining, so articles arriving from now on go straight through;
    // exchange empties the queue first, so each held article is handed on once, in arrival order.
    remoteNotificationsSettled_ = true;
    for (const Article& article : std::exchange(notifiedArticles_, {})) handOnNotifiedArticle(article);
}

void AppDelegate::showPreferences() { preferencesWindowController_->showWindow(); }

// Panes are refreshed each time the application becomes active.
void AppDelegate::applicationDidBecomeActive() { preferencesWindowController_->refreshPanes(); }

void AppDelegate::applicationShouldTerminate() { termination_->requestTermination(); }

}  // namespace tallowmere
