#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <variant>
#include <thread>

#include "CloudTestSupport.h"
#include "PostgresDatabaseTest.h"
#include "platform/cloud/CloudSyncedStore.h"
#include "platform/cloud/Log.h"
#include "platform/cloud/postgres/PostgresConnection.h"
#include "platform/cloud/postgres/PostgresSchema.h"
#include "support/OutsideWriter.h"
#include "support/XdgSandbox.h"

namespace tallowmere::test {
namespace {

using cloud::Configuration;
using cloud::ErrorCode;
using cloud::PostgresConnection;
using cloud::PostgresFailure;
using cloud::Predicate;
using cloud::QuerySubscription;
using cloud::Record;
using cloud::RecordID;

QuerySubscription syncSubscription() {
    QuerySubscription subscription;
    subscription.subscriptionID = "sync_update";
    subscription.recordType = "sync";
    subscription.predicate = Predicate::recordIDEquals(RecordID("sync_info"));
    return subscription;
}

class PostgresBackingTest : public PostgresDatabaseTest {
protected:
    // Rows a statement of the role returns, or the SQLSTATE it fails with.
    std::variant<int, std::string> sqlAs(const std::string& role, const std::string& sql) {
        try {
            auto connection = PostgresConnection::open(cluster_->connectionString(database_, role));
            return connection->execute(sql).rows();
        } catch (const PostgresFailure& failure) {
            return failure.sqlState();
        }
    }
};

TEST_F(PostgresBackingTest, RowLevelSecurityKeepsEachRolesRowsAndRecordsToItself) {
    auto alice = device("alice");
    auto aliceOther = device("alice");
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*alice->privateDatabase(), {syncSubscription()}));
    cloudcalls::saveOne(*aliceOther->privateDatabase(), Record("sync", RecordID("sync_info")));  // a push for alice
    alice->syncedStore()->set("FeedsRefreshInterval", std::int64_t(30));
    std::dynamic_pointer_cast<cloud::CloudSyncedStore>(alice->syncedStore())->waitForExchanges();
    const Record aliceUser = *cloudcalls::userRecord(*alice).record;
    Record guid("guid", RecordID("6F1C-GUID"));
    guid.set("guid", std::string("6F1C-GUID"));
    cloudcalls::saveOne(*alice->publicDatabase(), guid);
    Record counted("feed_stats", RecordID("stats"));
    counted.set("categories", std::vector<std::string>{});
    cloudcalls::saveOne(*alice->publicDatabase(), counted);

    // Direct SQL as bob reads none of alice's private rows.
    for (const char* sql : {"SELECT 1 FROM tallowmere_api.query_records(2::smallint, 'sync', 'all', NULL, NULL, NULL, NULL,"
                            " NULL, true, NULL, false, NULL, 100)",
                            "SELECT 1 FROM tallowmere_api.fetch_records(2::smallint, ARRAY['sync_info'])",
                            "SELECT 1 FROM tallowmere_api.subscriptions(2::smallint)", "SELECT 1 FROM tallowmere_api.pushes_after(0)",
                            "SELECT 1 FROM tallowmere_api.values_after(0)", "SELECT 1 FROM tallowmere_api.synced_values()"}) {
        EXPECT_EQ(sqlAs("bob", sql), (std::variant<int, std::string>(0))) << sql;
        EXPECT_EQ(sqlAs("alice", sql), (std::variant<int, std::string>(1))) << sql;
    }
    // ... and changes nothing of hers, not even by naming the row.
    const std::string update = "UPDATE tallowmere.records SET fields = '{}' WHERE name = '" +
                               aliceUser.recordID().recordName + "' RETURNING 1";
    EXPECT_EQ(sqlAs("bob", update), (std::variant<int, std::string>("42501")));
    EXPECT_EQ(sqlAs("bob", "DELETE FROM tallowmere.records RETURNING 1"), (std::variant<int, std::string>("42501")));
    for (const std::string& call : std::vector<std::string>{"SELECT 1 FROM tallowmere_api.update_record(1::smallint, '" + aliceUser.recordID().recordName +
                                        "', " + *aliceUser.recordChangeTag() + ", 'Users', '{}', '{}')",
                                    "SELECT 1 WHERE tallowmere_api.delete_record(1::smallint, '" + aliceUser.recordID().recordName + "')"}) {
        EXPECT_EQ(sqlAs("bob", call), (std::variant<int, std::string>(0))) << call;
    }
    EXPECT_EQ(sqlAs("bob", "INSERT INTO tallowmere.pushes(owner, writer, db, subscription, payload)"
                           " VALUES ('alice', '', 2, 'sync_update', '{}')"),
              (std::variant<int, std::string>("42501")));

