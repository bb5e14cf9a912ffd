#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "AliceCloud.h"
#include "SyncDevice.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "support/PostgresCluster.h"

namespace tallowmere::freshsync {
namespace {

using Links = std::vector<std::string>;

constexpr const char* feedURL = "https://news.example/feed";

std::string linkOf(const std::string& name) { return std::string("https://news.example/articles/") + name; }

Links namesOf(const Links& links) {
    Links names;
    for (const auto& link : links) names.push_back(link.substr(linkOf("").size()));
    return names;
}

// What the devices do, in turn. `appear` adds an item to the feed (no
// device has it yet); `refresh` stores the feed's items a device lacks and
// then downloads the sync record, as the end of a refresh does.
enum class Op { appear, refresh, read, star, upload, forcedUpload, download };

struct Step {
    int device;
    Op op;
    std::string name = {};
};

struct Expected {
    Links read;
    Links starred;
};

struct SyncRun {
    const char* name;
    int devices;
    std::vector<Step> steps;
    std::vector<Expected> expected;  // per device
};

void PrintTo(const SyncRun& run, std::ostream* out) { *out << run.name; }

// Every device starts with the feed's three old items a, b, c (three days
// old), all unread; x and y are items that appear later.
const std::vector<SyncRun> runs = {
    // Device two fetches the new item after device one's upload.
    {"AReadThenANewItem", 2,
     {{0, Op::read, "a"}, {0, Op::upload}, {-1, Op::appear, "x"}, {1, Op::refresh}},
     {{{"a"}, {}}, {{"a"}, {}}}},
    // Device two fetches it before device one's read and upload.
    {"ANewItemThenARead", 2,
     {{-1, Op::appear, "x"}, {1, Op::refresh}, {0, Op::read, "a"}, {0, Op::upload}, {1, Op::download}},
     {{{"a"}, {}}, {{"a"}, {}}}},
    {"ANewItemWithoutARead", 2,
     {{0, Op::forcedUpload}, {-1, Op::appear, "x"}, {1, Op::refresh}},
     {{{}, {}}, {{}, {}}}},
    // The uploader's own new items, after it took in the other device's record.
    {"TheUploaderRefreshes", 2,
     {{1, Op::read, "b"}, {1, Op::upload}, {0, Op::read, "a"}, {0, Op::upload}, {-1, Op::appear, "x"},
      {-1, Op::appear, "y"}, {0, Op::refresh}},
     {{{"a", "b"}, {}}, {{"b"}, {}}}},
    {"OneDeviceAloneRefreshes", 1,
     {{0, Op::read, "a"}, {0, Op::upload}, {-1, Op::appear, "x"}, {-1, Op::appear, "y"}, {0, Op::refresh}},
     {{{"a"}, {}}}},
    // Device two's unread x is in the cloud's list; device one, which never
    // had it, saves lists without it.
    {"AnItemOnlyTheOtherDeviceHad", 2,
     {{-1, Op::appear, "x"}, {1, Op::refresh}, {1, Op::read, "b"}, {1, Op::upload}, {0, Op::read, "a"},
      {0, Op::upload}, {1, Op::download}},
     {{{"a", "b"}, {}}, {{"a", "b"}, {}}}},
    // Device one has a star of its own, so its upload carries a starred list;
    // the star reaches it once it fetches the item.
    {"AStarOnAFreshItem", 2,
     {{0, Op::star, "c"}, {0, Op::upload}, {-1, Op::appear, "x"}, {1, Op::refresh}, {1, Op::star, "x"},
      {1, Op::upload}, {0, Op::read, "a"}, {0, Op::upload}, {1, Op::download}, {0, Op::refresh}},
     {{{"a"}, {"c", "x"}}, {{"a"}, {"c", "x"}}}},
    // What holds: device two's read of a fresh item outlives an upload of
    // device one, which lacked it then and fetches it after.
    {"AReadOfAFreshItemOutlivesAnUploadOfADeviceWithoutIt", 2,
     {{-1, Op::appear, "x"}, {-1, Op::appear, "y"}, {1, Op::refresh}, {1, Op::read, "x"}, {1, Op::upload},
      {0, Op::read, "a"}, {0, Op::upload}, {0, Op::refresh}, {0, Op::read, "b"}, {0, Op::upload}, {1, Op::download}},
     {{{"a", "b", "x"}, {}}, {{"a", "b", "x"}, {}}}},
    // What holds: an item device one had and read is read on device two,
    // though device two fetches it only after the upload.
    {"AReadOfANewItemReachesADeviceFetchingItLater", 2,
     {{-1, Op::appear, "x"}, {0, Op::refresh}, {0, Op::read, "x"}, {0, Op::upload}, {1, Op::refresh}},
     {{{"x"}, {}}, {{"x"}, {}}}},
};

// New items dated just now (a feed's item is seconds old by the time a
// device fetches it), or an hour ago.
enum class Age { now, hourAgo };

void PrintTo(Age age, std::ostream* out) { *out << (age == Age::now ? "just now" : "an hour ago"); }

class FreshArticlesSyncTest : public ::testing::TestWithParam<std::tuple<SyncRun, Age, std::string>> {
protected:
    void SetUp() override {
        const test::AliceCloud cloud = test::aliceCloud(std::get<2>(GetParam()), cloudFolder_.path());
        if (!cloud.skip.empty()) GTEST_SKIP() << cloud.skip;
        ASSERT_TRUE(cloud.connection.size()) << cloud.failure;
        cloud_ = cloud.connection;
        // Whole seconds, as feeds date their items.
        start_ = graph::Date{static_cast<double>(static_cast<std::int64_t>(graph::Date::now().seconds) - 2)};
        for (const char* name : {"a", "b", "c"}) feed_.push_back(item(name, graph::Date{start_.seconds - 3 * 86400.0}));
        for (int i = 0; i < std::get<0>(GetParam()).devices; ++i) {
            auto container = cloud::Container::make(cloud::Configuration::parse(cloud_));
            devices_.push_back(std::make_unique<test::SyncDevice>(std::make_unique<test::CloudDevice>(container)));
            addFeed(*devices_.back());
            store(*devices_.back());
        }
    }

