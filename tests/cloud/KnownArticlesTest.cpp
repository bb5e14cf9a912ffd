#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cloud/KnownArticles.h"

namespace tallowmere {
namespace {

KnownArticles randomKnown(std::size_t count, std::uint32_t seed) {
    std::mt19937_64 random(seed);
    KnownArticles known;
    for (std::size_t i = 0; i < count; ++i) {
        const auto hash = static_cast<std::int64_t>(random());
        if (hash != 0) known.entries.push_back({hash, 20'000 - static_cast<std::int32_t>(random() % 200)});
    }
    std::sort(known.entries.begin(), known.entries.end(), [](auto& a, auto& b) { return a.hash < b.hash; });
    known.entries.erase(std::unique(known.entries.begin(), known.entries.end(),
                                    [](auto& a, auto& b) { return a.hash == b.hash; }),
                        known.entries.end());
    known.listsDigest = 0x1234'5678'9ABC'DEF0ull;
    known.feedsDigest = 42;
    return known;
}

TEST(KnownArticles, ComesBackAsWrittenNegativeHashesAndEmptyIncluded) {
    for (std::size_t count : {0u, 1u, 3u, 1000u}) {
        KnownArticles known = randomKnown(count, static_cast<std::uint32_t>(count));
        auto decoded = KnownArticles::decode(known.encode());
        ASSERT_TRUE(decoded) << count;
        EXPECT_EQ(decoded->entries, known.entries);
        EXPECT_EQ(decoded->listsDigest, known.listsDigest);
        EXPECT_EQ(decoded->feedsDigest, known.feedsDigest);
    }
    KnownArticles extremes;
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
    EXPECT_LT(words.size() * 8, 1'000'000u);
}

TEST(KnownArticles, AnythingElseIsRefused) {
    const auto words = randomKnown(100, 1).encode();
    EXPECT_FALSE(KnownArticles::decode({}));
    EXPECT_FALSE(KnownArticles::decode({1, 2, 3}));
    auto damaged = words;
    damaged[5] ^= 0x0101;
    EXPECT_FALSE(KnownArticles::decode(damaged));
    auto cut = words;
    cut.pop_back();
    EXPECT_FALSE(KnownArticles::decode(cut));
    auto longer = words;
    longer.push_back(0);
    EXPECT_FALSE(KnownArticles::decode(longer));
}

TEST(KnownArticles, TheDigestIgnoresOrderButNotContentOrAbsence) {
    using Hashes = std::vector<std::int64_t>;
    const auto digest = KnownArticles::digestOf(Hashes{1, 2, 3}, Hashes{4});
    EXPECT_EQ(KnownArticles::digestOf(Hashes{3, 1, 2}, Hashes{4}), digest);
    EXPECT_NE(KnownArticles::digestOf(Hashes{1, 2}, Hashes{4}), digest);
    EXPECT_NE(KnownArticles::digestOf(Hashes{1, 2, 3, 4}, Hashes{}), digest);
    EXPECT_NE(KnownArticles::digestOf(Hashes{}, std::nullopt), KnownArticles::digestOf(Hashes{}, Hashes{}));
    EXPECT_NE(KnownArticles::digestOf(Hashes{4}, Hashes{1, 2, 3}), KnownArticles::digestOf(Hashes{1, 2, 3}, Hashes{4}));
}

}  // namespace
}  // namespace tallowmere
