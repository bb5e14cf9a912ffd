/*
 * Tests the embedded cloud engine, in which containers keep their data in one SQLite file that
 * other containers, a helper program and raw sqlite3 connections also open. The fixture gives each
 * test a temporary folder holding that file and an assets folder; `execute` writes to the file
 * through its own connection. The tests cover: a file that is not a cloud database; a used file
 * gone missing; write locks held by another program; closing; asset cache refills; pushes and
 * synced values written by other processes; and how configuration text is read. Several tests
 * capture `cloud::Log` lines to check that a failure is logged exactly once.
 */
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "CloudTestSupport.h"
#include "support/ScopedEnv.h"
#include "platform/cloud/Log.h"

namespace tallowmere::test {
namespace {

using cloud::Configuration;
using cloud::ErrorCode;
using cloud::Predicate;
using cloud::QuerySubscription;
using cloud::Record;
using cloud::RecordID;

// Every container made through `configuration` opens the same `cloud.sqlite`, so accounts and
// helper processes in one test meet in a single file.
class EmbeddedEngineTest : public ::testing::Test {
protected:
    // Unlike the contract suite's backings, all accounts here share one `assets` cache folder
    // under the test folder.
    Configuration configuration(const std::string& account) {
        auto configuration = Configuration::localFile(file(), account);
        configuration.assetCacheDirectory = folder_.path() / "assets";
        return configuration;
    }
    std::filesystem::path file() const { return folder_.path() / "cloud.sqlite"; }
    // Runs raw SQL on the cloud file, as another program would.
    void execute(const std::string& sql) {
        // A connection separate from any container's, so the SQL runs alongside the engine's own
        // connections.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        // Waits up to five seconds for locks a container holds instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        char* message = nullptr;
        // The SQLite error text, if any, is printed with the failed expectation; `sqlite3_free` on
        // a null message does nothing.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }
    // Asks for a push on each new `article` whose `feed_url` is the given feed, carrying only the
    // `title` field.
    static QuerySubscription articles(const std::string& feed) {
        QuerySubscription subscription;
        subscription.subscriptionID = "new_article";
        subscription.recordType = "article";
        subscription.predicate = Predicate::in("feed_url", {feed});
        subscription.options = cloud::firesOnRecordCreation;
        subscription.notificationInfo.desiredKeys = std::vector<std::string>{"title"};
        return subscription;
    }

    TempDir folder_;
};

// Three different calls (a public fetch, a private save and the user record) each fail as
// serviceUnavailable, yet only one log line is written.
TEST_F(EmbeddedEngineTest, AFileThatIsNotACloudDatabaseAnswersUnavailableAfterOneLogLine) {
    std::ofstream(file()) << "this is a text file, not a database, and long enough to have a header......";
    std::vector<std::string> lines;
    std::mutex mutex;
    // Installed before the container is made, so lines logged while opening the file count too;
    // the mutex serializes appends in case lines arrive from several threads.
    cloud::Log::setHandler([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    auto container = cloud::Container::make(configuration("alice"));
    const auto fetched = cloudcalls::fetch(*container->publicDatabase(), {RecordID("x")});
    const auto saved = cloudcalls::save(*container->privateDatabase(), {Record("sync", RecordID("x"))});
    const auto user = cloudcalls::userRecord(*container);
    // Removed before `lines` is read and before the captured locals leave scope, so no later line
    // writes through the lambda's references.
    cloud::Log::setHandler(nullptr);
    for (const auto& error : {fetched.error, saved.error, user.error}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, ErrorCode::serviceUnavailable);
    }
    EXPECT_EQ(lines.size(), 1u);
}

// A file is made on this device's first use of it only. One it has used and
// cannot find (moved, its folder not mounted) is an outage, a network
// failure tried again later: neither it nor its folder is made, and the
// account stays named so that the program tells of it.
TEST_F(EmbeddedEngineTest, AUsedFileThatIsMissingIsAnOutageAndNothingIsMadeInItsPlace) {
    // The `share` folder is never created, so both the file and its parent are absent.
    const auto missing = folder_.path() / "share" / "cloud.sqlite";
    const std::string setting = "file:" + missing.string() + "?account=alice";
    // Sets the environment variable for this scope only; `Configuration::current` reads it.
    ScopedEnv configured(Configuration::environmentVariable, setting.c_str());
    EXPECT_TRUE(Configuration::current().makesMissingFile) << "never used here";
    // Recording the path as used on this device is what turns `makesMissingFile` off for
    // `current()`.
    Configuration::noteFileUsed(missing);
    ASSERT_FALSE(Configuration::current().makesMissingFile);
    EXPECT_TRUE(Configuration::resolve(std::nullopt).makesMissingFile) << "another device's view";

    std::vector<std::string> lines;
    std::mutex mutex;
    cloud::Log::setHandler([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    auto container = cloud::Container::make(Configuration::current());
    const auto user = cloudcalls::userRecord(*container);
    const auto saved = cloudcalls::save(*container->publicDatabase(), {Record("guid", RecordID("x"))});
    cloud::Log::setHandler(nullptr);
    // Unlike the non-database file above, a used file that is missing fails as networkFailure, an
    // outage to retry, rather than serviceUnavailable.
    for (const auto& error : {user.error, saved.error}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, ErrorCode::networkFailure);
    }
    EXPECT_EQ(container->accountName(), "alice");
    // Checking the parent rather than the file shows that not even the folder was made.
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    // The single log line names the missing path so that the user can find it.
    EXPECT_NE(lines[0].find(missing.string()), std::string::npos) << lines[0];
}

TEST_F(EmbeddedEngineTest, ADeletedCachedAssetIsWrittenAgain) {
    const auto source = folder_.path() / "content.html";
    std::ofstream(source) << "<p>mirrored</p>";
    auto container = cloud::Container::make(configuration("alice"));
    Record record("article", RecordID("a"));
    record.set("content_asset", cloud::Asset{source});
    const Record saved = cloudcalls::saveOne(*container->publicDatabase(), record);
    const auto cached = saved.get<cloud::Asset>("content_asset")->fileURL;
    // Asserting that the removal succeeded proves the cached copy existed where the saved record
    // pointed.
    ASSERT_TRUE(std::filesystem::remove(cached));

    // The fetch must notice the missing cache file and write it again from the stored asset.
    const auto fetched = cloudcalls::fetch(*container->publicDatabase(), {RecordID("a")});
    const auto again = fetched.records.at(RecordID("a")).get<cloud::Asset>("content_asset")->fileURL;
    std::ifstream in(again);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "<p>mirrored</p>");
}

// Two rows are planted straight into the `pushes` table: one for a subscription nobody saved
// (`ghost`) and one whose payload is not JSON. Neither may reach the inbox.
TEST_F(EmbeddedEngineTest, PushRowsOfUnknownSubscriptionsOrUnreadablePayloadsAreIgnored) {
    auto reader = cloud::Container::make(configuration("alice"));
    PushInbox inbox;
    reader->startPushDelivery(inbox.handler());
    // A falsy result means the subscription was saved without error.
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*reader->publicDatabase(), {articles("feed/one")}));
    execute(
        "INSERT INTO pushes(account, writer, db, subscription, payload) VALUES"
        " ('alice', 'elsewhere', 1, 'ghost', '{\"subscription\":\"ghost\",\"scope\":1,\"name\":\"g\","
        "\"zone\":\"_defaultZone\",\"fields\":{}}'),"
        " ('alice', 'elsewhere', 1, 'new_article', 'garbage')");
    // A second account on the same file whose new article in `feed/one` matches the subscription,
    // so it produces the one real push.
    auto writer = cloud::Container::make(configuration("outside"));
    Record article("article", RecordID("real"));
    article.set("feed_url", std::string("feed/one"));
    cloudcalls::saveOne(*writer->publicDatabase(), article);
    // Returns after at least one push has arrived or the inbox's wait runs out; the size check
    // then shows the planted rows produced none.
    const auto received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].recordID, RecordID("real"));
}

