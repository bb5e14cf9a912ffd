// Waits for what the lists read aside on the store's reading context: a set
// merged from another context's save is read there, and its answer taken on
// the main thread. Each trip waits until the reader has run what was queued
// on it, then lets the main thread take the answers; an answer may start the
// read of the sets that came meanwhile, which the next trip sees in.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/MainQueue.h"
#include "store/DataController.h"

namespace tallowmere::test {

// `runMainUntil` runs the main thread's work until its condition holds (or
// gives up, returning false).
inline bool settleReadsAside(DataController& controller, const std::function<bool(const std::function<bool()>&)>& runMainUntil,
                             int trips = 3) {
    for (int trip = 0; trip < trips; ++trip) {
        // The block owns its flag: it may run after a wait gave up.
        auto done = std::make_shared<std::atomic<bool>>(false);
        controller.readingContext()->perform([done] { dispatch::MainQueue::shared().async([done] { *done = true; }); });
        if (!runMainUntil([done] { return done->load(); })) return false;
    }
    return true;
}

}  // namespace tallowmere::test
