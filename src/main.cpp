#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cloud/CloudManagers.h"
#include "cloud/CloudSyncManager.h"
#include "feeds/FeedsManager.h"
#include "feeds/WebService.h"
#include "foundation/AppUtils.h"
#include "foundation/Logger.h"
#include "menus/MainMenu.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/cloud/Container.h"
#include "platform/cloud/postgres/PostgresSchema.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/ApplicationBusService.h"
#include "platform/desktop/EventLoopMainQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "reader/ReaderSchemeHandler.h"
#include "service/TallowmereManager.h"
#include "sources/SearchManager.h"
#include "store/DataController.h"
#include "store/Preferences.h"
#include "themes/FontMap.h"
#include "window/AppDelegate.h"
#include "window/DesktopNotifications.h"
#include "window/FatalErrorAlert.h"
#include "window/MainWindowController.h"
#include "window/MainWindow.h"
#include "window/QuitSequence.h"
#include "window/SingleInstance.h"

using namespace tallowmere;

namespace {
// Run by the operator of a PostgreSQL cloud, as the role that owns the tables.
int installCloudSchema(const char* connectionString) {
    if (auto error = cloud::PostgresSchema::install(connectionString)) {
        std::fprintf(stderr, "Tallowmere: cannot install the cloud tables: %s\n", error->textualDescription().c_str());
        return 1;
    }
    std::fprintf(stdout, "Tallowmere: the cloud tables are installed.\n");
    return 0;
}

// The web engine ends a process that runs as root with its sandbox on; the
// reader's engine runs without it then, as other programs on the engine do.
void turnOffEngineSandboxForRoot() {
    if (::geteuid() != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) return;
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    Logger::warning([] { return std::string("Running as root: the web engine's sandbox is turned off"); });
}

bool hasDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

// A later launch: the running copy takes the arguments; this one ends.
int handOver(const QString& directory, const QStringList& arguments) {
    if (SingleInstance::handOver(directory, arguments)) return 0;
    std::fprintf(stderr, "Tallowmere: another copy is running but did not answer.\n");
    return 1;
}

// Everything that lives as long as the program's window.
struct Program {
    std::unique_ptr<AppDelegate> delegate;
    // Arrived before the window was there.
    std::vector<QStringList> earlyLaunches;
    std::vector<QString> earlyNotifiedArticles;

