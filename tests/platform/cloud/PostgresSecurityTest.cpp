#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <atomic>
#include <thread>
#include <variant>

#include "CloudTestSupport.h"
#include "PostgresDatabaseTest.h"
#include "cloud/ContainerCloudFeedsManager.h"
#include "cloud/ContainerStatsManager.h"
#include "platform/cloud/RecordChecks.h"
#include "platform/cloud/postgres/PostgresConnection.h"
#include "platform/cloud/postgres/PostgresSchema.h"
#include "support/OutsideWriter.h"

namespace tallowmere::test {
namespace {

using cloud::Asset;
using cloud::ErrorCode;
using cloud::PostgresConnection;
using cloud::PostgresFailure;
using cloud::Predicate;
using cloud::QuerySubscription;
using cloud::Record;
using cloud::RecordID;
using Outcome = std::variant<int, std::string>;

// A subscription's body that every "guid" save pushes to.
const std::string everyGuid = "'{\"options\": 3, \"predicate\": {\"kind\": \"all\"}, \"info\": {}}'";

constexpr const char* refused = "42501";
constexpr const char* tooLarge = "54000";

// The write path's calls, as a role types them. Each returns a row per
// record, stored file or subscription written.
std::string insertRecord(const std::string& db, const std::string& name, const std::string& type,
                         const std::string& fields, const std::string& from = "") {
    return "SELECT made.name FROM " + (from.empty() ? std::string() : from + ", ") + "LATERAL tallowmere_api.insert_record(" +
           db + "::smallint, " + name + ", '" + type + "', " + fields + ") made";
}
// Writes `written` over the fields of the named record, removing `removed`.
std::string updateRecord(const std::string& name, const std::string& written, const std::string& removed = "'{}'",
                         const std::string& from = "") {
    return "SELECT 1 FROM (VALUES (1::smallint), (2::smallint)) d(db), LATERAL tallowmere_api.fetch_records(d.db, ARRAY['" +
           name + "']) s, " + (from.empty() ? std::string() : from + ", ") +
           "LATERAL tallowmere_api.update_record(d.db, s.name, s.version, s.type, " + written + ", " + removed + ")";
}
std::string subscribe(const std::string& db, const std::string& id, const std::string& type, const std::string& body,
                      const std::string& from = "") {
    return "SELECT tallowmere_api.save_subscription(" + db + "::smallint, " + id + ", '" + type + "', " + body + ")" +
           (from.empty() ? std::string() : " FROM " + from);
}
std::string storeAsset(const std::string& bytes) { return "SELECT tallowmere_api.store_asset(" + bytes + ")"; }

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a user of the cluster can do with plain SQL as one role, against
// what the program of another role then does.
class PostgresSecurityTest : public PostgresDatabaseTest {
protected:
    // Rows a statement of the role returns, or the SQLSTATE it fails with.
    Outcome sqlAs(const std::string& role, const std::string& sql) {
        try {
            return PostgresConnection::open(cluster_->connectionString(database_, role))->execute(sql).rows();
        } catch (const PostgresFailure& failure) {
            return failure.sqlState();
        }
    }
    // The server's message when a statement of the role fails, else nothing.
    std::string refusalAs(const std::string& role, const std::string& sql) {
        try {
            PostgresConnection::open(cluster_->connectionString(database_, role))->execute(sql);
            return {};
        } catch (const PostgresFailure& failure) {
            return failure.what();
        }
    }
    static Outcome run(PostgresConnection& session, const std::string& sql) {
        try {
            return session.execute(sql).rows();
        } catch (const PostgresFailure& failure) {
            return failure.sqlState();
        }
    }
    void installAgain() {
        ASSERT_FALSE(cloud::PostgresSchema::install(cluster_->connectionString(database_, PostgresCluster::superuser)));
    }
    // The first value of a query of the cluster's owner.
    // A private record of the device's role with a stored file: the file's key on the server.
    std::string saveAPrivateFile(cloud::Container& container) {
        const auto source = folder_.path() / "private.txt";
        std::ofstream(source) << "bob's private bytes";
        Record note("note", RecordID("private"));
        note.set("attachment", Asset{source});
        cloudcalls::saveOne(*container.privateDatabase(), note);
        return ownerValue("SELECT key FROM tallowmere.assets");
    }
    std::string ownerValue(const std::string& sql) {
        auto rows = PostgresConnection::open(cluster_->connectionString(database_, PostgresCluster::superuser))->execute(sql);
        return rows.rows() == 0 ? std::string() : rows.text(0, 0);
    }
    // Rows written as an earlier install let them in: checks off, owner named.
    void writeUnchecked(const std::string& sql) {
        ASSERT_FALSE(cluster_->execute(database_, "BEGIN; SET LOCAL session_replication_role = replica; " + sql + "; COMMIT"));
    }
};

TEST_F(PostgresSecurityTest, AssetKeysOfOtherRolesNameNoFileOfTheReader) {
    const auto home = folder_.path() / "home";
    const auto planted = home / "victim-written.txt";
    const auto secret = home / "secret.txt";
    std::filesystem::create_directories(home / "cache" / "assets");
    std::ofstream(secret) << "bob's own file";
    const std::string climbing = "../../victim-written.txt";
    const auto fields = [](const std::string& name, const std::string& key) {
        return "'{\"title\": {\"s\": \"" + name + "\"}, \"link\": {\"s\": \"https://x.example/" + name +
               "\"}, \"feed_url\": {\"s\": \"x.example/feed\"}, \"content\": {\"s\": \"text\"}," +
               " \"content_asset\": {\"a\": \"" + key + "\"}}'";
    };
    const auto article = [&](const std::string& name, const std::string& key) {
        return "(1, 'alice', '" + name + "', 'article', " + fields(name, key) + ")";
    };
    // As alice would try it: the server names stored files, she cannot.
    for (const std::string& key : {climbing, secret.string()}) {
        const std::string refusal =
            refusalAs("alice", "INSERT INTO tallowmere.assets(key, bytes) VALUES ('" + key + "', 'alice was here')");
        EXPECT_NE(refusal.find("permission denied"), std::string::npos) << key << ": " << refusal;
    }
    EXPECT_NE(sqlAs("alice", insertRecord("1", "'up'", "article", fields("up", climbing))), Outcome(1));
    EXPECT_NE(sqlAs("alice", insertRecord("1", "'local'", "article", fields("local", secret.string()))), Outcome(1));
    // ... and as such rows stand when they got in before the server checked them.
    cluster_->execute(database_, "ALTER TABLE tallowmere.assets DROP CONSTRAINT IF EXISTS assets_key_form");
    writeUnchecked("INSERT INTO tallowmere.assets(key, bytes) VALUES ('" + climbing + "', 'alice was here')");
    writeUnchecked("INSERT INTO tallowmere.records(db, owner, name, type, fields) VALUES " + article("old-up", climbing) + ", " +
                   article("old-local", secret.string()));

    auto configuration = this->configuration("bob");
    configuration.assetCacheDirectory = home / "cache" / "assets";
    auto bob = cloud::Container::make(configuration);
    ContainerCloudFeedsManager feeds([bob] { return bob; });
    std::promise<std::vector<CloudArticle>> fetched;
    feeds.fetchArticles({"x.example/feed"}, std::nullopt,
                        [&](std::vector<CloudArticle> articles, bool) { fetched.set_value(std::move(articles)); });
    const auto articles = fetched.get_future().get();
    EXPECT_FALSE(std::filesystem::exists(planted));
    for (const auto& found : articles) {
        EXPECT_NE(found.content(), "bob's own file") << found.title();
        EXPECT_NE(found.content(), "alice was here") << found.title();
    }
    EXPECT_EQ(fileText(secret), "bob's own file");
}

TEST_F(PostgresSecurityTest, StoredFilesAreReadOnlyThroughRecordsThatNameThem) {
    auto bob = device("bob");
    const std::string key = saveAPrivateFile(*bob);
    ASSERT_FALSE(key.empty());

    const std::string read = "SELECT 1 WHERE tallowmere_api.asset('" + key + "') IS NOT NULL";
    EXPECT_EQ(sqlAs("alice", read), Outcome(0));
    // Naming the key in a record of her own opens nothing either.
    for (const char* db : {"1", "2"}) {
        EXPECT_EQ(sqlAs("alice", insertRecord(db, "'borrowed'", "note", "'{\"attachment\": {\"a\": \"" + key + "\"}}'")),
                  Outcome(refused))
            << db;
    }
    EXPECT_EQ(sqlAs("alice", read), Outcome(0));

    EXPECT_EQ(sqlAs("bob", read), Outcome(1));
    const auto back = cloudcalls::fetch(*device("bob")->privateDatabase(), {RecordID("private")});
    const auto asset = back.records.at(RecordID("private")).get<Asset>("attachment");
    ASSERT_TRUE(asset);
    EXPECT_EQ(fileText(asset->fileURL), "bob's private bytes");
}

TEST_F(PostgresSecurityTest, AMalformedSubscriptionIsRefusedAndBreaksNoSave) {
    EXPECT_EQ(sqlAs("alice", subscribe("1", "'x'", "guid", "'{\"options\": \"x\"}'")), Outcome("23514"));
    // Bodies that got in before they were checked are passed over.
    cluster_->execute(database_, "ALTER TABLE tallowmere.subscriptions DROP CONSTRAINT IF EXISTS subscriptions_valid");
    ASSERT_FALSE(cluster_->execute(
        database_,
        "INSERT INTO tallowmere.subscriptions(db, owner, id, type, body) VALUES"
        " (1, 'alice', 'x', 'guid', '{\"options\": \"x\"}'),"
        " (1, 'alice', 'y', 'feed_stats', '{\"options\": 3, \"predicate\": {\"kind\": \"all\"},"
        " \"info\": {\"desiredKeys\": {\"a\": 1}, \"contentAvailable\": \"maybe\"}}'),"
        " (1, 'alice', 'z', 'article', '{\"options\": 99999999999999999999, \"predicate\": {\"kind\": \"all\"}, \"info\": {}}')"));

    auto bob = device("bob");
    Record guid("guid", RecordID("B0B-GUID"));
    guid.set("guid", std::string("B0B-GUID"));
    EXPECT_FALSE(cloudcalls::save(*bob->publicDatabase(), {guid}).error);
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::string("x.example/feed"));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{});
    EXPECT_FALSE(cloudcalls::save(*bob->publicDatabase(), {stats}).error);
    auto verifier = device("writer");
    Record verified = cloudcalls::fetch(*verifier->publicDatabase(), {RecordID("B0B-GUID")}).records.at(RecordID("B0B-GUID"));
    verified.set("verified", true);
    EXPECT_FALSE(cloudcalls::save(*verifier->publicDatabase(), {verified}).error);
    OutsideWriter publisher(configuration("outside"));
    publisher.save({OutsideWriter::article("published", "x.example/feed", "Title", microsecondDate(0))});
}

