#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/MainQueue.h"

namespace tallowmere::test {

// Runs the event loop until `done` holds or the time-out passes; returns
// whether it held.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    // The loop sleeps until an event comes; the tick wakes it now and then,
    // so that a condition another thread sets is seen without spinning.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop until every block queued on the main queue and every
// event posted to the main thread before this call has been handled: what
// they would do late has been done by then. The blocks own what they write,
// as they may run after a call that timed out.
inline bool drainMainThread(int timeoutMs = 10000) {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    dispatch::MainQueue::shared().async([reached] {
        QTimer::singleShot(0, QCoreApplication::instance(), [reached] { *reached = true; });
    });
    return waitUntil([&] { return reached->load(); }, timeoutMs);
}

}  // namespace tallowmere::test
