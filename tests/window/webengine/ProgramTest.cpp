// The program itself, started as a user would, with its folders in a
// temporary place and its window closed through the X server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/defaults/UserDefaults.h"
#include "sources/LocalChangesFile.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/Feed.h"
#include "store/FeedsRefreshInterval.h"
#include "support/CloudCalls.h"
#include "support/LoopbackServer.h"
#include "support/PostgresCluster.h"
#include "support/SilentListener.h"
#include "support/TempDir.h"
#include "support/ui/UiWait.h"

using namespace tallowmere;

namespace {

const char* const feedDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Loopback</title><link>http://127.0.0.1/</link>
<item><title>One</title><link>http://127.0.0.1/one</link><guid>one</guid></item>
</channel></rss>)";

// The X windows a process shows; with `close`, each is asked to close as a
// window manager asks; with `dialogsOnly`, only those shown for another of
// its windows (dialogs, message boxes).
std::vector<xcb_window_t> windowsOf(qint64 pid, bool close = false, bool dialogsOnly = false) {
    std::vector<xcb_window_t> found;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return found;
    }
    auto atom = [connection](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int index = 0; tree && index < xcb_query_tree_children_length(tree); ++index) {
        const xcb_window_t window = children[index];
        auto* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        auto* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        bool ours = property && xcb_get_property_value_length(property) == 4 &&
                    *static_cast<const uint32_t*>(xcb_get_property_value(property)) == pid;
        if (ours && dialogsOnly) {
            auto* owner = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
            ours = owner && xcb_get_property_value_length(owner) == 4;
            std::free(owner);
        }
        if (ours && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            found.push_back(window);
            if (close) {
                xcb_client_message_event_t event{};
                event.response_type = XCB_CLIENT_MESSAGE;
                event.format = 32;
                event.window = window;
                event.type = protocols;
                event.data.data32[0] = deleteWindow;
                event.data.data32[1] = XCB_CURRENT_TIME;
                xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            }
        }
        std::free(property);
        std::free(attributes);
    }
    std::free(tree);
    xcb_flush(connection);
    xcb_disconnect(connection);
    return found;
}

