// The feed engine beside a cloud that is configured but out of reach: a
// server that refuses connections, or one that accepts them and never answers.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#include "cloud/ContainerCloudSyncManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "cloud/NullCloudNotificationsManager.h"
#include "feeds/FeedsManagerFixture.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/GlobalQueue.h"
#include "store/Preferences.h"
#include "support/CloudCalls.h"
#include "support/LogCapture.h"
#include "support/SilentListener.h"
#include "support/SyncedStoreDouble.h"

namespace tallowmere::test {
namespace {

// The program's user and sync managers over a PostgreSQL backing at the port,
// signed-in state asked for as at start. They are never destroyed: a manager
// whose server keeps failing holds its user-record queue between retries,
// and work queued there still refers to both.
// Held here for the life of the process, as the program holds its managers.
std::vector<const void*>& keptManagers() {
    static auto* kept = new std::vector<const void*>;
    return *kept;
}

struct UnreachableCloud {
    std::shared_ptr<cloud::Container> container;
    ContainerCloudUserManager* user = nullptr;
    std::shared_ptr<std::atomic<int>> retries = std::make_shared<std::atomic<int>>(0);

    explicit UnreachableCloud(int port) {
        container = cloud::Container::make(cloud::Configuration::postgres(SilentListener::connectionString(port)));
        auto source = [container = container] { return container; };
        user = new ContainerCloudUserManager(source, [] { return true; });
        // The retries keep their delays; they are only counted.
        user->setScheduler([retries = retries](std::chrono::seconds delay, std::function<void()> task) {
            dispatch::GlobalQueue::shared(dispatch::QualityOfService::utility)
                .asyncAfter(delay, [retries, task = std::move(task)] {
                    ++*retries;
                    task();
                });
        });
        std::shared_ptr<CloudUserManager> kept(user, [](CloudUserManager*) {});
        auto* sync = new ContainerCloudSyncManager(source, [kept] { return kept; });
        CloudUserManager::setShared(kept);
        CloudSyncManager::setShared(std::shared_ptr<CloudSyncManager>(sync, [](CloudSyncManager*) {}));
        keptManagers().push_back(user);
        keptManagers().push_back(sync);
        user->checkCloudAvailability([](std::optional<bool>) {});
    }
    ~UnreachableCloud() {
        CloudUserManager::setShared(nullptr);
        CloudSyncManager::setShared(nullptr);
    }
};

class FeedsManagerCloudTest : public FeedsManagerTest {
protected:
    // The manager with the cloud switched on; a wait for a cloud answer lasts
    // `answerTimeout`.
    void useCloud(std::chrono::milliseconds answerTimeout) {
        manager.reset();
        auto withCloud = collaborators(answerTimeout);
        withCloud.cloudEnabled = [] { return true; };
        manager = std::make_unique<FeedsManager>(withCloud);
    }
    std::shared_ptr<AddOutcome> addQuietly(const std::string& url) { return add(url, std::nullopt, AddFeedOptions{}); }
};

enum class Reach { refused, silent };

TEST_F(FeedsManagerCloudTest, ARefreshStoresItsArticlesAndEndsWithoutWaitingForTheCloud) {
    for (const Reach reach : {Reach::refused, Reach::silent}) {
        SCOPED_TRACE(reach == Reach::refused ? "refused" : "silent");
        SilentListener listener;
        UnreachableCloud cloud(reach == Reach::refused ? SilentListener::closedPort() : listener.port());
        useCloud(10min);
        const std::string name = reach == Reach::refused ? "refused.xml" : "silent.xml";
        server->setFeed(name, servedFeed("Feed", servedItems("old", 2, std::chrono::hours(2))));
        const std::string url = server->feedURL(name);
        auto added = addQuietly(url);
        ASSERT_TRUE(runMainUntil([&] { return added->done(); }));
        server->update(name, [](ServedFeed& feed) {
            feed.items.insert(feed.items.begin(), servedItem("fresh", std::chrono::minutes(5)));
        });

        const int givenUpBefore = listener.givenUp();
        auto outcome = refreshAllAndWait();
        EXPECT_EQ(outcome->calls.load(), 1);
        EXPECT_EQ(articleLinks(url).size(), 3u);
        // Ended while the cloud had neither been retried nor given up on.
        EXPECT_EQ(cloud.retries->load(), 0);
        EXPECT_EQ(listener.givenUp(), givenUpBefore);
        EXPECT_FALSE(cloud.user->isAuthenticated().has_value());
        manager.reset();
    }
}

TEST_F(FeedsManagerCloudTest, DestroyingTheManagerEndsItsWaitsForTheCloud) {
    UnreachableCloud cloud(SilentListener::closedPort());
    // Far longer than the test waits below.
    useCloud(90s);
    server->setFeed("waiting.xml", servedFeed("Waiting", servedItems("w", 2)));
    const std::string url = server->feedURL("waiting.xml");
    // Every after-add step: the cloud feed list waits for the user's record.
    auto added = add(url);
    ASSERT_TRUE(runMainUntil([&] { return articleLinks(url).size() == 2u; }));
    EXPECT_FALSE(added->done());

    auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
    EXPECT_TRUE(runMainUntil([&] { return destroyed.wait_for(0s) == std::future_status::ready; }, 60s));
    destroyed.wait();
    EXPECT_EQ(added->calls.load(), 1);
}

// The account's cloud on an embedded file, with this device's feed list
// added through the manager as the program adds it.
struct FileCloud {
    FileCloud(const std::filesystem::path& folder, const std::shared_ptr<NodesSource>& nodes,
              std::function<FeedsManager&()> manager) {
        container = cloud::Container::make(cloud::Configuration::localFile(folder / "cloud.sqlite", "alice"));
        preferences = std::make_shared<Preferences>(std::make_shared<defaults::UserDefaults>(folder / "settings.json"),
                                                    std::make_shared<SyncedStoreDouble>());
        auto notifications = std::make_shared<NullCloudNotificationsManager>();
        user = std::make_shared<ContainerCloudUserManager>([c = container] { return c; }, [] { return true; },
                                                           [notifications] { return notifications; });
        user->setFeedListServices({[nodes] { return nodes; },
                                   [manager, batches = batches](std::vector<CloudFeedEntry> entries,
                                                                CloudUserManager::Completion done) {
                                       manager().addFeeds(std::move(entries), FeedBatchOptions{.fromCloudList = true},
                                                          [batches, done = std::move(done)](std::size_t) {
                                                              ++*batches;
                                                              done();
                                                          });
                                   },
                                   [p = preferences] { return p; }});
        CloudUserManager::setShared(user);
    }
    ~FileCloud() { CloudUserManager::setShared(nullptr); }
    // The feed list as another device left it.
    void writeFeedList(const std::vector<std::string>& entries) {
        std::atomic<bool> known = false;
        std::optional<std::string> guid;
        user->getGUID([&](std::optional<std::string> value) {
            guid = std::move(value);
            known = true;
        });
        ASSERT_TRUE(dispatch::MainQueue::shared().runUntil([&] { return known.load(); }, 60s));
        ASSERT_TRUE(guid);
        cloud::Record record("guid", cloud::RecordID(*guid));
        record.set(ContainerCloudUserManager::GUIDKey::guid, *guid);
        record.set(ContainerCloudUserManager::GUIDKey::feeds, entries);
        cloudcalls::saveOne(*container->publicDatabase(), record);
    }
    // Batches of the list's feeds whose adding has ended.
    std::shared_ptr<std::atomic<int>> batches = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<cloud::Container> container;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<ContainerCloudUserManager> user;
};

// A feed of the cloud feed list whose server fails when the device starts
// is not lost for the run: the log says why it is missing, and the next
// refresh adds it.
TEST_F(FeedsManagerCloudTest, ACloudListFeedThatFailedAtStartIsAddedByTheNextRefresh) {
    TempDir cloudFolder;
    FileCloud cloud(cloudFolder.path(), nodes, [this]() -> FeedsManager& { return *manager; });
    server->setFeed("y.xml", servedFeed("Y", servedItems("y", 2), 500));
    const std::string url = server->feedURL("y.xml");
    cloud.writeFeedList({url});
    LogCapture log;

    std::atomic<bool> synced = false;
    cloud.user->syncFeeds([&] { synced = true; });
    ASSERT_TRUE(runMainUntil([&] { return synced.load(); }));
    ASSERT_FALSE(storedFeed(url)) << "the server failed";
    ASSERT_FALSE(server->requests("/feeds/y.xml").empty());
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(url) != std::string::npos && line.find("HTTP error") != std::string::npos;
    })) << "the log tells why the feed is missing: " << testing::PrintToString(lines);

    server->update("y.xml", [](ServedFeed& feed) { feed.status = 200; });
    refreshAllAndWait();
    EXPECT_TRUE(runMainUntil([&] { return cloud.batches->load() == 2 && articleLinks(url).size() == 2u; }, 30s))
        << "the refresh added it";
    manager.reset();
}

