#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/CloudSyncManager.h"
#include "foundation/Logger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "window/QuitSequence.h"

namespace tallowmere {
namespace {

using defaults::UserDefaults;

constexpr const char* removedFeedsKey = "RemovedFeeds";
constexpr const char* removedFeed = "https://example.org/feed.xml";
constexpr const char* cloudWarning = "quitting while the cloud sync is still under way";

// The last save before quitting sets a feed-list setting, as the user
// manager does with the feeds the cloud's list lost; then it ends on the
// cloud's thread, or, for a cloud that never answers, only when the test is
// over (its completion still runs exactly once).
class FinalSaveSyncManager final : public CloudSyncManager {
public:
    enum class Cloud { answers, neverAnswers };

    FinalSaveSyncManager(std::shared_ptr<UserDefaults> defaults, Cloud cloud)
        : defaults_(std::move(defaults)), cloud_(cloud) {}
    ~FinalSaveSyncManager() override {
        if (worker_.joinable()) worker_.join();
        if (unanswered_) (*unanswered_)();
    }

    void uploadSyncInfo(bool, Completion completion) override { completion(); }
    void downloadSyncInfo(Completion completion) override { completion(); }
    void endWork(Completion done) override {
        // Set before the call returns, so a short bound cannot pass first.
        defaults_->set(removedFeedsKey, defaults::Value(removedFeed));
        if (cloud_ == Cloud::neverAnswers) {
            unanswered_ = std::move(done);
            return;
        }
        worker_ = std::thread([done = std::move(done)] { done(); });
    }

private:
    std::shared_ptr<UserDefaults> defaults_;
    Cloud cloud_;
    std::thread worker_;
    std::optional<Completion> unanswered_;
};

class QuitSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { dispatch::MainQueue::shared().adoptCurrentThread(); }

    std::filesystem::path settingsFile() const { return dir.path() / "settings.json"; }
    // What a later start reads from the file.
    std::optional<std::string> writtenRemovedFeeds() const { return UserDefaults(settingsFile()).string(removedFeedsKey); }

    QuitSequence::Steps steps(std::shared_ptr<CloudSyncManager> syncManager) {
        return {.syncManager = std::move(syncManager),
                .endCloudRetries = [this] { ran.push_back("endCloudRetries"); },
                .windowRan = [] { return true; },
                .endFeedWork = [this] { ran.push_back("endFeedWork"); },
                .releaseWindow = [this] { ran.push_back("releaseWindow"); },
                .writeSettings =
                    [this] {
                        ran.push_back("writeSettings");
                        ASSERT_FALSE(defaults->synchronize().has_value());
                    },
                .drainLog = Logger::drain,
                .exitAtOnce = [this](int status) { ran.push_back("exit " + std::to_string(status)); }};
    }

    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(settingsFile());
    std::vector<std::string> ran;
};

TEST_F(QuitSequenceTest, ASettingSetDuringTheFinalCloudSaveIsWritten) {
    auto syncManager = std::make_shared<FinalSaveSyncManager>(defaults, FinalSaveSyncManager::Cloud::answers);

    QuitSequence(steps(syncManager)).run(0);

    EXPECT_EQ(writtenRemovedFeeds(), std::string(removedFeed));
    EXPECT_EQ(ran, (std::vector<std::string>{"endCloudRetries", "endFeedWork", "releaseWindow", "writeSettings"}));
}

TEST_F(QuitSequenceTest, ACloudThatNeverAnswersLeavesTheWarningAndTheLateSettingBeforeTheExit) {
    test::LogCapture capture;
    auto syncManager = std::make_shared<FinalSaveSyncManager>(defaults, FinalSaveSyncManager::Cloud::neverAnswers);
    // The logger is behind, so only the drain gets the warning out before the exit.
    capture.hold();
    auto quitSteps = steps(syncManager);
    quitSteps.drainLog = [&capture] {
        capture.release();
        Logger::drain();
    };
    std::vector<std::string> printedAtExit;
    std::optional<std::string> writtenAtExit;
    quitSteps.exitAtOnce = [&](int status) {
        printedAtExit = capture.linesPrinted();
        writtenAtExit = writtenRemovedFeeds();
        ran.push_back("exit " + std::to_string(status));
        capture.release();
    };

    QuitSequence(std::move(quitSteps), std::chrono::milliseconds(300)).run(3);

    EXPECT_TRUE(std::any_of(printedAtExit.begin(), printedAtExit.end(),
                            [](const std::string& line) { return line.find(cloudWarning) != std::string::npos; }));
    EXPECT_EQ(writtenAtExit, std::string(removedFeed));
    // The process has ended: nothing of the normal quit follows.
    EXPECT_EQ(ran, (std::vector<std::string>{"endCloudRetries", "writeSettings", "exit 3"}));
}

}  // namespace
}  // namespace tallowmere
