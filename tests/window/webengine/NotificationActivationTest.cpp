// A clicked notification starts the program when it is not running: the
// notification server asks for the program's action on a private session
// bus, and the bus starts the real program from the service file in its
// service folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cloud/CenterLocalNotificationsManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/ApplicationBusService.h"
#include "platform/desktop/DesktopNotificationCenter.h"
#include "store/DataController.h"
#include "support/TempDir.h"
#include "support/ui/FakeGtkNotificationServer.h"
#include "support/ui/UiWait.h"

using namespace tallowmere;

namespace {

// Both the notifications and the service file use this bus name.
const QString kApplicationID = QStringLiteral("org.tallowmere.Tallowmere");

// A session bus of the test's own, whose only service folder is given, and
// whose activated programs get the environment given.
class PrivateBus {
public:
    // Writes a session-bus config that listens in /tmp, uses EXTERNAL auth, lists only the given
    // service folder and allows any owner and destination. The daemon is then started so that it
    // prints its address on stdout.
    PrivateBus(const std::filesystem::path& folder, const QProcessEnvironment& environment) {
        services_ = folder / "services";
        std::filesystem::create_directories(services_);
        const auto config = folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                 "<auth>EXTERNAL</auth><servicedir>"
                              << services_.string()
                              << "</servicedir><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        // Programs the daemon activates inherit this environment, which carries the test's
        // temporary folders.
        daemon_.setProcessEnvironment(environment);
        // Keeping the channels apart makes the first stdout line the address; stderr is kept for
        // output.
        daemon_.setProcessChannelMode(QProcess::SeparateChannels);
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                      QStringLiteral("--config-file=") + QString::fromStdString(config.string())});
        // Waits up to 10 s for the address line or for the daemon to exit; if the daemon exits,
        // address_ stays empty, which the test checks.
        test::waitUntil([&] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; }, 10000);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    // The named connection is closed before the daemon is killed and reaped, with up to 5 s
    // allowed.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("activation-test"));
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }
    const std::filesystem::path& services() const { return services_; }
    // Qt reuses an open connection with the same name, so repeated calls return the same
    // connection.
    QDBusConnection connection() const { return QDBusConnection::connectToBus(address_, QStringLiteral("activation-test")); }
    // What the bus's started programs wrote.
    QString output() { return QString::fromUtf8(daemon_.readAllStandardOutput() + daemon_.readAllStandardError()); }

private:
    std::filesystem::path services_;
    QProcess daemon_;
    QString address_;
};

// When the article was read, as the store holds it (the program marks the
// article it shows read); nothing while unread or when the store cannot be read.
std::optional<double> readDate(const std::filesystem::path& store, std::int64_t key) {
    // Opens the store read-only; the busy timeout lets the read wait up to 2 s while the program
    // is writing. No row or a NULL readDate both give an empty result.
    sqlite3* db = nullptr;
    std::optional<double> date;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT readDate FROM Article WHERE id = ?1", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, key);
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
                date = sqlite3_column_double(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    // sqlite3_close accepts a null handle, and a failed open can still return a handle that has to
    // be closed, so the close is unconditional.
    sqlite3_close(db);
    return date;
}

}  // namespace

