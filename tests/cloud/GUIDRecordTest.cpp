/*
 * Tests the GUID record that ContainerCloudUserManager keeps in the public database: its creation
 * and cached fetches, the stored newsletter time and locale codes, fields of the wrong kind read
 * as absent, authentication failures, log lines for the no-user state and failed saves. The
 * helpers turn the manager's callback calls into blocking calls through await, with fetches posted
 * to the manager's guidRecordQueue. storedGUIDRecord opens its own container on the same sqlite
 * file, so checks see what was written there, not what the device's manager holds. Each
 * GUIDRecordTest gets a temporary folder, a CloudDevice on it and that device's GUID.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "CloudDevice.h"
#include "FeedListDevice.h"
#include "cloud/NewsletterTime.h"
#include "support/CloudCalls.h"
#include "support/LogCapture.h"
#include "support/PostgresCluster.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace tallowmere {
namespace {

using cloud::Error;
using cloud::ErrorCode;
using cloud::Record;
using test::await;
using test::secondsDate;
using Key = ContainerCloudUserManager::GUIDKey;
using Kind = test::FaultInjectingDatabase::Kind;

// Holds the fetch callback's three arguments so one await value can carry them; a missing record
// with no failure means the record does not exist yet.
struct Fetched {
    std::optional<Record> record;
    std::optional<GUIDInfo> info;
    std::optional<CloudUserFailure> failure;
};

// The inner lambda captures user by reference, which holds only because await blocks until done
// has run.
Fetched fetchGUIDRecord(ContainerCloudUserManager& user) {
    return await<Fetched>([&](std::function<void(Fetched)> done) {
        user.guidRecordQueue().async([&user, done] {
            user.fetchGUIDRecord([done](auto record, auto info, auto failure) { done({record, info, failure}); });
        });
    });
}

// Fetches the record and saves the values on it, or on a new one.
std::optional<CloudUserFailure> saveGUIDRecord(ContainerCloudUserManager& user, const std::string& guid,
                                               std::optional<cloud::Date> dailyDate,
                                               std::optional<std::vector<CloudFeedList>> lists = std::nullopt) {
    // The save needs the current record and fetch failure, so makeGUIDRecord updates the existing
    // record or, when there is none, makes a new one.
    const Fetched fetched = fetchGUIDRecord(user);
    return await<std::optional<CloudUserFailure>>([&](auto done) {
        user.makeGUIDRecord(fetched.record, fetched.failure, guid, lists, dailyDate, done);
    });
}

// Reads the record by its GUID through a second container opened as "bob", apart from the device's
// manager and its cache.
Record storedGUIDRecord(const std::filesystem::path& folder, const std::string& guid) {
    auto container = cloud::Container::make(cloud::Configuration::localFile(folder / "cloud.sqlite", "bob"));
    auto fetched = test::cloudcalls::fetch(*container->publicDatabase(), {cloud::RecordID(guid)});
    EXPECT_FALSE(fetched.error);
    // Takes the first fetched record, so the fetch is expected to find the GUID's record.
    return fetched.records.begin()->second;
}

class GUIDRecordTest : public ::testing::Test {
protected:
    // Every record in these tests is named by this GUID, so a missing answer ends the test at
    // once.
    void SetUp() override {
        auto answer = await<std::optional<std::string>>([&](auto done) { device.user->getGUID(done); });
        ASSERT_TRUE(answer);
        guid = *answer;
    }
    test::TempDir folder;
    test::CloudDevice device{folder.path()};
    std::string guid;
};

TEST_F(GUIDRecordTest, TheFirstSaveCreatesTheRecordNamedByTheGUIDAndLaterFetchesAreCached) {
    const Fetched first = fetchGUIDRecord(*device.user);
    // A record not yet saved is reported as absent, not as a failure.
    EXPECT_FALSE(first.record);
    EXPECT_FALSE(first.failure);
    const std::vector<CloudFeedList> lists{{{"https://example.com/feed"}, CloudFeedsType::user},
                                           {{}, CloudFeedsType::push}};
    ASSERT_EQ(saveGUIDRecord(*device.user, guid, std::nullopt, lists), std::nullopt);

    const Record stored = storedGUIDRecord(folder.path(), guid);
    EXPECT_EQ(stored.recordType(), "guid");
    EXPECT_EQ(stored.get<std::string>(Key::guid), guid);
    EXPECT_EQ(stored.get<std::vector<std::string>>(Key::feeds), std::vector<std::string>{"https://example.com/feed"});
    EXPECT_EQ(stored.get<std::vector<std::string>>(Key::pushFeeds), std::vector<std::string>{});
    EXPECT_EQ(stored.value(Key::newsletterDailyFeeds), nullptr);
    EXPECT_EQ(stored.value(Key::newsletterDailyHour), nullptr);
    // The time zone offset is written even when no daily date is given.
    EXPECT_TRUE(stored.get<std::int64_t>(Key::timezoneSecondsOffset));

    // The query count stays the same across two more fetches, which shows that later fetches after
    // the save come from the cache.
    const int queries = device.container->publicFaults().requestCount(Kind::query);
    EXPECT_TRUE(fetchGUIDRecord(*device.user).record);
    EXPECT_TRUE(fetchGUIDRecord(*device.user).record);
    EXPECT_EQ(device.container->publicFaults().requestCount(Kind::query), queries);
}

TEST_F(GUIDRecordTest, NewsletterTimeIsStoredInTheLocalZoneAndReadBackByAnotherDevice) {
    test::ScopedEnv zone("TZ", "America/New_York");
    test::ScopedEnv lang("LANG", "de_AT.UTF-8");
    // Clearing LC_ALL and LC_MESSAGES leaves LANG to decide the language and region.
    test::ScopedEnv all("LC_ALL", nullptr);
    test::ScopedEnv messages("LC_MESSAGES", nullptr);
    // tzset makes the C time functions take up the TZ set just above.
    tzset();
    device.user->setClock([] { return secondsDate(1709987700); });  // 2024-03-09 07:35 EST
    ASSERT_EQ(saveGUIDRecord(*device.user, guid, NewsletterTime::dailyDate(7, 30)), std::nullopt);

    Record stored = storedGUIDRecord(folder.path(), guid);
    EXPECT_EQ(stored.get<std::int64_t>(Key::newsletterDailyHour), 7);
    EXPECT_EQ(stored.get<std::int64_t>(Key::newsletterDailyMinute), 30);
    EXPECT_EQ(stored.get<cloud::Date>(Key::newsletterDailyNextUpdate), secondsDate(1710070190));  // 23 hours on
    // -18000 seconds is five hours west of UTC, the New York offset at the fixed clock's moment.
    EXPECT_EQ(stored.get<std::int64_t>(Key::timezoneSecondsOffset), -18000);
    // Both codes come from LANG "de_AT.UTF-8": language "de", region "AT".
    EXPECT_EQ(stored.get<std::string>(Key::language), "de");
    EXPECT_EQ(stored.get<std::string>(Key::region), "AT");

    // A fresh device on the same folder has nothing cached, so the date must come from the stored
    // hour and minute.
    test::CloudDevice other(folder.path());
    EXPECT_EQ(await<std::optional<cloud::Date>>([&](auto done) { other.user->getNewsletterDailyDate(done); }),
              secondsDate(978265800));  // 2000-12-31 07:30 New York time

    // A save without a daily date keeps the time fields; locale "C" removes the codes.
    test::ScopedEnv plain("LANG", "C");
    ASSERT_EQ(saveGUIDRecord(*device.user, guid, std::nullopt), std::nullopt);
    stored = storedGUIDRecord(folder.path(), guid);
    EXPECT_EQ(stored.get<std::int64_t>(Key::newsletterDailyHour), 7);
    EXPECT_EQ(stored.get<cloud::Date>(Key::newsletterDailyNextUpdate), secondsDate(1710070190));
    EXPECT_EQ(stored.value(Key::language), nullptr);
    EXPECT_EQ(stored.value(Key::region), nullptr);
    tzset();
}

TEST_F(GUIDRecordTest, FieldsOfTheWrongKindReadAsAbsent) {
    ASSERT_EQ(saveGUIDRecord(*device.user, guid, std::nullopt), std::nullopt);
    // verified is optional so that one case can leave the field out; hour can take the wrong kind.
    struct Case {
        std::optional<cloud::FieldValue> verified;
        cloud::FieldValue hour;
        bool emailVerified;
        bool hasDailyDate;
    };
    // Only a bool true counts as verified; the string "true" does not. Hour 99 gives no daily
    // date, while the string "7" still gives one, at midnight.
    const Case cases[] = {
        {true, std::int64_t{7}, true, true},
        {std::string("true"), std::int64_t{7}, false, true},
        {std::nullopt, std::int64_t{99}, false, false},
        {false, std::string("7"), false, true},  // no hour: midnight of the reference day
    };
    for (const auto& c : cases) {
        Record record = storedGUIDRecord(folder.path(), guid);
        record.setOptional(Key::verified, c.verified);
        record.set(Key::newsletterDailyHour, c.hour);
        record.set(Key::newsletterDailyMinute, std::int64_t{30});
        // Writes through its own container so the wrongly typed values reach the file without
        // passing through the manager.
        auto writer = cloud::Container::make(cloud::Configuration::localFile(folder.path() / "cloud.sqlite", "bob"));
        test::cloudcalls::saveOne(*writer->publicDatabase(), record);

        // A new reader for each case, so nothing from an earlier case is cached.
        test::CloudDevice reader(folder.path());
        std::atomic<int> told = 0;
        auto token = reader.user->observeEmailVerified([&] { ++told; });
        const auto date =
            await<std::optional<cloud::Date>>([&](auto done) { reader.user->getNewsletterDailyDate(done); });
        EXPECT_EQ(date.has_value(), c.hasDailyDate);
        EXPECT_EQ(reader.user->emailVerified(), c.emailVerified);
        // The observer is told exactly once per reader, whether the value is true or false.
        EXPECT_EQ(told.load(), 1);
    }
}

TEST_F(GUIDRecordTest, SignedOutOrSwitchedOffFetchesReportNotAuthenticated) {
    test::LogCapture log;
    // With cloud switched off the fetch fails as notAuthenticated and sends no query.
    device.cloudEnabled = false;
    const Fetched fetched = fetchGUIDRecord(*device.user);
    ASSERT_TRUE(fetched.failure);
    EXPECT_EQ(std::get<CloudUserError>(*fetched.failure), CloudUserError::notAuthenticated);
    EXPECT_EQ(device.container->publicFaults().requestCount(Kind::query), 0);

    auto signedOut = test::CloudDevice::signedOut();
    // A signed-out device reports the Error from its own user fetch, not a CloudUserError.
    const Fetched none = fetchGUIDRecord(*signedOut.user);
    EXPECT_FALSE(none.record);
    ASSERT_TRUE(none.failure);  // "no user", with the user fetch's own error
    EXPECT_EQ(std::get<Error>(*none.failure).code, ErrorCode::notAuthenticated);
    const auto lines = log.lines();
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](auto& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("[WARNING]: not authenticated"));
    EXPECT_FALSE(logged("no user")) << "an expected state, not an error";
}

// Without an account (no cloud configured) or with one the server refuses,
// the program works on its own: an expected state, told (once) as
// information however often the record is asked for, never as an error.
class NoUserLogTest : public ::testing::TestWithParam<std::string> {};

TEST_P(NoUserLogTest, TheStateWithoutAUserIsInformationNotAnError) {
    std::shared_ptr<cloud::Container> container;
    // The postgres case connects with a wrong password so the server refuses; it is skipped only
    // when PostgreSQL is missing, and any other cluster problem fails the test.
    if (GetParam() == "postgres") {
        std::string problem;
        auto* cluster = test::PostgresCluster::shared(&problem);
        if (!cluster && !test::PostgresCluster::isInstalled()) GTEST_SKIP() << "PostgreSQL is not installed";
        ASSERT_TRUE(cluster) << problem;
        const std::string refused = cluster->connectionString(cluster->newDatabase(), "carol", "not-the-password");
        container = cloud::Container::make(cloud::Configuration::postgres(refused), cloud::Container::Reach::onFirstUse);
    } else {
        container = cloud::Container::make(cloud::Configuration::none(), cloud::Container::Reach::onFirstUse);
    }
    test::LogCapture log;
    test::FeedListDevice device(container);
    auto& user = *device.cloud.user;
    // Three fetches in a row each return no record.
    for (int start = 0; start < 3; ++start) EXPECT_FALSE(fetchGUIDRecord(user).record);
    device.sync();
    // Adding, removing and saving feeds also go through the path with no user and must log nothing
    // about it.
    device.run([&](auto done) { user.addFeed({{"https://a.example/feed", std::nullopt}}, done); });
    device.run([&](auto done) { user.removeFeeds({"https://a.example/feed"}, done); });
    device.run([&](auto done) { user.saveAllFeedLists(done); });
    // Information is not printed: no line at all tells of the missing user.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("no user"), std::string::npos) << line;
        EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
    }
}

// Each instance is named after its backing, "none" or "postgres".
INSTANTIATE_TEST_SUITE_P(Backings, NoUserLogTest, ::testing::Values("none", "postgres"),
                         [](const auto& info) { return info.param; });

TEST_F(GUIDRecordTest, AFailedSaveReportsTheRecordsOwnErrorAndDropsTheCache) {
    ASSERT_EQ(saveGUIDRecord(*device.user, guid, std::nullopt), std::nullopt);
    // A partial failure whose only item error belongs to the GUID record.
    Error partial = Error::make(ErrorCode::partialFailure, "some items failed");
    partial.partialErrorsByItemID.emplace_back(guid, Error::make(ErrorCode::serverRecordChanged, "changed"));
    device.container->publicFaults().failNext(Kind::modifyRecords, 1, partial);
    const auto failure = saveGUIDRecord(*device.user, guid, std::nullopt);
    ASSERT_TRUE(failure);
    // The reported error is the item's own serverRecordChanged, not the outer partialFailure.
    EXPECT_EQ(std::get<Error>(*failure).code, ErrorCode::serverRecordChanged);

    const int queries = device.container->publicFaults().requestCount(Kind::query);
    EXPECT_TRUE(fetchGUIDRecord(*device.user).record);
    // After the failed save the next fetch sends one more query, so the cached record was dropped.
    EXPECT_EQ(device.container->publicFaults().requestCount(Kind::query), queries + 1);

    // A passing failure is sent again, and only the retried save answers.
    device.container->publicFaults().failNext(Kind::modifyRecords, 1, Error::make(ErrorCode::zoneBusy, "busy"));
    EXPECT_EQ(saveGUIDRecord(*device.user, guid, std::nullopt), std::nullopt);
    // The resend waited the retry delay recorded by userRetries, here 10, and its result is what
    // the save returned.
    EXPECT_EQ(device.userRetries.delays().back(), 10);
}

}  // namespace
}  // namespace tallowmere
