#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AliceCloud.h"
#include "SyncDevice.h"
#include "platform/cloud/Configuration.h"
#include "support/LogCapture.h"

namespace tallowmere {
namespace {

using Kind = test::FaultInjectingDatabase::Kind;
using Links = std::vector<std::string>;

constexpr int rounds = 5;
// Stars add more to the sync record than its other fields vary by.
constexpr int starredPerRound = 3;

Links linksNamed(const std::string& prefix, int count) {
    Links names;
    for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}
const Links readByOne = linksNamed("read", rounds);
const Links starredByTwo = linksNamed("star", starredPerRound * rounds);

// Two devices of account alice on the PostgreSQL backing, whose server holds
// the account to a total (the embedded file has none). The delays the
// server asks for are held until the test lets them pass.
class FullAccountSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        const test::AliceCloud cloud = test::aliceCloud("postgres", folder_.path());
        if (!cloud.skip.empty()) GTEST_SKIP() << cloud.skip;
        ASSERT_FALSE(cloud.connection.empty()) << cloud.failure;
        database_ = cloud.database;
        for (auto* device : {&one_, &two_}) {
            *device = std::make_unique<test::SyncDevice>(std::make_unique<test::CloudDevice>(
                cloud::Container::make(cloud::Configuration::parse(cloud.connection))));
            (*device)->addArticles(readByOne);
            (*device)->addArticles(starredByTwo);
        }
        one_->sync->setScheduler(oneDelays_.scheduler(one_->sync->retryQueue()));
        two_->sync->setScheduler(twoDelays_.scheduler(two_->sync->retryQueue()));
    }
    // The account stores as much as it may: a save that adds to it is refused.
    void fillAccount() {
        ASSERT_FALSE(test::PostgresCluster::shared()->execute(
            database_, "UPDATE tallowmere.limits SET value = (SELECT bytes FROM tallowmere.usage WHERE owner = 'alice')"
                       " WHERE key = 'role_storage_bytes'"));
    }
    void makeRoom() {
        ASSERT_FALSE(test::PostgresCluster::shared()->execute(
            database_, "UPDATE tallowmere.limits SET value = 1073741824 WHERE key = 'role_storage_bytes'"));
    }

    test::TempDir folder_;
    std::string database_;
    test::HeldDelays oneDelays_, twoDelays_;
    std::unique_ptr<test::SyncDevice> one_, two_;
};

// Round after round, device one reads with room made for its save (the
// account is filled again at once), device two stars (its saves would add
// to the full account and are refused), and each takes the other's saves.
// Device two tries once, then only when the server's delay is over, and
// logs the refusal once; its stars stay on it and go once there is room.
TEST_F(FullAccountSyncTest, ARefusedDeviceTriesOncePerServerDelayWhateverTheOtherSavesOrItChanges) {
    one_->upload(true);
    two_->download();
    test::LogCapture log;
    for (int round = 0; round < rounds; ++round) {
        makeRoom();
        one_->setRead({readByOne[round]}, true);
        one_->upload(false);
        fillAccount();
        two_->download();
        two_->setStarred(Links(starredByTwo.begin() + round * starredPerRound,
                               starredByTwo.begin() + (round + 1) * starredPerRound),
                         true);
        two_->upload(false);
        one_->download();
    }
    const auto tries = [&] { return two_->privateRequests(Kind::modifyRecords); };
    EXPECT_EQ(tries(), 1) << "tries within one delay of the server";
    EXPECT_EQ(two_->readLinks(), readByOne) << "device one's reads reached two";
    EXPECT_EQ(one_->starredLinks(), Links{});
    EXPECT_EQ(twoDelays_.delays(), std::vector<long>{600});
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("[WARNING]") != std::string::npos &&
                                       line.find("quota exceeded") != std::string::npos;
                            }),
              1);

    // The delay over, still full: one more try, and another delay.
    twoDelays_.pass();
    ASSERT_TRUE(dispatch::MainQueue::shared().runUntil([&] { return twoDelays_.delays().size() == 1; },
                                                       std::chrono::seconds(60)));
    EXPECT_EQ(tries(), 2);

    // Room made: the next try sends every star kept meanwhile.
    makeRoom();
    twoDelays_.pass();
    ASSERT_TRUE(dispatch::MainQueue::shared().runUntil([&] { return tries() == 3; }, std::chrono::seconds(60)));
    Links starred = starredByTwo;
    std::sort(starred.begin(), starred.end());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (one_->starredLinks() != starred && std::chrono::steady_clock::now() < deadline) one_->download();
    EXPECT_EQ(one_->starredLinks(), starred);
}

}  // namespace
}  // namespace tallowmere
