#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tallowmere::test {

// Holds server handlers (slow answers) and queued blocks until the test opens
// it; a waiter never waits past its limit, so a failing test still ends.
class Gate {
public:
    Gate() = default;
    // Opens the gate and returns once every waiter has left wait(): a waiter
    // woken by open() may not yet have taken the lock back when the test that
    // opened the gate on its stack returns.
    ~Gate() {
        std::unique_lock lock(mutex_);
        open_ = true;
        condition_.notify_all();
        left_.wait(lock, [&] { return waiters_ == 0; });
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // True when the gate is open, false when the limit passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        ++waiters_;
        const bool opened = condition_.wait_for(lock, limit, [&] { return open_; });
        if (--waiters_ == 0) left_.notify_all();
        return opened;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::condition_variable left_;
    int waiters_ = 0;
    bool open_ = false;
};

}  // namespace tallowmere::test
