#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "AliceCloud.h"
#include "cloud/CloudFeedEntryText.h"
#include "cloud/ContainerCloudUserManager.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "support/CloudCalls.h"
#include "support/LoopbackServer.h"
#include "support/PostgresCluster.h"
#include "support/TempDir.h"

namespace tallowmere {
namespace {

using Key = ContainerCloudUserManager::GUIDKey;
using Texts = std::vector<std::string>;

// How long a device or the cloud may take to show a change: generous, as
// the machine may be busy with other work.
constexpr auto patience = std::chrono::seconds(90);

// Feed documents on loopback: /feeds/NAME is a feed of three items, whose
// links are /articles/NAME/1 to 3, and of the items added to it since.
class FeedServer {
public:
    FeedServer() {
        server_.server().Get(R"(/feeds/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string name = request.matches[1];
            {
                std::lock_guard lock(mutex_);
                if (failing_.contains(name)) {
                    response.status = 500;
                    return;
                }
            }
            std::string items;
            for (int i = 1; i <= 3; ++i) {
                items += item(name, i, "Mon, 01 Jan 2024 0" + std::to_string(i) + ":00:00 GMT");
            }
            {
                std::lock_guard lock(mutex_);
                for (const auto& [index, date] : added_[name]) items += item(name, index, date);
            }
            response.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + name +
                                     "</title>" + items + "</channel></rss>",
                                 "application/rss+xml");
        });
        server_.start();
    }
    std::string feed(const std::string& name) const { return server_.url("/feeds/" + name); }
    std::string article(const std::string& name, int index) const {
        return server_.url("/articles/" + name + "/" + std::to_string(index));
    }
    // Publishes a new item in the feed, dated the given time ago; its index.
    int publish(const std::string& name, std::chrono::seconds age) {
        const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
        std::tm utc{};
        gmtime_r(&when, &utc);
        char date[64];
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        return add(name, date);
    }
    // An item dated as the feed's last one (the first three's third when none was added).
    int publishSharingDate(const std::string& name) {
        std::string date = "Mon, 01 Jan 2024 03:00:00 GMT";
        {
            std::lock_guard lock(mutex_);
            for (const auto& [index, added] : added_[name]) {
                if (!added.empty()) date = added;
            }
        }
        return add(name, date);
    }
    // An item without a date: each device dates it when it fetches it.
    int publishUndated(const std::string& name) { return add(name, ""); }
    // A failing feed answers every request with a server error.
    void setFailing(const std::string& name, bool failing) {
        std::lock_guard lock(mutex_);
        if (failing) {
            failing_.insert(name);
        } else {
            failing_.erase(name);
        }
    }
    int items(const std::string& name) {
        std::lock_guard lock(mutex_);
        return 3 + static_cast<int>(added_[name].size());
    }

private:
    int add(const std::string& name, const std::string& date) {
        std::lock_guard lock(mutex_);
        auto& items = added_[name];
        const int index = 4 + static_cast<int>(items.size());
        items.emplace_back(index, date);
        return index;
    }
    std::string item(const std::string& name, int index, const std::string& date) const {
        const std::string link = article(name, index);
        return "<item><title>" + name + " " + std::to_string(index) + "</title><link>" + link + "</link><guid>" +
               link + "</guid>" + (date.empty() ? "" : "<pubDate>" + date + "</pubDate>") + "</item>";
    }

    test::LoopbackServer server_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::pair<int, std::string>>> added_;
    std::set<std::string> failing_;
};

// What a device shows: its read and starred links and its feeds.
struct DeviceState {
    std::set<std::string> read, starred, feeds, articles;
    int pending = 0;
};

std::set<std::string> split(const std::string& list) {
    std::set<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty()) items.insert(item);
    }
    return items;
}

// One device: the device helper, started with XDG folders of its own, kept
// running and driven one command at a time. A quit ends the process; the
// next command starts the device again on the same folders.
class Device {
public:
    explicit Device(std::string cloud) : cloud_(std::move(cloud)) {}
    ~Device() { kill(); }

