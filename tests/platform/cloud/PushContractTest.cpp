/*
 * Runs the push-notification contract against each cloud backing, plus one check of a container
 * with no backing. Each test takes devices from the CloudContractTest fixture. Each device that
 * should hear pushes gives a PushInbox handler to startPushDelivery before any subscription is
 * saved. Saves then come from another device or from an OutsideWriter, and the inbox is awaited
 * for the expected count. The synced-store test instead gathers changed keys through an observer
 * and a condition variable. The last test builds a container from Configuration::none and expects
 * every database and account call to fail with notAuthenticated, while the synced store still
 * works locally.
 */
#include <algorithm>
#include <condition_variable>
#include <future>

#include "CloudTestSupport.h"
#include "platform/cloud/CloudSyncedStore.h"
#include "support/OutsideWriter.h"

namespace tallowmere::test {
namespace {

using cloud::ErrorCode;
using cloud::Notification;
using cloud::Predicate;
using cloud::QuerySubscription;
using cloud::Record;
using cloud::RecordID;

// Builds a subscription that fires only when an "article" record is created whose feed_url is one
// of `feeds`. The "%@" keys take the alert title from the record's title field and the alert body
// from its feed_title field. desiredKeys limits the fields a push carries to these three.
QuerySubscription newArticleSubscription(std::vector<std::string> feeds) {
    QuerySubscription subscription;
    subscription.subscriptionID = "new_article";
    subscription.recordType = "article";
    subscription.predicate = Predicate::in("feed_url", std::move(feeds));
    subscription.options = cloud::firesOnRecordCreation;
    auto& info = subscription.notificationInfo;
    info.titleLocalizationKey = "%@";
    info.titleLocalizationArgs = {"title"};
    info.alertLocalizationKey = "%@";
    info.alertLocalizationArgs = {"feed_title"};
    info.soundName = "default";
    info.category = "feed_article";
    info.desiredKeys = std::vector<std::string>{"link", "feed_url", "top_image_url"};
    return subscription;
}

// Fires on both creation and update, but only for the single record "sync_info". It sets no
// desiredKeys, so its pushes carry no record fields.
QuerySubscription syncSubscription() {
    QuerySubscription subscription;
    subscription.subscriptionID = "sync_update";
    subscription.recordType = "sync";
    subscription.predicate = Predicate::recordIDEquals(RecordID("sync_info"));
    subscription.options = cloud::firesOnRecordCreation | cloud::firesOnRecordUpdate;
    return subscription;
}

// Keeps arrival order, so a test can compare both which records pushed and in what sequence.
std::vector<std::string> recordNames(const std::vector<Notification>& pushes) {
    std::vector<std::string> out;
    for (const auto& push : pushes) out.push_back(push.recordID.recordName);
    return out;
}

class PushContractTest : public CloudContractTest {};

// Saving a second subscription with the same subscriptionID replaces the first rather than adding
// one, so exactly one remains and it equals `replacement`.
TEST_P(PushContractTest, SubscriptionsAreSavedReplacedAndDeletedPerDatabase) {
    auto database = device()->publicDatabase();
    EXPECT_FALSE(cloudcalls::saveSubscriptions(*database, {newArticleSubscription({"a"})}));
    auto replacement = newArticleSubscription({"b", "c"});
    EXPECT_FALSE(cloudcalls::saveSubscriptions(*database, {replacement}));
    auto fetched = cloudcalls::subscriptions(*device()->publicDatabase());
    ASSERT_EQ(fetched.subscriptions.size(), 1u);
    EXPECT_EQ(fetched.subscriptions.at("new_article"), replacement);
    // Another database and another account see none of it.
    EXPECT_TRUE(cloudcalls::subscriptions(*device()->privateDatabase()).subscriptions.empty());
    EXPECT_TRUE(cloudcalls::subscriptions(*device("bob")->publicDatabase()).subscriptions.empty());

    // The delete list holds an ID that was never saved; the call must still return no error and
    // remove the known one.
    EXPECT_FALSE(cloudcalls::saveSubscriptions(*database, {}, {"new_article", "unknown"}));
    EXPECT_TRUE(cloudcalls::subscriptions(*database).subscriptions.empty());
}

// Both devices use the default account, so both see the same private database.
TEST_P(PushContractTest, APushReachesTheOtherDevicesButNotTheWriter) {
    auto writer = device();
    auto reader = device();
    PushInbox writerInbox;
    PushInbox readerInbox;
    writer->startPushDelivery(writerInbox.handler());
    reader->startPushDelivery(readerInbox.handler());
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*writer->privateDatabase(), {syncSubscription()}));