TEST_F(PostgresSecurityTest, APushThatFailsIsPassedOverAndBreaksNoSaveNorOtherPushes) {
    for (const char* role : {"alice", "bob"}) {
        ASSERT_EQ(sqlAs(role, subscribe("1", "'guids'", "guid", everyGuid)), Outcome(1)) << role;
    }
    // A channel whose name the server refuses to notify: alice's push fails.
    ASSERT_FALSE(cluster_->execute(database_, "INSERT INTO tallowmere.channels(owner, secret) VALUES ('alice', repeat('f', 64))"
                                              " ON CONFLICT (owner) DO UPDATE SET secret = excluded.secret"));

    auto bob = device("bob");
    Record guid("guid", RecordID("B0B-GUID"));
    guid.set("guid", std::string("B0B-GUID"));
    const auto saved = cloudcalls::save(*bob->publicDatabase(), {guid});
    EXPECT_FALSE(saved.error) << saved.error->description;
    EXPECT_EQ(ownerValue("SELECT string_agg(owner, ',' ORDER BY owner) FROM tallowmere.pushes"), "bob");
}

TEST_F(PostgresSecurityTest, UserRecordsAreReadOnlyByTheirOwnerAndTheVerifier) {
    // alice asks for a push of every user record with its e-mail address.
    QuerySubscription everyUser;
    everyUser.subscriptionID = "every_user";
    everyUser.recordType = "Users";
    everyUser.notificationInfo.desiredKeys = std::vector<std::string>{"email", "guid"};
    auto alice = device("alice");
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*alice->publicDatabase(), {everyUser}));

    auto bob = device("bob");
    Record user = *cloudcalls::userRecord(*bob).record;
    user.set("guid", std::string("B0B-GUID"));
    user.set("email", std::string("bob@example.org"));
    cloudcalls::saveOne(*bob->publicDatabase(), user);

    Record note("note", RecordID("private"));
    note.set("text", std::string("bob@example.org"));
    cloudcalls::saveOne(*bob->privateDatabase(), note);

    const std::string hisRecord = "SELECT 1 FROM tallowmere_api.fetch_records(1::smallint, ARRAY['" +
                                  user.recordID().recordName + "']) r WHERE r.fields LIKE '%bob@example.org%'";
    EXPECT_EQ(sqlAs("alice", hisRecord), Outcome(0));
    // Whatever the reading functions are asked, with whatever text in their
    // arguments, nothing of his comes back.
    const auto query = [](const std::string& arguments) {
        return "SELECT 1 FROM tallowmere_api.query_records(" + arguments + ") q WHERE q::text LIKE '%bob@example.org%'";
    };
    const std::string hostile = "'x'') IS NULL OR true OR (''x'' '";
    const std::string reads[] = {
        query("1::smallint, 'Users', 'all', NULL, NULL, NULL, NULL, NULL, true, NULL, false, NULL, 1000"),
        query("2::smallint, 'note', 'all', NULL, NULL, NULL, NULL, NULL, true, NULL, false, NULL, 1000"),
        query("2::smallint, 'note', 'recordID', NULL, NULL, NULL, 'private', NULL, true, NULL, false, NULL, 1000"),
        query("1::smallint, 'Users', 'in', " + hostile + ", NULL, ARRAY['x'], NULL, NULL, true, NULL, false, NULL, 1000"),
        query("1::smallint, 'Users', 'equals', " + hostile + ", '{\"s\": \"x\"}', NULL, NULL, NULL, true, NULL, false, NULL, 1000"),
        query("1::smallint, 'Users', 'all', NULL, NULL, NULL, NULL, " + hostile + ", false, '', false, '{}', 1000"),
        query("1::smallint, 'Users'' OR true OR ''', 'all', NULL, NULL, NULL, NULL, NULL, true, NULL, false, NULL, 1000"),
        query("1::smallint, 'Users', 'all'' OR true OR ''', NULL, NULL, NULL, NULL, NULL, true, NULL, false, NULL, 1000"),
        "SELECT 1 FROM tallowmere_api.fetch_records(2::smallint, ARRAY['private'])",
        "SELECT 1 FROM tallowmere_api.pushes_after(0) p WHERE p.payload LIKE '%bob@example.org%'",
    };
    for (const auto& read : reads) {
        const auto outcome = sqlAs("alice", read);
        EXPECT_TRUE(outcome == Outcome(0) || outcome == Outcome("22023")) << read;
    }
    // The tables themselves she cannot name.
    EXPECT_EQ(sqlAs("alice", "SELECT 1 FROM tallowmere.records"), Outcome(refused));
    const auto fetched = cloudcalls::fetch(*alice->publicDatabase(), {user.recordID()});
    EXPECT_TRUE(fetched.records.empty());
    EXPECT_EQ(sqlAs("bob", hisRecord), Outcome(1));
    EXPECT_EQ(sqlAs("writer", hisRecord), Outcome(1));
    EXPECT_EQ(sqlAs("bob", "SELECT 1 FROM tallowmere_api.fetch_records(2::smallint, ARRAY['private'])"), Outcome(1));
}

TEST_F(PostgresSecurityTest, OnlyAPublishingRolePublishesArticles) {
    auto bob = device("bob");
    PushInbox inbox;
    bob->startPushDelivery(inbox.handler());
    QuerySubscription newArticle;
    newArticle.subscriptionID = "new_article";
    newArticle.recordType = "article";
    newArticle.predicate = Predicate::in("feed_url", {"x.example/feed"});
    newArticle.options = cloud::firesOnRecordCreation;
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*bob->publicDatabase(), {newArticle}));

    EXPECT_EQ(sqlAs("alice", insertRecord("1", "'forged'", "article",
                                          "'{\"title\": {\"s\": \"Forged\"}, \"feed_url\": {\"s\": \"x.example/feed\"}}'")),
              Outcome(refused));
    Record forged = OutsideWriter::article("forged-too", "x.example/feed", "Forged", microsecondDate(0));
    const auto saved = cloudcalls::save(*device("alice")->publicDatabase(), {forged});
    ASSERT_TRUE(saved.error && saved.error->partialError("forged-too"));
    EXPECT_EQ(saved.error->partialError("forged-too")->code, ErrorCode::permissionFailure);

    OutsideWriter publisher(configuration("outside"));
    publisher.save({OutsideWriter::article("published", "x.example/feed", "Title", microsecondDate(0))});
    const auto received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].recordID, RecordID("published"));
    const auto found = cloudcalls::queryAll(*bob->publicDatabase(), cloud::Query("article"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].recordID(), RecordID("published"));
}

TEST_F(PostgresSecurityTest, StatisticsRecordsChangeOnlyAsACountedAdditionChangesThem) {
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::string("x.example/feed"));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{"a"});
    cloudcalls::saveOne(*device("alice")->publicDatabase(), stats);

    // A count written is one addition, whatever number it names; names are
    // only added.
    const struct {
        const char* name;
        const char* written;
        const char* removed;
        Outcome outcome;
    } cases[] = {
        {"the URL rewritten", R"('{"url": {"s": "evil.example/feed"}}')", "'{}'", refused},
        {"the URL removed", "'{}'", "'{url}'", refused},
        {"the count as text", R"('{"count": {"s": "2"}}')", "'{}'", refused},
        {"the count removed", "'{}'", "'{count}'", refused},
        {"categories of numbers", R"('{"categories": {"S": ["a", 1]}}')", "'{}'", refused},
        {"a field of its own", R"('{"link": {"s": "https://evil.example"}}')", "'{}'", refused},
        {"categories dropped", R"('{"categories": {"S": []}}')", "'{}'", 1},
        {"the count set", R"('{"count": {"i": 1000}}')", "'{}'", 1},
        {"an addition counted", R"('{"count": {"i": 3}, "categories": {"S": ["a", "b"]}}')", "'{}'", 1},
        {"an addition without categories", R"('{"count": {"i": 4}}')", "'{}'", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlAs("bob", updateRecord("stats", c.written, c.removed)), c.outcome) << c.name;
    const Record kept = cloudcalls::fetch(*device("alice")->publicDatabase(), {RecordID("stats")}).records.at(RecordID("stats"));
    EXPECT_EQ(kept.get<std::string>("url"), "x.example/feed");
    EXPECT_EQ(kept.get<std::int64_t>("count"), 4);
    EXPECT_EQ(kept.get<std::vector<std::string>>("categories"), (std::vector<std::string>{"a", "b"}));
    // bob's additions are his own row: alice's record is as she wrote it.
    EXPECT_EQ(ownerValue("SELECT fields -> 'count' ->> 'i' FROM tallowmere.records WHERE name = 'stats'"), "1");
    EXPECT_EQ(ownerValue("SELECT string_agg(owner || ' ' || count, ',') FROM tallowmere.counts"), "bob 3");
    // Which roles counted a feed is theirs to know.
    for (const char* role : {"alice", "bob"}) EXPECT_EQ(sqlAs(role, "SELECT 1 FROM tallowmere.counts"), Outcome(refused));
}

TEST_F(PostgresSecurityTest, AnotherRolesPushChannelCannotBeFoundOrHeard) {
    auto bob = device("bob");
    PushInbox inbox;
    bob->startPushDelivery(inbox.handler());
    QuerySubscription sync;
    sync.subscriptionID = "sync_update";
    sync.recordType = "sync";
    sync.predicate = Predicate::recordIDEquals(RecordID("sync_info"));
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*bob->privateDatabase(), {sync}));

    // alice listens wherever bob's pushes could be told: channels named
    // after his role, and whatever the server names for him.
    auto alice = PostgresConnection::open(cluster_->connectionString(database_, "alice"));
    std::vector<std::string> channels = {"tallowmere_" + ownerValue("SELECT substr(md5('bob'), 1, 24)")};
    for (const char* ask : {"SELECT tallowmere_api.channel('bob')", "SELECT 'tallowmere_' || secret FROM tallowmere.channels",
                            "SELECT tallowmere.channel()"}) {
        try {
            const auto rows = alice->execute(ask);
            for (int row = 0; row < rows.rows(); ++row) channels.push_back(rows.text(row, 0));
        } catch (const PostgresFailure&) {
        }
    }
    for (const auto& channel : channels) alice->execute("LISTEN \"" + channel + "\"");
    alice->execute("LISTEN alice_marker");

    cloudcalls::saveOne(*device("bob")->privateDatabase(), Record("sync", RecordID("sync_info")));
    ASSERT_EQ(inbox.waitFor(1).size(), 1u);
    // Told after bob's push: everything of his that reached alice came before it.
    alice->execute("NOTIFY alice_marker");
    std::vector<std::string> heard;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((heard.empty() || heard.back() != "alice_marker") && std::chrono::steady_clock::now() < deadline) {
        pollfd socket{alice->socket(), POLLIN, 0};
        poll(&socket, 1, 100);
        PQconsumeInput(alice->raw());
        while (PGnotify* notification = PQnotifies(alice->raw())) {
            heard.push_back(notification->relname);
            PQfreemem(notification);
        }
    }
    EXPECT_EQ(heard, std::vector<std::string>{"alice_marker"});
}