    std::string command(const std::string& line) {
        send(line);
        return reply();
    }
    // A command whose answer is read later, while the other device works too.
    void send(const std::string& line) {
        if (pid_ < 0) start();
        std::fprintf(in_, "%s\n", line.c_str());
        std::fflush(in_);
    }
    // The next answer; any other line is passed over.
    std::string reply() {
        char buffer[65536];
        while (out_ && std::fgets(buffer, sizeof buffer, out_)) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (line.starts_with("@ ")) return line.substr(2);
        }
        return "(the device ended)";
    }
    void ok(const std::string& line) { EXPECT_EQ(command(line), "ok") << line; }
    DeviceState state() {
        DeviceState state;
        std::stringstream words(command("state"));
        for (std::string word; words >> word;) {
            const auto equals = word.find('=');
            const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
            if (key == "read") state.read = split(value);
            if (key == "starred") state.starred = split(value);
            if (key == "feeds") state.feeds = split(value);
            if (key == "pending") state.pending = std::stoi(value);
            if (key == "articles") state.articles = split(value);
        }
        return state;
    }
    // Its network cut or restored; a device started while cut starts offline.
    void setOnline(bool online) {
        offline_ = !online;
        if (pid_ >= 0) ok(online ? "online" : "offline");
    }
    bool running() const { return pid_ >= 0; }
    std::filesystem::path settingsFile() const { return folder_.path() / "config" / "Tallowmere" / "settings.json"; }
    // Quits as the program does at termination (its upload included).
    void quit() {
        ok("quit");
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close();
    }

private:
    void start() {
        int input[2], output[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(output), 0);
        // Everything the child needs is made before the fork: between fork and
        // exec a child of this threaded process may only make system calls
        // (an allocator lock held by another thread at the fork stays held).
        const std::string home = folder_.path().string();
        std::vector<std::string> variables = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                              "XDG_CONFIG_HOME=" + home + "/config",
                                              "XDG_CACHE_HOME=" + home + "/cache", "TALLOWMERE_CLOUD=" + cloud_};
        if (offline_) variables.push_back("TALLOWMERE_DEVICE_OFFLINE=1");
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& variable) {
                return variable.compare(0, name.size() + 1, std::string(name) + "=") == 0;
            });
            if (!replaced) variables.emplace_back(text);
        }
        std::vector<char*> environment;
        for (std::string& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        char* const arguments[] = {const_cast<char*>(TALLOWMERE_DEVICE_HELPER), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
            execve(TALLOWMERE_DEVICE_HELPER, arguments, environment.data());
            _exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        in_ = fdopen(input[1], "w");
        out_ = fdopen(output[0], "r");
        ASSERT_EQ(reply(), "ready");
    }
    void close() {
        if (in_) std::fclose(in_);
        if (out_) std::fclose(out_);
        in_ = out_ = nullptr;
        pid_ = -1;
    }
    void kill() {
        if (pid_ < 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close();
    }

    std::string cloud_;
    test::TempDir folder_;
    pid_t pid_ = -1;
    bool offline_ = false;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// Waits for what a device shows to meet the condition; its last state.
template <typename Condition>
DeviceState eventually(Device& device, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    DeviceState state = device.state();
    while (!condition(state) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = device.state();
    }
    return state;
}

bool settled(const DeviceState& state) { return state.pending == 0; }

// Both devices are accounts "alice" of one cloud: the embedded file or a
// database of the throwaway PostgreSQL cluster.
class TwoDevicesTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const test::AliceCloud cloud = test::aliceCloud(GetParam(), cloudFolder_.path());
        if (!cloud.skip.empty()) GTEST_SKIP() << cloud.skip;
        ASSERT_TRUE(cloud.connection.size()) << cloud.failure;
        database_ = cloud.database;
        cloud_ = cloud.connection;
        one_ = std::make_unique<Device>(cloud_);
        two_ = std::make_unique<Device>(cloud_);
    }
    // The feed list of the account's identity record, as the cloud holds it.
    Texts cloudFeeds() {
        auto container = cloud::Container::make(cloud::Configuration::parse(cloud_));
        auto found = test::cloudcalls::queryAll(*container->publicDatabase(), cloud::Query("guid"));
        if (found.empty()) return {};
        auto feeds = found.front().get<Texts>(Key::feeds).value_or(Texts{});
        std::sort(feeds.begin(), feeds.end());
        return feeds;
    }
    template <typename Condition>
    Texts cloudFeedsOnceThey(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        Texts feeds = cloudFeeds();
        while (!condition(feeds) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            feeds = cloudFeeds();
        }
        return feeds;
    }
    Texts eventuallyCloudFeeds(const Texts& expected) {
        return cloudFeedsOnceThey([&](const Texts& feeds) { return feeds == expected; });
    }
    Texts cloudFeedsOnceListing(const std::string& entry) {
        return cloudFeedsOnceThey(
            [&](const Texts& feeds) { return std::find(feeds.begin(), feeds.end(), entry) != feeds.end(); });
    }

    test::TempDir cloudFolder_;
    std::string database_;
    std::string cloud_;
    FeedServer server_;
    std::unique_ptr<Device> one_;
    std::unique_ptr<Device> two_;
};

