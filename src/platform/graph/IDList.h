#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

#include "platform/graph/ObjectID.h"

namespace tallowmere::graph {

// Object IDs in the order they came, each once, with a set beside the list:
// a feed's tens of thousands of new articles are each checked against the
// others at once rather than by a walk through them.
class IDList {
public:
    IDList() = default;
    // Each ID once, at its first place.
    explicit IDList(const std::vector<ObjectID>& ids);

    bool contains(const ObjectID& id) const { return index_.count(id) > 0; }
    // Appends the ID unless the list holds it; true when it was appended.
    bool add(const ObjectID& id);
    // Removes the ID when the list holds it; true when it was removed.
    bool erase(const ObjectID& id);
    void clear();

    bool empty() const { return ids_.empty(); }
    std::size_t size() const { return ids_.size(); }
    const std::vector<ObjectID>& ids() const { return ids_; }
    std::vector<ObjectID>::const_iterator begin() const { return ids_.begin(); }
    std::vector<ObjectID>::const_iterator end() const { return ids_.end(); }

    // Removes every ID the predicate holds for; how many went.
    template <typename Predicate>
    std::size_t eraseIf(Predicate predicate) {
        std::size_t removed = std::erase_if(ids_, [&](const ObjectID& id) {
            if (!predicate(id)) return false;
            index_.erase(id);
            return true;
        });
        return removed;
    }
    // Lets `change` rewrite each ID in place (temporary IDs turned permanent),
    // answering whether it did; the IDs must stay distinct.
    template <typename Change>
    void changeEach(Change change) {
        bool changed = false;
        for (auto& id : ids_) changed = change(id) || changed;
        if (changed) index_ = Index(ids_.begin(), ids_.end());
    }

private:
    using Index = std::unordered_set<ObjectID, ObjectIDHash>;
    std::vector<ObjectID> ids_;
    Index index_;
};

}  // namespace tallowmere::graph
