// Selecting All Unread and marking every article read with the main window
// open, on the store of the start-up benchmark (1 000 feeds, 100 000
// articles, half of them unread, half of the feeds in folders, with its whole
// search index as a user's): the longest stall of the main thread, seen by a
// timer that asks to run every 5 ms, and the time from the command until the
// list shows its result.
// A small program (it needs a Qt application); run it on an X display or
// under QT_QPA_PLATFORM=offscreen, with QTWEBENGINE_DISABLE_SANDBOX=1 as root.
// With a PNG file named on the command line it saves a picture of the window
// once the list shows the articles read.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <time.h>

#include "RealisticStore.h"
#include "BenchWindow.h"
#include "StallProbe.h"
#include "platform/desktop/EventLoopMainQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/SearchManager.h"
#include "store/Folder.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/ui/UiWait.h"
#include "window/ActionArguments.h"
#include "window/ArticlesTableView.h"
#include "window/ArticlesViewController.h"
#include "window/MainSplitViewController.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

using namespace tallowmere;
using bench::StallProbe;

namespace {

constexpr int kFeeds = 1'000;
constexpr int kArticles = 100'000;

int listedRows(MainSplitViewController& split) {
    const ArticlesTableView* table = split.articlesViewController().articlesTableView();
    return table && table->model() ? table->model()->rowCount() : -1;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Runs the step with the probe on and reports once `shown` holds.
template <typename Step, typename Shown>
void measure(const char* name, StallProbe& probe, Step step, Shown shown) {
    QElapsedTimer elapsed;
    probe.start();
    elapsed.start();
    step();
    const double stepMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    test::waitUntil(shown, 120000);
    const double shownMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    // Late changes (counts, the sidebar) after the list.
    test::waitUntil([] { return false; }, 1500);
    probe.stop();
    std::printf("%s: command returns after %.1f ms, list shows it after %.0f ms, longest main-thread stall %.1f ms, "
                "%.1f ms of it on the processor (target < 35 ms); longest time on the processor between two ticks "
                "%.1f ms; load average %s\n",
                name, stepMs, shownMs, probe.longestMs(), probe.cpuOfLongestMs(), probe.longestCPUMs(),
                loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bench::BenchProcess process;
    bench::seedIndexedStore(DataController::defaultStorePath(), kFeeds, kArticles);

    bench::BenchWindow opened(argc, argv);
    MainWindowController& window = opened.window();
    MainSplitViewController* split = &opened.split();
    test::waitUntil([&] { return listedRows(*split) > 0; }, 60000);
    test::waitUntil([] { return false; }, 2000);

    StallProbe probe;
    const int all = listedRows(*split);
    measure(
        "select Unread", probe,
        [&] {
            split->performAction(Action::showSmartGroup,
                                 ActionArguments::of<Action::showSmartGroup>(FeedsSmartGroup::unread));
        },
        [&] { return listedRows(*split) > 0 && listedRows(*split) != all; });
    std::printf("  %d articles listed of %d\n", listedRows(*split), all);
    // Background work of the selection (counts, the sidebar) settles first.
    test::waitUntil([] { return false; }, 4000);
    // The read rows stay listed until the list is rebuilt: shown once the
    // list has taken the change.
    bool applied = false;
    QObject::connect(&split->articlesViewController(), &ArticlesViewController::batchApplied, [&] { applied = true; });
    measure(
        "mark all read on Unread", probe,
        [&] { split->performAction(Action::articlesMarkAsRead, ActionArguments::of<Action::articlesMarkAsRead>()); },
        [&] { return applied; });
    std::printf("  %zu unread left, %d articles listed\n",
                ArticlesSource::shared().articlesCount(ArticlesSourceFilter::unread), listedRows(*split));
    // A picture of the window as it stands, when a file is named.
    if (argc > 1) window.window()->grab().save(QString::fromLocal8Bit(argv[1]));
    return 0;
}
