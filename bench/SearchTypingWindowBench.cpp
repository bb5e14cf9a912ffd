// Typing into the main window's search field over the start-up benchmark's
// store (1 000 feeds, 100 000 articles, with its whole search index): "the",
// a pause in which its search runs, then " bro" (a prefix of words in nearly
// every article), a key event on the field for each letter. Once with the
// letters of " bro" 150 ms apart (the field reports after its typing pause,
// so only the whole text is searched), once 400 ms apart (every prefix is
// searched and superseded by the next). Measured from the last keystroke:
// when the article list shows its first rows and what the empty list's label
// said meanwhile; when the list holds every match; the main thread's longest
// stall (StallProbe); when the list was reset and with how many rows; how long
// the search queue stayed busy after the first rows (an older search still
// running would keep it so); once the search has ended, the row selected (its
// title, its row, and the title of the list's first row), where the list is
// scrolled, and how many articles the search marked read.
// A small program (it needs a Qt application); run it on an X display or
// under QT_QPA_PLATFORM=offscreen, with QTWEBENGINE_DISABLE_SANDBOX=1 as root.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>

#include "BenchWindow.h"
#include "RealisticStore.h"
#include "StallProbe.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/SearchManager.h"
#include "support/ui/UiWait.h"
#include "window/ArticlesListModel.h"
#include "window/ArticlesManagementToolbar.h"
#include "window/ArticlesTableView.h"
#include "window/ArticlesViewController.h"
#include "window/MainSplitViewController.h"

using namespace tallowmere;
using bench::StallProbe;

namespace {

constexpr int kFeeds = 1'000;
constexpr int kArticles = 100'000;
constexpr int kWordPauseMs = 1'000;
constexpr int kFirstRowsWaitMs = 90'000;

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double msSince(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// The IDs the index finds for the text, asked of the search manager itself.
std::unordered_set<graph::ObjectID, graph::ObjectIDHash> matches(const std::string& text) {
    auto found = std::make_shared<std::unordered_set<graph::ObjectID, graph::ObjectIDHash>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    SearchManager::shared().search(
        text, [found](std::vector<graph::ObjectID> ids) { found->insert(ids.begin(), ids.end()); },
        [ended] { *ended = true; });
    if (!test::waitUntil([&] { return ended->load(); }, 120000)) std::exit(1);
    return *found;
}

void typeKey(QLineEdit* field, QChar letter) {
    const int key = letter == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A + (letter.toLatin1() - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(letter));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(letter));
    QApplication::sendEvent(field, &press);
    QApplication::sendEvent(field, &release);
}

void pause(int ms) { test::waitUntil([] { return false; }, ms); }

class Typing {
public:
    Typing(ArticlesViewController& list, const std::unordered_set<graph::ObjectID, graph::ObjectIDHash>& expected)
        : list_(list), expected_(expected) {}

