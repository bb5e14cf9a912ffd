#include <gtest/gtest.h>

#include "FeedListDevice.h"
#include "platform/cloud/postgres/PostgresConnection.h"
#include "support/PostgresCluster.h"

namespace tallowmere {
namespace {

using cloud::PostgresConnection;
using cloud::PostgresFailure;
using Texts = std::vector<std::string>;

// One role's identity as its program holds it, against what another role
// writes with plain SQL before or after.
class PostgresIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        cluster_ = test::PostgresCluster::shared(&problem);
        if (!cluster_ && !test::PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed: " << problem;
        ASSERT_TRUE(cluster_) << "no PostgreSQL server can run here: " << problem;
        database_ = cluster_->newDatabase();
    }
    std::shared_ptr<cloud::Container> container(const std::string& role, const std::string& password = {}) {
        auto configuration = cloud::Configuration::postgres(cluster_->connectionString(database_, role, password));
        configuration.assetCacheDirectory = folder_.path() / ("assets-" + role);
        return cloud::Container::make(configuration);
    }
    // The SQLSTATE a statement of the role fails with; empty when it runs.
    std::string sqlAs(const std::string& role, const std::string& sql) {
        try {
            PostgresConnection::open(cluster_->connectionString(database_, role))->execute(sql);
            return {};
        } catch (const PostgresFailure& failure) {
            return failure.sqlState();
        }
    }
    std::string firstValueAs(const std::string& role, const std::string& sql, const std::string& password = {}) {
        const auto rows = PostgresConnection::open(cluster_->connectionString(database_, role, password))->execute(sql);
        return rows.rows() == 0 ? std::string() : rows.text(0, 0);
    }

    test::PostgresCluster* cluster_ = nullptr;
    test::TempDir folder_;
    std::string database_;
};

TEST_F(PostgresIdentityTest, AUserRecordPlantedForAnotherRoleIsRefusedAndNeverTaken) {
    // Roles write through the server's functions, which check what they write.
    EXPECT_EQ(sqlAs("bob", "SELECT tallowmere_api.insert_record(1::smallint, '_' || md5('carol'), 'Users',"
                           " '{\"guid\": {\"s\": \"B0B-GUID\"}}')"),
              "42501");
    // Nor may another type hold the name the user record will need.
    EXPECT_EQ(sqlAs("bob", "SELECT tallowmere_api.insert_record(1::smallint, '_' || md5('carol'), 'note', '{}')"), "42501");

    test::CloudDevice carol(container("carol", test::PostgresCluster::carolPassword));
    const auto guid = test::await<std::optional<std::string>>([&](auto done) { carol.user->getGUID(done); });
    ASSERT_TRUE(guid);
    EXPECT_NE(*guid, "B0B-GUID");
    EXPECT_EQ(firstValueAs("carol", "SELECT type FROM tallowmere_api.user_record()", test::PostgresCluster::carolPassword),
              "Users");
    EXPECT_EQ(firstValueAs("bob", "SELECT count(*) FROM tallowmere_api.fetch_records(1::smallint, ARRAY['_' || md5('carol')])"),
              "0");
}

TEST_F(PostgresIdentityTest, AGUIDRecordOfAnotherRoleIsNeverReturnedForTheGUID) {
    {
        test::FeedListDevice bob(container("bob"));
        bob.add("https://bob.example/feed");
        bob.sync();
    }
    // alice reads bob's GUID off his public record and writes a list of her
    // own under it, named to sort first.
    const std::string guid = firstValueAs("alice", "SELECT name FROM tallowmere_api.query_records(1::smallint, 'guid', 'all', NULL, NULL,"
                                                 " NULL, NULL, NULL, true, NULL, false, NULL, 10)");
    ASSERT_FALSE(guid.empty());
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.insert_record(1::smallint, '!', 'guid',"
                             " '{\"guid\": {\"s\": \"" + guid + "\"}, \"feeds\": {\"S\": [\"https://alice.example/feed\"]}}')"),
              "42501");
    // A GUID claimed in a user record is held before any "guid" record names it.
    test::CloudDevice dave(container("outside"));
    const auto daveGUID = test::await<std::optional<std::string>>([&](auto done) { dave.user->getGUID(done); });
    ASSERT_TRUE(daveGUID);
    EXPECT_EQ(sqlAs("alice", "SELECT tallowmere_api.insert_record(1::smallint, '" + *daveGUID + "', 'guid', '{}')"), "42501");

    // bob's second device takes his list in its first reconciliation, and keeps its own feed.
    test::FeedListDevice second(container("bob"));
    second.add("https://second.example/feed");
    second.sync();
    EXPECT_EQ(second.feeds(), (Texts{"https://bob.example/feed", "https://second.example/feed"}));
}

}  // namespace
}  // namespace tallowmere
