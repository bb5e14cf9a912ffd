#include "platform/dispatch/FatalErrorPresenter.h"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/MainQueue.h"

namespace tallowmere::dispatch {

namespace {

enum class Stage { idle, awaitingMainThread, shown, over };

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    FatalErrorPresenter::Present present;
    std::chrono::milliseconds pickUpTimeout = FatalErrorPresenter::defaultPickUpTimeout;
    Stage stage = Stage::idle;
    // The first failure's: the others most likely follow from it.
    std::string text;
};

State& state() {
    static State* state = new State;  // reached by threads that outlive the static destructors
    return *state;
}

// On the main thread, with the lock held; returns with it held again.
void show(std::unique_lock<std::mutex>& lock) {
    State& s = state();
    s.stage = Stage::shown;
    MainQueue::shared().stopRunningBlocks();
    const FatalErrorPresenter::Present present = s.present;
    const std::string text = s.text;
    lock.unlock();
    present(text);
    lock.lock();
    s.stage = Stage::over;
    s.changed.notify_all();
}

}  // namespace

void FatalErrorPresenter::install(Present present, std::chrono::milliseconds pickUpTimeout) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.present = std::move(present);
    s.pickUpTimeout = pickUpTimeout;
}

void FatalErrorPresenter::presentBeforeStop(const std::string& text) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.present || s.stage == Stage::over) return;
    if (MainQueue::shared().isCurrent()) {
        // A text shown already is below on this thread's stack: its window
        // cannot be waited for from here.
        if (s.stage == Stage::shown) return;
        if (s.stage == Stage::idle) s.text = text;
        show(lock);
        return;
    }
    if (s.stage == Stage::idle) {
        s.stage = Stage::awaitingMainThread;
        s.text = text;
        MainQueue::shared().async(&FatalErrorPresenter::showPending);
    }
    const bool takenUp = s.changed.wait_for(lock, s.pickUpTimeout, [&] { return s.stage != Stage::awaitingMainThread; });
    if (!takenUp) {
        s.stage = Stage::over;
        s.changed.notify_all();
        return;
    }
    s.changed.wait(lock, [&] { return s.stage == Stage::over; });
}

void FatalErrorPresenter::showPending() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (s.stage == Stage::awaitingMainThread) show(lock);
}

}  // namespace tallowmere::dispatch