// The helper program, a separate process, saves into the file at the same time as this process.
TEST_F(EmbeddedEngineTest, AnotherProcessesSaveReachesThisProcessAsAPush) {
    auto reader = cloud::Container::make(configuration("alice"));
    PushInbox inbox;
    reader->startPushDelivery(inbox.handler());
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*reader->publicDatabase(), {articles("feed/one")}));

    // Both processes write at once: the file's locks keep every save.
    const std::string command = std::string("'") + TALLOWMERE_CLOUD_HELPER + "' '" + file().string() +
                                "' outside stamp article 20 0 feed_url=feed/one title=Pushed";
    // Stays -1 unless the helper returns, so a thread that never ran fails the check.
    int status = -1;
    // `std::system` runs on its own thread so the helper's saves and the twenty local ones
    // overlap.
    std::thread helper([&] { status = std::system(command.c_str()); });
    // Local articles go to `feed/two`, which the subscription does not match, so every push
    // expected comes from the helper.
    for (int i = 0; i < 20; ++i) {
        Record mine("article", RecordID("mine-" + std::to_string(i)));
        mine.set("feed_url", std::string("feed/two"));
        cloudcalls::saveOne(*reader->publicDatabase(), mine);
    }
    helper.join();
    EXPECT_EQ(status, 0);
    // Twenty pushes, one for each article the helper saved in `feed/one`.
    const auto received = inbox.waitFor(20);
    ASSERT_EQ(received.size(), 20u);
    // The first push delivered is the helper's first record, and it carries the subscribed `title`
    // field.
    EXPECT_EQ(received[0].recordID, RecordID("stamp-0"));
    EXPECT_EQ(std::get<std::string>(received[0].recordFields.at("title")), "Pushed");
    // 40 = the helper's 20 articles + the 20 local ones: no save was lost to the competing
    // writers.
    EXPECT_EQ(cloudcalls::queryAll(*reader->publicDatabase(), cloud::Query("article")).size(), 40u);
}

