#pragma once

#include <QDateTime>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/ui/FakeNotificationServer.h"

namespace tallowmere::test {

// The feeds the program reads: /a.xml, /b.xml and /c.xml, three articles each
// ("A 1" newest), whose links lead to /pages/<feed><n>; every page is painted
// in pageColour so that a screenshot tells the web page from the preview, and
// its text links to /pages/linked.
class LoopbackFeeds {
public:
    static inline const QColor pageColour{255, 0, 255};

    LoopbackFeeds();
    ~LoopbackFeeds();
    std::string feedURL(char feed) const;
    // While held, each page's request waits (until released, at most 30 s)
    // before it is answered: a server that does not answer.
    void holdPages(bool held);
    std::string articleLink(char feed, int number) const;
    int fetches(const std::string& path) const;
    // The one word of an article's text that no other article holds.
    static std::string wordOf(char feed, int number);

private:
    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, int> fetches_;
    std::condition_variable released_;
    bool held_ = false;
    // Every fetch dates the articles from this one moment: dates taken at each
    // fetch would put feed B's articles before feed A's whenever the two
    // fetches lie more than a few seconds apart, as on a loaded machine.
    const QDateTime published_ = QDateTime::currentDateTimeUtc();
};

// One run of the program as the user starts it: its own XDG folders, an
// embedded cloud file, the backend stand-in's address, a recording xdg-open
// first on PATH, on the display and session bus of the test.
class RunningProgram {
public:
    explicit RunningProgram(const LoopbackFeeds& feeds, const QStringList& arguments);
    ~RunningProgram();

    bool alive() const { return process_.state() == QProcess::Running; }
    bool waitForExit(int timeoutMs = 15000);
    int exitCode() const { return process_.exitCode(); }
    QString output();
    qint64 pid() const { return process_.processId(); }

    // Window ids (xdotool's) of the program's visible windows, the main one first.
    std::vector<QString> visibleWindows() const;
    QString mainWindow() const;
    // Brings the main window's input focus back, as a click on its frame would.
    void focusMain() const;
    void focus(const QString& window) const;
    // Keys as xdotool names them, to whichever window has the input focus.
    void key(const QString& keys) const;
    void type(const QString& text) const;
    // A click in the main window's coordinates.
    void click(int x, int y, int button = 1) const;
    // The main window's whole picture as the screen shows it.
    QImage grabMain(const QString& name = {}) const;
    // Any window's picture, wherever it stands on the screen; saved as
    // app-<name>.png when named.
    static QImage grabWindow(const QString& window, const QString& name = {});

    // One value of the store, by a read-only query of its SQLite file.
    std::string query(const std::string& sql) const;
    // The same of any SQLite file.
    static std::string query(const std::filesystem::path& file, const std::string& sql);
    // The SQLite files the program writes: the store, the search index and the cloud file.
    std::filesystem::path storeFile() const;
    std::filesystem::path indexFile() const;
    std::filesystem::path cloudFile() const;
    std::vector<std::string> opened() const;
    const FakeNotificationServer& notifications() const { return notifications_; }
    std::filesystem::path settingsFile() const;
    std::filesystem::path home() const { return folder_.path(); }
    // Starts a second copy with these arguments and waits for its end.
    int launchAgain(const QStringList& arguments);

private:
    TempDir folder_;
    FakeNotificationServer notifications_;
    QProcessEnvironment environment_;
    QProcess process_;
    // The largest window first seen; found again if the program replaced it
    // (a window's native window can be made anew while the program starts).
    mutable QString mainWindow_;
};

// Runs a command and returns what it printed.
QString run(const QString& program, const QStringList& arguments);

}  // namespace tallowmere::test
