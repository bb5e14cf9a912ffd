// The program's main window on the sandbox's store, opened as the window's
// benchmarks open it: the application, the main queue on its loop, no
// first-launch sheet and no refresh of its own, a 1280×800 window shown.
#pragma once

#include <QApplication>

#include "platform/desktop/EventLoopMainQueue.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "window/MainSplitViewController.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

namespace tallowmere::bench {

class BenchWindow {
public:
    BenchWindow(int& argc, char** argv) : application_(argc, argv), prepared_(prepare()) {
        split_ = dynamic_cast<MainSplitViewController*>(&window_.contentViewController().splitViewController());
        window_.window()->resize(1280, 800);
        window_.showWindow();
    }

    MainWindowController& window() { return window_; }
    MainSplitViewController& split() { return *split_; }

private:
    static bool prepare() {
        QApplication::setApplicationName(QStringLiteral("Tallowmere"));
        desktop::EventLoopMainQueue::install();
        PersistentState::shared()->setFirstLaunch(false);
        Preferences::shared()->setFeedsRefreshInterval(FeedsRefreshInterval::never);
        return true;
    }

    QApplication application_;
    bool prepared_;
    MainWindowController window_;
    MainSplitViewController* split_ = nullptr;
};

}  // namespace tallowmere::bench
