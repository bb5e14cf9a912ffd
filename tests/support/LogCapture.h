#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tallowmere::test {

// Collects the lines the logger prints while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Every line printed so far (waits for the logger's queue first).
    std::vector<std::string> lines();
    // The lines printed by now, without waiting for the logger.
    std::vector<std::string> linesPrinted();
    // Until release(), lines wait to be printed, as behind a busy logger;
    // never past the limit, so a failing test still ends.
    void hold(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void release();

private:
    void waitWhileHeld();

    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::chrono::steady_clock::time_point holdLimit_;
    std::vector<std::string> lines_;
};

}  // namespace tallowmere::test
