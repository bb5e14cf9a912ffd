/*
 * Tests the packing of sorted (hash, day) entries and two digests into 64-bit words. It checks
 * that they come back as written, that the result stays small, and that damaged, cut, lengthened
 * or hand-built contents are refused. It also checks how digestOf treats order, content and
 * absence. randomKnown makes seeded entry lists in the sorted, duplicate-free form that encode is
 * given. packed builds raw contents by hand in the layout the encoder uses, then compresses them
 * with zlib, so each of the decoder's content checks can be reached past a valid compression.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "cloud/KnownArticles.h"

namespace tallowmere {
namespace {

// A given seed always yields the same entries. Zero hashes are skipped, and days fall in 19 801 to
// 20 000 because 20 000 minus (random() % 200) loses at most 199. The digests are fixed nonzero
// values so that their round trip is checked too.
KnownArticles randomKnown(std::size_t count, std::uint32_t seed) {
    std::mt19937_64 random(seed);
    KnownArticles known;
    for (std::size_t i = 0; i < count; ++i) {
        // Casting the 64-bit random value to signed makes about half the hashes negative, which is
        // the case the first test names.
        const auto hash = static_cast<std::int64_t>(random());
        if (hash != 0) known.entries.push_back({hash, 20'000 - static_cast<std::int32_t>(random() % 200)});
    }
    // std::unique drops only adjacent equal hashes, so the sort must come first; together they
    // give the strictly increasing order the decoder requires of gaps.
    std::sort(known.entries.begin(), known.entries.end(), [](auto& a, auto& b) { return a.hash < b.hash; });
    known.entries.erase(std::unique(known.entries.begin(), known.entries.end(),
                                    [](auto& a, auto& b) { return a.hash == b.hash; }),
                        known.entries.end());
    known.listsDigest = 0x1234'5678'9ABC'DEF0ull;
    known.feedsDigest = 42;
    return known;
}

TEST(KnownArticles, ComesBackAsWrittenNegativeHashesAndEmptyIncluded) {
    // Count 0 covers the empty encoding; the count doubles as the seed.
    for (std::size_t count : {0u, 1u, 3u, 1000u}) {
        KnownArticles known = randomKnown(count, static_cast<std::uint32_t>(count));
        auto decoded = KnownArticles::decode(known.encode());
        ASSERT_TRUE(decoded) << count;
        EXPECT_EQ(decoded->entries, known.entries);
        EXPECT_EQ(decoded->listsDigest, known.listsDigest);
        EXPECT_EQ(decoded->feedsDigest, known.feedsDigest);
    }
    KnownArticles extremes;
    // The two ends of the signed range and the values next to zero test the gap arithmetic across
    // the sign change; the digests are left at their defaults.
    extremes.entries = {{INT64_MIN, 1}, {-1, 2}, {1, 3}, {INT64_MAX, 4}};
    auto decoded = KnownArticles::decode(extremes.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries, extremes.entries);
    EXPECT_TRUE(decoded->contains(-1));
    EXPECT_FALSE(decoded->contains(0));
}

// The record limit is 16 MB: 100 000 stored articles take a small part of it.
TEST(KnownArticles, AHundredThousandArticlesTakeUnderAMegabyte) {
    const auto words = randomKnown(100'000, 7).encode();
    // Each word is 8 bytes, so the bound allows under 10 bytes per stored article.
    EXPECT_LT(words.size() * 8, 1'000'000u);
}

TEST(KnownArticles, AnythingElseIsRefused) {
    const auto words = randomKnown(100, 1).encode();
    EXPECT_FALSE(KnownArticles::decode({}));
    EXPECT_FALSE(KnownArticles::decode({1, 2, 3}));
    auto damaged = words;
    // Under the layout packed builds, word 5 lies among the compressed bytes, so flipping two of
    // its bits corrupts the zlib stream.
    damaged[5] ^= 0x0101;
    EXPECT_FALSE(KnownArticles::decode(damaged));
    auto cut = words;
    cut.pop_back();
    EXPECT_FALSE(KnownArticles::decode(cut));
    auto longer = words;
    // Even a trailing zero word is refused: the word count must match the sizes the encoding
    // records.
    longer.push_back(0);
    EXPECT_FALSE(KnownArticles::decode(longer));
}

// The contents of an encoding before they are packed: the two digests, the
// count, the newest day, the gaps between the hashes, then the ages.
struct Contents {
    // count is written on its own, apart from the lengths of gaps and ages, so contents whose
    // count disagrees with their entries can be built.
    std::uint64_t count;
    std::vector<std::uint64_t> gaps;
    std::vector<std::uint64_t> ages;
};

// Writes 7 bits per byte, lowest first, with the high bit set on every byte but the last; 300
// becomes 0xAC then 0x02.
void putVarint(std::vector<unsigned char>& bytes, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) bytes.push_back(static_cast<unsigned char>(value | 0x80));
    bytes.push_back(static_cast<unsigned char>(value));
}

// Packed as the encoder packs (the format's tag, sizes, zlib), so that the
// decoder reaches the contents.
std::vector<std::int64_t> packed(const Contents& contents) {
    // The 16 zero bytes stand in the place of the two 8-byte digests.
    std::vector<unsigned char> raw(16, 0);
    putVarint(raw, contents.count);
    putVarint(raw, 20'000);
    for (std::uint64_t gap : contents.gaps) putVarint(raw, gap);
    for (std::uint64_t age : contents.ages) putVarint(raw, age);
    // compressBound gives the worst-case room; compress2 then writes the real compressed length
    // back into size.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> bytes(size);
    EXPECT_EQ(compress2(bytes.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    // Word 0 is taken from a real encoding so that the format's tag matches; words 1 and 2 hold
    // the raw and compressed byte counts.
    std::vector<std::int64_t> words{randomKnown(1, 1).encode().front(), static_cast<std::int64_t>(raw.size()),
                                    static_cast<std::int64_t>(size)};
    // Rounds the compressed bytes up to whole words and zero-fills the rest: 13 bytes take (13 +
    // 7) / 8 = 2 words.
    words.resize(3 + (size + 7) / 8, 0);
    std::memcpy(words.data() + 3, bytes.data(), size);
    return words;
}

// Valid compression around contents no encoder writes: each reaches one of
// the decoder's checks.
TEST(KnownArticles, ContentsNoEncoderWritesAreRefused) {
    // Gaps 5 and 1 give two distinct increasing hashes; each refused case below changes one thing
    // from this.
    EXPECT_TRUE(KnownArticles::decode(packed({2, {5, 1}, {0, 0}}))) << "the well-formed neighbour";
    EXPECT_FALSE(KnownArticles::decode(packed({2, {5, 0}, {0, 0}}))) << "a hash twice";
    EXPECT_FALSE(KnownArticles::decode(packed({2, {5, ~std::uint64_t{0}}, {0, 0}}))) << "out of order";
    // A count of 2^62 with a single gap is far more entries than the remaining bytes could encode.
    EXPECT_FALSE(KnownArticles::decode(packed({std::uint64_t{1} << 62, {5}, {0}})))
        << "more than the bytes hold";
    EXPECT_FALSE(KnownArticles::decode(packed({2, {5, 1}, {0}}))) << "an age missing";
    EXPECT_FALSE(KnownArticles::decode(packed({2, {5, 1}, {0, 0, 0}}))) << "bytes left over";
}

// A count no record can hold is refused, though its entries (one apart) pack
// into a few kilobytes and unpack within the size allowed.
TEST(KnownArticles, MoreEntriesThanARecordHoldsAreRefused) {
    const std::uint64_t count = KnownArticles::largestCount + 1;
    // Gaps of 1 and ages of 0 compress very well, so the check below can only be failing on the
    // count.
    Contents contents{count, std::vector<std::uint64_t>(count, 1), std::vector<std::uint64_t>(count, 0)};
    const auto words = packed(contents);
    EXPECT_LT(words.size() * 8, 100'000u);
    EXPECT_FALSE(KnownArticles::decode(words));
}

TEST(KnownArticles, TheDigestIgnoresOrderButNotContentOrAbsence) {
    using Hashes = std::vector<std::int64_t>;
    // digestOf takes the list hashes and an optional second list; swapping the lists, dropping a
    // hash or giving nullopt instead of an empty list must each change the result.
    const auto digest = KnownArticles::digestOf(Hashes{1, 2, 3}, Hashes{4});
    EXPECT_EQ(KnownArticles::digestOf(Hashes{3, 1, 2}, Hashes{4}), digest);
    EXPECT_NE(KnownArticles::digestOf(Hashes{1, 2}, Hashes{4}), digest);
    EXPECT_NE(KnownArticles::digestOf(Hashes{1, 2, 3, 4}, Hashes{}), digest);
    EXPECT_NE(KnownArticles::digestOf(Hashes{}, std::nullopt), KnownArticles::digestOf(Hashes{}, Hashes{}));
    EXPECT_NE(KnownArticles::digestOf(Hashes{4}, Hashes{1, 2, 3}), KnownArticles::digestOf(Hashes{1, 2, 3}, Hashes{4}));
}

}  // namespace
}  // namespace tallowmere