    auto bob = device("bob");
    const auto fetchPublic = [&](cloud::Container& container, const char* name) {
        return cloudcalls::fetch(*container.publicDatabase(), {RecordID(name)}).records.at(RecordID(name));
    };
    // Statistics are everyone's to count.
    Record stats = fetchPublic(*bob, "stats");
    stats.set("count", std::int64_t(1));
    cloudcalls::saveOne(*bob->publicDatabase(), stats);
    stats = fetchPublic(*alice, "stats");
    stats.set("count", std::int64_t(2));
    EXPECT_EQ(cloudcalls::saveOne(*alice->publicDatabase(), stats).get<std::int64_t>("count"), 2);

    // Another's user record and "guid" record are refused per item; so is
    // "verified" written by anyone but the verifying service.
    const auto refusal = [&](cloud::Container& container, Record record) {
        const auto result = cloudcalls::save(*container.publicDatabase(), {record});
        const auto* item = result.error ? result.error->partialError(record.recordID().recordName) : nullptr;
        return item ? item->code : ErrorCode::partialFailure;
    };
    Record userChange = aliceUser;
    userChange.set("email", std::string("bob@example.org"));
    EXPECT_EQ(refusal(*bob, userChange), ErrorCode::permissionFailure);
    Record guidChange = fetchPublic(*bob, "6F1C-GUID");
    guidChange.set("guid", std::string("BOB"));
    EXPECT_EQ(refusal(*bob, guidChange), ErrorCode::permissionFailure);
    Record verify = fetchPublic(*bob, "6F1C-GUID");
    verify.set("verified", true);
    EXPECT_EQ(refusal(*bob, verify), ErrorCode::permissionFailure);
    EXPECT_EQ(refusal(*alice, verify), ErrorCode::permissionFailure);
    EXPECT_EQ(cloudcalls::saveOne(*device("writer")->publicDatabase(), verify).get<bool>("verified"), true);
    const Record kept = fetchPublic(*alice, "6F1C-GUID");
    EXPECT_EQ(kept.get<std::string>("guid"), "6F1C-GUID");
    EXPECT_EQ(kept.get<bool>("verified"), true);
}

TEST_F(PostgresBackingTest, ASubscriptionOnPublicRecordsFiresForTheWritersInsert) {
    auto bob = device("bob");
    PushInbox inbox;
    bob->startPushDelivery(inbox.handler());
    QuerySubscription subscription;
    subscription.subscriptionID = "new_article";
    subscription.recordType = "article";
    subscription.predicate = Predicate::in("feed_url", {"feed/one"});
    subscription.options = cloud::firesOnRecordCreation;
    subscription.notificationInfo.titleLocalizationKey = "%@";
    subscription.notificationInfo.titleLocalizationArgs = {"title"};
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*bob->publicDatabase(), {subscription}));

    // A notification whose ID names none of bob's pushes is ignored.
    EXPECT_EQ(sqlAs("bob", "SELECT pg_notify(tallowmere_api.channel(), '999999')"), (std::variant<int, std::string>(1)));
    OutsideWriter writer(configuration("writer"));
    writer.save({OutsideWriter::article("elsewhere", "feed/two", "Other", microsecondDate(0)),
                 OutsideWriter::article("first", "feed/one", "First title", microsecondDate(0))});
    const auto received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].recordID, RecordID("first"));
    EXPECT_EQ(received[0].alertTitle, "First title");
}