TEST(NotificationActivation, ClickingTheNotificationOfAProgramThatHasEndedStartsItAndShowsTheArticle) {
    test::TempDir root;
    // Gives the program and the bus their own home and XDG folders; the runtime folder is limited
    // to its owner, as XDG requires.
    for (const char* name : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(root.path() / name);
    std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(root.path().string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root.path() / "config").string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((root.path() / "data").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((root.path() / "cache").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root.path() / "runtime").string()));
    // The variable from the test's own environment is not passed on to the bus or to the program.
    environment.remove("TALLOWMERE_CLOUD");
    {
        // Not a first launch: the default feeds, which live outside, are never fetched.
        defaults::UserDefaults settings(root.path() / "config" / "Tallowmere" / "settings.json");
        // Written to the settings file inside the temporary config home before the program is
        // started.
        settings.set("FirstLaunch", false);
        settings.synchronize();
    }

    PrivateBus bus(root.path() / "bus", environment);
    // An empty address means the daemon printed none; its output is attached to explain why.
    ASSERT_FALSE(bus.address().isEmpty()) << bus.output().toStdString();
    // Maps the application's bus name to the built program, so the first message to that name
    // starts it.
    std::ofstream(bus.services() / "org.tallowmere.Tallowmere.service")
        << "[D-BUS Service]\nName=org.tallowmere.Tallowmere\nExec=" << TALLOWMERE_PROGRAM << "\n";
    QDBusConnection connection = bus.connection();
    ASSERT_TRUE(connection.isConnected());
    // The programs the bus starts reach it as their session bus.
    auto update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"),
                                                 QStringLiteral("UpdateActivationEnvironment"));
    // Registers the string map so it is sent as the dict of strings that
    // UpdateActivationEnvironment takes.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    update << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()}});
    ASSERT_EQ(connection.call(update).type(), QDBusMessage::ReplyMessage);
    // The fake notification server takes its own name on the private bus and records each
    // notification added.
    test::FakeGtkNotificationServer server(QStringLiteral("activation-test-server"), bus.address());
    ASSERT_TRUE(server.registered());

    // The store as a run of the program left it, with the notification of
    // one new article sent as the program sends it.
    const std::filesystem::path store = root.path() / "data" / "Tallowmere" / "Tallowmere.sqlite";
    std::int64_t notifiedKey = 0;
    std::string notifiedURI;
    {
        // The controller and the notifications manager live only in this block, so the test's hold
        // on them ends before the click starts the program.
        auto opened = DataController::open(store);
        ASSERT_TRUE(opened.ok());
        std::shared_ptr<DataController> controller = opened.value();
        auto& context = *controller->backgroundContext();
        std::optional<Article> notified;
        context.performAndWait([&] {
            Feed feed = Feed::insert(context);
            feed.setName("Loopback news");
            feed.setUrl("http://127.0.0.1:9/feed.xml");
            feed.setNotifyUpdates(true);
            // Each article is one hour older than the one before, so the titles are 1, 2 and 3
            // hours old, and notified ends as the last inserted, oldest article.
            int age = 0;
            for (const char* title : {"Newest story", "Middle story", "Notified story"}) {
                Article article = Article::insert(context);
                article.setTitle(title);
                article.setLink(std::string("http://127.0.0.1:9/") + title);
                article.setTextContent(std::string("The text of the ") + title);
                article.setDate(graph::Date{graph::Date::now().seconds - 3600.0 * ++age});
                article.setFeed(feed);
                article.setUnreadInFeed(feed);
                notified = article;
            }
            ASSERT_TRUE(context.save().ok());
            notifiedKey = notified->objectID().key();
            notifiedURI = notified->objectID().uriRepresentation();
        });
        auto center = std::make_shared<desktop::DesktopNotificationCenter>(connection);
        CenterLocalNotificationsManager::Collaborators collaborators;
        collaborators.center = [center] { return center; };
        collaborators.dataController = [controller] { return controller; };
        collaborators.showNewArticleNotification = [] { return true; };
        auto manager = std::make_shared<CenterLocalNotificationsManager>(std::move(collaborators));
        manager->notifyNewArticle(*notified);
        // Waits up to 20 s for the server to receive the notification.
        ASSERT_TRUE(test::waitUntil([&] { return !server.added().empty(); }, 20000));
    }
    // Before the click, the article is still unread and nothing owns the application's name.
    ASSERT_FALSE(readDate(store, notifiedKey).has_value());
    ASSERT_FALSE(connection.interface()->isServiceRegistered(kApplicationID).value());

    const auto notification = server.added().front();
    EXPECT_EQ(notification.applicationID, kApplicationID);
    EXPECT_EQ(notification.title, QStringLiteral("Notified story"));
    // The notification's target is the article's URI string, which the activated program is given
    // back.
    EXPECT_EQ(notification.target, QVariant(QString::fromStdString(notifiedURI)));

    // The click's call is answered only after activation, so up to 60 s is allowed; bus output is
    // attached to any failure.
    QDBusPendingCallWatcher click(server.click(notification));
    ASSERT_TRUE(test::waitUntil([&] { return click.isFinished(); }, 60000)) << bus.output().toStdString();
    ASSERT_FALSE(click.isError()) << click.error().message().toStdString() << bus.output().toStdString();
    // The owner of the name now is the program the bus started.
    const QDBusReply<uint> pid = connection.interface()->servicePid(kApplicationID);
    ASSERT_TRUE(pid.isValid());
    // The program marks the article it shows as read, so a read date in the store shows the
    // article was opened.
    EXPECT_TRUE(test::waitUntil([&] { return readDate(store, notifiedKey).has_value(); }, 30000))
        << bus.output().toStdString();

    ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    EXPECT_TRUE(test::waitUntil([&] { return !connection.interface()->isServiceRegistered(kApplicationID).value(); },
                                20000));
}