    static ArticlesSource::NewArticle item(const std::string& name, graph::Date date) {
        return ArticlesSource::NewArticle{name, date, "<p>" + name + "</p>", std::nullopt, linkOf(name), std::nullopt};
    }
    static void addFeed(test::SyncDevice& device) {
        auto& context = *device.controller->backgroundContext();
        context.performAndWait([&] {
            Feed feed = Feed::insert(context);
            feed.setName("news");
            feed.setUrl(feedURL);
            feed.setTallowmereHash(test::linkHash(feedURL));
            EXPECT_TRUE(context.save().ok());
        });
    }
    // Stores the feed's items the device lacks, through the article source as a refresh does.
    void store(test::SyncDevice& device) {
        auto& context = *device.controller->backgroundContext();
        std::optional<graph::ObjectID> feedID;
        context.performAndWait([&] {
            auto feeds = context.fetch(Feed::fetchRequest());
            ASSERT_TRUE(feeds.ok());
            feedID = makeHandles<Feed>(feeds->all()).front().objectID();
        });
        ASSERT_TRUE(feedID);
        device.source->addArticles(feed_, *feedID);
        context.performAndWait([&] { EXPECT_TRUE(context.save().ok()); });
    }
    void perform(const Step& step) {
        if (step.op == Op::appear) {
            const double age = std::get<1>(GetParam()) == Age::hourAgo ? 3600.0 : 0.0;
            feed_.push_back(item(step.name, graph::Date{start_.seconds - age}));
            return;
        }
        test::SyncDevice& device = *devices_.at(static_cast<std::size_t>(step.device));
        switch (step.op) {
            case Op::appear:
                break;
            case Op::refresh:
                store(device);
                device.download();
                break;
            case Op::read:
                device.setRead({linkOf(step.name)}, true);
                break;
            case Op::star:
                device.setStarred({linkOf(step.name)}, true);
                break;
            case Op::upload:
            case Op::forcedUpload:
                device.upload(step.op == Op::forcedUpload);
                break;
            case Op::download:
                device.download();
                break;
        }
    }

    test::TempDir cloudFolder_;
    std::string cloud_;
    graph::Date start_;
    std::vector<ArticlesSource::NewArticle> feed_;
    std::vector<std::unique_ptr<test::SyncDevice>> devices_;
};

// An article missing from the uploader's lists is read, or unstarred, only
// when the uploader had it: new items stay unread and fresh stars stay.
TEST_P(FreshArticlesSyncTest, OnlyArticlesTheUploaderHadFollowItsLists) {
    const SyncRun& run = std::get<0>(GetParam());
    for (const Step& step : run.steps) perform(step);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        EXPECT_EQ(namesOf(devices_[i]->readLinks()), run.expected[i].read) << "device " << i + 1;
        EXPECT_EQ(namesOf(devices_[i]->starredLinks()), run.expected[i].starred) << "device " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FreshArticlesSyncTest,
                         ::testing::Combine(::testing::ValuesIn(runs), ::testing::Values(Age::now, Age::hourAgo),
                                            ::testing::Values("embedded", "postgres")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Age::now ? "_now_" : "_hourAgo_") +
                                    std::get<2>(info.param);
                         });

}  // namespace
}  // namespace tallowmere::freshsync