// Device one adds the feeds; device two, started after, takes them at its first reconciliation.
TEST_P(TwoDevicesTest, AReadReachesTheOtherDeviceAndAnUnchangedDeviceQuittingKeepsIt) {
    const std::string first = server_.article("news", 1);
    one_->ok("add " + server_.feed("news"));
    ASSERT_EQ(two_->state().feeds, std::set<std::string>{server_.feed("news")});

    two_->ok("read " + first);
    EXPECT_EQ(eventually(*one_, [&](auto& s) { return s.read.contains(first); }).read, std::set<std::string>{first});
    one_->quit();
    two_->ok("download");
    EXPECT_EQ(two_->state().read, std::set<std::string>{first});
    EXPECT_EQ(one_->state().read, std::set<std::string>{first}) << "device one, started again";
}

TEST_P(TwoDevicesTest, ADeviceWithoutAFeedLeavesThatFeedsArticlesUnread) {
    const std::string news = server_.feed("news"), sport = server_.feed("sport");
    two_->ok("add " + news);
    one_->quit();
    two_->ok("add " + sport);
    // Device one takes the new feed when it starts, and removes it again, which
    // takes it out of the cloud list but not off device two. (Its start and the
    // push it missed may both be taking the feed in when it is first removed.)
    ASSERT_TRUE(eventually(*one_, [&](auto& s) { return s.feeds.contains(sport); }).feeds.contains(sport));
    for (int attempt = 0; attempt < 3 && one_->state().feeds.contains(sport); ++attempt) {
        one_->ok("remove " + sport);
        eventually(*one_, [&](auto& s) { return !s.feeds.contains(sport); });
    }
    ASSERT_EQ(one_->state().feeds, std::set<std::string>{news});

    one_->ok("read " + server_.article("news", 1));
    eventually(*one_, settled);
    const auto shown = eventually(*two_, [&](auto& s) { return s.read.contains(server_.article("news", 1)); });
    EXPECT_EQ(shown.read, std::set<std::string>{server_.article("news", 1)});
}

TEST_P(TwoDevicesTest, RemovingAFeedOnOneDeviceKeepsTheOtherDevicesFeedsInTheCloud) {
    const std::string alpha = server_.feed("alpha"), beta = server_.feed("beta");
    two_->ok("add " + alpha);
    one_->quit();
    two_->ok("add " + beta);
    ASSERT_EQ(one_->state().feeds, (std::set<std::string>{alpha, beta}));
    one_->ok("remove " + alpha);
    EXPECT_EQ(eventuallyCloudFeeds({beta}), Texts{beta});
    EXPECT_EQ(two_->state().feeds, (std::set<std::string>{alpha, beta}));
}

// Device one rewrites the cloud's feed list for its own feeds: an import,
// then a folder's new name.
TEST_P(TwoDevicesTest, ImportingAndRenamingOnOneDeviceKeepTheOtherDevicesFeedsInTheCloud) {
    const std::string alpha = server_.feed("alpha"), beta = server_.feed("beta"), gamma = server_.feed("gamma");
    two_->ok("add " + alpha);
    one_->quit();
    two_->ok("add " + beta);
    ASSERT_EQ(eventuallyCloudFeeds({alpha, beta}), (Texts{alpha, beta}));
    ASSERT_EQ(one_->state().feeds, (std::set<std::string>{alpha, beta}));

    const auto file = cloudFolder_.path() / "import.opml";
    std::ofstream(file) << "<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Feeds</title></head><body>"
                           "<outline text=\"Imported\"><outline type=\"rss\" xmlUrl=\"" << gamma << "\"/></outline>"
                           "</body></opml>";
    one_->ok("import " + file.string());
    const std::string imported = CloudFeedEntryText::make(gamma, "Imported");
    EXPECT_EQ(cloudFeedsOnceListing(imported), (Texts{alpha, beta, imported}));

    one_->ok("rename Imported Renamed");
    const std::string renamed = CloudFeedEntryText::make(gamma, "Renamed");
    EXPECT_EQ(cloudFeedsOnceListing(renamed), (Texts{alpha, beta, renamed}));
}