// The user's folders of one run of the program, and its copies.
class Sandbox {
public:
    Sandbox() {
        const auto& root = folder_.path();
        for (const char* name : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(root / name);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("HOME", QString::fromStdString(root.string()));
        environment_.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        environment_.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        environment_.insert("XDG_CACHE_HOME", QString::fromStdString((root / "cache").string()));
        environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "runtime").string()));
        environment_.remove("TALLOWMERE_CLOUD");
        // Not a first launch: the default feeds, which live outside, are never fetched.
        defaults::UserDefaults settings(settingsFile());
        settings.set("FirstLaunch", false);
        settings.synchronize();
    }
    ~Sandbox() {
        for (auto& copy : copies_) {
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished(5000);
            }
        }
    }

    // Started without the setting, so that the program decides it.
    void unset(const char* name) { environment_.remove(QString::fromLatin1(name)); }
    void setEnvironment(const QString& name, const QString& value) { environment_.insert(name, value); }
    std::filesystem::path settingsFile() const { return folder_.path() / "config" / "Tallowmere" / "settings.json"; }
    std::filesystem::path socket() const { return folder_.path() / "runtime" / "tallowmere.socket"; }
    std::filesystem::path storeFile() const { return folder_.path() / "data" / "Tallowmere" / "Tallowmere.sqlite"; }
    // A feed stored as an earlier run of the program would have left it.
    void storeFeed(const std::string& url) {
        auto opened = DataController::open(folder_.path() / "data" / "Tallowmere" / "Tallowmere.sqlite");
        ASSERT_TRUE(opened.ok());
        auto& context = *opened.value()->backgroundContext();
        context.performAndWait([&] {
            Feed feed = Feed::insert(context);
            feed.setName("Loopback");
            feed.setUrl(url);
            ASSERT_TRUE(context.save().ok());
        });
    }

    // A star an earlier run could not send before it quit: the article is
    // starred in the store and listed in the file of unsent changes.
    void storeUnsentStar(const std::string& feedURL, const std::string& link, std::int64_t hash) {
        const auto storeFile = folder_.path() / "data" / "Tallowmere" / "Tallowmere.sqlite";
        {
            auto opened = DataController::open(storeFile);
            ASSERT_TRUE(opened.ok());
            auto& context = *opened.value()->backgroundContext();
            context.performAndWait([&] {
                Feed feed = Feed::insert(context);
                feed.setName("Loopback");
                feed.setUrl(feedURL);
                Article article = Article::insert(context);
                article.setLink(link);
                article.setTitle("One");
                article.setFeed(feed);
                article.setStarredInFeed(feed);
                article.setTallowmereHash(hash);
                ASSERT_TRUE(context.save().ok());
            });
        }
        LocalChangesFile::Hashes unsent;
        unsent.starred.push_back(hash);
        ASSERT_EQ(LocalChangesFile::write(LocalChangesFile::beside(storeFile), unsent), std::nullopt);
    }
    void setSetting(const std::string& key, defaults::Value value) {
        defaults::UserDefaults settings(settingsFile());
        settings.set(key, std::move(value));
        settings.synchronize();
    }

    QProcess& start(const QStringList& arguments = {}) {
        auto& copy = *copies_.emplace_back(std::make_unique<QProcess>());
        copy.setProcessEnvironment(environment_);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QStringLiteral(TALLOWMERE_PROGRAM), arguments);
        EXPECT_TRUE(copy.waitForStarted(5000));
        return copy;
    }
    // Started, listening for later launches and showing its window.
    QProcess& startRunning(const QStringList& arguments = {}) {
        auto& copy = start(arguments);
        EXPECT_TRUE(test::waitUntil([&] { return !windowsOf(copy.processId()).empty(); }, 20000))
            << copy.readAll().toStdString();
        EXPECT_TRUE(std::filesystem::exists(socket()));
        return copy;
    }
    // A later launch, to its end.
    int launch(const QStringList& arguments) {
        auto& copy = start(arguments);
        EXPECT_TRUE(test::waitUntil([&] { return copy.state() == QProcess::NotRunning; }, 15000));
        return copy.exitStatus() == QProcess::NormalExit ? copy.exitCode() : -1;
    }

private:
    test::TempDir folder_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> copies_;
};

// Whether a process of the web engine runs as a child of the program.
bool hasEngineChild(qint64 pid) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        QFile stat(QString::fromStdString((entry.path() / "stat").string()));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "<pid> (<name>) <state> <parent> ...": the name may hold spaces.
        const QString line = QString::fromUtf8(stat.readAll());
        const auto close = line.lastIndexOf(QLatin1Char(')'));
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (close < 0 || rest.size() < 2 || rest[1].toLongLong() != pid) continue;
        if (line.mid(line.indexOf(QLatin1Char('(')) + 1).startsWith(QLatin1String("QtWebEngine"))) return true;
    }
    return false;
}

bool ended(QProcess& copy, int timeoutMs = 15000) {
    return test::waitUntil([&] { return copy.state() == QProcess::NotRunning; }, timeoutMs);
}

// Asks the process's windows to close, and again every few seconds while it
// runs, as a user would whose click changed nothing: on a loaded machine the
// requests of the program's first seconds can go unanswered.
bool endsWhenAskedToClose(QProcess& copy, int deadlineMs = 90000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < deadlineMs) {
        windowsOf(copy.processId(), true);
        if (ended(copy, 5000)) return true;
    }
    return ended(copy);
}

// Serves the feed document at the path, counting its requests.
void serveFeed(test::LoopbackServer& server, const std::string& path, std::atomic<int>& fetches) {
    server.server().Get(path, [&fetches](const httplib::Request&, httplib::Response& response) {
        ++fetches;
        response.set_content(feedDocument, "application/rss+xml");
    });
}

}  // namespace

