#pragma once

#include <fstream>
#include <string>

namespace tallowmere::bench {

// Peak growth of the resident set over a stretch of work, in megabytes.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
        start_ = field("VmRSS:");
    }
    double extraMegabytes() const { return static_cast<double>(field("VmHWM:") - start_) / 1024.0; }

private:
    static long field(const std::string& name) {
        std::ifstream status("/proc/self/status");
        std::string key;
        long value = 0;
        while (status >> key) {
            if (key == name) {
                status >> value;
                return value;
            }
            std::getline(status, key);
        }
        return 0;
    }
    long start_ = 0;
};

}  // namespace tallowmere::bench
