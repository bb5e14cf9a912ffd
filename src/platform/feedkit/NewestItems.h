#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tallowmere::feedkit {

// Keeps the newest `limit` items of a document read one item at a time, so
// that a feed listing its oldest posts first still has its new ones read
// when it lists more than the limit, and memory never holds more than the
// limit. Newest by the item's own date; an undated item counts as newer than
// any dated one (it is stored with the time it was fetched), and among items
// of one date, and among undated ones, the earlier in the document is kept.
template <typename Item>
class NewestItems {
public:
    using Date = std::chrono::system_clock::time_point;

    explicit NewestItems(std::size_t limit) : limit_(limit) {}

    // Takes the next item of the document. When the limit is passed, the item
    // least worth keeping (this one, or one taken earlier) is handed back.
    std::optional<Item> add(std::optional<Date> date, Item item) {
        held_.push_back(Entry{Rank{date, seen_++}, std::move(item)});
        std::push_heap(held_.begin(), held_.end(), keptBefore);
        if (held_.size() <= limit_) return std::nullopt;
        std::pop_heap(held_.begin(), held_.end(), keptBefore);
        Item dropped = std::move(held_.back().item);
        held_.pop_back();
        return dropped;
    }

    std::size_t seen() const { return seen_; }
    std::size_t leftOut() const { return seen_ - held_.size(); }

    // The items kept, in the document's order; the holder is empty afterwards.
    std::vector<Item> takeInDocumentOrder() {
        std::sort(held_.begin(), held_.end(),
                  [](const Entry& a, const Entry& b) { return a.rank.position < b.rank.position; });
        std::vector<Item> items;
        items.reserve(held_.size());
        for (auto& entry : held_) items.push_back(std::move(entry.item));
        held_.clear();
        return items;
    }

private:
    struct Rank {
        std::optional<Date> date;
        std::size_t position;
    };
    struct Entry {
        Rank rank;
        Item item;
    };

    // The heap's top is the entry least worth keeping.
    static bool keptBefore(const Entry& a, const Entry& b) {
        const Rank& x = a.rank;
        const Rank& y = b.rank;
        if (x.date.has_value() != y.date.has_value()) return !x.date.has_value();
        if (x.date && *x.date != *y.date) return *x.date > *y.date;
        return x.position < y.position;
    }

    std::size_t limit_;
    std::size_t seen_ = 0;
    std::vector<Entry> held_;
};

}  // namespace tallowmere::feedkit