TEST_F(PostgresBackingTest, RefusedOrUnreachableServersAnswerWithTheirCodes) {
    TempDir empty;
    auto noSchema = configuration("alice");
    ASSERT_FALSE(cluster_->execute("postgres", "CREATE DATABASE bare_" + std::to_string(getpid())));
    noSchema.connectionString = cluster_->connectionString("bare_" + std::to_string(getpid()), "alice");
    auto unreachable = configuration("alice");
    unreachable.connectionString = "postgresql:///nothing?host=" + empty.path().string() + "&user=alice";

    const struct {
        const char* name;
        Configuration configuration;
        ErrorCode code;
        cloud::AccountStatus status;
        const char* logged;  // a part of the one log line, if any
    } cases[] = {
        {"wrong password", configuration("carol", "wrong"), ErrorCode::notAuthenticated,
         cloud::AccountStatus::noAccount, "password authentication failed"},
        {"unknown role", configuration("mallory"), ErrorCode::notAuthenticated, cloud::AccountStatus::noAccount,
         "mallory"},
        {"unreadable string", Configuration::postgres("postgresql://alice:hunter2@[::1"), ErrorCode::notAuthenticated,
         cloud::AccountStatus::noAccount, "cannot be read"},
        {"server down", unreachable, ErrorCode::networkFailure, cloud::AccountStatus::couldNotDetermine, nullptr},
        {"no tables", noSchema, ErrorCode::serviceUnavailable, cloud::AccountStatus::couldNotDetermine,
         "--cloud-install-schema"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        std::mutex mutex;
        cloud::Log::setHandler([&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        auto container = cloud::Container::make(c.configuration);
        const auto saved = cloudcalls::save(*container->privateDatabase(), {Record("sync", RecordID("sync_info"))});
        ASSERT_TRUE(saved.error) << c.name;
        EXPECT_EQ(saved.error->code, c.code) << c.name << ": " << saved.error->textualDescription();
        std::promise<cloud::AccountStatus> status;
        container->accountStatus([&](cloud::AccountStatus value, auto) { status.set_value(value); });
        EXPECT_EQ(status.get_future().get(), c.status) << c.name;
        container.reset();
        cloud::Log::setHandler(nullptr);
        std::lock_guard lock(mutex);
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << c.name << ": " << lines[0];
        }
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
            EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
        }
    }
    // The right password signs carol in.
    EXPECT_FALSE(cloudcalls::userRecord(*cloud::Container::make(
                                            configuration("carol", PostgresCluster::carolPassword)))
                     .error);
}

TEST_F(PostgresBackingTest, ListsOfHostileTextAreMatchedAsTheyAre) {
    auto database = device("outside")->publicDatabase();
    const std::vector<std::string> feeds = {"a\", \"b\\c}{", "'); DROP TABLE tallowmere.records; --", "NULL", ""};
    std::vector<Record> records;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        Record record("article", RecordID("r" + std::to_string(i)));
        record.set("feed_url", feeds[i]);
        records.push_back(record);
    }
    cloudcalls::save(*database, records);
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        const auto page = cloudcalls::query(*database, cloud::Query("article", Predicate::in("feed_url", {feeds[i], "x"})));
        ASSERT_EQ(page.records.size(), 1u) << feeds[i];
        EXPECT_EQ(page.records[0].recordID(), RecordID("r" + std::to_string(i)));
    }
}

TEST_F(PostgresBackingTest, InstallingTheTablesTwiceKeepsThemAndTheirRecords) {
    const std::string bare = "install_" + std::to_string(getpid());
    ASSERT_FALSE(cluster_->execute("postgres", "CREATE DATABASE " + bare));
    const auto owner = cluster_->connectionString(bare, PostgresCluster::superuser);
    ASSERT_FALSE(cloud::PostgresSchema::install(owner));
    auto alice = configuration("alice");
    alice.connectionString = cluster_->connectionString(bare, "alice");
    cloudcalls::saveOne(*cloud::Container::make(alice)->privateDatabase(), Record("sync", RecordID("sync_info")));
    ASSERT_FALSE(cloud::PostgresSchema::install(owner));
    EXPECT_FALSE(cloudcalls::fetch(*cloud::Container::make(alice)->privateDatabase(), {RecordID("sync_info")}).error);
}