TEST(Program, ALaterLaunchHandsItsFeedLinkToTheRunningCopy) {
    test::LoopbackServer server;
    std::atomic<int> fetches{0};
    std::atomic<int> firstFetches{0};
    serveFeed(server, "/feed.xml", fetches);
    serveFeed(server, "/first.xml", firstFetches);
    server.start();
    Sandbox sandbox;
    // A link given to the first launch is added once the window is there.
    auto& running = sandbox.startRunning({QStringLiteral("feed://127.0.0.1:%1/first.xml").arg(server.port())});
    EXPECT_TRUE(test::waitUntil([&] { return firstFetches > 0; }, 15000));

    const auto link = QStringLiteral("feed://127.0.0.1:%1/feed.xml").arg(server.port());
    EXPECT_EQ(sandbox.launch({link}), 0);
    EXPECT_TRUE(test::waitUntil([&] { return fetches > 0; }, 15000));
    // A launch without a link only brings the window forward.
    EXPECT_EQ(sandbox.launch({}), 0);
    EXPECT_EQ(running.state(), QProcess::Running);
}

TEST(Program, AfterTheRunningCopyIsKilledTheNextOneRunsInItsPlace) {
    Sandbox sandbox;
    auto& killed = sandbox.startRunning();
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(ended(killed));
    ASSERT_TRUE(std::filesystem::exists(sandbox.socket()));  // left behind

    auto& next = sandbox.startRunning();
    EXPECT_EQ(next.state(), QProcess::Running);
    EXPECT_EQ(sandbox.launch({}), 0);
}

TEST(Program, ClosingTheWindowQuitsAfterWritingTheSettings) {
    Sandbox sandbox;
    auto& running = sandbox.startRunning();
    // The whole screen, the program's window on it, as the user sees it.
    QDir().mkpath(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR));
    QImage screen;
    EXPECT_TRUE(test::waitUntil([&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return screen.pixelColor(screen.rect().center()) != QColor(Qt::black);  // painted, in the middle
    }));
    screen.save(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/program-window.png"));
    // The first native window may have been replaced since it was seen.
    ASSERT_TRUE(test::waitUntil([&] { return !windowsOf(running.processId(), true).empty(); }, 20000));
    ASSERT_TRUE(endsWhenAskedToClose(running)) << running.readAll().toStdString();
    const auto output = running.readAll().toStdString();
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0) << output;
    EXPECT_EQ(output.find("without waiting longer"), std::string::npos) << output;

    defaults::UserDefaults settings(sandbox.settingsFile());
    EXPECT_TRUE(settings.string("MainWindowFrame").has_value());
    // Nothing is left for the next start to take over.
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket()));
}

TEST(Program, RunsAsRootWithTheEngineSandboxTurnedOff) {
    if (::geteuid() != 0) GTEST_SKIP() << "only as root";
    Sandbox sandbox;
    sandbox.unset("QTWEBENGINE_DISABLE_SANDBOX");
    auto& running = sandbox.startRunning();
    // The reader's engine starts after the window's first paint.
    EXPECT_TRUE(test::waitUntil([&] { return hasEngineChild(running.processId()) || running.state() != QProcess::Running; },
                                30000));
    ASSERT_EQ(running.state(), QProcess::Running) << running.readAll().toStdString();
    EXPECT_TRUE(hasEngineChild(running.processId()));
    QDir().mkpath(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR));
    QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/program-as-root.png"));
    EXPECT_TRUE(test::waitUntil([&] { return !windowsOf(running.processId()).empty(); }, 20000));
    ASSERT_TRUE(endsWhenAskedToClose(running)) << running.readAll().toStdString();
    const auto output = running.readAll().toStdString();
    EXPECT_NE(output.find("the web engine's sandbox is turned off"), std::string::npos) << output;
    EXPECT_EQ(running.exitCode(), 0) << output;
}