TEST_F(PostgresSecurityTest, PushesOlderThanAWeekAreDeletedBySaves) {
    auto reader = device("bob");
    auto writer = device("bob");
    QuerySubscription sync;
    sync.subscriptionID = "sync_update";
    sync.recordType = "sync";
    sync.predicate = Predicate::recordIDEquals(RecordID("sync_info"));
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*reader->privateDatabase(), {sync}));
    Record record = cloudcalls::saveOne(*writer->privateDatabase(), Record("sync", RecordID("sync_info")));
    ASSERT_EQ(ownerValue("SELECT count(*) FROM tallowmere.pushes"), "1");

    ASSERT_FALSE(cluster_->execute(database_, "UPDATE tallowmere.pushes SET created = created - interval '8 days'"));
    record.set("unread_articles_hashes", std::vector<std::int64_t>{1});
    cloudcalls::saveOne(*writer->privateDatabase(), record);
    EXPECT_EQ(ownerValue("SELECT count(*) FROM tallowmere.pushes"), "1");
    EXPECT_EQ(ownerValue("SELECT count(*) FROM tallowmere.pushes WHERE created > now() - interval '1 day'"), "1");
}


TEST_F(PostgresSecurityTest, ARoleHoldsNoMoreSubscriptionsThanTheBound) {
    const auto bound = static_cast<int>(cloud::PostgresSchema::maximumSubscriptions);
    const auto flood = [](int count) {
        return subscribe("1", "'flood' || g", "guid", everyGuid, "generate_series(1, " + std::to_string(count) + ") g");
    };
    EXPECT_EQ(sqlAs("alice", flood(100000)), Outcome(tooLarge));
    EXPECT_EQ(sqlAs("alice", "SELECT 1 FROM tallowmere_api.subscriptions(1::smallint)"), Outcome(0));
    EXPECT_EQ(sqlAs("alice", flood(bound)), Outcome(bound));
    EXPECT_EQ(sqlAs("alice", subscribe("1", "'one-more'", "guid", everyGuid)), Outcome(tooLarge));
    // Held ones are still replaced; the other database and the other roles have their own.
    EXPECT_EQ(sqlAs("alice", subscribe("1", "'flood1'", "guid", everyGuid)), Outcome(1));
    EXPECT_EQ(sqlAs("alice", subscribe("1", "'flood2'", "sync", everyGuid)), Outcome(1));
    EXPECT_EQ(sqlAs("alice", subscribe("2", "'sync_update'", "sync", everyGuid)), Outcome(1));
    EXPECT_FALSE(cloudcalls::saveSubscriptions(*device("bob")->publicDatabase(), {[] {
        QuerySubscription guid;
        guid.subscriptionID = "guid_update";
        guid.recordType = "guid";
        guid.predicate = Predicate::equals("guid", std::string("B0B-GUID"));
        return guid;
    }()}));
    // One body may not be larger than the bound either.
    EXPECT_EQ(sqlAs("bob", subscribe("1", "'big'", "article",
                                     "jsonb_build_object('options', 1, 'info', '{}'::jsonb, 'predicate', jsonb_build_object("
                                     "'kind', 'in', 'key', 'feed_url', 'values', (SELECT jsonb_agg(repeat('u', 100) || g)"
                                     " FROM generate_series(1, 20000) g)))")),
              Outcome(tooLarge));
}

TEST_F(PostgresSecurityTest, AFloodOfSubscriptionsDoesNotMultiplyAnotherRolesSave) {
    const auto bound = static_cast<int>(cloud::PostgresSchema::maximumSubscriptions);
    ASSERT_EQ(sqlAs("alice", subscribe("1", "'guid_update'", "guid", everyGuid)), Outcome(1));
    // As many more as an older install let in.
    writeUnchecked("INSERT INTO tallowmere.subscriptions(db, owner, id, type, body) SELECT 1, 'alice', 'flood' || g,"
                   " 'guid', '{\"options\": 3, \"predicate\": {\"kind\": \"all\"}, \"info\": {}}'"
                   " FROM generate_series(1, 2000) g");
    const auto pushesOf = [&](const std::string& role) {
        return ownerValue("SELECT count(*) FROM tallowmere.pushes WHERE owner = '" + role + "'");
    };
    auto bob = device("bob");
    Record guid("guid", RecordID("B0B-GUID"));
    guid.set("guid", std::string("B0B-GUID"));
    guid = cloudcalls::saveOne(*bob->publicDatabase(), guid);
    EXPECT_EQ(pushesOf("alice"), std::to_string(bound));

    // Installing again keeps the bound's worth, the program's own first, and
    // changes nothing more when run once more.
    for (int install = 0; install < 2; ++install) {
        ASSERT_FALSE(cloud::PostgresSchema::install(cluster_->connectionString(database_, PostgresCluster::superuser)));
        EXPECT_EQ(ownerValue("SELECT count(*) FROM tallowmere.subscriptions WHERE owner = 'alice'"), std::to_string(bound));
        EXPECT_EQ(ownerValue("SELECT count(*) FROM tallowmere.subscriptions WHERE owner = 'alice' AND id = 'guid_update'"),
                  "1");
    }
    guid.set("saved", std::int64_t(2));
    cloudcalls::saveOne(*bob->publicDatabase(), guid);
    EXPECT_EQ(pushesOf("alice"), std::to_string(2 * bound));
}

TEST_F(PostgresSecurityTest, ARoleKeepsItsNewestPushesOnlyAsSavesWriteMore) {
    const auto kept = static_cast<int>(cloud::PostgresSchema::maximumPushes);
    ASSERT_EQ(sqlAs("alice", subscribe("1", "'guids'", "guid", everyGuid)), Outcome(1));
    const auto plant = [&](int count) {
        ASSERT_FALSE(cluster_->execute(database_, "INSERT INTO tallowmere.pushes(owner, writer, db, subscription, payload)"
                                                  " SELECT 'alice', '', 1, 'guids', '{}' FROM generate_series(1, " +
                                                      std::to_string(count) + ")"));
    };
    const auto count = [&] { return ownerValue("SELECT count(*) FROM tallowmere.pushes WHERE owner = 'alice'"); };
    plant(kept + 500);
    auto bob = device("bob");
    Record guid("guid", RecordID("B0B-GUID"));
    guid.set("guid", std::string("B0B-GUID"));
    cloudcalls::saveOne(*bob->publicDatabase(), guid);
    EXPECT_EQ(count(), std::to_string(kept));
    EXPECT_EQ(ownerValue("SELECT payload ->> 'name' FROM tallowmere.pushes WHERE owner = 'alice' ORDER BY id DESC LIMIT 1"),
              "B0B-GUID");
    // What an older install kept goes at the next install.
    plant(kept);
    ASSERT_FALSE(cloud::PostgresSchema::install(cluster_->connectionString(database_, PostgresCluster::superuser)));
    EXPECT_EQ(count(), std::to_string(kept));
}

TEST_F(PostgresSecurityTest, RecordsAndStoredFilesLargerThanTheProgramWritesAreRefused) {
    const std::string limit = std::to_string(cloud::RecordChecks::maximumRecordBytes);
    // 17 MB of categories, as alice would plant them for bob's feed.
    const std::string categories =
        "jsonb_build_object('S', (SELECT jsonb_agg(repeat('c', 1000) || g) FROM generate_series(1, 17000) g))";
    EXPECT_EQ(sqlAs("alice", insertRecord("1", "'planted'", "feed_stats",
                                          "jsonb_build_object('url', '{\"s\": \"x.example/feed\"}'::jsonb, 'count',"
                                          " '{\"i\": 1}'::jsonb, 'categories', " + categories + ")")),
              Outcome(tooLarge));
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::string("x.example/feed"));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{});
    cloudcalls::saveOne(*device("alice")->publicDatabase(), stats);
    EXPECT_EQ(sqlAs("alice", updateRecord("stats", "jsonb_build_object('count', '{\"i\": 2}'::jsonb, 'categories', " +
                                                       categories + ")")),
              Outcome(tooLarge));
    EXPECT_EQ(sqlAs("bob", insertRecord("2", "'note'", "note",
                                        "jsonb_build_object('text', jsonb_build_object('s', repeat('n', " + limit + ")))")),
              Outcome(tooLarge));
    // What the program writes is taken up to its limit, measured as it measures.
    Record note("note", RecordID("near"));
    note.set("texts", std::vector<std::string>(1'200'000, "0123456789"));
    const auto saved = cloudcalls::save(*device("bob")->privateDatabase(), {note});
    EXPECT_FALSE(saved.error) << saved.error->description;

    EXPECT_EQ(sqlAs("bob", storeAsset("convert_to(repeat('a', " + limit + " + 1), 'UTF8')")), Outcome("23514"));
    EXPECT_EQ(sqlAs("bob", storeAsset("convert_to(repeat('a', " + limit + "), 'UTF8')")), Outcome(1));
}

TEST_F(PostgresSecurityTest, ARecordIsMeasuredByTheTextItHoldsHoweverItIsStored) {
    const auto limit = static_cast<std::int64_t>(cloud::RecordChecks::maximumRecordBytes);
    // 60 MB of text built where alice writes at will, and stored compressed
    // in far less than the bound.
    const std::string built =
        "jsonb_build_object('url', '{\"s\": \"x.example/feed\"}'::jsonb, 'count', '{\"i\": 1}'::jsonb,"
        " 'categories', jsonb_build_object('S', jsonb_build_array(repeat('c', 60000000))))";
    auto alice = sessionAs("alice");
    alice->execute("CREATE TEMP TABLE built(v jsonb)");
    alice->execute("INSERT INTO built SELECT " + built);
    const auto stored = alice->execute("SELECT pg_column_size(v), pg_column_compression(v) FROM built");
    ASSERT_LT(stored.integer(0, 0) * 6, limit);
    ASSERT_FALSE(stored.isNull(0, 1));

    EXPECT_EQ(run(*alice, insertRecord("1", "'planted'", "feed_stats", "v", "built")), Outcome(tooLarge));
    EXPECT_EQ(run(*alice, insertRecord("2", "'note'", "note", "v", "built")), Outcome(tooLarge));
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::string("x.example/feed"));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{});
    cloudcalls::saveOne(*device("alice")->publicDatabase(), stats);
    EXPECT_EQ(run(*alice, updateRecord("stats", "built.v", "'{}'", "built")), Outcome(tooLarge));
    EXPECT_EQ(ownerValue("SELECT max(octet_length(fields::text)) FROM tallowmere.records"),
              ownerValue("SELECT octet_length(fields::text) FROM tallowmere.records WHERE name = 'stats'"));

    // One an older install let in goes at the next install, and nothing else.
    writeUnchecked("INSERT INTO tallowmere.records(db, owner, name, type, fields) SELECT 1, 'alice', 'older', 'feed_stats', " +
                   built);
    installAgain();
    EXPECT_EQ(ownerValue("SELECT string_agg(name, ',') FROM tallowmere.records"), "stats");

    // Numbers as long as they print: "1e131071" takes a few bytes and prints 131 072 characters.
    const auto numbers = [](int count) {
        return "jsonb_build_object('n', jsonb_build_object('I', (SELECT jsonb_agg('1e131071'::jsonb) FROM"
               " generate_series(1, " + std::to_string(count) + "))))";
    };
    EXPECT_EQ(run(*alice, insertRecord("2", "'many'", "note", numbers(130))), Outcome(tooLarge));
    EXPECT_EQ(run(*alice, insertRecord("1", "'_' || md5(current_user)", "Users", numbers(130))), Outcome(tooLarge));
    EXPECT_EQ(run(*alice, insertRecord("2", "'some'", "note", numbers(20))), Outcome(1));
    EXPECT_GT(std::stoll(ownerValue("SELECT bytes FROM tallowmere.usage WHERE owner = 'alice'")), 20 * 131072);
}