    void run(const char* name, int letterIntervalMs) {
        QLineEdit* field = list_.articlesManagementToolbar()->searchField();
        const std::size_t unreadBefore = unreadCount();
        StallProbe probe;
        probe.start();
        for (QChar letter : QStringLiteral("the")) {
            typeKey(field, letter);
            pause(150);
        }
        pause(kWordPauseMs);
        const QString rest = QStringLiteral(" bro");
        for (qsizetype index = 0; index < rest.size(); ++index) {
            if (index > 0) pause(letterIntervalMs);
            typeKey(field, rest[index]);
        }
        QElapsedTimer clock;
        clock.start();
        // Each reset of the list from now on: when, with how many rows, all
        // of them the whole text's matches or not.
        struct Reset {
            double ms;
            int rows;
            bool matching;
        };
        std::vector<Reset> resets;
        const QMetaObject::Connection watching =
            QObject::connect(list_.articlesModel(), &QAbstractItemModel::modelReset, [&] {
                resets.push_back({msSince(clock), shownRows(), allExpected()});
            });
        // Each text the empty list's label showed, from when it was first seen.
        std::vector<std::pair<std::string, double>> labels;
        auto watch = [&] {
            const QLabel* label = list_.noArticlesFoundTextField();
            const std::string text = label && label->isVisible() ? label->text().toStdString() : std::string();
            if (!text.empty() && (labels.empty() || labels.back().first != text)) labels.emplace_back(text, msSince(clock));
        };
        // The field reports the text after its typing pause: the list is
        // reset then, still with the last text's results, and again when
        // the whole text's own results come.
        auto textReported = [&] {
            return std::find_if(resets.begin(), resets.end(), [](const Reset& reset) {
                return reset.ms >= ArticlesManagementToolbar::typingPauseMs;
            });
        };
        auto firstResults = [&]() -> const Reset* {
            auto reported = textReported();
            if (reported == resets.end()) return nullptr;
            auto found = std::find_if(std::next(reported), resets.end(),
                                      [](const Reset& reset) { return reset.rows > 0 && reset.matching; });
            return found == resets.end() ? nullptr : &*found;
        };
        test::waitUntil([&] {
            watch();
            return firstResults() != nullptr;
        }, kFirstRowsWaitMs);
        const Reset first = firstResults() ? *firstResults() : Reset{msSince(clock), 0, false};
        auto queueFree = std::make_shared<std::atomic<qint64>>(-1);
        SearchManager::shared().searchQueue().async([queueFree, clock] { *queueFree = clock.nsecsElapsed(); });
        test::waitUntil([&] {
            watch();
            return shownRows() == static_cast<int>(expected_.size()) && allExpected();
        }, 300000);
        const double completeMs = msSince(clock);
        test::waitUntil([&] { return queueFree->load() >= 0; }, 60000);
        pause(1000);
        probe.stop();
        QObject::disconnect(watching);
        std::string said;
        for (const auto& [text, from] : labels)
            said += (said.empty() ? "\"" : ", \"") + text + "\" from " + std::to_string(static_cast<int>(from)) + " ms";
        std::string steps;
        for (std::size_t index = 0; index < resets.size() && index < 8; ++index)
            steps += (index ? ", " : "") + std::to_string(static_cast<int>(resets[index].ms)) + " ms: " +
                     std::to_string(resets[index].rows);
        if (first.rows == 0) std::printf("%s: no rows within %d s\n", name, kFirstRowsWaitMs / 1000);
        std::printf("%s: first %d rows of the text %.0f ms after the last keystroke (the empty list said %s "
                    "meanwhile); all %zu rows after %.0f ms; the list was reset %zu times (ms: rows) %s; search queue "
                    "free %.0f ms after the last keystroke; longest main-thread stall %.1f ms (%.1f ms on the "
                    "processor), %d stalls over 100 ms; load average %s\n",
                    name, first.rows, first.ms, said.empty() ? "nothing" : said.c_str(), expected_.size(), completeMs,
                    resets.size(), steps.c_str(), static_cast<double>(queueFree->load()) / 1e6, probe.longestMs(),
                    probe.cpuOfLongestMs(), probe.stallsOver100Ms(), loadAverage().c_str());
        reportSelection(name, unreadBefore);
        clear(field);
    }

private:
    static std::size_t unreadCount() { return ArticlesSource::shared().articlesCount(ArticlesSourceFilter::unread); }
    // The row's title, with whether its article is read when asked.
    std::string titleAt(int row, bool withReadState = false) const {
        const std::optional<Article> article = list_.articlesModel()->article(row);
        std::string title = "none";
        if (article && article->context())
            article->context()->performAndWait([&] {
                title.assign(1, '"').append(article->title().value_or("")).push_back('"');
                if (withReadState) title.append(article->isRead() ? " (read)" : " (unread)");
            });
        return title;
    }
    // The read marks of the typing's searches are saved by now (the pause
    // after the list was complete); the reads the field's clearing makes
    // come later.
    void reportSelection(const char* name, std::size_t unreadBefore) const {
        const QModelIndexList rows = list_.articlesTableView()->selectionModel()->selectedRows();
        const int row = rows.isEmpty() ? -1 : rows.first().row();
        const std::size_t unreadAfter = unreadCount();
        std::printf("%s: selected row %d %s (the list's first row %s), list scrolled to %d; unread %zu "
                    "before the typing, %zu after: %lld read meanwhile\n",
                    name, row, titleAt(row, true).c_str(), titleAt(0).c_str(),
                    list_.articlesTableView()->verticalScrollBar()->value(), unreadBefore, unreadAfter,
                    static_cast<long long>(unreadBefore) - static_cast<long long>(unreadAfter));
    }
    int shownRows() const { return list_.articlesModel()->rowCount(); }
    bool allExpected() const {
        const auto& ids = list_.articlesModel()->articleIDs();
        return std::all_of(ids.begin(), ids.end(), [&](const graph::ObjectID& id) { return expected_.count(id) > 0; });
    }
    void clear(QLineEdit* field) {
        field->selectAll();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
        test::waitUntil([&] { return shownRows() == kArticles; }, 120000);
        pause(2000);
    }

    ArticlesViewController& list_;
    const std::unordered_set<graph::ObjectID, graph::ObjectIDHash>& expected_;
};

}  // namespace

int main(int argc, char** argv) {
    bench::BenchProcess process;
    QElapsedTimer seeding;
    seeding.start();
    bench::seedIndexedStore(DataController::defaultStorePath(), kFeeds, kArticles);
    std::printf("store and index made in %.0f s\n", msSince(seeding) / 1e3);

    bench::BenchWindow opened(argc, argv);
    ArticlesViewController& list = opened.split().articlesViewController();
    test::waitUntil([&] { return list.articlesModel()->rowCount() == kArticles; }, 60000);
    pause(2000);
    const auto expected = matches("the bro");
    std::printf("\"the bro\" matches %zu articles\n", expected.size());
    list.articlesManagementToolbar()->showSearchField();
    pause(500);

    Typing typing(list, expected);
    typing.run("\"the\", then \" bro\" a letter each 150 ms", 150);
    typing.run("\"the\", then \" bro\" a letter each 400 ms", 400);
    return 0;
}
