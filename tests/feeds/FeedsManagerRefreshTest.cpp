/*
 * Tests refreshing feeds through the feeds manager fixture. Each test serves feed documents from a
 * local test server, adds the feeds, changes the served documents, refreshes, and then checks
 * three things: the requests the server saw, the articles stored, and the feed's stored validators
 * and last update. Reads of the store are wrapped in inBackground. Asynchronous completions are
 * awaited with runMainUntil on atomic flags or counters that the callbacks set. The
 * namespace-scope helpers build items and document changes for the table-driven test of listed
 * items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "cloud/CloudArticle.h"
#include "feeds/FeedsManagerFixture.h"
#include "support/LogCapture.h"

namespace tallowmere::test {
namespace {

// Collapses a vector into a set, so comparisons ignore order and would also hide a link stored
// twice; tests that care about duplicates check the vector's size separately.
std::set<std::string> asSet(const std::vector<std::string>& values) { return {values.begin(), values.end()}; }

// The server sees three requests: the add, the first refresh and the second refresh. Both
// refreshes carry the validators kept from the add's answer, get 304, and leave the articles, the
// last update and the stored validators as they were.
TEST_F(FeedsManagerTest, ASecondRefreshIsConditionalAndNotModifiedIsNoError) {
    ServedFeed feed = servedFeed("Quiet", servedItems("q", 3));
    feed.eTag = "\"v1\"";
    server->setFeed("quiet.xml", feed);
    const std::string url = server->feedURL("quiet.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);
    // Taken right after the add, so it can be compared once both 304 refreshes are done.
    const std::optional<graph::Date> added = lastUpdate(url);

    auto first = refreshAllAndWait();
    EXPECT_FALSE(first->error);
    auto second = refreshAllAndWait();
    // The completion must be called exactly once per refresh.
    EXPECT_EQ(second->calls.load(), 1);
    // The streamed message is only evaluated when the expectation fails, that is only when error
    // holds a value.
    EXPECT_FALSE(second->error) << second->error->description();

    std::vector<SeenRequest> requests = server->requests("/feeds/quiet.xml");
    ASSERT_EQ(requests.size(), 3u);
    // The add's request has no validator to send.
    EXPECT_EQ(requests[0].ifNoneMatch, "");
    for (std::size_t index : {1u, 2u}) {
        EXPECT_EQ(requests[index].ifNoneMatch, "\"v1\"") << index;
        EXPECT_EQ(requests[index].ifModifiedSince, FeedServer::lastModified) << index;
    }
    EXPECT_EQ(server->notModifiedAnswers(), 2);
    EXPECT_EQ(articleLinks(url).size(), 3u);
    EXPECT_EQ(lastUpdate(url), added);
    // Reads the stored ETag and Last-Modified as a pair in one background call.
    auto validators = inBackground<std::pair<std::optional<std::string>, std::optional<std::string>>>([&] {
        std::optional<Feed> stored = storedFeed(url);
        return std::make_pair(stored->httpETag(), stored->httpLastModified());
    });
    EXPECT_EQ(validators.first, "\"v1\"");
    EXPECT_EQ(validators.second, FeedServer::lastModified);
}

// An add keeps the validators of the feed's own answer, also for a feed found
// through a page (whose validators are not the feed's) and for the feeds of a
// batch, as an import adds them: their first refresh is answered 304.
TEST_F(FeedsManagerTest, AnAddedFeedsFirstRefreshIsConditional) {
    // One hour ago, so found.xml's Last-Modified differs from FeedServer::lastModified and shows
    // whose answer was kept.
    const auto modifiedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    ServedFeed own = servedFeed("Own", servedItems("o", 2));
    own.eTag = "\"own\"";
    server->setFeed("own.xml", own);
    ServedFeed found = servedFeed("Found", servedItems("f", 2));
    found.modifiedAt = modifiedAt;
    server->setFeed("found.xml", found);
    // A page without items that announces found.xml and has an ETag of its own, which must not be
    // stored for found.xml.
    ServedFeed page;
    page.announces = "found.xml";
    page.eTag = "\"page\"";
    server->setFeed("page.html", page);
    ServedFeed imported = servedFeed("Imported", servedItems("i", 2));
    imported.eTag = "\"imported\"";
    server->setFeed("imported.xml", imported);

    ASSERT_EQ(addAndWait(server->feedURL("own.xml")), std::nullopt);
    ASSERT_EQ(addAndWait(server->feedURL("page.html")), std::nullopt);
    // Starts at 99, a count this single-URL batch cannot report, so the wait can tell when the
    // callback has run.
    std::atomic<std::size_t> added = 99;
    manager->addFeeds({{server->feedURL("imported.xml"), std::nullopt}}, FeedBatchOptions{},
                      [&](std::size_t count) { added = count; });
    ASSERT_TRUE(runMainUntil([&] { return added.load() != 99; }));
    ASSERT_EQ(added.load(), 1u);

    using Validators = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto validators = [&](const std::string& name) {
        return inBackground<Validators>([&] {
            std::optional<Feed> stored = storedFeed(server->feedURL(name));
            // A missing feed gives an empty pair, so the expectation fails instead of
            // dereferencing an empty optional.
            return stored ? Validators{stored->httpETag(), stored->httpLastModified()} : Validators{};
        });
    };
    EXPECT_EQ(validators("own.xml"), Validators("\"own\"", FeedServer::lastModified));
    // found.xml is served without an ETag, so only the Last-Modified from its own modifiedAt is
    // kept, not the page's "\"page\"".
    EXPECT_EQ(validators("found.xml"), Validators(std::nullopt, FeedServer::rfc822(modifiedAt)));
    EXPECT_EQ(validators("imported.xml"), Validators("\"imported\"", FeedServer::lastModified));

    // The adds sent no validators, so no 304 has been given yet.
    EXPECT_EQ(server->notModifiedAnswers(), 0);
    EXPECT_FALSE(refreshAllAndWait()->error);
    // Only ifNoneMatch and ifModifiedSince are compared below; the first field of each expected
    // SeenRequest is left empty.
    const std::pair<const char*, SeenRequest> refreshes[] = {
        {"own.xml", {"", "\"own\"", FeedServer::lastModified}},
        {"found.xml", {"", "", FeedServer::rfc822(modifiedAt)}},
        {"imported.xml", {"", "\"imported\"", FeedServer::lastModified}},
    };
    for (const auto& [name, expected] : refreshes) {
        const std::vector<SeenRequest> requests = server->requests("/feeds/" + std::string(name));
        // Two requests per feed: the one made by the add (through the page, for found.xml) and the
        // refresh.
        ASSERT_EQ(requests.size(), 2u) << name;
        EXPECT_EQ(requests[1].ifNoneMatch, expected.ifNoneMatch) << name;
        EXPECT_EQ(requests[1].ifModifiedSince, expected.ifModifiedSince) << name;
        EXPECT_EQ(articleLinks(server->feedURL(name)).size(), 2u) << name;
    }
    // Each of the three refreshes was answered 304.
    EXPECT_EQ(server->notModifiedAnswers(), 3);
}

// The document keeps its three old items and gains two newer ones. The refresh stores only those
// two, the last update moves to the newest item's date, and a second refresh adds nothing.
TEST_F(FeedsManagerTest, AChangedFeedGainsOnlyItsNewItems) {
    server->setFeed("news.xml", servedFeed("News", servedItems("old", 3, std::chrono::hours(2))));
    const std::string url = server->feedURL("news.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);

    // Both new items are prepended, 10 and 30 minutes old, above the three items that are two
    // hours old.
    server->update("news.xml", [](ServedFeed& feed) {
        // Two newer items at the top; the old ones stay in the document.
        feed.items.insert(feed.items.begin(), {servedItem("fresh0", std::chrono::minutes(10)),
                                               servedItem("fresh1", std::chrono::minutes(30))});
        // The only text containing "announcement", so the later search can count how many times
        // fresh0 was indexed.
        feed.items[0].text = "Brand fresh announcement";
    });
    auto outcome = refreshAllAndWait();
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(asSet(articleLinks(url)),
              (std::set<std::string>{server->url("/articles/fresh0"), server->url("/articles/fresh1"),
                                     server->url("/articles/old0"), server->url("/articles/old1"),
                                     server->url("/articles/old2")}));
    ASSERT_TRUE(lastUpdate(url));
    // fresh0 is 10 minutes old, so the last update is expected near now minus 600 seconds, within
    // 5 seconds.
    EXPECT_NEAR(lastUpdate(url)->seconds, graph::Date::now().seconds - 600, 5);

    // Refreshing again stores nothing twice.
    refreshAllAndWait();
    EXPECT_EQ(articleLinks(url).size(), 5u);
    waitForArticleQueue();
    // One search hit shows the repeated refresh did not store or index fresh0 a second time.
    EXPECT_EQ(searchIDs("announcement").size(), 1u);
}

// Items the store could not take are fetched in full and stored at the next
// refresh: the answer's validators are not kept, so it is not told "not modified".
TEST_F(FeedsManagerTest, ItemsTheStoreRefusedAreStoredAtTheNextRefresh) {
    // Served with an ETag; after the update, the "\"v2\"" of the failed refresh must not be kept.
    ServedFeed served = servedFeed("Held", servedItems("held", 3, std::chrono::hours(2)));
    served.eTag = "\"v1\"";
    server->setFeed("held.xml", served);
    const std::string url = server->feedURL("held.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);
    server->update("held.xml", [](ServedFeed& feed) {
        feed.items.insert(feed.items.begin(), {servedItem("new0", std::chrono::minutes(10)),
                                               servedItem("new1", std::chrono::minutes(30))});
        feed.eTag = "\"v2\"";
    });
    // Another program changes the store under the running one, and back.
    auto renameGuidColumn = [&](const char* from, const char* to) {
        sqlite3* connection = nullptr;
        const std::string file = (dir.path() / "store" / "Tallowmere.sqlite").string();
        ASSERT_EQ(sqlite3_open(file.c_str(), &connection), SQLITE_OK);
        // Waits up to 10 seconds for the running program's locks instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(connection, 10'000);
        const std::string sql = std::string("ALTER TABLE article RENAME COLUMN ") + from + " TO " + to;
        EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(connection);
        sqlite3_close(connection);
    };
    // Collects the log lines written while the store refuses the new items.
    LogCapture log;
    renameGuidColumn("guid", "moved_guid");
    refreshAllAndWait();
    waitForArticleQueue();
    renameGuidColumn("moved_guid", "guid");
    const std::vector<std::string> lines = log.lines();
    // At least one error line must name this feed's URL.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("[ERROR]") != std::string::npos && line.find(url) != std::string::npos;
    })) << ::testing::PrintToString(lines);
    // Only the three items from the add remain; new0 and new1 were refused.
    EXPECT_EQ(articleLinks(url).size(), 3u);

    refreshAllAndWait();
    const std::vector<SeenRequest> requests = server->requests("/feeds/held.xml");
    ASSERT_EQ(requests.size(), 3u);
    // The third request carries no If-None-Match, so the server sends the full document and both
    // refused items are stored.
    EXPECT_EQ(requests[2].ifNoneMatch, "");
    EXPECT_EQ(articleLinks(url).size(), 5u);
}

// An item dated ten days ahead is stored without pushing the last update past now. Later items
// dated before it are still stored.
TEST_F(FeedsManagerTest, AFutureDatedItemDoesNotHideTheNextItems) {
    server->setFeed("clock.xml", servedFeed("Clock", servedItems("c", 2)));
    const std::string url = server->feedURL("clock.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);

    server->update("clock.xml", [](ServedFeed& feed) {
        // A negative age dates the item ten days in the future.
        feed.items.insert(feed.items.begin(), servedItem("future", -std::chrono::hours(24 * 10)));
    });
    refreshAllAndWait();
    EXPECT_EQ(articleLinks(url).size(), 3u);
    ASSERT_TRUE(lastUpdate(url));
    // The last update stays at or before the present despite the future item.
    EXPECT_LE(lastUpdate(url)->seconds, graph::Date::now().seconds);

    // A later item, dated after that refresh but long before the future one.
    server->update("clock.xml", [](ServedFeed& feed) {
        // Dated five seconds ahead: after the previous refresh but long before the future item.
        feed.items.insert(feed.items.begin(), servedItem("next", -std::chrono::seconds(5)));
    });
    refreshAllAndWait();
    EXPECT_EQ(articleLinks(url).size(), 4u);
    EXPECT_TRUE(asSet(articleLinks(url)).contains(server->url("/articles/next")));
}

// How a feed's document changes before one of the refreshes of a row.
using DocumentChange = std::function<void(ServedFeed&)>;

// Prepends the item, as a feed lists its newest post first.
DocumentChange gains(ServedItem item) {
    return [item](ServedFeed& feed) { feed.items.insert(feed.items.begin(), item); };
}

// Built with age zero, then marked undated, so the served item has no date at all.
ServedItem undatedItem(std::string id) {
    ServedItem item = servedItem(std::move(id), 0s);
    item.undated = true;
    return item;
}

// Another post under the title and date of one before it.
ServedItem namesake(std::string id, std::optional<std::string> title, bool dayOnly = false, std::string text = "") {
    // An hour old, with the given title, day-only dating and text, and an id of its own.
    ServedItem item = servedItem(std::move(id), 1h);
    item.title = std::move(title);
    item.dayOnly = dayOnly;
    item.text = std::move(text);
    return item;
}

// A new post, the document listing only the newest `kept`.
DocumentChange gainsKeeping(ServedItem item, std::size_t kept) {
    // Prepends the item, then trims from the end, dropping the oldest listed. For example, with
    // kept 2, the list [11, 10] plus 12 becomes [12, 11, 10] and then [12, 11].
    return [item, kept](ServedFeed& feed) {
        feed.items.insert(feed.items.begin(), item);
        if (feed.items.size() > kept) feed.items.resize(kept);
    };
}

// Replaces the whole item list, dropping items that were listed before.
DocumentChange listsOnly(std::vector<ServedItem> items) {
    return [items](ServedFeed& feed) { feed.items = items; };
}

// A post of a blog without pretty links ("/?p=N"), its link its guid.
ServedItem blogPost(int number, bool dayOnly) {
    // The id "blog/?p=N" becomes the link path; the title is "Untitled" and the item is an hour
    // old.
    ServedItem item = namesake("blog/?p=" + std::to_string(number), "Untitled", dayOnly);
    item.permalinkGuid = true;
    return item;
}

// Swaps in the new item wherever the id matches; if no item has that id, the document stays the
// same.
DocumentChange replaces(std::string id, ServedItem item) {
    return [id, item](ServedFeed& feed) {
        for (ServedItem& listed : feed.items)
            if (listed.id == id) listed = item;
    };
}

// Whether a refresh stores an item the feed lists and has never had,
// whatever its date, and nothing the feed already had or the retention removed.
struct ListedItemsRow {
    // The trace label for failures and also the served feed's title.
    const char* what;
    std::vector<ServedItem> items;           // when the feed is added
    std::vector<DocumentChange> refreshes;   // one refresh after each change
    std::set<std::string> stored;            // the item IDs the feed then holds
    // Copied into the served feed, so each fetch gives the links a new session parameter.
    bool sessionLinks = false;
    // Makes the feed and its articles 40 days old after the add (with 51
    // items dated over a month ago, the retention then removes one).
    bool aged = false;
    // The feed's last update stays that of the add.
    bool keepsLastUpdate = false;
};

// Each row adds its own feed, runs one refresh per document change and compares the stored item
// IDs with the row's set. It also checks that items kept their dates and, where asked, that the
// last update did not move.
TEST_F(FeedsManagerTest, AnItemTheFeedListsIsStoredWhateverItsDate) {
    // A change that leaves the document as it is, so the refresh fetches the same items again.
    const DocumentChange unchanged = [](ServedFeed&) {};
    // 51 items over a month old: the first refresh's retention removes the
    // oldest (m50), the second's m49 once "fresh" makes the feed 51 again.
    std::vector<ServedItem> monthOld;
    std::set<std::string> afterRetention = {"fresh"};
    // m0 to m50 are 35 days old plus index minutes, which makes m50 the oldest; only m0 to m48 are
    // expected to remain with "fresh".
    for (int index = 0; index < 51; ++index) {
        monthOld.push_back(servedItem("m" + std::to_string(index), std::chrono::hours(24 * 35) + std::chrono::minutes(index)));
        if (index < 49) afterRetention.insert("m" + std::to_string(index));
    }
    // The same with an undated item in place of the oldest, first seen 40 days ago.
    std::vector<ServedItem> monthOldUndated = monthOld;
    // u takes m50's place as the oldest entry; the aging step dates it 40 days back.
    monthOldUndated.back() = undatedItem("u");
    // Three items under one title and day, told apart only by their guids and links.
    ServedItem guided1 = namesake("g1", "Daily notes", true), guided2 = namesake("g2", "Daily notes", true),
               guided3 = namesake("g3", "Daily notes", true);
    guided1.guid = "notes-1";
    guided2.guid = "notes-2";
    guided3.guid = "notes-3";
    // A post whose link changed, its guid kept.
    ServedItem moved = servedItem("a", 1h), movedAgain = servedItem("a-renamed", 1h);
    moved.guid = movedAgain.guid = "post-a";
    // Two posts at one address but for its query, under one title and day.
    ServedItem page1 = namesake("p?page=1", "Daily notes", true), page2 = namesake("p?page=2", "Daily notes", true);
    page1.guid = "page-1";
    page2.guid = "page-2";
    // An item first stored without its guid, which it carries from then on.
    ServedItem laterGuided = servedItem("a", 1h);
    laterGuided.guid = "post-a";
    // Dated `ahead` after the server's start, as by a clock hours ahead.
    auto digest = [](int number, std::chrono::hours ahead) {
        ServedItem item = servedItem("digest?id=" + std::to_string(number), -ahead);
        item.title = "Daily digest";
        return item;
    };
    const ServedItem photo = namesake("photo.php?id=5", "Photo", true),
                     nextPhoto = namesake("photo.php?id=6", "Photo", true);
    // Rows are aggregate-initialized in field order: what, items, refreshes, stored, sessionLinks,
    // aged, keepsLastUpdate.
    const std::vector<ListedItemsRow> rows = {
        {"an item dated before the last refresh, listed after it",
         {servedItem("a", 1h), servedItem("b", 2h)}, {gains(servedItem("late", 90min))}, {"a", "b", "late"}},
        {"the same beside an undated item",
         {servedItem("a", 1h), undatedItem("u")}, {gains(servedItem("late", 10min))}, {"a", "u", "late"}},
        {"the same beside an item dated in the future",
         {servedItem("a", 1h), servedItem("future", -24h)}, {gains(servedItem("late", 10min))},
         {"a", "future", "late"}},
        {"the same after a fetch that found no items", {}, {gains(servedItem("late", 10min))}, {"late"}},
        {"an undated item is stored once, keeps the date it was first seen and moves no last update",
         {undatedItem("u"), servedItem("a", 1h)}, {unchanged, unchanged}, {"u", "a"}, false, false, true},
        {"links with a new session parameter at each fetch, dates unchanged",
         {servedItem("a", 1h), servedItem("b", 2h)}, {unchanged, unchanged}, {"a", "b"}, true},
        {"an item dated over a month ago, listed later by a feed added since",
         {servedItem("a", 1h)}, {gains(servedItem("old", std::chrono::hours(24 * 35)))}, {"a", "old"}},
        {"an article the retention removed, still listed, does not come back",
         monthOld, {unchanged, gains(servedItem("fresh", 10min))}, afterRetention, false, true},
        {"an undated article the retention removed, still listed, does not come back",
         monthOldUndated, {unchanged, gains(servedItem("fresh", 10min))}, afterRetention, false, true},
        {"a second \"Untitled\" post of the same date, listed later",
         {namesake("t1", "Untitled")}, {gains(namesake("t2", "Untitled"))}, {"t1", "t2"}},
        {"a second title-less post of the same date, listed later",
         {namesake("n1", "")}, {gains(namesake("n2", ""))}, {"n1", "n2"}},
        {"a third post under one title and day, with its own guid and link",
         {guided1, guided2}, {gains(guided3)}, {"g1", "g2", "g3"}},
        {"a feed dated by the day only lists a same-titled item later in the day",
         {namesake("d1", "Notes", true, "One")}, {gains(namesake("d2", "Notes", true, "Two")),
                                                  gains(namesake("d3", "Notes", true, "Three"))},
         {"d1", "d2", "d3"}},
        {"links with a new session parameter at each fetch beside an item dated in the future",
         {servedItem("a", 1h), servedItem("future", -24h)}, {unchanged, unchanged}, {"a", "future"}, true},
        {"a document that keeps its item count while one item changes",
         {servedItem("a", 1h), servedItem("b", 2h)}, {replaces("b", servedItem("c", 90min))}, {"a", "b", "c"}},
        {"an item whose link changed keeps its guid",
         {moved, servedItem("b", 2h)}, {replaces("a", movedAgain)}, {"a", "b"}},
        {"two posts whose links differ in the query alone, with one title and date and guids of their own",
         {page1}, {gains(page2)}, {"p?page=1", "p?page=2"}},
        {"an article stored before guids were kept, its item listed with a guid under new session links",
         {servedItem("a", 1h)}, {replaces("a", laterGuided), unchanged}, {"a"}, true},
        {"an article stored before guids were kept takes its item's guid, which finds it once its link changes",
         {servedItem("a", 1h)}, {replaces("a", laterGuided), replaces("a", movedAgain)}, {"a"}},
        {"posts of a blog without pretty links, \"Untitled\", dated by the day only, the feed listing two",
         {blogPost(10, true)}, {gainsKeeping(blogPost(11, true), 2), gainsKeeping(blogPost(12, true), 2)},
         {"blog/?p=10", "blog/?p=11", "blog/?p=12"}},
        {"three posts at once of that blog, the one before no longer listed",
         {blogPost(10, true)}, {listsOnly({blogPost(15, true), blogPost(14, true), blogPost(13, true)})},
         {"blog/?p=10", "blog/?p=13", "blog/?p=14", "blog/?p=15"}},
        {"three posts at once of that blog dated by the feed's build time, the one before no longer listed",
         {blogPost(10, false)}, {listsOnly({blogPost(15, false), blogPost(14, false), blogPost(13, false)})},
         {"blog/?p=10", "blog/?p=13", "blog/?p=14", "blog/?p=15"}},
        {"a feed dated hours ahead whose one item, a daily digest, is replaced at each refresh",
         {digest(1, 5h)}, {replaces("digest?id=1", digest(2, 6h)), replaces("digest?id=2", digest(3, 7h))},
         {"digest?id=1", "digest?id=2", "digest?id=3"}},
        {"photos without guids whose links differ in the id alone, under one title and day",
         {photo}, {replaces(photo.id, nextPhoto)}, {"photo.php?id=5", "photo.php?id=6"}},
    };
    // Turns a stored link into an item ID. It strips the server's "/articles/" prefix and anything
    // from "?session=" on; when there is no session part, find gives npos and substr keeps the
    // whole path, so "p?page=1" stays as it is.
    auto idOf = [&](const std::string& link) {
        const std::string prefix = server->url("/articles/");
        const std::string path = link.starts_with(prefix) ? link.substr(prefix.size()) : link;
        return path.substr(0, path.find("?session="));
    };
    // The set of item IDs, with session parameters removed, so a row's expected IDs hold whatever
    // session links were served.
    auto storedIDs = [&](const std::string& url) {
        std::set<std::string> ids;
        for (const std::string& link : articleLinks(url)) ids.insert(idOf(link));
        return ids;
    };
    // Maps item ID to stored date in seconds; an article without a date reads as a default
    // graph::Date.
    auto dates = [&](const std::string& url) {
        return inBackground<std::map<std::string, double>>([&] {
            std::map<std::string, double> byID;
            for (const Article& article : storedFeed(url)->articles())
                byID[idOf(article.link().value_or(""))] = article.date().value_or(graph::Date{}).seconds;
            return byID;
        });
    };
    // Refreshes only this row's feed rather than all feeds, so rows added earlier are not fetched
    // again.
    auto refreshAndWait = [&](const std::string& url) {
        std::atomic<bool> done = false;
        manager->refresh({*storedFeed(url)}, false, [&](std::optional<RSSServiceError>) { done = true; });
        EXPECT_TRUE(runMainUntil([&] { return done.load(); }));
    };
    // Each row gets its own feed file, listedN.xml, so rows share no articles or validators.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const ListedItemsRow& row = rows[index];
        SCOPED_TRACE(row.what);
        const std::string name = "listed" + std::to_string(index) + ".xml";
        ServedFeed served = servedFeed(row.what, row.items);
        served.sessionLinks = row.sessionLinks;
        server->setFeed(name, served);
        const std::string url = server->feedURL(name);
        ASSERT_EQ(addAndWait(url), std::nullopt);
        // Backdates the feed and its articles by 40 days, so the next refresh's retention treats
        // them as old.
        if (row.aged) {
            const graph::Date longAgo{graph::Date::now().seconds - 40 * 86400.0};
            inBackground<bool>([&] {
                Feed feed = *storedFeed(url);
                feed.setCreatedAt(longAgo);
                for (const Article& article : feed.articles()) {
                    article.setCreatedAt(longAgo);
                    // An undated item, first seen then.
                    if (graph::Date::now().seconds - 86400.0 < article.date().value_or(graph::Date{}).seconds)
                        article.setDate(longAgo);
                }
                return dataController->backgroundContext()->save().ok();
            });
        }
        // Taken after any aging, so the aged dates are the baseline the refreshes must keep.
        const std::map<std::string, double> datesAfterAdd = dates(url);
        const std::optional<graph::Date> lastUpdateAfterAdd = lastUpdate(url);
        // Each change is applied to the served document before its own refresh.
        for (const DocumentChange& change : row.refreshes) {
            server->update(name, change);
            refreshAndWait(url);
        }
        EXPECT_EQ(storedIDs(url), row.stored);
        // Equal counts mean no item was stored twice, for example under two session links.
        EXPECT_EQ(articleLinks(url).size(), row.stored.size());
        // Items of the feed keep the dates they were stored with, and an
        // undated one does not move the feed's last update.
        for (const auto& [id, date] : dates(url)) {
            // Only items present after the add have a baseline; items stored by a refresh are not
            // compared.
            if (datesAfterAdd.contains(id)) {
                EXPECT_EQ(date, datesAfterAdd.at(id)) << id;
            }
        }
        if (row.keepsLastUpdate) {
            EXPECT_EQ(lastUpdate(url), lastUpdateAfterAdd);
        }
    }
}

// A feed answering 500 makes the refresh report that status, but the other three feeds are still
// fetched and gain their new item.
TEST_F(FeedsManagerTest, AFailingFeedDoesNotStopTheOthers) {
    std::vector<std::string> names = {"a-fails.xml", "b.xml", "c.xml", "d.xml"};
    for (const std::string& name : names) {
        server->setFeed(name, servedFeed(name, servedItems(name + "-", 1, std::chrono::hours(3))));
        ASSERT_EQ(addAndWait(server->feedURL(name)), std::nullopt);
    }
    // After the add succeeded, only a-fails.xml starts answering 500.
    server->update("a-fails.xml", [](ServedFeed& feed) { feed.status = 500; });
    for (const std::string& name : names) {
        server->update(name, [&](ServedFeed& feed) {
            feed.items.insert(feed.items.begin(), servedItem(name + "-new", std::chrono::minutes(1)));
        });
    }
    auto outcome = refreshAllAndWait();
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->statusCode(), 500);
    for (const std::string& name : names) {
        // Two requests per feed, the failing one included: the add and the refresh.
        EXPECT_EQ(server->requests("/feeds/" + name).size(), 2u) << name;
        EXPECT_EQ(articleLinks(server->feedURL(name)).size(), name == "a-fails.xml" ? 1u : 2u) << name;
    }
}

// One feed sends its body slowly until the deadline ends it. The refresh still completes once,
// within a few seconds of the deadline, and the twenty other feeds store their new items.
TEST_F(FeedsManagerTest, ATricklingFeedEndsAtItsDeadlineAndTheOthersAreStored) {
    constexpr auto deadline = 2s;
    // Both values are set to the same two seconds.
    useDeadlines(WebServiceDeadlines{deadline, deadline});
    std::vector<std::string> names = {"trickle.xml"};
    for (int index = 0; index < 20; ++index) names.push_back("healthy" + std::to_string(index) + ".xml");
    for (const std::string& name : names) {
        server->setFeed(name, servedFeed(name, servedItems(name + "-", 1, std::chrono::hours(3))));
        ASSERT_EQ(addAndWait(server->feedURL(name)), std::nullopt);
    }
    for (const std::string& name : names) {
        server->update(name, [&](ServedFeed& feed) {
            feed.items.insert(feed.items.begin(), servedItem(name + "-new", std::chrono::minutes(1)));
        });
    }
    server->update("trickle.xml", [](ServedFeed& feed) { feed.trickle = true; });

    const auto started = std::chrono::steady_clock::now();
    auto outcome = refreshAllAndWait();
    const auto took = std::chrono::steady_clock::now() - started;
    // The completion is called exactly once, even though one feed ended at its deadline.
    EXPECT_EQ(outcome->calls.load(), 1);
    EXPECT_LT(took, deadline + 3s) << "a byte a second never trips the idle time-out; only the deadline ends it";
    ASSERT_TRUE(outcome->error);
    for (const std::string& name : names)
        EXPECT_EQ(articleLinks(server->feedURL(name)).size(), name == "trickle.xml" ? 1u : 2u) << name;
}

// 25 items, with p22 served without text. The add and the refresh together prefetch p0 to p19, p22
// and the new item "latest", and nothing else.
TEST_F(FeedsManagerTest, TheFirstTwentyNewItemsAndItemsWithoutTextArePrefetched) {
    std::vector<ServedItem> items = servedItems("p", 25);
    items[22].text = "";
    server->setFeed("long.xml", servedFeed("Long", items));
    const std::string url = server->feedURL("long.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);

    // A refresh with the flag on ends only after every prefetch has ended,
    // those of the add included.
    server->update("long.xml", [](ServedFeed& feed) {
        feed.items.insert(feed.items.begin(), servedItem("latest", std::chrono::minutes(1)));
    });
    // true turns on prefetching, so the wait covers every article request.
    refreshAllAndWait(true);
    std::set<std::string> fetched;
    for (const SeenRequest& request : server->requests())
        if (request.path.starts_with("/articles/")) fetched.insert(request.path.substr(10));
    // p20, p21, p23 and p24 are beyond the first twenty and have text, so they are not fetched.
    std::set<std::string> expected = {"p22", "latest"};
    for (int index = 0; index < 20; ++index) expected.insert("p" + std::to_string(index));
    EXPECT_EQ(fetched, expected);
}

// While the slow feed's request hangs, cancelAll makes the refresh complete with a cancellation
// error.
TEST_F(FeedsManagerTest, CancelAllEndsARefreshWithASlowFeed) {
    server->setFeed("fast.xml", servedFeed("Fast", servedItems("f", 1)));
    server->setFeed("slow.xml", servedFeed("Slow", servedItems("s", 1)));
    ASSERT_EQ(addAndWait(server->feedURL("fast.xml")), std::nullopt);
    ASSERT_EQ(addAndWait(server->feedURL("slow.xml")), std::nullopt);
    server->update("slow.xml", [](ServedFeed& feed) { feed.slow = true; });

    // The callback holds the shared pointer, so the outcome stays alive however late the
    // completion runs.
    auto outcome = std::make_shared<RefreshOutcome>();
    manager->refreshAllFeeds(false, [outcome](std::optional<RSSServiceError> error) {
        outcome->error = std::move(error);
        ++outcome->calls;
    });
    // Under load the slow request can be waiting before the fast one was asked.
    ASSERT_TRUE(runMainUntil([&] {
        return server->slowRequestsWaiting() == 1 && server->requests("/feeds/fast.xml").size() == 2u;
    }));
    manager->cancelAll();
    ASSERT_TRUE(runMainUntil([&] { return outcome->calls.load() > 0; }));
    ASSERT_TRUE(outcome->error);
    // The reported error must be the cancellation itself, not a time-out or a server error.
    EXPECT_TRUE(outcome->error->isCancelled());
}

// A pushed article is stored into the feed whose URL it names, even when it is older than the last
// update. Pushing it a second time, or pushing one for an unknown feed, stores nothing.
TEST_F(FeedsManagerTest, ACloudArticleIsStoredIntoItsFeedOnce) {
    server->setFeed("pushed.xml", servedFeed("Pushed", servedItems("x", 1)));
    const std::string url = server->feedURL("pushed.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);

    // Older than the feed's last update: a pushed article is stored anyway.
    const auto date = std::chrono::system_clock::now() - std::chrono::hours(48);
    CloudArticle pushed("Pushed headline", date, "<p>Mirrored paragraph</p>", "Ann", server->url("/articles/pushed"),
                        std::nullopt, std::nullopt, url, "Pushed");
    // Returns whether addArticle created an article. The result is shared with the callback, so it
    // stays valid if the completion arrives late.
    auto store = [&](const CloudArticle& article) {
        struct Result {
            std::optional<Article> created;
            std::atomic<bool> done{false};
        };
        auto result = std::make_shared<Result>();
        manager->addArticle(article, [result](std::optional<Article> created) {
            result->created = std::move(created);
            result->done = true;
        });
        EXPECT_TRUE(runMainUntil([&] { return result->done.load(); }));
        return result->created.has_value();
    };
    EXPECT_TRUE(store(pushed));
    // The same article again: nothing is created.
    EXPECT_FALSE(store(pushed));
    CloudArticle stray("Stray", date, "text", std::nullopt, server->url("/articles/stray"), std::nullopt,
                       std::nullopt, server->feedURL("unknown.xml"), std::nullopt);
    // Its feed URL names no stored feed, so it is not stored.
    EXPECT_FALSE(store(stray));
    // The item from the add plus the one pushed article.
    EXPECT_EQ(articleLinks(url).size(), 2u);
    waitForArticleQueue();
    // Found once the index has taken it, which its own queue does after the store.
    std::size_t found = 0;
    // A loaded machine's index may take seconds: a deadline, not a count of tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 50 ms until the search finds the mirrored paragraph or 30 seconds pass; found
    // keeps the last count.
    while ((found = searchIDs("mirrored").size()) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(found, 1u);
}

}  // namespace
}  // namespace tallowmere::test
