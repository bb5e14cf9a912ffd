/*
 * Tests the feed-statistics manager. It checks the static helpers that normalize URLs and merge
 * category lists under byte and count bounds. It then checks updateFeedStats against a local cloud
 * file, reading counts back by querying feed_stats records by URL from a separate container and
 * polling until they arrive. StatsTest shares one folder among devices, so several accounts count
 * into the same public records, and it injects failures on the public database to check logging
 * and retries, capturing retries through the scheduler hook. StatsBackingTest runs on the embedded
 * file and on a PostgreSQL cluster, and plants records straight in the backing store to check
 * which records the manager passes over.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "CloudDevice.h"
#include "cloud/ContainerStatsManager.h"
#include "platform/cloud/FieldCodec.h"
#include "platform/cloud/Log.h"
#include "support/CloudCalls.h"
#include "support/LogCapture.h"
#include "support/PostgresCluster.h"
#include "support/TempDir.h"

namespace tallowmere {
namespace {

using cloud::Error;
using cloud::ErrorCode;
using Kind = test::FaultInjectingDatabase::Kind;
using Names = std::set<std::string>;

TEST(StatsManager, URLsAreCountedLowerCasedWithoutSlashesAtTheEnds) {
    // Letters are lowered, non-ASCII ones too, and slashes are stripped at both ends. Whitespace
    // is not trimmed, and a space or newline after a final slash keeps that slash. A URL of only
    // slashes becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTPS://Example.COM/Feed/", "https://example.com/feed"},
        {"https://example.com/feed//", "https://example.com/feed"},
        {"//example.com/a/b/", "example.com/a/b"},
        {" https://example.com/feed/ ", " https://example.com/feed/ "},
        {"https://example.com/feed/\n", "https://example.com/feed/\n"},
        {"HTTP://ÉTÉ.example/?Q=1", "http://été.example/?q=1"},
        {"///", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(ContainerStatsManager::normalizedURL(url), expected) << url;
}

TEST(StatsManager, CategoriesPastTheBoundAreLeftOutAndTheStoredOnesKept) {
    // Two names of this length fill the list's text ("[", "]", quotes and ", ").
    const std::string half((ContainerStatsManager::maximumCategoryBytes - 10) / 2, 'h');
    std::vector<std::string> many;
    for (std::size_t i = 0; i < ContainerStatsManager::maximumCategoryNames; ++i) many.push_back(std::to_string(i + 1000));
    std::sort(many.begin(), many.end());
    const struct {
        const char* name;
        std::vector<std::string> stored;
        Names added;
        std::vector<std::string> merged;
    } cases[] = {
        {"merged", {"b", "c"}, {"a", "b"}, {"a", "b", "c"}},
        {"up to the bound", {half}, {half + "x", "y"}, {half, "y"}},
        {"exactly at it", {half}, {std::string(half.size(), 'g')}, {std::string(half.size(), 'g'), half}},
        {"already past it", {half, half + "x"}, {"a"}, {half, half + "x"}},
        {"quotes counted as they print", {half}, {std::string(half.size() / 2 + 1, '"')}, {half}},
        {"at the count bound", many, {"a"}, many},
    };
    for (const auto& c : cases) EXPECT_EQ(ContainerStatsManager::mergedCategories(c.stored, c.added), c.merged) << c.name;
}

class StatsTest : public ::testing::Test {
protected:
    std::shared_ptr<ContainerStatsManager> statsOf(test::CloudDevice& device) {
        // Each call makes a new manager that reads container and user from the device, so several
        // managers can count over one device.
        return std::make_shared<ContainerStatsManager>([c = device.container] { return c; },
                                                       [u = device.user] { return u; });
    }
    // The statistics records of the URL, once there are `count` of them.
    std::vector<cloud::Record> records(const std::string& url, std::size_t count = 1) {
        // Opens a fresh container on the same cloud file under another account, as an outside
        // reader.
        auto container = cloud::Container::make(cloud::Configuration::localFile(folder.path() / "cloud.sqlite", "carol"));
        std::vector<cloud::Record> found;
        test::waitUntil([&] {
            found = test::cloudcalls::queryAll(*container->publicDatabase(),
                                               cloud::Query("feed_stats", cloud::Predicate::equals("url", url)));
            return found.size() >= count;
        });
        // On timeout, whatever the last query found is returned, possibly fewer than count.
        return found;
    }
    // Waits until the record of the URL holds the count.
    cloud::Record recordWithCount(const std::string& url, std::int64_t count) {
        // A placeholder record, overwritten once a match is found.
        cloud::Record record("feed_stats", cloud::RecordID("none"));
        test::waitUntil([&] {
            auto found = records(url);
            // Only the first record found is checked.
            if (found.empty() || found[0].get<std::int64_t>("count") != count) return false;
            record = found[0];
            return true;
        });
        return record;
    }
    static Names namesOf(const cloud::Record& record) {
        auto names = record.get<std::vector<std::string>>("categories").value_or(std::vector<std::string>{"<none>"});
        return Names(names.begin(), names.end());
    }

    test::TempDir folder;
    test::CloudDevice device{folder.path()};
};

TEST_F(StatsTest, AdditionsAreCountedAndCategoriesMerged) {
    auto stats = statsOf(device);
    stats->updateFeedStats("https://Example.com/feed/", Names{"b", "c"}, false);
    // The count is found under the normalized URL, lowered and without its trailing slash.
    auto record = recordWithCount("https://example.com/feed", 1);
    EXPECT_EQ(namesOf(record), (Names{"b", "c"}));
    EXPECT_EQ(record.recordID().recordName.size(), 36u);

    // Another user's device counts into the same record.
    test::CloudDevice other(folder.path(), "bob");
    statsOf(other)->updateFeedStats("https://example.com/feed", Names{"a", "b"}, false);
    EXPECT_EQ(namesOf(recordWithCount("https://example.com/feed", 2)), (Names{"a", "b", "c"}));
    // Without categories the count still goes up and the stored categories stay as they are.
    stats->updateFeedStats("https://example.com/feed", std::nullopt, false);
    EXPECT_EQ(namesOf(recordWithCount("https://example.com/feed", 3)), (Names{"a", "b", "c"}));
    // All three additions went into one record.
    EXPECT_EQ(records("https://example.com/feed").size(), 1u);

    stats->updateFeedStats("https://example.org/rss", std::nullopt, false);
    // A new URL gets its own record, whose categories are written as an empty list.
    EXPECT_EQ(namesOf(recordWithCount("https://example.org/rss", 1)), Names{});
}

TEST_F(StatsTest, NothingIsCountedSignedOutOrSwitchedOffButAnUnsettledSignInCounts) {
    auto signedOut = test::CloudDevice::signedOut();
    // This first call may run before sign-in is settled; the wait below then confirms the
    // signed-out state before counting again.
    statsOf(signedOut)->updateFeedStats("https://example.com/feed", std::nullopt, false);
    ASSERT_TRUE(test::waitUntil([&] { return signedOut.user->isAuthenticated() == false; }));
    statsOf(signedOut)->updateFeedStats("https://example.com/feed", std::nullopt, false);
    // Neither call reached the database.
    EXPECT_EQ(signedOut.container->publicFaults().requestCount(Kind::query), 0);

    // Sign-in is settled first, so only the switch decides the next call.
    ASSERT_TRUE(test::await<std::optional<std::string>>([&](auto done) { device.user->getGUID(done); }));
    device.cloudEnabled = false;
    statsOf(device)->updateFeedStats("https://example.com/feed", std::nullopt, false);
    EXPECT_EQ(device.container->publicFaults().requestCount(Kind::query), 0);

    test::CloudDevice unsettled(folder.path());
    // The first user-record request fails, so authentication stays unknown (nullopt), yet the feed
    // is still counted.
    unsettled.container->failNextUserRecord(1, Error::make(ErrorCode::permissionFailure, "refused"));
    statsOf(unsettled)->updateFeedStats("https://example.com/feed", std::nullopt, false);
    recordWithCount("https://example.com/feed", 1);
    EXPECT_EQ(unsettled.user->isAuthenticated(), std::nullopt);
}

TEST_F(StatsTest, AFailureIsLoggedAndAPassingOneCountedAgainLater) {
    test::LogCapture log;
    auto stats = statsOf(device);
    // The retries wait here instead of their delay.
    std::mutex mutex;
    std::vector<std::function<void()>> retries;
    // Each retry's task is kept in the list, whatever its delay, and runs only when the test calls
    // it.
    stats->setScheduler([&](std::chrono::seconds, std::function<void()> task) {
        std::lock_guard lock(mutex);
        retries.push_back(std::move(task));
    });
    const auto waiting = [&] {
        std::lock_guard lock(mutex);
        return retries.size();
    };
    stats->updateFeedStats("https://example.com/feed", std::nullopt, false);
    recordWithCount("https://example.com/feed", 1);
    auto logged = [&](const std::string& text) {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [&](auto& line) { return line.find(text) != std::string::npos; });
    };
    // A server out of reach is a warning, as everywhere else; a refusal an error.
    const struct {
        ErrorCode code;
        const char* line;
    } failures[] = {
        {ErrorCode::networkFailure, "[WARNING]: feedStats error: cloud error 4"},
        {ErrorCode::serviceUnavailable, "[WARNING]: feedStats error: cloud error 6"},
        {ErrorCode::permissionFailure, "[ERROR]: feedStats error: cloud error 10"},
    };
    for (const auto& failure : failures) {
        device.container->publicFaults().failNext(Kind::query, 1, Error::make(failure.code, "offline"));
        stats->updateFeedStats("https://example.com/feed", std::nullopt, false);
        ASSERT_TRUE(test::waitUntil([&] { return logged(failure.line); })) << failure.line;
    }
    EXPECT_FALSE(logged("[ERROR]: feedStats error: cloud error 4"));
    EXPECT_FALSE(logged("[ERROR]: feedStats error: cloud error 6"));
    // A failed save is logged too, by the same rule.
    device.container->publicFaults().failNext(Kind::modifyRecords, 1, Error::make(ErrorCode::zoneBusy, "busy"));
    stats->updateFeedStats("https://example.com/feed", std::nullopt, false);
    ASSERT_TRUE(test::waitUntil([&] { return logged("[WARNING]: updateFeedStats error: cloud error 23"); }));
    device.container->publicFaults().failNext(Kind::modifyRecords, 1, Error::make(ErrorCode::permissionFailure, "no"));
    stats->updateFeedStats("https://example.com/feed", std::nullopt, false);
    ASSERT_TRUE(test::waitUntil([&] { return logged("[ERROR]: updateFeedStats error: cloud error 10"); }));
    // With nothing injected, this addition lands directly: 1 + 1 = 2.
    stats->updateFeedStats("https://example.com/feed", std::nullopt, false);
    EXPECT_EQ(recordWithCount("https://example.com/feed", 2).get<std::int64_t>("count"), 2);
    // The additions that failed in passing (two queries, one save) are
    // counted when their retries come; the refused ones are not.
    ASSERT_TRUE(test::waitUntil([&] { return waiting() == 3; }));
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex);
        // Taken out under the lock, so the retries run without the mutex held.
        due.swap(retries);
    }
    for (auto& retry : due) {
        const auto before = records("https://example.com/feed")[0].get<std::int64_t>("count").value_or(0);
        retry();
        // Each retry adds exactly one, and the next waits for it, so they never race.
        recordWithCount("https://example.com/feed", before + 1);
    }
    // 2 direct counts + 3 retries = 5, all in the one record.
    EXPECT_EQ(recordWithCount("https://example.com/feed", 5).get<std::int64_t>("count"), 5);
    EXPECT_EQ(records("https://example.com/feed").size(), 1u);
    EXPECT_TRUE(device.userRetries.delays().empty());
}

// Statistics on either backing, with records another role planted for the
// feed past every check: one larger than the program writes, one whose
// count can no longer go up.
class StatsBackingTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // The embedded run needs no setup.
        if (GetParam() != "postgres") return;
        std::string problem;
        cluster_ = test::PostgresCluster::shared(&problem);
        // Skipped only when PostgreSQL is not installed; if it is installed but cannot run, the
        // test fails.
        if (!cluster_ && !test::PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed: " << problem;
        ASSERT_TRUE(cluster_) << "no PostgreSQL server can run here: " << problem;
        database_ = cluster_->databaseFor(folder.path());
    }
    // Removes any log handler a test installed, so it does not stay in place for later tests.
    void TearDown() override { cloud::Log::setHandler(nullptr); }
    std::shared_ptr<cloud::Container> container(const std::string& account) {
        // Embedded: every account opens the same cloud file.
        if (!cluster_) return cloud::Container::make(cloud::Configuration::localFile(folder.path() / "cloud.sqlite", account));
        auto configuration = cloud::Configuration::postgres(cluster_->connectionString(database_, account));
        // PostgreSQL: each account has its own connection and asset cache directory.
        configuration.assetCacheDirectory = folder.path() / ("assets-" + account);
        return cloud::Container::make(configuration);
    }
    void plant(const std::string& name, const std::string& url, std::int64_t count, int categories) {
        if (cluster_) {
            // One transaction with replication role replica, so ordinary triggers do not fire on
            // the insert. Each category is 1000 'c' characters followed by its index.
            ASSERT_FALSE(cluster_->execute(
                database_, "BEGIN; SET LOCAL session_replication_role = replica;"
                           " INSERT INTO tallowmere.records(db, owner, name, type, fields) SELECT 1, 'alice', '" + name +
                               "', 'feed_stats', jsonb_build_object('url', jsonb_build_object('s', '" + url +
                               "'::text), 'count', jsonb_build_object('i', " + std::to_string(count) +
                               "), 'categories', jsonb_build_object('S', (SELECT coalesce(jsonb_agg(repeat('c', 1000) || g),"
                               " '[]') FROM generate_series(1, " + std::to_string(categories) + ") g))); COMMIT"));
            // ASSERT inside this void helper only returns from it; the caller carries on.
            return;
        }
        cloud::Record record("feed_stats", cloud::RecordID(name));
        record.set("url", url);
        record.set("count", count);
        record.set("categories", std::vector<std::string>{});
        // Embedded: a small record is first saved through a third account, and its fields are then
        // overwritten directly in SQLite.
        test::cloudcalls::saveOne(*container("mallory")->publicDatabase(), record);
        std::vector<std::string> names;
        for (int i = 1; i <= categories; ++i) names.push_back(std::string(1000, 'c') + std::to_string(i));
        std::map<std::string, cloud::FieldValue> fields{{"url", url}, {"count", count}, {"categories", names}};
        // Encoded in the store's own field format, so the container can still read it.
        const std::string encoded = cloud::FieldCodec::encode(fields);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder.path() / "cloud.sqlite").c_str(), &db), SQLITE_OK);
        // Waits up to 5000 ms for locks held by containers open on the same file.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE records SET fields = ? WHERE name = ?", -1, &update, nullptr), SQLITE_OK);
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns.
        sqlite3_bind_blob64(update, 1, encoded.data(), encoded.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    // The count of the URL's records, by name (read without the categories).
    std::map<std::string, std::int64_t> counts(const std::string& url) {
        cloud::QueryOptions options;
        // Only count is read, so the large categories of the planted record are never loaded.
        options.desiredKeys = std::vector<std::string>{"count"};
        std::map<std::string, std::int64_t> found;
        // Reads a single page of the query.
        const auto page = test::cloudcalls::query(*reader_->publicDatabase(),
                                                  cloud::Query("feed_stats", cloud::Predicate::equals("url", url)), options);
        // -1 marks a record with no count.
        for (const auto& record : page.records) found[record.recordID().recordName] = record.get<std::int64_t>("count").value_or(-1);
        return found;
    }

    test::TempDir folder;
    test::PostgresCluster* cluster_ = nullptr;
    std::string database_;
    std::shared_ptr<cloud::Container> reader_;
};

TEST_P(StatsBackingTest, RecordsThatCannotBeCountedOnArePassedOverAndTheFeedIsStillCounted) {
    const std::string url = "https://example.com/feed";
    plant("oversized", url, 1, 17'000);
    plant("full", url, ContainerStatsManager::maximumCount, 0);
    reader_ = container("outside");
    auto passedOver = std::make_shared<std::atomic<int>>(0);
    cloud::Log::setHandler([passedOver](const std::string& line) {
        // Lines that name the oversized record; each addition passes over it once.
        if (line.find("oversized") != std::string::npos) ++*passedOver;
    });
    test::LogCapture log;
    test::CloudDevice bob(container("bob"));
    auto stats = std::make_shared<ContainerStatsManager>([c = bob.container] { return c; }, [u = bob.user] { return u; });

    std::string counted;
    // Each count is a query and a save on the server, which under the thread
    // checker on a loaded machine took over 30 s; the polls, queries too, are
    // spaced so as not to add to that.
    const auto countedAs = [&](std::int64_t count) {
        // Polls every 250 ms for up to 90 s for a record other than the planted ones that holds
        // the count, and remembers its name.
        return test::waitUntil(
            [&] {
                for (const auto& [name, value] : counts(url)) {
                    if (name != "oversized" && name != "full" && value == count) {
                        counted = name;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(90), std::chrono::milliseconds(250));
    };
    // What the manager logged, shown when a count does not come.
    const auto logged = [&] {
        std::string text;
        for (const auto& line : log.lines()) text += line + "\n";
        return text;
    };
    stats->updateFeedStats(url, Names{"news"}, false);
    ASSERT_TRUE(countedAs(1)) << logged();
    // After the first addition the oversized record has been passed over once; after the second,
    // twice.
    EXPECT_EQ(passedOver->load(), 1);
    stats->updateFeedStats(url, Names{"tech"}, false);
    ASSERT_TRUE(countedAs(2)) << logged();
    EXPECT_EQ(passedOver->load(), 2);

    const auto fetched = test::cloudcalls::fetch(*reader_->publicDatabase(), {cloud::RecordID(counted)});
    const auto categories = fetched.records.at(cloud::RecordID(counted)).get<std::vector<std::string>>("categories");
    // The second addition merged "tech" into the categories that the first addition created.
    EXPECT_EQ(categories, (std::vector<std::string>{"news", "tech"}));
    // The planted records keep their counts.
    EXPECT_EQ(counts(url), (std::map<std::string, std::int64_t>{
                               {"oversized", 1}, {"full", ContainerStatsManager::maximumCount}, {counted, 2}}));
    const auto lines = log.lines();
    // The full record is logged once per addition.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("the record full cannot be counted on") != std::string::npos; }),
              2);
}

TEST_P(StatsBackingTest, EightRecordsPlantedAtTheCeilingNeitherSplitNorStopTheCounting) {
    const std::string url = "https://example.com/feed";
    // Named to come first by name, the window of candidates full.
    std::set<std::string> planted;
    // Named with leading zeros so they sort first, and set at the maximum count, so every
    // candidate the manager considers is full.
    for (std::size_t i = 0; i < ContainerStatsManager::candidateRecords; ++i) {
        planted.insert("0000000" + std::to_string(i));
        plant("0000000" + std::to_string(i), url, ContainerStatsManager::maximumCount, 0);
    }
    reader_ = container("outside");
    test::LogCapture log;
    test::CloudDevice bob(container("bob"));
    auto stats = std::make_shared<ContainerStatsManager>([c = bob.container] { return c; }, [u = bob.user] { return u; });
    // bob's own counts, by record.
    const auto counted = [&] {
        std::map<std::string, std::int64_t> own;
        for (const auto& [name, value] : counts(url)) {
            if (!planted.count(name)) own[name] = value;
        }
        return own;
    };
    for (std::int64_t addition = 1; addition <= 3; ++addition) {
        stats->updateFeedStats(url, Names{"news"}, false);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                std::int64_t sum = 0;
                for (const auto& [name, value] : counted()) sum += value;
                // The sum, not a single record, is compared, so the wait succeeds however the
                // counts are spread.
                return sum >= addition;
            },
            std::chrono::seconds(90), std::chrono::milliseconds(250)))
            << addition;
    }
    const auto own = counted();
    // All three additions went into the single record the first addition created: 1 + 1 + 1 = 3.
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.begin()->second, 3);
}

// Each backing runs as its own instance, named after the parameter.
INSTANTIATE_TEST_SUITE_P(Backings, StatsBackingTest, ::testing::Values("embedded", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tallowmere
