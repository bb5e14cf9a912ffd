/*
 * Converts a KnownArticles set to the integer list kept in the sync record, and back. encode()
 * writes the two digests, the entry count, the newest day, the sorted hashes as varint gaps and
 * each entry's age in days. It compresses those bytes with zlib and packs them eight to an integer
 * behind a three-word header. decode() undoes each step and refuses sizes that disagree, hashes
 * out of order and leftover bytes. Lookups rely on the ascending, repeat-free order that decode
 * enforces.
 */
#include "cloud/KnownArticles.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/cloud/RecordChecks.h"

namespace tallowmere {

namespace {

// Changes whenever the layout does: a reader never guesses at another.
constexpr std::int64_t formatTag = 0x4B4E4F574E0001;  // "KNOWN", version 1
// Far above what a record may hold (16 MB): a longer claim is damage.
constexpr std::uint64_t largestPayload = 64ull << 20;
// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last; 300
// becomes 0xAC then 0x02.
void putVarint(std::vector<unsigned char>& bytes, std::uint64_t value) {
    while (value >= 0x80) {
        bytes.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<unsigned char>(value));
}

// Reads one value written by putVarint starting at `at` and moves `at` past it. Gives nothing when
// the bytes end, or ten bytes pass, before a byte without the high bit.
std::optional<std::uint64_t> takeVarint(const std::vector<unsigned char>& bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const unsigned char byte = bytes[at++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

// Scrambles all 64 bits so that nearby inputs give unrelated outputs before they are summed.
std::uint64_t mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Order-independent: a sum of mixed values, salted per list.
std::uint64_t digestOfList(const std::optional<std::vector<std::int64_t>>& list, std::uint64_t salt) {
    if (!list) return mix(~salt);
    // The size is mixed in, and a hash listed twice counts twice.
    std::uint64_t sum = mix(salt ^ list->size());
    for (std::int64_t hash : *list) sum += mix(static_cast<std::uint64_t>(hash) ^ salt);
    return sum;
}

}  // namespace

bool KnownArticles::contains(std::int64_t hash) const { return find(hash).has_value(); }

std::optional<KnownArticles::Entry> KnownArticles::find(std::int64_t hash) const {
    // Binary search, which holds only while entries stay ascending by hash with no repeats.
    auto found = std::lower_bound(entries.begin(), entries.end(), hash,
                                  [](const Entry& entry, std::int64_t value) { return entry.hash < value; });
    if (found == entries.end() || found->hash != hash) return std::nullopt;
    return *found;
}

std::vector<std::int64_t> KnownArticles::hashes() const {
    std::vector<std::int64_t> result;
    result.reserve(entries.size());
    for (const Entry& entry : entries) result.push_back(entry.hash);
    return result;
}

std::uint64_t KnownArticles::digestOf(const std::optional<std::vector<std::int64_t>>& unread,
                                      const std::optional<std::vector<std::int64_t>>& starred) {
    // Each list has its own salt, so the same hash in the unread and in the starred list
    // contributes differently; the arithmetic wraps modulo 2^64.
    return digestOfList(unread, 0x756E72656164ull) * 31 + digestOfList(starred, 0x73746172726564ull);
}

std::int32_t KnownArticles::dayOf(double secondsSince1970) {
    // Floored, so times before 1970 fall on negative days: -1 second is day -1, 86 399 seconds day
    // 0, 86 400 day 1.
    return static_cast<std::int32_t>(std::floor(secondsSince1970 / 86400.0));
}

std::vector<std::int64_t> KnownArticles::encode() const {
    std::vector<unsigned char> raw;
    raw.reserve(entries.size() * 9 + 32);
    // The raw bytes open with the two digests, least significant byte first, which decode reads
    // back from bytes 0 to 15.
    for (std::uint64_t digest : {listsDigest, feedsDigest}) {
        for (int i = 0; i < 8; ++i) raw.push_back(static_cast<unsigned char>(digest >> (8 * i)));
    }
    putVarint(raw, entries.size());
    std::int32_t newest = std::numeric_limits<std::int32_t>::min();
    for (const Entry& entry : entries) newest = std::max(newest, entry.day);
    if (entries.empty()) newest = 0;
    // Written in its 32-bit unsigned form, so a negative day survives; decode turns the low 32
    // bits back into a signed day.
    putVarint(raw, static_cast<std::uint32_t>(newest));
    std::uint64_t previous = 0;
    for (const Entry& entry : entries) {
        // Ascending as signed values: the difference, taken unsigned, is the gap.
        const std::uint64_t value = static_cast<std::uint64_t>(entry.hash);
        // For hashes -3 and 2 the gaps are 2^64−3 and 5: the first hash is its own gap from zero.
        putVarint(raw, value - previous);
        previous = value;
    }
    // Mostly zero (held today), which the compression takes down to little.
    for (const Entry& entry : entries) putVarint(raw, static_cast<std::uint64_t>(std::int64_t{newest} - entry.day));

    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    // A compression failure yields an empty list, which decode refuses as too short.
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return {};
    packed.resize(packedSize);

    std::vector<std::int64_t> words{formatTag, static_cast<std::int64_t>(raw.size()),
                                    static_cast<std::int64_t>(packed.size())};
    // The last word is zero-padded: 13 packed bytes take 2 words, 5 words in all.
    words.resize(3 + (packed.size() + 7) / 8, 0);
    std::memcpy(words.data() + 3, packed.data(), packed.size());
    return words;
}

bool KnownArticles::isOtherLayout(const std::vector<std::int64_t>& words) {
    // Compares every bit of the tag except the low 16, and is true only when those low bits differ
    // from formatTag's.
    return !words.empty() && (words[0] & ~std::int64_t{0xFFFF}) == (formatTag & ~std::int64_t{0xFFFF}) &&
           words[0] != formatTag;
}

std::optional<KnownArticles> KnownArticles::decode(const std::vector<std::int64_t>& words) {
    if (words.size() < 3 || words[0] != formatTag) return std::nullopt;
    const auto rawSize = static_cast<std::uint64_t>(words[1]);
    const auto packedSize = static_cast<std::uint64_t>(words[2]);
    // A negative size read as unsigned is huge and fails. The words after the header must be just
    // enough for packedSize: 13 bytes fit in 2 words, and a third word would leave 8 unused bytes.
    if (rawSize > largestPayload || packedSize > (words.size() - 3) * 8 || packedSize + 8 <= (words.size() - 3) * 8)
        return std::nullopt;
    std::vector<unsigned char> packed(packedSize);
    std::memcpy(packed.data(), words.data() + 3, packedSize);
    std::vector<unsigned char> raw(rawSize);
    uLongf unpackedSize = static_cast<uLongf>(rawSize);
    // The data must inflate to exactly the recorded size, and that size must cover at least the 16
    // digest bytes.
    if (uncompress(raw.data(), &unpackedSize, packed.data(), static_cast<uLong>(packedSize)) != Z_OK ||
        unpackedSize != rawSize || rawSize < 16)
        return std::nullopt;

    KnownArticles known;
    for (int i = 0; i < 8; ++i) {
        known.listsDigest |= static_cast<std::uint64_t>(raw[static_cast<std::size_t>(i)]) << (8 * i);
        known.feedsDigest |= static_cast<std::uint64_t>(raw[static_cast<std::size_t>(i + 8)]) << (8 * i);
    }
    std::size_t at = 16;
    const auto count = takeVarint(raw, at);
    const auto newest = takeVarint(raw, at);
    // Every entry takes at least two bytes, and no record holds more than
    // the largest count: a larger claim is refused before it is allocated.
    if (!count || !newest || *count > std::min<std::uint64_t>(largestCount, (raw.size() - at) / 2))
        return std::nullopt;
    known.entries.resize(*count);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < *count; ++i) {
        const auto gap = takeVarint(raw, at);
        // A zero gap repeats a hash; a gap that wraps past the largest hash
        // puts it out of order.
        if (!gap || (i > 0 && *gap == 0)) return std::nullopt;
        // From 2^64−3, a gap of 5 wraps to 2, which as a signed value lies above -3.
        value += *gap;
        known.entries[i].hash = static_cast<std::int64_t>(value);
        if (i > 0 && known.entries[i].hash < known.entries[i - 1].hash) return std::nullopt;
    }
    const auto newestDay = static_cast<std::int32_t>(static_cast<std::uint32_t>(*newest));
    for (Entry& entry : known.entries) {
        const auto age = takeVarint(raw, at);
        if (!age || *age > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        entry.day = static_cast<std::int32_t>(std::int64_t{newestDay} - static_cast<std::int64_t>(*age));
    }
    // Bytes left after the last age are refused as damage.
    if (at != raw.size()) return std::nullopt;
    return known;
}

}  // namespace tallowmere