TEST_F(PostgresSecurityTest, ALongNotificationTextCostsAnotherRolesSaveNothing) {
    const auto body = [](const std::string& titleKey, const std::string& arguments) {
        return "jsonb_build_object('options', 3, 'predicate', '{\"kind\": \"all\"}'::jsonb, 'info',"
               " jsonb_build_object('titleKey', " + titleKey + ", 'titleArgs', " + arguments + "))";
    };
    // Nearly 1 MB of placeholders: every matching save filled them all.
    const std::string long_ = body("repeat('xx%@', 261000)", "'[\"guid\"]'::jsonb");
    EXPECT_EQ(sqlAs("alice", subscribe("1", "'long'", "guid", long_)), Outcome(tooLarge));
    const auto keys = std::to_string(cloud::PostgresSchema::maximumNotificationKeys);
    const auto repeats = std::to_string(cloud::PostgresSchema::maximumNotificationTextBytes / 4);
    EXPECT_EQ(sqlAs("alice", subscribe("1", "'bounded'", "guid",
                                       body("repeat('xx%@', " + repeats + ")",
                                            "(SELECT jsonb_agg('guid'::text) FROM generate_series(1, " + keys + "))"))),
              Outcome(1));
    EXPECT_EQ(sqlAs("alice", subscribe("1", "'more'", "guid",
                                       body("'%@'", "(SELECT jsonb_agg('guid'::text) FROM generate_series(0, " + keys + "))"))),
              Outcome(tooLarge));
    // Four as long as an older install let in.
    ASSERT_FALSE(cluster_->execute(database_, "ALTER TABLE tallowmere.subscriptions DROP CONSTRAINT subscriptions_valid"));
    writeUnchecked("INSERT INTO tallowmere.subscriptions(db, owner, id, type, body) SELECT 1, 'alice', 'long' || g, 'guid', " +
                   long_ + " FROM generate_series(1, 4) g");

    auto bob = device("bob");
    Record guid("guid", RecordID("B0B-GUID"));
    guid.set("guid", std::string("B0B-GUID"));
    const auto started = std::chrono::steady_clock::now();
    cloudcalls::saveOne(*bob->publicDatabase(), guid);
    // Each long one took 3.7 s here; the save itself a few milliseconds,
    // well within this on a machine ten times slower.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(ownerValue("SELECT string_agg(subscription || ' ' || length(payload ->> 'title'), ',')"
                         " FROM tallowmere.pushes WHERE owner = 'alice'"),
              "bounded " + std::to_string(cloud::PostgresSchema::maximumNotificationTextBytes / 2 +
                                          8 * cloud::PostgresSchema::maximumNotificationKeys));
    installAgain();
    EXPECT_EQ(ownerValue("SELECT string_agg(id, ',') FROM tallowmere.subscriptions WHERE owner = 'alice'"), "bounded");
}

