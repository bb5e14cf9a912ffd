/*
 * Drives the program under test from outside, as a user would. LoopbackFeeds serves RSS feeds and
 * article pages on a loopback HTTP server, counts the fetches of each path, and while held makes
 * page answers wait on a condition variable. RunningProgram gives each run a fresh temporary home
 * with its own XDG folders, a recording xdg-open first on PATH and preset settings, then starts
 * the program and waits for a visible window. Windows are found, focused, typed into, clicked and
 * captured through xdotool, and the program's SQLite files are read with the sqlite3 tool. The
 * free function run is how every one of these external tools is called.
 */
#include "app/RunningProgram.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <fstream>

#include "platform/defaults/UserDefaults.h"
#include "service/TallowmereManager.h"
#include "support/BackendStub.h"
#include "support/ui/UiWait.h"

namespace tallowmere::test {
namespace {

// Items in each feed are numbered 1 to this. wordOf clamps to 0..3, so numbers 1 to 3 reach the
// last three words of a row.
constexpr int articlesPerFeed = 3;

// Seconds apart, so that every article is of today (which some lists show
// alone) at any time of the day but the first minute.
std::string rssDate(const QDateTime& published, int secondsBefore) {
    // Each article is dated from the one fixed moment the caller passes, minus a few seconds. The
    // C locale keeps the day and month names in English whatever the machine's locale is, and the
    // literal +0000 matches a UTC moment.
    const auto date = published.addSecs(-secondsBefore);
    return QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toStdString() + " +0000";
}

}  // namespace

// 'A' reads the first row and any other feed letter reads the second. The number is clamped into
// 0..3, so a number outside that range lands on an end word rather than off the table.
std::string LoopbackFeeds::wordOf(char feed, int number) {
    static const char* const words[2][4] = {{"acorn", "apricot", "almond", "anise"}, {"bramble", "banana", "basil", "birch"}};
    return words[feed == 'A' ? 0 : 1][std::clamp(number, 0, 3)];
}

namespace {

// Item n's date lies 10n + 5·(feed − 'A') seconds before the published moment: A1 10 s, B1 15 s,
// A2 20 s, B2 25 s, A3 30 s, B3 35 s. "A 1" is therefore the newest, and the two feeds interleave.
std::string feedDocument(char feed, const std::string& base, const QDateTime& published) {
    std::string items;
    for (int number = 1; number <= articlesPerFeed; ++number) {
        // The same id, such as "A2", is the item's guid and the last part of its page path, so
        // articleLink('A', 2) names the link written here.
        const std::string id = std::string(1, feed) + std::to_string(number);
        items += "<item><title>" + std::string(1, feed) + " " + std::to_string(number) + "</title><link>" + base +
                 "/pages/" + id + "</link><guid>" + id + "</guid><pubDate>" + rssDate(published, 10 * number + 5 * (feed - 'A')) +
                 "</pubDate><description>Words about " + LoopbackFeeds::wordOf(feed, number) + "</description></item>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>Feed " +
           std::string(1, feed) + "</title><link>" + base + "/</link>" + items + "</channel></rss>";
}

}  // namespace

// Waits at most ten seconds, then returns whatever standard output has arrived by then; stderr is
// not included. Trimming removes the trailing newline that xdotool prints. A program that fails to
// start gives an empty string.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Routes are registered before start() at the end. A feed path matches a single word character,
// such as /a.xml, and a page path matches any word after /pages/, including "linked".
LoopbackFeeds::LoopbackFeeds() {
    server_.server().Get(R"(/(\w)\.xml)", [this](const httplib::Request& request, httplib::Response& response) {
        {
            // Handlers run on the server's threads while tests call fetches(), so the count is
            // taken under the mutex.
            std::lock_guard lock(mutex_);
            ++fetches_[request.path];
        }
        // feedURL puts the letter in lower case; uppercasing it restores 'A' or 'B', so item ids
        // and wordOf's row choice match those of articleLink.
        const char feed = static_cast<char>(std::toupper(request.matches[1].str()[0]));
        // url("/") ends in a slash. Dropping it keeps base + "/pages/..." from doubling the slash.
        const std::string root = server_.url("/");
        response.set_content(feedDocument(feed, root.substr(0, root.size() - 1), published_),
                             "application/rss+xml");
    });
    server_.server().Get(R"(/pages/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
        {
            // A unique_lock is needed for the condition variable. The fetch is counted before the
            // wait, so a test can see that a held request has arrived. After 30 s the predicate is
            // ignored and the page is answered anyway.
            std::unique_lock lock(mutex_);
            ++fetches_[request.path];
            released_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
        }
        // The background #ff00ff is pageColour. The link points to /pages/linked, which this same
        // route serves.
        response.set_content("<html><head><title>Page " + request.matches[1].str() +
                                 "</title></head><body style=\"background:#ff00ff\"><article><h1>Page</h1><p>" +
                                 std::string(40, 'w') + " text of the <a href=\"/pages/linked\">page</a>.</p></article></body></html>",
                             "text/html");
    });
    server_.start();
}

// Held requests go before the server waits for them to end.
LoopbackFeeds::~LoopbackFeeds() { holdPages(false); }

// The flag is changed under the lock and the notify comes after it. Waiting handlers re-check
// held_ through their predicate, so setting true wakes them only to wait again.
void LoopbackFeeds::holdPages(bool held) {
    {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    released_.notify_all();
}

// Lowercases the letter, so feedURL('a') and feedURL('A') give the same address.
std::string LoopbackFeeds::feedURL(char feed) const {
    return server_.url("/" + std::string(1, static_cast<char>(std::tolower(feed))) + ".xml");
}

// Keeps the feed letter's case, so the path matches the links in the feed document and the keys
// counted by fetches().
std::string LoopbackFeeds::articleLink(char feed, int number) const {
    return server_.url("/pages/" + std::string(1, feed) + std::to_string(number));
}

// The key is the exact request path, such as "/a.xml" or "/pages/A1". A path never requested gives
// 0.
int LoopbackFeeds::fetches(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = fetches_.find(path);
    return found == fetches_.end() ? 0 : found->second;
}

RunningProgram::RunningProgram(const LoopbackFeeds&, const QStringList& arguments)
    : notifications_(QStringLiteral("app-notifications")) {
    // A function-local static: one backend for the whole test process, made on the first
    // construction, whose address goes into every run's settings.
    static BackendStub backend;
    const auto& root = folder_.path();
    for (const char* name : {"config", "data", "cache", "runtime", "bin"}) std::filesystem::create_directories(root / name);
    // The XDG base directory rules want the runtime folder accessible to its owner alone;
    // owner_all sets exactly that mode.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    {
        // The browser: records each address it is asked to open.
        std::ofstream script(root / "bin" / "xdg-open");
        // Appends each first argument as a line to root/opened, which opened() reads back. The
        // enclosing braces close the stream, so the script is flushed before it is made
        // executable.
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root / "opened").string() << "'\n";
    }
    std::filesystem::permissions(root / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    environment_ = QProcessEnvironment::systemEnvironment();
    const auto path = [&](const char* name) { return QString::fromStdString((root / name).string()); };
    environment_.insert("HOME", QString::fromStdString(root.string()));
    environment_.insert("XDG_CONFIG_HOME", path("config"));
    environment_.insert("XDG_DATA_HOME", path("data"));
    environment_.insert("XDG_CACHE_HOME", path("cache"));
    environment_.insert("XDG_RUNTIME_DIR", path("runtime"));
    // The run's bin folder comes first, so its xdg-open is found before any on the system.
    environment_.insert("PATH", path("bin") + ":" + environment_.value("PATH"));
    // The cloud file is the same path that cloudFile() returns.
    environment_.insert("TALLOWMERE_CLOUD", QStringLiteral("file:%1?account=reader").arg(path("cloud.sqlite")));
    {
        // Not a first launch: the default feeds, which live outside, are never fetched.
        defaults::UserDefaults settings(settingsFile());
        settings.set("FirstLaunch", false);
        settings.set(TallowmereManager::backendURLKey, backend.baseURL());
        // The settings are written out before the program starts, so its first read finds them.
        settings.synchronize();
    }
    process_.setProcessEnvironment(environment_);
    // Merged channels make output() hold both stdout and stderr, which is printed when no window
    // appears.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(TALLOWMERE_PROGRAM), arguments);
    EXPECT_TRUE(process_.waitForStarted(5000));
    // Waits up to 30 s for a first visible window and keeps the largest as the main one.
    EXPECT_TRUE(waitUntil(
        [&] {
            auto windows = visibleWindows();
            if (!windows.empty()) mainWindow_ = windows.front();
            return !windows.empty();
        },
        30000))
        << output().toStdString();
}

// Members are destroyed after this body in reverse order: process_ first and folder_ last, so the
// temporary home is removed only after the process has been killed.
RunningProgram::~RunningProgram() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool RunningProgram::waitForExit(int timeoutMs) {
    return waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
}

// readAll consumes the buffer, so each call returns only what arrived since the previous one.
QString RunningProgram::output() { return QString::fromUtf8(process_.readAll()); }

// Without a running process, the result is empty rather than windows from some other pid.
std::vector<QString> RunningProgram::visibleWindows() const {
    std::vector<QString> windows;
    if (!alive()) return windows;
    const auto found = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid())});
    for (const auto& line : found.split('\n', Qt::SkipEmptyParts)) {
        // The main window is the largest.
        windows.push_back(line);
    }
    // Each comparison runs xdotool twice. A window whose geometry cannot be read counts as area 0
    // and sorts last.
    std::sort(windows.begin(), windows.end(), [](const QString& left, const QString& right) {
        auto area = [](const QString& window) {
            const auto shape = run("xdotool", {"getwindowgeometry", "--shell", window});
            int width = 0, height = 0;
            for (const auto& line : shape.split('\n')) {
                if (line.startsWith("WIDTH=")) width = line.mid(6).toInt();
                if (line.startsWith("HEIGHT=")) height = line.mid(7).toInt();
            }
            return width * height;
        };
        return area(left) > area(right);
    });
    return windows;
}

