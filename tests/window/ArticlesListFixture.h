/*
 * Shared fixture for the article list tests: each test gets a fresh store in a temporary folder,
 * an article source that lists every feed, a search index, and an ArticlesViewController over them
 * with a RecordingReader as its delegate. The shared cloud sync manager is swapped for a
 * CountingCloudSync for the test's duration and the earlier one put back in TearDown. Helpers
 * create feeds and articles on the background context and save them; settle must then run before
 * the list is checked, since saved changes reach the main context and the list only after queued
 * work drains.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudSyncManager.h"
#include "images/NodeIcons.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/SearchManager.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/Feed.h"
#include "support/ReadsAside.h"
#include "support/TempDir.h"
#include "support/ui/UiWait.h"
#include "window/ArticlesViewController.h"
#include "window/ArticlesViewControllerDelegate.h"

namespace tallowmere::test {

// Remembers every selection result the list reports.
class RecordingReader : public ArticlesViewControllerDelegate {
public:
    // Every report is appended in order, including an empty one when the selection clears.
    void didSelectArticle(const std::optional<Article>& article) override { selections.push_back(article); }
    std::vector<std::optional<Article>> selections;
};

// Counts uploads and their flags; completes at once, always calling the
// completion, as the real manager does.
class CountingCloudSync : public CloudSyncManager {
public:
    // The completion runs synchronously before returning, so callers continue at once; each call
    // records its flag and bumps the counter.
    void uploadSyncInfo(bool flag, Completion completion) override {
        flags.push_back(flag);
        ++uploads;
        completion();
    }
    void downloadSyncInfo(Completion completion) override { completion(); }
    // The counter is atomic so it can be read from another thread; the flags vector is not.
    std::atomic<int> uploads = 0;
    std::vector<bool> flags;
};

// A store, article source and search index in a fresh folder, and the
// article list over them.
class ArticlesListTest : public ::testing::Test {
protected:
    // A fatal assertion here stops the test before its body runs.
    void SetUp() override {
        auto opened = DataController::open(dir.path() / "data" / "Tallowmere.sqlite");
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        controller = opened.value();
        // The feed provider calls allFeeds on the background context each time the source asks, so
        // feeds made later in a test are picked up; it captures this, so the source must not
        // outlive the fixture.
        source = std::make_unique<ArticlesSource>(controller, [this] { return allFeeds(); });
        search = std::make_unique<SearchManager>(dir.path() / "Tallowmere.index", controller);
        // Kept so TearDown can restore whatever manager was shared before this test.
        previousCloud = CloudSyncManager::shared();
        cloud = std::make_shared<CountingCloudSync>();
        CloudSyncManager::setShared(cloud);
        ArticlesViewController::Services services;
        services.source = source.get();
        services.dataController = controller;
        services.searchManager = search.get();
        // Every feed shows the default icon, as a feed without icon data does.
        services.iconSource = [](const Feed&, qreal size) {
            // The size is truncated to whole pixels and the image stretched to a square, ignoring
            // its aspect ratio.
            return std::optional<QImage>(NodeIcons::defaultIcon().scaled(QSize(int(size), int(size)), Qt::IgnoreAspectRatio,
                                                                          Qt::SmoothTransformation));
        };
        list = std::make_unique<ArticlesViewController>(services);
        list->setDelegate(&reader);
    }
    // The list goes first because its services hold raw pointers to the source and search manager;
    // settling next lets queued blocks finish before those and the store are released.
    void TearDown() override {
        list.reset();
        settle();
        search.reset();
        source.reset();
        controller.reset();
        CloudSyncManager::setShared(previousCloud);
    }

    // No null check: the store must be open, which SetUp asserts.
    graph::Context& background() { return *controller->backgroundContext(); }

    // Empty optional when the fetch fails, an empty vector when there are no feeds.
    std::optional<std::vector<Feed>> allFeeds() {
        std::optional<std::vector<Feed>> feeds;
        background().performAndWait([&] {
            auto results = background().fetch(Feed::fetchRequest());
            if (results.ok()) feeds = makeHandles<Feed>(results->all());
        });
        return feeds;
    }

    // Lets the main context take in what was saved, and the list apply it.
    void settle() {
        // The blocks own what they write: they may run after a wait gave up.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The block runs on the save queue after every save already queued there, then hops to the
        // main queue, so done flips only after both queues have passed earlier work.
        controller->saveQueue().async([done] { dispatch::MainQueue::shared().async([done] { *done = true; }); });
        ASSERT_TRUE(waitUntil([&] { return done->load(); }));
        // Three drains in a row, each required to succeed; work one drain queues is run by the
        // next.
        for (int round = 0; round < 3; ++round) ASSERT_TRUE(drainMainThread());
        // Reads set aside get up to 30000 ms each, longer than the default wait.
        ASSERT_TRUE(settleReadsAside(*controller, [](const std::function<bool()>& until) { return waitUntil(until, 30000); }));
        ASSERT_TRUE(drainMainThread());
    }

    // The name fills the name, sort name and web address; a failed save is reported without
    // stopping the test, and the feed is still returned.
    Feed makeFeed(const std::string& name) {
        std::optional<Feed> feed;
        background().performAndWait([&] {
            feed = Feed::insert(background());
            feed->setName(name);
            feed->setSortName(name);
            feed->setUrl("https://" + name + ".example/feed");
            EXPECT_TRUE(background().save().ok());
        });
        return *feed;
    }

    // By default a seed is unread, not starred, has no description and dates at zero.
    struct Seed {
        std::string title;
        double date = 0;
        bool unread = true;
        bool starred = false;
        std::optional<std::string> description = std::nullopt;
    };
    std::vector<Article> makeArticles(const Feed& feed, const std::vector<Seed>& seeds) {
        std::vector<Article> articles;
        background().performAndWait([&] {
            for (const Seed& seed : seeds) {
                Article article = Article::insert(background());
                article.setTitle(seed.title);
                article.setLink("https://example.org/" + seed.title);
                article.setDate(graph::Date{seed.date});
                article.setFeed(feed);
                article.setDescriptionContent(seed.description);
                if (seed.unread) article.setUnreadInFeed(feed);
                if (seed.starred) article.setStarredInFeed(feed);
                // Or-ing 1 makes the hash odd and so never zero; equal titles give equal hashes.
                article.setTallowmereHash(static_cast<std::int64_t>(std::hash<std::string>{}(seed.title) | 1));
                articles.push_back(article);
            }
            EXPECT_TRUE(background().save().ok());
        });
        return articles;
    }
    // Articles titled "a0".."a<n-1>", "a0" the newest.
    std::vector<Article> makeNumbered(const Feed& feed, int count, double newest = 1'700'000'000) {
        std::vector<Seed> seeds;
        for (int i = 0; i < count; ++i) seeds.push_back({"a" + std::to_string(i), newest - i * 60.0});
        return makeArticles(feed, seeds);
    }

    // Read on the article's own context; an empty string when the row has no article or the
    // article has no title.
    std::string titleAt(int row) {
        auto article = list->articlesModel()->article(row);
        std::string title;
        if (article) article->context()->performAndWait([&] { title = article->title().value_or(""); });
        return title;
    }
    // The object is refreshed on the background context before reading, so the answer reflects
    // what was saved rather than a copy held there.
    bool isRead(const Article& article) {
        bool read = false;
        background().performAndWait([&] {
            background().refresh(article.object(), false);
            read = article.isRead();
        });
        return read;
    }

    // Declared first so it is destroyed last, after everything that keeps files in it.
    TempDir dir;
    std::shared_ptr<DataController> controller;
    std::unique_ptr<ArticlesSource> source;
    std::unique_ptr<SearchManager> search;
    std::shared_ptr<CloudSyncManager> previousCloud;
    std::shared_ptr<CountingCloudSync> cloud;
    // Declared before list, so the list, which holds it as its delegate, is destroyed first.
    RecordingReader reader;
    std::unique_ptr<ArticlesViewController> list;
};

}  // namespace tallowmere::test
