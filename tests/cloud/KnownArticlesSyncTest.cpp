#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "AliceCloud.h"
#include "SyncDevice.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "sources/ArticlesSourceDelegate.h"
#include "support/CloudCalls.h"
#include "support/PostgresCluster.h"

namespace tallowmere::knownsync {
namespace {

using Names = std::vector<std::string>;

const std::map<std::string, std::string> feedURLs = {{"news", "https://news.example/feed"},
                                                     {"other", "https://other.example/feed"}};

std::string linkOf(const std::string& name) { return "https://example.org/articles/" + name; }
std::string nameOf(const std::string& link) { return link.substr(linkOf("").size()); }

// When an item is dated: seconds after the moment T of the newest item the
// first device has (0: the same second as it), or not at all, when each
// device dates it at its own fetch.
struct Dated {
    double offset = 0;
    bool undated = false;
};
constexpr Dated undated{0, true};

// What the devices do, in turn. `appear` adds an item to a feed ("both":
// one link in both feeds); `refresh` stores the items a device lacks, then
// downloads the sync record, as the end of a refresh does; `refreshFailing` does it with the other feed failing;
// `olderCopySave` saves the device's lists as a copy that writes nothing
// else does (every other field of the record is left as it stood); `fetch`
// stores the items as a refresh does, without the download. The uploads
// `uploadStoringInItsApply` and `uploadStoringBeforeItsLists` fetch while
// under way: once the apply of the record has starred its first article
// (its last lookups still running), or once the apply is done and the lists
// are about to be read.
enum class Op {
    appear,
    refresh,
    refreshFailing,
    fetch,
    read,
    readInNews,
    unstarInNews,
    star,
    upload,
    uploadStoringInItsApply,
    uploadStoringBeforeItsLists,
    download,
    olderCopySave
};

struct Step {
    int device;
    Op op;
    std::string name = {};
    Dated dated = {};
    std::string feed = "news";
};

struct Expected {
    Names read;
    Names starred;
};

struct KnownRun {
    const char* name;
    int devices;
    std::vector<Step> steps;
    std::vector<Expected> expected;  // per device
    // Devices holding the other feed without its articles (added from the
    // cloud's list, never fetched).
    std::set<int> otherUnfetched = {};
};

void PrintTo(const KnownRun& run, std::ostream* out) { *out << run.name; }

// Every device starts with news items a, b, c and other items o1, o2, two
// days before T, all unread; each feed's last update is their date.
const std::vector<KnownRun> runs = {
    // One device alone: its own new item, dated the second after its
    // newest one (n), stays unread after its next download.
    {"OneDeviceItemASecondAfter", 1,
     {{-1, Op::appear, "n", {0}}, {0, Op::refresh}, {0, Op::read, "a"}, {0, Op::upload}, {-1, Op::appear, "x", {1}},
      {0, Op::refresh}},
     {{{"a"}, {}}}},
    // Device two fetches x, dated the second of device one's newest, then
    // device one (without x) uploads: x stays unread there and keeps its star.
    // (Device one stores x at its last refresh, although not dated after its
    // last update, and takes the star.)
    {"OtherDeviceItemInTheSameSecond", 2,
     {{-1, Op::appear, "n", {0}}, {0, Op::refresh}, {0, Op::star, "c"}, {0, Op::upload}, {-1, Op::appear, "x", {0}},
      {1, Op::refresh}, {1, Op::star, "x"}, {1, Op::upload}, {0, Op::read, "a"}, {0, Op::upload}, {1, Op::download},
      {0, Op::refresh}},
     {{{"a"}, {"c", "x"}}, {{"a"}, {"c", "x"}}}},
    {"OtherDeviceItemASecondAfter", 2,
     {{-1, Op::appear, "n", {0}}, {0, Op::refresh}, {0, Op::star, "c"}, {0, Op::upload}, {-1, Op::appear, "x", {1}},
      {1, Op::refresh}, {1, Op::star, "x"}, {1, Op::upload}, {0, Op::read, "a"}, {0, Op::upload}, {1, Op::download},
      {0, Op::refresh}},
     {{{"a"}, {"c", "x"}}, {{"a"}, {"c", "x"}}}},
    // A late item: published after device one's refresh, dated an hour
    // before its newest; both devices store it (device one at its next
    // refresh), and a star made on device two reaches device one.
    {"LateItem", 2,
     {{-1, Op::appear, "n", {0}}, {0, Op::refresh}, {-1, Op::appear, "late", {-3600}}, {1, Op::refresh},
      {0, Op::refresh}, {0, Op::read, "a"}, {0, Op::upload}, {1, Op::download}},
     {{{"a"}, {}}, {{"a"}, {}}}},
    {"StarOnALateItem", 2,
     {{-1, Op::appear, "n", {0}}, {0, Op::refresh}, {-1, Op::appear, "late", {-3600}}, {1, Op::refresh},
      {1, Op::star, "late"}, {1, Op::upload}, {0, Op::refresh}, {0, Op::read, "a"}, {0, Op::upload},
      {1, Op::download}},
     {{{"a"}, {"late"}}, {{"a"}, {"late"}}}},
    // An undated item, dated by each device at its own fetch: a read made
    // on the device that fetched it first holds on both.
    {"UndatedItem", 2,
     {{-1, Op::appear, "u", undated}, {1, Op::refresh}, {0, Op::refresh}, {0, Op::read, "u"}, {0, Op::upload},
      {1, Op::download}, {1, Op::read, "b"}, {1, Op::upload}, {0, Op::download}},
     {{{"b", "u"}, {}}, {{"b", "u"}, {}}}},
    // Device two holds the other feed without articles: its uploads keep
    // device one's reads and stars of that feed, before and after it fetches it.
    {"AFeedTheUploaderHasNotFetched", 2,
     {{0, Op::read, "o1"}, {0, Op::star, "o2"}, {0, Op::upload}, {1, Op::download}, {1, Op::read, "a"},
      {1, Op::upload}, {0, Op::download}, {1, Op::refresh}, {1, Op::read, "b"}, {1, Op::upload}, {0, Op::download}},
     {{{"a", "b", "o1"}, {"o2"}}, {{"a", "b", "o1"}, {"o2"}}},
     {1}},
    // The other feed fails on device two while an item appears in it.
    {"AFeedThatFailsOnTheUploader", 2,
     {{-1, Op::appear, "o3", {0}, "other"}, {0, Op::refresh}, {0, Op::read, "o3"}, {0, Op::star, "o1"},
      {0, Op::upload}, {1, Op::refreshFailing}, {1, Op::read, "a"}, {1, Op::upload}, {0, Op::download},
      {1, Op::refresh}, {1, Op::read, "b"}, {1, Op::upload}, {0, Op::download}},
     {{{"a", "b", "o3"}, {"o1"}}, {{"a", "b", "o3"}, {"o1"}}}},
    // Device two saves as a copy that writes only the two lists: what device
    // one's save said it knew, left beside them, is not applied to them, and
    // nothing tells what that copy had: what they omit is not read (y and b,
    // read there, and n1, which it never had, alike); what they name holds.
    {"AStaleFieldFromACopyThatDoesNotWriteIt", 2,
     {{0, Op::read, "a"}, {0, Op::upload}, {1, Op::download}, {-1, Op::appear, "y", {0}}, {1, Op::refresh},
      {1, Op::read, "y"}, {1, Op::read, "b"}, {1, Op::olderCopySave}, {0, Op::refresh}},
     {{{"a"}, {}}, {{"a", "b", "y"}, {}}}},
    {"AStaleFieldBesideListsOfACopyThatLacksAnItem", 2,
     {{-1, Op::appear, "n1", {1}}, {0, Op::refresh}, {0, Op::star, "c"}, {0, Op::read, "a"}, {0, Op::upload},
      {1, Op::download}, {1, Op::read, "b"}, {1, Op::olderCopySave}, {0, Op::download}},
     {{{"a"}, {"c"}}, {{"a", "b"}, {"c"}}}},
    // A refresh on device two while its upload is under way stores x, which
    // device one read and starred: its save keeps the read and the star.
    {"ARefreshStoringDuringAnUploadsApply", 2,
     {{-1, Op::appear, "x", {1}}, {0, Op::refresh}, {0, Op::read, "x"}, {0, Op::star, "x"}, {0, Op::star, "c"},
      {0, Op::upload}, {1, Op::read, "a"}, {1, Op::uploadStoringInItsApply}, {0, Op::download}, {1, Op::download}},
     {{{"a", "x"}, {"c", "x"}}, {{"a", "x"}, {"c", "x"}}}},
    {"ARefreshStoringBeforeAnUploadWritesItsLists", 2,
     {{-1, Op::appear, "x", {1}}, {0, Op::refresh}, {0, Op::read, "x"}, {0, Op::star, "x"}, {0, Op::star, "c"},
      {0, Op::upload}, {1, Op::read, "a"}, {1, Op::uploadStoringBeforeItsLists}, {0, Op::download},
      {1, Op::download}},
     {{{"a", "x"}, {"c", "x"}}, {{"a", "x"}, {"c", "x"}}}},
    // ... and x read and starred on device two after it was stored there
    // keeps that state.
    {"ARefreshStoringDuringAnUploadThenChangesThere", 2,
     {{-1, Op::appear, "x", {1}}, {0, Op::refresh}, {0, Op::star, "x"}, {0, Op::read, "c"}, {0, Op::upload},
      {1, Op::star, "b"}, {1, Op::uploadStoringBeforeItsLists}, {1, Op::read, "x"}, {1, Op::upload},
      {0, Op::download}, {1, Op::download}},
     {{{"c", "x"}, {"b", "x"}}, {{"c", "x"}, {"b", "x"}}}},
    // Device two fetches x after its download of device one's read of it,
    // then uploads: the record, applied before, is taken in again for x.
    {"AnItemFetchedAfterTheDownloadOfItsRead", 2,
     {{-1, Op::appear, "x", {1}}, {0, Op::refresh}, {0, Op::read, "x"}, {0, Op::upload}, {1, Op::download},
      {1, Op::fetch}, {1, Op::read, "a"}, {1, Op::upload}, {0, Op::download}},
     {{{"a", "x"}, {}}, {{"a", "x"}, {}}}},
    // One link in both feeds: a read of either copy is the user's read, on
    // this device after its own download and on the other device.
    {"ALinkInTwoFeedsOnOneDevice", 1,
     {{-1, Op::appear, "s", {0}, "both"}, {0, Op::refresh}, {0, Op::readInNews, "s"}, {0, Op::upload},
      {0, Op::download}},
     {{{"s"}, {}}}},
    {"ALinkInTwoFeedsOnTwoDevices", 2,
     {{-1, Op::appear, "s", {0}, "both"}, {0, Op::refresh}, {1, Op::refresh}, {0, Op::readInNews, "s"},
      {0, Op::upload}, {1, Op::download}, {0, Op::download}},
     {{{"s"}, {}}, {{"s"}, {}}}},
    // The copies turn together where the user acts, before any sync.
    {"AReadOfOneCopyBeforeAnySync", 1,
     {{-1, Op::appear, "s", {0}, "both"}, {0, Op::refresh}, {0, Op::readInNews, "s"}},
     {{{"s"}, {}}}},
    {"AnUnstarOfOneOfTwoStarredCopies", 2,
     {{-1, Op::appear, "s", {0}, "both"}, {0, Op::refresh}, {1, Op::refresh}, {0, Op::star, "s"}, {0, Op::upload},
      {1, Op::download}, {0, Op::unstarInNews, "s"}, {0, Op::upload}, {1, Op::download}, {0, Op::refresh}},
     {{{}, {}}, {{}, {}}}},
};

class KnownArticlesSyncTest : public ::testing::TestWithParam<std::tuple<KnownRun, std::string>> {
protected:
    void SetUp() override {
        const test::AliceCloud cloud = test::aliceCloud(std::get<1>(GetParam()), cloudFolder_.path());
        if (!cloud.skip.empty()) GTEST_SKIP() << cloud.skip;
        ASSERT_TRUE(cloud.connection.size()) << cloud.failure;
        cloud_ = cloud.connection;
        // Whole seconds, as feeds date their items.
        newest_ = graph::Date{static_cast<double>(static_cast<std::int64_t>(graph::Date::now().seconds) - 600)};
        const graph::Date old{newest_.seconds - 2 * 86400.0};
        for (const char* name : {"a", "b", "c"}) items_["news"].push_back(item(name, old));
        for (const char* name : {"o1", "o2"}) items_["other"].push_back(item(name, old));
        const KnownRun& run = std::get<0>(GetParam());
        for (int i = 0; i < run.devices; ++i) {
            auto container = cloud::Container::make(cloud::Configuration::parse(cloud_));
            devices_.push_back(std::make_unique<test::SyncDevice>(std::make_unique<test::CloudDevice>(container)));
            for (const auto& [feed, url] : feedURLs) addFeed(*devices_.back(), feed);
            store(i, "news");
            if (!run.otherUnfetched.contains(i)) store(i, "other");
        }
    }