TEST_F(EmbeddedEngineTest, AnotherProcessesSyncedValueReachesTheObserver) {
    auto device = cloud::Container::make(configuration("alice"));
    std::promise<void> seen;
    // Observer changes can arrive without the key, so the promise is fulfilled only once `Theme`
    // is readable.
    auto token = device->syncedStore()->addExternalChangeObserver([&](const defaults::SyncedStoreChange&) {
        if (device->syncedStore()->object("Theme")) seen.set_value();
    });
    const std::string command =
        std::string("'") + TALLOWMERE_CLOUD_HELPER + "' '" + file().string() + "' alice set Theme Mint";
    // The helper process writes the synced value `Theme` = `Mint` for `alice` into the shared
    // file.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Gives the change ten seconds to reach the observer across processes.
    ASSERT_EQ(seen.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(device->syncedStore()->object("Theme")->asString(), "Mint");
}

TEST(CloudConfigurationTest, TextFormsAndTheEnvironmentOverride) {
    // Clears the variable so that each case is read from its own text alone.
    ScopedEnv noOverride(Configuration::environmentVariable, nullptr);
    const struct {
        const char* text;
        Configuration::Kind kind;
        const char* file;
        const char* account;
    } cases[] = {
        {"", Configuration::Kind::none, "", ""},
        {" none ", Configuration::Kind::none, "", ""},
        {"postgresql://cloud@localhost/tallowmere", Configuration::Kind::postgres, "", ""},
        {"postgres://h/db", Configuration::Kind::postgres, "", ""},
        {"file:/tmp/c.sqlite?account=bob", Configuration::Kind::localFile, "/tmp/c.sqlite", "bob"},
        {"/tmp/c.sqlite", Configuration::Kind::localFile, "/tmp/c.sqlite", nullptr},
    };
    // Worked cases: blank or ` none ` (spaces trimmed) give none; either postgres scheme gives
    // postgres; `file:…?account=bob` gives that path and bob; a bare path gives a local file with
    // the login name as its account.
    for (const auto& c : cases) {
        const auto configuration = Configuration::resolve(std::string(c.text));
        EXPECT_EQ(configuration.kind, c.kind) << c.text;
        EXPECT_EQ(configuration.file, std::filesystem::path(c.file)) << c.text;
        if (c.kind == Configuration::Kind::localFile) {
            // A null account in the table stands for the default, `Configuration::loginName()`.
            EXPECT_EQ(configuration.account, c.account ? c.account : Configuration::loginName()) << c.text;
        }
    }
    // With the variable set, even the text `none` resolves to the variable's file and account
    // `carol`.
    ScopedEnv override(Configuration::environmentVariable, "file:/tmp/env.sqlite?account=carol");
    const auto overridden = Configuration::resolve(std::string("none"));
    EXPECT_EQ(overridden.kind, Configuration::Kind::localFile);
    EXPECT_EQ(overridden.account, "carol");
}

// Puts the cloud file's files (itself, its log and its shared memory) at another path.
void moveCloudFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The main file plus SQLite's write-ahead log and shared-memory files, so the database moves
    // as a whole.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path source = from.string() + suffix;
        const std::filesystem::path target = to.string() + suffix;
        // Put in place at once, as a sync tool does: a watcher that looks in
        // between finds either file, never none.
        if (std::filesystem::exists(source)) {
            // `rename` replaces any file at the target in one step.
            std::filesystem::rename(source, target);
        } else {
            // When the source has no such side file, a stale one at the target is removed so it
            // cannot pair with the moved main file.
            std::filesystem::remove(target);
        }
    }
}

