#pragma once

#include <filesystem>
#include <string>

#include "support/PostgresCluster.h"

namespace tallowmere::test {

// The cloud of account "alice" on a backing: the embedded file in `folder`
// ("file"), or a database of the throwaway PostgreSQL cluster made for
// `folder` ("postgres"). `skip` says why the backing cannot be had here (no
// PostgreSQL installed); `failure` that it should have been.
struct AliceCloud {
    std::string connection;
    std::string database;
    std::string skip;
    std::string failure;
};

inline AliceCloud aliceCloud(const std::string& backing, const std::filesystem::path& folder) {
    AliceCloud cloud;
    if (backing != "postgres") {
        cloud.connection = "file:" + (folder / "cloud.sqlite").string() + "?account=alice";
        return cloud;
    }
    auto* cluster = PostgresCluster::shared(&cloud.failure);
    if (!cluster) {
        if (!PostgresCluster::isInstalled()) cloud.skip = "PostgreSQL is not installed";
        if (cloud.failure.empty()) cloud.failure = "the PostgreSQL cluster did not start";
        return cloud;
    }
    cloud.failure.clear();
    cloud.database = cluster->databaseFor(folder);
    cloud.connection = cluster->connectionString(cloud.database, "alice");
    return cloud;
}

}  // namespace tallowmere::test
