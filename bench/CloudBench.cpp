// Both cloud backings at the sizes users reach: 100 000 mirrored articles
// over 1 000 feeds, a long hash list in one record, and push latency (across
// processes on the embedded file; between two devices through the server on
// PostgreSQL, whose throwaway cluster the benchmark starts itself).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/cloud/Container.h"
#include "platform/cloud/FieldCodec.h"
#include "platform/cloud/postgres/PostgresConnection.h"
#include "platform/cloud/postgres/PostgresSchema.h"
#include "support/PostgresCluster.h"

using namespace tallowmere::cloud;

namespace {

// Article i belongs to feed i % 1000, so each of the 1 000 feeds ends up with exactly 100 of the
// 100 000 articles.
constexpr int feedCount = 1000;
constexpr int articleCount = 100'000;

// This exact string is what queries and subscriptions match on. For example, feed 17 gives
// "example.org/feed-17".
std::string feedURL(int feed) { return "example.org/feed-" + std::to_string(feed); }

// mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer from
// pattern.data(). Each call makes a new directory, and the caller is left to remove it.
std::filesystem::path makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cloud-bench-XXXXXX").string();
    return mkdtemp(pattern.data());
}

enum class Backing { embedded, postgres };

// The folder picks the database: on PostgreSQL it names the database on the shared cluster, and on
// the embedded backing it holds cloud.sqlite. The account is the identity the container acts as.
// Without a cluster there is nothing to measure, so the process aborts. Both backings keep their
// asset cache under the same folder.
Configuration configuration(Backing backing, const std::filesystem::path& folder, const std::string& account) {
    if (backing == Backing::postgres) {
        std::string problem;
        auto* cluster = tallowmere::test::PostgresCluster::shared(&problem);
        if (!cluster) {
            std::fprintf(stderr, "no PostgreSQL cluster: %s\n", problem.c_str());
            std::abort();
        }
        auto configuration = Configuration::postgres(cluster->connectionString(cluster->databaseFor(folder), account));
        configuration.assetCacheDirectory = folder / "assets";
        return configuration;
    }
    auto configuration = Configuration::localFile(folder / "cloud.sqlite", account);
    configuration.assetCacheDirectory = folder / "assets";
    return configuration;
}

// Blocks until the completion runs. A failed save is printed, not fatal, so later counts show the
// loss. The completion must run exactly once, because a std::promise rejects a second set_value.
void saveAll(Database& database, std::vector<Record> records) {
    std::promise<void> done;
    database.modifyRecords(std::move(records), {}, [&](auto, auto, std::optional<Error> error) {
        if (error) std::fprintf(stderr, "%s\n", error->textualDescription().c_str());
        done.set_value();
    });
    done.get_future().wait();
}

