// Every command of the window, chosen as the user chooses it (its key, its
// menu entry, its context-menu entry, its toolbar button) in the program
// itself, with the effect the user sees checked for each. The rows of one
// group share one run of the program, in order; each row first brings the
// window to its own starting point, and a row that failed or ended the run
// has the next row start on a new one.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "app/RootWindow.h"
#include "app/RunningProgram.h"
#include "store/DefaultConfig.h"
#include "support/ui/UiWait.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

// The program under test runs beside the others and, in the sanitizers' build,
// several times slower: its effects are given this long by default.
bool programWaits(const std::function<bool()>& done, int timeoutMs = 20000) { return waitUntil(done, timeoutMs); }

// Places in the main window (1200 × 800 at its first start), from its screenshots.
namespace at {
constexpr int menuBarY = 8, firstMenuX = 12;
constexpr int allArticles = 72, unread = 100, today = 128, starred = 156;
constexpr int firstNode = 240, nodeHeight = 28;  // the sidebar lists the feed added last first
constexpr int sidebarX = 90;
constexpr int listX = 410, firstArticle = 115, articleHeight = 115;
constexpr int toolbarY = 38;
constexpr int refreshButton = 230, markAllRead = 271, searchButton = 550, clearSearch = 369, closeSearch = 550;
constexpr int readerStar = 592, readerNext = 885, previewSegment = 1118, webSegment = 1146, openInBrowser = 1180;
constexpr int readerX = 880, readerY = 400;
}  // namespace at

// The sidebar row of the node that is `place`th from the top (0 the first).
int nodeY(int place) { return at::firstNode + place * at::nodeHeight; }

// All Articles lists A 1, B 1, A 2, B 2, A 3, B 3 (newest first).
int placeInAll(char feed, int number) { return 2 * (number - 1) + (feed == 'A' ? 0 : 1); }
int articleY(int place) { return at::firstArticle + place * at::articleHeight; }

const QString sentinel = QStringLiteral("(nothing copied)");

QString selectedLink(RunningProgram& app, int timeoutMs = 3000);

// What is shared by the rows of one group.
struct Session {
    LoopbackFeeds feeds;
    RootWindow root;
    std::unique_ptr<RunningProgram> program;
    // Taken before each row acts.
    std::size_t openedBefore = 0;
    std::size_t notifiedBefore = 0;
    std::size_t messagesBefore = 0;
    std::map<std::string, int> fetchesBefore;
    // What a row expects, noted before it acts.
    QString expected;
    // The article list's toolbar showing its buttons, as noted by a row.
    QImage buttonsRow;

    RunningProgram& app() {
        if (!program || !program->alive()) start();
        return *program;
    }
    void start() {
        program.reset();
        program = std::make_unique<RunningProgram>(feeds, QStringList{link('A')});
        EXPECT_TRUE(programWaits([&] { return program->query("SELECT count(*) FROM article") == "3"; }, 20000))
            << program->output().toStdString();
        EXPECT_EQ(program->launchAgain({link('B')}), 0);
        EXPECT_TRUE(programWaits([&] { return program->query("SELECT count(*) FROM article") == "6"; }, 20000));
        // The window as the user finds it after adding the feeds: focused, the
        // feed added last selected.
        program->focusMain();
        EXPECT_TRUE(programWaits([&] { return selectedLinkOf(*program) == articleLinkOf('B', 1); }, 20000));
    }
    QString articleLinkOf(char feed, int number) const { return QString::fromStdString(feeds.articleLink(feed, number)); }
    static QString selectedLinkOf(RunningProgram& app);
    QString link(char feed) const { return QString::fromStdString("feed://" + feeds.feedURL(feed).substr(7)); }

    void snapshot() {
        QGuiApplication::clipboard()->setText(sentinel);
        programWaits([&] { return QGuiApplication::clipboard()->text() == sentinel; }, 2000);
        openedBefore = app().opened().size();
        notifiedBefore = app().notifications().notified().size();
        messagesBefore = root.messages().size();
        for (const char* path : {"/a.xml", "/b.xml", "/c.xml", "/pages/A1", "/pages/B1", "/pages/A2", "/pages/B2"})
            fetchesBefore[path] = feeds.fetches(path);
    }
    bool fetchedAgain(const std::string& path, int timeoutMs = 15000) {
        return programWaits([&] { return feeds.fetches(path) > fetchesBefore[path]; }, timeoutMs);
    }
};

Session& session() {
    static auto* shared = new Session;
    return *shared;
}

void setClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    programWaits([&] { return QGuiApplication::clipboard()->text() == text; }, 2000);
}

QString clipboardOnceChanged(int timeoutMs = 6000) {
    programWaits([] { return QGuiApplication::clipboard()->text() != sentinel; }, timeoutMs);
    const QString text = QGuiApplication::clipboard()->text();
    return text == sentinel ? QString() : text;
}

QString articleLink(char feed, int number) { return QString::fromStdString(session().feeds.articleLink(feed, number)); }
QString feedURL(char feed) { return QString::fromStdString(session().feeds.feedURL(feed)); }

// The link of the article the list has selected, as Copy Article URL copies it.
QString selectedLink(RunningProgram& app, int timeoutMs) {
    setClipboard(sentinel);
    app.key("ctrl+shift+c");
    return clipboardOnceChanged(timeoutMs);
}

QString Session::selectedLinkOf(RunningProgram& app) { return selectedLink(app); }

bool selectedBecomes(RunningProgram& app, const QString& link) {
    QString last;
    const bool reached = programWaits([&] { return (last = selectedLink(app)) == link; }, 10000);
    if (!reached) ADD_FAILURE() << "selected " << last.toStdString() << ", not " << link.toStdString();
    return reached;
}

std::string articleValue(RunningProgram& app, const QString& link, const std::string& expression) {
    return app.query("SELECT " + expression + " FROM article WHERE link = '" + link.toStdString() + "'");
}

// "1" when the article is read, "0" when unread, empty when it is not stored.
std::string readInStore(RunningProgram& app, const QString& link) {
    return articleValue(app, link, "unreadInFeed_id IS NULL");
}

bool becomesRead(RunningProgram& app, const QString& link, bool read) {
    return programWaits([&] { return readInStore(app, link) == (read ? "1" : "0"); }, 8000);
}

bool becomesStarred(RunningProgram& app, const QString& link, bool starred) {
    return programWaits([&] { return articleValue(app, link, "starredInFeed_id IS NOT NULL") == (starred ? "1" : "0"); },
                     8000);
}

std::string unreadCount(RunningProgram& app) { return app.query("SELECT count(*) FROM article WHERE unreadInFeed_id"); }

bool lastOpened(RunningProgram& app, const QString& link) {
    return programWaits(
        [&] {
            auto opened = app.opened();
            return opened.size() > session().openedBefore && QString::fromStdString(opened.back()) == link;
        },
        8000);
}

// Whether the reader shows the web page (painted in the page colour).
bool readerShowsWebPage(RunningProgram& app) {
    const QImage picture = app.grabMain();
    return picture.pixelColor(at::readerX, at::readerY) == LoopbackFeeds::pageColour;
}

