#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "window/AppDelegate.h"

using namespace tallowmere;

TEST(FeedLink, AddressOfLink) {
    struct Case {
        const char* link;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        // An address after "feed:" (or "feed://") is taken as it stands.
        {"feed:https://example.org/rss.xml", "https://example.org/rss.xml"},
        {"feed:http://example.org/rss.xml", "http://example.org/rss.xml"},
        {"feed://https://example.org/rss.xml", "https://example.org/rss.xml"},
        {"feed:https://a.example/?next=http://b.example/", "https://a.example/?next=http://b.example/"},
        {"feed:http://a.example/?next=https://b.example/", "http://a.example/?next=https://b.example/"},
        // The leading scheme alone turns into http; the rest stays as it is.
        {"feed://example.org/feed.xml", "http://example.org/feed.xml"},
        {"feed://example.org/feed://x", "http://example.org/feed://x"},
        // An address further on is not the one the link names.
        {"feed://example.org/?next=http://elsewhere.example/feed", "http://example.org/?next=http://elsewhere.example/feed"},
        {"feedback?u=http://elsewhere.example/feed", std::nullopt},
        {"feed:x-http://elsewhere.example/feed", std::nullopt},
        // Beginning with "feed" without one of the scheme's forms: no feed link.
        {"feeds.example.org/rss", std::nullopt},
        {"feed:example.org/rss", std::nullopt},
        {"feed:", std::nullopt},
        {"feed://", std::nullopt},
        {"feed:///etc/passwd", std::nullopt},
        // Anything else is no feed link; the test is case-sensitive.
        {"https://example.org/feed.xml", std::nullopt},
        {"FEED://example.org/feed.xml", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(AppDelegate::feedAddress(item.link), item.address) << item.link;
    }
}
