/*
 * Installs a logger sink for the capture's lifetime that first waits out any hold, then appends
 * the line under the mutex. The destructor releases a hold before removing the sink, so a sink
 * call that is waiting can finish.
 */
#include "support/LogCapture.h"

#include "foundation/Logger.h"

namespace tallowmere::test {

LogCapture::LogCapture() {
    Logger::setSink([this](std::string_view line) {
        waitWhileHeld();
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    release();
    Logger::setSink(nullptr);
}

std::vector<std::string> LogCapture::lines() {
    Logger::drain();
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::linesPrinted() {
    std::lock_guard lock(mutex_);
    return lines_;
}

void LogCapture::hold(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    held_ = true;
    holdLimit_ = std::chrono::steady_clock::now() + limit;
}

void LogCapture::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
}

void LogCapture::waitWhileHeld() {
    std::unique_lock lock(mutex_);
    // The wait ends at holdLimit_ even without a release; with no hold the predicate is already
    // true and it returns at once.
    released_.wait_until(lock, holdLimit_, [&] { return !held_; });
}

}  // namespace tallowmere::test