// The article mirror, written once for all benchmarks of this process.
struct Mirror {
    // The mirror is written as "outside" and read as "alice", so reads cross accounts through the
    // public database. 100 000 articles go out in 100 batches of 1 000. Dates step by 7919 s
    // modulo 10 000 000 s, spreading them over about 116 days in an order unrelated to i. For
    // example, i = 1 gives 1 700 007 919, and i = 1263 wraps to 1 700 001 697.
    explicit Mirror(Backing backing) : folder(makeFolder()) {
        auto writer = Container::make(configuration(backing, folder, "outside"));
        std::vector<Record> batch;
        for (int i = 0; i < articleCount; ++i) {
            Record record("article", RecordID("article-" + std::to_string(i)));
            record.set("feed_url", feedURL(i % feedCount));
            record.set("title", "Article " + std::to_string(i));
            record.set("link", "https://example.org/" + std::to_string(i));
            record.set("content", std::string(200, 'x'));
            record.set("published_date", Date(std::chrono::seconds(1'700'000'000 + (i * 7919) % 10'000'000)));
            batch.push_back(std::move(record));
            // A moved-from vector is valid but unspecified, so clear() makes it empty before
            // refilling. 100 000 is a multiple of 1 000, so no partial batch is left after the
            // loop.
            if (batch.size() == 1000) saveAll(*writer->publicDatabase(), std::move(batch)), batch.clear();
        }
        // The reader is made only after every batch has been saved, so it never sees a half-filled
        // mirror.
        reader = Container::make(configuration(backing, folder, "alice"));
        // What the server's autovacuum does a little later on its own: the
        // planner learns that the table is large.
        if (backing == Backing::postgres) {
            auto* cluster = tallowmere::test::PostgresCluster::shared();
            cluster->execute(cluster->databaseFor(folder), "ANALYZE tallowmere.records");
        }
    }
    // The reader is dropped before its folder is deleted, so the container's files are closed
    // first.
    ~Mirror() {
        reader.reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    std::shared_ptr<Container> reader;
};

// Each mirror is a function-local static. It is filled on the first call for its backing, once per
// process, before any timed loop, and it is destroyed at exit.
Mirror& mirror(Backing backing) {
    if (backing == Backing::postgres) {
        static Mirror onServer(Backing::postgres);
        return onServer;
    }
    static Mirror embedded(Backing::embedded);
    return embedded;
}

// The feeds are 0, 17, …, 833: 50 distinct feeds below 1 000. At 100 articles each, 5 000 records
// match, newest first.
Query fiftyFeeds() {
    std::vector<std::string> feeds;
    for (int feed = 0; feed < 50; ++feed) feeds.push_back(feedURL(feed * 17));
    return Query("article", Predicate::in("feed_url", feeds), SortDescriptor{"published_date", false});
}

// One page; the number of records it held.
std::pair<std::size_t, std::optional<Cursor>> page(Database& database, const std::optional<Cursor>& cursor,
                                                    QueryOptions options) {
    std::size_t count = 0;
    std::promise<std::optional<Cursor>> done;
    auto onRecord = [&](const Record&) { ++count; };
    auto completion = [&](std::optional<Cursor> next, std::optional<Error>) { done.set_value(std::move(next)); };
    // With a cursor the query continues where the previous page stopped. Without one it starts the
    // fifty-feed query from the top.
    if (cursor) {
        database.query(*cursor, options, onRecord, completion);
    } else {
        database.query(fiftyFeeds(), options, onRecord, completion);
    }
    // Waits for the completion. Records counted by onRecord before it are the page's size, and the
    // error passed to the completion is dropped.
    auto next = done.get_future().get();
    return {count, std::move(next)};
}

// 5 000 records match, so every first page with a limit of 50 must be full. A short page points at
// the query or the mirror.
void BM_InQueryOfFiftyFeedsFirstPage(benchmark::State& state, Backing backing) {
    auto database = mirror(backing).reader->publicDatabase();
    QueryOptions options;
    options.resultsLimit = 50;
    for (auto _ : state) {
        const auto [count, cursor] = page(*database, std::nullopt, options);
        if (count != 50) state.SkipWithError("short page");
    }
}
BENCHMARK_CAPTURE(BM_InQueryOfFiftyFeedsFirstPage, embedded, Backing::embedded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InQueryOfFiftyFeedsFirstPage, postgres, Backing::postgres)->Unit(benchmark::kMillisecond);

// Options are left at their defaults, so the page size is whatever the backing uses. A walk ends
// when no cursor comes back. The counter reports the last walk's total, which should be 5 000.
void BM_InQueryOfFiftyFeedsCursorWalk(benchmark::State& state, Backing backing) {
    auto database = mirror(backing).reader->publicDatabase();
    std::size_t total = 0;
    for (auto _ : state) {
        total = 0;
        std::optional<Cursor> cursor;
        do {
            auto [count, next] = page(*database, cursor, {});
            total += count;
            cursor = std::move(next);
        } while (cursor);
    }
    state.counters["records"] = static_cast<double>(total);
}
BENCHMARK_CAPTURE(BM_InQueryOfFiftyFeedsCursorWalk, embedded, Backing::embedded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InQueryOfFiftyFeedsCursorWalk, postgres, Backing::postgres)->Unit(benchmark::kMillisecond);

// The list holds 100 000 consecutive values from -5 000 000 000 to -4 999 900 001, all outside the
// 32-bit range, so they only survive if stored as 64-bit integers.
Record hashRecord() {
    Record record("sync", RecordID("sync_info"));
    std::vector<std::int64_t> hashes(100'000);
    std::iota(hashes.begin(), hashes.end(), std::int64_t(-5'000'000'000));
    record.set("unread_articles_hashes", std::move(hashes));
    return record;
}

// Every iteration saves the full 100 000-element list. Later iterations save the record as the
// database returned it.
void BM_SaveHundredThousandHashes(benchmark::State& state, Backing backing) {
    auto folder = makeFolder();
    auto container = Container::make(configuration(backing, folder, "alice"));
    auto database = container->privateDatabase();
    Record record = hashRecord();
    for (auto _ : state) {
        std::promise<void> done;
        database->modifyRecords({record}, {}, [&](std::vector<Record> saved, auto, std::optional<Error> error) {
            if (error || saved.empty()) {
                state.SkipWithError("save failed");
            } else {
                record = std::move(saved.front());
                // Puts the list back into the field from the returned record's own value, so the
                // next save sends all 100 000 values again.
                record.set("unread_articles_hashes", *record.get<std::vector<std::int64_t>>("unread_articles_hashes"));
            }
            done.set_value();
        });
        done.get_future().wait();
    }
    container.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK_CAPTURE(BM_SaveHundredThousandHashes, embedded, Backing::embedded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveHundredThousandHashes, postgres, Backing::postgres)->Unit(benchmark::kMillisecond);

// The record is saved once before timing, so each iteration measures only the fetch and decode. A
// missing record yields 0, which fails the check against 100 000.
void BM_FetchHundredThousandHashes(benchmark::State& state, Backing backing) {
    auto folder = makeFolder();
    auto container = Container::make(configuration(backing, folder, "alice"));
    auto database = container->privateDatabase();
    saveAll(*database, {hashRecord()});
    for (auto _ : state) {
        std::promise<std::size_t> done;
        database->fetchRecords({RecordID("sync_info")}, std::nullopt, [&](auto records, auto) {
            const auto found = records.find(RecordID("sync_info"));
            done.set_value(found == records.end()
                               ? 0
                               : found->second.template get<std::vector<std::int64_t>>("unread_articles_hashes")->size());
        });
        if (done.get_future().get() != 100'000) state.SkipWithError("fetch failed");
    }
    container.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK_CAPTURE(BM_FetchHundredThousandHashes, embedded, Backing::embedded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FetchHundredThousandHashes, postgres, Backing::postgres)->Unit(benchmark::kMillisecond);

// alice's worst as she types it, through the server's functions: 32
// subscriptions of statistics records, each an "in" list of as many values
// as allowed, and a statistics record of the feed filled with as many
// category names as allowed.
// Returns alice's statistics record of the feed, which bob counts in too.
Record plantTheWorst(Container& alice, tallowmere::test::PostgresCluster& cluster, const std::string& database,
                     benchmark::State& state) {
    // The record first goes through the ordinary API with an empty category list, so the server
    // functions below have a stored record to update.
    Record planted("feed_stats", RecordID("planted"));
    planted.set("url", std::string("example.org/feed-1"));
    planted.set("count", std::int64_t(1));
    planted.set("categories", std::vector<std::string>{});
    saveAll(*alice.publicDatabase(), {planted});
    try {
        // Raises the planted record's count to 2 and fills categories with 1 024 zero-padded names
        // ("0001" to "1024"). It then saves 32 subscriptions named worst1 to worst32, each an "in"
        // predicate on url with 10 000 values, "example.org/other-1" to "-10000".
        PostgresConnection::open(cluster.connectionString(database, "alice"))
            ->executeScript(
                "SELECT tallowmere_api.update_record(1::smallint, 'planted', 1, 'feed_stats', jsonb_build_object('count',"
                " '{\"i\": 2}'::jsonb, 'categories', jsonb_build_object('S', (SELECT jsonb_agg(lpad(g::text, 4, '0'))"
                " FROM generate_series(1, 1024) g))), '{}');"
                " SELECT tallowmere_api.save_subscription(1::smallint, 'worst' || s, 'feed_stats',"
                " jsonb_build_object('options', 3, 'info', '{}'::jsonb, 'predicate', jsonb_build_object('kind', 'in',"
                " 'key', 'url', 'values', (SELECT jsonb_agg('example.org/other-' || g) FROM generate_series(1, 10000) g))))"
                " FROM generate_series(1, 32) s");
    } catch (const PostgresFailure& failure) {
        // A refusal is recorded on the benchmark, but the record is still returned as built
        // locally, without the script's changes.
        state.SkipWithError(failure.what());
    }
    return planted;
}

// bob counts in his feed's statistics record while alice holds the worst the
// server lets her (see plantTheWorst).
void BM_SaveStatisticsBesideTheWorstSubscriptions(benchmark::State& state) {
    // The folder names a fresh database, so alice's planted state is the only other data bob's
    // saves meet.
    auto folder = makeFolder();
    auto* cluster = tallowmere::test::PostgresCluster::shared();
    const auto database = cluster->databaseFor(folder);
    auto alice = Container::make(configuration(Backing::postgres, folder, "alice"));
    plantTheWorst(*alice, *cluster, database, state);
    auto bob = Container::make(configuration(Backing::postgres, folder, "bob"));
    Record own("feed_stats", RecordID("own"));
    own.set("url", std::string("example.org/feed-1"));
    own.set("count", std::int64_t(1));
    own.set("categories", std::vector<std::string>{"a"});
    for (auto _ : state) {
        std::promise<void> done;
        bob->publicDatabase()->modifyRecords({own}, {}, [&](std::vector<Record> saved, auto, std::optional<Error> error) {
            if (error || saved.empty()) {
                state.SkipWithError("save failed");
            } else {
                // Each save starts from the record the server returned, with count raised by one,
                // so iterations write successive counts to one record.
                own = std::move(saved.front());
                own.set("count", *own.get<std::int64_t>("count") + 1);
            }
            done.set_value();
        });
        done.get_future().wait();
    }
    bob.reset();
    alice.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveStatisticsBesideTheWorstSubscriptions)->Unit(benchmark::kMillisecond);

// bob saves a private record and counts in alice's statistics record while
// alice, beside her worst, keeps a transaction open in which she took every
// lock she may (what a read of the statistics takes) and counted in that record herself.
void BM_SaveBesideAnotherRolesOpenTransaction(benchmark::State& state) {
    auto folder = makeFolder();
    auto* cluster = tallowmere::test::PostgresCluster::shared();
    const auto database = cluster->databaseFor(folder);
    auto alice = Container::make(configuration(Backing::postgres, folder, "alice"));
    Record planted = plantTheWorst(*alice, *cluster, database, state);
    // A separate connection as alice, apart from her container. It holds the transaction open for
    // the whole benchmark and is the only place it ends.
    auto holder = PostgresConnection::open(cluster->connectionString(database, "alice"));
    // The idle timeout is switched off so the server does not end the open transaction during the
    // run. Inside it, the full statistics read takes its locks and planted's count is set to 3,
    // uncommitted.
    holder->executeScript(
        "SET idle_in_transaction_session_timeout = 0; BEGIN;"
        " SELECT count(*) FROM tallowmere_api.query_records(1::smallint, 'feed_stats', 'all', NULL, NULL, NULL, NULL,"
        " NULL, true, NULL, false, NULL, 1000);"
        " SELECT tallowmere_api.update_record(1::smallint, 'planted', 1, 'feed_stats', '{\"count\": {\"i\": 3}}', '{}');");
    auto bob = Container::make(configuration(Backing::postgres, folder, "bob"));
    std::promise<Record> fetched;
    // If bob cannot see the record, the locally built one stands in, so the loop still has a
    // record to count into.
    bob->publicDatabase()->fetchRecords({RecordID("planted")}, std::nullopt, [&](auto records, auto) {
        fetched.set_value(records.count(RecordID("planted")) ? records.at(RecordID("planted")) : planted);
    });
    planted = fetched.get_future().get();
    Record note("note", RecordID("note"));
    note.set("text", std::string(1000, 'n'));
    std::int64_t counted = 0;
    for (auto _ : state) {
        std::promise<void> done;
        // Counts go 11, 12, 13 and so on, starting from 11 on the first iteration, each built on
        // the fetched record.
        Record stats = planted;
        stats.set("count", ++counted + 10);
        // The private save runs from the statistics save's completion, and only its own completion
        // releases the wait. One timed iteration therefore covers both saves, even when the count
        // fails.
        bob->publicDatabase()->modifyRecords({stats}, {}, [&](std::vector<Record>, auto, std::optional<Error> error) {
            if (error) state.SkipWithError("count failed");
            bob->privateDatabase()->modifyRecords({note}, {}, [&](std::vector<Record> saved, auto, std::optional<Error> error) {
                if (error || saved.empty()) {
                    state.SkipWithError("save failed");
                } else {
                    note = std::move(saved.front());
                }
                done.set_value();
            });
        });
        done.get_future().wait();
    }
    // Rolling back undoes alice's count of 3 and releases her locks before the containers close.
    holder->execute("ROLLBACK");
    bob.reset();
    alice.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveBesideAnotherRolesOpenTransaction)->Unit(benchmark::kMillisecond);


// The install beside a gigabyte stored (500 000 private records of 2 KB of
// text that does not compress): how long it takes in all, and how long a
// save of another role waits meanwhile, which is how long the install holds
// the tables. Saves go on in a loop through the whole install. The records
// are written as an older version left them, uncharged: the first install
// measures and rewrites every one, the second finds nothing to change.
void BM_InstallBesideAGigabyte(benchmark::State& state) {
    auto folder = makeFolder();
    auto* cluster = tallowmere::test::PostgresCluster::shared();
    const auto database = cluster->databaseFor(folder);
    const auto records = state.range(0);
    const auto filled = std::chrono::steady_clock::now();
    // The 'role_storage_bytes' limit is raised to 10^12 first, so the fill is not refused for
    // size. session_replication_role = replica turns off ordinary triggers for this transaction
    // only, which leaves rows uncharged. Each text is 60 md5 hex strings of 32 characters, 1 920
    // characters, so 500 000 rows come to about 1 GB.
    if (auto error = cluster->execute(
            database, "UPDATE tallowmere.limits SET value = 1000000000000 WHERE key = 'role_storage_bytes';"
                      " BEGIN; SET LOCAL session_replication_role = replica;"
                      " INSERT INTO tallowmere.records(db, owner, name, type, fields) SELECT 2, 'alice', 'note-' || g,"
                      " 'note', jsonb_build_object('text', jsonb_build_object('s', (SELECT string_agg(md5(g::text || i::text),"
                      " '') FROM generate_series(1, 60) i))) FROM generate_series(1, " + std::to_string(records) + ") g;"
                      " COMMIT")) {
        state.SkipWithError(error->c_str());
        return;
    }
    // Brings the table's statistics and visibility up to date after the bulk insert, so the timed
    // installs start from a settled table.
    cluster->execute(database, "VACUUM ANALYZE tallowmere.records");
    std::fprintf(stderr, "filled in %.0f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - filled).count());
    const auto owner = cluster->connectionString(database, tallowmere::test::PostgresCluster::superuser);
    auto bob = PostgresConnection::open(cluster->connectionString(database, "bob"));
    // While one install runs, a second thread keeps issuing bob's writes. The slowest write shows
    // how long bob was held up, and the write count shows how much got through.
    const auto install = [&](const char* name) {
        std::atomic<bool> installing = true;
        double longest = 0;
        int saves = 0;
        std::thread saver([&] {
            while (installing) {
                const auto started = std::chrono::steady_clock::now();
                bob->execute("SELECT tallowmere_api.write_value('probe', $1, 'bench')", {std::to_string(saves)});
                longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
                ++saves;
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const auto failure = PostgresSchema::install(owner);
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The flag is cleared and the thread joined before longest and saves are read. The join
        // makes the thread's plain writes visible here.
        installing = false;
        saver.join();
        if (failure) state.SkipWithError(failure->description.c_str());
        state.counters[std::string(name) + "_install_s"] = took;
        state.counters[std::string(name) + "_longest_save_ms"] = longest * 1000;
        state.counters[std::string(name) + "_saves"] = saves;
    };
    for (auto _ : state) {
        install("first");
        // stored_bytes is what the first install charged. pg_total_relation_size also counts TOAST
        // data and indexes, which gives the size on disk to compare against.
        const auto stored = PostgresConnection::open(owner)->execute(
            "SELECT sum(stored_bytes), pg_total_relation_size('tallowmere.records') FROM tallowmere.records");
        state.counters["charged_MB"] = static_cast<double>(stored.integer(0, 0)) / 1e6;
        state.counters["on_disk_MB"] = static_cast<double>(stored.integer(0, 1)) / 1e6;
        install("again");
    }
    bob.reset();
    std::filesystem::remove_all(folder);
}
// One iteration only: the fill is paid once, and the second install runs against the first one's
// results.
BENCHMARK(BM_InstallBesideAGigabyte)->Arg(500'000)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef TALLOWMERE_CLOUD_HELPER
// From a save in another process to the push handler here; the writer stamps
// each record with the time of its save.
void BM_PushLatencyAcrossProcesses(benchmark::State& state) {
    // The handler runs on whatever thread push delivery uses. It turns the microsecond stamp into
    // milliseconds: a stamp of 1 000 000 received at 1 004 500 records 4.5.
    constexpr int pushes = 100;
    auto folder = makeFolder();
    auto container = Container::make(configuration(Backing::embedded, folder, "alice"));
    QuerySubscription subscription;
    subscription.subscriptionID = "new_article";
    subscription.recordType = "article";
    // Only created articles whose feed_url is "bench/push" fire, and the push carries just
    // sent_us, which the handler reads.
    subscription.predicate = Predicate::equals("feed_url", std::string("bench/push"));
    subscription.options = firesOnRecordCreation;
    subscription.notificationInfo.desiredKeys = std::vector<std::string>{"sent_us"};
    std::promise<void> subscribed;
    container->publicDatabase()->modifySubscriptions({subscription}, {}, [&](auto, auto, auto) { subscribed.set_value(); });
    subscribed.get_future().wait();

    std::mutex mutex;
    std::vector<double> latencies;
    container->startPushDelivery([&](const Notification& push) {
        const auto now = FieldCodec::microseconds(std::chrono::system_clock::now());
        const auto sent = std::get<std::int64_t>(push.recordFields.at("sent_us"));
        std::lock_guard lock(mutex);
        latencies.push_back(static_cast<double>(now - sent) / 1000.0);
    });
    for (auto _ : state) {
        // The helper path and store path are single-quoted for the shell. The helper writes 100
        // stamped articles into the same cloud.sqlite as the "outside" account.
        const std::string command = std::string("'") + TALLOWMERE_CLOUD_HELPER + "' '" +
                                    (folder / "cloud.sqlite").string() + "' outside stamp article " +
                                    std::to_string(pushes) + " 10 feed_url=bench/push";
        if (std::system(command.c_str()) != 0) state.SkipWithError("helper failed");
        // Polls every 10 ms for up to 10 s. The lock is scoped so the sleep never holds it against
        // the handler.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (latencies.size() >= pushes) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Delivery stops before sorting, so no handler appends to latencies while they are sorted.
    container->stopPushDelivery();
    std::lock_guard lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    // Fewer than 100 arrivals in 10 s fails the run instead of reporting percentiles over a
    // partial set.
    if (latencies.size() < pushes) {
        state.SkipWithError("pushes missing");
    } else {
        // For 100 sorted values, p50 is index 50, p95 is index 95 and max is the last.
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
        state.counters["max_ms"] = latencies.back();
    }
    container.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PushLatencyAcrossProcesses)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// From a save by another device of the account, through the server, to the
// push handler here.
void BM_PushLatencyThroughTheServer(benchmark::State& state) {
    constexpr int pushes = 100;
    auto folder = makeFolder();
    auto container = Container::make(configuration(Backing::postgres, folder, "alice"));
    // A second container as alice on the same folder reaches the same database, so its saves act
    // as another device of the account.
    auto other = Container::make(configuration(Backing::postgres, folder, "alice"));
    QuerySubscription subscription;
    subscription.subscriptionID = "new_article";
    subscription.recordType = "article";
    subscription.predicate = Predicate::equals("feed_url", std::string("bench/push"));
    subscription.options = firesOnRecordCreation;
    subscription.notificationInfo.desiredKeys = std::vector<std::string>{"sent_us"};
    std::promise<void> subscribed;
    container->publicDatabase()->modifySubscriptions({subscription}, {}, [&](auto, auto, auto) { subscribed.set_value(); });
    subscribed.get_future().wait();

    std::mutex mutex;
    std::vector<double> latencies;
    container->startPushDelivery([&](const Notification& push) {
        const auto now = FieldCodec::microseconds(std::chrono::system_clock::now());
        const auto sent = std::get<std::int64_t>(push.recordFields.at("sent_us"));
        std::lock_guard lock(mutex);
        latencies.push_back(static_cast<double>(now - sent) / 1000.0);
    });
    for (auto _ : state) {
        for (int i = 0; i < pushes; ++i) {
            // Each sent_us is stamped before saveAll blocks on the save, so the latency includes
            // the save's own round trip. With one iteration, the IDs push-0 to push-99 are new
            // each run.
            Record record("article", RecordID("push-" + std::to_string(i)));
            record.set("feed_url", std::string("bench/push"));
            record.set("sent_us", FieldCodec::microseconds(std::chrono::system_clock::now()));
            saveAll(*other->publicDatabase(), {record});
            // Spacing saves 10 ms apart keeps each push its own delivery instead of one burst.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (latencies.size() >= pushes) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    container->stopPushDelivery();
    std::lock_guard lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    if (latencies.size() < pushes) {
        state.SkipWithError("pushes missing");
    } else {
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
        state.counters["max_ms"] = latencies.back();
    }
    container.reset();
    other.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PushLatencyThroughTheServer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
