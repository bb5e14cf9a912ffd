#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cloud/RecordChecks.h"

namespace tallowmere {

// What one save of the sync record knew: the identity hashes of the
// articles its device held, or carried over from the record it replaced,
// each with the day (since 1970, UTC) some device last held it, and a digest
// of the lists saved beside it. Missing from those lists means read (or
// unstarred) only for these articles: dates cannot tell which articles a
// device had, as the same item is dated differently on two devices (an
// undated item takes its fetch time) and a feed may publish late.
//
// In the record it is a list of integers: a tag, the byte counts, then
// zlib-compressed bytes (hashes sorted and delta-encoded as varints, then
// each entry's age in days) packed eight to an integer. 100 000 hashes take
// about 700 kB.
struct KnownArticles {
    // Each entry is an identity hash, spread over all 64 bits: sorted, a few
    // million of them pack to no less than five bytes each, so no record
    // holds more entries than this. A larger count is damage, however few
    // bytes it packs into, and is refused.
    static constexpr std::uint64_t largestCount = cloud::RecordChecks::maximumRecordBytes / 5;

    struct Entry {
        std::int64_t hash = 0;
        std::int32_t day = 0;
        bool operator==(const Entry&) const = default;
    };
    // Ascending by hash, each hash once.
    std::vector<Entry> entries;
    // digestOf() of the lists it was saved with.
    std::uint64_t listsDigest = 0;
    // digestOf() of the feed hashes and newest dates it was saved with,
    // which older copies read instead.
    std::uint64_t feedsDigest = 0;

    bool contains(std::int64_t hash) const;
    std::optional<Entry> find(std::int64_t hash) const;
    std::vector<std::int64_t> hashes() const;

    std::vector<std::int64_t> encode() const;
    // Nothing for words that are not such an encoding.
    static std::optional<KnownArticles> decode(const std::vector<std::int64_t>& words);
    // Words of this kind in another version of the layout (which a later
    // copy may write), as opposed to damaged ones.
    static bool isOtherLayout(const std::vector<std::int64_t>& words);
    // Of the record's lists as they stand, order left out; an absent list
    // differs from an empty one.
    static std::uint64_t digestOf(const std::optional<std::vector<std::int64_t>>& unread,
                                  const std::optional<std::vector<std::int64_t>>& starred);
    static std::int32_t dayOf(double secondsSince1970);
};

}  // namespace tallowmere
