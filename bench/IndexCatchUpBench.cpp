// The search index's catch-up with the main window open: the store of the
// start-up benchmark (1 000 feeds, 100 000 articles) comes without its index,
// which the program fills in from the store in the background. Reports how
// long the catch-up took and the longest stall of the main thread in each 4 s
// from the list shown to its end, seen by a timer that asks to run every 5 ms.
// A small program (it needs a Qt application); run it on an X display or
// under QT_QPA_PLATFORM=offscreen, with QTWEBENGINE_DISABLE_SANDBOX=1 as root.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>

#include "RealisticStore.h"
#include "BenchWindow.h"
#include "StallProbe.h"
#include "platform/desktop/EventLoopMainQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/SearchManager.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/ui/UiWait.h"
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

}  // namespace

int main(int argc, char** argv) {
    bench::BenchProcess process;
    {
        auto controller = DataController::open(DataController::defaultStorePath()).value();
        bench::fillStartupStore(*controller, kFeeds, kArticles / kFeeds);
        controller.reset();
        dispatch::MainQueue::shared().drain();
    }

    bench::BenchWindow opened(argc, argv);
    MainSplitViewController* split = &opened.split();
    test::waitUntil([&] { return listedRows(*split) > 0; }, 60000);

    // The longest stall of each 4 s, those while the catch-up runs marked.
    StallProbe probe;
    std::string slices;
    double longest = 0, longestCPU = 0;
    QTimer slice;
    slice.setInterval(4000);
    QObject::connect(&slice, &QTimer::timeout, [&] {
        const bool catchingUp = SearchManager::shared().isRebuilding();
        if (catchingUp) {
            longest = std::max(longest, probe.longestMs());
            longestCPU = std::max(longestCPU, probe.longestCPUMs());
        }
        char text[32];
        std::snprintf(text, sizeof text, " %.0f%s", probe.longestMs(), catchingUp ? "*" : "");
        slices += text;
        probe.start();
    });
    QElapsedTimer elapsed;
    probe.start();
    slice.start();
    elapsed.start();
    const bool started = test::waitUntil([] { return SearchManager::shared().isRebuilding(); }, 60000);
    const double startedMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    const bool ended = started && test::waitUntil([] { return !SearchManager::shared().isRebuilding(); }, 900000);
    const double endedMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    probe.stop();
    slice.stop();
    if (!ended) {
        std::printf("the index catch-up did not %s\n", started ? "end" : "start");
        return 1;
    }
    std::printf("index catch-up of %d articles with the window open: %.1f s (from %.1f s after the list showed), "
                "longest main-thread stall while it ran %.1f ms (%.1f ms on the processor)\n"
                "  longest stall of each 4 s from the list shown, ms (* catching up):%s\n",
                kArticles, (endedMs - startedMs) / 1e3, startedMs / 1e3, longest, longestCPU, slices.c_str());
    return 0;
}