TEST_F(PostgresBackingTest, AnInstallGivesUpOnTablesInUseNamingTheirHoldersAndHoldsUpNoSave) {
    const auto ownerValue = [&](const std::string& sql) {
        auto rows = PostgresConnection::open(cluster_->connectionString(database_, PostgresCluster::superuser))->execute(sql);
        return rows.rows() == 0 ? std::string() : rows.text(0, 0);
    };
    auto bob = device("bob");
    cloudcalls::saveOne(*bob->privateDatabase(), Record("sync", RecordID("sync_info")));
    // alice reads in a transaction she leaves open, and keeps another one prepared.
    auto reader = PostgresConnection::open(cluster_->connectionString(database_, "alice"));
    const std::string read = "SELECT count(*) FROM tallowmere_api.query_records(2::smallint, 'sync', 'all', NULL, NULL, NULL,"
                             " NULL, NULL, true, NULL, false, NULL, 10)";
    reader->executeScript("SET application_name = 'open reader'; BEGIN; " + read);
    const std::string readerPid = reader->execute("SELECT pg_backend_pid()").text(0, 0);
    PostgresConnection::open(cluster_->connectionString(database_, "alice"))
        ->executeScript("BEGIN; " + read + "; PREPARE TRANSACTION 'kept by alice'");

    const auto owner = cluster_->connectionString(database_, PostgresCluster::superuser);
    auto install = std::async(std::launch::async, [&] { return cloud::PostgresSchema::install(owner); });
    ASSERT_TRUE(eventually([&] {
        return ownerValue("SELECT count(*) FROM pg_stat_activity WHERE usename = 'postgres' AND wait_event_type = 'Lock'") == "1";
    }));
    // bob saves while the install asks for the tables: his save waits for
    // no more than one of its short requests, and ends while the install
    // still has seconds of tries left.
    Record note("note", RecordID("during"));
    note.set("text", std::string("saved while the tables were asked for"));
    const auto saved = cloudcalls::save(*bob->privateDatabase(), {note});
    EXPECT_FALSE(saved.error) << saved.error->textualDescription();
    EXPECT_NE(install.wait_for(std::chrono::seconds(1)), std::future_status::ready)
        << "the save ended only as the install gave up";
    const bool gaveUp = install.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(gaveUp) << "the install still waits for the tables";
    const auto release = [&] {
        reader->executeScript("ROLLBACK");
        ASSERT_FALSE(cluster_->execute(database_, "ROLLBACK PREPARED 'kept by alice'"));
    };
    if (!gaveUp) release();
    const auto holders = install.get();
    ASSERT_TRUE(holders);
    EXPECT_NE(holders->description.find("process " + readerPid + " of role alice, application 'open reader', idle in transaction"),
              std::string::npos)
        << holders->description;
    EXPECT_NE(holders->description.find("a prepared transaction 'kept by alice' of role alice"), std::string::npos)
        << holders->description;
    EXPECT_EQ(ownerValue("SELECT count(*) FROM tallowmere.records WHERE name = 'during'"), "1");

    // Once they end, the install goes through.
    release();
    EXPECT_FALSE(cloud::PostgresSchema::install(owner));
}

