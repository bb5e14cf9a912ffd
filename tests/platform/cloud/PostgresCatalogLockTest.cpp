#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <variant>

#include "CloudTestSupport.h"
#include "PostgresDatabaseTest.h"
#include "platform/cloud/postgres/PostgresConnection.h"
#include "platform/cloud/postgres/PostgresSchema.h"

namespace tallowmere::test {
namespace {

using cloud::PostgresConnection;
using cloud::PostgresFailure;
using cloud::Record;
using cloud::RecordID;
using Clock = std::chrono::steady_clock;

constexpr const char* privilegeRefused = "42501";
constexpr const char* lockNotAvailable = "55P03";

// The README's query of the requests queued on the server's catalog, as
// the operator runs it in another database than the tables'.
constexpr const char* readmeWatchQuery =
    "SELECT w.pid, a.usename, a.datname, w.relation::regclass AS catalog_table, pg_blocking_pids(w.pid) AS waits_for"
    " FROM pg_locks w JOIN pg_stat_activity a ON a.pid = w.pid"
    " WHERE w.locktype = 'relation' AND NOT w.granted AND w.mode = 'AccessExclusiveLock' AND w.relation < 16384";

// The README's remedy for advisory locks: every database a user role may
// log in to takes them away, and the server's own databases let no such
// role in.
constexpr const char* readmeAdvisoryRevoke =
    "REVOKE EXECUTE ON FUNCTION pg_advisory_lock(bigint), pg_advisory_lock(integer, integer),"
    " pg_advisory_lock_shared(bigint), pg_advisory_lock_shared(integer, integer),"
    " pg_advisory_xact_lock(bigint), pg_advisory_xact_lock(integer, integer),"
    " pg_advisory_xact_lock_shared(bigint), pg_advisory_xact_lock_shared(integer, integer),"
    " pg_try_advisory_lock(bigint), pg_try_advisory_lock(integer, integer),"
    " pg_try_advisory_lock_shared(bigint), pg_try_advisory_lock_shared(integer, integer),"
    " pg_try_advisory_xact_lock(bigint), pg_try_advisory_xact_lock(integer, integer),"
    " pg_try_advisory_xact_lock_shared(bigint), pg_try_advisory_xact_lock_shared(integer, integer) FROM PUBLIC";
constexpr const char* readmeServerDatabasesRevoke = "REVOKE CONNECT ON DATABASE postgres, template1 FROM PUBLIC";

constexpr const char* advisoryFlood = "SELECT count(pg_advisory_lock(g)) FROM generate_series(1, 200000) g";

std::string millisecondsOf(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

// A role's request for a lock on a table of the server's catalog, queued
// behind a read of the same role left open: the server queues the lock
// before it checks the role may change the table, then refuses it once
// the read ends.
class QueuedCatalogRequest {
public:
    QueuedCatalogRequest(PostgresCluster& cluster, const std::string& database, const std::string& heldRead,
                         const std::string& catalog)
        : reader_(PostgresConnection::open(cluster.connectionString(database, "alice"))),
          asker_(PostgresConnection::open(cluster.connectionString(database, "alice"))) {
        reader_->executeScript("SET idle_in_transaction_session_timeout = 0; BEGIN; " + heldRead);
        asker_->executeScript("SET lock_timeout = 0; SET statement_timeout = '120s'");
        askerPid_ = asker_->execute("SELECT pg_backend_pid()").text(0, 0);
        asked_ = std::async(std::launch::async, [this, catalog]() -> std::string {
            try {
                asker_->execute("CREATE RULE alice_rule AS ON INSERT TO pg_catalog." + catalog + " DO ALSO NOTHING");
                return "taken";
            } catch (const PostgresFailure& failure) {
                return failure.sqlState();
            }
        });
    }
    ~QueuedCatalogRequest() { release(); }
    QueuedCatalogRequest(const QueuedCatalogRequest&) = delete;
    QueuedCatalogRequest& operator=(const QueuedCatalogRequest&) = delete;

    const std::string& askerPid() const { return askerPid_; }
    // Whether the request is queued now, as the watcher sees it (a session
    // of another database, which no request on this one's catalog holds
    // up); false once the server answered it.
    bool waitUntilQueued(PostgresConnection& watcher) {
        return eventually(
            [&] {
                return answered() || watcher.execute("SELECT count(*) FROM pg_catalog.pg_locks WHERE pid = $1 AND NOT granted",
                                                     {askerPid_}).text(0, 0) == "1";
            },
            std::chrono::seconds(20)) && !answered();
    }
    bool answered() { return asked_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // The read ends, and the request with the server's answer to it.
    std::string release() {
        if (!asked_.valid()) return answer_;
        try {
            reader_->executeScript("ROLLBACK");
        } catch (const PostgresFailure&) {
        }
        answer_ = asked_.get();
        return answer_;
    }

private:
    std::unique_ptr<PostgresConnection> reader_;
    std::unique_ptr<PostgresConnection> asker_;
    std::string askerPid_;
    std::future<std::string> asked_;
    std::string answer_;
};

// What a role of the cluster can do to the others through the server's
// catalog and its lock table, against what the program of another role
// and the operator then do.
class PostgresCatalogLockTest : public PostgresDatabaseTest {
protected:
    // A superuser's session in the server's own database, which a request
    // queued on the catalog of the tables' database holds up in nothing.
    std::unique_ptr<PostgresConnection> watcher() {
        auto session = PostgresConnection::open(cluster_->connectionString("postgres", PostgresCluster::superuser));
        session->execute("SELECT count(*) FROM pg_catalog.pg_locks");
        return session;
    }
    // A save of a record of the device's role that grows it, and the time it took.
    Clock::duration timedSave(cloud::Container& container, Record& record, std::string* failure) {
        record.set("text", record.get<std::string>("text").value_or("") + std::string(100, 'x'));
        const auto started = Clock::now();
        const auto saved = cloudcalls::save(*container.privateDatabase(), {record});
        const auto took = Clock::now() - started;
        if (saved.error) {
            *failure = saved.error->textualDescription();
        } else if (!saved.saved.empty()) {
            record = saved.saved.front();
        }
        return took;
    }
};

}  // namespace

// Every table of the catalog a role reads (pg_authid through pg_roles,
// pg_statistic through pg_stats): alice holds a read of it open and asks,
// on another session, for a lock on it, which queues. bob's program, whose
// session saved before, saves on meanwhile: a save reads no catalog table.
TEST_F(PostgresCatalogLockTest, ASessionThatSavedBeforeSavesWhileARoleQueuesALockOnAnyCatalogTable) {
    // Autovacuum, after which a session reads a table's definition from
    // the catalog again, is kept out of the test.
    ASSERT_FALSE(cluster_->execute(database_, "DO $$ DECLARE t text; BEGIN"
                                              " FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = 'tallowmere' LOOP"
                                              " EXECUTE format('ALTER TABLE tallowmere.%I SET (autovacuum_enabled = off,"
                                              " toast.autovacuum_enabled = off)', t); END LOOP; END $$"));
    std::vector<std::pair<std::string, std::string>> cases = {{"pg_authid", "SELECT 1 FROM pg_catalog.pg_roles LIMIT 1"},
                                                              {"pg_statistic", "SELECT 1 FROM pg_catalog.pg_stats LIMIT 1"}};
    {
        auto owner = PostgresConnection::open(cluster_->connectionString(database_, PostgresCluster::superuser));
        const auto readable = owner->execute(
            "SELECT c.relname FROM pg_catalog.pg_class c WHERE c.relnamespace = 'pg_catalog'::regnamespace"
            " AND c.relkind = 'r' AND has_table_privilege('alice', c.oid, 'SELECT') ORDER BY c.relname");
        for (int row = 0; row < readable.rows(); ++row) {
            const auto table = readable.text(row, 0);
            cases.emplace_back(table, "SELECT 1 FROM pg_catalog." + table + " LIMIT 1");
        }
    }
    ASSERT_GT(cases.size(), 40u);

    auto bob = device("bob");
    Record note("note", RecordID("note"));
    note.set("text", std::string("bob's"));
    note = cloudcalls::saveOne(*bob->privateDatabase(), note);
    // Its statements past the first few runs, whose plans the server keeps.
    std::string failure;
    int added = 0;
    for (int run = 0; run < 8 && failure.empty(); ++run) {
        timedSave(*bob, note, &failure);
        Record fresh("note", RecordID("added " + std::to_string(++added)));
        fresh.set("text", std::string("new"));
        timedSave(*bob, fresh, &failure);
    }
    ASSERT_EQ(failure, "");
    auto watching = watcher();

    std::set<std::string> queued;
    std::vector<std::string> slow;
    for (const auto& [catalog, read] : cases) {
        QueuedCatalogRequest request(*cluster_, database_, read, catalog);
        if (!request.waitUntilQueued(*watching)) continue;
        queued.insert(catalog);
        // An update of a record the session saved before, and a new one.
        const auto updated = timedSave(*bob, note, &failure);
        Record fresh("note", RecordID("added " + std::to_string(++added)));
        fresh.set("text", std::string("new"));
        const auto inserted = timedSave(*bob, fresh, &failure);
        if (updated > std::chrono::seconds(2) || inserted > std::chrono::seconds(2) || !failure.empty()) {
            slow.push_back(catalog + ": " + millisecondsOf(updated) + ", " + millisecondsOf(inserted) + " " + failure);
            failure.clear();
        }
        EXPECT_NE(request.release(), "taken") << catalog;
    }
    for (const char* catalog : {"pg_namespace", "pg_class", "pg_authid", "pg_attribute", "pg_proc"}) {
        EXPECT_TRUE(queued.count(catalog)) << catalog << " was not queued on";
    }
    EXPECT_EQ(slow, std::vector<std::string>{});
}

// The install asks for the catalog too: behind such a request it gives up
// within its tries and names who asked, and who holds the read it waits
// for, though no new session of the tables' database can read the locks.
TEST_F(PostgresCatalogLockTest, AnInstallBehindARequestQueuedOnTheCatalogGivesUpNamingIt) {
    for (const std::string catalog : {"pg_namespace", "pg_attribute"}) {
        QueuedCatalogRequest request(*cluster_, database_, "SELECT 1 FROM pg_catalog." + catalog + " LIMIT 1", catalog);
        auto watching = watcher();
        ASSERT_TRUE(request.waitUntilQueued(*watching)) << catalog;
        const auto started = Clock::now();
        auto install = std::async(std::launch::async, [&] {
            return cloud::PostgresSchema::install(cluster_->connectionString(database_, PostgresCluster::superuser));
        });
        const bool gaveUp = install.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        const auto took = Clock::now() - started;
        EXPECT_TRUE(gaveUp) << catalog << ": the install still waits";
        EXPECT_EQ(request.release(), privilegeRefused) << catalog;
        const auto outcome = install.get();
        ASSERT_TRUE(outcome) << catalog;
        EXPECT_LT(took, std::chrono::seconds(15)) << catalog;
        EXPECT_NE(outcome->description.find("process " + request.askerPid() +
                                            " of role alice, application 'tallowmere', active, asks for an exclusive lock"
                                            " on the catalog table " + catalog),
                  std::string::npos)
            << catalog << ": " << outcome->description;
        EXPECT_NE(outcome->description.find("idle in transaction, comes before that request on " + catalog),
                  std::string::npos)
            << catalog << ": " << outcome->description;
    }
    EXPECT_FALSE(cloud::PostgresSchema::install(cluster_->connectionString(database_, PostgresCluster::superuser)));
}

// A new session of the tables' database waits behind such a request, the
// operator's as well as a program's: the README's query, run in another
// database, names the request, and ending its session lets them all in.
TEST_F(PostgresCatalogLockTest, TheReadmesQueryFromAnotherDatabaseNamesTheRequestAndEndingItLetsNewSessionsIn) {
    QueuedCatalogRequest request(*cluster_, database_, "SELECT 1 FROM pg_catalog.pg_namespace LIMIT 1", "pg_namespace");
    ASSERT_TRUE(request.waitUntilQueued(*watcher()));
    auto bob = PostgresConnection::open(cluster_->connectionString(database_, "bob"));
    bob->executeScript("SET lock_timeout = 0; SET statement_timeout = '120s'");
    auto bobsFirstCall = std::async(std::launch::async, [&] {
        try {
            return bob->execute("SELECT tallowmere_api.schema_version()").text(0, 0);
        } catch (const PostgresFailure& failure) {
            return std::string(failure.what());
        }
    });

    // In the tables' database, the query itself waits.
    {
        auto owner = PostgresConnection::open(cluster_->connectionString(database_, PostgresCluster::superuser));
        owner->executeScript("SET lock_timeout = '1s'");
        try {
            owner->execute(readmeWatchQuery);
            ADD_FAILURE() << "the query went through in the tables' database";
        } catch (const PostgresFailure& failure) {
            EXPECT_EQ(failure.sqlState(), lockNotAvailable) << failure.what();
        }
    }
    EXPECT_EQ(bobsFirstCall.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    auto operatorSession = PostgresConnection::open(cluster_->connectionString("postgres", PostgresCluster::superuser));
    const auto requests = operatorSession->execute(readmeWatchQuery);
    ASSERT_EQ(requests.rows(), 1);
    EXPECT_EQ(requests.text(0, 0), request.askerPid());
    EXPECT_EQ(requests.text(0, 1), "alice");
    EXPECT_EQ(requests.text(0, 2), database_);
    EXPECT_EQ(requests.text(0, 3), "pg_namespace");
    EXPECT_EQ(operatorSession->execute("SELECT pg_terminate_backend($1::integer)", {request.askerPid()}).text(0, 0), "t");

    EXPECT_EQ(bobsFirstCall.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(bobsFirstCall.get(), std::to_string(cloud::PostgresSchema::version));
    EXPECT_NE(request.release(), "taken");
}

// Advisory locks live in the cluster's one lock table: a role that fills
// it from any database it may log in to locks out every login, the
// superuser's too. The README's way back in ends that role's server
// process from the server's machine; its remedy leaves the roles no
// database in which they take advisory locks.
TEST_F(PostgresCatalogLockTest, AFloodOfAdvisoryLocksInAnyDatabaseIsEndedAndPreventedAsTheReadmeSays) {
    auto alice = PostgresConnection::open(cluster_->connectionString("postgres", "alice"));
    const auto alicePid = alice->execute("SELECT pg_backend_pid()").text(0, 0);
    try {
        alice->execute(advisoryFlood);
        FAIL() << "the lock table held every lock";
    } catch (const PostgresFailure& failure) {
        ASSERT_EQ(failure.sqlState(), "53200") << failure.what();
    }
    const auto superuserLogin = [&] {
        try {
            PostgresConnection::open(cluster_->connectionString("postgres", PostgresCluster::superuser))->execute("SELECT 1");
            return std::string("in");
        } catch (const PostgresFailure& failure) {
            return std::string(failure.what());
        }
    };
    EXPECT_NE(superuserLogin().find("out of shared memory"), std::string::npos);
    // What ps shows of her session, and its end as pg_terminate_backend ends one.
    std::ifstream commandLine("/proc/" + alicePid + "/cmdline");
    const std::string shown((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    EXPECT_EQ(shown.rfind("postgres: alice postgres ", 0), 0u) << shown;
    ASSERT_EQ(kill(std::stoi(alicePid), SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return superuserLogin() == "in"; }, std::chrono::seconds(20)));

    // The remedy, in every database she may log in to; put back afterwards
    // for the other tests of the cluster.
    const auto loginDatabases = [&] {
        std::vector<std::string> names;
        auto owner = PostgresConnection::open(cluster_->connectionString("postgres", PostgresCluster::superuser));
        const auto rows = owner->execute("SELECT datname FROM pg_database WHERE datallowconn"
                                         " AND has_database_privilege('alice', oid, 'CONNECT') ORDER BY datname");
        for (int row = 0; row < rows.rows(); ++row) names.push_back(rows.text(row, 0));
        return names;
    };
    const auto before = loginDatabases();
    struct PutBack {
        PostgresCluster& cluster;
        std::vector<std::string> databases;
        ~PutBack() {
            cluster.execute("postgres", "GRANT CONNECT ON DATABASE postgres, template1 TO PUBLIC");
            for (const auto& name : databases) {
                std::string grant = readmeAdvisoryRevoke;
                grant.replace(0, 6, "GRANT");
                grant.replace(grant.rfind("FROM PUBLIC"), 11, "TO PUBLIC");
                cluster.execute(name, grant);
            }
        }
    } putBack{*cluster_, before};
    ASSERT_FALSE(cluster_->execute("postgres", readmeServerDatabasesRevoke));
    for (const auto& name : loginDatabases()) ASSERT_FALSE(cluster_->execute(name, readmeAdvisoryRevoke)) << name;

    for (const auto& name : before) {
        try {
            PostgresConnection::open(cluster_->connectionString(name, "alice"))->execute(advisoryFlood);
            ADD_FAILURE() << "alice took advisory locks in " << name;
        } catch (const PostgresFailure& failure) {
            const bool shutOut = std::string(failure.what()).find("does not have CONNECT privilege") != std::string::npos;
            EXPECT_TRUE(failure.sqlState() == privilegeRefused || shutOut) << name << ": " << failure.what();
        }
    }
    EXPECT_EQ(superuserLogin(), "in");
}

}  // namespace tallowmere::test
