/*
 * Exercises the cloud user manager against local cloud files, fault-injecting containers and
 * captured logs. Each test turns the manager's callback calls into plain values through await,
 * then checks the answers, the record other devices read back, the request counts and the log
 * lines. Several tests hold, fail or count user record fetches to show how callers queue behind
 * one fetch in flight and how failures are retried, logged or reported.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "CloudDevice.h"
#include "cloud/CloudProblems.h"
#include "support/CloudCalls.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace tallowmere {
namespace {

using cloud::Error;
using cloud::ErrorCode;
using test::await;
using Kind = test::FaultInjectingDatabase::Kind;
using Text = std::optional<std::string>;
using Availability = std::optional<bool>;

// Blocks until getGUID calls back and returns its answer; nullopt stands for no identity.
Text guidOf(CloudUserManager& user) {
    return await<Text>([&](auto done) { user.getGUID(done); });
}

// Returns the manager's answer of whether the address (or its removal, for nullopt) was written.
bool setEmail(CloudUserManager& user, Text email) {
    return await<bool>([&](auto done) { user.setEmail(email, done); });
}

// The user's record as the cloud holds it, read by another device of the account.
cloud::Record storedUserRecord(const std::filesystem::path& folder) {
    // Opens a separate container on the same file for the same account, as a second device would.
    auto container = cloud::Container::make(cloud::Configuration::localFile(folder / "cloud.sqlite", "alice"));
    auto fetched = test::cloudcalls::userRecord(*container);
    EXPECT_FALSE(fetched.error);
    // A fallback record with no fields keeps the callers' comparisons running after EXPECT_FALSE
    // has already reported the failed fetch.
    return fetched.record.value_or(cloud::Record("Users", cloud::RecordID("none")));
}

// Accepts only the 36-character 8-4-4-4-12 layout with upper-case hex digits.
bool isUpperCaseUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Hyphens belong at indexes 8, 13, 18 and 23. Every other position must be a digit or 'A'
        // to 'F', so a lower-case 'a' fails.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !(std::isdigit(text[i]) || (text[i] >= 'A' && text[i] <= 'F'))) return false;
    }
    return true;
}

// Before the first availability check the state is unknown (nullopt); after it, false.
TEST(CloudUserManager, ASignedOutDeviceAnswersFalseAndIsAskedOnce) {
    auto device = test::CloudDevice::signedOut();
    EXPECT_EQ(device.user->isAuthenticated(), std::nullopt);
    EXPECT_EQ(await<Availability>([&](auto done) { device.user->checkCloudAvailability(done); }), false);
    EXPECT_EQ(device.user->isAuthenticated(), false);
    EXPECT_EQ(guidOf(*device.user), std::nullopt);
    EXPECT_EQ(await<Text>([&](auto done) { device.user->getEmail(done); }), std::nullopt);
    EXPECT_FALSE(setEmail(*device.user, "a@example.com"));
    // Settled now: answered on the caller's thread, without asking again.
    std::optional<bool> answer = true;
    // answer starts as true. Seeing false right after the call shows the callback ran before
    // checkCloudAvailability returned.
    device.user->checkCloudAvailability([&](Availability available) { answer = available; });
    EXPECT_EQ(answer, false);
    // All the calls above were served by the single signed-out answer.
    EXPECT_EQ(device.container->userRecordRequests(), 1);
}

// A cloud file this device has used and cannot find is told to the window
// as a cloud that cannot be reached, and nothing is made in its place.
TEST(CloudUserManager, AMissingCloudFileIsToldAsUnreachable) {
    test::TempDir folder;
    auto configuration = cloud::Configuration::localFile(folder.path() / "share" / "cloud.sqlite", "alice");
    // Stops the container from creating the file, which makes it a missing file rather than a new
    // cloud.
    configuration.makesMissingFile = false;
    test::CloudDevice device(cloud::Container::make(configuration));
    device.user->stopRetrying();
    std::mutex mutex;
    std::vector<CloudProblem> told;
    const auto token = CloudProblems::observe([&](CloudProblem problem) {
        std::lock_guard lock(mutex);
        told.push_back(problem);
    });
    EXPECT_EQ(guidOf(*device.user), std::nullopt);
    // Not even the parent folder was created.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "share"));
    std::lock_guard lock(mutex);
    // Exactly one unreachable problem was told, however many fetch attempts the call made.
    EXPECT_EQ(told, std::vector<CloudProblem>{CloudProblem::unreachable});
}

// Every call meets an outage (a quit makes three): it is told once, as the
// passing failure it is, and not at all when the backing told of it already
// (a missing cloud file, on standard error); never as an error at each call.
TEST(CloudUserManager, AnOutageIsLoggedOncePerOutage) {
    struct Case {
        const char* name;
        bool missingFile;  // else a passing network failure the backing did not tell of
        std::size_t warnings;
    };
    // With a missing file, no warning is expected. With a network failure, one warning is expected
    // across all three calls.
    for (const Case item : {Case{"a missing cloud file", true, 0}, Case{"a network failure", false, 1}}) {
        test::TempDir folder;
        test::LogCapture log;
        auto configuration = cloud::Configuration::localFile(folder.path() / "share" / "cloud.sqlite", "alice");
        // Only the network case lets the file be created, so its failures come from injection
        // alone.
        configuration.makesMissingFile = !item.missingFile;
        test::CloudDevice device(cloud::Container::make(configuration));
        // Fails three user record fetches in a row, one for each call below.
        if (!item.missingFile) device.container->failNextUserRecord(3, Error::make(ErrorCode::networkFailure, "offline"));
        device.user->stopRetrying();
        for (int call = 0; call < 3; ++call) {
            EXPECT_EQ(await<std::optional<cloud::Date>>([&](auto done) { device.user->getNewsletterDailyDate(done); }),
                      std::nullopt)
                << item.name;
        }
        std::vector<std::string> noUser;
        for (const auto& line : log.lines()) {
            if (line.find("no user: ") != std::string::npos) noUser.push_back(line);
        }
        ASSERT_EQ(noUser.size(), item.warnings) << item.name << ": " << testing::PrintToString(noUser);
        // Each counted line must be a WARNING with this exact text, not an error.
        for (const auto& line : noUser) EXPECT_NE(line.find("[WARNING]: no user: cloud error 4"), std::string::npos) << line;
    }
}

TEST(CloudUserManager, TheFirstStartWritesAGUIDThatTheSecondDeviceReads) {
    test::TempDir folder;
    // Both devices share one cloud folder, so the second reads what the first wrote.
    test::CloudDevice first(folder.path()), second(folder.path());
    const Text guid = guidOf(*first.user);
    ASSERT_TRUE(guid);
    EXPECT_TRUE(isUpperCaseUUID(*guid)) << *guid;
    EXPECT_EQ(first.notifications->guids(), std::vector<std::string>{*guid});
    EXPECT_EQ(first.user->isAuthenticated(), true);
    EXPECT_EQ(await<Availability>([&](auto done) { first.user->checkCloudAvailability(done); }), true);

    EXPECT_EQ(guidOf(*second.user), guid);
    // The second device only read the GUID; it made no modify requests to the public database.
    EXPECT_EQ(second.container->publicFaults().requestCount(Kind::modifyRecords), 0);
    EXPECT_EQ(second.notifications->guids(), std::vector<std::string>{*guid});
    // Turning the cloud off makes the answer false even though this device has a GUID.
    second.cloudEnabled = false;
    EXPECT_EQ(await<Availability>([&](auto done) { second.user->checkCloudAvailability(done); }), false);
}

TEST(CloudUserManager, AnEmptyOrMistypedGUIDIsReplaced) {
    // One stored value is an empty string and the other is the wrong type, an integer.
    for (const cloud::FieldValue& stored : {cloud::FieldValue(std::string()), cloud::FieldValue(std::int64_t{42})}) {
        test::TempDir folder;
        {
            // The braces end this container before the device opens the same file.
            auto container = cloud::Container::make(cloud::Configuration::localFile(folder.path() / "cloud.sqlite", "alice"));
            auto record = test::cloudcalls::userRecord(*container).record.value();
            record.set("guid", stored);
            test::cloudcalls::saveOne(*container->publicDatabase(), record);
        }
        test::CloudDevice device(folder.path());
        const Text guid = guidOf(*device.user);
        ASSERT_TRUE(guid);
        EXPECT_TRUE(isUpperCaseUUID(*guid));
        // The replacement GUID is saved back, so other devices read the same one.
        EXPECT_EQ(storedUserRecord(folder.path()).get<std::string>("guid"), guid);
    }
}

TEST(CloudUserManager, SetEmailWritesOrRemovesTheAddressAndKeepsTheGUID) {
    test::TempDir folder;
    test::CloudDevice device(folder.path());
    const Text guid = guidOf(*device.user);
    ASSERT_TRUE(setEmail(*device.user, "reader@example.com"));
    EXPECT_EQ(storedUserRecord(folder.path()).get<std::string>("email"), "reader@example.com");
    EXPECT_EQ(await<Text>([&](auto done) { device.user->getEmail(done); }), "reader@example.com");
    // A second write goes over the first one's saved form.
    ASSERT_TRUE(setEmail(*device.user, std::nullopt));
    const auto stored = storedUserRecord(folder.path());
    EXPECT_EQ(stored.value("email"), nullptr);
    EXPECT_EQ(stored.get<std::string>("guid"), guid);
    EXPECT_EQ(await<Text>([&](auto done) { device.user->getEmail(done); }), std::nullopt);
}

TEST(CloudUserManager, SetEmailAnswersFalseWhenNothingWasWritten) {
    test::TempDir folder;
    test::LogCapture log;
    test::CloudDevice device(folder.path());
    // No record: the fetch failed for good.
    device.container->failNextUserRecord(1, Error::make(ErrorCode::permissionFailure, "refused"));
    EXPECT_FALSE(setEmail(*device.user, "reader@example.com"));
    EXPECT_EQ(device.container->publicFaults().requestCount(Kind::modifyRecords), 0);
    // A failed fetch leaves authentication unknown rather than false.
    EXPECT_EQ(device.user->isAuthenticated(), std::nullopt);

    // The write itself fails: false, logged, and the cached record dropped.
    ASSERT_TRUE(guidOf(*device.user));
    device.container->publicFaults().failNext(Kind::modifyRecords, 1,
                                              Error::make(ErrorCode::permissionFailure, "refused"));
    EXPECT_FALSE(setEmail(*device.user, "reader@example.com"));
    EXPECT_EQ(storedUserRecord(folder.path()).value("email"), nullptr);
    const int requests = device.container->userRecordRequests();
    EXPECT_TRUE(setEmail(*device.user, "reader@example.com"));
    // Because the failed write dropped the cached record, the next setEmail fetches it once again.
    EXPECT_EQ(device.container->userRecordRequests(), requests + 1);
    bool logged = false;
    for (const auto& line : log.lines()) logged = logged || line.find("[ERROR]: user set error: ") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(CloudUserManager, AvailabilityWaitsForTheFetchInFlight) {
    test::TempDir folder;
    test::CloudDevice device(folder.path());
    // Holds the fetch started by getGUID so that the availability check has to wait behind it.
    device.container->holdNextUserRecord();
    std::promise<Text> guid;
    std::promise<Availability> availability;
    device.user->getGUID([&](Text value) { guid.set_value(value); });
    device.user->checkCloudAvailability([&](Availability value) { availability.set_value(value); });
    auto answer = availability.get_future();
    ASSERT_TRUE(test::waitUntil([&] { return device.container->userRecordRequests() == 1; }));
    // Fifty milliseconds without an answer shows the check did not reply before the fetch
    // finished.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    device.container->releaseUserRecord();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), true);
    EXPECT_TRUE(guid.get_future().get());
    // Both callers were answered from the one held fetch.
    EXPECT_EQ(device.container->userRecordRequests(), 1);
}

TEST(CloudUserManager, APassingFetchErrorGivesOneAnswerAndLaterFetchesStillQueue) {
    test::TempDir folder;
    test::CloudDevice device(folder.path());
    // Two passing failures: the first two fetches fail and the third succeeds.
    device.container->failNextUserRecord(2, Error::make(ErrorCode::networkFailure, "offline"));
    std::atomic<int> answers = 0;
    std::promise<Text> first;
    device.user->getGUID([&](Text value) {
        if (++answers == 1) first.set_value(value);
    });
    auto guid = first.get_future();
    ASSERT_EQ(guid.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(guid.get());
    // The retry delays double, from 10 to 20 seconds, between the three fetches.
    EXPECT_EQ(device.userRetries.delays(), (std::vector<long>{10, 20}));
    // Work queued behind the fetch runs, and the first caller heard once.
    EXPECT_EQ(await<Availability>([&](auto done) {
                  // Work queued on the user record queue runs only after the fetch and its
                  // retries.
                  device.user->userRecordQueue().async([&, done] { done(device.user->cloudAvailabilityReply()); });
              }),
              true);
    EXPECT_EQ(answers.load(), 1);
    // Two failed fetches plus the successful one make three.
    EXPECT_EQ(device.container->userRecordRequests(), 3);
    EXPECT_EQ(device.user->retrySeconds(), 10.0);  // the success set it back
}

}  // namespace
}  // namespace tallowmere