    void launch(const QStringList& arguments) {
        if (delegate) {
            delegate->handleLaunch(arguments);
        } else {
            earlyLaunches.push_back(arguments);
        }
    }
    void showNotifiedArticle(const QString& uri) {
        if (delegate) {
            delegate->showNotifiedArticle(uri);
        } else {
            earlyNotifiedArticles.push_back(uri);
        }
    }
};

QString applicationID() {
    return QString::fromUtf8(AppUtils::applicationID().data(), static_cast<qsizetype>(AppUtils::applicationID().size()));
}

// The desktop's way in: it starts the program through the session bus (a
// clicked notification) and hands it links and actions there.
void connectBusService(desktop::ApplicationBusService& service, Program& program) {
    QObject::connect(&service, &desktop::ApplicationBusService::activated, [&program] { program.launch({}); });
    QObject::connect(&service, &desktop::ApplicationBusService::opened,
                     [&program](const QStringList& uris) { program.launch(uris); });
    QObject::connect(&service, &desktop::ApplicationBusService::actionActivated,
                     [&program](const QString& name, const QVariantList& parameters) {
                         const bool showArticle =
                             name.toStdString() == AppUtils::showArticleIdentifier() && parameters.size() == 1 &&
                             parameters.front().metaType() == QMetaType::fromType<QString>();
                         if (showArticle) {
                             program.showNotifiedArticle(parameters.front().toString());
                         } else {
                             Logger::warning([&] { return "Unknown action asked on the bus: " + name.toStdString(); });
                         }
                     });
    service.registerOnBus();
}

void storeDidOpen(Program& program, std::optional<DataControllerError> error, const QStringList& arguments) {
    if (error) {
        const auto message = QString::fromStdString(error->message);
        if (error->kind == DataControllerError::Kind::anotherCopyRunning) {
            std::fprintf(stderr, "Tallowmere: %s\n", error->message.c_str());
            QCoreApplication::exit(DataController::anotherCopyExitStatus);
            return;
        }
        QMessageBox::critical(nullptr, QStringLiteral("Tallowmere"),
                              QStringLiteral("The database of your feeds cannot be opened: %1").arg(message));
        QCoreApplication::exit(1);
        return;
    }
    program.delegate = std::make_unique<AppDelegate>();
    desktop::Application::shared().setDelegate(program.delegate.get());
    auto* window = program.delegate->mainWindowController().window();
    window->setMenuBar(new MainMenu(window));
    program.delegate->applicationDidFinishLaunching(arguments);
    for (const auto& launch : std::exchange(program.earlyLaunches, {})) program.delegate->handleLaunch(launch);
    for (const auto& uri : std::exchange(program.earlyNotifiedArticles, {})) program.delegate->showNotifiedArticle(uri);
    if (auto recovery = DataController::shared()->takeStoreRecovery()) program.delegate->tellOfStoreRecovery(*recovery);
    // Once the window has shown its first content: the check and the indexes
    // read the whole store and would compete with the window's first reads.
    dispatch::MainQueue::shared().asyncAfter(std::chrono::seconds(5), [] {
        DataController::shared()->createDeferredIndexesInBackground();
        DataController::shared()->checkStoreInBackground();
    });
}

// Nothing destroys the settings at exit (a late cloud completion may still
// read them), so what was set since the quit's first step, as during the
// last cloud saves (the feeds the cloud's list lost), is written here.
void writeSettings() {
    auto preferences = Preferences::shared();
    if (auto issue = preferences->defaults().synchronize()) {
        Logger::warning([&] { return "the settings could not be written: " + issue->description(); });
    }
    preferences->cloudStore().synchronize();
}

// The last step of every quit: each SQLite file the program wrote is left
// whole on its own, its write-ahead log folded in, so that a copy of the file
// alone is a copy of the data. The cloud goes first: its late completions
// may still write to the store.
void leaveFilesWhole() {
    cloud::Container::closeShared();
    DataController::checkpointSharedStore();
    SearchManager::checkpointShared();
}

// Ends the process without the exit handlers, which would destroy what a
// late cloud completion may still reach.
[[noreturn]] void exitAtOnce(int status) {
    leaveFilesWhole();
    Logger::drain();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char* argv[]) {
    Logger::setLevel(LoggerLevel::debug);
    if (argc == 3 && std::string_view(argv[1]) == "--cloud-install-schema") return installCloudSchema(argv[2]);
    if (!hasDisplay()) {
        std::fprintf(stderr, "Tallowmere: there is no display to show a window on.\n");
        return 1;
    }
    // The reader's pages come through a scheme of our own, which the web engine
    // only accepts when it is known before the application object exists.
    ReaderSchemeHandler::registerScheme();
    turnOffEngineSandboxForRoot();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(AppUtils::appName()));
    QApplication::setDesktopFileName(applicationID());
    // Quitting goes through the application's delegate, which ends the loop itself.
    QApplication::setQuitOnLastWindowClosed(false);
    desktop::EventLoopMainQueue::install();
    FatalErrorAlert::install();

    const QStringList arguments = QApplication::arguments().mid(1);
    const QString runtimeDirectory = SingleInstance::defaultDirectory();
    SingleInstance instance(runtimeDirectory);
    // Without a place for the lock and the socket (Claim::unavailable) the
    // program still runs; only later launches cannot reach it.
    if (instance.claim() == SingleInstance::Claim::anotherRunning) return handOver(runtimeDirectory, arguments);

    Program program;
    QObject::connect(&instance, &SingleInstance::launched,
                     [&program](const QStringList& launch) { program.launch(launch); });
    desktop::ApplicationBusService busService(QDBusConnection::sessionBus(), applicationID());
    connectBusService(busService, program);

    FontMap::shared();
    CloudManagers::installShared();
    DesktopNotifications::install(QDBusConnection::sessionBus());
    TallowmereManager::installFromSettings(*defaults::UserDefaults::standard(), WebService::shared());
    // Opening reads the store's header and schema (the whole file after a
    // check found damage); the window is built once it is open.
    std::thread opening([&program, arguments] {
        auto error = DataController::openShared();
        dispatch::MainQueue::shared().async(
            [&program, error, arguments] { storeDidOpen(program, error, arguments); });
    });

    const int status = QApplication::exec();
    opening.join();
    // The cloud's share of the quit is one: what the upload used of it is
    // not given again to the calls still under way.
    const auto cloudTimeLeft =
        program.delegate ? program.delegate->termination().cloudTimeLeft() : QuitSequence::defaultCloudBound;
    QuitSequence({.syncManager = CloudSyncManager::shared(),
                  .endCloudRetries = CloudManagers::endRetries,
                  .windowRan = [&program] { return program.delegate != nullptr; },
                  .endFeedWork = [] { FeedsManager::shared().endWork(); },
                  .releaseWindow =
                      [&program] {
                          program.delegate.reset();
                          DesktopNotifications::uninstall();
                      },
                  .writeSettings = writeSettings,
                  .drainLog = Logger::drain,
                  .exitAtOnce = exitAtOnce},
                 cloudTimeLeft)
        .run(status);
    leaveFilesWhole();
    return status;
}
