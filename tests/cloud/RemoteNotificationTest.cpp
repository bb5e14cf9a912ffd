/*
 * Exercises the remote-notification handler end to end: each test builds a payload with push,
 * hands it to the handler through start or handle, and waits on the main loop until the completion
 * has filled a shared Handled. The fixture wires the handler to the feed engine's store, the
 * article source, and the user and sync manager of one CloudDevice, so makeHandler can rebuild
 * both for another device. Records that pushes name are saved by the outside writer into the same
 * cloud file the device reads. Fetch counts on the device's container show whether a push went to
 * the server.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CloudDevice.h"
#include "cloud/CloudRemoteNotificationHandler.h"
#include "cloud/ContainerCloudSyncManager.h"
#include "feeds/FeedsManagerFixture.h"
#include "platform/cloud/QueryNotification.h"
#include "support/OutsideWriter.h"

namespace tallowmere::test {
namespace {

using Kind = FaultInjectingDatabase::Kind;
using Payload = CloudRemoteNotificationHandler::Payload;

// Shows nothing; counts what it is told.
class PlainDelegate : public NotificationsManagerDelegate {
public:
    void showArticle(const Article&) override { ++shown; }
    std::atomic<int> shown{0};
};
// Also counts user-record change notices, which the GUID test checks against the number of GUID
// pushes handled.
class CloudDelegate final : public CloudNotificationsManagerDelegate {
public:
    void showArticle(const Article&) override { ++shown; }
    void userRecordDidChange() override { ++recordChanges; }
    std::atomic<int> shown{0};
    std::atomic<int> recordChanges{0};
};

// One push's outcome, once its completion has run.
struct Handled {
    std::atomic<int> calls{0};
    std::optional<CloudArticle> pushed;
    std::optional<Article> stored;
};

// Builds the payload as the platform's query notification encodes it. With no record name, the
// record-name key is erased, so the handler sees a push naming no record rather than one naming an
// empty record.
Payload push(const std::string& subscriptionID, const std::string& recordName = "",
             std::map<std::string, cloud::FieldValue> fields = {}) {
    cloud::Notification notification;
    notification.subscriptionID = subscriptionID;
    notification.recordID = cloud::RecordID(recordName);
    notification.recordFields = std::move(fields);
    Payload payload = cloud::QueryNotification::payload(notification);
    if (recordName.empty()) payload.erase(cloud::QueryNotification::recordNameKey);
    return payload;
}

// The real feed engine, store and article source, the pushes' records in a
// cloud file written by the outside writer, the device signed in as alice.
class RemoteNotificationTest : public FeedsManagerTest {
protected:
    // The handler is made only after the base setup, since its collaborators reach manager and
    // articles through this.
    void SetUp() override {
        FeedsManagerTest::SetUp();
        handler = makeHandler(*device);
    }
    // Handler and sync are released before the base tears down the manager and store that their
    // collaborators refer to.
    void TearDown() override {
        handler.reset();
        sync.reset();
        FeedsManagerTest::TearDown();
    }

    // Replaces both sync and handler. Container, user and sync are captured by value when the
    // handler is made. The store, articles and delegate are read through this on every call, so
    // assigning a new delegate later reaches an existing handler.
    std::shared_ptr<CloudRemoteNotificationHandler> makeHandler(CloudDevice& on) {
        sync = std::make_shared<ContainerCloudSyncManager>(
            [c = on.container] { return c; }, [u = on.user] { return u; },
            [this]() -> ArticlesSource& { return *articles; }, [n = on.notifications] { return n; });
        CloudRemoteNotificationHandler::Collaborators c;
        c.container = [container = on.container] { return container; };
        // Stores through the real feed engine's addArticle and passes the handler's completion
        // straight on.
        c.storeArticle = [this](const CloudArticle& article, CloudRemoteNotificationHandler::StoredCompletion done) {
            manager->addArticle(article, std::move(done));
        };
        c.articles = [this]() -> ArticlesSource& { return *articles; };
        c.user = [u = on.user] { return u; };
        c.sync = [s = sync] { return s; };
        c.delegate = [this] { return delegate; };
        return std::make_shared<CloudRemoteNotificationHandler>(std::move(c));
    }

    // Does not wait. The completion holds its own pointer to the Handled, so it can still write
    // there after the test has moved on.
    std::shared_ptr<Handled> start(const Payload& payload) {
        auto handled = std::make_shared<Handled>();
        handler->handleRemoteNotification(payload, [handled](std::optional<CloudArticle> pushed,
                                                             std::optional<Article> stored) {
            handled->pushed = std::move(pushed);
            handled->stored = std::move(stored);
            ++handled->calls;
        });
        return handled;
    }
    // Waits until the completion has run at least once. On timeout the expectation fails and
    // prints the payload, and the Handled is returned anyway.
    std::shared_ptr<Handled> handle(const Payload& payload) {
        auto handled = start(payload);
        EXPECT_TRUE(runMainUntil([&] { return handled->calls.load() > 0; })) << payload.dump();
        return handled;
    }

    // A feed of the loopback server, stored, and its URL.
    std::string storedFeed(const std::string& name) {
        // Serves a one-item feed under the name and adds it through the engine, expecting no
        // error, so pushes naming this URL find a stored feed.
        server->setFeed(name, servedFeed(name, servedItems(name, 1)));
        const std::string url = server->feedURL(name);
        EXPECT_EQ(addAndWait(url), std::nullopt);
        return url;
    }
    cloud::Record writeArticle(const std::string& name, const std::string& url) {
        // Saves one article record with the headline "Headline " plus the name and a fixed date,
        // and returns it so tests can read its link back.
        return writer.save({OutsideWriter::article(name, url, "Headline " + name, secondsDate(1'800'000'000))})[0];
    }
    std::optional<std::string> link(const std::optional<Article>& article) {
        // An empty optional gives nullopt without going to the background.
        if (!article) return std::nullopt;
        return inBackground<std::optional<std::string>>([&] { return article->link(); });
    }

    TempDir cloudFolder;
    // The writer and the device use the same folder, so the device sees every record the writer
    // saves.
    OutsideWriter writer{cloud::Configuration::localFile(cloudFolder.path() / "cloud.sqlite")};
    std::unique_ptr<CloudDevice> device = std::make_unique<CloudDevice>(cloudFolder.path());
    // Starts as a CloudDelegate; the GUID test casts it back to that type.
    std::shared_ptr<NotificationsManagerDelegate> delegate = std::make_shared<CloudDelegate>();
    std::shared_ptr<ContainerCloudSyncManager> sync;
    std::shared_ptr<CloudRemoteNotificationHandler> handler;
};

TEST_F(RemoteNotificationTest, ANewArticlePushStoresTheArticleOnceEvenWhenRunAgain) {
    const std::string url = storedFeed("news.xml");
    const auto record = writeArticle("pushed", url);
    const Payload payload = push("new_article", "pushed", {{"link", *record.get<std::string>("link")}, {"feed_url", url}});

    // The first handling fetches the record, builds the pushed article from its fields and stores
    // it under the stored feed.
    auto first = handle(payload);
    ASSERT_TRUE(first->pushed);
    EXPECT_EQ(first->pushed->title(), "Headline pushed");
    EXPECT_EQ(first->pushed->feedURL(), url);
    EXPECT_EQ(link(first->stored), record.get<std::string>("link"));

    // A click on the notification runs the push again: nothing new is stored,
    // and the article is found by its link.
    auto again = handle(payload);
    ASSERT_TRUE(again->pushed);
    EXPECT_FALSE(again->stored);
    EXPECT_EQ(link(handler->article(again->pushed, payload)), record.get<std::string>("link"));
    EXPECT_EQ(link(handler->article(std::nullopt, payload)), record.get<std::string>("link"));
    // Two articles: the one item the feed served, plus the pushed one stored once.
    EXPECT_EQ(articleLinks(url).size(), 2u);
    EXPECT_EQ(first->calls.load() + again->calls.load(), 2);
}

TEST_F(RemoteNotificationTest, NewArticlePushesThatStoreNothing) {
    // Saves a record whose feed URL is never stored, for the third case.
    writeArticle("stray", "https://unknown.example/feed");
    struct Case {
        const char* what;
        Payload payload;
        bool pushed;
    };
    // "gone" is never written, so its fetch finds nothing.
    const Case cases[] = {
        {"a record deleted before the fetch", push("new_article", "gone"), false},
        {"no record named", push("new_article"), false},
        {"the record's feed is not stored", push("new_article", "stray"), true},
    };
    for (const Case& c : cases) {
        auto handled = handle(c.payload);
        EXPECT_EQ(handled->pushed.has_value(), c.pushed) << c.what;
        EXPECT_FALSE(handled->stored) << c.what;
    }
    // Two fetches, for "gone" and "stray"; the push naming no record never fetches.
    EXPECT_EQ(device->container->publicFaults().requestCount(Kind::fetchRecords), 2);
}

TEST_F(RemoteNotificationTest, EveryPushCompletesExactlyOnceWhateverItsSubscription) {
    const struct {
        const char* what;
        Payload payload;
    } cases[] = {
        {"an empty map", Payload::object()},
        {"an ID that is not a text", Payload{{"subscriptionID", 5}, {"recordName", "x"}}},
        {"not a map", Payload("new_article")},
        {"a list", Payload::array()},
        {"no payload", Payload()},
        {"an unknown ID", Payload{{"subscriptionID", "other"}}},
        {"an unknown ID with a record", push("flood1", "B0B-GUID")},
        {"a new article without a record", push("new_article")},
        {"a GUID change", push("guid_update")},
        {"a sync change", push("sync_update", "sync_info")},
    };
    std::vector<std::shared_ptr<Handled>> handled;
    // All are started before any is awaited, so they are in flight together.
    for (const auto& c : cases) handled.push_back(start(c.payload));
    EXPECT_TRUE(runMainUntil([&] {
        return std::all_of(handled.begin(), handled.end(), [](const auto& h) { return h->calls.load() > 0; });
    }));
    // A push handled after them has completed: none of them completes twice.
    handle(push("guid_update"));
    for (std::size_t i = 0; i < handled.size(); ++i) {
        EXPECT_EQ(handled[i]->calls.load(), 1) << cases[i].what;
        EXPECT_FALSE(handled[i]->pushed) << cases[i].what;
        EXPECT_FALSE(handled[i]->stored) << cases[i].what;
    }
    // None of these payloads fetches a record, including the new-article push without a record
    // name.
    EXPECT_EQ(device->container->publicFaults().requestCount(Kind::fetchRecords), 0);
}

TEST_F(RemoteNotificationTest, AGUIDPushTellsTheDelegateAndTakesOverOnlyABooleanVerifiedFlag) {
    auto kept = std::static_pointer_cast<CloudDelegate>(delegate);
    CloudDelegate& cloudDelegate = *kept;
    // Replaces the record fields with a plain string, so the fields are not a map.
    Payload notAMap = push("guid_update");
    notAMap[cloud::QueryNotification::recordFieldsKey] = "verified";
    struct Case {
        const char* what;
        Payload payload;
        bool verifiedAfter;
    };
    // The cases run in order. The flag set by the first case stays true through the next two,
    // because only a boolean false clears it.
    const Case cases[] = {
        {"true", push("guid_update", "guid", {{"verified", true}}), true},
        {"as a string", push("guid_update", "guid", {{"verified", std::string("false")}}), true},
        {"fields not a map", notAMap, true},
        {"false", push("guid_update", "guid", {{"verified", false}}), false},
    };
    int told = 0;
    for (const Case& c : cases) {
        handle(c.payload);
        // Each GUID push tells the delegate exactly once, whatever its fields hold.
        EXPECT_EQ(cloudDelegate.recordChanges.load(), ++told) << c.what;
        EXPECT_EQ(device->user->emailVerified(), c.verifiedAfter) << c.what;
    }

    // A delegate that only shows articles: the flag is still taken over.
    delegate = std::make_shared<PlainDelegate>();
    handle(push("guid_update", "guid", {{"verified", true}}));
    EXPECT_TRUE(device->user->emailVerified());
    // The earlier delegate, kept alive by kept, is no longer told.
    EXPECT_EQ(cloudDelegate.recordChanges.load(), told);
}

TEST_F(RemoteNotificationTest, ASyncPushDownloadsTheSyncRecordOnlyWhenSignedIn) {
    auto privateRequests = [](CloudDevice& on) {
        return on.container->privateFaults().requestCount(Kind::fetchRecords) +
               on.container->privateFaults().requestCount(Kind::query);
    };
    handle(push("sync_update", "sync_info"));
    EXPECT_GE(privateRequests(*device), 1);

    // A container with no configuration leaves the device signed out.
    auto signedOut = std::make_unique<CloudDevice>(cloud::Container::make(cloud::Configuration::none()));
    // The fixture's handler and sync are replaced with ones over the signed-out device.
    handler = makeHandler(*signedOut);
    auto handled = handle(push("sync_update", "sync_info"));
    EXPECT_FALSE(handled->pushed);
    EXPECT_EQ(privateRequests(*signedOut), 0);
    // Released while signedOut still exists, as TearDown does for the fixture's device.
    handler.reset();
    sync.reset();
}

TEST_F(RemoteNotificationTest, TheArticleOfAPushIsFoundByExactLinkBeforeAnyPrefix) {
    const std::string base = "https://site.example/posts/";
    // Stored with capitals and a trailing "/", as a user may have added it.
    auto& context = *dataController->backgroundContext();
    // Articles are inserted straight into the store, bypassing the engine. Their feed URL differs
    // in case and in its trailing slash from the URLs the cases look up.
    context.performAndWait([&] {
        Feed feed = Feed::insert(context);
        feed.setName("site");
        feed.setUrl("https://Site.example/Feed/");
        // "a-longer" is inserted before "a", so an exact match must win over an earlier prefix
        // match.
        for (const char* path : {"a-longer", "a", "b-only-longer"}) {
            Article article = Article::insert(context);
            article.setLink(base + path);
            article.setTitle(path);
            article.setFeed(feed);
        }
        ASSERT_TRUE(context.save().ok());
    });
    const std::string feed = "https://site.example/feed";
    struct Case {
        std::string link;
        std::string feedURL;
        std::optional<std::string> found;
    };
    // Links and feed URLs match case-insensitively and ignore a trailing slash on the feed. "b"
    // has no exact match and finds its one prefix match. An empty link, an empty feed URL or
    // another feed finds nothing.
    const Case cases[] = {
        {base + "a", feed, base + "a"},
        {base + "A", feed, base + "a"},
        {base + "a", feed + "/", base + "a"},
        {base + "b", feed, base + "b-only-longer"},
        {base + "c", feed, std::nullopt},
        {base + "a", "https://other.example/feed", std::nullopt},
        {"", feed, std::nullopt},
        {base + "a", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const Payload payload = push("new_article", "x", {{"link", c.link}, {"feed_url", c.feedURL}});
        EXPECT_EQ(link(handler->article(std::nullopt, payload)), c.found) << c.link << " in " << c.feedURL;
    }
    // A payload with no feed_url key finds nothing, even though the link matches exactly.
    const Payload withoutFeed = push("new_article", "x", {{"link", base + "a"}});
    EXPECT_FALSE(handler->article(std::nullopt, withoutFeed));
}

}  // namespace
}  // namespace tallowmere::test
