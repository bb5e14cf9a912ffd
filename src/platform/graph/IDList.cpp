/*
 * Keeps object IDs in arrival order without duplicates: the vector keeps the order, the hash set
 * answers membership, and every change updates both.
 */
#include "platform/graph/IDList.h"

#include <algorithm>

namespace tallowmere::graph {

IDList::IDList(const std::vector<ObjectID>& ids) {
    ids_.reserve(ids.size());
    index_.reserve(ids.size());
    for (const auto& id : ids) add(id);
}

bool IDList::add(const ObjectID& id) {
    if (!index_.insert(id).second) return false;
    ids_.push_back(id);
    return true;
}

bool IDList::erase(const ObjectID& id) {
    if (index_.erase(id) == 0) return false;
    // erase found the ID in the set, so this find hits a real element.
    ids_.erase(std::find(ids_.begin(), ids_.end(), id));
    return true;
}

void IDList::clear() {
    ids_.clear();
    index_.clear();
}

}  // namespace tallowmere::graph
