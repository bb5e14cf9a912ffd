#include <string>

#include "CloudTestSupport.h"
#include "PostgresDatabaseTest.h"
#include "platform/cloud/postgres/PostgresConnection.h"
#include "platform/cloud/postgres/PostgresSchema.h"

namespace tallowmere::test {
namespace {

using cloud::PostgresConnection;
using cloud::PostgresFailure;

// What a role is charged against what its rows take on disk, and what a
// write refused at the role's total leaves behind.
class PostgresChargeTest : public PostgresDatabaseTest {
protected:
    void SetUp() override {
        PostgresDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Nothing gives pages back meanwhile: what a write left stays measurable.
        ASSERT_FALSE(cluster_->execute(database_, "DO $$ DECLARE t text; BEGIN FOR t IN SELECT tablename FROM pg_tables"
                                                  " WHERE schemaname = 'tallowmere' LOOP EXECUTE format('ALTER TABLE"
                                                  " tallowmere.%I SET (autovacuum_enabled = off)', t); END LOOP; END $$"));
    }
    // The SQLSTATE a statement fails with, or "" when it runs.
    static std::string failureOf(PostgresConnection& session, const std::string& sql) {
        try {
            session.execute(sql);
            return {};
        } catch (const PostgresFailure& failure) {
            return failure.sqlState();
        }
    }
    std::int64_t ownerNumber(const std::string& sql) {
        return sessionAs(PostgresCluster::superuser)->execute(sql).integer(0, 0);
    }
    // Every page of the schema's tables, their indexes and stored chunks.
    std::int64_t onDisk() {
        return ownerNumber("SELECT sum(pg_total_relation_size(c.oid))::bigint FROM pg_catalog.pg_class c"
                           " WHERE c.relnamespace = 'tallowmere'::regnamespace AND c.relkind = 'r'");
    }
    std::int64_t written() { return ownerNumber("SELECT pg_current_wal_insert_lsn() - '0/0'::pg_lsn"); }
    // What the role is charged: its rows' total and the pushes its saves wrote.
    std::int64_t charged(const std::string& role) {
        return ownerNumber("SELECT coalesce((SELECT bytes FROM tallowmere.usage WHERE owner = '" + role +
                           "'), 0) + (SELECT coalesce(sum(stored_bytes), 0) FROM tallowmere.pushes WHERE writer_role = '" +
                           role + "')");
    }
    void setTotal(std::int64_t bytes) {
        ASSERT_FALSE(cluster_->execute(database_, "UPDATE tallowmere.limits SET value = " + std::to_string(bytes) +
                                                      " WHERE key = 'role_storage_bytes'"));
    }
};

constexpr const char* pastTheTotal = "54000";

// A public "note" saved with a text of `bytes`, under a name of its own.
std::string publicNote(const std::string& name, int bytes) {
    return "SELECT tallowmere_api.insert_record(1::smallint, " + name + ", 'note', jsonb_build_object('text',"
           " jsonb_build_object('s', repeat('n', " + std::to_string(bytes) + "))))";
}

TEST_F(PostgresChargeTest, ASaveRefusedAtTheTotalWritesNeitherItsRecordNorItsPushes) {
    // Bob's subscriptions each take a copy of every public note's text.
    auto bob = sessionAs("bob");
    for (int i = 0; i < static_cast<int>(cloud::PostgresSchema::maximumSubscriptions); ++i) {
        ASSERT_EQ(failureOf(*bob, "SELECT tallowmere_api.save_subscription(1::smallint, 'notes" + std::to_string(i) +
                                      "', 'note', '{\"options\": 3, \"predicate\": {\"kind\": \"all\"},"
                                      " \"info\": {\"desiredKeys\": [\"text\"]}}')"),
                  "");
    }
    // Alice's first note and its pushes fit; the next note would, its pushes not.
    setTotal(100000);
    auto alice = sessionAs("alice");
    ASSERT_EQ(failureOf(*alice, publicNote("'first'", 1500)), "");
    ASSERT_GT(charged("alice"), 32 * 1500);
    const auto disk = onDisk();
    const auto wal = written();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(failureOf(*alice, publicNote("'refused " + std::to_string(i) + "'", 1500)), pastTheTotal) << i;
    }
    EXPECT_LE(onDisk() - disk, 4 * 8192);
    EXPECT_LE(written() - wal, 1024 * 1024);
    EXPECT_EQ(ownerNumber("SELECT count(*) FROM tallowmere.pushes"), 32);
}

TEST_F(PostgresChargeTest, ASubscriptionRefusedAtTheTotalWritesNothing) {
    setTotal(100000);
    auto alice = sessionAs("alice");
    // Ten thousand values to look a feed's address up in: the bound's largest.
    const std::string large = "(SELECT jsonb_build_object('options', 3, 'info', '{}'::jsonb, 'predicate',"
                              " jsonb_build_object('kind', 'in', 'key', 'feed_url', 'values', jsonb_agg(md5(g::text))))"
                              " FROM generate_series(1, 10000) g)";
    const auto disk = onDisk();
    const auto wal = written();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(failureOf(*alice, "SELECT tallowmere_api.save_subscription(2::smallint, 'feeds" + std::to_string(i) +
                                        "', 'article', " + large + ")"),
                  pastTheTotal)
            << i;
    }
    EXPECT_LE(onDisk() - disk, 2 * 8192);
    EXPECT_LE(written() - wal, 256 * 1024);
}

// Rows of a few bytes each: what every row takes besides its text, its
// header and its index entries, is what most of their room goes to.
TEST_F(PostgresChargeTest, SmallRowsOfEveryShapeTakeNoMoreThanTwiceTheirChargeOnDisk) {
    // Each written in statements of 500 rows ($1 the first row's number),
    // as saves come: one statement's changes of the role's total build up.
    const struct {
        const char* shape;
        int rows;
        std::string sql;
    } shapes[] = {
        {"short synced values", 5000,
         "SELECT count(*) FROM (SELECT tallowmere_api.write_value('key' || g, 'v' || g, 'device')"
         " FROM generate_series($1::int, $1::int + 499) g) written"},
        {"records with long names", 2000,
         "SELECT count(*) FROM generate_series($1::int, $1::int + 499) g,"
         " tallowmere_api.insert_record(2::smallint, repeat(md5(g::text), 6), 'note', '{}')"},
        {"one-byte files", 2000, "SELECT count(tallowmere_api.store_asset('\\x01'::bytea)) FROM generate_series($1::int, $1::int + 499) g"},
        {"empty records", 5000,
         "SELECT count(*) FROM generate_series($1::int, $1::int + 499) g,"
         " tallowmere_api.insert_record(2::smallint, 'empty' || g, 'note', '{}')"},
    };
    auto alice = sessionAs("alice");
    for (const auto& s : shapes) {
        const auto disk = onDisk();
        const auto charge = charged("alice");
        for (int first = 1; first <= s.rows; first += 500) {
            ASSERT_EQ(alice->execute(s.sql, {std::to_string(first)}).integer(0, 0), 500) << s.shape;
        }
        const auto taken = onDisk() - disk;
        const auto added = charged("alice") - charge;
        EXPECT_LE(taken, 2 * added) << s.shape << ": " << taken << " bytes on disk, " << added << " charged";
    }
    // Installing again measures every row as its write was charged.
    const auto total = charged("alice");
    ASSERT_FALSE(cloud::PostgresSchema::install(cluster_->connectionString(database_, PostgresCluster::superuser)));
    EXPECT_EQ(charged("alice"), total);
}

}  // namespace
}  // namespace tallowmere::test