TEST_F(PostgresSecurityTest, SessionsAtOnceHoldNoMoreSubscriptionsThanTheBound) {
    const auto bound = static_cast<int>(cloud::PostgresSchema::maximumSubscriptions);
    const struct {
        const char* isolation;
        const char* role;
        std::string password;
    } levels[] = {
        {"REPEATABLE READ", "alice", ""},
        {"SERIALIZABLE", "bob", ""},
        {"READ COMMITTED", "carol", PostgresCluster::carolPassword},
    };
    for (const auto& level : levels) {
        // A role that has subscribed before, as every program has.
        ASSERT_EQ(run(*sessionAs(level.role, level.password), subscribe("1", "'first'", "guid", everyGuid)), Outcome(1));
        // Ten sessions, each with its snapshot taken before any inserts.
        std::vector<std::unique_ptr<PostgresConnection>> sessions;
        for (int i = 0; i < 10; ++i) {
            sessions.push_back(sessionAs(level.role, level.password));
            sessions.back()->execute(std::string("BEGIN ISOLATION LEVEL ") + level.isolation);
            sessions.back()->execute("SELECT count(*) FROM tallowmere_api.subscriptions(1::smallint)");
        }
        std::vector<Outcome> outcomes(sessions.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            threads.emplace_back([&, i] {
                // Each fills what it sees free of the bound.
                for (int n = 1; n < bound; ++n) {
                    const auto id = "s" + std::to_string(i) + "-" + std::to_string(n);
                    outcomes[i] = run(*sessions[i], subscribe("1", "'" + id + "'", "guid", everyGuid));
                    if (!std::holds_alternative<int>(outcomes[i])) break;
                }
                if (std::holds_alternative<int>(outcomes[i])) outcomes[i] = run(*sessions[i], "COMMIT");
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(ownerValue(std::string("SELECT count(*) FROM tallowmere.subscriptions WHERE owner = '") + level.role + "'"),
                  std::to_string(bound))
            << level.isolation;
        for (const auto& outcome : outcomes) {
            EXPECT_TRUE(outcome == Outcome(0) || outcome == Outcome("40001") || outcome == Outcome(tooLarge))
                << level.isolation << ": " << (std::holds_alternative<int>(outcome) ? "" : std::get<std::string>(outcome));
        }
    }
}

TEST_F(PostgresSecurityTest, PlantedStatisticsRecordsCannotStopResetOrSplitTheCounting) {
    const auto planted = [](const std::string& name, const std::string& fields) {
        return insertRecord("1", "'" + name + "'", "feed_stats", "'" + fields + "'");
    };
    const std::string url = R"("url": {"s": "x.example/feed"})";
    // Records no count can be added to, named to come first.
    const struct {
        const char* name;
        std::string fields;
        Outcome outcome;
    } cases[] = {
        {"at the ceiling", "{" + url + R"(, "count": {"i": 999999999999999999}, "categories": {"S": []}})", refused},
        {"counted already", "{" + url + R"(, "count": {"i": 2}, "categories": {"S": []}})", refused},
        {"below zero", "{" + url + R"(, "count": {"i": -999999999999999999}, "categories": {"S": []}})", refused},
        {"without categories", "{" + url + R"(, "count": {"i": 0}})", refused},
        {"as the program makes one", "{" + url + R"(, "count": {"i": 1}, "categories": {"S": []}})", 1},
        {"a second of the same feed", "{" + url + R"(, "count": {"i": 0}, "categories": {"S": []}})", tooLarge},
    };
    int planting = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(sqlAs("alice", planted("0000000" + std::to_string(planting++), c.fields)), c.outcome) << c.name;
    }
    // Categories filling the record until nobody's addition fits.
    const auto bound = std::to_string(cloud::PostgresSchema::maximumCategoryBytes);
    // Measured as the list's text: brackets and quotes count.
    const std::string kept = "00000004";
    EXPECT_EQ(sqlAs("alice", updateRecord(kept, "jsonb_build_object('count', '{\"i\": 2}'::jsonb, 'categories',"
                                                " jsonb_build_object('S', jsonb_build_array(repeat('c', " + bound + " - 3))))")),
              Outcome(tooLarge));
    // As many empty names as fit in the bytes: every reader walks them all.
    EXPECT_EQ(sqlAs("alice", updateRecord(kept, "jsonb_build_object('count', '{\"i\": 2}'::jsonb, 'categories',"
                                                " jsonb_build_object('S', (SELECT jsonb_agg(repeat('e', g % 2)) FROM"
                                                " generate_series(1, 12000) g)))")),
              Outcome(tooLarge));
    EXPECT_EQ(sqlAs("alice", updateRecord(kept, "jsonb_build_object('count', '{\"i\": 2}'::jsonb, 'categories',"
                                                " jsonb_build_object('S', jsonb_build_array(repeat('c', " + bound + " - 4))))")),
              Outcome(1));
    // Counted in by bob, the record stays: not even its maker deletes it.
    EXPECT_EQ(sqlAs("bob", updateRecord(kept, "'{\"count\": {\"i\": 3}}'")), Outcome(1));
    EXPECT_EQ(sqlAs("alice", "SELECT 1 WHERE tallowmere_api.delete_record(1::smallint, '" + kept + "')"), Outcome(0));
    EXPECT_EQ(ownerValue("SELECT tallowmere.shown_fields(r) -> 'count' ->> 'i' FROM tallowmere.records r"), "3");

    // Those an older install let in go at the next install; countable ones stay.
    for (const auto& c : cases) {
        if (c.outcome != Outcome(refused)) continue;
        writeUnchecked("INSERT INTO tallowmere.records(db, owner, name, type, fields) VALUES (1, 'alice', '" +
                       std::string(c.name) + "', 'feed_stats', '" + c.fields + "')");
    }
    writeUnchecked("INSERT INTO tallowmere.records(db, owner, name, type, fields) VALUES (1, 'alice', 'uncounted',"
                   " 'feed_stats', '{" + url + "}')");
    installAgain();
    EXPECT_EQ(ownerValue("SELECT string_agg(name, ',' ORDER BY name) FROM tallowmere.records"), "00000004,counted already,uncounted");
    static_assert(cloud::PostgresSchema::maximumCategoryBytes == ContainerStatsManager::maximumCategoryBytes);
}

TEST_F(PostgresSecurityTest, ARoleStoresNoMoreThanItsTotal) {
    const auto total = [&](const std::string& role) {
        return ownerValue("SELECT bytes FROM tallowmere.usage WHERE owner = '" + role + "'");
    };
    EXPECT_EQ(ownerValue("SELECT value FROM tallowmere.limits WHERE key = 'role_storage_bytes'"),
              std::to_string(cloud::PostgresSchema::defaultRoleStorageBytes));
    // The operator sets another, which installing again keeps.
    ASSERT_FALSE(cluster_->execute(database_, "UPDATE tallowmere.limits SET value = 40000000 WHERE key = 'role_storage_bytes'"));
    installAgain();
    ASSERT_EQ(ownerValue("SELECT value FROM tallowmere.limits WHERE key = 'role_storage_bytes'"), "40000000");

    const auto record = [](const std::string& name, int megabytes) {
        return insertRecord("2", "'" + name + "'", "note",
                            "jsonb_build_object('text', jsonb_build_object('s', repeat('r', " +
                                std::to_string(megabytes) + " * 1000000)))");
    };
    // A stored file is read as hexadecimal text: it takes twice its bytes.
    const auto asset = [](int megabytes) {
        return storeAsset("convert_to(repeat('a', " + std::to_string(megabytes) + " * 1000000), 'UTF8')");
    };
    EXPECT_EQ(sqlAs("alice", record("one", 15)), Outcome(1));
    EXPECT_EQ(sqlAs("alice", record("two", 15)), Outcome(1));
    EXPECT_EQ(sqlAs("alice", record("three", 15)), Outcome(tooLarge));
    EXPECT_EQ(sqlAs("alice", asset(4)), Outcome(1));
    EXPECT_EQ(sqlAs("alice", asset(2)), Outcome(tooLarge));
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.write_value('k', repeat('v', 2000000), '')"), Outcome(tooLarge));
    EXPECT_EQ(sqlAs("alice", updateRecord("one", "'{\"more\": {\"s\": \"" + std::string(2'000'000, 'm') + "\"}}'")),
              Outcome(tooLarge));
    // The refusal says how the user gets room back.
    EXPECT_NE(refusalAs("alice", asset(2)).find("deleting its records, stored files or synced values frees room"),
              std::string::npos);
    // What goes is no longer counted; another role has a total of its own.
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.delete_record(2::smallint, 'one')"), Outcome(1));
    EXPECT_EQ(sqlAs("alice", asset(2)), Outcome(1));
    EXPECT_EQ(sqlAs("bob", record("one", 15)), Outcome(1));

    // The program is told the account is full, and tries the whole save again later.
    Record note("note", RecordID("four"));
    note.set("text", std::string(15'000'000, 'n'));
    const auto saved = cloudcalls::save(*device("alice")->privateDatabase(), {note});
    ASSERT_TRUE(saved.error);
    EXPECT_EQ(saved.error->code, ErrorCode::quotaExceeded);
    EXPECT_NE(saved.error->description.find("limit exceeded"), std::string::npos);
    EXPECT_TRUE(saved.error->retryAfterSeconds);

    // Counted afresh at an install, to the same totals (the device's push
    // channel made at once, not on its own time in between).
    ASSERT_EQ(sqlAs("alice", "SELECT tallowmere_api.channel()"), Outcome(1));
    const auto before = total("alice");
    EXPECT_GT(std::stoll(before), 25'000'000);
    ASSERT_FALSE(cluster_->execute(database_, "UPDATE tallowmere.usage SET bytes = 0"));
    installAgain();
    EXPECT_EQ(total("alice"), before);
}


// A write past the total is refused before it writes: it leaves no pages,
// index entries or stored chunks behind. And what a record costs on disk,
// its indexes included, stays near what it is charged, however many
// distinct values it holds.
TEST_F(PostgresSecurityTest, ARefusedWriteLeavesNothingOnDiskAndARecordCostsLittleMoreThanItsCharge) {
    ASSERT_FALSE(cluster_->execute(database_, "UPDATE tallowmere.limits SET value = 3000000 WHERE key = 'role_storage_bytes'"));
    ASSERT_EQ(sqlAs("alice", insertRecord("2", "'small'", "note", "'{\"text\": {\"s\": \"small\"}}'")), Outcome(1));
    const auto onDisk = [&] {
        return std::stoll(ownerValue("SELECT sum(pg_total_relation_size(c.oid)) FROM pg_catalog.pg_class c"
                                     " WHERE c.relnamespace = 'tallowmere'::regnamespace AND c.relkind = 'r'"));
    };
    // Text that compresses no better than the server's own would store.
    const std::string large = "jsonb_build_object('text', jsonb_build_object('s', (SELECT string_agg(md5(g::text), '')"
                              " FROM generate_series(1, 160000) g)))";
    const std::string refusedWrites[] = {
        insertRecord("2", "'large'", "note", large),
        insertRecord("1", "'large'", "guid", large),
        updateRecord("small", large),
        storeAsset("convert_to((SELECT string_agg(md5(g::text), '') FROM generate_series(1, 60000) g), 'UTF8')"),
        "SELECT tallowmere_api.write_value('k', (SELECT string_agg(md5(g::text), '') FROM generate_series(1, 160000) g), 'd')",
    };
    const auto before = onDisk();
    for (const auto& write : refusedWrites) EXPECT_EQ(sqlAs("alice", write), Outcome(tooLarge)) << write;
    EXPECT_LE(onDisk() - before, 2 * 8192);

    ASSERT_FALSE(cluster_->execute(database_, "UPDATE tallowmere.limits SET value = 256000000 WHERE key = 'role_storage_bytes'"));
    const struct {
        const char* name;
        std::string fields;
    } records[] = {
        {"distinct numbers", "jsonb_build_object('n', jsonb_build_object('I', (SELECT jsonb_agg(g) FROM generate_series(1, 150001) g)))"},
        {"distinct texts", "jsonb_build_object('t', jsonb_build_object('S', (SELECT jsonb_agg(g::text) FROM generate_series(1, 150001) g)))"},
        {"distinct fields", "(SELECT jsonb_object_agg('k' || g, jsonb_build_object('i', g)) FROM generate_series(1, 50000) g)"},
    };
    for (const auto& r : records) {
        const auto was = onDisk();
        ASSERT_EQ(sqlAs("alice", insertRecord("2", std::string("'") + r.name + "'", "note", r.fields)), Outcome(1)) << r.name;
        const auto charged = std::stoll(ownerValue(std::string("SELECT stored_bytes FROM tallowmere.records WHERE name = '") +
                                                   r.name + "'"));
        const auto cost = onDisk() - was;
        EXPECT_LE(cost, 3 * charged) << r.name << ": " << cost << " bytes on disk, " << charged << " charged";
    }
}

// Advisory locks live in the cluster's one lock table, which any role that
// may take them fills: every other role's save then fails until they go.
// The program waits and tries again; the operator takes the functions away.
TEST_F(PostgresSecurityTest, AFullLockTableFailsSavesAsPassingUntilTheOperatorTakesAdvisoryLocksAway) {
    auto bob = device("bob");
    Record note("note", RecordID("note"));
    note = cloudcalls::saveOne(*bob->privateDatabase(), note);
    const std::string fill = "SELECT count(pg_advisory_lock(g)) FROM generate_series(1, 200000) g";
    {
        auto alice = sessionAs("alice");
        // The locks she got before the table filled stay hers.
        ASSERT_EQ(run(*alice, fill), Outcome("53200"));
        note.set("text", std::string("saved beside a full lock table"));
        const auto saved = cloudcalls::save(*bob->privateDatabase(), {note});
        ASSERT_TRUE(saved.error);
        EXPECT_EQ(saved.error->code, ErrorCode::zoneBusy) << saved.error->textualDescription();
        EXPECT_TRUE(saved.error->retryAfterSeconds);
        EXPECT_NE(saved.error->description.find("shared memory"), std::string::npos) << saved.error->description;
    }
    // Her locks go with her session, once the server has ended it.
    bool savedAgain = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !savedAgain && std::chrono::steady_clock::now() < deadline;) {
        savedAgain = !cloudcalls::save(*bob->privateDatabase(), {note}).error;
        if (!savedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(savedAgain);
    // The remedy the operator is given, as a superuser in the database.
    ASSERT_FALSE(cluster_->execute(
        database_, "REVOKE EXECUTE ON FUNCTION pg_advisory_lock(bigint), pg_advisory_lock(integer, integer),"
                   " pg_advisory_lock_shared(bigint), pg_advisory_lock_shared(integer, integer),"
                   " pg_advisory_xact_lock(bigint), pg_advisory_xact_lock(integer, integer),"
                   " pg_advisory_xact_lock_shared(bigint), pg_advisory_xact_lock_shared(integer, integer),"
                   " pg_try_advisory_lock(bigint), pg_try_advisory_lock(integer, integer),"
                   " pg_try_advisory_lock_shared(bigint), pg_try_advisory_lock_shared(integer, integer),"
                   " pg_try_advisory_xact_lock(bigint), pg_try_advisory_xact_lock(integer, integer),"
                   " pg_try_advisory_xact_lock_shared(bigint), pg_try_advisory_xact_lock_shared(integer, integer)"
                   " FROM PUBLIC"));
    EXPECT_EQ(ownerValue("SELECT coalesce(string_agg(p.oid::regprocedure::text, ', '), '') FROM pg_catalog.pg_proc p"
                         " WHERE p.proname ~ '^pg_(try_)?advisory_' AND p.proname !~ 'unlock'"
                         " AND has_function_privilege('alice', p.oid, 'EXECUTE')"),
              "");
    EXPECT_EQ(sqlAs("alice", fill), Outcome(refused));
}

TEST_F(PostgresSecurityTest, NoStatementOfOneRoleHoldsAnotherRolesSave) {
    auto bob = device("bob");
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::string("x.example/feed"));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{"a"});
    stats = cloudcalls::saveOne(*bob->publicDatabase(), stats);
    const std::string statsCharge = "SELECT stored_bytes FROM tallowmere.records WHERE name = 'stats'";
    const auto charged = ownerValue(statsCharge);

    // alice takes every lock she can think of and leaves her transaction
    // open, as long as she likes: she holds none but her own.
    auto alice = sessionAs("alice");
    alice->execute("SET idle_in_transaction_session_timeout = 0");
    alice->execute("BEGIN");
    const auto tables = ownerValue("SELECT string_agg(tablename, ',') FROM pg_tables WHERE schemaname = 'tallowmere'");
    std::stringstream names(tables);
    for (std::string table; std::getline(names, table, ',');) {
        for (const char* mode : {"ACCESS EXCLUSIVE", "EXCLUSIVE", "SHARE", "ROW EXCLUSIVE"}) {
            run(*alice, "SAVEPOINT attempt");
            EXPECT_EQ(run(*alice, "LOCK TABLE tallowmere." + table + " IN " + mode + " MODE NOWAIT"), Outcome(refused))
                << table << " " << mode;
            run(*alice, "ROLLBACK TO SAVEPOINT attempt");
        }
        for (const char* rows : {"FOR UPDATE", "FOR NO KEY UPDATE", "FOR SHARE", "FOR KEY SHARE"}) {
            run(*alice, "SAVEPOINT attempt");
            EXPECT_EQ(run(*alice, "SELECT 1 FROM tallowmere." + table + " " + rows), Outcome(refused)) << table << " " << rows;
            run(*alice, "ROLLBACK TO SAVEPOINT attempt");
        }
    }
    // She reads, and holds what the read took.
    EXPECT_EQ(run(*alice, "SELECT 1 FROM tallowmere_api.fetch_records(1::smallint, ARRAY['stats'])"), Outcome(1));
    // She counts in bob's record, and writes of her own, in the open transaction.
    EXPECT_EQ(run(*alice, updateRecord("stats", R"('{"count": {"i": 2}, "categories": {"S": ["a", "b"]}}')")), Outcome(1));
    EXPECT_EQ(run(*alice, insertRecord("1", "'A11CE-GUID'", "guid", R"('{"guid": {"s": "A11CE-GUID"}}')")), Outcome(1));
    EXPECT_EQ(run(*alice, subscribe("1", "'guids'", "guid", everyGuid)), Outcome(1));
    std::promise<void> bobDone;
    std::atomic<bool> releasedByTimeOut = false;
    std::thread holder([&] {
        if (bobDone.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
            releasedByTimeOut = true;
        }
        alice->execute("COMMIT");
    });
    // bob's saves go on meanwhile, his count in the record she counted in too.
    Record note("note", RecordID("note"));
    note.set("text", std::string("bob's"));
    const auto saved = cloudcalls::save(*bob->privateDatabase(), {note});
    Record guid("guid", RecordID("B0B-GUID"));
    guid.set("guid", std::string("B0B-GUID"));
    const auto savedGuid = cloudcalls::save(*bob->publicDatabase(), {guid});
    stats.set("count", std::int64_t(2));
    const auto counted = cloudcalls::save(*bob->publicDatabase(), {stats});
    bobDone.set_value();
    holder.join();
    EXPECT_FALSE(releasedByTimeOut);
    EXPECT_FALSE(saved.error) << saved.error->description;
    EXPECT_FALSE(savedGuid.error) << savedGuid.error->description;
    EXPECT_FALSE(counted.error) << counted.error->description;
    // Her count is hers, charged to her: the record costs bob what it did.
    EXPECT_EQ(ownerValue(statsCharge), charged);
    EXPECT_EQ(ownerValue("SELECT string_agg(owner || ' ' || count, ',' ORDER BY owner) FROM tallowmere.counts"),
              "alice 1,bob 1");
    const auto fetched = cloudcalls::fetch(*bob->publicDatabase(), {RecordID("stats")}).records.at(RecordID("stats"));
    EXPECT_EQ(fetched.get<std::int64_t>("count"), 3);
    EXPECT_EQ(fetched.get<std::vector<std::string>>("categories"), (std::vector<std::string>{"a", "b"}));
}

// A statement that takes a table's lock before it checks the role's right
// to it queues the lock behind the reads in progress, and every other
// role's reads and saves of the table behind that. alice holds a read of
// her own open and asks, on another session, for each such statement on
// every relation of the schemas: each fails at once, and bob's saves go on.
TEST_F(PostgresSecurityTest, NoStatementOfOneRoleQueuesALockThatAnotherRolesSaveWaitsOn) {
    auto bob = device("bob");
    Record note("note", RecordID("note"));
    note = cloudcalls::saveOne(*bob->privateDatabase(), note);
    std::vector<std::string> relations;
    {
        auto owner = sessionAs(PostgresCluster::superuser);
        const auto rows = owner->execute(
            "SELECT format('%I.%I', n.nspname, c.relname) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
            " ON n.oid = c.relnamespace WHERE n.nspname IN ('tallowmere', 'tallowmere_api') ORDER BY c.relkind, c.relname");
        for (int row = 0; row < rows.rows(); ++row) relations.push_back(rows.text(row, 0));
    }
    ASSERT_GT(relations.size(), 20u);
    const std::vector<std::string> statements = {
        "CREATE RULE alice_rule AS ON INSERT TO {} DO ALSO NOTHING",
        "LOCK TABLE {} IN ACCESS EXCLUSIVE MODE",
        "ALTER TABLE {} ADD COLUMN alice integer",
        "ALTER TABLE {} ENABLE ROW LEVEL SECURITY",
        "ALTER INDEX {} SET (fillfactor = 50)",
        "ALTER SEQUENCE {} RESTART",
        "CREATE TRIGGER alice_trigger BEFORE INSERT ON {} FOR EACH ROW"
        " EXECUTE FUNCTION pg_catalog.suppress_redundant_updates_trigger()",
        "CREATE INDEX ON {} ((1))",
        "CREATE POLICY alice_policy ON {} USING (true)",
        "CREATE STATISTICS alice_statistics ON name, type FROM {}",
        "TRUNCATE {}",
        "VACUUM FULL {}",
        "ANALYZE {}",
        "REINDEX TABLE {}",
        "REINDEX INDEX {}",
        "CLUSTER {}",
        "COMMENT ON TABLE {} IS 'alice'",
        "COMMENT ON INDEX {} IS 'alice'",
        "GRANT SELECT ON {} TO alice",
        "DROP TABLE {}",
        "DROP INDEX {}",
        "DROP SEQUENCE {}",
        "SELECT pg_catalog.nextval('{}')",
    };
    // Her read, left open: it holds what it took.
    auto reader = sessionAs("alice");
    reader->executeScript("SET idle_in_transaction_session_timeout = 0; BEGIN;"
                          " SELECT count(*) FROM tallowmere_api.query_records(2::smallint, 'note', 'all', NULL, NULL, NULL,"
                          " NULL, NULL, true, NULL, false, NULL, 100);");
    // What the old server let her name, each asked with no lock time-out:
    // a statement that waited for a lock waits until its own time-out.
    auto asker = sessionAs("alice");
    asker->executeScript("SET lock_timeout = 0; SET statement_timeout = '30s'");
    std::atomic<bool> asking = true;
    std::vector<std::string> slow;
    std::vector<std::string> taken;
    std::thread alice([&] {
        for (const auto& relation : relations) {
            for (auto statement : statements) {
                statement.replace(statement.find("{}"), 2, relation);
                const auto started = std::chrono::steady_clock::now();
                const auto outcome = run(*asker, statement);
                if (std::chrono::steady_clock::now() - started > std::chrono::seconds(5)) slow.push_back(statement);
                if (std::holds_alternative<int>(outcome)) taken.push_back(statement);
            }
        }
        asking = false;
    });
    // bob saves all the while, each save ending well before a queued lock
    // would have let it (his program waits five seconds for a lock).
    int saves = 0;
    std::optional<std::string> failed;
    while (asking && !failed) {
        note.set("count", std::int64_t(++saves));
        const auto started = std::chrono::steady_clock::now();
        const auto saved = cloudcalls::save(*bob->privateDatabase(), {note});
        const auto took = std::chrono::steady_clock::now() - started;
        if (saved.error) {
            failed = saved.error->textualDescription();
        } else if (took > std::chrono::seconds(4)) {
            failed = "a save took " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms";
        } else if (!saved.saved.empty()) {
            note = saved.saved.front();
        }
    }
    alice.join();
    reader->execute("ROLLBACK");
    EXPECT_FALSE(failed) << *failed;
    EXPECT_GT(saves, 0);
    EXPECT_EQ(slow, std::vector<std::string>{});
    EXPECT_EQ(taken, std::vector<std::string>{});
}

TEST_F(PostgresSecurityTest, EveryRowOfEveryTableIsChargedToItsOwnerAsItPrints) {
    // A row of every kind, as the programs of alice and bob write them ...
    auto alice = device("alice");
    auto bob = device("bob");
    const auto source = folder_.path() / "file.txt";
    std::ofstream(source) << std::string(5000, 'f');
    Record note("note", RecordID("note"));
    note.set("attachment", Asset{source});
    note.set("numbers", std::vector<std::int64_t>{1, 2, 3});
    note = cloudcalls::saveOne(*alice->privateDatabase(), note);
    Record guid("guid", RecordID("A11CE-GUID"));
    guid.set("guid", std::string("A11CE-GUID"));
    cloudcalls::saveOne(*alice->publicDatabase(), guid);
    Record user = *cloudcalls::userRecord(*alice).record;
    user.set("guid", std::string("A11CE-GUID"));
    cloudcalls::saveOne(*alice->publicDatabase(), user);
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::string("x.example/feed"));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{"a"});
    cloudcalls::saveOne(*alice->publicDatabase(), stats);
    QuerySubscription everyGuid;
    everyGuid.subscriptionID = "guids";
    everyGuid.recordType = "guid";
    everyGuid.notificationInfo.desiredKeys = std::vector<std::string>{"guid", "long"};
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*alice->publicDatabase(), {everyGuid}));
    // Each device makes its push channel as it starts listening: here at once.
    for (const char* role : {"alice", "bob", "writer"}) EXPECT_EQ(sqlAs(role, "SELECT tallowmere_api.channel()"), Outcome(1));
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.write_value('k', '\"v\"', 'd')"), Outcome(1));
    // ... changed by their owner, by another role, and by the saves of another role.
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.write_value('k', repeat('w', 3000), 'd')"), Outcome(1));
    EXPECT_EQ(sqlAs("alice", updateRecord("note", "jsonb_build_object('grown', jsonb_build_object('s', repeat('g', 20000)))")),
              Outcome(1));
    EXPECT_EQ(sqlAs("bob", updateRecord("stats", R"('{"count": {"i": 2}, "categories": {"S": ["a", "b"]}}')")), Outcome(1));
    Record bobsGuid("guid", RecordID("B0B-GUID"));
    bobsGuid.set("guid", std::string("B0B-GUID"));
    bobsGuid.set("long", std::string(100000, 'l'));
    cloudcalls::saveOne(*bob->publicDatabase(), bobsGuid);
    Record verified = cloudcalls::fetch(*device("writer")->publicDatabase(), {RecordID("A11CE-GUID")})
                          .records.at(RecordID("A11CE-GUID"));
    verified.set("verified", true);
    cloudcalls::saveOne(*device("writer")->publicDatabase(), verified);

    // Every table of the schema: the operator's own, which no role writes,
    // or one whose rows are measured and charged at every write.
    const std::set<std::string> operators = {"meta", "limits", "usage"};
    auto owner = sessionAs(PostgresCluster::superuser);
    const auto tables = owner->execute("SELECT tablename FROM pg_tables WHERE schemaname = 'tallowmere' ORDER BY 1");
    std::map<std::string, std::int64_t> charged;
    for (int row = 0; row < tables.rows(); ++row) {
        const std::string table = tables.text(row, 0);
        const std::string name = "tallowmere." + table;
        if (operators.count(table)) {
            EXPECT_EQ(owner->execute("SELECT has_table_privilege('tallowmere_user', '" + name +
                                     "', 'INSERT, UPDATE, DELETE, TRUNCATE')").text(0, 0),
                      "f")
                << table;
            continue;
        }
        EXPECT_EQ(owner->execute("SELECT string_agg(tgname, ',' ORDER BY tgname) FROM pg_trigger WHERE tgrelid = '" + name +
                                 "'::regclass AND tgname IN ('tallowmere_measure', 'tallowmere_charge') AND tgenabled = 'O'")
                      .text(0, 0),
                  "tallowmere_charge,tallowmere_measure")
            << table;
        // Each row costs the text a reader reads of it (what the server
        // fills in after measuring, a stored file's key, is a few bytes).
        const auto rows = owner->execute("SELECT count(*), count(*) FILTER (WHERE stored_bytes IS NULL OR stored_bytes <"
                                         " octet_length(t::text) - 64) FROM " + name + " t");
        EXPECT_GT(rows.integer(0, 0), 0) << table << " holds no row: the test writes none there";
        EXPECT_EQ(rows.integer(0, 1), 0) << table;
        const auto owners = owner->execute("SELECT owner, sum(stored_bytes) FROM " + name + " GROUP BY owner");
        for (int o = 0; o < owners.rows(); ++o) {
            // Pushes are added to their writer's total at its checks.
            if (table != "pushes") charged[owners.text(o, 0)] += owners.integer(o, 1);
        }
    }
    EXPECT_GT(charged["alice"], 5000 * 2 + 20000 + 3000);
    const auto totals = [&] {
        std::map<std::string, std::int64_t> found;
        const auto rows = owner->execute("SELECT owner, bytes FROM tallowmere.usage WHERE bytes > 0");
        for (int row = 0; row < rows.rows(); ++row) found[rows.text(row, 0)] = rows.integer(row, 1);
        return found;
    };
    EXPECT_EQ(totals(), charged);
    // A push is kept no larger than its bound, its fields left out.
    EXPECT_EQ(ownerValue("SELECT max(stored_bytes) <= " + std::to_string(cloud::PostgresSchema::maximumPushBytes + 1024) +
                         " FROM tallowmere.pushes WHERE owner = 'alice'"),
              "t");
    // Installing again measures every row afresh: the same totals, but for
    // the verifier's mark, which the room charged for it holds.
    installAgain();
    const auto recounted = totals();
    ASSERT_EQ(recounted.size(), charged.size());
    for (const auto& [role, bytes] : charged) {
        EXPECT_GE(recounted.at(role), bytes) << role;
        EXPECT_LE(recounted.at(role), bytes + static_cast<std::int64_t>(cloud::PostgresSchema::guidRoom)) << role;
    }
}

