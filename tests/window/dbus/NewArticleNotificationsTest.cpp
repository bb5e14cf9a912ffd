/*
 * Exercises new-article notifications end to end: the real store and feed engine from
 * FeedsManagerTest, a DesktopNotificationCenter on the session bus, and FakeNotificationServer
 * receiving what the centre sends. Articles reach the server either through
 * CenterLocalNotificationsManager::notifyNewArticle or, in the push test, through a cloud
 * subscription whose record the feed manager stores and CloudRemoteNotificationHandler announces.
 * Clicks are replayed with invokeAction and land on ShowingDelegate, which records the article
 * shown and whether every call came on the GUI thread. The push test puts default handlers back at
 * its end, and TearDown clears the shared local-notifications and user managers.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QThread>
#include <algorithm>
#include <memory>

#include "cloud/CenterLocalNotificationsManager.h"
#include "cloud/CloudNotificationsManagerDelegate.h"
#include "cloud/CloudRemoteNotificationHandler.h"
#include "cloud/CloudUserManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "cloud/LocalNotificationsManager.h"
#include "feeds/FeedsManagerFixture.h"
#include "platform/cloud/Container.h"
#include "platform/desktop/DesktopNotificationCenter.h"
#include "platform/notifications/NullUserNotificationCenter.h"
#include "support/CloudCalls.h"
#include "support/OutsideWriter.h"
#include "support/ui/FakeNotificationServer.h"
#include "support/ui/UiWait.h"
#include "window/DesktopNotifications.h"

namespace tallowmere::test {
namespace {

using desktop::DesktopNotificationCenter;

// Each wait is given twenty seconds in milliseconds, because the bus and the feed engine answer
// asynchronously.
constexpr int kWait = 20000;

// Where a clicked notification's article went, and from which thread.
class ShowingDelegate final : public CloudNotificationsManagerDelegate {
public:
    void showArticle(const Article& article) override {
        shown.push_back(article.objectID());
        // Stays false once any call has come from another thread, so a single check at the end
        // covers every click.
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }
    void userRecordDidChange() override {}
    std::vector<graph::ObjectID> shown;
    bool onMainThread = true;
};

// A 44 × 44 icon: red on the left half, blue on the right.
graph::Bytes twoColourIcon() {
    // An opaque 44 × 44 image whose columns 0–21 and 22–43 have different colours, so the two
    // halves can be told apart in the pixels the server receives.
    QImage image(44, 44, QImage::Format_RGB32);
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) image.setPixel(x, y, x < 22 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Encoded as PNG and copied byte for byte into the graph's byte type used for feed icons.
    return graph::Bytes(png.begin(), png.end());
}

// The real store, feed engine and a notification server on the test's bus.
class NewArticleNotificationsTest : public FeedsManagerTest {
protected:
    void SetUp() override {
        FeedsManagerTest::SetUp();
        // Every test relies on the fake server being registered on the bus; without it, nothing
        // would be notified.
        ASSERT_TRUE(notifier.registered());
    }
    void TearDown() override {
        center.reset();
        FeedsManagerTest::TearDown();
        // Back to the process's own, for the tests that put theirs in place.
        LocalNotificationsManager::setShared(nullptr);
        CloudUserManager::setShared(nullptr);
    }

    // Inserts on the background context and saves once, so all the articles become persistent
    // together. An empty text leaves the text content unset rather than empty. Each link is built
    // from the title, so titles must be distinct for links to differ.
    std::vector<Article> insertArticles(const Feed& feed, const std::vector<std::pair<std::string, std::string>>& items) {
        std::vector<Article> inserted;
        auto& context = *dataController->backgroundContext();
        context.performAndWait([&] {
            for (const auto& [title, text] : items) {
                Article article = Article::insert(context);
                article.setTitle(title);
                article.setLink("https://site.example/" + title);
                if (!text.empty()) article.setTextContent(text);
                article.setFeed(feed);
                inserted.push_back(article);
            }
            EXPECT_TRUE(context.save().ok());
        });
        return inserted;
    }
    // Reads the link on the background context; an ID that no longer resolves yields an empty
    // string, as does an article with no link.
    std::string linkOf(const graph::ObjectID& id) {
        return inBackground<std::string>([&] {
            auto object = dataController->backgroundContext()->existingObject(id);
            return object.ok() ? Article::from(object.value())->link().value_or("") : std::string();
        });
    }

    // The program's own local notifications over this test's centre.
    std::shared_ptr<CenterLocalNotificationsManager> localNotifications() {
        CenterLocalNotificationsManager::Collaborators on;
        // The centre is captured by value, so the manager's collaborator keeps the same centre the
        // fixture uses.
        on.center = [c = center] { return c; };
        on.dataController = [this] { return dataController; };
        on.showNewArticleNotification = [] { return true; };
        return std::make_shared<CenterLocalNotificationsManager>(on);
    }
    // Once a notification sent now has arrived, every one sent before it has too.
    std::string deliverMarker() {
        const std::string summary = "marker";
        notifications::UserNotification marker;
        marker.title = summary;
        // A notification with only a title; its click handler does nothing.
        center->deliver(std::move(marker), [](notifications::NotificationID, const nlohmann::json&) {});
        // Only the last summary is compared, so the marker must be the latest notification to
        // arrive.
        EXPECT_TRUE(waitUntil([&] { return !summaries().empty() && summaries().back() == summary; },
                              kWait));
        return summary;
    }
    std::vector<std::string> summaries() const {
        std::vector<std::string> result;
        for (const auto& notified : notifier.notified()) result.push_back(notified.summary.toStdString());
        return result;
    }

    // Declared before center, so the server is constructed before the centre is made.
    FakeNotificationServer notifier{"fake-notification-server"};
    std::shared_ptr<DesktopNotificationCenter> center =
        std::make_shared<DesktopNotificationCenter>(QDBusConnection::sessionBus());
    std::shared_ptr<ShowingDelegate> delegate = std::make_shared<ShowingDelegate>();
};

TEST_F(NewArticleNotificationsTest, NewArticlesOfANotifyingFeedAreShownAndAClickShowsTheArticle) {
    // The two feeds differ in the boolean argument and in the icon; only the first feed's articles
    // are expected to notify.
    const Feed notifying = nodes->addFeed("Notifying", "https://n.example/feed", twoColourIcon(), std::nullopt, true,
                                          NewsletterType::none);
    const Feed quiet = nodes->addFeed("Quiet", "https://q.example/feed", std::nullopt, std::nullopt, false,
                                      NewsletterType::none);
    const auto quietArticles = insertArticles(quiet, {{"quiet", "Quiet text"}});
    const auto articles = insertArticles(notifying, {{"one", "Text one"}, {"two", ""}});

    // A manager with the setting off is handed articles[0]; it must send nothing, as the later
    // count of exactly two shows.
    CenterLocalNotificationsManager::Collaborators off;
    off.center = [c = center] { return c; };
    off.showNewArticleNotification = [] { return false; };
    std::make_shared<CenterLocalNotificationsManager>(off)->notifyNewArticle(articles[0]);

    CenterLocalNotificationsManager::Collaborators on;
    on.center = [c = center] { return c; };
    on.dataController = [this] { return dataController; };
    on.showNewArticleNotification = [] { return true; };
    on.icon = [this](const Feed& feed, int size) { return DesktopNotifications::feedIcon(*nodes, feed, size); };
    auto local = std::make_shared<CenterLocalNotificationsManager>(on);
    local->setDelegate(delegate);
    // The quiet feed's article is offered first and must not appear; only "one" and "two" arrive,
    // in that order.
    local->notifyNewArticle(quietArticles[0]);
    for (const Article& article : articles) local->notifyNewArticle(article);

    // Exactly two: neither the manager with the setting off nor the quiet article adds any.
    ASSERT_TRUE(waitUntil([&] { return notifier.notified().size() == 2; }, kWait));
    const auto first = notifier.notified()[0];
    const auto second = notifier.notified()[1];
    EXPECT_EQ(first.summary, QStringLiteral("one"));
    EXPECT_EQ(first.body, QStringLiteral("Text one"));
    EXPECT_EQ(second.summary, QStringLiteral("two"));
    EXPECT_EQ(second.body, QString()) << "no text, an empty body";
    // Locally raised notifications carry no sound hint; the pushed one in the next test does.
    EXPECT_FALSE(first.hints.contains("sound-name"));

    ASSERT_TRUE(first.image);
    const auto& image = *first.image;
    EXPECT_EQ(image.width, 44);
    EXPECT_EQ(image.height, 44);
    // 44 pixels × 4 channels × 1 byte gives 176 bytes per row, so rows carry no padding.
    EXPECT_EQ(image.rowstride, 176);
    EXPECT_TRUE(image.hasAlpha);
    EXPECT_EQ(image.bitsPerSample, 8);
    EXPECT_EQ(image.channels, 4);
    QByteArray expected;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) expected.append(x < 22 ? QByteArray("\xff\x00\x00\xff", 4) : QByteArray("\x00\x00\xff\xff", 4));
    EXPECT_EQ(image.data, expected);

    // Each click shows its own article and takes its notification away.
    notifier.invokeAction(second.id);
    // Waits for both the show and the close; only the clicked notification is closed.
    ASSERT_TRUE(waitUntil([&] { return delegate->shown.size() == 1 && notifier.closed().size() == 1; }, kWait));
    EXPECT_EQ(delegate->shown[0], articles[1].objectID());
    EXPECT_TRUE(delegate->onMainThread);
    EXPECT_EQ(notifier.closed(), std::vector<uint>{second.id});

    // A click on an article deleted since, or on a foreign URI: nothing,
    // and the notification stays.
    auto& context = *dataController->backgroundContext();
    context.performAndWait([&] {
        // The article is deleted on the background context; the wait below lasts until the main
        // context no longer resolves its ID, so the click that follows cannot find it.
        context.deleteObject(context.object(articles[0].objectID()));
        ASSERT_TRUE(context.save().ok());
    });
    ASSERT_TRUE(waitUntil([&] { return dataController->mainContext()->existingObject(articles[0].objectID()).ok() == false; }, kWait));
    // Clicks come in order: once a later one is seen, the first was handled.
    // The centre's callbacks own what they write: they may come after a wait gave up.
    auto markerSeen = std::make_shared<bool>(false);
    auto marker = std::make_shared<std::optional<notifications::NotificationID>>();
    // The third callback reports the ID the server gave the marker, so it can be clicked after the
    // deleted article's notification.
    center->deliver({}, [markerSeen](notifications::NotificationID, const nlohmann::json&) { *markerSeen = true; },
                    [marker](std::optional<notifications::NotificationID> id) { *marker = id; });
    ASSERT_TRUE(waitUntil([&] { return marker->has_value(); }, kWait));
    // The deleted article is clicked first, then the marker; seeing the marker's click means the
    // first click was handled.
    notifier.invokeAction(first.id);
    notifier.invokeAction(**marker);
    ASSERT_TRUE(waitUntil([&] { return *markerSeen; }, kWait));
    // A URI from another store, an unparsable string and a non-string value are each passed
    // straight to didActivate; none may show an article or close a notification.
    local->didActivate(first.id, {{CenterLocalNotificationsManager::uriKey, "x-coredata://ELSEWHERE/Article/p1"}});
    local->didActivate(first.id, {{CenterLocalNotificationsManager::uriKey, "garbage"}});
    local->didActivate(first.id, {{CenterLocalNotificationsManager::uriKey, 7}});
    // Still only the one article shown by the earlier click.
    EXPECT_EQ(delegate->shown.size(), 1u);
    EXPECT_EQ(notifier.closed(), std::vector<uint>{second.id});
}

TEST_F(NewArticleNotificationsTest, APushedArticleIsStoredAnnouncedAndShownWhenClicked) {
    // A feed with one item, added and stored before any push arrives.
    server->setFeed("news.xml", servedFeed("News", servedItems("n", 1)));
    const std::string url = server->feedURL("news.xml");
    ASSERT_EQ(addAndWait(url), std::nullopt);

    TempDir cloudFolder;
    const auto cloudFile = cloudFolder.path() / "cloud.sqlite";
    // A cloud container over a local SQLite file in a temporary folder, for the named user.
    auto alice = cloud::Container::make(cloud::Configuration::localFile(cloudFile, "alice"));
    // Fires when an article record is created whose feed_url is the served feed's URL.
    cloud::QuerySubscription subscription{"new_article", "article", cloud::Predicate::in("feed_url", {url}),
                                          cloud::firesOnRecordCreation, {}};
    auto& info = subscription.notificationInfo;
    // The keys carried by the push; the title comes from the record's title and the alert from
    // feed_title, each through the "%@" format.
    info.desiredKeys = std::vector<std::string>{"link", "feed_url", "top_image_url"};
    info.titleLocalizationKey = "%@";
    info.titleLocalizationArgs = {"title"};
    info.alertLocalizationKey = "%@";
    info.alertLocalizationArgs = {"feed_title"};
    info.soundName = "default";
    ASSERT_FALSE(cloudcalls::saveSubscriptions(*alice->publicDatabase(), {subscription}));

    // Installed as the shared centre; the test puts a null centre back at its end.
    notifications::UserNotificationCenter::setShared(center);
    CloudRemoteNotificationHandler::Collaborators c;
    c.container = [alice] { return alice; };
    // Stores the pushed article through the feed manager, which passes done on when the store has
    // finished.
    c.storeArticle = [this](const CloudArticle& article, CloudRemoteNotificationHandler::StoredCompletion done) {
        manager->addArticle(article, std::move(done));
    };
    c.articles = [this]() -> ArticlesSource& { return *articles; };
    c.delegate = [d = delegate] { return d; };
    CloudRemoteNotificationHandler::setShared(std::make_shared<CloudRemoteNotificationHandler>(c));
    // The static entry point is handed to the container, so pushes reach the shared handler
    // installed just before.
    alice->startPushDelivery(&CloudRemoteNotificationHandler::didReceiveRemoteNotification);

    // A second writer over the same file, opened without a user; the record it saves triggers the
    // subscription.
    OutsideWriter writer(cloud::Configuration::localFile(cloudFile));
    // The record is dated a fixed 480000 hours.
    auto record = OutsideWriter::article("pushed", url, "Big <news>", cloud::Date(std::chrono::hours(480000)));
    record.set("feed_title", "Feed & co");
    writer.save({record});
    const std::string pushedLink = *record.get<std::string>("link");

    // Two links: the served item plus the pushed article.
    ASSERT_TRUE(waitUntil([&] { return notifier.notified().size() == 1 && articleLinks(url).size() == 2; }, kWait));
    const auto notified = notifier.notified()[0];
    // The summary keeps "<" as written, while the body arrives with "&" escaped as "&amp;".
    EXPECT_EQ(notified.summary, QStringLiteral("Big <news>"));
    EXPECT_EQ(notified.body, QStringLiteral("Feed &amp; co"));
    // The subscription's "default" sound arrives as the sound-name hint "message-new-instant".
    EXPECT_EQ(notified.hints.value("sound-name").toString(), QStringLiteral("message-new-instant"));

    notifier.invokeAction(notified.id);
    ASSERT_TRUE(waitUntil([&] { return !delegate->shown.empty() && !notifier.closed().empty(); }, kWait));
    EXPECT_TRUE(delegate->onMainThread);
    EXPECT_EQ(linkOf(delegate->shown[0]), pushedLink);
    EXPECT_EQ(notifier.closed(), std::vector<uint>{notified.id});
    EXPECT_EQ(articleLinks(url).size(), 2u) << "the click stored nothing twice";

    // Push delivery stops before the shared handler and centre are replaced, so no push reaches
    // the fresh ones.
    alice->stopPushDelivery();
    CloudRemoteNotificationHandler::setShared(std::make_shared<CloudRemoteNotificationHandler>());
    notifications::UserNotificationCenter::setShared(std::make_shared<notifications::NullUserNotificationCenter>());
}

TEST_F(NewArticleNotificationsTest, TheArticlesOfANewFeedRaiseNoNotificationAndLaterOnesDo) {
    // Signed out, with no cloud record: every new feed notifies.
    auto container = cloud::Container::make(cloud::Configuration::none());
    CloudUserManager::setShared(
        std::make_shared<ContainerCloudUserManager>([container] { return container; }, [] { return false; }));
    // Installs the program's own manager over this test's centre, so articles found by the feed
    // engine can reach the server.
    LocalNotificationsManager::setShared(localNotifications());
    // Three feeds of three items each.
    for (const std::string name : {"added", "imported", "also-imported"})
        server->setFeed(name + ".xml", servedFeed(name, servedItems(name, 3)));

    ASSERT_EQ(addAndWait(server->feedURL("added.xml")), std::nullopt);
    auto imported = std::make_shared<std::atomic<bool>>(false);
    // A batch import of two feeds; the flag is shared and atomic, so the completion may set it
    // from any thread and at any time.
    manager->addFeeds({{server->feedURL("imported.xml"), std::nullopt}, {server->feedURL("also-imported.xml"), "F"}},
                      FeedBatchOptions{}, [imported](std::size_t) { *imported = true; });
    ASSERT_TRUE(runMainUntil([&] { return imported->load(); }));
    for (const std::string name : {"added", "imported", "also-imported"}) {
        std::optional<Feed> feed = storedFeed(server->feedURL(name + ".xml"));
        ASSERT_TRUE(feed) << name;
        // Each feed is set to notify whether it was added singly or imported, and all three of its
        // items are stored.
        EXPECT_TRUE(inBackground<bool>([&] { return feed->notifyUpdates(); })) << name;
        EXPECT_EQ(articleLinks(server->feedURL(name + ".xml")).size(), 3u) << name;
    }

    // What a refresh brings is news.
    server->update("imported.xml", [](ServedFeed& feed) {
        // A new item goes to the top of the imported feed, so the refresh finds exactly one new
        // article.
        feed.items.insert(feed.items.begin(), servedItem("fresh", std::chrono::minutes(1)));
    });
    refreshAllAndWait();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto seen = summaries();
            return std::find(seen.begin(), seen.end(), "Item fresh") != seen.end();
        },
        kWait));
    // The marker is sent after "Item fresh"; since the list holds only those two, none of the nine
    // initial items was announced.
    const std::string marker = deliverMarker();
    EXPECT_EQ(summaries(), (std::vector<std::string>{"Item fresh", marker}));

}

TEST_F(NewArticleNotificationsTest, TheBodyIsTheStoredTextWithoutMarkup) {
    const Feed feed =
        nodes->addFeed("News", "https://n.example/feed", std::nullopt, std::nullopt, true, NewsletterType::none);
    // The ID is read on the background context, where the feed object belongs.
    const graph::ObjectID feedID = inBackground<graph::ObjectID>([&] { return feed.objectID(); });
    struct Case {
        std::string content;  // as the feed sends it
        std::string body;     // as the server receives it, escaped for its markup
    };
    // The first case drops every tag, keeps the link text and puts the list item after a blank
    // line; the other two show how entities in the feed's text reach the server.
    const std::vector<Case> cases = {
        {"Met the <a href='http://news.example/story30.html'>harbour master</a>.<ul><li>Point one</li></ul>",
         "Met the harbour master.\n\nPoint one"},
        {"Fish &amp;amp; chips", "Fish &amp; chips"},
        {"a &lt; b", "a &lt; b"},
    };
    auto local = localNotifications();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string title = "story" + std::to_string(index);
        std::optional<Article> article =
            articles->addArticle(title, graph::Date::now(), cases[index].content, std::nullopt,
                                 "https://n.example/" + title, std::nullopt, feedID, true);
        ASSERT_TRUE(article) << title;
        local->notifyNewArticle(*article);
        // Waiting for index + 1 notifications ties each check to its own article.
        ASSERT_TRUE(waitUntil([&] { return notifier.notified().size() == index + 1; }, kWait)) << title;
        EXPECT_EQ(summaries().back(), title);
        EXPECT_EQ(notifier.notified().back().body.toStdString(), cases[index].body) << cases[index].content;
    }
}

}  // namespace
}  // namespace tallowmere::test
