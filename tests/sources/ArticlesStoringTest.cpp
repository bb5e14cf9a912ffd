/*
 * Tests how ArticlesSource stores articles from fetched items and removes old ones. addArticle and
 * addArticles create articles on the background context, refusing items that are not new for their
 * feed, and the tests save that context before counting a feed's articles. Other cases check the
 * stored fields (HTML stripping, date adjustment, the description cut and the link's identity
 * hash), documents long enough to need several store lookups, and a lookup the store refuses.
 * removeOldArticles runs asynchronously and gives the removed articles to a completion, which the
 * helper waits for.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "ArticlesTestSupport.h"
#include "foundation/HTMLText.h"
#include "foundation/URLIdentityHash.h"
#include "store/Tag.h"
#include "support/LogCapture.h"

using namespace tallowmere;
using graph::Date;
using test::daysAgo;

namespace {

class ArticlesStoringTest : public test::ArticlesStoreTest {
protected:
    // Wraps addArticle with a fixed title and no creator or top image; the result is empty when
    // the article is refused.
    std::optional<Article> add(const Feed& feed, const std::string& link, Date date, bool ignoringLastUpdate = false,
                               const std::string& content = "<p>Body</p>") {
        return source->addArticle("Title", date, content, std::nullopt, link, std::nullopt, feed.objectID(),
                                  ignoringLastUpdate);
    }
    // The completion runs on the background context's queue after a deletion.
    std::vector<Article> removeOld() {
        std::vector<Article> removed;
        std::atomic<int> calls = 0;
        source->removeOldArticles([&](std::vector<Article> articles) {
            removed = std::move(articles);
            ++calls;
        });
        EXPECT_TRUE(runMainUntil([&] { return calls.load() > 0; }));
        settleMain();
        EXPECT_EQ(calls.load(), 1);
        return removed;
    }
    // A feed's articles are counted on the background context, where the articles are added.
    std::size_t articleCount(const Feed& feed) {
        std::size_t count = 0;
        background().performAndWait([&] { count = feed.articleCount(); });
        return count;
    }
};

TEST_F(ArticlesStoringTest, RefusesItemsThatAreNotNew) {
    // Articles must be dated after this to count as new unless the last update is ignored.
    const Date lastUpdate = daysAgo(2);
    Feed feed = makeFeed("news", lastUpdate);
    Feed other = makeFeed("other", lastUpdate);
    Article existing = makeArticle(feed, "https://news.example/stored", daysAgo(1));

    struct Case {
        const char* what;
        const Feed* feed;
        std::string link;
        Date date;
        bool ignoringLastUpdate;
        bool stored;
    };
    // Cases run in order against the same feed, and case 7 relies on case 4: link c, added but not
    // yet saved, is still found as a duplicate. Only the feed's last update can be ignored; a
    // stored link is refused either way, but only within its own feed.
    const std::vector<Case> cases = {
        {"dated at the last update", &feed, "https://news.example/a", lastUpdate, false, false},
        {"dated before the last update", &feed, "https://news.example/b", daysAgo(3), false, false},
        {"pushed with an old date and a new link", &feed, "https://news.example/b", daysAgo(3), true, true},
        {"dated after the last update", &feed, "https://news.example/c", daysAgo(1), false, true},
        {"its link already stored for the feed", &feed, "https://news.example/stored", daysAgo(1), false, false},
        {"pushed, link already stored", &feed, "https://news.example/stored", daysAgo(1), true, false},
        {"added moments ago, not saved yet", &feed, "https://news.example/c", daysAgo(1), true, false},
        {"the same link in another feed", &other, "https://news.example/stored", daysAgo(1), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(add(*c.feed, c.link, c.date, c.ignoringLastUpdate).has_value(), c.stored);
    }
    // An ID that is no feed, and a deleted feed.
    EXPECT_FALSE(source->addArticle("t", daysAgo(1), "", std::nullopt, "https://x.example/1", std::nullopt,
                                    existing.objectID(), true));
    background().performAndWait([&] {
        background().deleteObject(other.object());
        ASSERT_TRUE(background().save().ok());
    });
    EXPECT_FALSE(add(other, "https://news.example/new", Date::now(), true));
}

TEST_F(ArticlesStoringTest, StoredFields) {
    Feed feed = makeFeed("news");
    const Date before = Date::now();
    std::string longText;
    // 190 letters plus the link text make the stripped text longer than the 200 characters kept as
    // the description.
    for (int i = 0; i < 190; ++i) longText += 'a';
    const std::string content = "<p>" + longText + " <a href=\"https://news.example/a/long/path\">link text</a> and "
                                "more</p><script>x()</script>";
    // Dated one day ahead, so the stored date must be clamped to the time of the call.
    auto future = source->addArticle("<b>Bold</b> &amp; plain", Date{before.seconds + 86400}, content, "Writer",
                                     "https://News.example:8080/Path?q=1", "https://news.example/top.png",
                                     feed.objectID(), false);
    ASSERT_TRUE(future);
    const Date after = Date::now();
    background().performAndWait([&] {
        EXPECT_EQ(future->title(), strippingHTML("<b>Bold</b> &amp; plain", false));
        // A future date becomes now plus less than a second.
        ASSERT_TRUE(future->date());
        EXPECT_GE(future->date()->seconds, before.seconds);
        EXPECT_LE(future->date()->seconds, after.seconds + 1.0);
        ASSERT_TRUE(future->createdAt());
        EXPECT_GE(future->createdAt()->seconds, before.seconds);
        // The preview keeps the raw HTML, script included, while the text content is stripped with
        // true, which keeps the anchor tag (checked next).
        EXPECT_EQ(future->previewContent(), content);
        EXPECT_EQ(future->textContent(), strippingHTML(content, true));
        EXPECT_NE(future->textContent()->find("<a href="), std::string::npos);
        // Stripped before it is cut: no piece of the link's tag remains.
        const std::string description = *future->descriptionContent();
        EXPECT_EQ(description, strippingHTML(*future->textContent(), false).substr(0, 200));
        EXPECT_EQ(description.find('<'), std::string::npos);
        EXPECT_EQ(future->creator(), "Writer");
        // The link is stored exactly as given, upper case and port included, and its hash is taken
        // from that same string.
        EXPECT_EQ(future->link(), "https://News.example:8080/Path?q=1");
        EXPECT_EQ(future->topImage(), "https://news.example/top.png");
        EXPECT_EQ(future->feed(), feed);
        // A new article starts out unread in its feed and not starred.
        EXPECT_EQ(future->unreadInFeed(), feed);
        EXPECT_FALSE(future->starredInFeed());
        EXPECT_FALSE(future->readDate());
        EXPECT_EQ(future->tallowmereHash(), URLIdentityHash::hash("https://News.example:8080/Path?q=1"));
        EXPECT_NE(future->tallowmereHash(), 0);
        // The article has a permanent object ID when it is returned.
        EXPECT_FALSE(future->objectID().isTemporary());
    });

    // A past date is kept, plus a fraction of a second; a link that is no URL hashes to 0.
    const Date past = daysAgo(3);
    // Two hundred user-perceived characters, each a letter with a combining accent.
    std::string accented;
    // Each pair is three bytes, so 200 pairs are 600 bytes; a cut at 200 bytes would keep about 66
    // pairs and split one. The expected 200 pairs show that the description is cut by
    // user-perceived characters.
    for (int i = 0; i < 250; ++i) accented += "e\u0301";
    auto old = add(feed, "not a url", past, false, accented);
    ASSERT_TRUE(old);
    background().performAndWait([&] {
        EXPECT_GE(old->date()->seconds, past.seconds);
        EXPECT_LE(old->date()->seconds, past.seconds + 1.0);
        EXPECT_EQ(old->tallowmereHash(), 0);
        std::string expected;
        for (int i = 0; i < 200; ++i) expected += "e\u0301";
        EXPECT_EQ(old->descriptionContent(), expected);
    });
}

// Twenty articles with one date are stored with a fraction of a second added. The check asks for
// more than 15 distinct values, so a few collisions are still accepted.
TEST_F(ArticlesStoringTest, SameDatesGetDistinctStoredDates) {
    Feed feed = makeFeed("news");
    const Date date = daysAgo(1);
    std::set<double> stored;
    for (int i = 0; i < 20; ++i) {
        auto article = add(feed, "https://news.example/" + std::to_string(i), date);
        ASSERT_TRUE(article);
        background().performAndWait([&] { stored.insert(article->date()->seconds); });
    }
    EXPECT_GT(stored.size(), 15u);
}

// A refresh stores each post its feed lists once, however its links and
// guids change from fetch to fetch.
TEST_F(ArticlesStoringTest, EachPostIsStoredOnceAcrossFetches) {
    using Item = ArticlesSource::NewArticle;
    const Date posted = daysAgo(1);
    // Builds a NewArticle with a fixed body and no creator or top image, adding the guid only when
    // one is given.
    auto item = [&](const std::string& title, const std::string& link, std::optional<std::string> guid) {
        Item made{title, posted, "<p>Body</p>", std::nullopt, link, std::nullopt};
        made.guid = std::move(guid);
        return made;
    };
    // A permalink, its guid the same, under the session of fetch `fetch`.
    auto permalink = [&](const std::string& title, const std::string& path, int fetch) {
        const std::string link = "https://news.example/" + path + "?sid=" + std::to_string(fetch);
        return item(title, link, link);
    };
    struct Row {
        const char* what;
        std::vector<std::vector<Item>> fetches;
        std::size_t stored;
    };
    // Rows show that a session parameter that changes from fetch to fetch does not make a post
    // new, while posts whose links differ in the query and that have guids of their own are kept
    // apart, whichever kind of guid came first.
    const std::vector<Row> rows = {
        {"permalink guids with a new session parameter at each fetch",
         {{permalink("One", "one", 1), permalink("Two", "two", 1)},
          {permalink("One", "one", 2), permalink("Two", "two", 2)},
          {permalink("One", "one", 3), permalink("Two", "two", 3)}},
         2},
        {"an article stored without a guid, its item then listed under permalink guids with new sessions",
         {{item("One", "https://news.example/one?sid=1", std::nullopt)}, {permalink("One", "one", 2)},
          {permalink("One", "one", 3)}},
         1},
        {"two permalinks at addresses of their own under one title and date",
         {{permalink("Notes", "one", 1)}, {permalink("Notes", "one", 2), permalink("Notes", "two", 2)}}, 2},
        {"two posts with guids of their own whose links differ in the query alone, under one title and date",
         {{item("Notes", "https://news.example/p?page=1", "page-1")},
          {item("Notes", "https://news.example/p?page=1", "page-1"),
           item("Notes", "https://news.example/p?page=2", "page-2")}},
         2},
        {"posts of a blog without pretty links, their guids their links, under one title and day",
         {{item("Untitled", "https://news.example/?p=10", "https://news.example/?p=10")},
          {item("Untitled", "https://news.example/?p=11", "https://news.example/?p=11"),
           item("Untitled", "https://news.example/?p=10", "https://news.example/?p=10")},
          {item("Untitled", "https://news.example/?p=11", "https://news.example/?p=11"),
           item("Untitled", "https://news.example/?p=10", "https://news.example/?p=10")}},
         2},
        {"a post whose guid is its link, then beside it one with a guid of its own, under one title and day",
         {{item("Untitled", "https://news.example/?p=1", "https://news.example/?p=1")},
          {item("Untitled", "https://news.example/?p=2", "post-2"),
           item("Untitled", "https://news.example/?p=1", "https://news.example/?p=1")}},
         2},
        {"a post with a guid of its own, then beside it one whose guid is its link, under one title and day",
         {{item("Untitled", "https://news.example/?p=2", "post-2")},
          {item("Untitled", "https://news.example/?p=1", "https://news.example/?p=1"),
           item("Untitled", "https://news.example/?p=2", "post-2")}},
         2},
    };
    // Each row gets its own feed so its counts are not mixed with another row's.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.what);
        Feed feed = makeFeed("row" + std::to_string(index));
        for (const std::vector<Item>& document : row.fetches) {
            source->addArticles(document, feed.objectID());
            // Saving after each fetch means the next fetch is checked against stored rows rather
            // than unsaved ones.
            background().performAndWait([&] { EXPECT_TRUE(background().save().ok()); });
        }
        EXPECT_EQ(articleCount(feed), row.stored);
    }
}

// Documents longer than one query of the store may look up: past about 500
// links a single query would pass SQLite's expression depth (1 000), past a
// few thousand its bound values.
TEST_F(ArticlesStoringTest, EveryItemOfALongDocumentIsStored) {
    using Item = ArticlesSource::NewArticle;
    const Date first = daysAgo(20);
    // The document of a feed that has posted `count` posts, newest first;
    // post n keeps its link, guid and date from document to document.
    auto document = [&](std::size_t count) {
        std::vector<Item> items;
        items.reserve(count);
        // Counts n down from count - 1 to 0, so the newest post comes first as in a feed.
        for (std::size_t n = count; n-- > 0;) {
            const std::string number = std::to_string(n);
            // Every third link carries a query and odd posts have guids, so lookups must handle
            // links and guids together. Dates are one minute apart per post.
            const std::string link = "https://big.example/post/" + number + (n % 3 == 0 ? "?from=feed" : "");
            Item item{"Post " + number, Date{first.seconds + 60.0 * double(n)}, "<p>Body</p>", std::nullopt, link,
                      std::nullopt};
            if (n % 2 == 1) item.guid = "post-" + number;
            items.push_back(std::move(item));
        }
        return items;
    };
    struct Row {
        const char* what;
        std::vector<std::size_t> fetches;
    };
    const std::vector<Row> rows = {
        {"496 items", {496}},
        {"497 items", {497}},
        {"2 000 items", {2000}},
        {"20 000 items", {20000}},
        {"a feed growing past each", {495, 500, 1990, 2010, 19990, 20010}},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.what);
        Feed feed = makeFeed("long" + std::to_string(index));
        for (std::size_t count : row.fetches) {
            SCOPED_TRACE(count);
            auto added = source->addArticles(document(count), feed.objectID());
            ASSERT_TRUE(added.ok()) << added.error().message;
            background().performAndWait([&] { EXPECT_TRUE(background().save().ok()); });
            EXPECT_EQ(articleCount(feed), count);
        }
    }
}

// A lookup the store refuses stores nothing and says so, naming the feed; the
// same document is looked up again at the next refresh.
TEST_F(ArticlesStoringTest, AFailedLookupIsLoggedAndTriedAgain) {
    using Item = ArticlesSource::NewArticle;
    Feed feed = makeFeed("refused");
    const std::vector<Item> document = {
        {"One", daysAgo(1), "<p>Body</p>", std::nullopt, "https://refused.example/one", std::nullopt},
        {"Two", daysAgo(2), "<p>Body</p>", std::nullopt, "https://refused.example/two", std::nullopt},
    };
    // Another program changes the store under the running one.
    auto renameGuidColumn = [&](const char* from, const char* to) {
        // Opens the store's SQLite file on a connection of its own, waiting up to ten seconds for
        // locks held by the running store.
        sqlite3* connection = nullptr;
        const std::string file = (dir.path() / "data" / "Tallowmere.sqlite").string();
        ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
        sqlite3_busy_timeout(connection, 10'000);
        const std::string sql = std::string("ALTER TABLE article RENAME COLUMN ") + from + " TO " + to;
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
        sqlite3_free(message);
        sqlite3_close(connection);
    };
    // The capture is started before the failing call so its log line is caught.
    test::LogCapture log;
    renameGuidColumn("guid", "moved_guid");
    // With the guid column renamed, the lookup fails and the whole document is refused.
    auto refused = source->addArticles(document, feed.objectID());
    EXPECT_FALSE(refused.ok());
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("[ERROR]") != std::string::npos && line.find("https://refused.example/feed") != std::string::npos &&
               line.find(refused.ok() ? "" : refused.error().message) != std::string::npos;
    })) << ::testing::PrintToString(lines);

    renameGuidColumn("moved_guid", "guid");
    // Nothing was stored by the refused attempt, so both items count as new.
    auto stored = source->addArticles(document, feed.objectID());
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(stored->size(), 2u);
    background().performAndWait([&] { EXPECT_TRUE(background().save().ok()); });
    EXPECT_EQ(articleCount(feed), 2u);
}

// Removal: 30 calendar days, 50 kept per feed, starred never removed.
TEST_F(ArticlesStoringTest, RemovesTheOldestUnstarredBeyondFiftyPerFeed) {
    using Seed = test::ArticlesStoreTest::ArticleSeed;
    // Makes count seeds dated firstDay + i days ago, all stored storedDaysAgo days ago, or with no
    // storage date when withCreation is false.
    auto seeds = [](const std::string& prefix, int count, double storedDaysAgo, int firstDay, bool starred = false,
                    bool withCreation = true) {
        std::vector<Seed> result;
        for (int i = 0; i < count; ++i) {
            Seed seed{prefix + std::to_string(i), daysAgo(firstDay + i)};
            seed.createdAt = withCreation ? std::optional(daysAgo(storedDaysAgo)) : std::nullopt;
            seed.starred = starred;
            result.push_back(seed);
        }
        return result;
    };
    // 80 articles, 40 stored more than 30 days ago, none starred: the 30 oldest of those 40 go.
    Feed eighty = makeFeed("eighty");
    // The "new" 40 are dated 0–39 days ago and the "old" 40 are dated 100–139 days ago, so the 30
    // oldest dates are old10 to old39.
    makeArticles(eighty, seeds("new", 40, 2, 0));
    makeArticles(eighty, seeds("old", 40, 31, 100));
    // Exactly 50, all old: none goes.
    Feed fifty = makeFeed("fifty");
    makeArticles(fifty, seeds("fifty", 50, 60, 0));
    // 70 old, 20 of them starred and oldest: the limit is 20, taken from the unstarred only.
    Feed starred = makeFeed("starred");
    // The starred 20 have the oldest dates of the feed; the removal skips them and takes plain30
    // to plain49, the oldest of the unstarred.
    makeArticles(starred, seeds("kept", 20, 90, 500, true));
    makeArticles(starred, seeds("plain", 50, 90, 0));
    // 55 without a storage date count as old.
    Feed undated = makeFeed("undated");
    // With no storage dates, the 5 oldest dates (undated50 to undated54) go, leaving 50.
    makeArticles(undated, seeds("undated", 55, 0, 0, false, false));

    const auto removed = removeOld();
    std::set<std::string> removedLinks;
    background().performAndWait([&] {
        for (const Article& article : removed) removedLinks.insert(*article.link());
    });
    std::set<std::string> expected;
    for (int i = 10; i < 40; ++i) expected.insert("old" + std::to_string(i));
    for (int i = 30; i < 50; ++i) expected.insert("plain" + std::to_string(i));
    for (int i = 50; i < 55; ++i) expected.insert("undated" + std::to_string(i));
    // Removed: 30 from eighty, 20 from starred, 5 from undated and none from fifty, which is at
    // the limit.
    EXPECT_EQ(removedLinks, expected);
    EXPECT_EQ(articleCount(eighty), 50u);
    EXPECT_EQ(articleCount(fifty), 50u);
    EXPECT_EQ(articleCount(starred), 50u);
    EXPECT_EQ(articleCount(undated), 50u);
    background().performAndWait([&] { EXPECT_EQ(starred.starredCount(), 20u); });

    // A second run finds nothing more to remove.
    EXPECT_TRUE(removeOld().empty());
}

// The 60 articles were stored 100 days ago and dated 100–159 days ago, so the 10 oldest, x50 to
// x59, go.
TEST_F(ArticlesStoringTest, RemovalWithChangesPendingAsksFeedByFeedAlike) {
    Feed feed = makeFeed("news");
    std::vector<test::ArticlesStoreTest::ArticleSeed> seeds;
    for (int i = 0; i < 60; ++i) seeds.push_back({"x" + std::to_string(i), daysAgo(100 + i), daysAgo(100)});
    makeArticles(feed, seeds);
    // An unsaved tag leaves the background context with pending changes while the removal runs.
    background().performAndWait([&] { Tag::insert(background()).setName("pending"); });
    std::set<std::string> removedLinks;
    const auto removed = removeOld();
    background().performAndWait([&] {
        for (const Article& article : removed) removedLinks.insert(*article.link());
    });
    std::set<std::string> expected;
    for (int i = 50; i < 60; ++i) expected.insert("x" + std::to_string(i));
    EXPECT_EQ(removedLinks, expected);
    EXPECT_EQ(articleCount(feed), 50u);
}

TEST_F(ArticlesStoringTest, RemovalWithoutLoadedFeedsDeletesNothing) {
    Feed feed = makeFeed("news");
    // Sixty copies of one seed, all stored 100 days ago, so without the removal step the count
    // stays 60.
    makeArticles(feed, std::vector<test::ArticlesStoreTest::ArticleSeed>(60, {"x", daysAgo(100), daysAgo(100)}));
    // A second source whose feed loader returns no feeds at all.
    ArticlesSource unloaded(controller, [] { return std::optional<std::vector<Feed>>(); });
    std::optional<std::vector<Article>> removed;
    // The completion still runs, with an empty list, and the store is left unchanged.
    unloaded.removeOldArticles([&](std::vector<Article> articles) { removed = std::move(articles); });
    ASSERT_TRUE(runMainUntil([&] { return removed.has_value(); }));
    EXPECT_TRUE(removed->empty());
    EXPECT_EQ(articleCount(feed), 60u);
}

}  // namespace