TEST_P(TwoDevicesTest, AFeedAddedOnOneDeviceReachesTheOtherAtOnce) {
    const std::string alpha = server_.feed("alpha"), beta = server_.feed("beta");
    one_->ok("add " + alpha);
    two_->quit();  // device two has reconciled with the record before
    EXPECT_EQ(two_->state().feeds, std::set<std::string>{alpha});
    one_->ok("add " + beta);
    EXPECT_EQ(eventually(*two_, [&](auto& s) { return s.feeds.contains(beta); }).feeds,
              (std::set<std::string>{alpha, beta}));
}

// Device two, closed while device one adds feeds, takes them when it starts
// (within the week, and moments after its own reconciliation), all but a
// feed it removed itself while the cloud could not be reached: that one
// stays removed and its removal reaches the cloud.
TEST_P(TwoDevicesTest, FeedsAddedWhileADeviceIsClosedReachItWhenItStartsButNotOnesItRemoved) {
    const std::string alpha = server_.feed("alpha"), beta = server_.feed("beta"), gamma = server_.feed("gamma");
    one_->ok("add " + alpha);
    ASSERT_EQ(two_->state().feeds, std::set<std::string>{alpha});
    two_->quit();
    one_->ok("add " + beta);
    EXPECT_EQ(two_->state().feeds, (std::set<std::string>{alpha, beta}));

    two_->setOnline(false);
    two_->ok("remove " + alpha);
    two_->quit();
    two_->setOnline(true);
    one_->ok("add " + gamma);
    ASSERT_EQ(cloudFeeds(), (Texts{alpha, beta, gamma})) << "the removal never reached the cloud";
    EXPECT_EQ(two_->state().feeds, (std::set<std::string>{beta, gamma}));
    EXPECT_EQ(eventuallyCloudFeeds({beta, gamma}), (Texts{beta, gamma}));
    EXPECT_EQ(two_->state().feeds, (std::set<std::string>{beta, gamma}));
}

// The settings of a closed device as the version before wrote them: its
// sightings of the cloud's feed list under "GUIDListedFeeds", one URL a line
// whichever record showed them.
void writeAsTheVersionBefore(const std::filesystem::path& settingsFile) {
    nlohmann::json settings;
    {
        std::ifstream in(settingsFile);
        settings = nlohmann::json::parse(in);
    }
    std::set<std::string> urls;
    std::stringstream lines(settings.at("GUIDListedFeedsByRecord").get<std::string>());
    for (std::string line; std::getline(lines, line);) urls.insert(line.substr(line.rfind(' ') + 1));
    std::string older;
    for (const std::string& url : urls) older += url + "\n";
    settings.erase("GUIDListedFeedsByRecord");
    settings["GUIDListedFeeds"] = older;
    std::ofstream(settingsFile) << settings.dump(2) << "\n";
}

// Device two, upgraded from the version before while closed, reads what that
// version saw of the cloud's list as what its record listed: a feed device
// one removed meanwhile stays removed on both, and out of the cloud.
TEST_P(TwoDevicesTest, AFeedRemovedWhileAnUpgradedDeviceWasClosedStaysRemoved) {
    const std::string alpha = server_.feed("alpha"), beta = server_.feed("beta");
    one_->ok("add " + alpha);
    one_->ok("add " + beta);
    ASSERT_EQ(two_->state().feeds, (std::set<std::string>{alpha, beta}));
    two_->quit();
    writeAsTheVersionBefore(two_->settingsFile());
    one_->ok("remove " + alpha);
    ASSERT_EQ(eventuallyCloudFeeds({beta}), Texts{beta});

    EXPECT_EQ(two_->state().feeds, std::set<std::string>{beta});
    two_->ok("reconcile 8");  // its weekly reconciliation too
    EXPECT_EQ(two_->state().feeds, std::set<std::string>{beta});
    EXPECT_EQ(cloudFeeds(), Texts{beta});
    EXPECT_EQ(one_->state().feeds, std::set<std::string>{beta});
}

