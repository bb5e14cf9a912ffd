#pragma once

namespace tallowmere {

// The C library's allocator, set for a program that refreshes hundreds of
// feeds at once: by default it hands freed pages back to the kernel after
// every burst of work and takes them again for the next one, which showed
// as a third of a refresh's time spent in the kernel. Kept pages are
// reused instead; the process's size stays bounded by its peak.
class AllocatorTuning {
public:
    // Process-wide; the first call sets, later calls do nothing.
    static void apply();
    // Hands the free pages of every heap back to the kernel. The settings
    // above keep them for the next burst; after a rare one that freed much
    // (a sync applying a whole store's state), they would stay for good.
    static void releaseFreeMemory();
};

}  // namespace tallowmere