TEST(Program, ASilentCloudServerHoldsUpNeitherTheWindowNorQuitting) {
    test::SilentListener listener;
    Sandbox sandbox;
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_CLOUD"),
                           QString::fromStdString(test::SilentListener::connectionString(listener.port())));
    auto& running = sandbox.startRunning();
    // The window came while the cloud's first attempt was still unanswered.
    EXPECT_EQ(listener.givenUp(), 0);
    // The first native window may have been replaced since it was seen.
    ASSERT_TRUE(test::waitUntil([&] { return !windowsOf(running.processId(), true).empty(); }, 20000));
    ASSERT_TRUE(endsWhenAskedToClose(running)) << running.readAll().toStdString();
    const auto output = running.readAll().toStdString();
    EXPECT_EQ(running.exitCode(), 0) << output;
    // Quitting did not wait for the cloud until its bound ran out.
    EXPECT_EQ(output.find("without waiting longer"), std::string::npos) << output;
}

// With refreshing set to never, nothing but the start itself sends a star
// the last run left unsent: the other devices get it within moments.
TEST(Program, AChangeLeftUnsentGoesAtTheNextStartWithRefreshingSetToNever) {
    test::TempDir cloudFolder;
    const std::string connection = "file:" + (cloudFolder.path() / "cloud.sqlite").string() + "?account=alice";
    constexpr std::int64_t starredHash = 4242424242;
    Sandbox sandbox;
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_CLOUD"), QString::fromStdString(connection));
    sandbox.setSetting("FeedsRefreshInterval", rawValue(FeedsRefreshInterval::never));
    sandbox.storeUnsentStar("http://127.0.0.1:9/feed.xml", "http://127.0.0.1:9/one", starredHash);
    auto& running = sandbox.startRunning();

    auto container = cloud::Container::make(cloud::Configuration::parse(connection));
    auto starredInCloud = [&] {
        const auto fetched = test::cloudcalls::fetch(*container->privateDatabase(), {cloud::RecordID("sync_info")});
        if (fetched.records.empty()) return false;
        const auto starred =
            fetched.records.begin()->second.get<std::vector<std::int64_t>>("starred_articles_hashes");
        return starred && std::find(starred->begin(), starred->end(), starredHash) != starred->end();
    };
    EXPECT_TRUE(test::waitUntil(starredInCloud, 60000)) << running.readAll().toStdString();
    ASSERT_TRUE(endsWhenAskedToClose(running)) << running.readAll().toStdString();
}

namespace {

// The files of the cloud at the path moved into the folder, as a moved cloud
// or an unmounted share leaves them.
void moveCloud(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path source = from.string() + suffix;
        if (std::filesystem::exists(source)) std::filesystem::rename(source, (to / from.filename()).string() + suffix);
    }
}

// Whether the cloud's sync record lists the hash as starred.
bool starredInCloud(const std::string& connection, std::int64_t hash) {
    auto container = cloud::Container::make(cloud::Configuration::parse(connection));
    const auto fetched = test::cloudcalls::fetch(*container->privateDatabase(), {cloud::RecordID("sync_info")});
    if (fetched.records.empty()) return false;
    const auto starred = fetched.records.begin()->second.get<std::vector<std::int64_t>>("starred_articles_hashes");
    return starred && std::find(starred->begin(), starred->end(), hash) != starred->end();
}

// A program started in a cloud outage with a star an earlier run left
// unsent: once the start's upload of it waits for the sign-in's next try, the
// window is closed. False when the program still runs seven seconds after the
// close it answered (it is then ended; the quit itself takes a second or two,
// the rest is room for a loaded machine); how long it took, and its output.
bool quitsWithin(qint64 boundMs, Sandbox& sandbox, QProcess& running, qint64& quitMs, std::string& output);

bool quitsSoonDuringTheOutage(Sandbox& sandbox, QProcess& running, qint64& quitMs, std::string& output) {
    EXPECT_TRUE(test::waitUntil(
        [&] {
            output += running.readAll().toStdString();
            // A missing cloud file is told once, when the outage begins; a
            // server's refusal at each try.
            return output.find("is not there") != std::string::npos ||
                   output.find("tried again later") != std::string::npos;
        },
        30000))
        << output;
    return quitsWithin(7000, sandbox, running, quitMs, output);
}

