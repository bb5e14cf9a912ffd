#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tallowmere {

// How many items of each feed's last document the parser's item limit left
// out, by the feed's stored URL, for the window to tell. Kept for the run:
// every fetch of the feed tells it again. Safe from any thread.
class ItemsLeftOut {
public:
    // The program's record, written by the feeds manager, read by the sidebar.
    static ItemsLeftOut& shared();

    // A count of 0 clears what was recorded for the feed.
    void record(const std::string& feedURL, std::size_t count);
    // 0 when the last document was read whole or none was recorded.
    std::size_t count(const std::string& feedURL) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> counts_;
};

}  // namespace tallowmere
