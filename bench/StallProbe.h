// The main thread's stalls while a step runs: the longest gap between two
// firings of a 5 ms timer, and the longest time the thread spent on the
// processor between two firings. On a loaded machine the first also holds
// the waits for a processor. Shared by the window's benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <time.h>

namespace tallowmere::bench {

inline double threadCPUMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class StallProbe {
public:
    StallProbe() {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = threadCPUMs();
            longest_ = std::max(longest_, now - last_);
            longestCPU_ = std::max(longestCPU_, cpu - lastCPU_);
            last_ = now;
            lastCPU_ = cpu;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        lastCPU_ = threadCPUMs();
        longestCPU_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longestMs() const { return static_cast<double>(longest_) / 1e6; }
    double longestCPUMs() const { return longestCPU_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    double lastCPU_ = 0;
    double longestCPU_ = 0;
};

}  // namespace tallowmere::bench