// Closes the window and times the quit: false when the program still runs
// the bound after the close it answered (it is then ended).
bool quitsWithin(qint64 boundMs, Sandbox& sandbox, QProcess& running, qint64& quitMs, std::string& output) {
    // The quit starts by writing the settings. A request in the program's
    // first seconds may go unanswered: asked again until the quit starts,
    // and timed from the request it answered.
    auto settingsWritten = [&, before = std::filesystem::last_write_time(sandbox.settingsFile())] {
        std::error_code error;
        return std::filesystem::last_write_time(sandbox.settingsFile(), error) != before;
    };
    QElapsedTimer quitting;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            quitting.start();
            windowsOf(running.processId(), true);
            return test::waitUntil([&] { return settingsWritten() || running.state() == QProcess::NotRunning; }, 1000);
        },
        30000));
    const bool endedSoon = ended(running, static_cast<int>(boundMs));
    quitMs = quitting.elapsed();
    if (!endedSoon) endsWhenAskedToClose(running);
    output += running.readAll().toStdString();
    std::printf("the quit took %lld ms\n", static_cast<long long>(quitMs));
    return endedSoon;
}

// Starts the program with a star an earlier run left unsent, quits it during
// the outage, and checks that the quit was soon and kept the star.
void expectASoonQuitKeepingTheUnsentStar(Sandbox& sandbox, std::int64_t starredHash) {
    sandbox.setSetting("FeedsRefreshInterval", rawValue(FeedsRefreshInterval::never));
    sandbox.storeUnsentStar("http://127.0.0.1:9/feed.xml", "http://127.0.0.1:9/one", starredHash);
    auto& running = sandbox.startRunning();
    qint64 quitMs = 0;
    std::string output;
    EXPECT_TRUE(quitsSoonDuringTheOutage(sandbox, running, quitMs, output))
        << "still running " << quitMs << " ms after the quit\n" << output;
    EXPECT_EQ(running.exitCode(), 0) << output;
    const LocalChangesFile::Loaded unsent = LocalChangesFile::read(LocalChangesFile::beside(sandbox.storeFile()));
    EXPECT_EQ(unsent.hashes.starred, std::vector<std::int64_t>{starredHash}) << output;
}

}  // namespace

// The cloud file this device has used is not there: an outage, whose sign-in
// is tried again after a delay. A quit meanwhile does not wait for that try;
// the star the cloud could not take stays for the next start, which sends it
// once the file is back.
TEST(Program, AQuitDuringACloudFileOutageEndsAtOnceAndKeepsTheUnsentStarForTheNextStart) {
    test::TempDir cloudFolder, away;
    const auto file = cloudFolder.path() / "cloud.sqlite";
    const std::string connection = "file:" + file.string() + "?account=alice";
    constexpr std::int64_t starredHash = 5353535353;
    // Made by an earlier run, then moved away.
    ASSERT_FALSE(starredInCloud(connection, starredHash));
    moveCloud(file, away.path());
    ASSERT_FALSE(std::filesystem::exists(file));
    Sandbox sandbox;
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_CLOUD"), QString::fromStdString(connection));
    sandbox.setSetting(cloud::Configuration::usedFilesKey, defaults::Value(file.string() + "\n"));
    expectASoonQuitKeepingTheUnsentStar(sandbox, starredHash);

    moveCloud(away.path() / file.filename(), cloudFolder.path());
    auto& next = sandbox.startRunning();
    EXPECT_TRUE(test::waitUntil([&] { return starredInCloud(connection, starredHash); }, 60000))
        << next.readAll().toStdString();
    ASSERT_TRUE(endsWhenAskedToClose(next)) << next.readAll().toStdString();
}

// The same with a PostgreSQL server that refuses the connection (stopped).
TEST(Program, AQuitWhileThePostgresServerIsDownEndsAtOnceAndKeepsTheUnsentStar) {
    constexpr std::int64_t starredHash = 6464646464;
    Sandbox sandbox;
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_CLOUD"),
                           QString::fromStdString(test::SilentListener::connectionString(test::SilentListener::closedPort())));
    expectASoonQuitKeepingTheUnsentStar(sandbox, starredHash);
}