// A window of the program that `before` did not hold: a menu, a dialog.
QString newWindow(RunningProgram& app, const std::vector<QString>& before, const QString& besides = {},
                  int timeoutMs = 8000) {
    QString found;
    programWaits(
        [&] {
            for (const QString& window : app.visibleWindows()) {
                if (window != besides && std::find(before.begin(), before.end(), window) == before.end()) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// The title a window of the program shows.
QString windowName(const QString& window) { return run("xdotool", {"getwindowname", window}).trimmed(); }

// The program shows one window besides the main one, with a title that `named` accepts.
bool secondWindowNamed(RunningProgram& app, const std::function<bool(const QString&)>& named, int timeoutMs = 10000) {
    QString last;
    const bool shown = programWaits(
        [&] {
            const auto windows = app.visibleWindows();
            if (windows.size() != 2) return false;
            last = windowName(windows.back());
            return named(last);
        },
        timeoutMs);
    if (!shown) ADD_FAILURE() << "the second window is " << (last.isEmpty() ? "missing" : "titled " + last.toStdString());
    return shown;
}

bool windowGoes(RunningProgram& app, const QString& window, int timeoutMs = 8000) {
    return programWaits(
        [&] {
            const auto windows = app.visibleWindows();
            return std::find(windows.begin(), windows.end(), window) == windows.end();
        },
        timeoutMs);
}

// Opens the bar's first menu with a click on its title and returns the menu.
// Under a loaded ASan run the first click has once opened no menu the test
// could see in 8 s, with nothing else of the program shown afterwards; a user
// clicks again, and so does this, after printing the windows shown, so that
// the cause can be told from the log.
QString openFirstMenu(RunningProgram& app, const std::vector<QString>& before) {
    app.click(at::firstMenuX, at::menuBarY);
    QString open = newWindow(app, before, {}, 5000);
    if (!open.isEmpty()) return open;
    auto describe = [](const std::vector<QString>& windows) {
        std::string text;
        for (const QString& window : windows) {
            const auto shape = run("xdotool", {"getwindowgeometry", "--shell", window}).replace('\n', ' ');
            text += "\n  " + window.toStdString() + " \"" + windowName(window).toStdString() + "\" " + shape.toStdString();
        }
        return text;
    };
    std::cout << "the first click on the menu bar opened nothing; shown before it:" << describe(before)
              << "\nshown now:" << describe(app.visibleWindows()) << std::endl;
    const auto now = app.visibleWindows();
    app.click(at::firstMenuX, at::menuBarY);
    return newWindow(app, now);
}

// The entries of the menu bar, menu by menu, in order, separators left out.
struct BarMenu {
    const char* title;
    std::vector<const char*> entries;
};
const std::vector<BarMenu> menuBar = {
    {"app", {"about", "preferences", "hide", "quit"}},
    {"file", {"import_opml", "export_opml", "close_window"}},
    {"edit", {"cut", "copy", "copy_article_url", "paste", "select_all"}},
    {"view", {"all_articles", "unread_articles", "today_articles", "starred_articles"}},
    {"feeds", {"refresh_feeds", "next_feed", "previous_feed", "add_feed"}},
    {"articles",
     {"next_article", "previous_article", "mark_as_unread", "mark_as_starred", "view_in_preview_mode",
      "view_in_web_mode", "view_in_default_browser", "show_full_article", "show_oldest_unread_first",
      "show_newest_unread_first", "group_by_feed", "mark_listed_articles_as_read", "search_articles"}},
    {"filters", {"all_articles", "unread_articles", "today_articles", "starred_articles"}},
    {"window", {"minimize", "zoom", "bring_all_to_front"}},
    {"help", {"tallowmere_website", "privacy_policy", "terms_of_service"}},
};
// While the article list has the focus, the Edit menu offers only these.
const std::set<std::string> editEntriesForTheList = {"copy_article_url", "select_all"};

// Chooses an entry of the menu bar with the pointer and the keys, as the
// user does: a click on the first title, Right to the menu, Down to the
// entry (counting the enabled entries only), Return. Each step waits for
// the menu it opens.
void chooseMenuEntry(RunningProgram& app, const std::string& title, const std::string& entry,
                     const std::set<std::string>& disabled = {}) {
    int menu = -1, place = -1;
    for (std::size_t index = 0; index < menuBar.size(); ++index) {
        if (menuBar[index].title != title) continue;
        menu = static_cast<int>(index);
        int enabled = 0;
        for (const char* name : menuBar[index].entries) {
            if (name == entry) place = enabled;
            if (!disabled.count(name)) ++enabled;
        }
    }
    ASSERT_GE(place, 0) << title << " / " << entry;
    const auto before = app.visibleWindows();
    QString open = openFirstMenu(app, before);
    ASSERT_FALSE(open.isEmpty()) << "the first menu did not open";
    for (int step = 0; step < menu; ++step) {
        app.key("Right");
        const QString next = newWindow(app, before, open);
        ASSERT_FALSE(next.isEmpty()) << "menu " << step + 1 << " did not open";
        open = next;
    }
    // A menu opened from the keyboard starts on its first entry; one opened by a click on none.
    app.key(QStringLiteral("Down ").repeated(menu == 0 ? place + 1 : place) + " Return");
    EXPECT_TRUE(windowGoes(app, open)) << "the menu stayed open";
}

// The on/off marks in a picture of an open menu, top to bottom: each
// checkable entry draws a box left of its title, with a tick in it when on.
std::vector<bool> marksIn(const QImage& picture) {
    std::vector<bool> marks;
    if (picture.isNull()) return marks;
    // The menu's own background, and the column where the boxes stand.
    const int background = qGray(picture.pixel(2, picture.height() / 2));
    constexpr int boxLeft = 4, boxRight = 26;
    auto differs = [&](int x, int y, int by) { return std::abs(qGray(picture.pixel(x, y)) - background) > by; };
    int bandTop = -1;
    for (int y = 0; y <= picture.height(); ++y) {
        // The entry under the keyboard is drawn highlighted across the whole menu.
        bool drawn = false;
        const bool highlighted = y < picture.height() && differs(1, y, 30);
        for (int x = boxLeft; y < picture.height() && !highlighted && x < boxRight && !drawn; ++x) drawn = differs(x, y, 30);
        if (drawn && bandTop < 0) bandTop = y;
        if (drawn || bandTop < 0) continue;
        // A box is as tall as it is wide; a separator is a line.
        if (y - bandTop >= 8) {
            int ink = 0;
            for (int row = bandTop + 3; row < y - 3; ++row) {
                for (int x = boxLeft; x < boxRight; ++x) ink += differs(x, row, 100) ? 1 : 0;
            }
            marks.push_back(ink > 6);
        }
        bandTop = -1;
    }
    return marks;
}

// The marks of a menu of the bar that holds `boxes` checkable entries, read
// once the open menu shows them all.
std::vector<bool> menuMarks(RunningProgram& app, const std::string& title, std::size_t boxes) {
    std::size_t menu = 0;
    while (menu < menuBar.size() && menuBar[menu].title != title) ++menu;
    std::vector<bool> marks;
    const auto before = app.visibleWindows();
    QString open = openFirstMenu(app, before);
    EXPECT_FALSE(open.isEmpty()) << "the first menu did not open";
    for (std::size_t step = 0; step < menu && !open.isEmpty(); ++step) {
        app.key("Right");
        open = newWindow(app, before, open);
    }
    if (open.isEmpty()) return marks;
    const QString name = QStringLiteral("menu-marks-%1").arg(QString::fromStdString(title));
    EXPECT_TRUE(programWaits(
        [&] { return (marks = marksIn(RunningProgram::grabWindow(open, name))).size() == boxes; }, 8000))
        << marks.size() << " boxes seen";
    // Escape closes the menu, then leaves the bar.
    app.key("Escape Escape");
    EXPECT_TRUE(windowGoes(app, open));
    return marks;
}

std::set<std::string> allBut(const std::string& title, const std::set<std::string>& enabled) {
    std::set<std::string> disabled;
    for (const auto& menu : menuBar) {
        if (menu.title != title) continue;
        for (const char* name : menu.entries) {
            if (!enabled.count(name)) disabled.insert(name);
        }
    }
    return disabled;
}

// Opens the context menu of the row under the point and chooses its entry
// by its place among the enabled entries; then, for a submenu, the
// submenu's entry by its place.
void chooseContextEntry(RunningProgram& app, int x, int y, int entry, std::optional<int> subentry = std::nullopt) {
    const auto before = app.visibleWindows();
    app.click(x, y, 3);
    const QString menu = newWindow(app, before);
    ASSERT_FALSE(menu.isEmpty()) << "no context menu";
    app.key(QStringLiteral("Down ").repeated(entry + 1));
    if (subentry) {
        app.key("Right");
        const QString submenu = newWindow(app, before, menu);
        ASSERT_FALSE(submenu.isEmpty()) << "no submenu";
        app.key(QStringLiteral("Down ").repeated(*subentry));
    }
    app.key("Return");
    EXPECT_TRUE(windowGoes(app, menu)) << "the context menu stayed open";
}

using Step = std::function<void(RunningProgram&)>;

struct Row {
    const char* name;
    Step prepare;  // brings the window to the row's starting point, with any command
    Step act;      // the command, as the user chooses it
    Step check;
    Step tidy = {};              // leaves the window as the next rows expect it
    const char* skip = nullptr;  // a known fault that breaks the row
};

std::string rowName(const testing::TestParamInfo<Row>& info) { return info.param.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

bool endsTheRun(const char* name) {
    const std::string_view text(name);
    return text.find("Quit") != text.npos || text.find("CloseWindow") != text.npos;
}

class Command : public testing::TestWithParam<Row> {
protected:
    void runRow() {
        const Row& row = GetParam();
        if (row.skip) GTEST_SKIP() << row.skip;
        auto& app = session().app();
        ASSERT_TRUE(app.alive());
        app.focusMain();
        if (row.prepare) row.prepare(app);
        if (HasFailure()) {
            ADD_FAILURE() << "the row's starting point was not reached";
            return endFailedRow(app);
        }
        session().snapshot();
        row.act(app);
        row.check(app);
        // No command notifies: what the desktop shows comes from new articles only.
        const auto& notified = app.notifications().notified();
        for (std::size_t index = session().notifiedBefore; index < notified.size(); ++index)
            ADD_FAILURE() << "notified: " << notified[index].summary.toStdString() << " / " << notified[index].body.toStdString();
        if (!endsTheRun(row.name)) {
            EXPECT_TRUE(app.alive()) << app.output().toStdString();
        }
        if (!HasFailure() && row.tidy) row.tidy(app);
        if (HasFailure()) endFailedRow(app);
    }
    void endFailedRow(RunningProgram& app) {
        if (app.alive()) app.grabMain(QString::fromUtf8(GetParam().name));
        std::cout << "The program's output:\n" << app.output().toStdString() << std::endl;
        // The next row starts on a new run rather than on what this one left.
        session().program.reset();
    }
    static void TearDownTestSuite() { session().program.reset(); }
};

TEST_P(Command, HasItsEffectAndTheProgramLives) { runRow(); }

// --- Steps --------------------------------------------------------------------

Step key(const char* keys) {
    return [keys](RunningProgram& app) { app.key(keys); };
}
Step typed(const char* text) {
    return [text](RunningProgram& app) { app.type(text); };
}
Step menu(const char* title, const char* entry, std::set<std::string> disabled = {}) {
    return [=](RunningProgram& app) { chooseMenuEntry(app, title, entry, disabled); };
}
Step clipboardHolds(const char* text) {
    return [=](RunningProgram&) { setClipboard(QString::fromUtf8(text)); };
}
Step clickAt(int x, int y) {
    return [=](RunningProgram& app) { app.click(x, y); };
}
Step toolbar(int x) { return clickAt(x, at::toolbarY); }
Step steps(std::vector<Step> all) {
    return [all](RunningProgram& app) {
        for (const auto& step : all) step(app);
    };
}

Step selects(char feed, int number) {
    return [=](RunningProgram& app) { EXPECT_TRUE(selectedBecomes(app, articleLink(feed, number))); };
}
// Notes what the row is to select, read from the store before the row acts.
Step expecting(std::function<QString(RunningProgram&)> link) {
    return [=](RunningProgram& app) { session().expected = link(app); };
}
Step selectsExpected() {
    return [](RunningProgram& app) {
        ASSERT_FALSE(session().expected.isEmpty());
        EXPECT_TRUE(selectedBecomes(app, session().expected));
    };
}
// The list is shown with its first row selected, in All Articles, and the
// article list has the focus.
// Clicks the list's row until it is the article selected: a click that
// came before the list took in a new selection in the sidebar landed on
// the list that was shown before.
// A sidebar row to click again now and then (a click on the row already
// selected changes nothing): a loaded run once lost the first click on All
// Articles, right after the program started, and the list never changed.
void clickUntilSelected(RunningProgram& app, int row, const QString& link, std::optional<int> sidebarRow = {}) {
    QString last;
    int attempt = 0;
    const bool reached = programWaits(
        [&] {
            if (sidebarRow && ++attempt % 4 == 0) app.click(at::sidebarX, *sidebarRow);
            app.click(at::listX, articleY(row));
            return (last = selectedLink(app)) == link;
        },
        15000);
    EXPECT_TRUE(reached) << "selected " << last.toStdString() << ", not " << link.toStdString();
}
// That article selected in All Articles, by a click on its row.
Step selected(char feed, int number) {
    return [=](RunningProgram& app) {
        app.click(at::sidebarX, at::allArticles);
        clickUntilSelected(app, placeInAll(feed, number), articleLink(feed, number), at::allArticles);
    };
}
Step inAll() { return selected('A', 1); }
// All Articles grouped by feed, its first row (feed B's newest) selected.
Step groupedInAll() {
    return [](RunningProgram& app) {
        app.click(at::sidebarX, at::allArticles);
        clickUntilSelected(app, 0, articleLink('B', 1));
    };
}
// Feed B, the sidebar's first feed, shown from All Articles.
Step inFeedB() { return steps({inAll(), clickAt(at::sidebarX, nodeY(0)), selects('B', 1)}); }
// A feed (or folder) of the sidebar selected, by a click on its row.
Step inNode(int place) { return clickAt(at::sidebarX, nodeY(place)); }
Step isRead(char feed, int number, bool read) {
    return [=](RunningProgram& app) { EXPECT_TRUE(becomesRead(app, articleLink(feed, number), read)); };
}
Step isStarred(char feed, int number, bool starred) {
    return [=](RunningProgram& app) { EXPECT_TRUE(becomesStarred(app, articleLink(feed, number), starred)); };
}
// That article unread again, the list back on All Articles' first row.
Step unreadAgain(char feed, int number) {
    return steps({selected(feed, number), key("u"), isRead(feed, number, false), inAll()});
}
// The key toggles the star: it is pressed only on an article without one.
Step starredAgain(char feed, int number) {
    return steps({selected(feed, number),
                  [=](RunningProgram& app) {
                      if (articleValue(app, articleLink(feed, number), "starredInFeed_id IS NOT NULL") != "1") app.key("s");
                  },
                  isStarred(feed, number, true), inAll()});
}
Step unstarredAgain(char feed, int number) {
    return steps({selected(feed, number),
                  [=](RunningProgram& app) {
                      if (articleValue(app, articleLink(feed, number), "starredInFeed_id IS NOT NULL") == "1") app.key("s");
                  },
                  isStarred(feed, number, false), inAll()});
}
Step opens(char feed, int number) {
    return [=](RunningProgram& app) {
        EXPECT_TRUE(lastOpened(app, articleLink(feed, number))) << app.opened().size();
    };
}
Step opensAddress(std::string address) {
    return [=](RunningProgram& app) {
        EXPECT_TRUE(lastOpened(app, QString::fromStdString(address))) << app.opened().size();
    };
}
Step showsWebPage(bool web) {
    return [=](RunningProgram& app) { EXPECT_TRUE(programWaits([&] { return readerShowsWebPage(app) == web; }, 15000)); };
}
// The reader on that article in preview, or in web mode.
Step reading(char feed, int number, bool web) {
    return steps({selected(feed, number), key(web ? "2" : "1"), showsWebPage(web)});
}
Step fetchesPage(const char* path) {
    return [=](RunningProgram&) { EXPECT_TRUE(session().fetchedAgain(path)); };
}
// The reader's part of the main window as the screen shows it.
QImage readerPicture(RunningProgram& app) { return app.grabMain().copy(850, 60, 350, 700); }

// The preview has settled, as the user sees it before reaching for its
// link: two pictures of the reader in a row alike, the page itself not shown.
bool previewSettles(RunningProgram& app) {
    QImage last;
    const bool settled = programWaits(
        [&] {
            const QImage now = readerPicture(app);
            const bool same = !now.isNull() && now == last;
            last = now;
            return same && !readerShowsWebPage(app);
        },
        20000);
    if (!settled) ADD_FAILURE() << "the preview never settled";
    return settled;
}

QString textsLink() {
    return articleLink('B', 1).replace(QStringLiteral("/pages/B1"), QStringLiteral("/pages/linked"));
}

// Once the preview holds the link of the article's text (as it shows it
// from the article's page, a short feed text read there): a click beside
// the reader's title, then Tab to that link and Return on it. The page's
// text may come after the feed's, slowly on a loaded machine: until then
// Tab finds no link to open, and a user tries again, as does this, until
// a try opens something (the check then finds whether every address any try
// opened was that link).
Step focusesTheTextsLinkAndPressesReturn() {
    return [](RunningProgram& app) {
        if (!previewSettles(app)) return;
        for (int attempt = 0; attempt < 8; ++attempt) {
            app.click(1100, 113);
            app.key("Tab");
            app.key("Return");
            if (programWaits([&] { return app.opened().size() > session().openedBefore; }, 5000)) return;
            std::cout << "Tab and Return on the preview opened nothing; tried again" << std::endl;
        }
    };
}
// The text's link was opened, and nothing else on any try.
Step opensTheTextsLinkAlone() {
    return [](RunningProgram& app) {
        EXPECT_TRUE(lastOpened(app, textsLink())) << "the preview's text holds no link";
        const auto opened = app.opened();
        for (std::size_t index = session().openedBefore; index < opened.size(); ++index)
            EXPECT_EQ(opened[index], textsLink().toStdString())
                << "address " << index - session().openedBefore + 1 << " the tries opened";
    };
}
// In the add-feed sheet just opened: the address of feed C, then one Return,
// which adds it and closes the sheet.
Step addsFeedCInTheSheet() {
    return [](RunningProgram& app) {
        const QString sheet = newWindow(app, {app.mainWindow()});
        ASSERT_FALSE(sheet.isEmpty());
        app.focus(sheet);
        app.type(feedURL('C'));
        app.key("Return");
        EXPECT_TRUE(windowGoes(app, sheet)) << "Return in the address did not add";
    };
}
Step fetches(const char* path) {
    return [=](RunningProgram&) { EXPECT_TRUE(session().fetchedAgain(path)); };
}
Step holdsFeedC(bool held) {
    return [=](RunningProgram& app) {
        EXPECT_TRUE(programWaits(
            [&] { return app.query("SELECT count(*) FROM node WHERE url LIKE '%/c.xml'") == (held ? "1" : "0"); }));
    };
}

Step refreshes() {
    return [](RunningProgram&) {
        EXPECT_TRUE(session().fetchedAgain("/a.xml"));
        EXPECT_TRUE(session().fetchedAgain("/b.xml"));
    };
}
Step copies(std::function<QString()> text) {
    return [=](RunningProgram&) {
        const QString expected = text();
        QString last;
        EXPECT_TRUE(programWaits([&] { return (last = QGuiApplication::clipboard()->text()) == expected; }, 8000))
            << "the clipboard holds " << last.toStdString() << ", not " << expected.toStdString();
    };
}
Step allRead() {
    return [](RunningProgram& app) { EXPECT_TRUE(programWaits([&] { return unreadCount(app) == "0"; }, 8000)); };
}
// The About panel, titled with the program's name.
Step showsAbout() {
    return [](RunningProgram& app) {
        secondWindowNamed(app, [](const QString& name) { return name == QStringLiteral("Tallowmere"); });
    };
}
// The preferences window, titled with one of its panes.
Step showsPreferences() {
    return [](RunningProgram& app) {
        secondWindowNamed(app, [](const QString& name) {
            return QStringList{"General", "Notifications", "Advanced", "Phone App"}.contains(name);
        });
    };
}
Step windowCount(std::size_t count) {
    return [=](RunningProgram& app) {
        EXPECT_TRUE(programWaits([&] { return app.visibleWindows().size() == count; }, 10000))
            << app.visibleWindows().size();
    };
}
// The program has quit, and left each SQLite file it wrote whole on its
// own: a copy of the file alone, as a user moves or backs it up, holds
// every row of the file with its companions.
Step ends() {
    return [](RunningProgram& app) {
        EXPECT_TRUE(app.waitForExit());
        EXPECT_EQ(app.exitCode(), 0);
        const std::pair<std::filesystem::path, const char*> tables[] = {
            {app.storeFile(), "article"}, {app.indexFile(), "documents"}, {app.cloudFile(), "records"}};
        for (const auto& [file, table] : tables) {
            if (!std::filesystem::exists(file)) {
                ADD_FAILURE() << file << " was never written";
                continue;
            }
            TempDir elsewhere;
            std::filesystem::copy_file(file, elsewhere.path() / file.filename());
            const std::string count = std::string("SELECT count(*) FROM ") + table;
            const std::string rows = RunningProgram::query(file, count);
            EXPECT_NE(rows, "") << file;
            EXPECT_EQ(RunningProgram::query(elsewhere.path() / file.filename(), count), rows) << file;
        }
    };
}
// The search row open with that text, all of it selected.
Step searching(const char* text) {
    return steps({inAll(), key("ctrl+alt+f"), key("ctrl+a BackSpace"), typed(text)});
}
// The search closed and the list whole again.
Step searchClosed() {
    return steps({key("ctrl+alt+f"), key("ctrl+a BackSpace"), toolbar(at::closeSearch), inAll()});
}

// The newest (or oldest) article that is unread (of all or of today's),
// or starred; of every feed or of feed B.
QString articleAt(RunningProgram& app, std::string condition, const char* order, bool feedB = false) {
    if (feedB) condition += " AND link LIKE '%/pages/B%'";
    return QString::fromStdString(
        app.query("SELECT link FROM article WHERE " + condition + " ORDER BY date " + order + " LIMIT 1"));
}
const std::string unreadArticle = "unreadInFeed_id IS NOT NULL";
const std::string todayUnreadArticle =
    unreadArticle + " AND date(date, 'unixepoch', 'localtime') = date('now', 'localtime')";
QString firstUnread(RunningProgram& app) { return articleAt(app, unreadArticle, "DESC"); }
QString firstTodayUnread(RunningProgram& app) { return articleAt(app, todayUnreadArticle, "DESC"); }
QString lastTodayUnread(RunningProgram& app) { return articleAt(app, todayUnreadArticle, "ASC"); }
QString firstUnreadOfB(RunningProgram& app) { return articleAt(app, unreadArticle, "DESC", true); }
QString firstTodayUnreadOfB(RunningProgram& app) { return articleAt(app, todayUnreadArticle, "DESC", true); }
QString firstStarred(RunningProgram& app) { return articleAt(app, "starredInFeed_id IS NOT NULL", "DESC"); }
QString firstStarredOfB(RunningProgram& app) { return articleAt(app, "starredInFeed_id IS NOT NULL", "DESC", true); }

// Presses the keys that show another list, and waits until its first
// article is selected and read. The list shown before stays until the new
// one has been read from the store, so an unread article still selected
// there is passed over: the new list reads the article it selects.
Step settledIn(const char* keys) {
    return [=](RunningProgram& app) {
        app.key(keys);
        QString shown;
        EXPECT_TRUE(programWaits([&] {
            shown = selectedLink(app);
            return !shown.isEmpty() && readInStore(app, shown) == "1";
        }))
            << "no article selected and read; last selected: " << shown.toStdString();
    };
}
// The refresh button's picture, as the toolbar shows it while nothing runs.
QImage refreshButtonPicture(RunningProgram& app) {
    return app.grabMain().copy(at::refreshButton - 12, at::toolbarY - 12, 24, 24);
}
// The article list shows All Unread, its first article read; that one, now
// unread again as `u` leaves it, is noted for the check. The button's picture
// is taken while no refresh runs.
Step unreadFirstOfAllUnread() {
    return steps({unreadAgain('B', 2), unreadAgain('A', 2), inAll(), expecting(firstUnread), settledIn("ctrl+2"),
                  selectsExpected(),
                  [](RunningProgram& app) {
                      session().buttonsRow = refreshButtonPicture(app);
                      app.key("u");
                      EXPECT_TRUE(becomesRead(app, session().expected, false));
                  }});
}
// The refresh has run to its end (the button is back), and the list has
// taken its reload: the next article, chosen after it, is read, and the
// article marked unread stayed unread.
Step refreshedAndStillUnread() {
    return [](RunningProgram& app) {
        refreshes()(app);
        EXPECT_TRUE(programWaits([&] { return refreshButtonPicture(app) == session().buttonsRow; }, 20000))
            << "the refresh never ended";
        app.key("j");
        QString next;
        ASSERT_TRUE(programWaits([&] {
            next = selectedLink(app);
            return !next.isEmpty() && next != session().expected;
        }));
        EXPECT_TRUE(becomesRead(app, next, true));
        EXPECT_EQ(readInStore(app, session().expected), "0")
            << "read again by the reload";
    };
}

// A message the program sent to the window manager since the row acted.
bool askedWindowManager(const std::string& type, const QString& window, std::function<bool(const RootWindow::Message&)> what) {
    return programWaits(
        [&] {
            const auto& messages = session().root.messages();
            for (std::size_t index = session().messagesBefore; index < messages.size(); ++index) {
                const auto& message = messages[index];
                if (message.type == type && (window.isEmpty() || message.window == window) && what(message)) return true;
            }
            return false;
        },
        8000);
}
Step minimizes() {
    return [](RunningProgram& app) {
        constexpr std::uint32_t iconic = 3;
        EXPECT_TRUE(askedWindowManager("WM_CHANGE_STATE", app.mainWindow(),
                                       [](const auto& message) { return message.data[0] == iconic; }));
        // Without a window manager the window stays; a later launch brings it back.
        EXPECT_EQ(app.launchAgain({}), 0);
    };
}
Step maximizes() {
    return [](RunningProgram& app) {
        EXPECT_TRUE(askedWindowManager("_NET_WM_STATE", app.mainWindow(), [](const auto& message) {
            return message.data[0] == 1 && message.dataAtoms[0].starts_with("_NET_WM_STATE_MAXIMIZED");
        }));
    };
}

// The Articles menu marks its order (oldest first, newest first) and its grouping so.
Step articlesMarks(bool oldestFirst, bool grouped) {
    return [=](RunningProgram& app) {
        const std::vector<bool> expected = {oldestFirst, !oldestFirst, grouped};
        EXPECT_EQ(menuMarks(app, "articles", expected.size()), expected);
    };
}

// The entries of the Articles menu that act on an article of the list.
const std::set<std::string> articleCommands = {"next_article",     "previous_article",         "mark_as_unread",
                                               "mark_as_starred",  "view_in_default_browser",  "show_full_article",
                                               "mark_listed_articles_as_read"};
// The list shows no article: nothing is selected, and nothing is copied.
Step listEmpties() {
    return [](RunningProgram& app) {
        EXPECT_TRUE(programWaits([&] { return selectedLink(app, 1500).isEmpty(); })) << "the list kept its articles";
    };
}

// Nothing opened since the row acted: the reader's open button is clicked
// as a marker once the row's effect is seen, and its address must be the
// only one the opener got.
Step opensOnlyTheMarker(char feed, int number) {
    return [=](RunningProgram& app) {
        toolbar(at::openInBrowser)(app);
        EXPECT_TRUE(lastOpened(app, articleLink(feed, number)));
        const auto opened = app.opened();
        EXPECT_EQ(opened.size(), session().openedBefore + 1) << "the last address: " << (opened.empty() ? "" : opened.back());
    };
}
// A window of the program the command opened, closed with that key.
Step closesNewWindowWith(const char* keys) {
    return [=](RunningProgram& app) {
        const QString window = newWindow(app, {app.mainWindow()});
        ASSERT_FALSE(window.isEmpty()) << "no window opened";
        app.focus(window);
        app.key(keys);
        ASSERT_TRUE(windowGoes(app, window));
    };
}
// The main window takes the keys again, without a click: the next article.
// The program hands the focus back a turn after the other window went, so a
// loaded machine may still hold it elsewhere for a moment: the key is sent
// once the main window has it (and lost, failing the row, if it never does).
Step keysReachTheWindow() {
    return steps({[](RunningProgram& app) {
                      programWaits([&] { return run("xdotool", {"getwindowfocus"}) == app.mainWindow(); }, 8000);
                  },
                  key("j"), selects('B', 1)});
}

// ---------------------------------------------------------------------------
// The key commands.
// ---------------------------------------------------------------------------
const Row keyRows[] = {
    {"Ctrl1_AllArticles", inFeedB(), key("ctrl+1"), selects('A', 1)},
    {"Ctrl2_UnreadArticles", steps({inFeedB(), expecting(firstUnread)}), key("ctrl+2"),
     selectsExpected()},
    {"Ctrl3_TodayArticles", steps({inFeedB(), expecting(firstTodayUnread)}), key("ctrl+3"),
     selectsExpected()},
    {"Ctrl4_StarredArticles", steps({starredAgain('B', 2), inFeedB(), expecting(firstStarred)}), key("ctrl+4"),
     selectsExpected()},
    {"J_NextArticle", selected('A', 1), key("j"), steps({selects('B', 1), isRead('B', 1, true)})},
    {"K_PreviousArticle", selected('B', 1), key("k"), selects('A', 1)},
    {"RightBracket_NextArticle", selected('A', 1), key("bracketright"), selects('B', 1)},
    {"LeftBracket_PreviousArticle", selected('B', 1), key("bracketleft"), selects('A', 1)},
    {"Space_NextArticle", selected('A', 1), key("space"), selects('B', 1)},
    {"Space_NextArticleInWebMode", steps({reading('B', 1, true), selected('A', 1)}), key("space"), selects('B', 1)},
    {"Space_NextArticleAfterRight", steps({inFeedB(), key("Right")}), key("space"), selects('B', 2)},
    {"U_MarkAsUnread", selected('B', 1), key("u"), isRead('B', 1, false)},
    {"S_MarkAsStarred", steps({unstarredAgain('A', 2), selected('A', 2)}), key("s"), isStarred('A', 2, true)},
    {"S_Unstars", steps({starredAgain('A', 2), selected('A', 2)}), key("s"), isStarred('A', 2, false)},
    {"2_WebMode", reading('B', 1, false), key("2"), showsWebPage(true)},
    {"1_PreviewMode", reading('B', 1, true), key("1"), showsWebPage(false)},
    {"3_OpensInBrowser", selected('B', 1), key("3"), opens('B', 1)},
    {"F_ShowFullArticle", reading('B', 1, false), key("f"), fetchesPage("/pages/B1")},
    {"Return_OpensInBrowser", selected('B', 1), key("Return"), opens('B', 1)},
    {"TabReturn_OpensTheLinkOfTheArticlesText", reading('B', 1, false), focusesTheTextsLinkAndPressesReturn(),
     opensTheTextsLinkAlone()},
    {"KeypadEnter_OpensInBrowser", selected('B', 1), key("KP_Enter"), opens('B', 1)},
    // Return in the search field runs the search, and opens nothing.
    {"Return_InSearchFiltersOnly", searching("anise"), key("Return"), steps({selects('A', 3), opensOnlyTheMarker('A', 3)}),
     searchClosed()},
    {"Escape_AddFeedSheetGivesTheKeysBack", inAll(), steps({key("ctrl+alt+a"), closesNewWindowWith("Escape")}),
     keysReachTheWindow()},
    {"RightArrow_WebModeFromTheList", reading('B', 1, false), key("Right"), showsWebPage(true)},
    {"RightArrow_FocusesTheList", inFeedB(), key("Right"),
     // The list's own Down then moves its selection, not the sidebar's.
     steps({key("Down"), selects('B', 2)})},
    {"LeftArrow_PreviewModeFromWeb", reading('B', 1, true), key("Left"), showsWebPage(false)},
    {"LeftArrow_FocusesTheSidebar", steps({inFeedB(), clickAt(at::listX, articleY(0)), selects('B', 1)}),
     key("Left"),
     // The sidebar's Down then moves on from feed B to feed A.
     steps({key("Down"), selects('A', 1)})},
    {"CtrlShiftA_OldestUnreadFirst", steps({unreadAgain('B', 3), unreadAgain('A', 1), settledIn("ctrl+3"), expecting(lastTodayUnread)}),
     key("ctrl+shift+a"), selectsExpected()},
    {"CtrlShiftS_NewestUnreadFirst", steps({unreadAgain('B', 3), unreadAgain('A', 1), settledIn("ctrl+3"), expecting(firstTodayUnread)}),
     key("ctrl+shift+s"), selectsExpected()},
    {"CtrlShiftA_OldestUnreadFirstMarked", articlesMarks(false, false), key("ctrl+shift+a"), articlesMarks(true, false),
     key("ctrl+shift+s")},
    {"CtrlShiftS_NewestUnreadFirstMarked", steps({key("ctrl+shift+a"), articlesMarks(true, false)}), key("ctrl+shift+s"),
     articlesMarks(false, false)},
    {"CtrlShiftG_GroupByFeed", inAll(), key("ctrl+shift+g"),
     // Grouped, the feeds' articles come together, feed B's (the sidebar's first) first.
     steps({selects('B', 1), key("j"), selects('B', 2)})},
    {"CtrlShiftG_UngroupByFeed", groupedInAll(), key("ctrl+shift+g"), steps({key("j"), selects('B', 1)})},
    {"CtrlAlt2_FilterUnread", steps({unreadAgain('B', 2), inFeedB(), isRead('B', 1, true), expecting(firstUnreadOfB)}),
     key("ctrl+alt+2"), selectsExpected()},
    {"CtrlAlt3_FilterToday", steps({unreadAgain('B', 2), inFeedB(), isRead('B', 1, true), expecting(firstTodayUnreadOfB)}),
     key("ctrl+alt+3"), selectsExpected()},
    {"CtrlAlt4_FilterStarred", steps({starredAgain('B', 3), inFeedB(), expecting(firstStarredOfB)}), key("ctrl+alt+4"),
     selectsExpected()},
    {"CtrlAlt1_FilterAll", steps({inFeedB(), expecting(firstStarredOfB), key("ctrl+alt+4"), selectsExpected()}),
     key("ctrl+alt+1"), selects('B', 1)},
    {"SuperA_MarkListedAsRead", steps({unreadAgain('B', 1), unreadAgain('A', 3)}), key("super+a"), allRead()},
    {"AltShiftA_MarkListedAsRead", steps({unreadAgain('B', 1), unreadAgain('A', 3)}), key("alt+shift+a"), allRead()},
    {"CtrlAltF_SearchArticles", inAll(), steps({key("ctrl+alt+f"), typed("anise")}), selects('A', 3), searchClosed()},
    {"Backslash_SearchArticles", inAll(), steps({key("backslash"), key("ctrl+a BackSpace"), typed("birch")}),
     selects('B', 3), searchClosed()},
    {"CtrlA_SelectAllInSearch", searching("anise"), steps({key("ctrl+a"), typed("basil")}), selects('B', 2), searchClosed()},
    {"CtrlC_CopySearch", steps({searching("anise"), key("ctrl+a")}), key("ctrl+c"),
     copies([] { return QStringLiteral("anise"); }), searchClosed()},
    {"CtrlX_CutSearch", steps({searching("anise"), key("ctrl+a")}), key("ctrl+x"),
     steps({copies([] { return QStringLiteral("anise"); }), selects('A', 1)}), searchClosed()},
    // The article found is read once shown; that is waited for before the
    // clipboard changes again, as the program asks for the pasted text later.
    {"CtrlV_PasteIntoSearch", steps({unreadAgain('B', 1), searching("")}), steps({clipboardHolds("banana"), key("ctrl+v")}),
     steps({isRead('B', 1, true), selects('B', 1)}), searchClosed()},
    {"CtrlShiftC_CopyArticleURL", selected('B', 1), key("ctrl+shift+c"),
     copies([] { return articleLink('B', 1); })},
    {"CtrlR_RefreshFeeds", inAll(), key("ctrl+r"), refreshes()},
    {"CtrlR_KeepsTheArticleMarkedUnread", unreadFirstOfAllUnread(), key("ctrl+r"), refreshedAndStillUnread()},
    {"CtrlN_NextFeed", inFeedB(), key("ctrl+n"), selects('A', 1)},
    {"CtrlP_PreviousFeed", steps({inFeedB(), inNode(1), selects('A', 1)}), key("ctrl+p"), selects('B', 1)},
    {"CtrlComma_Preferences", {}, key("ctrl+comma"), showsPreferences()},
    {"CtrlW_ClosesPreferences", [](RunningProgram& app) { app.focus(app.visibleWindows().back()); }, key("ctrl+w"),
     windowCount(1)},
    {"CtrlH_Hide", {}, key("ctrl+h"), minimizes()},
    {"CtrlM_Minimize", {}, key("ctrl+m"), minimizes()},
    {"CtrlAltA_AddFeed", inAll(),
     steps({key("ctrl+alt+a"), addsFeedCInTheSheet()}),
     steps({fetches("/c.xml"), holdsFeedC(true)})},
    {"CtrlW_CloseWindow", {}, key("ctrl+w"), ends()},
    {"CtrlQ_Quit", {}, key("ctrl+q"), ends()},
};
INSTANTIATE_TEST_SUITE_P(Keys, Command, testing::ValuesIn(keyRows), rowName);

// ---------------------------------------------------------------------------
// Every entry of the menu bar, chosen with the pointer and the arrow keys.
// ---------------------------------------------------------------------------
QString opmlFile(const char* name) { return QString::fromStdString((session().app().home() / name).string()); }

// Types a path into the file dialog that the command opened, and confirms it.
Step inFileDialog(const char* name) {
    return [=](RunningProgram& app) {
        const QString dialog = newWindow(app, {app.mainWindow()});
        ASSERT_FALSE(dialog.isEmpty()) << "no file dialog";
        app.focus(dialog);
        app.type(opmlFile(name));
        app.key("Return");
        EXPECT_TRUE(windowGoes(app, dialog));
    };
}

Step preferencesOpen() {
    return [](RunningProgram& app) {
        if (app.visibleWindows().size() == 1) app.key("ctrl+comma");
        windowCount(2)(app);
    };
}
// Whether the preferences window stands in front of the test's marker window.
bool preferencesInFront(RunningProgram& app) { return session().root.aboveMarker(app.visibleWindows().back()); }

const Row menuRows[] = {
    {"App_About", {}, menu("app", "about"),
     [](RunningProgram& app) {
         showsAbout()(app);
         ASSERT_EQ(app.visibleWindows().size(), 2u);
         app.focus(app.visibleWindows().back());
         app.key("Escape");
         windowCount(1)(app);
     }},
    {"App_AboutGivesTheKeysBack", inAll(), steps({menu("app", "about"), closesNewWindowWith("Escape")}),
     keysReachTheWindow()},
    {"App_Preferences", {}, menu("app", "preferences"), showsPreferences()},
    {"Window_BringAllToFront",
     steps({preferencesOpen(),
            [](RunningProgram& app) {
                // Every window of the program behind another.
                session().root.raiseMarker();
                ASSERT_TRUE(programWaits([&] { return !preferencesInFront(app); }));
                app.focusMain();
            }}),
     menu("window", "bring_all_to_front"),
     [](RunningProgram& app) { EXPECT_TRUE(programWaits([&] { return preferencesInFront(app); })); }},
    {"Window_ListedWindow", preferencesOpen(),
     [](RunningProgram& app) {
         // The listed windows follow the entries: the main window, then the preferences.
         const auto before = app.visibleWindows();
         app.click(at::firstMenuX, at::menuBarY);
         QString open = newWindow(app, before);
         for (int step = 0; step < 7; ++step) {
             app.key("Right");
             open = newWindow(app, before, open);
         }
         app.key(QStringLiteral("Down ").repeated(4) + "Return");
         windowGoes(app, open);
     },
     [](RunningProgram& app) {
         const QString preferences = app.visibleWindows().back();
         EXPECT_TRUE(programWaits([&] { return run("xdotool", {"getwindowfocus"}) == preferences; }));
         app.key("ctrl+w");
         windowCount(1)(app);
     }},
    {"Window_Minimize", {}, menu("window", "minimize"), minimizes()},
    {"Window_Zoom", {}, menu("window", "zoom"), maximizes()},
    {"App_Hide", {}, menu("app", "hide"), minimizes()},
    {"File_ExportOPML", inAll(), steps({menu("file", "export_opml"), inFileDialog("export.opml")}),
     [](RunningProgram&) {
         QFile file(opmlFile("export.opml"));
         EXPECT_TRUE(programWaits([&] { return file.exists() && file.size() > 0; }));
         file.open(QIODevice::ReadOnly);
         const QString text = QString::fromUtf8(file.readAll());
         EXPECT_TRUE(text.contains(feedURL('A')) && text.contains(feedURL('B'))) << text.toStdString();
     }},
    {"File_ImportOPMLCancelledGivesTheKeysBack", inAll(), steps({menu("file", "import_opml"), closesNewWindowWith("Escape")}),
     keysReachTheWindow()},
    {"Edit_SelectAll", searching("anise"), steps({menu("edit", "select_all"), typed("basil")}), selects('B', 2), searchClosed()},
    {"Edit_Copy", steps({searching("anise"), key("ctrl+a")}), menu("edit", "copy"),
     copies([] { return QStringLiteral("anise"); }), searchClosed()},
    {"Edit_Cut", steps({searching("anise"), key("ctrl+a")}), menu("edit", "cut"),
     steps({copies([] { return QStringLiteral("anise"); }), selects('A', 1)}), searchClosed()},
    {"Edit_Paste", steps({unreadAgain('B', 1), searching("")}), steps({clipboardHolds("banana"), menu("edit", "paste")}),
     steps({isRead('B', 1, true), selects('B', 1)}), searchClosed()},
    {"Edit_CopyArticleURL", selected('B', 1),
     menu("edit", "copy_article_url", allBut("edit", editEntriesForTheList)), copies([] { return articleLink('B', 1); })},
    {"View_AllArticles", inFeedB(), menu("view", "all_articles"), selects('A', 1)},
    {"View_UnreadArticles", steps({inFeedB(), expecting(firstUnread)}),
     menu("view", "unread_articles"), selectsExpected()},
    {"View_TodayArticles", steps({inFeedB(), expecting(firstTodayUnread)}),
     menu("view", "today_articles"), selectsExpected()},
    {"View_StarredArticles", steps({starredAgain('B', 2), inFeedB(), expecting(firstStarred)}),
     menu("view", "starred_articles"), selectsExpected()},
    {"Feeds_RefreshFeeds", inAll(), menu("feeds", "refresh_feeds"), refreshes()},
    {"Feeds_NextFeed", inFeedB(), menu("feeds", "next_feed"), selects('A', 1)},
    {"Feeds_PreviousFeed", steps({inFeedB(), inNode(1), selects('A', 1)}), menu("feeds", "previous_feed"),
     selects('B', 1)},
    {"Articles_NextArticle", selected('A', 1), menu("articles", "next_article"), selects('B', 1)},
    {"Articles_PreviousArticle", selected('B', 1), menu("articles", "previous_article"), selects('A', 1)},
    {"Articles_MarkAsUnread", selected('B', 1), menu("articles", "mark_as_unread"), isRead('B', 1, false)},
    {"Articles_MarkAsStarred", steps({unstarredAgain('A', 2), selected('A', 2)}), menu("articles", "mark_as_starred"),
     isStarred('A', 2, true)},
    {"Articles_Unstars", steps({starredAgain('A', 2), selected('A', 2)}), menu("articles", "mark_as_starred"),
     isStarred('A', 2, false)},
    {"Articles_WebMode", reading('B', 1, false), menu("articles", "view_in_web_mode"), showsWebPage(true)},
    {"Articles_PreviewMode", reading('B', 1, true), menu("articles", "view_in_preview_mode"), showsWebPage(false)},
    {"Articles_OpenInBrowser", selected('B', 1), menu("articles", "view_in_default_browser"), opens('B', 1)},
    {"Articles_ShowFullArticle", reading('B', 1, false), menu("articles", "show_full_article"),
     fetchesPage("/pages/B1")},
    {"Articles_OldestUnreadFirst", steps({unreadAgain('B', 3), unreadAgain('A', 1), settledIn("ctrl+3"), expecting(lastTodayUnread)}),
     menu("articles", "show_oldest_unread_first"), selectsExpected()},
    {"Articles_NewestUnreadFirst", steps({unreadAgain('B', 3), unreadAgain('A', 1), settledIn("ctrl+3"), expecting(firstTodayUnread)}),
     menu("articles", "show_newest_unread_first"), selectsExpected()},
    {"Articles_OldestUnreadFirstMarked", articlesMarks(false, false), menu("articles", "show_oldest_unread_first"),
     articlesMarks(true, false), key("ctrl+shift+s")},
    {"Articles_GroupByFeedMarked", articlesMarks(false, false), menu("articles", "group_by_feed"),
     articlesMarks(false, true), key("ctrl+shift+g")},
    // Found nothing, the list offers no command on an article: the entry chosen is
    // reached past them.
    {"Articles_EmptyListDisablesArticleCommands", steps({searching("zzzz"), key("Return"), listEmpties()}),
     menu("articles", "group_by_feed", articleCommands), articlesMarks(false, true),
     steps({key("ctrl+shift+g"), searchClosed()})},
    {"Articles_GroupByFeed", inAll(), menu("articles", "group_by_feed"),
     steps({selects('B', 1), key("j"), selects('B', 2)})},
    {"Articles_UngroupByFeed", groupedInAll(), menu("articles", "group_by_feed"), steps({key("j"), selects('B', 1)})},
    {"Articles_MarkListedAsRead", steps({unreadAgain('B', 1), unreadAgain('A', 3)}),
     menu("articles", "mark_listed_articles_as_read"), allRead()},
    {"Articles_SearchArticles", inAll(), steps({menu("articles", "search_articles"), typed("anise")}),
     selects('A', 3), searchClosed()},
    {"Filters_UnreadArticles", steps({unreadAgain('B', 2), inFeedB(), isRead('B', 1, true), expecting(firstUnreadOfB)}),
     menu("filters", "unread_articles"), selectsExpected()},
    {"Filters_TodayArticles",
     steps({unreadAgain('B', 2), inFeedB(), isRead('B', 1, true), expecting(firstTodayUnreadOfB)}),
     menu("filters", "today_articles"), selectsExpected()},
    {"Filters_StarredArticles", steps({starredAgain('B', 3), inFeedB(), expecting(firstStarredOfB)}),
     menu("filters", "starred_articles"), selectsExpected()},
    {"Filters_AllArticles", steps({inFeedB(), expecting(firstStarredOfB), key("ctrl+alt+4"), selectsExpected()}),
     menu("filters", "all_articles"), selects('B', 1)},
    {"Help_Website", {}, menu("help", "tallowmere_website"), opensAddress(std::string(DefaultConfig::websiteURL))},
    {"Help_PrivacyPolicy", {}, menu("help", "privacy_policy"),
     opensAddress(std::string(DefaultConfig::privacyPolicyURL))},
    {"Help_TermsOfService", {}, menu("help", "terms_of_service"),
     opensAddress(std::string(DefaultConfig::termsOfServiceURL))},
    {"Feeds_AddFeed", inAll(),
     steps({menu("feeds", "add_feed"), addsFeedCInTheSheet()}),
     steps({fetches("/c.xml"), holdsFeedC(true)})},
    {"File_ImportOPML",
     [](RunningProgram& app) {
         // Feed C again, which the last row added: removed first, then imported.
         QFile file(opmlFile("import.opml"));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(QStringLiteral("<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Feeds</title></head>"
                                   "<body><outline text=\"Feed C\" type=\"rss\" xmlUrl=\"%1\"/></body></opml>")
                        .arg(feedURL('C'))
                        .toUtf8());
         file.close();
         // A loaded machine may lose the first Return to the alert: asked again then.
         auto feedCGone = [&] { return app.query("SELECT count(*) FROM node WHERE url LIKE '%/c.xml'") == "0"; };
         QString alert;
         for (int attempt = 0; attempt < 2 && !feedCGone(); ++attempt) {
             const auto open = app.visibleWindows();
             if (alert.isEmpty() || std::find(open.begin(), open.end(), alert) == open.end()) {
                 chooseContextEntry(app, at::sidebarX, nodeY(0), 2);
                 alert = newWindow(app, {app.mainWindow()});
                 if (alert.isEmpty()) continue;
             }
             app.focus(alert);
             app.key("Return");
             programWaits(feedCGone, 8000);
         }
         holdsFeedC(false)(app);
     },
     steps({menu("file", "import_opml"), inFileDialog("import.opml")}), holdsFeedC(true)},
    {"File_CloseWindow", {}, menu("file", "close_window"), ends()},
    {"App_Quit", {}, menu("app", "quit"), ends()},
};
INSTANTIATE_TEST_SUITE_P(Menus, Command, testing::ValuesIn(menuRows), rowName);

// ---------------------------------------------------------------------------
// The context menus of the article list's rows and of the sidebar's feeds
// and folders. A right click leaves the selection where it was, so each
// row clicks a row other than the selected one.
// ---------------------------------------------------------------------------
Step articleEntry(char feed, int number, int entry, std::optional<int> subentry = std::nullopt) {
    return [=](RunningProgram& app) {
        chooseContextEntry(app, at::listX, articleY(placeInAll(feed, number)), entry, subentry);
    };
}
Step nodeEntry(int place, int entry) {
    return [=](RunningProgram& app) { chooseContextEntry(app, at::sidebarX, nodeY(place), entry); };
}
std::string nodeValue(RunningProgram& app, char feed, const std::string& expression) {
    return app.query("SELECT " + expression + " FROM node WHERE url LIKE '%/" +
                     std::string(1, static_cast<char>(std::tolower(feed))) + ".xml'");
}
// Answers the alert the command raised with that key.
Step answerAlert(const char* keys) {
    return [=](RunningProgram& app) {
        const QString alert = newWindow(app, {app.mainWindow()});
        ASSERT_FALSE(alert.isEmpty()) << "no alert";
        app.focus(alert);
        app.key(keys);
        EXPECT_TRUE(windowGoes(app, alert));
    };
}
// The folder the rows below make, rename and remove, last in the sidebar.
std::string folderCount(RunningProgram& app, const char* name) {
    return app.query(std::string("SELECT count(*) FROM node WHERE url IS NULL AND name = '") + name + "'");
}
// Folders stand above the feeds.
constexpr int folderPlace = 0;
Step notifies(char feed, bool on) {
    return [=](RunningProgram& app) {
        EXPECT_TRUE(programWaits([&] { return nodeValue(app, feed, "notifyUpdates") == (on ? "1" : "0"); }));
    };
}

const Row contextRows[] = {
    {"Article_MarkAsRead", steps({unreadAgain('B', 1), inAll()}), articleEntry('B', 1, 0),
     steps({isRead('B', 1, true), selects('A', 1)})},
    {"Article_MarkAsUnread", inAll(), articleEntry('B', 1, 0), steps({isRead('B', 1, false), selects('A', 1)})},
    {"Article_MarkAsStarred", inAll(), articleEntry('B', 2, 1), isStarred('B', 2, true)},
    {"Article_RemoveFromStarred", starredAgain('B', 2), articleEntry('B', 2, 1), isStarred('B', 2, false)},
    {"Article_ShareCopyArticleURL", inAll(), articleEntry('B', 1, 2, 0), copies([] { return articleLink('B', 1); })},
    {"Article_ShareByEmail", inAll(), articleEntry('B', 1, 2, 1),
     [](RunningProgram& app) {
         const QString body = QString::fromUtf8(QUrl::toPercentEncoding(articleLink('B', 1)));
         EXPECT_TRUE(lastOpened(app, QStringLiteral("mailto:?body=") + body)) << app.opened().size();
     }},
    {"Article_ShareOpenInBrowser", inAll(), articleEntry('B', 1, 2, 2), opens('B', 1)},
    {"Article_ViewInDefaultBrowser", inAll(), articleEntry('B', 1, 3), steps({opens('B', 1), selects('A', 1)})},
    // A feed added notifies of its new articles.
    {"Feed_NotifyUpdatesOff", steps({inAll(), notifies('B', true)}), nodeEntry(0, 0), notifies('B', false)},
    {"Feed_NotifyUpdatesOn", inAll(), nodeEntry(0, 0), notifies('B', true)},
    {"Feed_CopyFeedURL", inAll(), nodeEntry(0, 1), copies([] { return feedURL('B'); })},
    {"Feed_RemoveCancelled", steps({inAll(), notifies('B', true)}), steps({nodeEntry(0, 2), answerAlert("Escape")}),
     [](RunningProgram& app) {
         // A removal would be stored before a later change of the same feed:
         // its notifying switched off, and waited for, comes after it. (A
         // context menu opens again only after a click elsewhere.)
         inAll()(app);
         nodeEntry(0, 0)(app);
         EXPECT_TRUE(programWaits([&] { return nodeValue(app, 'B', "notifyUpdates") != "1"; }));
         EXPECT_EQ(nodeValue(app, 'B', "count(*)"), "1");
     },
     steps({inAll(), nodeEntry(0, 0), notifies('B', true)})},
    {"Feed_RemoveCancelledGivesTheKeysBack", inAll(), steps({nodeEntry(0, 2), answerAlert("Escape")}),
     keysReachTheWindow()},
    {"Feed_Remove", inAll(), steps({nodeEntry(0, 2), answerAlert("Return")}),
     [](RunningProgram& app) {
         EXPECT_TRUE(programWaits([&] { return nodeValue(app, 'B', "count(*)") == "0"; }));
         EXPECT_TRUE(programWaits([&] { return app.query("SELECT count(*) FROM article") == "3"; }));
     }},
    {"Folder_Rename",
     [](RunningProgram& app) {
         // A folder, made through the add-feed sheet with a name and no address.
         app.key("ctrl+alt+a");
         const QString sheet = newWindow(app, {app.mainWindow()});
         ASSERT_FALSE(sheet.isEmpty());
         app.focus(sheet);
         app.key("Tab");
         app.type("Shelf");
         app.key("Return");
         ASSERT_TRUE(windowGoes(app, sheet));
         ASSERT_TRUE(programWaits([&] { return folderCount(app, "Shelf") == "1"; }));
     },
     steps({nodeEntry(folderPlace, 0), key("ctrl+a"), typed("Cellar"), key("Return")}),
     [](RunningProgram& app) { EXPECT_TRUE(programWaits([&] { return folderCount(app, "Cellar") == "1"; })); }},
    {"Folder_Remove", inAll(), steps({nodeEntry(folderPlace, 1), answerAlert("Return")}),
     [](RunningProgram& app) { EXPECT_TRUE(programWaits([&] { return folderCount(app, "Cellar") == "0"; })); }},
    // The user quits as soon as the confirmation has gone, with the keys.
    // The feed removed is the one shown, its first article chosen in the list.
    {"Feed_RemoveThenCtrlQ_Quit", steps({inAll(), clickAt(at::sidebarX, nodeY(0)), clickAt(at::listX, articleY(0))}),
     steps({nodeEntry(0, 2), answerAlert("Return"), key("ctrl+q")}), ends()},
};
INSTANTIATE_TEST_SUITE_P(ContextMenus, Command, testing::ValuesIn(contextRows), rowName);

// ---------------------------------------------------------------------------
// The toolbars' buttons: the sidebar's, the article list's and the reader's.
// ---------------------------------------------------------------------------
// Whether the toolbar above the list shows its buttons row (not the search row).
QImage toolbarStrip(RunningProgram& app) {
    return app.grabMain().copy(at::markAllRead - 20, at::toolbarY - 12, at::searchButton - at::markAllRead + 40, 24);
}

// The pointer moved off the toolbar, to an empty part of the reader: a button
// under it is drawn lit once the program has seen the pointer come, which on
// a loaded machine can be after a picture was taken.
void pointerAwayFromTheToolbar(RunningProgram& app) {
    run("xdotool", {"mousemove", "--window", app.mainWindow(), QString::number(at::readerX), QString::number(760)});
}

// Notes the toolbar above the list as it shows its buttons.
Step notesButtonsRow() {
    return [](RunningProgram& app) {
        pointerAwayFromTheToolbar(app);
        QImage last;
        ASSERT_TRUE(programWaits([&] {
            const QImage now = toolbarStrip(app);
            const bool steady = !last.isNull() && now == last;
            last = now;
            return steady;
        }));
        session().buttonsRow = last;
    };
}

// A folder made through the add-feed sheet with a name and no address.
Step madeFolder(const char* name) {
    return [=](RunningProgram& app) {
        app.key("ctrl+alt+a");
        const QString sheet = newWindow(app, {app.mainWindow()});
        ASSERT_FALSE(sheet.isEmpty());
        app.focus(sheet);
        app.key("Tab");
        app.type(name);
        app.key("Return");
        ASSERT_TRUE(windowGoes(app, sheet));
        ASSERT_TRUE(programWaits([&] { return folderCount(app, name) == "1"; }));
    };
}
// The place in the sidebar of a top-level node, as its stored sort name
// orders it among the others.
const char* const feedANode = "url LIKE '%/a.xml'";
const char* const shelfNode = "url IS NULL AND name = 'Shelf'";
int placeOf(RunningProgram& app, const std::string& node) {
    return std::stoi(app.query("SELECT count(*) FROM node WHERE folder_id IS NULL AND lower(sortName) < "
                               "(SELECT lower(sortName) FROM node WHERE " + node + ")"));
}
// Feed A shown beside feed B and a folder, its newest article read; the
// unread count is noted.
Step inFeedABesideAFolder() {
    return steps({madeFolder("Shelf"), inAll(),
                  [](RunningProgram& app) { inNode(placeOf(app, feedANode))(app); },
                  selects('A', 1), isRead('A', 1, true),
                  [](RunningProgram& app) { session().expected = QString::fromStdString(unreadCount(app)); }});
}
// Presses on a sidebar row, moves by small steps to another height and lets go.
void dragNode(RunningProgram& app, int fromPlace, int to) {
    const QString window = app.mainWindow();
    QStringList moves = {"mousemove", "--window", window, QString::number(at::sidebarX),
                         QString::number(nodeY(fromPlace)), "mousedown", "1"};
    const int from = nodeY(fromPlace);
    for (int step = 1; step <= 8; ++step) {
        const int y = from + (to - from) * step / 8;
        moves << "sleep" << "0.1" << "mousemove" << "--window" << window << QString::number(at::sidebarX + step)
              << QString::number(y);
    }
    moves << "sleep" << "0.2" << "mouseup" << "1";
    run("xdotool", moves);
}
Step dragsFeedAOntoTheFolder() {
    return [](RunningProgram& app) { dragNode(app, placeOf(app, feedANode), nodeY(placeOf(app, shelfNode))); };
}
// Feed A selected, its newest article read, feed B's newest unread; the
// unread count is noted.
const char* const feedBNode = "url LIKE '%/b.xml'";
Step inFeedAWithBUnread() {
    return steps({unreadAgain('B', 1), [](RunningProgram& app) { inNode(placeOf(app, feedANode))(app); },
                  selects('A', 1), isRead('A', 1, true),
                  [](RunningProgram& app) { session().expected = QString::fromStdString(unreadCount(app)); }});
}
// Feed B, not selected, dragged to the empty sidebar below the feeds.
Step dragsFeedBToEmptySpace() {
    return [](RunningProgram& app) { dragNode(app, placeOf(app, feedBNode), nodeY(12)); };
}
// Nothing moved, the selection stayed on feed A and nothing was read.
Step stayedAndReadNothing() {
    return [](RunningProgram& app) {
        EXPECT_TRUE(selectedBecomes(app, articleLink('A', 1)));
        EXPECT_EQ(readInStore(app, articleLink('B', 1)), "0") << "feed B's newest article was read";
        EXPECT_EQ(QString::fromStdString(unreadCount(app)), session().expected) << "an article read by the drag";
        EXPECT_EQ(nodeValue(app, 'B', "folder_id IS NULL"), "1") << "feed B moved";
        app.grabMain(QStringLiteral("Sidebar_DragOfAnUnselectedFeed"));
    };
}
// Feed A went into the folder; the sidebar shows it there, still selected,
// and its article, with the unread count as it was.
Step movedAndReadNothing() {
    return [](RunningProgram& app) {
        ASSERT_TRUE(programWaits([&] { return nodeValue(app, 'A', "folder_id IS NOT NULL") == "1"; }))
            << "feed A never went into the folder";
        EXPECT_TRUE(selectedBecomes(app, articleLink('A', 1)));
        EXPECT_EQ(QString::fromStdString(unreadCount(app)), session().expected) << "an article read by the move";
        // Feed A, the folder's only feed, shows right below it, selected: its
        // row is drawn unlike the empty sidebar at the bottom.
        const int feedARow = nodeY(placeOf(app, shelfNode) + 1);
        EXPECT_TRUE(programWaits([&] {
            const QImage picture = app.grabMain();
            return picture.pixelColor(5, feedARow) != picture.pixelColor(5, picture.height() - 20);
        })) << "feed A is not shown selected in the folder";
        app.grabMain(QStringLiteral("Sidebar_DragIntoFolder"));
    };
}

// The pages' server stops answering.
Step holdsPages() {
    return [](RunningProgram&) { session().feeds.holdPages(true); };
}
// Feed B's newest page was asked for and has not answered: the reader shows
// no page meanwhile (not feed A's shown before), then that one once it answers.
Step showsNoPageUntilItAnswers() {
    return [](RunningProgram& app) {
        // Answering again whatever happens here: the later rows load pages.
        struct Release {
            ~Release() { session().feeds.holdPages(false); }
        } release;
        EXPECT_TRUE(session().fetchedAgain("/pages/B1"));
        EXPECT_FALSE(programWaits([&] { return readerShowsWebPage(app); }, 2000))
            << "another article's page is shown while the selected one's loads";
        app.grabMain(QStringLiteral("Reader_NoOtherPageWhileOneLoads"));
        session().feeds.holdPages(false);
        EXPECT_TRUE(programWaits([&] { return readerShowsWebPage(app); }));
    };
}

const Row toolbarRows[] = {
    {"Sidebar_Refresh", inAll(), toolbar(at::refreshButton), refreshes()},
    {"List_MarkAllAsRead", steps({unreadAgain('B', 1), unreadAgain('A', 3)}), toolbar(at::markAllRead), allRead()},
    {"List_Search", inAll(), steps({toolbar(at::searchButton), typed("anise")}), selects('A', 3), searchClosed()},
    {"List_ClearSearch", searching("anise"), toolbar(at::clearSearch),
     // The whole list again, and the field still there, taking what is typed.
     steps({selects('A', 1), typed("birch"), selects('B', 3)}), searchClosed()},
    {"List_CloseSearch", steps({inAll(), notesButtonsRow(), searching("anise"), selects('A', 3)}),
     toolbar(at::closeSearch),
     [](RunningProgram& app) {
         // The buttons again where the search field was, and the whole list.
         pointerAwayFromTheToolbar(app);
         EXPECT_TRUE(programWaits([&] { return toolbarStrip(app) == session().buttonsRow; }));
         selects('A', 1)(app);
     }},
    {"Reader_Star", selected('B', 3), toolbar(at::readerStar), isStarred('B', 3, true)},
    {"Reader_Unstar", steps({starredAgain('B', 3), selected('B', 3)}), toolbar(at::readerStar), isStarred('B', 3, false)},
    {"Reader_Next", selected('A', 1), toolbar(at::readerNext), selects('B', 1)},
    {"Reader_WebSegment", reading('B', 1, false), toolbar(at::webSegment), showsWebPage(true)},
    {"Reader_PreviewSegment", reading('B', 1, true), toolbar(at::previewSegment), showsWebPage(false)},
    {"Reader_OpenInBrowser", selected('B', 1), toolbar(at::openInBrowser), opens('B', 1)},
    // Not a toolbar: what the reader shows while a web page does not answer.
    {"Reader_NoOtherPageWhileOneLoads", steps({reading('A', 1, true), holdsPages()}), selected('B', 1),
     showsNoPageUntilItAnswers(), key("1")},
    // Not toolbars: the sidebar's drags, last, as the second leaves a folder behind.
    {"Sidebar_DragOfAnUnselectedFeedReadsNothing", inFeedAWithBUnread(), dragsFeedBToEmptySpace(),
     stayedAndReadNothing()},
    {"Sidebar_DragIntoFolderReadsNothing", inFeedABesideAFolder(), dragsFeedAOntoTheFolder(), movedAndReadNothing()},
};
INSTANTIATE_TEST_SUITE_P(Toolbars, Command, testing::ValuesIn(toolbarRows), rowName);

}  // namespace
