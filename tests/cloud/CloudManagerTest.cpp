/*
 * Tests how CloudManager reacts to cloud errors, and that it builds its databases only once.
 * handleError decides whether to retry and how long to wait, then hands the retry to a scheduler.
 * That scheduler is a RetryRecorder, which records each delay in whole seconds and then runs the
 * retry on the manager's retry queue. The retry tests use a fixture that installs this recorder
 * before each test. The tests also check which outcomes log at which level, and when a full
 * account is reported to CloudProblems.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <vector>

#include "CloudDevice.h"
#include "cloud/CloudManager.h"
#include "cloud/CloudProblems.h"
#include "platform/cloud/Log.h"
#include "support/CloudCalls.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace tallowmere {
namespace {

using cloud::Error;
using cloud::ErrorCode;

// Leaving retryAfter empty means the service asked for no delay, so the manager has to fall back
// on its own retry delay.
Error errorWith(ErrorCode code, std::optional<double> retryAfter = std::nullopt) {
    Error error = Error::make(code, "injected");
    error.retryAfterSeconds = retryAfter;
    return error;
}

class CloudManagerRetry : public ::testing::Test {
protected:
    // The recorder must be installed before any handleError call, because it is what runs the
    // scheduled retry on the manager's retry queue.
    void SetUp() override { manager.setScheduler(retries.scheduler(manager.retryQueue())); }
    // Handles the error; true when a retry was scheduled, which then runs.
    bool handle(const std::optional<Error>& error) {
        std::promise<void> ran;
        // The callback captures `ran` by reference, so waiting below keeps the promise alive until
        // the retry has set it.
        const bool scheduled = manager.handleError(error, [&] { ran.set_value(); });
        if (scheduled) {
            EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
        return scheduled;
    }

    // The manager is given a factory rather than a container; the last test shows that the factory
    // is called once, on first use.
    CloudManager manager{[] { return cloud::Container::make(cloud::Configuration::none()); }};
    test::RetryRecorder retries;
};

TEST_F(CloudManagerRetry, PassingErrorsWaitLongerEachTimeUntilAnotherOutcome) {
    for (auto code : {ErrorCode::networkFailure, ErrorCode::serviceUnavailable, ErrorCode::zoneBusy}) {
        EXPECT_TRUE(handle(errorWith(code)));
    }
    // The manager's own delay starts at 10 and grows by 10 with each passing failure: 10, then 20,
    // then 30.
    EXPECT_EQ(retries.delays(), (std::vector<long>{10, 20, 30}));
    EXPECT_FALSE(handle(std::nullopt));
    // A success resets the delay, so the next network failure waits 10 seconds again.
    EXPECT_EQ(manager.retrySeconds(), 10.0);
    EXPECT_TRUE(handle(errorWith(ErrorCode::networkFailure)));
    EXPECT_EQ(retries.delays().back(), 10);
}

TEST_F(CloudManagerRetry, TheServiceDelayIsTruncatedAndTheOwnDelayGrowsAllTheSame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> retryAfter;
        long delay;
        double retrySecondsAfter;
    };
    // Starting at 10 each time: the asked delay truncated, or our own when
    // the asked one is no number of seconds.
    for (const Case& c : {Case{3.7, 3, 20}, Case{0.5, 0, 20}, Case{nan, 10, 20}, Case{infinity, 10, 20},
                          Case{-2.0, 10, 20}}) {
        // Resetting with a success first makes every case start from the same 10-second own delay.
        handle(std::nullopt);
        ASSERT_TRUE(handle(errorWith(ErrorCode::requestRateLimited, c.retryAfter)));
        EXPECT_EQ(retries.delays().back(), c.delay) << c.retryAfter.value_or(0);
        // The own delay grows to 20 even when the service's delay was used. For example, 3.7 waits
        // 3 and 0.5 waits 0, while NaN, infinity and -2 each fall back to 10.
        EXPECT_EQ(manager.retrySeconds(), c.retrySecondsAfter);
    }
}

TEST_F(CloudManagerRetry, OtherErrorsAreLoggedNotRetriedAndResetTheDelay) {
    test::LogCapture log;
    for (auto code : {ErrorCode::partialFailure, ErrorCode::notAuthenticated, ErrorCode::unknownItem,
                      ErrorCode::operationCancelled}) {
        // Each round first raises the delay to 20, so the reset to 10 that follows is visible.
        ASSERT_TRUE(handle(errorWith(ErrorCode::networkFailure)));
        EXPECT_EQ(manager.retrySeconds(), 20.0);
        EXPECT_FALSE(handle(errorWith(code))) << static_cast<int>(code);
        EXPECT_EQ(manager.retrySeconds(), 10.0);
    }
    EXPECT_FALSE(handle(std::nullopt));
    const auto lines = log.lines();
    // The four passing failures and three others; a missing record and success are silent.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines[1].find("[ERROR]: cloudkit error: cloud error 2 (partial failure)"), std::string::npos) << lines[1];
}

TEST_F(CloudManagerRetry, ExpectedOutcomesAreInformationPassingOnesWarningsAndTheRestErrors) {
    Error missingItem = errorWith(ErrorCode::partialFailure);
    // A partial failure whose only item error is an unknown sync_info record counts as an expected
    // missing record.
    missingItem.partialErrorsByItemID = {{"sync_info", errorWith(ErrorCode::unknownItem)}};
    // The copy keeps the missing record and adds a refused item, and that one permission failure
    // turns it into an error.
    Error oneRefusedItem = missingItem;
    oneRefusedItem.partialErrorsByItemID.push_back({"guid", errorWith(ErrorCode::permissionFailure)});
    const struct {
        const char* name;
        Error error;
        const char* printed;  // the line's tag; nothing: not printed
    } cases[] = {
        {"no record named sync_info", missingItem, nullptr},
        {"no record", errorWith(ErrorCode::unknownItem), nullptr},
        {"server record changed", errorWith(ErrorCode::serverRecordChanged), nullptr},
        {"network failure", errorWith(ErrorCode::networkFailure), "[WARNING]"},
        {"one item refused", oneRefusedItem, "[ERROR]"},
        {"not allowed", errorWith(ErrorCode::permissionFailure), "[ERROR]"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case means the lines come only from that one handle call.
        test::LogCapture log;
        handle(c.error);
        const auto lines = log.lines();
        if (!c.printed) {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find(c.printed), std::string::npos) << c.name << ": " << lines[0];
    }
}

TEST_F(CloudManagerRetry, AFullAccountIsRetriedAndToldToTheWindow) {
    std::mutex mutex;
    std::vector<CloudProblem> told;
    // Problems may be reported from the retry queue's thread, so the list is filled under a mutex.
    const auto token = CloudProblems::observe([&](CloudProblem problem) {
        std::lock_guard lock(mutex);
        told.push_back(problem);
    });
    // With a full account, the service's 600 seconds is used as the retry delay.
    EXPECT_TRUE(handle(errorWith(ErrorCode::quotaExceeded, 600.0)));
    EXPECT_EQ(retries.delays(), (std::vector<long>{600}));
    // The static logFailure also reports storageFull, which gives the second entry; limitExceeded
    // is neither retried nor reported.
    CloudManager::logFailure("updateFeedStats", errorWith(ErrorCode::quotaExceeded));
    EXPECT_FALSE(handle(errorWith(ErrorCode::limitExceeded)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<CloudProblem>{CloudProblem::storageFull, CloudProblem::storageFull}));
}

// Every try is refused while the account stays full: the log says so once,
// and again once a save has gone through and the account is full anew.
TEST_F(CloudManagerRetry, AFullAccountIsAWarningOncePerEpisode) {
    test::LogCapture log;
    auto warnings = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("[WARNING]") != std::string::npos; });
    };
    // Only this first refusal warns; the save failure and the second refusal below add no warning.
    EXPECT_TRUE(handle(errorWith(ErrorCode::quotaExceeded, 600.0)));
    manager.logSaveFailure("updateFeedStats", errorWith(ErrorCode::quotaExceeded));
    EXPECT_TRUE(handle(errorWith(ErrorCode::quotaExceeded, 600.0)));
    EXPECT_EQ(warnings(), 1);
    // A successful save ends the episode, so the next refusal warns again.
    manager.noteSaved();
    manager.logSaveFailure("updateFeedStats", errorWith(ErrorCode::quotaExceeded));
    EXPECT_TRUE(handle(errorWith(ErrorCode::quotaExceeded, 600.0)));
    EXPECT_EQ(warnings(), 2);
    // Other passing failures are not part of it.
    EXPECT_TRUE(handle(errorWith(ErrorCode::networkFailure)));
    // The network failure warns on its own, apart from the quota episode.
    EXPECT_EQ(warnings(), 3);
}

// A cloud file this device used and cannot find fails every call until it
// is back: every failure is retried, but the log tells of it once, not at
// every retry of every manager.
TEST_F(CloudManagerRetry, AMissingCloudFileIsRetriedAndToldOnce) {
    test::TempDir folder;
    auto configuration = cloud::Configuration::localFile(folder.path() / "cloud.sqlite", "alice");
    // With makesMissingFile off, the database file is never created, so every fetch fails.
    configuration.makesMissingFile = false;
    // With onFirstUse, the file is reached only at the first call, not when the container is made.
    CloudManager fileManager([&] { return cloud::Container::make(configuration, cloud::Container::Reach::onFirstUse); });
    fileManager.setScheduler(retries.scheduler(fileManager.retryQueue()));
    std::mutex mutex;
    std::vector<std::string> lines;
    // This collects the cloud library's own log lines, which are then counted together with the
    // manager's.
    cloud::Log::setHandler([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    test::LogCapture log;
    for (int retry = 0; retry < 3; ++retry) {
        const auto fetched = test::cloudcalls::fetch(*fileManager.publicDB(), {cloud::RecordID("sync_info")});
        ASSERT_TRUE(fetched.error);
        std::promise<void> ran;
        EXPECT_TRUE(fileManager.handleError(fetched.error, [&] { ran.set_value(); }));
        EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // The handler is cleared before the lines are read, so nothing more is appended while they are
    // merged and counted.
    cloud::Log::setHandler(nullptr);
    for (const auto& line : log.lines()) lines.push_back(line);
    const auto naming = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(configuration.file.string()) != std::string::npos;
    });
    // Across three failed fetches and their retries, the file's path must appear in exactly one
    // log line.
    EXPECT_EQ(naming, 1) << testing::PrintToString(lines);
}

TEST(CloudManager, DatabasesAreMadeOnceFromOneContainer) {
    std::atomic<int> made = 0;
    CloudManager manager([&] {
        ++made;
        return cloud::Container::make(cloud::Configuration::none());
    });
    std::vector<std::thread> threads;
    // Eight threads race to ask for both databases, and the comma operator makes each thread call
    // both getters.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { manager.publicDB(), manager.privateDB(); });
    for (auto& thread : threads) thread.join();
    // However the threads interleave, the container factory runs only once.
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(manager.publicDB()->scope(), cloud::DatabaseScope::publicScope);
    EXPECT_EQ(manager.privateDB()->scope(), cloud::DatabaseScope::privateScope);
    EXPECT_EQ(manager.retryQueue().label(), "cloud_manager_retry_queue");
}

}  // namespace
}  // namespace tallowmere
