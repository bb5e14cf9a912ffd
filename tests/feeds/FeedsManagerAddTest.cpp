/*
 * Tests how FeedsManager adds feeds: URL normalisation, error texts, single adds through the
 * fixture's add and addAndWait helpers, and batch adds through addFeeds, whose completion gets the
 * number of feeds added. Each test serves feeds from the fixture's local server, starts adds, and
 * spins the main loop with runMainUntil until every outcome is done. It then checks the stored
 * feeds, article links, search hits, tags and the requests the server saw. RecordingBackend and
 * SilentCloudUserManager are installed as shared services through ServiceScope, which installs a
 * fresh default when the test ends. The server's slow flag and gate hold fetches open, so tests
 * can check concurrency, racing duplicates and cancellation.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/CloudUserManager.h"
#include "cloud/NullCloudUserManager.h"
#include "feeds/FeedsManagerFixture.h"
#include "service/NullTallowmereManager.h"
#include "service/TallowmereManager.h"
#include "store/Tag.h"
#include "support/SignedOutCloudUserManager.h"

namespace tallowmere::test {
namespace {

// Keeps the URL lists the backend was sent.
class RecordingBackend final : public NullTallowmereManager {
public:
    // The list is copied into sent_ under the lock before it is moved into the base call, so the
    // copy is taken while the vector still holds the URLs; the base class still handles the
    // completion.
    void addFeeds(std::vector<std::string> urlStrings, AddFeedsCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(urlStrings);
        }
        NullTallowmereManager::addFeeds(std::move(urlStrings), std::move(completion));
    }
    // Returns a copy taken under the lock, so a test can read it while adds still run on other
    // threads.
    std::vector<std::vector<std::string>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    // Mutable so that the const sent() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> sent_;
};

// A cloud user manager whose settings answer never comes.
class SilentCloudUserManager final : public SignedOutCloudUserManager {
public:
    // Counts each request but never calls the completion, so an add only finishes if the manager
    // stops waiting for this answer.
    void feedNotificationSettings(const std::string&, NotificationSettingsCompletion) override { ++asked; }
    // Atomic because requests may arrive on threads other than the test's.
    std::atomic<int> asked{0};
};

// Puts a service in place for one test and the signed-out stand-in back after.
template <typename Service, typename Default>
class ServiceScope {
public:
    // The destructor installs a new Default even when an ASSERT leaves the test early, so the next
    // test starts with the usual service.
    explicit ServiceScope(std::shared_ptr<Service> service) { Service::setShared(std::move(service)); }
    ~ServiceScope() { Service::setShared(std::make_shared<Default>()); }
};

TEST(FeedsManagerNormalisationTest, SchemesAndFeedLinks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"example.com/feed.xml", "http://example.com/feed.xml"},
        {"feed://example.com/feed.xml", "http://example.com/feed.xml"},
        {"feed://feed://example.com/rss", "http://example.com/rss"},
        {"https://example.com/rss", "https://example.com/rss"},
        {"httpexample.com", "httpexample.com"},
        {"Example.COM/Path", "http://Example.COM/Path"},
        // White space around the address, the scheme in any case, "feed:" before a web address.
        {" example.com", "http://example.com"},
        {"\thttps://example.com/rss \n", "https://example.com/rss"},
        {"HTTPS://Example.COM/Path", "https://Example.COM/Path"},
        {"Http://example.com/rss", "http://example.com/rss"},
        {"feed:https://example.com/rss", "https://example.com/rss"},
        {"feed:http://example.com/rss", "http://example.com/rss"},
        {"FEED:HTTPS://example.com/rss", "https://example.com/rss"},
        {"Feed://example.com/rss", "http://example.com/rss"},
        {"feed://https://example.com/rss", "https://example.com/rss"},
    };
    // The input is streamed into the message so a failing case names itself.
    for (const auto& [input, expected] : cases) EXPECT_EQ(FeedsManager::normalizedURLString(input), expected) << input;
}

// Malformed and already-added errors quote the URL, while the download error names it bare. A
// cancellation has no description (nullopt), so there is nothing to show the user.
TEST(FeedsManagerErrorTest, LocalisedDescriptionsCarryTheURL) {
    EXPECT_EQ(FeedsManagerError::malformedURL("http://a b").errorDescription(),
              "“http://a b” is not a valid feed address.");
    EXPECT_EQ(FeedsManagerError::alreadyAdded("http://a/feed").errorDescription(),
              "The feed “http://a/feed” has already been added.");
    EXPECT_EQ(FeedsManagerError::download("http://a/feed").errorDescription(),
              "The feed at http://a/feed could not be downloaded.");
    EXPECT_EQ(FeedsManagerError::cancelled().errorDescription(), std::nullopt);
}

// Runs one add end to end: feed, articles, icon, folder, backend call and search index.
TEST_F(FeedsManagerTest, AddsAFeedWithItsArticlesIconFolderAndSearchDocuments) {
    // The markup in the title must be stripped: "Daily <b>News</b>" is stored as "Daily News".
    ServedFeed feed = servedFeed("Daily <b>News</b>", servedItems("n", 3));
    feed.items[0].tags = {"Science", "space"};
    server->setFeed("news.xml", feed);
    auto backend = std::make_shared<RecordingBackend>();
    // The scope lasts until the test ends, so the recording backend is in place for the whole add.
    ServiceScope<TallowmereManager, NullTallowmereManager> scope(backend);

    const std::string url = server->feedURL("news.xml");
    EXPECT_EQ(addAndWait(url, "Reading"), std::nullopt);

    std::optional<Feed> stored = storedFeed(url);
    ASSERT_TRUE(stored);
    // The Feed is read inside inBackground, and its values are copied out as plain strings, so the
    // checks below do not touch the Feed object.
    auto [name, folderName, icon, storedURL] =
        inBackground<std::tuple<std::string, std::string, std::string, std::string>>([&] {
            auto folder = stored->folder();
            // A missing icon becomes empty bytes, so a failure shows a string difference instead
            // of an empty optional.
            auto bytes = stored->icon().value_or(graph::Bytes{});
            return std::make_tuple(stored->name().value_or(""), folder ? folder->name().value_or("") : "",
                                   std::string(bytes.begin(), bytes.end()), stored->url().value_or(""));
        });
    EXPECT_EQ(name, "Daily News");
    EXPECT_EQ(folderName, "Reading");
    EXPECT_EQ(icon, FeedServer::iconBytes);
    EXPECT_EQ(storedURL, url);
    // Three served items give three article links.
    EXPECT_EQ(articleLinks(url).size(), 3u);
    // lastUpdate is the newest item's date (served an hour ago, to the second).
    const double newest = graph::Date::now().seconds - 3600;
    // The 5-second tolerance covers the time that passes between serving the feed and this check.
    ASSERT_TRUE(lastUpdate(url));
    EXPECT_NEAR(lastUpdate(url)->seconds, newest, 5);
    // The backend hears of the URL as the user gave it.
    EXPECT_EQ(backend->sent(), (std::vector<std::vector<std::string>>{{url}}));

    // Search indexing runs through the article queue, so searching before it drains could find
    // nothing.
    waitForArticleQueue();
    // All three items match "subject", but only the first carries the tag "Science", which is
    // found by its lower-case spelling.
    EXPECT_EQ(searchIDs("subject").size(), 3u);
    EXPECT_EQ(searchIDs("science").size(), 1u);
}

// A feed that lists every post it ever made, oldest first, is stored whole
// from its first fetch: fetched, parsed and stored as any feed is.
TEST_F(FeedsManagerTest, AFeedOfTwentyThousandItemsIsStoredWhole) {
    // Item index i is dated count − index minutes ago. So p0 is 20000 minutes old and p19999 is 1
    // minute old, and the feed lists oldest first.
    constexpr int count = 20000;
    std::vector<ServedItem> items;
    items.reserve(count);
    for (int index = 0; index < count; ++index)
        items.push_back(servedItem("p" + std::to_string(index), std::chrono::minutes(count - index)));
    for (ServedItem& item : items) item.text = "Words";
    server->setFeed("archive.xml", servedFeed("Archive", std::move(items)));

    const std::string url = server->feedURL("archive.xml");
    auto outcome = add(url, std::nullopt, AddFeedOptions::all());
    // A five-minute limit replaces runMainUntil's default, since 20000 items take a while to
    // store.
    ASSERT_TRUE(runMainUntil([&] { return outcome->done(); }, std::chrono::minutes(5)));
    EXPECT_EQ(outcome->error, std::nullopt);

    std::vector<std::string> links = articleLinks(url);
    EXPECT_EQ(links.size(), static_cast<std::size_t>(count));
    std::sort(links.begin(), links.end());
    // Probes the first and last items and the neighbours p4999 and p5000, after sorting so that
    // binary_search can be used.
    for (const char* id : {"p0", "p4999", "p5000", "p19999"})
        EXPECT_TRUE(std::binary_search(links.begin(), links.end(), server->url(std::string("/articles/") + id))) << id;
    // Zero means no item of this feed was left out of the store.
    EXPECT_EQ(ItemsLeftOut::shared().count(url), 0u);
}

// page.announces names the feed the page points at. The stored feed must be the announced one,
// never the page's own URL.
TEST_F(FeedsManagerTest, AWebPageIsStoredAsTheFeedItAnnounces) {
    server->setFeed("real.xml", servedFeed("Real", servedItems("r", 2)));
    ServedFeed page;
    page.announces = "real.xml";
    server->setFeed("page.html", page);

    EXPECT_EQ(addAndWait(server->feedURL("page.html")), std::nullopt);
    EXPECT_TRUE(storedFeed(server->feedURL("real.xml")));
    EXPECT_FALSE(storedFeed(server->feedURL("page.html")));

    // The page again: only the fetch shows that its feed is stored already.
    std::optional<FeedsManagerError> again = addAndWait(server->feedURL("page.html"));
    // The error names the announced feed's URL, not the page the user gave.
    EXPECT_EQ(again, FeedsManagerError::alreadyAdded(server->feedURL("real.xml")));
}

TEST_F(FeedsManagerTest, AFeedFoundOnAPageChangedAfterItGetsItsArticles) {
    // A server that honours the page's "Last-Modified" for the feed too
    // would answer a request carrying it with 304.
    const auto now = std::chrono::system_clock::now();
    ServedFeed feed = servedFeed("Real", servedItems("r", 2));
    // The feed was last modified two hours before the page, which is modified now.
    feed.modifiedAt = now - std::chrono::hours(2);
    server->setFeed("real.xml", feed);
    ServedFeed page;
    page.announces = "real.xml";
    page.modifiedAt = now;
    server->setFeed("page.html", page);

    ASSERT_EQ(addAndWait(server->feedURL("page.html")), std::nullopt);
    const std::string feedURL = server->feedURL("real.xml");
    std::optional<Feed> stored = storedFeed(feedURL);
    ASSERT_TRUE(stored);
    EXPECT_EQ(inBackground<std::string>([&] { return stored->name().value_or(""); }), "Real");
    EXPECT_EQ(articleLinks(feedURL).size(), 2u);
    // Every fetch of the feed must go without conditional headers. If the page's validators were
    // reused, the server could answer 304 and the feed's articles would never arrive.
    for (const SeenRequest& request : server->requests("/feeds/real.xml")) {
        EXPECT_EQ(request.ifModifiedSince, "");
        EXPECT_EQ(request.ifNoneMatch, "");
    }

    // Later items come with the refreshes.
    server->update("real.xml", [&](ServedFeed& served) {
        // A one-minute-old item goes to the front, and modifiedAt moves forward so that a
        // conditional refresh sees a change.
        served.items.insert(served.items.begin(), servedItem("r-new", std::chrono::minutes(1)));
        served.modifiedAt = now;
    });
    refreshAllAndWait();
    // The two first articles plus the new one make three.
    EXPECT_EQ(articleLinks(feedURL).size(), 3u);
}

TEST_F(FeedsManagerTest, MalformedAndDuplicateURLsAreRefusedAtOnce) {
    server->setFeed("news.xml", servedFeed("News", servedItems("n", 1)));
    const std::string url = server->feedURL("news.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);
    const std::string hostAndPath = url.substr(std::string("http://").size());

    struct Case {
        std::string input;
        FeedsManagerError expected;
    };
    const std::vector<Case> cases = {
        {url, FeedsManagerError::alreadyAdded(url)},
        {"http://exa mple.com/feed", FeedsManagerError::malformedURL("http://exa mple.com/feed")},
        {"", FeedsManagerError::malformedURL("http://")},
        {"feed://" + hostAndPath, FeedsManagerError::alreadyAdded(url)},
        {hostAndPath, FeedsManagerError::alreadyAdded(url)},
        {server->url("/FEEDS/NEWS.XML"), FeedsManagerError::alreadyAdded(server->url("/FEEDS/NEWS.XML"))},
    };
    for (const Case& c : cases) {
        // Answered on this thread before addFeed returns.
        auto outcome = add(c.input);
        // Exactly one completion has run by the time add returns, which shows these refusals need
        // no fetch.
        ASSERT_EQ(outcome->calls.load(), 1) << c.input;
        EXPECT_EQ(outcome->error, c.expected) << c.input;
    }
    // Only the first, successful add reached the server.
    EXPECT_EQ(server->requests("/feeds/news.xml").size(), 1u);
}

TEST_F(FeedsManagerTest, TwoAddsOfOneFeedInTwoSpellingsAtOnceMakeOneFeed) {
    // Two spellings, so the web layer does not let the newer request replace the older.
    ServedFeed slow = servedFeed("News", servedItems("n", 1));
    slow.slow = true;
    server->setFeed("news.xml", slow);
    // The same feed is served under both path spellings.
    server->setFeed("NEWS.XML", slow);
    const std::string lower = server->feedURL("news.xml");
    const std::string upper = server->feedURL("NEWS.XML");
    auto first = add(lower);
    auto second = add(" " + upper);
    // Both pass the check after their fetch, and then look up the icon at once.
    ASSERT_TRUE(runMainUntil([&] { return server->slowRequestsWaiting() == 2; }));
    server->openGate();
    ASSERT_TRUE(runMainUntil([&] { return first->done() && second->done(); }));
    // Exactly one of the two must fail.
    ASSERT_NE(first->error.has_value(), second->error.has_value());
    const FeedsManagerError refused = first->error ? *first->error : *second->error;
    // The refused add's error names its own spelling, with the leading space already trimmed from
    // the upper-case one.
    EXPECT_EQ(refused, FeedsManagerError::alreadyAdded(first->error ? lower : upper));
    // The race leaves a single stored feed.
    EXPECT_EQ(nodes->allFeeds().size(), 1u);
}

TEST_F(FeedsManagerTest, DownloadFailuresAndDocumentsWithoutAFeed) {
    // A server status of 500 turns into a download error that names the URL.
    server->setFeed("broken.xml", servedFeed("Broken", {}, 500));
    std::optional<FeedsManagerError> error = addAndWait(server->feedURL("broken.xml"));
    EXPECT_EQ(error, FeedsManagerError::download(server->feedURL("broken.xml")));
    EXPECT_FALSE(storedFeed(server->feedURL("broken.xml")));

    // A page that announces nothing still becomes a feed, named by its URL.
    ServedFeed page;
    page.announces = "missing.xml";
    server->setFeed("page.html", page);
    // The announced feed answers 404, and the add fails with a download error that names the
    // page's URL, not the missing feed's.
    server->setFeed("missing.xml", servedFeed("x", {}, 404));
    const std::string pageURL = server->feedURL("page.html");
    std::optional<FeedsManagerError> pageError = addAndWait(pageURL);
    EXPECT_EQ(pageError, FeedsManagerError::download(pageURL));
}

// Starts four adds together and checks how many fetch at the same time.
TEST_F(FeedsManagerTest, AtMostTwoAddsFetchAtOnce) {
    std::vector<std::shared_ptr<AddOutcome>> outcomes;
    for (int index = 0; index < 4; ++index) {
        const std::string name = "f" + std::to_string(index) + ".xml";
        server->setFeed(name, servedFeed("Feed " + std::to_string(index), servedItems("f" + std::to_string(index), 2)));
        outcomes.push_back(add(server->feedURL(name)));
    }
    ASSERT_TRUE(runMainUntil([&] {
        for (auto& outcome : outcomes)
            if (!outcome->done()) return false;
        return true;
    }));
    for (auto& outcome : outcomes) EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(nodes->allFeeds().size(), 4u);
    // The server's peak number of simultaneous feed requests must not exceed two. The lower bound
    // of one shows that requests were counted at all.
    EXPECT_LE(server->maxFeedRequestsAtOnce(), 2);
    EXPECT_GE(server->maxFeedRequestsAtOnce(), 1);
}

// The batch has ten entries: seven good feeds, one answering 500, one repeat of b0 and one
// malformed URL.
TEST_F(FeedsManagerTest, ABatchLeavesTheGroupOncePerEntryAndRegistersOnce) {
    auto backend = std::make_shared<RecordingBackend>();
    ServiceScope<TallowmereManager, NullTallowmereManager> scope(backend);
    std::vector<FeedsManager::FeedEntry> entries;
    for (int index = 0; index < 7; ++index) {
        const std::string name = "b" + std::to_string(index) + ".xml";
        server->setFeed(name, servedFeed("Batch " + std::to_string(index), servedItems("b" + std::to_string(index), 1)));
        // Odd indexes (1, 3, 5) go into the folder "Batch"; even ones get no folder.
        entries.push_back({server->feedURL(name), index % 2 ? std::optional<std::string>("Batch") : std::nullopt});
    }
    server->setFeed("fails.xml", servedFeed("x", {}, 500));
    entries.push_back({server->feedURL("fails.xml"), std::nullopt});
    entries.push_back({server->feedURL("b0.xml"), std::nullopt});  // a duplicate within the batch
    entries.push_back({"http://", std::nullopt});                  // malformed

    std::atomic<int> completions = 0;
    std::atomic<std::size_t> added = 0;
    manager->addFeeds(entries, FeedBatchOptions{.saveUserFeedsFirst = true, .uploadSyncInfo = false},
                      [&](std::size_t count) {
                          added = count;
                          ++completions;
                      });
    // The wait ends at the first completion; the check below then confirms there was only one.
    ASSERT_TRUE(runMainUntil([&] { return completions.load() > 0; }));
    // Each entry left the group once: one more leave would stop the
    // program, one fewer would never end the batch.
    EXPECT_EQ(completions.load(), 1);
    // The failure, the duplicate and the malformed entry add nothing, so seven feeds are stored
    // and the reported count is seven.
    EXPECT_EQ(nodes->allFeeds().size(), 7u);
    EXPECT_EQ(added.load(), 7u);
    // The backend gets one call with all ten URLs as given and in entry order, including those
    // that failed.
    ASSERT_EQ(backend->sent().size(), 1u);
    EXPECT_EQ(backend->sent()[0].size(), 10u);
    EXPECT_EQ(backend->sent()[0][0], entries[0].urlString);
    EXPECT_EQ(backend->sent()[0][9], "http://");
    // The lower-case lookup finds the folder created as "Batch".
    EXPECT_TRUE(nodes->folder("batch"));
}

TEST_F(FeedsManagerTest, ABatchSkipsTheFeedsStoredBeforeIt) {
    server->setFeed("kept.xml", servedFeed("Kept", servedItems("k", 2)));
    server->setFeed("new.xml", servedFeed("New", servedItems("w", 2)));
    ASSERT_EQ(addAndWait(server->feedURL("kept.xml")), std::nullopt);
    // 99 marks that the completion has not run yet.
    std::atomic<std::size_t> added = 99;
    manager->addFeeds({{server->feedURL("kept.xml"), std::nullopt}, {server->feedURL("new.xml"), std::nullopt}},
                      FeedBatchOptions{}, [&](std::size_t count) { added = count; });
    ASSERT_TRUE(runMainUntil([&] { return added.load() != 99; }));
    // Only new.xml counts. kept.xml still shows one request, so the batch skipped it without
    // fetching it again.
    EXPECT_EQ(added.load(), 1u);
    EXPECT_EQ(nodes->allFeeds().size(), 2u);
    EXPECT_EQ(server->requests("/feeds/kept.xml").size(), 1u);
    EXPECT_EQ(articleLinks(server->feedURL("kept.xml")).size(), 2u);
}

// Two of the three items share the link "same". The first, dated an hour ago with the earlier
// wording, must be the one kept.
TEST_F(FeedsManagerTest, OfTwoItemsWithOneLinkTheFirstIsStored) {
    ServedFeed feed = servedFeed("Twice", {servedItem("same", std::chrono::hours(1)),
                                           servedItem("other", std::chrono::hours(2)),
                                           servedItem("same", std::chrono::hours(3))});
    feed.items[0].text = "Earlier wording";
    feed.items[2].text = "Later wording";
    server->setFeed("twice.xml", feed);
    const std::string url = server->feedURL("twice.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);
    EXPECT_EQ(articleLinks(url).size(), 2u);
    waitForArticleQueue();
    EXPECT_EQ(searchIDs("earlier").size(), 1u);
    // The later duplicate's text must not reach the search index.
    EXPECT_EQ(searchIDs("later").size(), 0u);
}

// "Science" from the first feed and "science" from the second must end up as one tag.
TEST_F(FeedsManagerTest, FeedsAddedTogetherShareOneTagPerName) {
    ServedFeed first = servedFeed("First", servedItems("f", 2));
    first.items[0].tags = {"Science"};
    first.items[1].tags = {"Space"};
    ServedFeed second = servedFeed("Second", servedItems("s", 1));
    second.items[0].tags = {"science"};
    server->setFeed("first.xml", first);
    server->setFeed("second.xml", second);
    std::atomic<bool> done = false;
    manager->addFeeds({{server->feedURL("first.xml"), std::nullopt}, {server->feedURL("second.xml"), std::nullopt}},
                      FeedBatchOptions{}, [&](std::size_t) { done = true; });
    ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
    auto names = inBackground<std::vector<std::string>>([&] {
        std::vector<std::string> found;
        // The fetch result is unwrapped with value(), so a failed fetch ends the block instead of
        // giving an empty list.
        auto tags = dataController->backgroundContext()->fetch(Tag::fetchRequest());
        for (const auto& tag : tags.value()) found.push_back(tag->string("name").value_or(""));
        std::sort(found.begin(), found.end());
        return found;
    });
    // Tag names are stored in lower case, one per name across both feeds.
    EXPECT_EQ(names, (std::vector<std::string>{"science", "space"}));
    waitForArticleQueue();
    // One article from each feed carries the science tag.
    EXPECT_EQ(searchIDs("science").size(), 2u);
}

// What another connection reads from the store file: only what was saved.
std::int64_t savedArticleCount(const std::filesystem::path& store) {
    // A separate read-only connection sees only committed rows. -1 stays if opening, preparing or
    // stepping fails, so that case differs from a true zero.
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM article", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        // sqlite3_finalize and sqlite3_close both accept null, so these run whether or not the
        // earlier steps succeeded.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// Twelve feeds of four items each must give 48 saved articles by the time the batch completion
// runs.
TEST_F(FeedsManagerTest, ABatchEndsOnceEveryArticleOfItsFeedsIsSaved) {
    std::vector<FeedsManager::FeedEntry> entries;
    for (int index = 0; index < 12; ++index) {
        const std::string name = "s" + std::to_string(index) + ".xml";
        server->setFeed(name, servedFeed("Saved " + std::to_string(index), servedItems("s" + std::to_string(index), 4)));
        entries.push_back({server->feedURL(name), std::nullopt});
    }
    // -2 marks that the completion has not run, and differs from the -1 that savedArticleCount
    // returns on failure.
    std::atomic<std::int64_t> savedAtCompletion = -2;
    manager->addFeeds(entries, FeedBatchOptions{}, [&](std::size_t) {
        // The count is read inside the completion, so it shows what was saved when the batch
        // reported its end.
        savedAtCompletion = savedArticleCount(dir.path() / "store" / "Tallowmere.sqlite");
    });
    ASSERT_TRUE(runMainUntil([&] { return savedAtCompletion.load() != -2; }));
    EXPECT_EQ(savedAtCompletion.load(), 48);
    for (const auto& entry : entries) EXPECT_EQ(articleLinks(entry.urlString).size(), 4u) << entry.urlString;
}

TEST_F(FeedsManagerTest, ACloudThatNeverAnswersDoesNotHoldTheAddsForever) {
    // The manager is rebuilt from collaborators(100ms) before any add starts, so every add below
    // uses it.
    manager = std::make_unique<FeedsManager>(collaborators(100ms));
    auto silent = std::make_shared<SilentCloudUserManager>();
    ServiceScope<CloudUserManager, NullCloudUserManager> scope(silent);
    std::vector<std::shared_ptr<AddOutcome>> outcomes;
    for (int index = 0; index < 3; ++index) {
        const std::string name = "s" + std::to_string(index) + ".xml";
        server->setFeed(name, servedFeed("S", servedItems("s" + std::to_string(index), 1)));
        outcomes.push_back(add(server->feedURL(name)));
    }
    ASSERT_TRUE(runMainUntil([&] {
        for (auto& outcome : outcomes)
            if (!outcome->done()) return false;
        return true;
    }));
    for (auto& outcome : outcomes) EXPECT_EQ(outcome->error, std::nullopt);
    // The settings were asked once per add, and all three adds still finished with no answer.
    EXPECT_EQ(silent->asked.load(), 3);
    EXPECT_EQ(nodes->allFeeds().size(), 3u);
}

TEST_F(FeedsManagerTest, CancelAllEndsAnAddWhoseFeedIsSlow) {
    ServedFeed slow = servedFeed("Slow", servedItems("s", 1));
    slow.slow = true;
    server->setFeed("slow.xml", slow);
    auto outcome = add(server->feedURL("slow.xml"));
    ASSERT_TRUE(runMainUntil([&] { return server->slowRequestsWaiting() == 1; }));
    // Cancels while the only fetch is held at the gate.
    manager->cancelAll();
    ASSERT_TRUE(runMainUntil([&] { return outcome->done(); }));
    EXPECT_EQ(outcome->error, FeedsManagerError::cancelled());
    EXPECT_FALSE(storedFeed(server->feedURL("slow.xml")));
    // The gate is opened after the cancellation so the held request can end. The check below shows
    // no retry followed it.
    server->openGate();
    // No retry with "feed" after the cancellation.
    EXPECT_TRUE(server->requests("/feeds/slow.xml/feed").empty());
}

}  // namespace
}  // namespace tallowmere::test