// A device started while another program held the cloud file's write lock:
// its user record cannot be read until the lock goes (each try fails as
// busy), so its first refresh goes on without the cloud. Once the lock is
// gone it takes the sync record another device saved before, a star here,
// without waiting for that device's next change.
TEST_F(FeedsManagerCloudTest, ADeviceStartedUnderAnotherProgramsWriteLockCatchesUpOnceItEnds) {
    server->setFeed("s.xml", servedFeed("S", servedItems("s", 2)));
    const std::string url = server->feedURL("s.xml");
    auto added = addQuietly(url);
    ASSERT_TRUE(runMainUntil([&] { return added->done() && articleLinks(url).size() == 2u; }));
    std::vector<std::int64_t> stored = articles->storedArticleHashes();
    std::sort(stored.begin(), stored.end());
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_TRUE(articles->starredArticleHashes().empty());

    TempDir cloudFolder;
    const auto file = cloudFolder.path() / "cloud.sqlite";
    {
        // The other device's star, saved before this device starts.
        auto other = cloud::Container::make(cloud::Configuration::localFile(file, "alice"));
        cloud::Record record(ContainerCloudSyncManager::recordType,
                             cloud::RecordID(ContainerCloudSyncManager::recordName));
        record.set(ContainerCloudSyncManager::starredKey, stored);
        cloudcalls::saveOne(*other->privateDatabase(), record);
        ASSERT_FALSE(cloudcalls::userRecord(*other).error);
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO meta(key, value) VALUES('other', 1)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);

    auto configuration = cloud::Configuration::localFile(file, "alice");
    configuration.busyTimeout = 100ms;
    auto container = cloud::Container::make(configuration, cloud::Container::Reach::onFirstUse);
    auto source = [container] { return container; };
    auto notifications = std::make_shared<NullCloudNotificationsManager>();
    auto notificationsSource = [notifications] { return notifications; };
    // Kept for the life of the process, as the program keeps them: retries
    // scheduled while the lock was held may still be on their way at the end.
    auto* user = new ContainerCloudUserManager(source, [] { return true; }, notificationsSource);
    auto retries = std::make_shared<std::atomic<int>>(0);
    user->setScheduler([retries](std::chrono::seconds delay, std::function<void()> task) {
        dispatch::GlobalQueue::shared(dispatch::QualityOfService::utility)
            .asyncAfter(delay, [retries, task = std::move(task)] {
                ++*retries;
                task();
            });
    });
    std::shared_ptr<CloudUserManager> keptUser(user, [](CloudUserManager*) {});
    auto* sync = new ContainerCloudSyncManager(
        source, [keptUser] { return keptUser; }, [this]() -> ArticlesSource& { return *articles; },
        notificationsSource);
    keptManagers().push_back(user);
    keptManagers().push_back(sync);
    CloudUserManager::setShared(keptUser);
    CloudSyncManager::setShared(std::shared_ptr<CloudSyncManager>(sync, [](CloudSyncManager*) {}));
    // The start asks for the sign-in state; the refresh comes while it is unknown.
    user->checkCloudAvailability([](std::optional<bool>) {});
    useCloud(10min);
    refreshAllAndWait();
    EXPECT_FALSE(user->isAuthenticated().has_value()) << "the lock keeps the user record unread";
    // Two retries on, whatever the refresh queued behind the first try has run.
    const int retriedBefore = retries->load();
    EXPECT_TRUE(runMainUntil([&] { return retries->load() >= retriedBefore + 2; }));
    EXPECT_TRUE(articles->starredArticleHashes().empty());

    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_TRUE(runMainUntil(
        [&] {
            std::vector<std::int64_t> starred = articles->starredArticleHashes();
            std::sort(starred.begin(), starred.end());
            return starred == stored;
        },
        60s))
        << "the other device's star arrives once the lock is gone";
    EXPECT_EQ(user->isAuthenticated(), std::optional<bool>(true));
    manager.reset();
    CloudUserManager::setShared(nullptr);
    CloudSyncManager::setShared(nullptr);
}

}  // namespace
}  // namespace tallowmere::test