// Rows as the programs of older versions wrote them, through the privileges
// those versions gave, then the tables of this one installed over them.
class PostgresUpgradeTest : public PostgresBackingTest, public ::testing::WithParamInterface<int> {
protected:
    std::string olderScript() {
        std::ifstream in(std::string(TALLOWMERE_FIXTURES_DIR) + "/postgres/schema-" + std::to_string(GetParam()) + ".sql");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::variant<int, std::string> sqlIn(const std::string& database, const std::string& role, const std::string& sql) {
        try {
            return PostgresConnection::open(cluster_->connectionString(database, role))->execute(sql).rows();
        } catch (const PostgresFailure& failure) {
            return failure.sqlState();
        }
    }
};

TEST_P(PostgresUpgradeTest, EveryRowOfAnOlderVersionIsKeptAndCountedAgain) {
    const std::string older = "upgrade_" + std::to_string(GetParam()) + "_" + std::to_string(getpid());
    ASSERT_FALSE(cluster_->execute("postgres", "CREATE DATABASE " + older + " TEMPLATE template0"));
    const auto script = olderScript();
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(cluster_->execute(older, "BEGIN;\n" + script + "\nCOMMIT;"));
    const auto value = [&](const std::string& sql) {
        auto rows = PostgresConnection::open(cluster_->connectionString(older, PostgresCluster::superuser))->execute(sql);
        return rows.rows() == 0 || rows.isNull(0, 0) ? std::string() : rows.text(0, 0);
    };
    ASSERT_EQ(value("SELECT value FROM tallowmere.meta WHERE key = 'schema'"), std::to_string(GetParam()));

    using Outcome = std::variant<int, std::string>;
    // bob's stored file (its key his program's choice in version 2), a
    // private record naming it, a synced value and a subscription; alice's
    // statistics record, which bob counted in.
    const std::string file = GetParam() == 2 ? "INSERT INTO tallowmere.assets(key, bytes) VALUES (md5('file'), 'bob''s file')"
                                             : "INSERT INTO tallowmere.assets(bytes) VALUES ('bob''s file')";
    ASSERT_EQ(sqlIn(older, "bob", file), Outcome(0));
    const auto key = value("SELECT key FROM tallowmere.assets");
    ASSERT_EQ(sqlIn(older, "bob", "INSERT INTO tallowmere.records(db, name, type, fields) VALUES (2, 'note', 'note',"
                                  " '{\"text\": {\"s\": \"kept\"}, \"file\": {\"a\": \"" + key + "\"}}')"),
              Outcome(0));
    ASSERT_EQ(sqlIn(older, "bob", "INSERT INTO tallowmere.kv(key, value, writer) VALUES ('k', '\"v\"', 'd')"), Outcome(0));
    ASSERT_EQ(sqlIn(older, "bob", "INSERT INTO tallowmere.subscriptions(db, id, type, body) VALUES (2, 'sync_update',"
                                  " 'sync', '{\"options\": 3, \"predicate\": {\"kind\": \"all\"}, \"info\": {}}')"),
              Outcome(0));
    ASSERT_EQ(sqlIn(older, "alice", "INSERT INTO tallowmere.records(db, name, type, fields) VALUES (1, 'stats', 'feed_stats',"
                                    " '{\"url\": {\"s\": \"x.example/feed\"}, \"count\": {\"i\": 1},"
                                    " \"categories\": {\"S\": [\"a\"]}}')"),
              Outcome(0));
    ASSERT_EQ(sqlIn(older, "bob", "UPDATE tallowmere.records SET fields = fields || '{\"count\": {\"i\": 2},"
                                  " \"categories\": {\"S\": [\"a\", \"b\"]}}' WHERE name = 'stats'"),
              Outcome(0));
    // Charged as that version charged, or not at all.
    ASSERT_FALSE(cluster_->execute(older, "BEGIN; SET LOCAL session_replication_role = replica;"
                                          " UPDATE tallowmere.records SET stored_bytes = 1 WHERE name = 'note'; COMMIT"));

    ASSERT_FALSE(cloud::PostgresSchema::install(cluster_->connectionString(older, PostgresCluster::superuser)));
    EXPECT_EQ(value("SELECT value FROM tallowmere.meta WHERE key = 'schema'"),
              std::to_string(cloud::PostgresSchema::version));

    auto configuration = this->configuration("bob");
    configuration.connectionString = cluster_->connectionString(older, "bob");
    auto bob = cloud::Container::make(configuration);
    const auto notes = cloudcalls::fetch(*bob->privateDatabase(), {RecordID("note")});
    ASSERT_TRUE(notes.records.count(RecordID("note")));
    const Record& note = notes.records.at(RecordID("note"));
    EXPECT_EQ(note.get<std::string>("text"), "kept");
    const auto attached = note.get<cloud::Asset>("file");
    ASSERT_TRUE(attached);
    std::ifstream in(attached->fileURL, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "bob's file");
    EXPECT_EQ(value("SELECT value FROM tallowmere.kv WHERE owner = 'bob' AND key = 'k'"), "\"v\"");
    EXPECT_EQ(value("SELECT string_agg(id, ',') FROM tallowmere.subscriptions WHERE owner = 'bob'"), "sync_update");

    // The statistics count on from what they held, bob's count now his own row.
    Record stats = cloudcalls::fetch(*bob->publicDatabase(), {RecordID("stats")}).records.at(RecordID("stats"));
    EXPECT_EQ(stats.get<std::int64_t>("count"), 2);
    EXPECT_EQ(stats.get<std::vector<std::string>>("categories"), (std::vector<std::string>{"a", "b"}));
    stats.set("count", std::int64_t(3));
    stats.set("categories", std::vector<std::string>{"a", "b", "c"});
    cloudcalls::saveOne(*bob->publicDatabase(), stats);
    stats = cloudcalls::fetch(*bob->publicDatabase(), {RecordID("stats")}).records.at(RecordID("stats"));
    EXPECT_EQ(stats.get<std::int64_t>("count"), 3);
    EXPECT_EQ(stats.get<std::vector<std::string>>("categories"), (std::vector<std::string>{"a", "b", "c"}));

    // Every row measured afresh, every total what its rows add up to.
    for (const char* table : {"records", "assets", "kv", "subscriptions", "counts"}) {
        EXPECT_EQ(value(std::string("SELECT count(*) FROM tallowmere.") + table +
                        " t WHERE stored_bytes IS NULL OR stored_bytes < octet_length(t::text) - 64"),
                  "0")
            << table;
    }
    EXPECT_EQ(value("SELECT string_agg(owner || ' ' || bytes, ',' ORDER BY owner) FROM tallowmere.usage WHERE bytes > 0"),
              value("SELECT string_agg(owner || ' ' || total, ',' ORDER BY owner) FROM (SELECT owner, sum(stored_bytes) AS total"
                    " FROM (SELECT owner, stored_bytes FROM tallowmere.records UNION ALL SELECT owner, stored_bytes FROM"
                    " tallowmere.assets UNION ALL SELECT owner, stored_bytes FROM tallowmere.kv UNION ALL SELECT owner,"
                    " stored_bytes FROM tallowmere.subscriptions UNION ALL SELECT owner, stored_bytes FROM tallowmere.guids"
                    " UNION ALL SELECT owner, stored_bytes FROM tallowmere.channels UNION ALL SELECT owner, stored_bytes FROM"
                    " tallowmere.counts) t GROUP BY owner) s"));
    EXPECT_GT(std::stoll(value("SELECT stored_bytes FROM tallowmere.records WHERE name = 'note'")), 40);
    // The older privileges are gone with the version.
    EXPECT_EQ(sqlIn(older, "bob", "DELETE FROM tallowmere.records"), Outcome("42501"));
}

INSTANTIATE_TEST_SUITE_P(FromVersions, PostgresUpgradeTest, ::testing::Values(2, 3),
                         [](const auto& info) { return "version" + std::to_string(info.param); });

TEST_F(PostgresBackingTest, AfterARestartOperationsSucceedAgainAndTheListenerResumes) {
    auto reader = device("alice");
    auto writer = device("alice");
    PushInbox inbox;
    reader->startPushDelivery(inbox.handler());
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*writer->privateDatabase(), {syncSubscription()}));
    Record sync = cloudcalls::saveOne(*writer->privateDatabase(), Record("sync", RecordID("sync_info")));
    ASSERT_EQ(inbox.waitFor(1).size(), 1u);

    cluster_->stop();
    sync.set("unread_articles_hashes", std::vector<std::int64_t>{1});
    const auto during = cloudcalls::save(*writer->privateDatabase(), {sync});
    ASSERT_TRUE(during.error);
    EXPECT_EQ(during.error->code, ErrorCode::networkFailure);
    EXPECT_EQ(cloudcalls::fetch(*reader->privateDatabase(), {RecordID("sync_info")}).error->code,
              ErrorCode::networkFailure);

    cluster_->start();
    EXPECT_TRUE(eventually([&] { return !cloudcalls::save(*writer->privateDatabase(), {sync}).error; }));
    EXPECT_EQ(inbox.waitFor(2).size(), 2u);
}