    Record sync("sync", RecordID("sync_info"));
    sync.set("unread_articles_hashes", std::vector<std::int64_t>{7});
    cloudcalls::saveOne(*writer->privateDatabase(), sync);
    const auto received = readerInbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].subscriptionID, "sync_update");
    EXPECT_EQ(received[0].databaseScope, cloud::DatabaseScope::privateScope);
    EXPECT_EQ(received[0].recordID, RecordID("sync_info"));

    // Pushes arrive in order: had the writer been told of its own save, that
    // push would come before this one.
    Record again = cloudcalls::fetch(*reader->privateDatabase(), {RecordID("sync_info")}).records.at(RecordID("sync_info"));
    again.set("unread_articles_hashes", std::vector<std::int64_t>{});
    cloudcalls::saveOne(*reader->privateDatabase(), again);
    // The reader's update reaches the writer, which confirms the writer's inbox works. Only one
    // push is expected, so the writer did not also get a push for its own first save.
    EXPECT_EQ(writerInbox.waitFor(1).size(), 1u);
    EXPECT_EQ(readerInbox.waitFor(1).size(), 1u);
}

TEST_P(PushContractTest, CreateOnlySubscriptionsIgnoreUpdatesAndFillTheAlert) {
    auto reader = device();
    PushInbox inbox;
    reader->startPushDelivery(inbox.handler());
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*reader->publicDatabase(), {newArticleSubscription({"feed/one"})}));

    // The articles come from another account through the public database.
    OutsideWriter writer(configuration("outside"));
    auto first = OutsideWriter::article("first", "feed/one", "First title", microsecondDate(0));
    first.set("top_image_url", std::string("https://example.org/i.png"));
    // "elsewhere" is in feed/two, which the subscription does not list, so it must not push.
    auto saved = writer.save({first, OutsideWriter::article("elsewhere", "feed/two", "Other", microsecondDate(0))});
    saved.at(0).set("title", std::string("Changed"));
    writer.save({saved.at(0)});  // an update: no push
    writer.save({OutsideWriter::article("second", "feed/one", "Second title", microsecondDate(0))});

    const auto received = inbox.waitFor(2);
    ASSERT_EQ(recordNames(received), (std::vector<std::string>{"first", "second"}));
    const Notification& push = received[0];
    EXPECT_EQ(push.alertTitle, "First title");
    EXPECT_EQ(push.alertBody, "Feed feed/one");
    EXPECT_EQ(push.soundName, "default");
    EXPECT_EQ(push.category, "feed_article");
    // Three fields, exactly the desiredKeys; "title" is left out even though the alert title is
    // built from it.
    EXPECT_EQ(push.recordFields.size(), 3u);
    EXPECT_EQ(std::get<std::string>(push.recordFields.at("top_image_url")), "https://example.org/i.png");
    EXPECT_EQ(push.recordFields.count("title"), 0u);
}

// Both accounts subscribe to the same record ID in their own private databases. Bob's single push
// must come from his other device's save, not from Alice's.
TEST_P(PushContractTest, PrivateSavesNeverPushToAnotherAccount) {
    auto alice = device("alice");
    auto bob = device("bob");
    // No push delivery is started on this device, so it acts only as a writer for Bob's account.
    auto bobsOther = device("bob");
    PushInbox bobInbox;
    bob->startPushDelivery(bobInbox.handler());
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*bob->privateDatabase(), {syncSubscription()}));
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*alice->privateDatabase(), {syncSubscription()}));

    cloudcalls::saveOne(*alice->privateDatabase(), Record("sync", RecordID("sync_info")));
    Record bobs("sync", RecordID("sync_info"));
    bobs.set("starred_articles_hashes", std::vector<std::int64_t>{1});
    cloudcalls::saveOne(*bobsOther->privateDatabase(), bobs);

    const auto received = bobInbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].recordID, RecordID("sync_info"));
    // Fields are only those asked for: none here.
    EXPECT_TRUE(received[0].recordFields.empty());
}