    static ArticlesSource::NewArticle item(const std::string& name, graph::Date date) {
        return ArticlesSource::NewArticle{name, date, "<p>" + name + "</p>", std::nullopt, linkOf(name), std::nullopt};
    }
    static void addFeed(test::SyncDevice& device, const std::string& name) {
        auto& context = *device.controller->backgroundContext();
        context.performAndWait([&] {
            Feed feed = Feed::insert(context);
            feed.setName(name);
            feed.setUrl(feedURLs.at(name));
            feed.setTallowmereHash(test::linkHash(feedURLs.at(name)));
            EXPECT_TRUE(context.save().ok());
        });
    }
    // Stores the feed's items the device lacks through the article source,
    // then moves the feed's last update to its newest dated item, as a refresh does.
    void store(int index, const std::string& feedName) {
        test::SyncDevice& device = *devices_.at(static_cast<std::size_t>(index));
        auto& context = *device.controller->backgroundContext();
        std::optional<graph::ObjectID> feedID;
        context.performAndWait([&] {
            for (const Feed& feed : makeHandles<Feed>(context.fetch(Feed::fetchRequest())->all())) {
                if (feed.name() == feedName) feedID = feed.objectID();
            }
        });
        ASSERT_TRUE(feedID);
        std::vector<ArticlesSource::NewArticle> items = items_[feedName];
        // Each device dates an undated item at its own fetch, ten seconds apart.
        for (auto& each : items) {
            if (!undatedItems_.contains(each.title)) continue;
            each.date = graph::Date{newest_.seconds + 100.0 + 10.0 * index};
            each.dated = false;
        }
        device.source->addArticles(items, *feedID);
        context.performAndWait([&] {
            auto feed = context.existingObject(*feedID);
            ASSERT_TRUE(feed.ok());
            Feed handle(feed.value());
            std::optional<graph::Date> latest = handle.lastUpdate();
            for (const auto& each : items) {
                if (each.dated && (!latest || latest->seconds < each.date.seconds)) latest = each.date;
            }
            handle.setLastUpdate(latest);
            EXPECT_TRUE(context.save().ok());
        });
    }
    void perform(const Step& step) {
        if (step.op == Op::appear) {
            for (const std::string feed : {"news", "other"}) {
                if (step.feed != feed && step.feed != "both") continue;
                items_[feed].push_back(item(step.name, graph::Date{newest_.seconds + step.dated.offset}));
            }
            if (step.dated.undated) undatedItems_.insert(step.name);
            return;
        }
        test::SyncDevice& device = *devices_.at(static_cast<std::size_t>(step.device));
        switch (step.op) {
            case Op::appear:
                break;
            case Op::refresh:
            case Op::refreshFailing:
                store(step.device, "news");
                if (step.op == Op::refresh) store(step.device, "other");
                device.download();
                break;
            case Op::read:
                device.setRead({linkOf(step.name)}, true);
                break;
            case Op::fetch:
                store(step.device, "news");
                store(step.device, "other");
                break;
            case Op::readInNews: {
                const std::vector<Article> copy = copyInNews(device, step.name);
                device.run([&](auto done) { device.source->setRead(copy, true, done); });
                break;
            }
            case Op::unstarInNews: {
                const std::vector<Article> copy = copyInNews(device, step.name);
                device.run([&](auto done) { device.source->setStarred(copy, false, done); });
                break;
            }
            case Op::uploadStoringInItsApply:
            case Op::uploadStoringBeforeItsLists:
                uploadStoring(step);
                break;
            case Op::star:
                device.setStarred({linkOf(step.name)}, true);
                break;
            case Op::upload:
                device.upload(false);
                break;
            case Op::download:
                device.download();
                break;
            case Op::olderCopySave:
                saveAsOlderCopy(device);
                break;
        }
    }
    std::vector<Article> copyInNews(test::SyncDevice& device, const std::string& name) {
        std::vector<Article> copies = device.articles({linkOf(name)});
        auto& context = *device.controller->backgroundContext();
        context.performAndWait([&] {
            std::erase_if(copies, [](const Article& article) {
                return !article.feed() || article.feed()->name() != "news";
            });
        });
        EXPECT_EQ(copies.size(), 1u);
        return copies;
    }
    // An upload during which the device fetches, once, at the moment the step names.
    void uploadStoring(const Step& step) {
        test::SyncDevice& device = *devices_.at(static_cast<std::size_t>(step.device));
        auto fetched = std::make_shared<std::atomic<bool>>(false);
        auto fetchOnce = [this, fetched, index = step.device] {
            if (fetched->exchange(true)) return;
            store(index, "news");
            store(index, "other");
        };
        auto storing = std::make_shared<StoringDelegate>(fetchOnce);
        if (step.op == Op::uploadStoringInItsApply) {
            device.source->setDelegate(storing);
        } else {
            // The apply's completion, and the save after it, run on the source's update queue.
            device.onSyncVisit = [&device, fetchOnce] {
                if (device.source->articlesUpdateQueue().isCurrent()) fetchOnce();
            };
        }
        device.upload(false);
        device.onSyncVisit = nullptr;
        device.source->setDelegate({});
        EXPECT_TRUE(fetched->load()) << "the upload went by without its fetch";
    }
    // Fetches at the first report of articles whose star changed.
    struct StoringDelegate final : ArticlesSourceDelegate {
        explicit StoringDelegate(std::function<void()> fetch) : fetch(std::move(fetch)) {}
        void articlesSourceDidReloadArticles() override {}
        void articlesSourceWillChangeArticles() override {}
        void articlesSourceDidChangeArticle(std::optional<std::size_t>, graph::ResultsChange,
                                            std::optional<std::size_t>) override {}
        void articlesSourceDidChangeArticles() override {}
        void articlesSourceDidUpdate(const std::vector<Article>&) override { fetch(); }
        std::function<void()> fetch;
    };
    // As a copy that knows only the two lists: the record as fetched, with
    // them replaced.
    void saveAsOlderCopy(test::SyncDevice& device) {
        auto database = device.cloud->container->privateDatabase();
        const cloud::RecordID id(ContainerCloudSyncManager::recordName);
        auto fetched = test::cloudcalls::fetch(*database, {id});
        ASSERT_TRUE(fetched.records.contains(id));
        cloud::Record record = fetched.records.at(id);
        record.set(ContainerCloudSyncManager::unreadKey, device.source->unreadArticleHashes());
        const auto starred = device.source->starredArticleHashes();
        if (!starred.empty()) record.set(ContainerCloudSyncManager::starredKey, starred);
        ASSERT_FALSE(test::cloudcalls::save(*database, {record}).error);
    }
    // The links read (starred) on the device; a link stored twice counts
    // once, and its copies must agree.
    Names linksWhere(test::SyncDevice& device, bool starred) {
        std::map<std::string, std::set<bool>> states;
        auto& context = *device.controller->backgroundContext();
        context.performAndWait([&] {
            for (const Article& article : makeHandles<Article>(context.fetch(Article::fetchRequest())->all())) {
                states[*article.link()].insert(starred ? article.isStarred() : article.isRead());
            }
        });
        Names names;
        for (const auto& [link, values] : states) {
            EXPECT_EQ(values.size(), 1u) << nameOf(link) << ": its copies differ";
            if (values.contains(true)) names.push_back(nameOf(link));
        }
        return names;
    }

    test::TempDir cloudFolder_;
    std::string cloud_;
    graph::Date newest_;
    std::map<std::string, std::vector<ArticlesSource::NewArticle>> items_;
    std::set<std::string> undatedItems_;
    std::vector<std::unique_ptr<test::SyncDevice>> devices_;
};

// An article missing from an upload's lists is read, or unstarred, only
// where the uploader knew it, whatever its date.
TEST_P(KnownArticlesSyncTest, OnlyArticlesTheUploaderKnewFollowItsLists) {
    const KnownRun& run = std::get<0>(GetParam());
    for (const Step& step : run.steps) perform(step);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        EXPECT_EQ(linksWhere(*devices_[i], false), run.expected[i].read) << "device " << i + 1;
        EXPECT_EQ(linksWhere(*devices_[i], true), run.expected[i].starred) << "device " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, KnownArticlesSyncTest,
                         ::testing::Combine(::testing::ValuesIn(runs), ::testing::Values("embedded", "postgres")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace tallowmere::knownsync