// Device one removes the last feed: the cloud's list is empty, and device
// two drops the feed too when it next compares (a day later, within the week).
TEST_P(TwoDevicesTest, ARemovalThatEmptiesTheListReachesTheOtherDevice) {
    const std::string alpha = server_.feed("alpha");
    one_->ok("add " + alpha);
    ASSERT_EQ(two_->state().feeds, std::set<std::string>{alpha});
    two_->quit();
    one_->ok("remove " + alpha);
    ASSERT_EQ(eventuallyCloudFeeds({}), Texts{});
    two_->ok("reconcile 1");
    EXPECT_EQ(two_->state().feeds, std::set<std::string>{});
    EXPECT_EQ(cloudFeeds(), Texts{});
    // A feed added afterwards on either device is listed and kept as any other.
    two_->ok("add " + alpha);
    EXPECT_EQ(eventuallyCloudFeeds({alpha}), Texts{alpha});
    // Device one, which made the record and so has reconciled, may still be
    // adding the feed the push told it of when its own sync finds it missing.
    one_->ok("reconcile 2");
    EXPECT_EQ(eventually(*one_, [&](auto& s) { return !s.feeds.empty(); }).feeds, std::set<std::string>{alpha});
}

// Device two holds gamma, pushed to it, and delta, its own, both added after
// its last reconciliation; device one removes both. Device two, started
// again, drops them at its weekly reconciliation, and the cloud keeps them out.
TEST_P(TwoDevicesTest, FeedsRemovedOnOneDeviceLeaveTheOtherAtItsWeeklyReconciliation) {
    const std::string alpha = server_.feed("alpha"), gamma = server_.feed("gamma"), delta = server_.feed("delta");
    one_->ok("add " + alpha);
    ASSERT_EQ(two_->state().feeds, std::set<std::string>{alpha});
    one_->ok("add " + gamma);
    two_->ok("add " + delta);
    ASSERT_EQ(eventually(*one_, [&](auto& s) { return s.feeds.size() == 3; }).feeds,
              (std::set<std::string>{alpha, gamma, delta}));
    ASSERT_EQ(eventually(*two_, [&](auto& s) { return s.feeds.size() == 3; }).feeds,
              (std::set<std::string>{alpha, gamma, delta}));
    one_->ok("remove " + gamma);
    one_->ok("remove " + delta);
    ASSERT_EQ(eventuallyCloudFeeds({alpha}), Texts{alpha});
    two_->quit();  // what it knows of the cloud's list outlasts a restart
    two_->ok("reconcile 8");
    EXPECT_EQ(two_->state().feeds, std::set<std::string>{alpha});
    EXPECT_EQ(cloudFeeds(), Texts{alpha});
    EXPECT_EQ(one_->state().feeds, std::set<std::string>{alpha});
}

TEST_P(TwoDevicesTest, AnUploadHeldByAnOutageSendsTheStateOfItsTimeAndNoFeedTwice) {
    const std::string alpha = server_.feed("alpha"), beta = server_.feed("beta"), gamma = server_.feed("gamma");
    const std::string a1 = server_.article("alpha", 1), a2 = server_.article("alpha", 2);
    one_->ok("add " + alpha);
    ASSERT_EQ(two_->state().feeds, std::set<std::string>{alpha});

    one_->ok("offline");
    one_->ok("read " + a1);
    two_->ok("read " + a2);
    two_->ok("add " + gamma);
    eventually(*two_, settled);
    one_->ok("online");
    eventually(*one_, settled);
    EXPECT_EQ(eventually(*two_, [&](auto& s) { return s.read.size() == 2; }).read, (std::set<std::string>{a1, a2}));
    EXPECT_EQ(one_->state().read, (std::set<std::string>{a1, a2}));

    // Both devices add one feed at once: the second save meets the first and runs again on the new record.
    one_->send("add " + beta);
    two_->send("add " + beta);
    one_->reply();
    two_->reply();
    EXPECT_EQ(eventuallyCloudFeeds({alpha, beta, gamma}), (Texts{alpha, beta, gamma}));
}

