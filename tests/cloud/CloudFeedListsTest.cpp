/*
 * Checks how the account's feed lists travel between the local store and the cloud identity
 * record. It covers the text form of a list entry, calendar-day counting, saves that keep other
 * devices' entries, notification lists, and the races between devices that fault injection makes
 * repeatable by holding or failing requests. The start-up reconciliation tests set the device's
 * sync date, its sightings per record GUID and a fixed clock, then sync. Devices share the
 * fixture's cloud folder. writeRecord plays another device by writing the record through a
 * separate container, and storedList and storedGUIDRecord read the result back. The burst tests
 * run on both the embedded file and PostgreSQL.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>

#include "AliceCloud.h"
#include "FeedListDevice.h"
#include "cloud/CalendarDays.h"
#include "cloud/CloudFeedEntryText.h"
#include "foundation/URL.h"
#include "support/Gate.h"
#include "support/LogCapture.h"
#include "support/ZoneScope.h"

namespace tallowmere {
namespace {

using cloud::Date;
using cloud::Record;
using test::FeedListDevice;
using test::secondsDate;
using test::storedList;
using Key = ContainerCloudUserManager::GUIDKey;
using Kind = test::FaultInjectingDatabase::Kind;
using Texts = std::vector<std::string>;

using test::ZoneScope;

// Empty when the manager gives no GUID, with the test marked failed. The GUID is the key of the
// device's per-record sightings.
std::string guidOf(FeedListDevice& device) {
    const auto guid = test::await<std::optional<std::string>>([&](auto done) { device.cloud.user->getGUID(done); });
    EXPECT_TRUE(guid);
    return guid.value_or("");
}

// The account's identity record with these fields set, written as another
// device would; the device's GUID names it.
void writeRecord(FeedListDevice& device, const std::filesystem::path& cloudFolder,
                 const std::function<void(Record&)>& fill) {
    // ASSERT here only returns from this void function. The record is fetched by its GUID ID, so
    // the fill edits the existing fields and does not replace them. A missing record starts as a
    // new "guid" record, and the guid field is set either way.
    const auto guid = test::await<std::optional<std::string>>([&](auto done) { device.cloud.user->getGUID(done); });
    ASSERT_TRUE(guid);
    // A plain container, outside the device's fault injection, so these writes neither count as
    // the device's requests nor get held.
    auto container = cloud::Container::make(cloud::Configuration::localFile(cloudFolder / "cloud.sqlite", "alice"));
    auto existing = test::cloudcalls::fetch(*container->publicDatabase(), {cloud::RecordID(*guid)});
    Record record = existing.records.empty() ? Record("guid", cloud::RecordID(*guid)) : existing.records.begin()->second;
    record.set(Key::guid, *guid);
    fill(record);
    test::cloudcalls::saveOne(*container->publicDatabase(), record);
}

TEST(CloudFeedEntryText, EntriesAreWrittenAndReadAsTheListsCarryThem) {
    struct Case {
        std::optional<std::string> folder;
        std::string entry;
    };
    // A space becomes %20 and % becomes %25. Non-ASCII letters, '/', '&' and '?' pass unchanged. A
    // missing folder and an empty folder both give the bare URL.
    const std::vector<Case> written = {
        {"Tech News", "https://a.example/feed Tech%20News"},
        {"100% Cotton", "https://a.example/feed 100%25%20Cotton"},
        {"Ünïcode/&?", "https://a.example/feed Ünïcode/&?"},
        {std::nullopt, "https://a.example/feed"},
        {"", "https://a.example/feed"},
    };
    for (const auto& c : written) {
        EXPECT_EQ(CloudFeedEntryText::make("https://a.example/feed", c.folder), c.entry) << c.entry;
    }

    struct Read {
        std::string entry;
        std::optional<CloudFeedEntry> parsed;
    };
    // Words after the second are ignored. A bad escape (%ZZ) or a cut-off one (%2) drops the
    // folder but keeps the URL. Extra spaces are tolerated, and a blank entry yields nothing.
    const std::vector<Read> read = {
        {"https://a.example/feed Tech%20News", CloudFeedEntry{"https://a.example/feed", "Tech News"}},
        {"https://a.example/feed 100%25%20Cotton", CloudFeedEntry{"https://a.example/feed", "100% Cotton"}},
        {"https://a.example/feed", CloudFeedEntry{"https://a.example/feed", std::nullopt}},
        {"https://a.example/feed Tech%20News third fourth", CloudFeedEntry{"https://a.example/feed", "Tech News"}},
        {"https://a.example/feed Folder%ZZ", CloudFeedEntry{"https://a.example/feed", std::nullopt}},
        {"https://a.example/feed Folder%2", CloudFeedEntry{"https://a.example/feed", std::nullopt}},
        {"  https://a.example/feed   News ", CloudFeedEntry{"https://a.example/feed", "News"}},
        {"", std::nullopt},
        {"    ", std::nullopt},
    };
    for (const auto& c : read) {
        const auto parsed = CloudFeedEntryText::parse(c.entry);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.entry;
        if (!parsed) continue;
        EXPECT_EQ(parsed->urlString, c.parsed->urlString) << c.entry;
        EXPECT_EQ(parsed->folder, c.parsed->folder) << c.entry;
    }
}

TEST(CalendarDays, CountsLocalCalendarDaysAcrossADaylightSavingChange) {
    ZoneScope zone("Europe/Berlin");
    // Sunday 22 March 2026, 12:00 CET; the clocks go forward on the 29th.
    const Date start = secondsDate(1774177200);
    // The dates differ by seven, yet the result is six: a day counts only once the local clock
    // reaches the start's time again, and the spring-forward hour makes that happen at 6·24+23
    // hours.
    EXPECT_EQ(CalendarDays::wholeDays(start, start + std::chrono::hours(6 * 24 + 22) + std::chrono::minutes(30)), 6)
        << "29 March 11:30 CEST";
    EXPECT_EQ(CalendarDays::wholeDays(start, start + std::chrono::hours(6 * 24 + 23)), 7)
        << "29 March 12:00 CEST: seven calendar days, though 23 hours short of 7 x 24";
    EXPECT_EQ(CalendarDays::wholeDays(start, start), 0);
    // 49 hours back is 11:00 two dates earlier, which gives −2.
    EXPECT_EQ(CalendarDays::wholeDays(start, start - std::chrono::hours(49)), -2);
}

// Each test gets a fresh folder, so the cloud file starts without a record.
class CloudFeedListsTest : public ::testing::Test {
protected:
    test::TempDir cloudFolder;
};

// Only the feed with notify set goes to the push list, and each newsletter type goes to its own
// list. The notification lists hold bare URLs without folders.
TEST_F(CloudFeedListsTest, SavingAllListsWritesEveryFeedWithItsFolderAndTheNotificationLists) {
    FeedListDevice device(cloudFolder.path());
    device.add("https://a.example/feed", "Tech News", true, NewsletterType::none);
    device.add("https://b.example/feed", "100% Cotton", false, NewsletterType::daily);
    device.add("https://c.example/feed", std::nullopt, false, NewsletterType::hourly);
    device.run([&](auto done) { device.cloud.user->saveAllFeedLists(done); });

    // Sorted because the order of the feed list is not checked here.
    Texts feeds = storedList(cloudFolder.path(), Key::feeds);
    std::sort(feeds.begin(), feeds.end());
    EXPECT_EQ(feeds, (Texts{"https://a.example/feed Tech%20News", "https://b.example/feed 100%25%20Cotton",
                            "https://c.example/feed"}));
    EXPECT_EQ(storedList(cloudFolder.path(), Key::pushFeeds), Texts{"https://a.example/feed"});
    EXPECT_EQ(storedList(cloudFolder.path(), Key::newsletterHourlyFeeds), Texts{"https://c.example/feed"});
    EXPECT_EQ(storedList(cloudFolder.path(), Key::newsletterDailyFeeds), Texts{"https://b.example/feed"});
}

TEST_F(CloudFeedListsTest, SavingTheFeedListWritesThisDevicesFeedsAndKeepsTheOtherDevicesOnes) {
    using Save = std::function<void(ContainerCloudUserManager&, std::function<void()>)>;
    const std::vector<std::pair<const char*, Save>> saves = {
        {"saveUserFeeds", [](auto& user, auto done) { user.saveUserFeeds(done); }},
        {"saveAllFeedLists", [](auto& user, auto done) { user.saveAllFeedLists(done); }},
    };
    // Both iterations use one cloud file; writeRecord resets the feeds field at the start of each.
    for (const auto& [name, save] : saves) {
        FeedListDevice device(cloudFolder.path());
        device.add("https://mine.example/feed", "New");
        device.add("https://fresh.example/feed");
        writeRecord(device, cloudFolder.path(), [](Record& r) {
            r.set(Key::feeds, Texts{"https://theirs.example/feed Theirs", "https://mine.example/feed Old",
                                    "https://MINE.example/feed/"});
        });
        device.run([&, &save = save](auto done) { save(*device.cloud.user, done); });
        // "MINE.example/feed/" differs only in host case and the trailing slash and counts as the
        // same feed: it is dropped. The entry with the old folder takes the new folder in place,
        // and the unlisted feed is appended.
        EXPECT_EQ(storedList(cloudFolder.path(), Key::feeds),
                  (Texts{"https://theirs.example/feed Theirs", "https://mine.example/feed New", "https://fresh.example/feed"}))
            << name << ": a feed held here once, in its folder, in its place; the others as they were";
    }
}

TEST_F(CloudFeedListsTest, NotificationListsWithoutADateLeaveTheNewsletterTime) {
    FeedListDevice device(cloudFolder.path());
    Feed feed = device.add("https://a.example/feed", std::nullopt, true);
    const Date seven = secondsDate(1765436400);  // a time of day of 07:00 or so in any zone
    device.run([&](auto done) { device.cloud.user->saveNotificationFeedLists(seven, done); });
    const auto before = test::storedGUIDRecord(cloudFolder.path());
    // The dated save has set the daily hour; the undated save below must keep it.
    ASSERT_TRUE(before && before->get<std::int64_t>(Key::newsletterDailyHour));

    device.nodes->setNotifyUpdates(feed, false);
    device.run([&](auto done) { device.cloud.user->saveNotificationFeedLists(std::nullopt, done); });
    const auto after = test::storedGUIDRecord(cloudFolder.path());
    ASSERT_TRUE(after);
    // The lists do change, so the unchanged time fields come from the missing date, not from a
    // skipped save.
    EXPECT_EQ(after->get<Texts>(Key::pushFeeds), Texts{}) << "the lists are written";
    for (const char* key : {Key::newsletterDailyHour, Key::newsletterDailyMinute}) {
        EXPECT_EQ(after->get<std::int64_t>(key), before->get<std::int64_t>(key)) << key;
    }
    EXPECT_EQ(after->get<Date>(Key::newsletterDailyNextUpdate), before->get<Date>(Key::newsletterDailyNextUpdate));
}

TEST_F(CloudFeedListsTest, AStoreThatCannotListTheNewsletterFeedsWritesNoNotificationList) {
    FeedListDevice device(cloudFolder.path());
    // This feed has notify set, yet the kept lists must survive: the failed listing stops the
    // whole notification save.
    device.add("https://a.example/feed", std::nullopt, true);
    writeRecord(device, cloudFolder.path(), [](Record& r) {
        r.set(Key::pushFeeds, Texts{"https://kept.example/feed"});
        r.set(Key::newsletterDailyFeeds, Texts{"https://kept.example/feed"});
    });
    // Another program has changed the store under the running one.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((device.folder.path() / "Tallowmere.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE node RENAME COLUMN newsletterType TO gone", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // With the column renamed, the store's newsletter listing fails and returns no value.
    ASSERT_FALSE(device.nodes->feeds(NewsletterType::daily));

    device.run([&](auto done) { device.cloud.user->saveNotificationFeedLists(std::nullopt, done); });
    EXPECT_EQ(storedList(cloudFolder.path(), Key::pushFeeds), Texts{"https://kept.example/feed"});
    EXPECT_EQ(storedList(cloudFolder.path(), Key::newsletterDailyFeeds), Texts{"https://kept.example/feed"});
}

TEST_F(CloudFeedListsTest, NotificationSettingsOfAFeedComeFromTheRecordsLists) {
    const std::string url = "https://a.example/feed";
    {
        FeedListDevice device(cloudFolder.path());
        const auto answer = test::await<std::pair<bool, NewsletterType>>([&](auto done) {
            device.cloud.user->feedNotificationSettings(url, [done](bool n, NewsletterType t) { done({n, t}); });
        });
        // With no record, the answer is notify on and no newsletter.
        EXPECT_EQ(answer, std::make_pair(true, NewsletterType::none)) << "no record yet";
    }
    struct Case {
        const char* name;
        std::function<void(Record&)> fill;
        bool notify;
        NewsletterType newsletter;
    };
    // The cases share one cloud file, so each record carries the fields the earlier cases left.
    // "hourly" is false only because the push list still holds url + "/". "daily before hourly"
    // has the URL in both newsletter lists, and daily wins.
    const std::vector<Case> cases = {
        {"no lists", [](Record& r) { r.remove(Key::pushFeeds); }, true, NewsletterType::none},
        {"push list of another kind", [](Record& r) { r.set(Key::pushFeeds, std::int64_t{1}); }, true,
         NewsletterType::none},
        {"listed for push", [&](Record& r) { r.set(Key::pushFeeds, Texts{url}); }, true, NewsletterType::none},
        {"not listed", [](Record& r) { r.set(Key::pushFeeds, Texts{"https://b.example/feed"}); }, false,
         NewsletterType::none},
        {"not exactly listed", [&](Record& r) { r.set(Key::pushFeeds, Texts{url + "/"}); }, false,
         NewsletterType::none},
        {"hourly", [&](Record& r) { r.set(Key::newsletterHourlyFeeds, Texts{url}); }, false, NewsletterType::hourly},
        {"daily before hourly", [&](Record& r) { r.set(Key::newsletterDailyFeeds, Texts{url}); }, false,
         NewsletterType::daily},
    };
    for (const auto& c : cases) {
        FeedListDevice device(cloudFolder.path());
        writeRecord(device, cloudFolder.path(), c.fill);
        const auto answer = test::await<std::pair<bool, NewsletterType>>([&](auto done) {
            device.cloud.user->feedNotificationSettings(url, [done](bool n, NewsletterType t) { done({n, t}); });
        });
        EXPECT_EQ(answer, std::make_pair(c.notify, c.newsletter)) << c.name;
    }
}

// a gains notify from the push list. b, missing from that list, loses notify and takes daily from
// the daily list. The feeds are read inside the store's background context.
TEST_F(CloudFeedListsTest, CloudSettingsReachTheLocalFeeds) {
    FeedListDevice device(cloudFolder.path());
    Feed a = device.add("https://a.example/feed");
    Feed b = device.add("https://b.example/feed", std::nullopt, true);
    writeRecord(device, cloudFolder.path(), [](Record& r) {
        r.set(Key::pushFeeds, Texts{"https://a.example/feed"});
        r.set(Key::newsletterDailyFeeds, Texts{"https://b.example/feed"});
    });
    device.run([&](auto done) { device.cloud.user->fetchCloudFeeds(done); });
    device.controller->backgroundContext()->performAndWait([&] {
        EXPECT_TRUE(a.notifyUpdates());
        EXPECT_FALSE(b.notifyUpdates());
        EXPECT_EQ(b.newsletterType(), rawValue(NewsletterType::daily));
    });
}

TEST_F(CloudFeedListsTest, TwoDevicesAppendingAtOnceBothEndInTheRecord) {
    FeedListDevice a(cloudFolder.path());
    FeedListDevice b(cloudFolder.path());
    a.add("https://first.example/feed");
    a.run([&](auto done) { a.cloud.user->saveUserFeeds(done); });
    // Both hold the record as it is now; the second save meets a newer one.
    for (auto* device : {&a, &b}) {
        test::awaitDone([&](auto done) {
            device->cloud.user->feedNotificationSettings("x", [done](bool, NewsletterType) { done(); });
        });
    }
    auto saves = [&] {
        return a.cloud.container->publicFaults().requestCount(Kind::modifyRecords) +
               b.cloud.container->publicFaults().requestCount(Kind::modifyRecords);
    };
    const int savesBefore = saves();
    std::atomic<int> finished = 0;
    // Both appends start at once. One save meets the record the other wrote, and its rerun on the
    // newer record keeps both additions.
    a.cloud.user->addFeed({{"https://a.example/feed", "A"}}, [&] { ++finished; });
    b.cloud.user->addFeed({{"https://b.example/feed", std::nullopt}}, [&] { ++finished; });
    ASSERT_TRUE(test::waitUntil([&] { return finished == 2; }));

    // Sorted because which device wins the race is not fixed.
    Texts feeds = storedList(cloudFolder.path(), Key::feeds);
    std::sort(feeds.begin(), feeds.end());
    EXPECT_EQ(feeds, (Texts{"https://a.example/feed A", "https://b.example/feed", "https://first.example/feed"}));
    EXPECT_EQ(saves() - savesBefore, 3) << "two appends and one rerun";
}

// Device b finds no record and goes to make one; device a makes it first.
// b's save goes onto a's record, which keeps a's feeds.
TEST_F(CloudFeedListsTest, ARecordAnotherDeviceMadeMeanwhileKeepsItsFeeds) {
    FeedListDevice a(cloudFolder.path());
    FeedListDevice b(cloudFolder.path());
    // The account's GUID, given by b before a asks.
    test::awaitDone([&](auto done) { b.cloud.user->fetchUserRecord([done](auto, auto, auto) { done(); }); });
    auto& faults = b.cloud.container->publicFaults();
    // The next two queries of b are held: the first looks for the record, the second looks again
    // before making one.
    faults.holdNext(Kind::query, 2);
    std::atomic<int> finished = 0;
    b.cloud.user->addFeed({{"https://b.example/feed", std::nullopt}}, [&] { ++finished; });
    ASSERT_TRUE(test::waitUntil([&] { return faults.heldCount() == 1; }));
    faults.releaseHeld();  // no record yet
    // Two queries made and one held means b has passed its first look and waits on the second.
    ASSERT_TRUE(test::waitUntil([&] { return faults.requestCount(Kind::query) == 2 && faults.heldCount() == 1; }));
    // a makes the record while b's second look is held.
    a.add("https://a.example/feed");
    a.sync();
    ASSERT_EQ(storedList(cloudFolder.path(), Key::feeds), Texts{"https://a.example/feed"});
    faults.releaseHeld();  // b's look before making the record finds a's
    ASSERT_TRUE(test::waitUntil([&] { return finished == 1; }));

    Texts feeds = storedList(cloudFolder.path(), Key::feeds);
    std::sort(feeds.begin(), feeds.end());
    EXPECT_EQ(feeds, (Texts{"https://a.example/feed", "https://b.example/feed"}));
}

TEST_F(CloudFeedListsTest, ARecordThatKeepsChangingEndsAfterFiveRuns) {
    FeedListDevice device(cloudFolder.path());
    device.add("https://first.example/feed");
    device.run([&](auto done) { device.cloud.user->saveUserFeeds(done); });
    auto& faults = device.cloud.container->publicFaults();
    const int before = faults.requestCount(Kind::modifyRecords);
    // A count far above the limit, so every run b makes fails with a changed record.
    faults.failNext(Kind::modifyRecords, 1000,
                    cloud::Error::make(cloud::ErrorCode::serverRecordChanged, "changed meanwhile"));
    test::LogCapture log;
    device.run([&](auto done) { device.cloud.user->addFeed({{"https://a.example/feed", std::nullopt}}, done); });
    // The add stops after exactly maxFeedListRuns saves and reports one error. The list stays as
    // the first save left it.
    EXPECT_EQ(faults.requestCount(Kind::modifyRecords) - before, ContainerCloudUserManager::maxFeedListRuns);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("[ERROR]: addFeed error: ") != std::string::npos; }),
              1);
    EXPECT_EQ(storedList(cloudFolder.path(), Key::feeds), Texts{"https://first.example/feed"});
}

TEST_F(CloudFeedListsTest, AppendsThatGiveNoFirstEntrySaveNothing) {
    FeedListDevice device(cloudFolder.path());
    // A record exists beforehand, so no save can come from making one.
    writeRecord(device, cloudFolder.path(), [](Record& r) { r.set(Key::pushFeeds, Texts{}); });
    auto& faults = device.cloud.container->publicFaults();
    const int before = faults.requestCount(Kind::modifyRecords);
    // An empty append and one whose only URL is empty both end without any modify request.
    device.run([&](auto done) { device.cloud.user->addFeed({}, done); });
    device.run([&](auto done) { device.cloud.user->addFeed({{"", std::nullopt}}, done); });
    EXPECT_EQ(faults.requestCount(Kind::modifyRecords), before);
}

// --- Start-up reconciliation ---

// Moments after some device's reconciliation the feeds the list adds are
// taken, and nothing else changes; a list without a usable entry changes
// nothing. A device that takes a list so, having never reconciled, has
// reconciled from then on: the feeds it adds later are its own.
TEST_F(CloudFeedListsTest, ARecordSyncedMomentsAgoOnlyAddsAndOneWithoutAUsableListChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Record&, Date now)> fill;
        Texts feeds;
        bool reconciled;
    };
    // The cloud feed before the local one, the order in which the device lists them.
    const Texts both{"https://cloud.example/feed", "https://local.example/feed"};
    const std::vector<Case> cases = {
        {"synced two seconds ago",
         [](Record& r, Date now) {
             r.set(Key::feeds, Texts{"https://cloud.example/feed"});
             r.set(Key::lastSync, now - std::chrono::seconds(2));
         },
         both, true},
        {"synced in the future",
         [](Record& r, Date now) {
             r.set(Key::feeds, Texts{"https://cloud.example/feed"});
             r.set(Key::lastSync, now + std::chrono::hours(1));
         },
         both, true},
        {"empty, synced two seconds ago",
         [](Record& r, Date now) {
             r.set(Key::feeds, Texts{});
             r.set(Key::lastSync, now - std::chrono::seconds(2));
         },
         Texts{"https://local.example/feed"}, true},
        {"feeds of another kind", [](Record& r, Date) { r.set(Key::feeds, std::string("https://cloud.example/feed")); },
         Texts{"https://local.example/feed"}, false},
        {"no entry at all", [](Record& r, Date) { r.set(Key::feeds, Texts{"", "   "}); },
         Texts{"https://local.example/feed"}, false},
    };
    for (const auto& c : cases) {
        FeedListDevice device(cloudFolder.path());
        const Date now = std::chrono::system_clock::now();
        // A fixed clock makes "two seconds ago" exact for the device.
        device.cloud.user->setClock([now] { return now; });
        device.add("https://local.example/feed");
        writeRecord(device, cloudFolder.path(), [&](Record& r) { c.fill(r, now); });
        device.sync();
        EXPECT_EQ(device.feeds(), c.feeds) << c.name;
        // The local feed was there before the sync, so the additions are the feeds listed minus
        // one.
        EXPECT_EQ(device.additions, static_cast<int>(c.feeds.size()) - 1) << c.name;
        EXPECT_EQ(device.preferences->guidSyncDate().has_value(), c.reconciled) << c.name;
    }
}

// A device started moments after another's reconciliation still drops a
// feed the list held before and another device removed since; its own feed,
// never listed, stays (until its next full reconciliation).
TEST_F(CloudFeedListsTest, ARecordSyncedMomentsAgoStillTakesARemovalMadeElsewhere) {
    FeedListDevice device(cloudFolder.path());
    const Date now = std::chrono::system_clock::now();
    device.cloud.user->setClock([now] { return now; });
    device.add("https://gone.example/feed");
    device.add("https://local.example/feed");
    // Marks gone and kept as seen in this record before. The record now lacks gone, so another
    // device removed it.
    device.preferences->setGuidListedFeeds({{guidOf(device), {"https://gone.example/feed", "https://kept.example/feed"}}});
    writeRecord(device, cloudFolder.path(), [&](Record& r) {
        r.set(Key::feeds, Texts{"https://kept.example/feed"});
        r.set(Key::lastSync, now - std::chrono::seconds(2));
    });
    device.sync();
    EXPECT_EQ(device.feeds(), (Texts{"https://kept.example/feed", "https://local.example/feed"}));
    EXPECT_TRUE(device.preferences->guidSyncDate()) << "it took the list: what it adds later is its own";
    // After the sync, the sightings for this record no longer name the dropped feed.
    EXPECT_FALSE(device.preferences->guidListedFeeds()[guidOf(device)].contains("https://gone.example/feed"));
}

TEST_F(CloudFeedListsTest, ARecordOfInvalidURLsDeletesNothing) {
    // Each text fails URL parsing, so the list below has no usable entry.
    const Texts invalid = {"http://[::1", "://", "http://exa%mple.com:99999/"};
    for (const auto& text : invalid) ASSERT_FALSE(URL::parse(text)) << text;
    FeedListDevice device(cloudFolder.path());
    device.add("https://a.example/feed", "News");
    device.add("https://b.example/feed");
    // The record listed both at an earlier reconciliation, then was damaged.
    writeRecord(device, cloudFolder.path(), [](Record& r) {
        r.set(Key::feeds, Texts{"https://a.example/feed News", "https://b.example/feed"});
    });
    // This sync records a and b as seen in this record.
    device.sync();
    ASSERT_TRUE(device.preferences->guidListedFeeds()[guidOf(device)].contains("https://a.example/feed"));
    // Both feeds are now absent from a list whose every entry is invalid; the sightings alone
    // would mark them removed.
    writeRecord(device, cloudFolder.path(), [&](Record& r) { r.set(Key::feeds, invalid); });
    device.sync();
    const Texts feeds = device.feeds();
    EXPECT_NE(std::find(feeds.begin(), feeds.end(), "https://a.example/feed News"), feeds.end());
    EXPECT_NE(std::find(feeds.begin(), feeds.end(), "https://b.example/feed"), feeds.end());
    EXPECT_TRUE(device.preferences->guidSyncDate()) << "the reconciliation itself ran";
}

TEST_F(CloudFeedListsTest, TheSevenDayRuleCountsCalendarDaysAcrossADaylightSavingChange) {
    ZoneScope zone("Europe/Berlin");
    const Date lastSync = secondsDate(1774177200);  // 22 March 2026, 12:00 CET
    struct Case {
        const char* name;
        Date now;
        bool reconciles;
    };
    const std::vector<Case> cases = {
        {"29 March 11:30 CEST, six days", lastSync + std::chrono::hours(6 * 24 + 22) + std::chrono::minutes(30), false},
        {"29 March 12:00 CEST, seven days", lastSync + std::chrono::hours(6 * 24 + 23), true},
    };
    for (const auto& c : cases) {
        FeedListDevice device(cloudFolder.path());
        // The record's lastSync is removed below, so only the device's own sync date bears on the
        // rule.
        device.preferences->setGuidSyncDate(lastSync);
        device.cloud.user->setClock([now = c.now] { return now; });
        device.add("https://a.example/feed");
        writeRecord(device, cloudFolder.path(), [](Record& r) {
            // Its lastSync, written by an earlier case's reconciliation in the shared file, would
            // otherwise remain.
            r.remove(Key::lastSync);
            r.set(Key::feeds, Texts{"https://a.example/feed", "https://b.example/feed Later"});
        });
        device.sync();
        EXPECT_EQ(device.feeds(), (Texts{"https://a.example/feed", "https://b.example/feed Later"}))
            << c.name << ": the feed the list adds is taken either way";
        // Six days leaves the device's sync date as it was. Seven sets both it and the record's
        // lastSync to the fixed clock.
        EXPECT_EQ(device.preferences->guidSyncDate() != lastSync, c.reconciles) << c.name;
        const auto record = test::storedGUIDRecord(cloudFolder.path());
        EXPECT_EQ(record->get<Date>(Key::lastSync) == c.now, c.reconciles) << c.name;
    }
}

// A full reconciliation takes off this device only what the same record
// listed before and no longer does: another device removed it. A feed the
// record never listed is this device's own, made offline or before the
// record, and goes into it.
TEST_F(CloudFeedListsTest, AFeedTheRecordListedBeforeGoesAndOneItNeverListedReachesIt) {
    FeedListDevice device(cloudFolder.path());
    const Date lastSync = std::chrono::system_clock::now() - std::chrono::hours(24);
    device.preferences->setGuidSyncDate(lastSync);
    device.add("https://old.example/feed");
    device.add("https://offline.example/feed", "Added Offline");
    // Only old is recorded as seen in this record, so old is the only feed its absence can remove.
    device.preferences->setGuidListedFeeds({{guidOf(device), {"https://old.example/feed"}}});
    writeRecord(device, cloudFolder.path(), [](Record& r) { r.set(Key::feeds, Texts{"https://cloud.example/feed"}); });

    device.sync();
    // Entries keep the encoded folder, so the offline feed's folder reaches the record as
    // Added%20Offline.
    EXPECT_EQ(device.feeds(), (Texts{"https://cloud.example/feed", "https://offline.example/feed Added%20Offline"}));
    EXPECT_EQ(storedList(cloudFolder.path(), Key::feeds),
              (Texts{"https://cloud.example/feed", "https://offline.example/feed Added%20Offline"}));
    EXPECT_GT(*device.preferences->guidSyncDate(), lastSync);
}

// What this device saw in a record of another identity (a cloud that stood
// in for this one) says nothing of this record: the feed added there stays
// and joins this record when it is back.
TEST_F(CloudFeedListsTest, AFeedListedOnlyByAnotherCloudsRecordStaysAndJoinsThisOne) {
    FeedListDevice device(cloudFolder.path());
    device.add("https://a.example/feed");
    device.add("https://b.example/feed");
    // The record now lists a and b, and the device's sightings for this record match.
    device.sync();
    ASSERT_EQ(storedList(cloudFolder.path(), Key::feeds).size(), 2u);

    test::TempDir otherFolder;
    test::CloudDevice other(otherFolder.path());
    // From here on, syncs and additions go to the other cloud's record, which lists c. This
    // cloud's record never sees c.
    device.serve(*other.user);
    device.run([&](auto done) { other.user->syncFeeds(done); });
    device.add("https://c.example/feed");
    device.run([&](auto done) { other.user->addFeed({{"https://c.example/feed", std::nullopt}}, done); });
    ASSERT_EQ(storedList(otherFolder.path(), Key::feeds).size(), 3u);

    // A day later, so the sync back to the first cloud is a full reconciliation.
    device.cloud.user->setClock([] { return std::chrono::system_clock::now() + std::chrono::hours(24); });
    device.sync();
    const Texts all{"https://a.example/feed", "https://b.example/feed", "https://c.example/feed"};
    EXPECT_EQ(device.feeds(), all);
    Texts stored = storedList(cloudFolder.path(), Key::feeds);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, all);
}

// A store from before the sightings were kept per record, last reconciled
// before this record was made, saw none of them in it (they were another
// record's): its first reconciliation deletes nothing, and the local feeds
// the record lacks go into it.
TEST_F(CloudFeedListsTest, AnOlderStoresSightingsDeleteNothing) {
    FeedListDevice device(cloudFolder.path());
    // The sightings are stored as a single newline-separated text under the plain key, not per
    // record GUID.
    device.preferences->setGuidSyncDate(std::chrono::system_clock::now() - std::chrono::hours(24 * 30));
    device.preferences->defaults().set("GUIDListedFeeds", defaults::Value("https://mine.example/feed\n"));
    Feed mine = device.add("https://mine.example/feed");
    device.controller->backgroundContext()->performAndWait([&] {
        // A creation time far in the past, before this record existed.
        mine.setCreatedAt(graph::Date{0});
        ASSERT_TRUE(device.controller->backgroundContext()->save().ok());
    });
    writeRecord(device, cloudFolder.path(), [](Record& r) { r.set(Key::feeds, Texts{"https://cloud.example/feed"}); });

    device.sync();
    EXPECT_EQ(device.feeds(), (Texts{"https://cloud.example/feed", "https://mine.example/feed"}));
    EXPECT_EQ(storedList(cloudFolder.path(), Key::feeds),
              (Texts{"https://cloud.example/feed", "https://mine.example/feed"}));
}

TEST_F(CloudFeedListsTest, AFirstReconciliationKeepsTheLocalFeedsAndSendsThem) {
    FeedListDevice device(cloudFolder.path());
    device.add("https://mine.example/feed");
    writeRecord(device, cloudFolder.path(),
                [](Record& r) { r.set(Key::feeds, Texts{"https://cloud.example/feed Tech%20News", "https://cloud.example/feed"}); });
    // The cloud lists its feed twice, with and without a folder. The device takes one feed, with
    // the first entry's folder. The record keeps both entries and gains this device's feed.
    device.sync();
    EXPECT_EQ(device.feeds(), (Texts{"https://cloud.example/feed Tech%20News", "https://mine.example/feed"}));
    EXPECT_EQ(storedList(cloudFolder.path(), Key::feeds),
              (Texts{"https://cloud.example/feed Tech%20News", "https://cloud.example/feed", "https://mine.example/feed"}));
}

// The device lacks a feed the lists hold; its removal takes only its own
// feed out of every list, and leaves nothing to send again.
TEST_F(CloudFeedListsTest, ARemovalTakesOnlyThatFeedOutOfEveryList) {
    FeedListDevice device(cloudFolder.path());
    device.add("https://mine.example/feed", "News");
    writeRecord(device, cloudFolder.path(), [](Record& r) {
        r.set(Key::feeds, Texts{"https://theirs.example/feed Theirs", "https://mine.example/feed News",
                                "https://MINE.example/feed/"});
        r.set(Key::pushFeeds, Texts{"https://mine.example/feed", "https://theirs.example/feed"});
        r.set(Key::newsletterDailyFeeds, Texts{"https://theirs.example/feed"});
    });
    device.run([&](auto done) { device.cloud.user->removeFeeds({"https://mine.example/feed"}, done); });
    // Both the exact entry and its case-and-slash variant go. The push list loses only this feed,
    // and the daily list is untouched.
    EXPECT_EQ(storedList(cloudFolder.path(), Key::feeds), Texts{"https://theirs.example/feed Theirs"});
    EXPECT_EQ(storedList(cloudFolder.path(), Key::pushFeeds), Texts{"https://theirs.example/feed"});
    EXPECT_EQ(storedList(cloudFolder.path(), Key::newsletterDailyFeeds), Texts{"https://theirs.example/feed"});
    EXPECT_TRUE(device.preferences->guidRemovedFeeds().empty()) << "the list was seen without it";
}

TEST_F(CloudFeedListsTest, AFirstSyncWithoutARecordUploadsTheLocalFeeds) {
    FeedListDevice device(cloudFolder.path());
    device.add("https://mine.example/feed", "Mine");
    device.sync();
    EXPECT_EQ(storedList(cloudFolder.path(), Key::feeds), Texts{"https://mine.example/feed Mine"});
}

// No record yet (the first sync did not reach the cloud) and the user adds a
// feed: the record the add makes holds every feed here, and the next sync
// keeps them all.
TEST_F(CloudFeedListsTest, ARecordMadeByAnAddStartsWithEveryLocalFeed) {
    FeedListDevice device(cloudFolder.path());
    device.add("https://a.example/feed", "News");
    device.add("https://b.example/feed");
    device.add("https://c.example/feed");
    // No record exists yet, and this add makes it.
    device.run([&](auto done) { device.cloud.user->addFeed({{"https://c.example/feed", std::nullopt}}, done); });
    Texts stored = storedList(cloudFolder.path(), Key::feeds);
    std::sort(stored.begin(), stored.end());
    const Texts all{"https://a.example/feed News", "https://b.example/feed", "https://c.example/feed"};
    EXPECT_EQ(stored, all);

    // Eight days on, the sync is a full reconciliation: every feed is listed, so none is removed.
    device.cloud.user->setClock([] { return std::chrono::system_clock::now() + std::chrono::hours(24 * 8); });
    device.sync();
    EXPECT_EQ(device.feeds(), all);
}

// A device whose full reconciliation is under way (its save of the sync
// time held at the cloud) while another device removes two feeds, one push
// each: the device's feed-list work runs one piece at a time, each on the
// list as it then stands, the pushes' syncs joining into one more run. The
// reconciliation that began on the older list brings nothing back, and the
// one after it drops both feeds: no feed being dropped is taken for this
// device's own and sent back to the list.
class FeedListBurstTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const test::AliceCloud cloud = test::aliceCloud(GetParam(), cloudFolder.path());
        // Skips when PostgreSQL is absent. The ASSERT that follows fails the test when the cluster
        // should have started but did not.
        if (!cloud.skip.empty()) GTEST_SKIP() << cloud.skip;
        ASSERT_FALSE(cloud.connection.empty()) << cloud.failure;
        connection = cloud.connection;
    }
    std::shared_ptr<cloud::Container> container() {
        // A fresh container per call, outside the device's fault injection.
        return cloud::Container::make(cloud::Configuration::parse(connection));
    }
    // The account's identity record as the cloud now holds it.
    Record storedRecord() {
        // Exactly one identity record is expected. An empty result gives a placeholder record with
        // no fields, so storedFeeds then reads an empty list.
        auto found = test::cloudcalls::queryAll(*container()->publicDatabase(), cloud::Query("guid"));
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? Record("guid", cloud::RecordID("none")) : found.front();
    }
    Texts storedFeeds() {
        Texts feeds = storedRecord().get<Texts>(Key::feeds).value_or(Texts{});
        std::sort(feeds.begin(), feeds.end());
        return feeds;
    }
    // Another device's removal of the feed, saved as its own write of the list.
    void removeElsewhere(const std::string& url) {
        Record record = storedRecord();
        Texts feeds = record.get<Texts>(Key::feeds).value_or(Texts{});
        // Removes only entries equal to the URL; an entry with a folder would stay.
        std::erase(feeds, url);
        record.set(Key::feeds, feeds);
        test::cloudcalls::saveOne(*container()->publicDatabase(), record);
    }

    test::TempDir cloudFolder;
    std::string connection;
};

TEST_P(FeedListBurstTest, RemovalsReachingADeviceMidReconciliationStayRemoved) {
    const std::string a = "https://a.example/feed", b = "https://b.example/feed", c = "https://c.example/feed";
    FeedListDevice device(container());
    device.add(a);
    device.add(b);
    device.add(c);
    device.sync();
    ASSERT_EQ(storedFeeds(), (Texts{a, b, c})) << "the record starts with this device's feeds";
    // The next sync is a full reconciliation.
    device.preferences->setGuidSyncDate(std::chrono::system_clock::now() - std::chrono::hours(24 * 8));

    auto& faults = device.cloud.container->publicFaults();
    // Holds the reconciliation's save of its sync time, after it has read the list.
    faults.holdNext(Kind::modifyRecords, 1);
    // The counters are shared, so a late answer after the test body has ended never touches freed
    // memory. Slot 0 is the reconciliation, slots 1 to 4 are the pushes' calls.
    auto calls = std::make_shared<std::array<std::atomic<int>, 5>>();
    auto counted = [calls](std::size_t index) { return [calls, index] { ++(*calls)[index]; }; };
    device.cloud.user->syncFeeds(counted(0));
    ASSERT_TRUE(test::waitUntil([&] { return faults.heldCount() == 1; }, std::chrono::seconds(60)))
        << "the reconciliation saves its sync time";
    const int queriesBefore = faults.requestCount(Kind::query);

    // Each push asks for the list's new feeds, then for a sync.
    removeElsewhere(a);
    device.cloud.user->addCloudFeeds(counted(1));
    removeElsewhere(b);
    device.cloud.user->addCloudFeeds(counted(2));
    device.cloud.user->syncFeeds(counted(3));
    device.cloud.user->syncFeeds(counted(4));
    // A while for the pushes' work to run beside the held reconciliation,
    // as it did before it waited for it: none of it may end meanwhile.
    auto answered = [calls](std::size_t from) {
        return std::count_if(calls->begin() + static_cast<std::ptrdiff_t>(from), calls->end(),
                             [](const auto& count) { return count.load() > 0; });
    };
    // Gives the pushes' work two seconds to run. The condition is expected never to hold, so the
    // wait simply runs its course.
    dispatch::MainQueue::shared().runUntil([&] { return answered(1) == 4; }, std::chrono::seconds(2));
    EXPECT_EQ(answered(0), 0) << "the pushes' work waits for the reconciliation under way";
    faults.releaseHeld();
    EXPECT_TRUE(dispatch::MainQueue::shared().runUntil(
        [&] { return std::all_of(calls->begin(), calls->end(), [](const auto& count) { return count.load() > 0; }); },
        std::chrono::seconds(60)));
    // Runs whatever answers are still queued before each count is checked for exactly one.
    dispatch::MainQueue::shared().drain();
    for (const auto& count : *calls) EXPECT_EQ(count.load(), 1) << "every call is answered once";
    EXPECT_EQ(faults.requestCount(Kind::query) - queriesBefore, 2)
        << "the pushes' adds and syncs each ran once more after the reconciliation, not once per push";

    // The window's next sync changes nothing.
    device.sync();
    EXPECT_EQ(device.feeds(), Texts{c});
    EXPECT_EQ(storedFeeds(), Texts{c});
}

// A feed added here while a full reconciliation is under way, after it took
// its view of the local feeds and before it deletes those the list no longer
// holds, is this device's own: it stays, and the next reconciliation sends it
// to the list. The store's queue, where both the sorting and the deletion
// read the feeds, runs the add first once the reconciliation has saved its
// sync time.
TEST_P(FeedListBurstTest, AFeedAddedHereMidReconciliationStaysAndReachesTheList) {
    const std::string a = "https://a.example/feed", b = "https://b.example/feed", added = "https://added.example/feed";
    FeedListDevice device(container());
    device.add(a);
    device.add(b);
    device.sync();
    ASSERT_EQ(storedFeeds(), (Texts{a, b}));
    removeElsewhere(a);
    // Eight days back, so the next sync is a full reconciliation.
    const Date weekAgo = std::chrono::system_clock::now() - std::chrono::hours(24 * 8);
    device.preferences->setGuidSyncDate(weekAgo);

    auto& faults = device.cloud.container->publicFaults();
    // Holds the save of the sync time, which comes after the reconciliation has taken its view of
    // the local feeds.
    faults.holdNext(Kind::modifyRecords, 1);
    auto calls = std::make_shared<std::atomic<int>>(0);
    device.cloud.user->syncFeeds([calls] { ++*calls; });
    ASSERT_TRUE(test::waitUntil([&] { return faults.heldCount() == 1; }, std::chrono::seconds(60)))
        << "the reconciliation saves its sync time";
    auto gate = std::make_shared<test::Gate>();
    auto addedHere = std::make_shared<std::atomic<bool>>(false);
    // Queued on the store's context while the save is held, so the add goes ahead of the deletion.
    // The gate keeps it from running until the sync date has been saved. Everything is captured by
    // value, since the block runs later on another queue.
    device.controller->backgroundContext()->perform([gate, addedHere, nodes = device.nodes, added] {
        gate->wait(std::chrono::minutes(1));
        // As the feed engine stores a feed the user added.
        nodes->addFeedsUnlessStored({NodesSource::NewFeed{added, added, std::nullopt, std::nullopt, false,
                                                          NewsletterType::none, {}}});
        *addedHere = true;
    });
    faults.releaseHeld();
    ASSERT_TRUE(dispatch::MainQueue::shared().runUntil(
        [&] { return device.preferences->guidSyncDate().value_or(weekAgo) > weekAgo; }, std::chrono::seconds(60)));
    // The add now runs, after the view was taken and before the deletion.
    gate->open();
    ASSERT_TRUE(dispatch::MainQueue::shared().runUntil([&] { return calls->load() > 0 && addedHere->load(); },
                                                       std::chrono::seconds(60)));
    dispatch::MainQueue::shared().drain();
    EXPECT_EQ(device.feeds(), (Texts{added, b})) << "the feed added here stays; the one removed elsewhere goes";

    // An hour on, the reconciliation that finds the new feed unlisted sends it.
    device.cloud.user->setClock([] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
    // The first reconciliation has set a new sync date, so this sync needs only the clock moved
    // on. It finds the added feed unlisted and sends it.
    device.sync();
    EXPECT_EQ(device.feeds(), (Texts{added, b}));
    EXPECT_EQ(storedFeeds(), (Texts{added, b}));
}

// Each test is named by its backing. aliceCloud treats anything other than "postgres" as the
// embedded file.
INSTANTIATE_TEST_SUITE_P(Backings, FeedListBurstTest, ::testing::Values("embedded", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tallowmere