namespace {

// Keys as xdotool names them, to the process's window.
void pressKeys(qint64 pid, const QString& keys) {
    const auto windows = windowsOf(pid);
    if (windows.empty()) return;
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                                  QString::number(windows.front())});
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

}  // namespace

TEST(Program, RefreshingWaitsForNoCloudServer) {
    test::LoopbackServer server;
    std::atomic<int> fetches{0};
    serveFeed(server, "/feed.xml", fetches);
    server.start();
    test::SilentListener silent;
    struct Case {
        const char* name;
        int port;
        bool toldAtOnce;  // the other is told once the connection gives up
    };
    for (const Case item : {Case{"a refused port", test::SilentListener::closedPort(), true},
                            Case{"a server that never answers", silent.port(), false}}) {
        fetches = 0;
        Sandbox sandbox;
        sandbox.setEnvironment(QStringLiteral("TALLOWMERE_CLOUD"),
                               QString::fromStdString(test::SilentListener::connectionString(item.port)));
        sandbox.storeFeed(server.url("/feed.xml"));
        auto& running = sandbox.startRunning();
        // The refresh at launch starts with the window, long before the
        // cloud could be given up (half a minute): the silent server still
        // holds the cloud's connection when the feed is asked for. A refused
        // port is known at once, so its first refresh has no reason to take
        // long; the silent server's case ends early if the program ever
        // gives its connection up before fetching.
        const bool silentServer = item.port == silent.port();
        EXPECT_TRUE(test::waitUntil([&] { return fetches >= 1 || (silentServer && silent.givenUp() > 0); },
                                    silentServer ? 120000 : 15000))
            << item.name;
        EXPECT_GE(fetches, 1) << item.name;
        if (silentServer) {
            EXPECT_EQ(silent.givenUp(), 0) << item.name;
        }
        // A refresh the user asks for runs at once too; a key sent while the
        // window is still settling may be lost, as a user's would be.
        for (int attempt = 0; attempt < 3 && fetches < 2; ++attempt) {
            pressKeys(running.processId(), QStringLiteral("ctrl+r"));
            test::waitUntil([&] { return fetches >= 2; }, 4000);
        }
        EXPECT_GE(fetches, 2) << item.name;
        EXPECT_EQ(running.state(), QProcess::Running) << item.name;
        if (item.toldAtOnce) {
            EXPECT_TRUE(test::waitUntil([&] { return !windowsOf(running.processId(), false, true).empty(); }, 10000))
                << "the server cannot be reached, in a message over the window";
        }
    }
}

TEST(Program, ARefusedPostgresSignInIsToldInTheWindow) {
    std::string problem;
    auto* cluster = test::PostgresCluster::shared(&problem);
    if (!cluster && !test::PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed: " << problem;
    ASSERT_NE(cluster, nullptr) << problem;
    test::LoopbackServer server;
    std::atomic<int> fetches{0};
    serveFeed(server, "/feed.xml", fetches);
    server.start();
    Sandbox sandbox;
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_CLOUD"),
                           QString::fromStdString(cluster->connectionString(cluster->newDatabase(), "carol", "wrong")));
    sandbox.storeFeed(server.url("/feed.xml"));
    auto& running = sandbox.startRunning();
    // The message stands over the window (its words are the window tests').
    std::vector<xcb_window_t> messages;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            messages = windowsOf(running.processId(), false, true);
            return !messages.empty();
        },
        15000))
        << running.readAll().toStdString();
    // The program goes on without the cloud.
    EXPECT_TRUE(test::waitUntil([&] { return fetches >= 1; }, 10000));
    EXPECT_EQ(running.state(), QProcess::Running);
    if (messages.empty()) return;
    // Painted once its icon corner holds more than one colour.
    test::waitUntil([&] {
        const QImage picture = QGuiApplication::primaryScreen()->grabWindow(messages.front()).toImage();
        for (int y = 0; y < std::min(48, picture.height()); ++y) {
            for (int x = 0; x < std::min(48, picture.width()); ++x) {
                if (picture.pixel(x, y) != picture.pixel(0, 0)) return true;
            }
        }
        return false;
    });
    QDir().mkpath(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR));
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/program-refused-sign-in.png"));
}