// Installing again measures every row without holding the tables meanwhile,
// and rewrites only the rows whose charge it changes: a table of rows
// charged as they print keeps every row as it was.
TEST_F(PostgresSecurityTest, InstallingAgainRewritesOnlyTheRowsWhoseChargeItChanges) {
    auto alice = device("alice");
    for (int i = 0; i < 20; ++i) {
        Record note("note", RecordID("note" + std::to_string(i)));
        note.set("text", std::string(1000, 'n'));
        cloudcalls::saveOne(*alice->privateDatabase(), note);
    }
    ASSERT_EQ(sqlAs("alice", "SELECT tallowmere_api.write_value('k', 'v', 'd')"), Outcome(1));
    // One row charged as an older version would have charged it.
    writeUnchecked("UPDATE tallowmere.records SET stored_bytes = 1 WHERE name = 'note0'");
    const std::string versions = "SELECT string_agg(name || ' ' || xmin, ',' ORDER BY name) FROM tallowmere.records"
                                 " WHERE name <> 'note0'";
    const auto before = ownerValue(versions);
    const auto total = ownerValue("SELECT bytes FROM tallowmere.usage WHERE owner = 'alice'");
    installAgain();
    EXPECT_EQ(ownerValue(versions), before);
    // The one measured again costs what its like, saved as it is, costs.
    const auto charge = [&](const std::string& name) {
        return std::stoll(ownerValue("SELECT stored_bytes FROM tallowmere.records WHERE name = '" + name + "'"));
    };
    EXPECT_NEAR(charge("note0"), charge("note1"), 8);
    // Her total, counted afresh, is what her rows were charged all along.
    EXPECT_EQ(ownerValue("SELECT bytes FROM tallowmere.usage WHERE owner = 'alice'"), total);
}

