#include "feeds/ItemsLeftOut.h"

namespace tallowmere {

ItemsLeftOut& ItemsLeftOut::shared() {
    // Never destroyed: fetches may still answer while the process ends.
    static ItemsLeftOut* record = new ItemsLeftOut();
    return *record;
}

void ItemsLeftOut::record(const std::string& feedURL, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (count == 0) counts_.erase(feedURL);
    else counts_[feedURL] = count;
}

std::size_t ItemsLeftOut::count(const std::string& feedURL) const {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(feedURL);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace tallowmere