namespace {

// The answer of a one-value query of an SQLite file, read only.
std::string queried(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

// The processes whose parent is the one given.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        QFile stat(QString::fromStdString((entry.path() / "stat").string()));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "<pid> (<name>) <state> <parent> ...": the name may hold spaces.
        const QString line = QString::fromUtf8(stat.readAll());
        const QStringList rest = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (rest.size() >= 2 && rest[1].toLongLong() == parent) children.push_back(line.section(QLatin1Char(' '), 0, 0).toInt());
    }
    return children;
}

// While it lives, the cluster's server and its sessions are stopped: a server
// that stops answering, its connections left open.
class StoppedServer {
public:
    explicit StoppedServer(const test::PostgresCluster& cluster) : server_(cluster.serverPid()) {
        ::kill(server_, SIGSTOP);
        sessions_ = childrenOf(server_);
        for (pid_t session : sessions_) ::kill(session, SIGSTOP);
    }
    ~StoppedServer() {
        for (pid_t session : sessions_) ::kill(session, SIGCONT);
        ::kill(server_, SIGCONT);
    }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

private:
    pid_t server_;
    std::vector<pid_t> sessions_;
};

// The unread articles of the store, as another program reads it.
std::int64_t unreadInStore(const std::filesystem::path& store) {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    std::int64_t unread = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM article WHERE unreadInFeed_id IS NOT NULL", -1, &count,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            unread = sqlite3_column_int64(count, 0);
        }
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    return unread;
}

}  // namespace

// A store that can no longer be written (a failing, full or read-only disk)
// stops the program, as going on would lose every later change unseen; the
// user is told first, in a message over the window, what failed, where, and
// that the last change may be lost, and the program waits for it to be read.
// The disk fails under the program from a moment on: every write to the
// store's files then fails as the disk's would.
TEST(Program, AFailedSaveIsToldInAMessageBeforeTheProgramStops) {
    test::LoopbackServer server;
    std::atomic<int> fetches{0};
    serveFeed(server, "/feed.xml", fetches);
    server.start();
    Sandbox sandbox;
    const std::filesystem::path failingFrom = sandbox.storeFile().parent_path() / "disk-fails";
    sandbox.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(TALLOWMERE_FAILING_DISK));
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_FAILING_DISK_FILES"), QString::fromStdString(sandbox.storeFile()));
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_FAILING_DISK_FROM"), QString::fromStdString(failingFrom));
    // The sanitizers' build: the preloaded library comes before their runtime.
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    sandbox.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                           QString::fromUtf8(sanitizer) + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    auto& running = sandbox.startRunning();
    std::ofstream(failingFrom) << "from now on";

    // The feed the user adds is the change the store cannot take.
    EXPECT_EQ(sandbox.launch({QStringLiteral("feed://127.0.0.1:%1/feed.xml").arg(server.port())}), 0);
    std::vector<xcb_window_t> messages;
    std::string output;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            messages = windowsOf(running.processId(), false, true);
            return !messages.empty() || running.state() == QProcess::NotRunning;
        },
        30000));
    output += running.readAll().toStdString();
    ASSERT_FALSE(messages.empty()) << "the program ended without a word:\n" << output;
    EXPECT_NE(output.find("Fatal error: " + sandbox.storeFile().string() + " could not be saved: disk I/O error"),
              std::string::npos)
        << output;

    // Painted once its icon corner holds more than one colour.
    QImage picture;
    EXPECT_TRUE(test::waitUntil([&] {
        picture = QGuiApplication::primaryScreen()->grabWindow(messages.front()).toImage();
        for (int y = 0; y < std::min(48, picture.height()); ++y) {
            for (int x = 0; x < std::min(48, picture.width()); ++x) {
                if (picture.pixel(x, y) != picture.pixel(0, 0)) return true;
            }
        }
        return false;
    }));
    QDir().mkpath(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR));
    picture.save(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/program-failed-save.png"));

    // Its words, selected with the mouse from the first letter to the last
    // (the text's dark pixels right of the icon, above the button).
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.height() - 50; ++y) {
        for (int x = 56; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y).lightness() > 100) continue;
            left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        }
    }
    ASSERT_LT(left, right) << "no text in the message";
    QString told;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const QString window = QString::number(messages.front());
            QProcess::execute(QStringLiteral("xdotool"),
                              {"mousemove", "--window", window, QString::number(left + 1), QString::number(top + 4),
                               "mousedown", "1", "mousemove", "--window", window, QString::number(right + 2),
                               QString::number(bottom - 2), "mouseup", "1"});
            return test::waitUntil(
                [&] { return (told = QGuiApplication::clipboard()->text(QClipboard::Selection)).contains("start"); },
                1000);
        },
        15000))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromStdString(sandbox.storeFile().string()))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("disk I/O error"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("The last change you made may be lost"))) << told.toStdString();
    EXPECT_EQ(running.state(), QProcess::Running) << "it waits while the message is read";

    // Closed, the program stops; what it saved before is whole.
    windowsOf(running.processId(), true, true);
    EXPECT_TRUE(ended(running)) << running.readAll().toStdString();
    EXPECT_EQ(running.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(queried(sandbox.storeFile(), "PRAGMA quick_check"), "ok");
}

