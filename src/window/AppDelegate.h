#pragma once

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudProblems.h"
#include "platform/defaults/ObserverToken.h"
#include "platform/graph/StoreRecovery.h"
#include "store/Article.h"
#include "window/LauncherBadge.h"
#include "window/PreferencesHost.h"
#include "window/TerminationCoordinator.h"

namespace tallowmere {

class MainWindowController;

// The application's delegate: owns the main window's controller (and so the
// whole window) and the preferences window's; adds the feeds of "feed" links
// handed to the program; shows the window when launching has finished;
// turns cloud pushes on or off; keeps the unread badge; and quits through
// one coordinator, however quitting is asked for.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Without `preferences`, the program's own preferences window.
    explicit AppDelegate(std::unique_ptr<PreferencesHost> preferences = nullptr, QObject* parent = nullptr);
    ~AppDelegate() override;

    MainWindowController& mainWindowController() const { return *mainWindowController_; }
    PreferencesHost& preferencesWindowController() const { return *preferencesWindowController_; }
    TerminationCoordinator& termination() const { return *termination_; }
    const LauncherBadge& badge() const { return badge_; }

    // Cloud pushes, the window's title, the window; then the links the
    // program was started with.
    void applicationDidFinishLaunching(const QStringList& launchArguments = {});
    // A later launch of the program: its links are added, the window raised.
    void handleLaunch(const QStringList& arguments);
    // One link handed to the program: a "feed" link is added as a feed,
    // anything else is ignored.
    void handleGetURL(const QString& link);
    // The desktop asked for the article of a clicked notification (also one
    // that started the program), by the text of its object ID. It goes to
    // the notifications manager in use once remote notifications are set
    // up. Text that names no stored article of this store is ignored.
    void showNotifiedArticle(const QString& uri);
    // Tells the user once that a damaged store was replaced.
    void tellOfStoreRecovery(const graph::StoreRecoveryReport& report);
    // Tells the user, once per run and without stopping anything, that the
    // configured cloud refused the login or cannot be reached.
    void tellOfCloudProblem(CloudProblem problem);

    // The badge shows the count when it is at least 1 and the badge setting
    // is on; the window's title carries it too.
    void updateDockBadge(std::int64_t unreadCount);
    // Nothing (sign-in state unknown) or true starts the cloud's pushes, false stops them.
    void setupRemoteNotifications(std::optional<bool> enabled);
    bool isRegisteredForRemoteNotifications() const { return registeredForRemoteNotifications_; }
    void showPreferences();
    // The one way to quit: closing the window, the quit command, the session's end.
    void applicationShouldTerminate();

    // The address of the feed a "feed" link stands for: "feed:" before an
    // http(s) address, or "feed://" before the rest of an http address.
    // Nothing for any other link.
    static std::optional<std::string> feedAddress(std::string_view link);

    // Longer texts are no object ID this program makes.
    static constexpr qsizetype maximumArticleURILength = 512;
    // The stored article of the shared store that the text of an object ID
    // names; nothing for any other text (data from outside the program).
    static std::optional<Article> notifiedArticle(const QString& uri);

private:
    void applicationDidBecomeActive();
    void handOnNotifiedArticle(const Article& article);
    void observeCloudProblems();
    void updateWindowTitle();

    std::unique_ptr<MainWindowController> mainWindowController_;
    std::unique_ptr<PreferencesHost> preferencesWindowController_;
    std::unique_ptr<TerminationCoordinator> termination_;
    LauncherBadge badge_;
    bool registeredForRemoteNotifications_ = false;
    bool remoteNotificationsSettled_ = false;
    std::vector<Article> notifiedArticles_;  // waiting for remote notifications to be set up
    defaults::ObserverToken cloudProblemToken_;
    bool cloudProblemTold_ = false;
    bool storageFullTold_ = false;
};

}  // namespace tallowmere