TEST_P(PushContractTest, ASyncedValueReachesTheOtherDevicesObserver) {
    auto first = device();
    auto second = device();
    auto bob = device("bob");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> keys;
    // Runs on whatever thread delivers the change, so it appends keys under the mutex and then
    // wakes the waiting test thread.
    auto token = second->syncedStore()->addExternalChangeObserver([&](const defaults::SyncedStoreChange& change) {
        std::lock_guard lock(mutex);
        if (change.changedKeys) keys.insert(keys.end(), change.changedKeys->begin(), change.changedKeys->end());
        changed.notify_all();
    });

    first->syncedStore()->set("FeedsRefreshInterval", std::int64_t(30));
    {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wakeups; after 10 s the wait gives up and the
        // assertion below reports the failure.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !keys.empty(); });
        // The device's first exchange and the push may both tell it.
        ASSERT_FALSE(keys.empty());
        EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [](const auto& key) { return key == "FeedsRefreshInterval"; }))
            << ::testing::PrintToString(keys);
    }
    EXPECT_EQ(second->syncedStore()->integer("FeedsRefreshInterval"), 30);
    // Another account's synced store must not see the value.
    EXPECT_FALSE(bob->syncedStore()->object("FeedsRefreshInterval"));
    // A device made later reads the value as it starts.
    auto later = std::dynamic_pointer_cast<cloud::CloudSyncedStore>(device()->syncedStore());
    ASSERT_TRUE(later);
    later->waitForExchanges();
    EXPECT_EQ(later->integer("FeedsRefreshInterval"), 30);

    // The set may have been told more than once, so the removal is waited
    // for by the value itself.
    first->syncedStore()->removeObject("FeedsRefreshInterval");
    // Polls about every 50 ms for up to 10 s, waking early whenever the observer reports a change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (second->syncedStore()->object("FeedsRefreshInterval") && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(second->syncedStore()->object("FeedsRefreshInterval"));
}

// Creates one copy of the suite for each backing returned by cloudBackings, named by backingName.
INSTANTIATE_TEST_SUITE_P(Backings, PushContractTest, ::testing::ValuesIn(cloudBackings()), backingName);

// Configuration::none gives a container with no backing, so every remote call must fail with the
// same code.
TEST(NoBackingTest, EveryOperationAnswersNotAuthenticated) {
    auto container = cloud::Container::make(cloud::Configuration::none());
    for (auto database : {container->publicDatabase(), container->privateDatabase()}) {
        const auto caller = std::this_thread::get_id();
        const auto fetched = cloudcalls::fetch(*database, {RecordID("x")});
        // Even a call that fails at once must complete on another thread.
        EXPECT_NE(fetched.thread, caller);
        // saveSubscriptions returns its optional error directly, while the other calls return a
        // result with an error member.
        const std::optional<cloud::Error> errors[] = {
            fetched.error,
            cloudcalls::save(*database, {Record("sync", RecordID("x"))}).error,
            cloudcalls::query(*database, cloud::Query("sync")).error,
            cloudcalls::query(*database, cloud::Cursor("x")).error,
            cloudcalls::subscriptions(*database).error,
            cloudcalls::saveSubscriptions(*database, {syncSubscription()}),
            cloudcalls::userRecord(*container).error,
        };
        for (const auto& error : errors) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, ErrorCode::notAuthenticated);
        }
    }
    // The promise hands the status from the callback's thread to the test thread; the callback's
    // second argument is ignored.
    std::promise<cloud::AccountStatus> status;
    container->accountStatus([&](cloud::AccountStatus value, auto) { status.set_value(value); });
    EXPECT_EQ(status.get_future().get(), cloud::AccountStatus::noAccount);
    // The synced store keeps working on this device.
    container->syncedStore()->set("key", true);
    EXPECT_TRUE(container->syncedStore()->boolean("key"));
}

}  // namespace
}  // namespace tallowmere::test