// Signed in, then the server stops answering: the quit's upload of the reads
// made since cannot end. The quit gives the cloud one second in all, not the
// upload's wait and then the wait for the calls still under way (four
// seconds at least); the read is kept for the next start.
TEST(Program, AQuitAfterThePostgresServerStopsAnsweringWaitsForItOneShareOnly) {
    std::string problem;
    auto* cluster = test::PostgresCluster::shared(&problem);
    if (!cluster && !test::PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed: " << problem;
    ASSERT_NE(cluster, nullptr) << problem;
    test::LoopbackServer server;
    std::atomic<int> fetches{0};
    serveFeed(server, "/feed.xml", fetches);
    server.start();
    const std::string connection = cluster->connectionString(cluster->newDatabase(), "alice");
    constexpr std::int64_t starredHash = 7575757575;
    Sandbox sandbox;
    sandbox.setEnvironment(QStringLiteral("TALLOWMERE_CLOUD"), QString::fromStdString(connection));
    sandbox.storeUnsentStar(server.url("/feed.xml"), server.url("/starred"), starredHash);
    auto& running = sandbox.startRunning();
    std::string output;
    auto readOutput = [&] { output += running.readAll().toStdString(); };
    // Signed in: the star the last run left went up.
    ASSERT_TRUE(test::waitUntil([&] { return starredInCloud(connection, starredHash); }, 60000))
        << running.readAll().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return unreadInStore(sandbox.storeFile()) == 1; }, 30000))
        << running.readAll().toStdString();

    StoppedServer stopped(*cluster);
    // All articles, marked read; a key sent while the window settles may be lost.
    for (int attempt = 0; attempt < 5 && unreadInStore(sandbox.storeFile()) != 0; ++attempt) {
        pressKeys(running.processId(), QStringLiteral("ctrl+1"));
        pressKeys(running.processId(), QStringLiteral("alt+shift+a"));
        test::waitUntil([&] { return unreadInStore(sandbox.storeFile()) == 0; }, 4000);
    }
    ASSERT_EQ(unreadInStore(sandbox.storeFile()), 0) << running.readAll().toStdString();
    readOutput();
    qint64 quitMs = 0;
    // Loose for a loaded machine: the cloud's share is one second.
    EXPECT_TRUE(quitsWithin(3500, sandbox, running, quitMs, output)) << "still running " << quitMs << " ms after the quit\n"
                                                                     << output;
    const LocalChangesFile::Loaded unsent = LocalChangesFile::read(LocalChangesFile::beside(sandbox.storeFile()));
    EXPECT_EQ(unsent.hashes.read.size(), 1u) << output;
}