void RunningProgram::focus(const QString& window) const { run("xdotool", {"windowfocus", "--sync", window}); }

// xdotool prints nothing for a window that is gone, and empty output triggers a new search. If no
// window is visible, the old id is returned.
QString RunningProgram::mainWindow() const {
    const bool exists = !run("xdotool", {"getwindowgeometry", mainWindow_}).isEmpty();
    if (!exists) {
        const auto windows = visibleWindows();
        if (!windows.empty()) mainWindow_ = windows.front();
    }
    return mainWindow_;
}

void RunningProgram::focusMain() const { focus(mainWindow()); }

void RunningProgram::key(const QString& keys) const {
    // "ctrl+f Return" becomes two keystrokes, 30 ms apart.
    run("xdotool", QStringList{"key", "--delay", "30"} + keys.split(' ', Qt::SkipEmptyParts));
}

void RunningProgram::type(const QString& text) const { run("xdotool", {"type", "--delay", "20", text}); }

// Both commands run in one xdotool call. --window makes x and y relative to the main window;
// button 1 is the left button.
void RunningProgram::click(int x, int y, int button) const {
    run("xdotool", {"mousemove", "--window", mainWindow(), QString::number(x), QString::number(y), "click",
                    QString::number(button)});
}

QImage RunningProgram::grabMain(const QString& name) const { return grabWindow(mainWindow(), name); }