// Device one made the account's record at its first start. During an
// outage it adds a feed, quits, and starts again once the cloud answers, then
// a day later: the feed, added after device one's first reconciliation, is
// its own; it stays, with its articles, and reaches the cloud and device two.
TEST_P(TwoDevicesTest, AFeedAddedDuringAnOutageOnTheDeviceThatMadeTheRecordStaysAndTravels) {
    const std::string alpha = server_.feed("alpha"), beta = server_.feed("beta");
    one_->ok("add " + alpha);
    ASSERT_EQ(two_->state().feeds, std::set<std::string>{alpha});

    one_->setOnline(false);
    // Its answer may come only once the feed engine has given up waiting
    // for the cloud: what counts is what the device then holds.
    one_->command("add " + beta);
    ASSERT_TRUE(one_->state().articles.contains(server_.article("beta", 3)));
    one_->quit();
    one_->setOnline(true);
    EXPECT_EQ(one_->state().feeds, (std::set<std::string>{alpha, beta}));
    one_->ok("reconcile 1");
    const DeviceState here = one_->state();
    EXPECT_EQ(here.feeds, (std::set<std::string>{alpha, beta}));
    EXPECT_TRUE(here.articles.contains(server_.article("beta", 1)));
    EXPECT_EQ(eventuallyCloudFeeds({alpha, beta}), (Texts{alpha, beta}));
    EXPECT_EQ(eventually(*two_, [&](auto& s) { return s.feeds.contains(beta); }).feeds,
              (std::set<std::string>{alpha, beta}));
}