TEST(PostgresErrorTest, ServerStatesMapToTheLayersCodes) {
    const struct {
        const char* state;
        ErrorCode code;
        std::optional<double> retryAfter;
    } cases[] = {
        {"08006", ErrorCode::networkFailure, std::nullopt},   {"", ErrorCode::networkFailure, std::nullopt},
        {"57P01", ErrorCode::serviceUnavailable, std::nullopt}, {"57P03", ErrorCode::serviceUnavailable, std::nullopt},
        {"53300", ErrorCode::requestRateLimited, 1.0},        {"40001", ErrorCode::zoneBusy, 1.0},
        {"40P01", ErrorCode::zoneBusy, 1.0},                  {"55P03", ErrorCode::zoneBusy, 5.0},
        {"57014", ErrorCode::zoneBusy, 5.0},                  {"53200", ErrorCode::zoneBusy, 5.0},
        {"42501", ErrorCode::permissionFailure, std::nullopt}, {"28P01", ErrorCode::notAuthenticated, std::nullopt},
        {"28000", ErrorCode::notAuthenticated, std::nullopt},  {"XX000", ErrorCode::serviceUnavailable, std::nullopt},
        {"54000", ErrorCode::limitExceeded, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto error = cloud::postgresError(c.state, "message");
        EXPECT_EQ(error.code, c.code) << c.state;
        EXPECT_EQ(error.retryAfterSeconds, c.retryAfter) << c.state;
    }
    // A wait the server ended is named for what it is.
    EXPECT_NE(cloud::postgresError("55P03", "message").description.find("lock_timeout"), std::string::npos);
    EXPECT_NE(cloud::postgresError("57014", "message").description.find("statement_timeout"), std::string::npos);
    // The account's total, unlike one record's size, is passing: it frees up.
    const auto full = cloud::postgresError("54000", "limit exceeded: a role stores at most 1 bytes");
    EXPECT_EQ(full.code, ErrorCode::quotaExceeded);
    EXPECT_TRUE(full.retryAfterSeconds);
    // Logged connection strings keep everything but the password.
    const auto masked = PostgresConnection::masked("postgresql://alice:hunter2@db.example.org/news");
    EXPECT_EQ(masked.find("hunter2"), std::string::npos);
    EXPECT_NE(masked.find("db.example.org"), std::string::npos);
    EXPECT_EQ(Configuration::parse("host=db.example.org dbname=news").kind, Configuration::Kind::postgres);
}

// Run by the next test in a process of its own: holds a cluster until killed.
TEST(PostgresClusterChild, DISABLED_HoldsItsClusterUntilKilled) {
    auto* cluster = PostgresCluster::shared();
    ASSERT_TRUE(cluster);
    const std::string line = "server " + std::to_string(cluster->serverPid()) + " " + cluster->folder().string() +
                             " " + XdgSandbox::home().parent_path().string() + "\n";
    ASSERT_EQ(write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (;;) pause();
}

bool isGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    // A zombie waiting for a reaper counts as gone.
    return !(stat >> pidText >> name >> state) || state == "Z";
}

TEST(PostgresClusterTest, AKilledTestBinaryLeavesNoServer) {
    std::string problem;
    if (!PostgresCluster::shared(&problem)) {
        if (!PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed: " << problem;
        FAIL() << "no PostgreSQL server can run here: " << problem;
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl("/proc/self/exe", "test", "--gtest_filter=PostgresClusterChild.*", "--gtest_also_run_disabled_tests",
              nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    while (text.find('\n', text.find("server ")) == std::string::npos) {
        const auto count = read(out[0], buffer, sizeof buffer);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(out[0]);
    const auto at = text.find("server ");
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream fields(text.substr(at + 7));
    pid_t server = 0;
    std::string folder, sandbox;
    fields >> server >> folder >> sandbox;
    EXPECT_FALSE(isGone(server));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return isGone(server); }));
    // The killed binary could not remove its folders.
    std::error_code ignored;
    if (folder.find("tallowmere-pg-") != std::string::npos) std::filesystem::remove_all(folder, ignored);
    if (sandbox.find("tallowmere-test-") != std::string::npos) std::filesystem::remove_all(sandbox, ignored);
}

}  // namespace
}  // namespace tallowmere::test