// Reads the window's position and size from xdotool's shell output. It then grabs that rectangle
// of the whole screen (window 0), so anything lying over the window is in the picture too.
QImage RunningProgram::grabWindow(const QString& window, const QString& name) {
    const auto shape = run("xdotool", {"getwindowgeometry", "--shell", window});
    int x = 0, y = 0, width = 0, height = 0;
    for (const auto& line : shape.split('\n')) {
        if (line.startsWith("X=")) x = line.mid(2).toInt();
        if (line.startsWith("Y=")) y = line.mid(2).toInt();
        if (line.startsWith("WIDTH=")) width = line.mid(6).toInt();
        if (line.startsWith("HEIGHT=")) height = line.mid(7).toInt();
    }
    QImage picture = QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height).toImage();
    if (!name.isEmpty()) {
        // The folder is made before each save.
        QDir().mkpath(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR));
        picture.save(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/app-%1.png").arg(name));
    }
    return picture;
}

std::string RunningProgram::query(const std::string& sql) const { return query(storeFile(), sql); }

// The .timeout makes sqlite3 wait up to 5 s for a lock the running program holds, rather than
// failing at once. Errors go to stderr, so a failed query returns "".
std::string RunningProgram::query(const std::filesystem::path& file, const std::string& sql) {
    QProcess sqlite;
    sqlite.start("sqlite3", {"-readonly", "-cmd", ".timeout 5000", QString::fromStdString(file.string()),
                             QString::fromStdString(sql)});
    sqlite.waitForFinished(10000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed().toStdString();
}

std::filesystem::path RunningProgram::storeFile() const {
    // Lies under the data folder given to the program as XDG_DATA_HOME.
    return folder_.path() / "data" / "Tallowmere" / "Tallowmere.sqlite";
}

std::filesystem::path RunningProgram::indexFile() const {
    return folder_.path() / "data" / "Tallowmere" / "Tallowmere.index";
}

std::filesystem::path RunningProgram::cloudFile() const { return folder_.path() / "cloud.sqlite"; }

// One line per xdg-open call, in call order. If the file was never written it cannot be opened,
// and no lines are read.
std::vector<std::string> RunningProgram::opened() const {
    std::vector<std::string> lines;
    std::ifstream file(folder_.path() / "opened");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

std::filesystem::path RunningProgram::settingsFile() const {
    // Under the folder given as XDG_CONFIG_HOME; the constructor writes it before the first start.
    return folder_.path() / "config" / "Tallowmere" / "settings.json";
}

// Uses the same environment, so the second copy sees the same home, settings and runtime folder as
// the running one. Returns -1 when the copy did not exit normally.
int RunningProgram::launchAgain(const QStringList& arguments) {
    QProcess later;
    later.setProcessEnvironment(environment_);
    later.start(QStringLiteral(TALLOWMERE_PROGRAM), arguments);
    later.waitForStarted(5000);
    waitUntil([&] { return later.state() == QProcess::NotRunning; }, 15000);
    return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
}

}  // namespace tallowmere::test
