#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/PostgresCluster.h"
#include "support/TempDir.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/cloud/postgres/PostgresConnection.h"

namespace tallowmere::test {

// A database of its own on the shared throwaway cluster, with the program's
// tables installed, and the devices and sessions of its roles.
class PostgresDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        cluster_ = PostgresCluster::shared(&problem);
        if (!cluster_ && !PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed: " << problem;
        ASSERT_TRUE(cluster_) << "no PostgreSQL server can run here: " << problem;
        database_ = cluster_->databaseFor(folder_.path());
    }
    cloud::Configuration configuration(const std::string& role, const std::string& password = {}) {
        auto configuration = cloud::Configuration::postgres(cluster_->connectionString(database_, role, password));
        configuration.assetCacheDirectory = folder_.path() / ("assets-" + role);
        return configuration;
    }
    std::shared_ptr<cloud::Container> device(const std::string& role) {
        devices_.push_back(cloud::Container::make(configuration(role)));
        return devices_.back();
    }
    // A session of the role, for a transaction or a temporary table of its own.
    std::unique_ptr<cloud::PostgresConnection> sessionAs(const std::string& role, const std::string& password = {}) {
        return cloud::PostgresConnection::open(cluster_->connectionString(database_, role, password));
    }

    PostgresCluster* cluster_ = nullptr;
    TempDir folder_;
    std::string database_;
    std::vector<std::shared_ptr<cloud::Container>> devices_;
};

}  // namespace tallowmere::test
