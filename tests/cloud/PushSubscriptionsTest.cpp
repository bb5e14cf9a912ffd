/*
 * Tests how ContainerCloudNotificationsManager saves query subscriptions for the GUID record, new
 * articles and sync info. Each device wires it to a ContainerCloudUserManager the way the program
 * does, over a fault-injecting container backed by a local SQLite file or a PostgreSQL cluster.
 * SubscribingDevice holds that pair with switches for cloud use and new-article display, and it
 * records the retry delays. StoredFeeds makes Feed objects in a store of their own. The tests
 * check the saved fields, which unknown subscriptions a save deletes, that nothing is fetched when
 * the cloud may not be used, how fetch and modify failures are logged and retried, and that
 * another writer's saves arrive as pushes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "CloudDevice.h"
#include "cloud/ContainerCloudNotificationsManager.h"
#include "cloud/ContainerStatsManager.h"
#include "platform/cloud/Notification.h"
#include "store/DataController.h"
#include "store/Feed.h"
#include "support/CloudCalls.h"
#include "support/LogCapture.h"
#include "support/OutsideWriter.h"
#include "support/PostgresCluster.h"
#include "support/TempDir.h"

namespace tallowmere {
namespace {

using cloud::QuerySubscription;
using test::await;
using Kind = test::FaultInjectingDatabase::Kind;
using Manager = ContainerCloudNotificationsManager;
using Texts = std::vector<std::string>;

// A device whose user manager subscribes through the real notifications
// manager, and the notifications manager asks that user manager whether the
// cloud may be used: the wiring of the program.
struct SubscribingDevice {
    // Both devices built on one folder share the same local cloud file under the role "alice".
    explicit SubscribingDevice(const std::filesystem::path& cloudFolder)
        : SubscribingDevice(cloud::Container::make(
              cloud::Configuration::localFile(cloudFolder / "cloud.sqlite", "alice"))) {}
    // Members are initialised in declaration order, so container and notifications exist when user
    // copies them. The notifications manager reads user through this only when asked, after
    // construction, because user is declared after it.
    explicit SubscribingDevice(std::shared_ptr<cloud::Container> inner)
        : container(std::make_shared<test::FaultInjectingContainer>(std::move(inner))),
          notifications(std::make_shared<Manager>([c = container] { return c; }, [this] { return user; },
                                                  nullptr, [this] { return showNewArticles.load(); })),
          user(std::make_shared<ContainerCloudUserManager>([c = container] { return c; },
                                                           [this] { return cloudEnabled.load(); },
                                                           [n = notifications] { return n; })) {
        // Each scheduler is the RetryRecorder's, attached to that manager's retry queue, so the
        // retry delays can be read back from retries.
        notifications->setScheduler(retries.scheduler(notifications->retryQueue()));
        user->setScheduler(retries.scheduler(user->retryQueue()));
    }
    std::optional<std::string> guid() {
        return await<std::optional<std::string>>([&](auto done) { user->getGUID(done); });
    }
    std::map<std::string, QuerySubscription> publicSubscriptions() {
        return test::cloudcalls::subscriptions(*container->publicDatabase()).subscriptions;
    }
    std::map<std::string, QuerySubscription> privateSubscriptions() {
        return test::cloudcalls::subscriptions(*container->privateDatabase()).subscriptions;
    }
    // Runs the call and fails unless its completion runs exactly once.
    void once(const std::function<void(std::function<void()>)>& call) {
        // The counter is shared so that a completion arriving after once returns touches no freed
        // stack memory.
        auto calls = std::make_shared<std::atomic<int>>(0);
        call([calls] { ++*calls; });
        ASSERT_TRUE(test::waitUntil([&] { return calls->load() > 0; }));
        // Long enough for a second completion to show.
        test::awaitDone([&](auto done) { notifications->retryQueue().async(done); });
        EXPECT_EQ(calls->load(), 1);
    }

    std::shared_ptr<test::FaultInjectingContainer> container;
    std::atomic<bool> cloudEnabled{true};
    std::atomic<bool> showNewArticles{true};
    test::RetryRecorder retries;
    std::shared_ptr<Manager> notifications;
    std::shared_ptr<ContainerCloudUserManager> user;
};

// Feeds of a store of their own, as the node source hands them out.
struct StoredFeeds {
    // Every feed is inserted with its URL and notify flag inside one performAndWait, and the
    // context is saved once for all of them.
    std::vector<Feed> make(const std::vector<std::pair<std::string, bool>>& feeds) {
        auto& context = *controller->backgroundContext();
        std::vector<Feed> made;
        context.performAndWait([&] {
            for (const auto& [url, notify] : feeds) {
                Feed feed = Feed::insert(context);
                feed.setUrl(url);
                feed.setNotifyUpdates(notify);
                made.push_back(feed);
            }
            EXPECT_TRUE(context.save().ok());
        });
        return made;
    }
    test::TempDir folder;
    std::shared_ptr<DataController> controller = DataController::open(folder.path() / "Tallowmere.sqlite").value();
};

class PushSubscriptionsTest : public ::testing::Test {
protected:
    test::TempDir cloudFolder;
};

TEST_F(PushSubscriptionsTest, TheUserRecordFetchSubscribesToTheIdentityRecordWithoutBlockingItself) {
    // A new user gets a GUID and the subscription in one fetch; a second
    // device of the account reads that GUID and subscribes in its own fetch.
    // Either would hang if the save queued on the user-record queue the
    // fetch holds.
    for (int device = 0; device < 2; ++device) {
        // The second pass is a new device on the same cloud file, so it reads the GUID the first
        // pass wrote instead of making one.
        SubscribingDevice here(cloudFolder.path());
        const auto guid = here.guid();
        ASSERT_TRUE(guid) << device;
        const auto subscriptions = here.publicSubscriptions();
        ASSERT_TRUE(subscriptions.contains(Manager::guidUpdateID)) << device;
        EXPECT_EQ(subscriptions.at(Manager::guidUpdateID), Manager::guidUpdateSubscription(*guid));
    }
    const QuerySubscription made = Manager::guidUpdateSubscription("G");
    EXPECT_EQ(made.recordType, "guid");
    EXPECT_EQ(made.predicate, cloud::Predicate::equals("guid", std::string("G")));
    EXPECT_EQ(made.options, 3u);
    EXPECT_EQ(made.notificationInfo.desiredKeys, (Texts{"guid", "verified"}));
    EXPECT_TRUE(made.notificationInfo.shouldSendContentAvailable);
}

TEST_F(PushSubscriptionsTest, NewArticleSubscriptionFollowsTheNotifyingFeedsAndTheSetting) {
    SubscribingDevice here(cloudFolder.path());
    ASSERT_TRUE(here.guid());
    StoredFeeds store;
    // The expected predicate below shows the notifying URL normalised to lower case without the
    // trailing slash, "///" reduced to the empty string, and the feed that does not notify left
    // out.
    const auto feeds = store.make({{"HTTPS://Example.COM/Feed/", true}, {"///", true}, {"https://quiet.example", false}});
    here.once([&](auto done) { here.notifications->updateNewArticleSubscription(feeds, done); });
    auto subscriptions = here.publicSubscriptions();
    ASSERT_TRUE(subscriptions.contains(Manager::newArticleID));
    const QuerySubscription& made = subscriptions.at(Manager::newArticleID);
    EXPECT_EQ(made.recordType, "article");
    EXPECT_EQ(made.predicate, cloud::Predicate::in("feed_url", {"https://example.com/feed", ""}));
    EXPECT_EQ(made.options, 1u);
    const cloud::NotificationInfo& info = made.notificationInfo;
    EXPECT_EQ(info.desiredKeys, (Texts{"link", "feed_url", "top_image_url"}));
    EXPECT_EQ(info.soundName, "default");
    EXPECT_EQ(info.category, "cloudkit");
    EXPECT_TRUE(info.shouldSendContentAvailable);
    EXPECT_EQ(info.titleLocalizationKey, "%@");
    EXPECT_EQ(info.titleLocalizationArgs, Texts{"title"});
    EXPECT_EQ(info.alertLocalizationKey, "%@");
    EXPECT_EQ(info.alertLocalizationArgs, Texts{"feed_title"});
    EXPECT_TRUE(info.shouldSendMutableContent);

    // An empty feed list still saves the subscription, with an empty list of URLs.
    here.once([&](auto done) { here.notifications->updateNewArticleSubscription({}, done); });
    EXPECT_EQ(here.publicSubscriptions().at(Manager::newArticleID).predicate,
              cloud::Predicate::in("feed_url", {})) << "no notifying feed still saves a subscription";

    // With new articles not shown, the new-article subscription is removed while the GUID
    // subscription stays.
    here.showNewArticles = false;
    here.once([&](auto done) { here.notifications->updateNewArticleSubscription(feeds, done); });
    subscriptions = here.publicSubscriptions();
    EXPECT_FALSE(subscriptions.contains(Manager::newArticleID));
    EXPECT_TRUE(subscriptions.contains(Manager::guidUpdateID));
}

TEST_F(PushSubscriptionsTest, SavesClearUnknownSubscriptionsOfTheirOwnDatabase) {
    SubscribingDevice here(cloudFolder.path());
    const auto guid = here.guid();
    ASSERT_TRUE(guid);
    QuerySubscription stale;
    stale.subscriptionID = "stale";
    stale.recordType = "guid";
    // The same unknown subscription is planted in both databases, so each save can be seen
    // clearing only its own.
    for (auto database : {here.container->publicDatabase(), here.container->privateDatabase()}) {
        // The helper's result is expected to be false when the save succeeds.
        ASSERT_FALSE(test::cloudcalls::saveSubscriptions(*database, {stale}));
    }
    here.once([&](auto done) { here.notifications->subscribeGUIDUpdates(*guid, done); });
    EXPECT_FALSE(here.publicSubscriptions().contains("stale"));
    EXPECT_TRUE(here.privateSubscriptions().contains("stale")) << "another database's turn comes with its own save";

    // The sync subscription is saved to the private database, and that save removes the private
    // copy of the stale one.
    here.once([&](auto done) { here.notifications->subscribeSyncUpdates(done); });
    const auto privateOnes = here.privateSubscriptions();
    EXPECT_FALSE(privateOnes.contains("stale"));
    ASSERT_TRUE(privateOnes.contains(Manager::syncUpdateID));
    const QuerySubscription& sync = privateOnes.at(Manager::syncUpdateID);
    EXPECT_EQ(sync.recordType, "sync");
    EXPECT_EQ(sync.predicate, cloud::Predicate::recordIDEquals(cloud::RecordID("sync_info")));
    EXPECT_EQ(sync.options, 3u);
    EXPECT_FALSE(sync.notificationInfo.shouldSendContentAvailable);
    EXPECT_TRUE(here.publicSubscriptions().contains(Manager::guidUpdateID)) << "the other known ones stay";
}

TEST_F(PushSubscriptionsTest, TheDeleteRuleKeepsKnownIDsAndReplacesTheTarget) {
    // Calls deletes(key, target ID, replacement). By these cases, the target's own ID is deleted
    // only when no replacement comes with it, the other known IDs are kept, and unknown or empty
    // keys are deleted.
    const auto replacement = Manager::guidUpdateSubscription("G");
    struct Case {
        std::string key;
        std::optional<QuerySubscription> subscription;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"guid_update", replacement, false},  // replaced by the save itself
        {"guid_update", std::nullopt, true},
        {"new_article", replacement, false},
        {"sync_update", std::nullopt, false},
        {"stale", replacement, true},
        {"", std::nullopt, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Manager::deletes(c.key, "guid_update", c.subscription), c.deleted) << c.key;
}

TEST_F(PushSubscriptionsTest, WithoutTheCloudNothingIsAskedAndTheCompletionRunsOnce) {
    // One device has no cloud configuration and so no GUID; the other has a GUID but is then
    // switched off.
    SubscribingDevice signedOut(cloud::Container::make(cloud::Configuration::none()));
    EXPECT_FALSE(signedOut.guid());
    SubscribingDevice switchedOff(cloudFolder.path());
    ASSERT_TRUE(switchedOff.guid());
    switchedOff.cloudEnabled = false;
    for (auto* device : {&signedOut, &switchedOff}) {
        // The public count is taken after guid(), since getting the GUID already fetched public
        // subscriptions on the switched-off device.
        const int before = device->container->publicFaults().requestCount(Kind::fetchSubscriptions);
        device->once([&](auto done) { device->notifications->updateNewArticleSubscription({}, done); });
        device->once([&](auto done) { device->notifications->subscribeSyncUpdates(done); });
        EXPECT_EQ(device->container->publicFaults().requestCount(Kind::fetchSubscriptions), before);
        // No private fetch happens at all, because the only calls that reach the private database
        // are these, made while the cloud may not be used.
        EXPECT_EQ(device->container->privateFaults().requestCount(Kind::fetchSubscriptions), 0);
    }
}

TEST_F(PushSubscriptionsTest, FailuresOfTheFetchEndTheSaveAndPassingOnesOfTheModifyRerunIt) {
    SubscribingDevice here(cloudFolder.path());
    ASSERT_TRUE(here.guid());
    auto& faults = here.container->privateFaults();

    // A server out of reach is a warning, as everywhere else; a refusal an error.
    const struct {
        cloud::ErrorCode code;
        const char* line;
    } failures[] = {
        {cloud::ErrorCode::networkFailure, "[WARNING]: fetchSubscriptions error: cloud error 4"},
        {cloud::ErrorCode::serviceUnavailable, "[WARNING]: fetchSubscriptions error: cloud error 6"},
        {cloud::ErrorCode::permissionFailure, "[ERROR]: fetchSubscriptions error: cloud error 10"},
    };
    for (const auto& failure : failures) {
        // Only the next fetch fails; the completion must still run once and no modify may follow.
        faults.failNext(Kind::fetchSubscriptions, 1, cloud::Error::make(failure.code, "offline"));
        test::LogCapture log;
        here.once([&](auto done) { here.notifications->subscribeSyncUpdates(done); });
        EXPECT_EQ(faults.requestCount(Kind::modifySubscriptions), 0) << "a failed fetch is not retried";
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(failure.line) != std::string::npos;
        })) << failure.line;
        // The unreachable-server codes must never also be logged at error level.
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("[ERROR]: fetchSubscriptions error: cloud error 4") != std::string::npos ||
                   line.find("[ERROR]: fetchSubscriptions error: cloud error 6") != std::string::npos;
        }));
    }

    // A failed modify is retried: the second round fetches again and modifies again, and this time
    // it succeeds.
    faults.failNext(Kind::modifySubscriptions, 1, cloud::Error::make(cloud::ErrorCode::networkFailure, "offline"));
    here.once([&](auto done) { here.notifications->subscribeSyncUpdates(done); });
    EXPECT_EQ(faults.requestCount(Kind::fetchSubscriptions), 5) << "the failed fetches, then fetch and modify twice";
    EXPECT_EQ(faults.requestCount(Kind::modifySubscriptions), 2);
    // One retry was scheduled, with a delay of 10.
    EXPECT_EQ(here.retries.delays(), std::vector<long>{10});
    EXPECT_TRUE(here.privateSubscriptions().contains(Manager::syncUpdateID));
}

TEST_F(PushSubscriptionsTest, WhileTheServerIsDownItsFailuresAreWarnings) {
    std::string problem;
    auto* cluster = test::PostgresCluster::shared(&problem);
    if (!cluster && !test::PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed: " << problem;
    ASSERT_TRUE(cluster) << problem;
    // The database is chosen from the test's folder, and bob's assets are cached inside it.
    auto configuration = cloud::Configuration::postgres(cluster->connectionString(cluster->databaseFor(cloudFolder.path()), "bob"));
    configuration.assetCacheDirectory = cloudFolder.path() / "assets";
    SubscribingDevice bob(cloud::Container::make(configuration));
    ASSERT_TRUE(bob.guid());
    // The stats manager shares bob's container and user manager, so its failure while the server
    // is down is logged too.
    auto stats = std::make_shared<ContainerStatsManager>([c = bob.container] { return c; }, [u = bob.user] { return u; });

    test::LogCapture log;
    // The shared cluster is stopped and then started again before any EXPECT, so other tests find
    // the server running whatever the result.
    cluster->stop();
    // Counts the captured log lines that contain the level followed by ": " and the text.
    const auto lines = [&](const std::string& level, const std::string& text) {
        const auto all = log.lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(level + ": " + text) != std::string::npos;
        });
    };
    bob.once([&](auto done) { bob.notifications->subscribeSyncUpdates(done); });
    stats->updateFeedStats("https://example.com/feed", std::nullopt, false);
    // waitUntil reports whether the feed-stats warning appeared before it gave up.
    const bool warned = test::waitUntil([&] { return lines("[WARNING]", "feedStats error") > 0; });
    cluster->start();
    EXPECT_TRUE(warned);
    EXPECT_EQ(lines("[WARNING]", "fetchSubscriptions error"), 1);
    EXPECT_EQ(lines("[ERROR]", "fetchSubscriptions error"), 0);
    EXPECT_EQ(lines("[ERROR]", "feedStats error"), 0);
}

// The pushes a device receives, in order.
class PushInbox {
public:
    void listen(cloud::Container& container) {
        // Each delivered notification is copied under the mutex, since delivery and waitFor run on
        // different threads.
        container.startPushDelivery([this](const cloud::Notification& notification) {
            std::lock_guard lock(mutex_);
            received_.push_back(notification);
        });
    }
    // Polls the received pushes and keeps the last one with the ID; it gives nullopt if waitUntil
    // gives up first.
    std::optional<cloud::Notification> waitFor(const std::string& subscriptionID) {
        std::optional<cloud::Notification> found;
        test::waitUntil([&] {
            std::lock_guard lock(mutex_);
            for (const auto& notification : received_) {
                if (notification.subscriptionID == subscriptionID) found = notification;
            }
            return found.has_value();
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::deque<cloud::Notification> received_;
};

TEST_F(PushSubscriptionsTest, AnotherDevicesSavesReachThisDeviceAsPushes) {
    const auto backing = cloud::Configuration::localFile(cloudFolder.path() / "cloud.sqlite", "alice");
    auto inner = cloud::Container::make(backing);
    SubscribingDevice b(inner);
    ASSERT_TRUE(b.guid());
    StoredFeeds store;
    // The stored URL has mixed case and a trailing slash; the writer below uses the normalised
    // form, which is the one the subscription lists.
    const auto feeds = store.make({{"https://News.example/feed/", true}});
    b.once([&](auto done) { b.notifications->updateNewArticleSubscription(feeds, done); });
    b.once([&](auto done) { b.notifications->subscribeSyncUpdates(done); });
    PushInbox inbox;
    inbox.listen(*inner);

    // The outside writer saves to the same backing file, as another device of the account would.
    test::OutsideWriter writer(backing);
    writer.save({test::OutsideWriter::article("a1", "https://news.example/feed", "Rain tomorrow",
                                              std::chrono::system_clock::now())});
    const auto article = inbox.waitFor(Manager::newArticleID);
    ASSERT_TRUE(article);
    EXPECT_EQ(article->alertTitle, "Rain tomorrow");
    // The title and body come from the article's fields through the subscription's localisation
    // arguments.
    EXPECT_EQ(article->alertBody, "Feed https://news.example/feed");
    EXPECT_EQ(article->soundName, "default");
    EXPECT_EQ(article->recordFields.at("link"), cloud::FieldValue(std::string("https://example.org/a1")));

    // A second container on the same file writes the sync record, and that record's save must
    // reach b's push handler.
    auto a = cloud::Container::make(backing);
    cloud::Record sync("sync", cloud::RecordID("sync_info"));
    sync.set("unread_articles_hashes", std::vector<std::int64_t>{1, 2});
    test::cloudcalls::saveOne(*a->privateDatabase(), sync);
    const auto pushed = inbox.waitFor(Manager::syncUpdateID);
    ASSERT_TRUE(pushed);
    // The sync subscription asks for no content-available flag, so the push carries none.
    EXPECT_FALSE(pushed->contentAvailable);
    // Delivery stops while the inbox still exists, since the handler holds a pointer to it.
    inner->stopPushDelivery();
}

}  // namespace
}  // namespace tallowmere