// Random steps on either device: reading, starring, adding and removing
// feeds, items published in the feeds between the devices' refreshes and
// uploads (some dated as the item before them, some undated, which each
// device dates at its own fetch), quits (device one's during its outage
// too), a device kept closed while the other adds and removes feeds, an
// outage of device one in between, and a feed that fails on one device for
// a while. A device takes the feeds added while it was closed when it
// starts; a removal reaches the other device at a later start or at its
// weekly reconciliation, which both devices run at the end. Then both
// devices and the cloud show one state, and every stored article shows the
// last read and star a device gave it (unread and unstarred when none did),
// a feed removed and added again included; only articles both devices
// changed, which an outage may have set apart, are left to agree alone, yet
// none of them is read where no device read it, nor loses a star no device
// undid.
TEST_P(TwoDevicesTest, RandomStepsOnBothDevicesEndInOneState) {
    std::mt19937 random(20240601);
    const Texts names{"alpha", "beta", "gamma"};
    std::set<std::string> feeds;  // as the cloud should list them
    for (const std::string name : {"alpha", "beta"}) {
        one_->ok("add " + server_.feed(name));
        feeds.insert(server_.feed(name));
    }
    ASSERT_EQ(eventually(*two_, [&](auto& s) { return s.feeds == feeds; }).feeds, feeds);
    std::map<std::string, std::set<int>> touchedBy;    // the devices that changed an article
    std::map<std::string, std::pair<bool, bool>> last;  // link -> (read, starred) of the last change
    std::map<std::string, std::set<std::string>> given;  // link -> the commands any device gave it
    Device* devices[] = {one_.get(), two_.get()};
    int closedFor[] = {0, 0};  // steps for which a device stays closed
    bool outage = false;
    auto online = [&](int who) { return !(outage && who == 0); };
    // Gamma fails for device `failingOn` from step 100 to 160 (the server
    // answers that device's steps with errors, the other's as always), which
    // does not add it meanwhile.
    const int failingOn = static_cast<int>(random() % 2);
    auto failingFor = [&](int step, int who) { return step >= 100 && step < 160 && who == failingOn; };
    for (int step = 0; step < 300; ++step) {
        int who = static_cast<int>(random() % 2);
        if (closedFor[who] > 0) who = 1 - who;
        server_.setFailing("gamma", failingFor(step, who));
        for (int& steps : closedFor) steps = std::max(0, steps - 1);
        Device& device = *devices[who];
        const int action = static_cast<int>(random() % 30);
        const std::string& name = names[random() % names.size()];
        const std::string feed = server_.feed(name);
        const std::string link = server_.article(name, 1 + static_cast<int>(random() % server_.items(name)));
        if (action == 0) {
            if (device.running()) device.quit();
        } else if (action == 1 && step > 50 && step < 250) {
            outage = !outage;
            one_->setOnline(!outage);
        } else if ((action == 2 || action == 3) && online(who)) {
            // A change of the feed list made offline reaches the cloud only at a later reconciliation.
            const bool adding = action == 2;
            if (device.state().feeds.contains(feed) == adding) continue;
            if (adding && failingFor(step, who) && name == "gamma") continue;
            device.ok((adding ? "add " : "remove ") + feed);
            if (adding) {
                feeds.insert(feed);
            } else {
                feeds.erase(feed);
            }
            const Texts expected(feeds.begin(), feeds.end());
            ASSERT_EQ(eventuallyCloudFeeds(expected), expected) << "step " << step;
        } else if (action == 4 && closedFor[1 - who] == 0) {
            // Closed for a while: the other device alone works meanwhile.
            if (device.running()) device.quit();
            closedFor[who] = 8 + static_cast<int>(random() % 13);
        } else if (action == 5) {
            // After what the devices have fetched: just now, an hour ago, at
            // the date of the item before it, or undated.
            switch (random() % 4) {
                case 0: server_.publish(name, std::chrono::hours(0)); break;
                case 1: server_.publish(name, std::chrono::hours(1)); break;
                case 2: server_.publishSharingDate(name); break;
                default: server_.publishUndated(name); break;
            }
        } else if (action == 6 && online(who)) {
            // Fails while gamma does, having stored the other feeds.
            const std::string answer = device.command("refresh");
            if (!failingFor(step, who) || !device.state().feeds.contains(server_.feed("gamma"))) {
                EXPECT_EQ(answer, "ok") << "step " << step;
            }
        } else if (action >= 7) {
            const DeviceState state = device.state();
            if (!state.feeds.contains(feed) || !state.articles.contains(link)) continue;
            static const char* const commands[] = {"read", "unread", "star", "unstar"};
            const std::string command = commands[action % 4];
            device.ok(command + " " + link);
            touchedBy[link].insert(who);
            given[link].insert(command);
            auto& [read, starred] = last[link];
            if (command == "read" || command == "unread") read = command == "read";
            if (command == "star" || command == "unstar") starred = command == "star";
            // One device's changes reach the cloud before the other changes the same article.
            if (online(who)) eventually(device, settled);
        }
    }
    server_.setFailing("gamma", false);
    if (outage) one_->setOnline(true);
    const Texts expected(feeds.begin(), feeds.end());
    EXPECT_EQ(eventuallyCloudFeeds(expected), expected);
    // A week later on device one, another week later on device two: neither
    // falls within the moments after a reconciliation that another device holds off.
    one_->ok("reconcile 8");
    two_->ok("reconcile 16");
    EXPECT_EQ(eventuallyCloudFeeds(expected), expected);
    for (Device* device : devices) {
        EXPECT_EQ(eventually(*device, [&](auto& s) { return s.feeds == feeds && settled(s); }).feeds, feeds);
    }
    // Both take the items published last, then the other's last changes.
    one_->ok("refresh");
    two_->ok("refresh");
    one_->ok("download");
    two_->ok("download");
    const DeviceState a = one_->state(), b = two_->state();
    // A late item (dated before what a device had fetched) may be stored on one device only.
    std::set<std::string> both;
    std::set_intersection(a.articles.begin(), a.articles.end(), b.articles.begin(), b.articles.end(),
                          std::inserter(both, both.end()));
    auto within = [&](const std::set<std::string>& links) {
        std::set<std::string> kept;
        std::set_intersection(links.begin(), links.end(), both.begin(), both.end(), std::inserter(kept, kept.end()));
        return kept;
    };
    EXPECT_EQ(within(a.read), within(b.read));
    EXPECT_EQ(within(a.starred), within(b.starred));
    for (const DeviceState* state : {&a, &b}) {
        for (const std::string& link : state->articles) {
            const char* where = state == &a ? " on device one" : " on device two";
            if (touchedBy[link].size() > 1) {
                // Changed on both: whichever change holds, none was made up.
                const std::set<std::string>& commands = given[link];
                if (state->read.contains(link)) {
                    EXPECT_TRUE(commands.contains("read")) << link << where << ": read by none";
                }
                if (commands.contains("star") && !commands.contains("unstar")) {
                    EXPECT_TRUE(state->starred.contains(link))
                        << link << where << ": a star never undone is lost";
                }
                continue;
            }
            const auto [read, starred] = last.contains(link) ? last[link] : std::pair{false, false};
            EXPECT_EQ(state->read.contains(link), read) << link << (state == &a ? " on device one" : " on device two");
            EXPECT_EQ(state->starred.contains(link), starred) << link << (state == &a ? " on device one" : " on device two");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backings, TwoDevicesTest, ::testing::Values("embedded", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tallowmere
