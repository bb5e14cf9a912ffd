// The main thread's stalls while a step runs: the longest gap between two
// firings of a 5 ms timer by the wall clock, the time the thread spent on the
// processor during that gap (little of it: the thread waited, for a lock,
// another thread or a processor), and the longest time on the processor
// between two firings. Shared by the window's benchmarks.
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
            if (now - last_ > overMs_ * 1'000'000) ++stallsOver_;
            if (now - last_ > longest_) {
                longest_ = now - last_;
                cpuOfLongest_ = cpu - lastCPU_;
            }
            longestCPU_ = std::max(longestCPU_, cpu - lastCPU_);
            last_ = now;
            lastCPU_ = cpu;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        cpuOfLongest_ = 0;
        stallsOver_ = 0;
        lastCPU_ = threadCPUMs();
        longestCPU_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longestMs() const { return static_cast<double>(longest_) / 1e6; }
    // On the processor during the longest stall by the wall clock.
    double cpuOfLongestMs() const { return cpuOfLongest_; }
    double longestCPUMs() const { return longestCPU_; }
    // How many gaps were longer than 100 ms.
    int stallsOver100Ms() const { return stallsOver_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    static constexpr qint64 overMs_ = 100;
    int stallsOver_ = 0;
    double cpuOfLongest_ = 0;
    double lastCPU_ = 0;
    double longestCPU_ = 0;
};

}  // namespace tallowmere::bench
