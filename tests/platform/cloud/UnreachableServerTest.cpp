// The process's container on a PostgreSQL server that accepts connections
// and never answers: making it and reading its synced store never wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "CloudTestSupport.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/defaults/SyncedStore.h"
#include "support/ScopedEnv.h"
#include "support/SilentListener.h"
#include "support/TempDir.h"

using namespace tallowmere;
using test::SilentListener;
using test::eventually;

namespace {

}  // namespace

TEST(UnreachableServerTest, TheSharedContainerAndItsSyncedStoreAreReadyWhileTheServerIsSilent) {
    SilentListener listener;
    test::TempDir home;
    test::ScopedEnv cache("XDG_CACHE_HOME", home.path().c_str());
    test::ScopedEnv cloud(cloud::Configuration::environmentVariable,
                          SilentListener::connectionString(listener.port()).c_str());
    cloud::Container::setShared(nullptr);

    auto container = cloud::Container::shared();
    auto store = defaults::SyncedStore::defaultStore();
    EXPECT_EQ(store, container->syncedStore());
    store->synchronize();
    store->set("FeedsRefreshInterval", std::int64_t(30));
    EXPECT_EQ(store->integer("FeedsRefreshInterval"), 30);
    EXPECT_TRUE(store->dictionaryRepresentation().contains("FeedsRefreshInterval"));
    // All of the above while no attempt to reach the server had ended yet;
    // the store's own attempt is under way meanwhile.
    EXPECT_EQ(listener.givenUp(), 0);
    EXPECT_TRUE(eventually([&] { return listener.accepted() > 0; }));

    // Kept: letting it go would wait for its attempts to time out.
    static std::vector<std::shared_ptr<cloud::Container>> kept;
    kept.push_back(std::move(container));
    cloud::Container::setShared(nullptr);
    defaults::SyncedStore::setDefaultStore(nullptr);
}
