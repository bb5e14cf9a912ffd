// The read and starred state sync at the size users reach: 100 000 stored
// articles over 1 000 feeds, 50 000 of them unread and 2 000 starred. One
// device uploads (gathers its hash lists and saves the sync record); the
// other, whose articles are all read and unstarred, downloads the record and
// applies it. Both devices share one embedded cloud file. Besides the times:
// the saved record's size, and the longest wait of the main thread while an
// upload or an apply runs, for a star change as the window makes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cloud/ContainerCloudSyncManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "cloud/NullCloudNotificationsManager.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/cloud/RecordChecks.h"
#include "support/CloudCalls.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/Feed.h"
#include "support/TempDir.h"

using namespace tallowmere;

namespace {

constexpr int kArticles = 100'000;
constexpr int kUnread = 50'000;
constexpr int kStarred = 2'000;
constexpr int kFeeds = 1'000;

// Spread over the whole range without a pattern, as identity hashes are
// (a pattern would pack the record's knowledge smaller than real hashes do).
std::int64_t spreadHash(int i) {
    std::uint64_t value = static_cast<std::uint64_t>(i) + 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::int64_t>(value ^ (value >> 31)) | 1;
}

struct Device {
    Device(const std::filesystem::path& cloudFile, const std::filesystem::path& storeFolder) {
        auto opened = DataController::open(storeFolder / "Tallowmere.sqlite");
        controller = opened.value();
        source = std::make_unique<ArticlesSource>(controller, [] { return std::optional<std::vector<Feed>>(); });
        container = cloud::Container::make(cloud::Configuration::localFile(cloudFile, "alice"));
        auto notifications = std::make_shared<NullCloudNotificationsManager>();
        user = std::make_shared<ContainerCloudUserManager>([c = container] { return c; }, [] { return true; },
                                                           [notifications] { return notifications; });
        sync = std::make_shared<ContainerCloudSyncManager>([c = container] { return c; }, [u = user] { return u; },
                                                           [this]() -> ArticlesSource& { return *source; },
                                                           [notifications] { return notifications; });
    }
    // As the program quits: the sync manager's work (an upload due after the
    // star changes, a call under way) ends before what it reaches is gone.
    ~Device() {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        sync->endWork([ended] { ended->store(true); });
        if (!dispatch::MainQueue::shared().runUntil([ended] { return ended->load(); }, std::chrono::minutes(5)))
            std::abort();
        // The source's last blocks may still be ending after their completion ran.
        controller->backgroundContext()->performAndWait([] {});
        source->articlesUpdateQueue().sync([] {});
        dispatch::MainQueue::shared().drain();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // `withState`: the first half unread, the first 2 000 starred; else all read.
    void fill(bool withState) {
        auto& context = *controller->backgroundContext();
        context.performAndWait([&] {
            std::vector<Feed> feeds;
            for (int f = 0; f < kFeeds; ++f) {
                feeds.push_back(Feed::insert(context));
                feeds.back().setName("feed " + std::to_string(f));
                feeds.back().setUrl("https://feed" + std::to_string(f) + ".example/rss");
                feeds.back().setTallowmereHash(1'000'000 + f);
                feeds.back().setLastUpdate(graph::Date{graph::Date::now().seconds - 5 * 86400.0});
            }
            for (int i = 0; i < kArticles; ++i) {
                Feed& feed = feeds[static_cast<std::size_t>(i % kFeeds)];
                Article article = Article::insert(context);
                article.setLink("https://example.com/article/" + std::to_string(i));
                article.setTitle("Article " + std::to_string(i));
                article.setDate(graph::Date{graph::Date::now().seconds - 5 * 86400.0});
                article.setFeed(feed);
                article.setTallowmereHash(spreadHash(i));
                if (withState && i < kUnread) article.setUnreadInFeed(feed);
                if (withState && i < kStarred) article.setStarredInFeed(feed);
                if (i % 10'000 == 9'999) context.save();
            }
            context.save();
        });
    }
    void run(const std::function<void(std::function<void()>)>& call) {
        std::atomic<bool> done = false;
        call([&] { done = true; });
        dispatch::MainQueue::shared().runUntil([&] { return done.load(); }, std::chrono::minutes(5));
    }

    // Runs the call and, on the main thread meanwhile, changes an article's
    // star over and over as the window does (the main context, then the
    // starred hashes the window used to read there); the longest of those
    // waits, in milliseconds.
    double longestStarChange(const std::function<void(std::function<void()>)>& call, bool readHashes) {
        auto& context = *controller->mainContext();
        graph::FetchRequest request = Article::fetchRequest();
        request.fetchLimit = 1;
        std::vector<Article> article = makeHandles<Article>(context.fetch(request)->all());
        std::atomic<bool> done = false;
        call([&] { done = true; });
        double longest = 0;
        bool starred = false;
        while (!done.load()) {
            const auto start = std::chrono::steady_clock::now();
            source->setStarred(article, starred = !starred, [] {});
            if (readHashes) (void)source->starredArticleHashes();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            dispatch::MainQueue::shared().runUntil([&] { return done.load(); }, std::chrono::milliseconds(5));
        }
        dispatch::MainQueue::shared().drain();
        return longest;
    }
    // Every article read and unstarred again, in the store, so that the next
    // apply has the whole lists to apply.
    void clearState() {
        auto& context = *controller->backgroundContext();
        context.performAndWait([&] {
            (void)context.updateAll(Article::fetchRequest(), {{Article::Key::unreadInFeed, graph::Value{}},
                                                              {Article::Key::starredInFeed, graph::Value{}}});
        });
    }
    std::size_t recordBytes() {
        auto database = container->privateDatabase();
        const cloud::RecordID id(ContainerCloudSyncManager::recordName);
        auto fetched = test::cloudcalls::fetch(*database, {id});
        return fetched.records.contains(id) ? cloud::RecordChecks::leastSize(fetched.records.at(id)) : 0;
    }

    std::shared_ptr<cloud::Container> container;
    std::shared_ptr<DataController> controller;
    std::unique_ptr<ArticlesSource> source;
    std::shared_ptr<ContainerCloudUserManager> user;
    std::shared_ptr<ContainerCloudSyncManager> sync;
};

struct Setup {
    Setup() {
        dispatch::MainQueue::shared().adoptCurrentThread();
        std::filesystem::create_directories(root.path() / "a");
        std::filesystem::create_directories(root.path() / "b");
        uploader = std::make_unique<Device>(root.path() / "cloud.sqlite", root.path() / "a");
        downloader = std::make_unique<Device>(root.path() / "cloud.sqlite", root.path() / "b");
        uploader->fill(true);
        downloader->fill(false);
        // The user record and GUID are made before timing.
        uploader->run([&](auto done) { uploader->user->getGUID([done](auto) { done(); }); });
        downloader->run([&](auto done) { downloader->user->getGUID([done](auto) { done(); }); });
    }
    test::TempDir root;
    std::unique_ptr<Device> uploader;
    std::unique_ptr<Device> downloader;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// Forced: an upload without local changes since the last one sends nothing.
void BM_UploadSyncInfo(benchmark::State& state) {
    Device& device = *setup().uploader;
    for (auto _ : state) device.run([&](auto done) { device.sync->uploadSyncInfo(true, done); });
    state.counters["recordBytes"] = static_cast<double>(device.recordBytes());
}
BENCHMARK(BM_UploadSyncInfo)->Unit(benchmark::kMillisecond)->Iterations(3);


// The two reads an upload makes besides the hash lists: each feed's newest
// article date (every upload) and every stored hash (only when the record is
// ahead of this device on some feed).
void BM_FeedsNewestArticles(benchmark::State& state) {
    const ArticlesSource& source = *setup().uploader->source;
    std::size_t feeds = 0;
    for (auto _ : state) feeds = source.feedsNewestArticles().size();
    state.counters["feeds"] = static_cast<double>(feeds);
}
BENCHMARK(BM_FeedsNewestArticles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoredArticleHashes(benchmark::State& state) {
    const ArticlesSource& source = *setup().uploader->source;
    std::size_t hashes = 0;
    for (auto _ : state) hashes = source.storedArticleHashes().size();
    state.counters["hashes"] = static_cast<double>(hashes);
}
BENCHMARK(BM_StoredArticleHashes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first run applies 50 000 unread and 2 000 starred articles; later
// runs find nothing left to change.
void BM_DownloadAndApplySyncInfo(benchmark::State& state) {
    Device& device = *setup().downloader;
    for (auto _ : state) device.run([&](auto done) { device.sync->downloadSyncInfo(done); });
    state.counters["unread"] = static_cast<double>(device.source->unreadArticleHashes().size());
    state.counters["starred"] = static_cast<double>(device.source->starredArticleHashes().size());
}
BENCHMARK(BM_DownloadAndApplySyncInfo)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DownloadAndApplySyncInfo)->Name("BM_DownloadAndApplySyncInfo/unchanged")->Unit(benchmark::kMillisecond)->Iterations(3);

// The main thread's longest wait for a star change during an upload and
// during an apply; with the hashes read as the window read them before, and
// as it does now (the store's count, off the main thread).
void BM_MainThreadWait(benchmark::State& state) {
    const bool readHashes = state.range(0) != 0;
    double upload = 0, apply = 0;
    for (auto _ : state) {
        Device& uploader = *setup().uploader;
        upload = std::max(upload, uploader.longestStarChange(
                                      [&](auto done) { uploader.sync->uploadSyncInfo(true, done); }, readHashes));
        Device& downloader = *setup().downloader;
        downloader.clearState();
        apply = std::max(apply, downloader.longestStarChange(
                                    [&](auto done) { downloader.sync->downloadSyncInfo(done); }, readHashes));
    }
    state.counters["uploadWaitMs"] = upload;
    state.counters["applyWaitMs"] = apply;
}
BENCHMARK(BM_MainThreadWait)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same star changes for a second with no sync running: what the main
// thread pays for the change itself.
void BM_StarChangeAlone(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state) {
        Device& device = *setup().uploader;
        longest = std::max(longest, device.longestStarChange(
                                        [](auto done) {
                                            std::thread([done] {
                                                std::this_thread::sleep_for(std::chrono::seconds(1));
                                                done();
                                            }).detach();
                                        },
                                        false));
    }
    state.counters["waitMs"] = longest;
}
BENCHMARK(BM_StarChangeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