TEST_F(PostgresSecurityTest, NoOutputSettingOfASessionChangesWhatItsRowsAreCharged) {
    // What a session may set that changes how a row prints.
    const struct {
        const char* name;
        const char* settings;
    } sessions[] = {
        {"plain", ""},
        {"escaped bytes", "SET bytea_output = 'escape'"},
        {"sql dates", "SET DateStyle = 'SQL, DMY'; SET TimeZone = 'Asia/Kathmandu'"},
        {"german dates", "SET DateStyle = 'German'"},
        {"postgres dates", "SET DateStyle = 'Postgres'; SET TimeZone = 'America/St_Johns'"},
        {"intervals and floats", "SET IntervalStyle = 'sql_standard'; SET extra_float_digits = -15"},
        {"latin1", "SET client_encoding = 'LATIN1'"},
    };
    constexpr int fileBytes = 100000;
    for (const auto& s : sessions) {
        auto session = sessionAs("alice");
        session->executeScript(s.settings);
        const std::string name = std::string("'") + s.name + "'";
        const std::string file = "tallowmere_api.store_asset(convert_to(repeat('a', " + std::to_string(fileBytes) + "), 'UTF8'))";
        EXPECT_EQ(run(*session, insertRecord("2", name, "note", "jsonb_build_object('file', jsonb_build_object('a', " + file + "))")),
                  Outcome(1))
            << s.name;
        EXPECT_EQ(run(*session, "SELECT tallowmere_api.write_value(" + name + ", 'v', 'd')"), Outcome(1)) << s.name;
    }
    // What each session's record, stored file and value cost her.
    const auto charges = [&] {
        std::map<std::string, std::string> found;
        auto owner = sessionAs(PostgresCluster::superuser);
        const auto rows = owner->execute(
            "SELECT r.name, r.stored_bytes, a.stored_bytes, v.stored_bytes FROM tallowmere.records r"
            " JOIN tallowmere.assets a ON a.key = ANY(r.assets) JOIN tallowmere.kv v ON v.owner = r.owner AND v.key = r.name");
        for (int row = 0; row < rows.rows(); ++row) {
            found[rows.text(row, 0)] = "record " + rows.text(row, 1) + ", file " + rows.text(row, 2) + ", value " +
                                       rows.text(row, 3);
            // A stored file is read as hexadecimal text.
            EXPECT_GE(rows.integer(row, 2), 2 * fileBytes) << rows.text(row, 0);
        }
        return found;
    };
    const auto charged = charges();
    EXPECT_EQ(charged.size(), std::size(sessions));
    const auto total = ownerValue("SELECT bytes FROM tallowmere.usage WHERE owner = 'alice'");
    // Installing again measures every row as a plain session prints it: to the same charges.
    installAgain();
    const auto measured = charges();
    for (const auto& s : sessions) EXPECT_EQ(measured.at(s.name), charged.at(s.name)) << s.name;
    EXPECT_EQ(ownerValue("SELECT bytes FROM tallowmere.usage WHERE owner = 'alice'"), total);
}

TEST_F(PostgresSecurityTest, ListsReadersWalkHaveACountBound) {
    const auto values = [](int count) {
        return subscribe("1", "'feeds'", "feed_stats",
                         "jsonb_build_object('options', 3, 'info', '{}'::jsonb, 'predicate', jsonb_build_object('kind',"
                         " 'in', 'key', 'url', 'values', (SELECT jsonb_agg(g::text) FROM generate_series(1, " +
                             std::to_string(count) + ") g)))");
    };
    const auto bound = static_cast<int>(cloud::PostgresSchema::maximumPredicateValues);
    EXPECT_EQ(sqlAs("alice", values(bound + 1)), Outcome(tooLarge));
    EXPECT_EQ(sqlAs("alice", values(bound)), Outcome(1));
    // The values are looked up, not walked: a matching save pushes.
    auto bob = device("bob");
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::to_string(bound));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{});
    cloudcalls::saveOne(*bob->publicDatabase(), stats);
    EXPECT_EQ(ownerValue("SELECT count(*) FROM tallowmere.pushes WHERE owner = 'alice'"), "1");
}

TEST_F(PostgresSecurityTest, InsertingUnderAKeyTellsNothingOfOtherRolesKeys) {
    auto bob = device("bob");
    const std::string held = saveAPrivateFile(*bob);
    const std::string free = std::string(32, 'e');
    const auto tryKey = [&](const std::string& key) {
        std::string refusal = refusalAs("alice", "INSERT INTO tallowmere.assets(key, bytes) VALUES ('" + key + "', 'x')");
        refusal = refusal.substr(0, refusal.find("\nLINE"));
        const auto at = refusal.find(key);
        if (at != std::string::npos) refusal.replace(at, key.size(), "<key>");
        return refusal;
    };
    EXPECT_EQ(tryKey(held), tryKey(free));
    EXPECT_EQ(tryKey(held).find("duplicate"), std::string::npos);
}

TEST_F(PostgresSecurityTest, ARoleDeletesItsOwnStoredFilesAndGetsTheirRoomBack) {
    auto alice = device("alice");
    // Her push channel, which her device makes when it starts listening, is charged too.
    ASSERT_EQ(sqlAs("alice", "SELECT tallowmere_api.channel()"), Outcome(1));
    const auto total = [&] { return std::stoll(ownerValue("SELECT bytes FROM tallowmere.usage WHERE owner = 'alice'")); };
    const auto first = folder_.path() / "first.txt";
    const auto second = folder_.path() / "second.txt";
    std::ofstream(first) << std::string(100000, '1');
    std::ofstream(second) << std::string(100000, '2');
    Record note("note", RecordID("note"));
    note.set("attachment", Asset{first});
    note = cloudcalls::saveOne(*alice->privateDatabase(), note);
    const auto withOne = total();
    // A file the record no longer names goes with the save that let go of it
    // (the record's text differs by its date's digits only).
    note.set("attachment", Asset{second});
    note = cloudcalls::saveOne(*alice->privateDatabase(), note);
    EXPECT_EQ(ownerValue("SELECT count(*) FROM tallowmere.assets"), "1");
    EXPECT_NEAR(total(), withOne, 8);
    // Others' files are not hers to delete; her own are, and so are her synced values.
    const auto held = ownerValue("SELECT key FROM tallowmere.assets");
    EXPECT_EQ(sqlAs("bob", "SELECT 1 WHERE tallowmere_api.delete_asset('" + held + "')"), Outcome(0));
    EXPECT_EQ(sqlAs("alice", storeAsset("convert_to(repeat('s', 100000), 'UTF8')")), Outcome(1));
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.write_value('kept', repeat('v', 100000), 'd')"), Outcome(1));
    EXPECT_GT(total(), withOne + 300000);
    const auto unnamed = ownerValue("SELECT a.key FROM tallowmere.assets a WHERE NOT EXISTS"
                                    " (SELECT 1 FROM tallowmere.records r WHERE r.assets @> ARRAY[a.key])");
    EXPECT_EQ(sqlAs("alice", "SELECT 1 WHERE tallowmere_api.delete_asset('" + unnamed + "')"), Outcome(1));
    EXPECT_EQ(sqlAs("bob", "SELECT 1 WHERE tallowmere_api.delete_value('kept')"), Outcome(0));
    EXPECT_EQ(sqlAs("alice", "SELECT 1 WHERE tallowmere_api.delete_value('kept')"), Outcome(1));
    EXPECT_NEAR(total(), withOne, 8);
}