// Reads the file as raw bytes; a missing file gives an empty string.
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a sync tool or a user may leave where the cloud file this device used
// was: each is an outage, told once, with nothing written into it and no new
// cloud made; once the real file is back the next call uses it, with the
// account's identity and records as they were.
TEST_F(EmbeddedEngineTest, AUsedFileThatIsGoneOrNoCloudIsAnOutageToldOnceAndLeftAsItIs) {
    const auto away = folder_.path() / "away.sqlite";
    std::string identity;
    {
        auto first = cloud::Container::make(configuration("alice"));
        const auto user = cloudcalls::userRecord(*first);
        ASSERT_TRUE(user.record);
        identity = user.record->recordID().recordName;
        cloudcalls::saveOne(*first->privateDatabase(), Record("sync", RecordID("starred")));
    }
    const struct {
        const char* name;
        // Writes what is left in the file's place.
        std::function<void(const std::filesystem::path&)> put;  // nothing: no file at all
        const char* told;
    } cases[] = {
        {"missing", nullptr, "is not there"},
        {"empty", [](const auto& file) { std::ofstream{file}; }, "is empty"},
        {"not SQLite",
         [](const auto& file) { std::ofstream(file) << std::string(200, 'x') << " a document, not a database"; },
         "is not a database"},
        {"SQLite without the cloud's tables",
         [](const auto& file) {
             sqlite3* db = nullptr;
             sqlite3_open(file.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine')", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "is a database of another kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case moves the real file away and moves it back at its end, so every case starts
        // from the intact cloud.
        moveCloudFile(file(), away);
        if (c.put) c.put(file());
        // Kept so that the file can later be shown to be byte-for-byte unchanged.
        const std::string before = c.put ? bytesOf(file()) : "";
        std::vector<std::string> lines;
        std::mutex mutex;
        cloud::Log::setHandler([&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        auto used = configuration("alice");
        // Marks the file as used before, as for this device, so it must not be made again.
        used.makesMissingFile = false;
        auto container = cloud::Container::make(used, cloud::Container::Reach::onFirstUse);
        // Three rounds give six failing calls, each networkFailure already logged, against the
        // single log line checked below.
        for (int retry = 0; retry < 3; ++retry) {
            const auto user = cloudcalls::userRecord(*container);
            const auto saved = cloudcalls::save(*container->privateDatabase(), {Record("sync", RecordID("made"))});
            for (const auto& error : {user.error, saved.error}) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code, ErrorCode::networkFailure) << error->description;
                EXPECT_TRUE(error->alreadyLogged);
            }
        }
        // The file exists exactly when the case put one there: the missing case stays missing.
        EXPECT_EQ(c.put != nullptr, std::filesystem::exists(file()));
        if (c.put) {
            EXPECT_EQ(bytesOf(file()), before) << "nothing written into it";
        }
        // No write-ahead log appears, so nothing started a write on what was found.
        EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal"));
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(lines.size(), 1u) << "told once, not at every call";
            // The line holds the path, a space and the case's own wording, e.g. `…/cloud.sqlite is
            // empty`.
            EXPECT_NE(lines[0].find(file().string() + " " + c.told), std::string::npos) << lines[0];
        }

        // Once the real file is back, the same container, not a new one, must reach it.
        moveCloudFile(away, file());
        const auto user = cloudcalls::userRecord(*container);
        cloud::Log::setHandler(nullptr);
        ASSERT_FALSE(user.error) << user.error->description;
        // The same identity shows the old cloud was found, not a new one made.
        EXPECT_EQ(user.record->recordID().recordName, identity);
        const auto starred = cloudcalls::fetch(*container->privateDatabase(), {RecordID("starred")});
        EXPECT_FALSE(starred.error);
        std::lock_guard lock(mutex);
        // A second line tells that the file is in use again.
        EXPECT_EQ(lines.size(), 2u) << "and that it is used again: " << testing::PrintToString(lines);
    }
}

// Another program writing to the file when the program starts: neither
// making the container nor opening the file waits for it; calls fail as
// passing failures meanwhile, and the first call after it ends goes through.
TEST_F(EmbeddedEngineTest, AWriteLockHeldAtStartFailsCallsAsBusyUntilItEnds) {
    // Makes the file and its tables with one container first; the temporary container is dropped
    // at the end of the statement.
    ASSERT_FALSE(cloudcalls::userRecord(*cloud::Container::make(configuration("alice"))).error);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    // The exclusive transaction holds the write lock until the COMMIT further down.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO meta(key, value) VALUES('other', 1)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);

    // Opening waits for no write: with the longest busy time-out it is still there at once.
    auto patient = configuration("bob");
    // With an hour-long busy time-out, a make that waited for the lock would hang; the 60-second
    // wait catches that.
    patient.busyTimeout = std::chrono::hours(1);
    auto opening = std::async(std::launch::async, [&] { return cloud::Container::make(patient); });
    const bool openedAtOnce = opening.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Releases the lock when the make is stuck, so `get()` can return and the test fails instead
    // of hanging.
    if (!openedAtOnce) sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    opening.get().reset();
    ASSERT_TRUE(openedAtOnce) << "opening waited for the lock";

    auto bob = configuration("bob");
    // Calls wait only 100 ms for the lock before failing.
    bob.busyTimeout = std::chrono::milliseconds(100);
    auto container = cloud::Container::make(bob, cloud::Container::Reach::onFirstUse);
    // Each retry fails the same way while the lock is held: busy, a passing failure.
    for (int retry = 0; retry < 2; ++retry) {
        const auto held = cloudcalls::userRecord(*container);
        ASSERT_TRUE(held.error);
        EXPECT_EQ(held.error->code, ErrorCode::zoneBusy) << held.error->description;
    }
    // partialFailure, not zoneBusy, shows the read went ahead while the write lock was held.
    const auto read = cloudcalls::fetch(*container->publicDatabase(), {RecordID("x")});
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->code, ErrorCode::partialFailure) << "reads go on beside the write: " << read.error->description;

    // After the other program commits, the next call on the same container succeeds.
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const auto released = cloudcalls::userRecord(*container);
    EXPECT_FALSE(released.error) << released.error->description;
    EXPECT_TRUE(released.record);
}

// Rows of the table in a copy of the file alone, as a user copies or backs
// it up: -1 when the copy has no such table.
std::int64_t rowsInCopyAlone(const std::filesystem::path& file, const std::string& table) {
    // Only the main file is copied, into a folder of its own, so rows still sitting in the
    // write-ahead log are not counted.
    TempDir elsewhere;
    const auto copy = elsewhere.path() / file.filename();
    std::filesystem::copy_file(file, copy);
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    std::int64_t rows = -1;
    const std::string sql = "SELECT count(*) FROM " + table;
    // Opened read-only; failing to open, prepare or step leaves `rows` at -1.
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
    }
    // Both calls accept the null left by a failed open or prepare.
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

// A quit closes the container: the file alone then holds every record, also
// while another program has the file open or reads it (which the close never
// waits for, however long the busy time-out), and a call made later fails
// instead of opening the file again.
TEST_F(EmbeddedEngineTest, AClosedContainerLeavesTheFileWholeOnItsOwn) {
    enum class Other { none, open, reading };
    for (const Other other : {Other::none, Other::open, Other::reading}) {
        SCOPED_TRACE(other == Other::none ? "alone" : other == Other::open ? "another has it open" : "another reads");
        // Each round starts with no file; the side files of the previous round were removed at its
        // end.
        std::filesystem::remove(file());
        auto patient = configuration("alice");
        // An hour-long busy time-out, so a close that waited for the other connection would hang
        // and be caught by the 60-second wait.
        patient.busyTimeout = std::chrono::hours(1);
        auto container = cloud::Container::make(patient);
        std::vector<Record> records;
        // 200 records with 1000-byte titles; the next assertion confirms they are not yet in the
        // main file.
        for (int i = 0; i < 200; ++i) {
            Record record("article", RecordID("a" + std::to_string(i)));
            record.set("title", std::string(1000, 'x'));
            records.push_back(record);
        }
        ASSERT_FALSE(cloudcalls::save(*container->publicDatabase(), records).error);
        ASSERT_LT(rowsInCopyAlone(file(), "records"), 200) << "the saves are still in the log";
        sqlite3* another = nullptr;
        if (other != Other::none) {
            ASSERT_EQ(sqlite3_open(file().c_str(), &another), SQLITE_OK);
        }
        if (other == Other::reading) {
            // Opening a read transaction keeps a snapshot held while the container closes.
            ASSERT_EQ(sqlite3_exec(another, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
        }

        auto closing = std::async(std::launch::async, [&] { container->close(); });
        const bool closedAtOnce = closing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Ends the other program's transaction if the close is stuck, so `closing.get()` can
        // return.
        if (!closedAtOnce) sqlite3_exec(another, "COMMIT", nullptr, nullptr, nullptr);
        closing.get();
        EXPECT_TRUE(closedAtOnce) << "the close waited for the other program";
        // All 200 rows are now in the main file alone, so copying or backing it up loses nothing.
        EXPECT_EQ(rowsInCopyAlone(file(), "records"), 200);
        if (other == Other::none) {
            // Only when no other connection is open is the log removed, as the last connection
            // closes.
            EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal")) << "the last to close";
        }
        // A call after the close fails instead of reopening the file.
        EXPECT_TRUE(cloudcalls::fetch(*container->publicDatabase(), {RecordID("a1")}).error);
        sqlite3_close(another);
        // Cleanup, so the next round starts with no file, log or shared memory.
        container.reset();
        std::filesystem::remove(file().string() + "-wal");
        std::filesystem::remove(file().string() + "-shm");
    }
}

}  // namespace
}  // namespace tallowmere::test
