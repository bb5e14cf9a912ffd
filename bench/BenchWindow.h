// The program's windows on the sandbox's store, opened as the window's
// benchmarks open them: the application, the main queue on its loop, no
// first-launch sheet and no refresh of its own, a 1280×800 main window shown,
// and the preferences window built with it as the program builds it, then
// opened and closed once as a user does (its panes observe the store from
// then on).
#pragma once

#include <QApplication>
#include <cstdio>
#include <memory>

#include "platform/desktop/EventLoopMainQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "prefs/PreferencesWindow.h"
#include "prefs/PreferencesWindowController.h"
#include "prefs/PreferencesWindowHost.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/XdgSandbox.h"
#include "support/ui/UiWait.h"
#include "window/MainSplitViewController.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

namespace tallowmere::bench {

// What a window benchmark's process sets up before it seeds its store: lines
// printed as they come, the XDG folders in a sandbox kept to the end, and
// this thread as the main queue's.
class BenchProcess {
public:
    BenchProcess() {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        sandbox_.SetUp();
        dispatch::MainQueue::shared().adoptCurrentThread();
    }
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

private:
    test::XdgSandbox sandbox_;
};

class BenchWindow {
public:
    BenchWindow(int& argc, char** argv) : application_(argc, argv), prepared_(prepare()) {
        split_ = dynamic_cast<MainSplitViewController*>(&window_.contentViewController().splitViewController());
        preferences_ = std::make_unique<PreferencesWindowHost>(window_.window());
        window_.window()->resize(1280, 800);
        window_.showWindow();
        openPreferencesOnce();
    }

    MainWindowController& window() { return window_; }
    MainSplitViewController& split() { return *split_; }
    PreferencesWindowHost& preferences() { return *preferences_; }

private:
    static bool prepare() {
        QApplication::setApplicationName(QStringLiteral("Tallowmere"));
        desktop::EventLoopMainQueue::install();
        PersistentState::shared()->setFirstLaunch(false);
        Preferences::shared()->setFeedsRefreshInterval(FeedsRefreshInterval::never);
        return true;
    }

    void openPreferencesOnce() {
        preferences_->showWindow();
        QWidget* window = preferences_->windowController().window();
        test::waitUntil([window] { return window->isVisible(); }, 10000);
        test::waitUntil([] { return false; }, 500);
        window->hide();
    }

    QApplication application_;
    bool prepared_;
    MainWindowController window_;
    MainSplitViewController* split_ = nullptr;
    std::unique_ptr<PreferencesWindowHost> preferences_;
};

}  // namespace tallowmere::bench
