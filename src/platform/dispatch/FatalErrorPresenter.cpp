#include "platform/dispatch/FatalErrorPresenter.h"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/MainQueue.h"

namespace tallowmere::dispatch {

namespace {

enum class PresentationStage { idle, awaitingMainThread, shown, over };

struct PresentationState {
    std::mutex mutex;
    std::condition_variable changed;
    FatalErrorPresenter::Present present;
    std::chrono::milliseconds pickUpTimeout = FatalErrorPresenter::defaultPickUpTimeout;
    PresentationStage stage = PresentationStage::idle;
    // The first failure's: the others most likely follow from it.
    std::string text;
};

PresentationState& presentation() {
    static PresentationState* state = new PresentationState;  // reached by threads that outlive the static destructors
    return *state;
}

// On the main thread, with the lock held; returns with it held again.
void showPresentation(std::unique_lock<std::mutex>& lock) {
    PresentationState& s = presentation();
    s.stage = PresentationStage::shown;
    MainQueue::shared().stopRunningBlocks();
    const FatalErrorPresenter::Present present = s.present;
    const std::string text = s.text;
    lock.unlock();
    present(text);
    lock.lock();
    s.stage = PresentationStage::over;
    s.changed.notify_all();
}

}  // namespace

void FatalErrorPresenter::install(Present present, std::chrono::milliseconds pickUpTimeout) {
    PresentationState& s = presentation();
    std::lock_guard lock(s.mutex);
    s.present = std::move(present);
    s.pickUpTimeout = pickUpTimeout;
}

void FatalErrorPresenter::presentBeforeStop(const std::string& text) {
    PresentationState& s = presentation();
    std::unique_lock lock(s.mutex);
    if (!s.present || s.stage == PresentationStage::over) return;
    if (MainQueue::shared().isCurrent()) {
        // A text shown already is below on this thread's stack: its window
        // cannot be waited for from here.
        if (s.stage == PresentationStage::shown) return;
        if (s.stage == PresentationStage::idle) s.text = text;
        showPresentation(lock);
        return;
    }
    if (s.stage == PresentationStage::idle) {
        s.stage = PresentationStage::awaitingMainThread;
        s.text = text;
        MainQueue::shared().async(&FatalErrorPresenter::showPending);
    }
    const bool takenUp =
        s.changed.wait_for(lock, s.pickUpTimeout, [&] { return s.stage != PresentationStage::awaitingMainThread; });
    if (!takenUp) {
        s.stage = PresentationStage::over;
        s.changed.notify_all();
        return;
    }
    s.changed.wait(lock, [&] { return s.stage == PresentationStage::over; });
}

void FatalErrorPresenter::showPending() {
    PresentationState& s = presentation();
    std::unique_lock lock(s.mutex);
    if (s.stage == PresentationStage::awaitingMainThread) showPresentation(lock);
}

}  // namespace tallowmere::dispatch