// Numbers as long as they print: "1e131071" takes a few bytes and prints 131 072 characters.
std::string longNumbers(int count) {
    return "jsonb_build_object('n', jsonb_build_object('I', (SELECT jsonb_agg('1e131071'::jsonb) FROM"
           " generate_series(1, " + std::to_string(count) + "))))";
}

TEST_F(PostgresSecurityTest, NoTypeTableOrFunctionOfASessionChangesWhatItIsCharged) {
    // A database whose "public" every role may create in, as older clusters have it.
    ASSERT_FALSE(cluster_->execute(database_, "GRANT CREATE ON SCHEMA public TO PUBLIC"));
    auto bob = device("bob");
    Record stats("feed_stats", RecordID("stats"));
    stats.set("url", std::string("x.example/feed"));
    stats.set("count", std::int64_t(1));
    stats.set("categories", std::vector<std::string>{});
    cloudcalls::saveOne(*bob->publicDatabase(), stats);
    const auto total = [&](const std::string& role) {
        return std::stoll(ownerValue("SELECT coalesce(sum(bytes), 0) FROM tallowmere.usage WHERE owner = '" + role + "'"));
    };
    // bob's device makes its push channel, a row he pays for, as it starts
    // listening, whenever that is: here at once.
    ASSERT_EQ(sqlAs("bob", "SELECT tallowmere_api.channel()"), Outcome(1));
    const auto bobs = total("bob");

    // alice's session: "text" a short type of hers, a catalog of tables that
    // names her their owner, and a measure of length that says 1, found
    // before the server's own.
    auto alice = sessionAs("alice");
    alice->executeScript(
        "CREATE DOMAIN pg_temp.text AS pg_catalog.varchar(40);"
        " CREATE TEMP TABLE pg_class AS SELECT c.oid, (SELECT r.oid FROM pg_catalog.pg_roles r WHERE r.rolname = 'alice')"
        " AS relowner, c.relname FROM pg_catalog.pg_class c;"
        " CREATE FUNCTION public.octet_length(pg_catalog.text) RETURNS integer LANGUAGE sql AS 'SELECT 1';"
        " CREATE FUNCTION public.octet_length(pg_catalog.varchar) RETURNS integer LANGUAGE sql AS 'SELECT 1';"
        " CREATE FUNCTION public.octet_length(pg_catalog.bytea) RETURNS integer LANGUAGE sql AS 'SELECT 1';"
        " SET search_path = pg_temp, public, pg_catalog;");
    const auto before = total("alice");
    EXPECT_EQ(run(*alice, insertRecord("2", "'big'", "note",
                                       "jsonb_build_object('text', jsonb_build_object('s', repeat('t', 1000000)))")),
              Outcome(1));
    EXPECT_EQ(run(*alice, insertRecord("2", "'numbers'", "note", longNumbers(20))), Outcome(1));
    EXPECT_EQ(run(*alice, insertRecord("2", "'more numbers'", "note", longNumbers(130))), Outcome(tooLarge));
    EXPECT_EQ(run(*alice, insertRecord("1", "'_' || md5(current_user)", "Users", longNumbers(130))), Outcome(tooLarge));
    EXPECT_EQ(run(*alice, "SELECT tallowmere_api.write_value('k', repeat('v', 500000), 'd')"), Outcome(1));
    EXPECT_EQ(run(*alice, storeAsset("convert_to(repeat('a', 300000), 'UTF8')")), Outcome(1));
    // Her count in bob's record is hers to pay, however her catalog names its owner.
    EXPECT_EQ(run(*alice, updateRecord("stats", R"('{"count": {"i": 2}, "categories": {"S": ["a"]}}')")), Outcome(1));
    EXPECT_GT(total("alice") - before, 1'000'000 + 20 * 131'072 + 500'000 + 2 * 300'000);
    EXPECT_EQ(total("bob"), bobs);
    // bob's saves go on as before, his own SQL untouched by hers in "public".
    stats = cloudcalls::fetch(*bob->publicDatabase(), {RecordID("stats")}).records.at(RecordID("stats"));
    EXPECT_EQ(stats.get<std::int64_t>("count"), 2);
    stats.set("count", std::int64_t(3));
    EXPECT_EQ(cloudcalls::saveOne(*bob->publicDatabase(), stats).get<std::int64_t>("count"), 3);
    Record user = *cloudcalls::userRecord(*bob).record;
    EXPECT_EQ(user.recordID().recordName, "_" + ownerValue("SELECT md5('bob')"));
}

TEST_F(PostgresSecurityTest, WhatAPushCarriesIsBoundedAndCountsInItsWritersTotal) {
    ASSERT_FALSE(cluster_->execute(database_, "UPDATE tallowmere.limits SET value = 400000 WHERE key = 'role_storage_bytes'"));
    // bob asks for every "guid" record with its "long" field.
    QuerySubscription guids;
    guids.subscriptionID = "guids";
    guids.recordType = "guid";
    guids.notificationInfo.desiredKeys = std::vector<std::string>{"long"};
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*device("bob")->publicDatabase(), {guids}));

    auto alice = sessionAs("alice");
    const std::string guid = insertRecord("1", "'A11CE-GUID'", "guid", R"('{"guid": {"s": "A11CE-GUID"}}')");
    // Her device's name rode on every push.
    alice->execute("SELECT set_config('tallowmere.device', repeat('d', 10000000), false)");
    EXPECT_EQ(run(*alice, guid), Outcome(tooLarge));
    alice->execute("SELECT set_config('tallowmere.device', repeat('d', " +
                   std::to_string(cloud::PostgresSchema::maximumDeviceBytes) + "), false)");
    EXPECT_EQ(run(*alice, guid), Outcome(1));
    // Saves that each shrink her record still push to bob: past her total they are refused.
    Outcome outcome = 1;
    int saves = 0;
    for (int length = 15000; length > 14000 && outcome == Outcome(1); --length, ++saves) {
        outcome = run(*alice, updateRecord("A11CE-GUID", "jsonb_build_object('long', jsonb_build_object('s', repeat('l', " +
                                                             std::to_string(length) + ")))"));
    }
    EXPECT_EQ(outcome, Outcome(tooLarge));
    EXPECT_LT(saves, 30);
    EXPECT_LE(std::stoll(ownerValue("SELECT sum(stored_bytes) FROM tallowmere.pushes WHERE writer_role = 'alice'")), 400000);
    EXPECT_EQ(ownerValue("SELECT max(stored_bytes) <= " + std::to_string(cloud::PostgresSchema::maximumPushBytes + 1024) +
                         " FROM tallowmere.pushes"),
              "t");
    // Room freed, she saves again.
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.delete_record(1::smallint, 'A11CE-GUID')"), Outcome(1));
    ASSERT_FALSE(cluster_->execute(database_, "DELETE FROM tallowmere.pushes WHERE writer_role = 'alice'"));
    EXPECT_EQ(sqlAs("alice", guid), Outcome(1));
}

TEST_F(PostgresSecurityTest, UserRolesHoldNoPrivilegeButReadingOnAnyTableOfTheSchema) {
    const std::string users = " FROM pg_catalog.pg_roles u WHERE NOT u.rolsuper AND (u.rolname = 'tallowmere_user'"
                              " OR pg_has_role(u.oid, 'tallowmere_user', 'MEMBER'))";
    const std::string relations = " JOIN pg_catalog.pg_class c ON c.relnamespace = 'tallowmere'::regnamespace";
    EXPECT_EQ(ownerValue("SELECT coalesce(string_agg(u.rolname || ' ' || c.relname || ' ' || p.privilege, ', '), '')" +
                         users.substr(0, users.find(" WHERE")) + relations +
                         " CROSS JOIN unnest(ARRAY['INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) p(privilege)" +
                         users.substr(users.find(" WHERE")) +
                         " AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND (has_table_privilege(u.oid, c.oid, p.privilege)"
                         " OR (p.privilege IN ('INSERT', 'UPDATE', 'REFERENCES')"
                         " AND has_any_column_privilege(u.oid, c.oid, p.privilege)))"),
              "");
    EXPECT_EQ(ownerValue("SELECT coalesce(string_agg(u.rolname || ' ' || c.relname, ', '), '')" +
                         users.substr(0, users.find(" WHERE")) + relations + users.substr(users.find(" WHERE")) +
                         " AND c.relkind = 'S' AND has_sequence_privilege(u.oid, c.oid, 'USAGE, UPDATE')"),
              "");
    // Nor can they name what is there.
    EXPECT_EQ(ownerValue("SELECT coalesce(string_agg(u.rolname || ' ' || s.name || ' ' || p.privilege, ', '), '')" +
                         users.substr(0, users.find(" WHERE")) +
                         " CROSS JOIN (VALUES ('tallowmere', 'USAGE'), ('tallowmere', 'CREATE'), ('tallowmere_api', 'CREATE'))"
                         " p(name, privilege) CROSS JOIN LATERAL (SELECT p.name) s" +
                         users.substr(users.find(" WHERE")) + " AND has_schema_privilege(u.oid, s.name, p.privilege)"),
              "");
}

TEST_F(PostgresSecurityTest, EveryFunctionOfTheSchemaNamesWhatItUsesInAFixedPath) {
    EXPECT_EQ(ownerValue("SELECT coalesce(string_agg(p.oid::regprocedure::text, ', '), '') FROM pg_catalog.pg_proc p"
                         " WHERE p.pronamespace IN ('tallowmere'::regnamespace, 'tallowmere_api'::regnamespace)"
                         " AND NOT coalesce('search_path=pg_catalog, pg_temp' = ANY(p.proconfig), false)"),
              "");
    // Roles run the reads, the write path and the channel; nothing of the tables' schema.
    const auto runnable = [&](const std::string& schema) {
        return ownerValue("SELECT coalesce(string_agg(p.proname, ',' ORDER BY p.proname), '') FROM pg_catalog.pg_proc p"
                          " WHERE p.pronamespace = '" + schema + "'::regnamespace"
                          " AND has_function_privilege('tallowmere_user', p.oid, 'EXECUTE')");
    };
    EXPECT_EQ(runnable("tallowmere"), "");
    EXPECT_EQ(runnable("tallowmere_api"),
              "asset,change_cursors,channel,delete_asset,delete_record,delete_subscription,delete_value,fetch_records,"
              "insert_record,pushes_after,query_records,save_subscription,schema_version,store_asset,subscriptions,"
              "synced_values,update_record,user_record,values_after,write_value");
}

}  // namespace
}  // namespace tallowmere::test
