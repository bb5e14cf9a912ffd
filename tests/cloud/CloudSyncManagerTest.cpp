#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "SyncDevice.h"
#include "cloud/KnownArticles.h"
#include "cloud/StorageRoom.h"
#include "support/CloudCalls.h"
#include "support/LogCapture.h"

namespace tallowmere {
namespace {

using cloud::Error;
using cloud::ErrorCode;
using Kind = test::FaultInjectingDatabase::Kind;
using Links = std::vector<std::string>;
using Hashes = std::vector<std::int64_t>;

const Links allLinks{"a", "b", "c", "d", "e"};

class CloudSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        first.addArticles(allLinks);
        second.addArticles(allLinks);
    }
    // The sync record as the cloud holds it.
    cloud::Record storedRecord() {
        auto container = cloud::Container::make(cloud::Configuration::localFile(cloudFolder.path() / "cloud.sqlite", "alice"));
        auto fetched = test::cloudcalls::fetch(*container->privateDatabase(), {cloud::RecordID("sync_info")});
        EXPECT_FALSE(fetched.error);
        return fetched.records.begin()->second;
    }
    void writeRecord(const std::function<void(cloud::Record&)>& change) {
        auto container = cloud::Container::make(cloud::Configuration::localFile(cloudFolder.path() / "cloud.sqlite", "alice"));
        cloud::Record record = storedRecord();
        change(record);
        test::cloudcalls::saveOne(*container->privateDatabase(), record);
    }

    test::TempDir cloudFolder;
    test::SyncDevice first{cloudFolder.path()};
    test::SyncDevice second{cloudFolder.path()};
};

TEST_F(CloudSyncTest, StateMarkedOnOneDeviceReachesTheOther) {
    EXPECT_EQ(first.cloud->notifications->syncSubscriptions.load(), 1);
    first.setRead({"a", "b"}, true);
    first.setStarred({"c"}, true);
    first.upload(false);
    const auto stored = storedRecord();
    EXPECT_EQ(stored.recordType(), "sync");
    EXPECT_EQ(stored.get<Hashes>("starred_articles_hashes"), Hashes{test::linkHash("c")});
    EXPECT_EQ(stored.get<Hashes>("unread_articles_hashes")->size(), 3u);

    second.download();
    EXPECT_EQ(second.readLinks(), (Links{"a", "b"}));
    EXPECT_EQ(second.starredLinks(), Links{"c"});
    EXPECT_EQ(second.sync->syncRecordModificationDate(), stored.modificationDate());
}

TEST_F(CloudSyncTest, AnUploadTakesInANewerRecordFirstAndKeepsTheChangesMadeHere) {
    first.setRead({"b"}, true);
    first.upload(false);
    second.upload(false);  // nothing changed here: its older view must not undo the first device's read
    EXPECT_EQ(second.privateRequests(Kind::modifyRecords), 0);
    EXPECT_EQ(storedRecord().get<Hashes>("unread_articles_hashes")->size(), 4u);

    second.setRead({"e"}, true);
    second.setStarred({"c"}, true);
    second.upload(false);
    EXPECT_EQ(second.privateRequests(Kind::modifyRecords), 1);
    EXPECT_EQ(second.readLinks(), (Links{"b", "e"}));
    EXPECT_EQ(storedRecord().get<Hashes>("unread_articles_hashes")->size(), 3u);

    first.setRead({"a"}, true);
    first.setStarred({"d"}, true);
    first.upload(false);  // its record is older than the second device's save: merged, not overwritten
    EXPECT_EQ(first.readLinks(), (Links{"a", "b", "e"}));
    EXPECT_EQ(first.starredLinks(), (Links{"c", "d"}));
    second.download();
    EXPECT_EQ(second.readLinks(), (Links{"a", "b", "e"}));
    EXPECT_EQ(second.starredLinks(), (Links{"c", "d"}));
}

TEST_F(CloudSyncTest, TheStarredListIsWrittenWhenNotEmptyChangedHereOrForced) {
    // A user who never starred still gets the read state.
    first.setRead({"d"}, true);
    first.upload(false);
    EXPECT_EQ(storedRecord().value("starred_articles_hashes"), nullptr);
    second.download();
    EXPECT_EQ(second.readLinks(), Links{"d"});

    second.setStarred({"b"}, true);
    second.upload(false);
    EXPECT_EQ(storedRecord().get<Hashes>("starred_articles_hashes"), Hashes{test::linkHash("b")});
    second.setStarred({"b"}, false);
    second.upload(false);  // the last unstarring was made here: written
    EXPECT_EQ(storedRecord().get<Hashes>("starred_articles_hashes"), Hashes{});
    second.upload(true);
    EXPECT_EQ(storedRecord().get<Hashes>("starred_articles_hashes"), Hashes{});
}

TEST_F(CloudSyncTest, ListsOfTheWrongKindAreLeftAlone) {
    first.setStarred({"a"}, true);
    first.upload(false);
    writeRecord([](cloud::Record& record) {
        record.set("unread_articles_hashes", std::vector<std::string>{"not", "hashes"});
        record.set("starred_articles_hashes", Hashes{test::linkHash("e")});
    });
    second.setRead({"b"}, true);
    test::LogCapture log;
    second.download();
    EXPECT_EQ(second.readLinks(), Links{"b"});
    EXPECT_EQ(second.starredLinks(), Links{"e"});
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("unread_articles_hashes is not a list of hashes") != std::string::npos;
    }));
}

TEST_F(CloudSyncTest, AMillionUnreadHashesAreApplied) {
    first.upload(true);
    writeRecord([](cloud::Record& record) {
        Hashes unread;
        unread.reserve(1'000'000);
        for (std::int64_t i = 1; unread.size() < 999'998; ++i) unread.push_back(i * 7919);
        unread.push_back(test::linkHash("b"));
        unread.push_back(test::linkHash("d"));
        record.set("unread_articles_hashes", unread);
        // Saved with the list, as the program saves it.
        KnownArticles known =
            *KnownArticles::decode(*record.get<Hashes>(ContainerCloudSyncManager::knownKey));
        known.listsDigest =
            KnownArticles::digestOf(unread, record.get<Hashes>(ContainerCloudSyncManager::starredKey));
        record.set(ContainerCloudSyncManager::knownKey, known.encode());
    });
    second.download();
    EXPECT_EQ(second.readLinks(), (Links{"a", "c", "e"}));
}

TEST_F(CloudSyncTest, PassingFailuresAreRetriedAndTheCallerHearsOnce) {
    first.cloud->container->privateFaults().failNext(Kind::fetchRecords, 1, Error::make(ErrorCode::networkFailure, "offline"));
    first.cloud->container->privateFaults().failNext(Kind::modifyRecords, 1, Error::make(ErrorCode::zoneBusy, "busy"));
    first.setRead({"c"}, true);
    first.upload(false);
    // The fetch's success in between set the delay back.
    EXPECT_EQ(first.retries.delays(), (std::vector<long>{10, 10}));
    EXPECT_EQ(storedRecord().get<Hashes>("unread_articles_hashes")->size(), 4u);

    // A record changed on the server since the fetch: taken in, and the save runs again.
    first.cloud->container->privateFaults().failNext(Kind::modifyRecords, 1,
                                                   Error::make(ErrorCode::serverRecordChanged, "changed"));
    first.setRead({"d"}, true);
    first.upload(false);
    EXPECT_EQ(storedRecord().get<Hashes>("unread_articles_hashes")->size(), 3u);
    EXPECT_EQ(first.sync->syncRecordModificationDate(), storedRecord().modificationDate());

    // Any other failure clears the date, so the next upload takes in the server's record first.
    first.cloud->container->privateFaults().failNext(Kind::modifyRecords, 1,
                                                   Error::make(ErrorCode::permissionFailure, "refused"));
    first.setRead({"e"}, true);
    first.upload(false);
    EXPECT_EQ(first.sync->syncRecordModificationDate(), std::nullopt);
    first.upload(false);  // the change is still to be uploaded
    EXPECT_EQ(storedRecord().get<Hashes>("unread_articles_hashes")->size(), 2u);
    EXPECT_TRUE(first.sync->syncRecordModificationDate());
}

// Older copies of the program write no feed list: their unread list speaks for every feed.
TEST_F(CloudSyncTest, MissingFromTheUnreadListMeansReadOnlyInTheUploadersFeedsWhenItNamesThem) {
    const std::string sport = "https://sport.example/feed";
    second.addArticles({"x", "y"}, sport);
    struct Case {
        const char* name;
        std::optional<Hashes> feeds;
        Links read;
    };
    const Case cases[] = {
        {"a record without feeds", std::nullopt, {"a", "c", "d", "e", "x", "y"}},
        {"a record naming the other feed", Hashes{test::linkHash(test::seededFeedURL)}, {"a", "c", "d", "e"}},
        {"a record naming both feeds", Hashes{test::linkHash(test::seededFeedURL), test::linkHash(sport)},
         {"a", "c", "d", "e", "x", "y"}},
    };
    first.upload(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        second.setRead({"a", "c", "d", "e", "x", "y"}, false);
        second.upload(false);  // the unread state of every article
        writeRecord([&](cloud::Record& record) {
            record.set("unread_articles_hashes", Hashes{test::linkHash("b")});
            record.remove("feeds_newest_article_dates");  // nor the newest articles' dates
            if (c.feeds) {
                record.set("feeds_hashes", *c.feeds);
            } else {
                record.remove("feeds_hashes");
            }
        });
        second.download();
        EXPECT_EQ(second.readLinks(), c.read);
    }
}

// A device that quits before its changes are uploaded keeps them: the
// download at its next start leaves them, and an upload soon after sends them.
TEST_F(CloudSyncTest, ChangesNotUploadedBeforeQuittingAreSentAfterTheNextStart) {
    first.setRead({"a"}, true);
    first.setStarred({"c"}, true);
    first.restart();
    second.setRead({"b"}, true);
    second.upload(false);

    first.sync->setUploadDelay(std::chrono::milliseconds(1));
    first.download();
    EXPECT_EQ(first.readLinks(), (Links{"a", "b"}));
    EXPECT_EQ(first.starredLinks(), Links{"c"});
    EXPECT_TRUE(test::waitUntil([&] { return first.source->localChanges().empty(); }));
    second.download();
    EXPECT_EQ(second.readLinks(), (Links{"a", "b"}));
    EXPECT_EQ(second.starredLinks(), Links{"c"});

    first.restart();  // sent: nothing is left over for the start after
    EXPECT_TRUE(first.source->localChanges().empty());
}

// The record's knowledge says which articles its uploader had: one that no
// device held for months leaves it, unread or starred (a star of an article
// no device holds is one of a feed removed everywhere).
TEST_F(CloudSyncTest, ArticlesNoDeviceHeldForMonthsLeaveTheRecordWithTheirStars) {
    first.setRead({"a"}, true);
    first.upload(false);
    // Held by none of the devices: 11 and 12 last held 121 days ago, 13 and 14 119 days ago.
    const std::int32_t today = KnownArticles::dayOf(graph::Date::now().seconds);
    writeRecord([&](cloud::Record& record) {
        KnownArticles known =
            *KnownArticles::decode(*record.get<Hashes>(ContainerCloudSyncManager::knownKey));
        for (auto [hash, age] : {std::pair{11, 121}, {12, 121}, {13, 119}, {14, 119}})
            known.entries.push_back({hash, today - age});
        std::sort(known.entries.begin(), known.entries.end(),
                  [](auto& x, auto& y) { return x.hash < y.hash; });
        Hashes unread = *record.get<Hashes>(ContainerCloudSyncManager::unreadKey);
        unread.insert(unread.end(), {11, 13});
        const Hashes starred{12, 14};
        record.set(ContainerCloudSyncManager::unreadKey, unread);
        record.set(ContainerCloudSyncManager::starredKey, starred);
        known.listsDigest = KnownArticles::digestOf(unread, starred);
        record.set(ContainerCloudSyncManager::knownKey, known.encode());
    });
    second.setRead({"b"}, true);
    second.upload(false);
    const cloud::Record saved = storedRecord();
    const auto known = KnownArticles::decode(*saved.get<Hashes>(ContainerCloudSyncManager::knownKey));
    ASSERT_TRUE(known);
    for (std::int64_t hash : {11, 12}) EXPECT_FALSE(known->contains(hash)) << hash;
    for (std::int64_t hash : {13, 14}) EXPECT_TRUE(known->contains(hash)) << hash;
    const Hashes unread = *saved.get<Hashes>(ContainerCloudSyncManager::unreadKey);
    EXPECT_EQ(std::count(unread.begin(), unread.end(), 11), 0);
    EXPECT_EQ(std::count(unread.begin(), unread.end(), 13), 1);
    EXPECT_EQ(saved.get<Hashes>(ContainerCloudSyncManager::starredKey), Hashes{14});
}

// Lists that do not match the knowledge saved with them (damaged, or
// rewritten by a copy that writes only them), or knowledge that cannot be
// read: what the lists omit is neither read nor unstarred, and the log says
// what was set aside. Device two has taken in a and c; the record since
// holds device one's read of d.
TEST(CloudSync, ListsTheRecordCannotVouchForReadAndUnstarNothing) {
    struct Case {
        const char* name;
        std::function<void(cloud::Record&)> damage;
        Links read = {"a"};
        bool setAside = true;
    };
    auto withoutB = [](cloud::Record& record) {
        Hashes unread = *record.get<Hashes>(ContainerCloudSyncManager::unreadKey);
        std::erase(unread, test::linkHash("b"));
        record.set(ContainerCloudSyncManager::unreadKey, unread);
    };
    const Case cases[] = {
        {"a truncated unread list", withoutB},
        {"a garbage unread list",
         [](cloud::Record& record) {
             record.set(ContainerCloudSyncManager::unreadKey, Hashes{101, 102, 103});
         }},
        {"a garbage starred list",
         [](cloud::Record& record) {
             record.set(ContainerCloudSyncManager::starredKey, Hashes{104, 105});
         }},
        {"knowledge that cannot be read",
         [](cloud::Record& record) {
             Hashes words = *record.get<Hashes>(ContainerCloudSyncManager::knownKey);
             words.back() ^= 0x0101;
             record.set(ContainerCloudSyncManager::knownKey, words);
         }},
        // Not damage: read as the copies before it read the record, by the
        // feeds' newest dates, which the later copy writes for them.
        {"knowledge of a later layout",
         [](cloud::Record& record) {
             Hashes words = *record.get<Hashes>(ContainerCloudSyncManager::knownKey);
             ++words.front();
             record.set(ContainerCloudSyncManager::knownKey, words);
         },
         {"a", "d"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir cloudFolder;
        test::SyncDevice first{cloudFolder.path()};
        test::SyncDevice second{cloudFolder.path()};
        first.addArticles(allLinks);
        second.addArticles(allLinks);
        first.setRead({"a"}, true);
        first.setStarred({"c"}, true);
        first.upload(false);
        second.download();
        first.setRead({"d"}, true);
        first.upload(false);

        auto container = cloud::Container::make(
            cloud::Configuration::localFile(cloudFolder.path() / "cloud.sqlite", "alice"));
        auto fetched = test::cloudcalls::fetch(*container->privateDatabase(), {cloud::RecordID("sync_info")});
        ASSERT_EQ(fetched.records.size(), 1u);
        cloud::Record record = fetched.records.begin()->second;
        c.damage(record);
        test::cloudcalls::saveOne(*container->privateDatabase(), record);

        test::LogCapture log;
        second.download();
        EXPECT_EQ(second.readLinks(), c.read);
        EXPECT_EQ(second.starredLinks(), Links{"c"});
        const auto lines = log.lines();
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& line) {
                                  return line.find("applied without their omissions") != std::string::npos;
                              }),
                  c.setAside);
    }
}

bool runMainUntil(const std::function<bool()>& done) {
    return dispatch::MainQueue::shared().runUntil(done, std::chrono::seconds(60));
}

// Quitting with the upload after a change still due: the quit's own upload
// goes out and is waited for, and the delayed one never runs, so nothing it
// reaches (the device's settings switch here, the process's settings in the
// program) is read once the exit has destroyed it.
TEST_F(CloudSyncTest, QuittingWaitsForTheUploadUnderWayAndDropsTheOneDueAfterAChange) {
    first.sync->watchLocalChanges();
    first.sync->setUploadDelay(std::chrono::milliseconds(300));
    first.setStarred({"c"}, true);
    first.cloud->container->privateFaults().holdNext(Kind::modifyRecords, 1);
    std::atomic<int> uploads{0}, ended{0};
    first.sync->uploadSyncInfo(false, [&] { ++uploads; });
    ASSERT_TRUE(runMainUntil([&] { return first.cloud->container->privateFaults().heldCount() == 1; }));
    first.sync->endWork([&] { ++ended; });
    EXPECT_EQ(ended.load(), 0);
    first.cloud->container->privateFaults().releaseHeld();
    ASSERT_TRUE(runMainUntil([&] { return ended.load() > 0; }));
    EXPECT_EQ(uploads.load(), 1);

    first.cloud.reset();
    std::atomic<bool> pastDue{false};
    first.sync->retryQueue().asyncAfter(std::chrono::milliseconds(600), [&] { pastDue = true; });
    EXPECT_TRUE(runMainUntil([&] { return pastDue.load(); }));
    EXPECT_EQ(ended.load(), 1);
    second.download();
    EXPECT_EQ(second.starredLinks(), Links{"c"});
}

// Quitting while a passing failure waits out its delay: the retry runs at
// once, is not repeated when its delay ends, and the caller hears once,
// before the work is reported ended. The delay here never ends by itself:
// the work can only end through the quit.
TEST_F(CloudSyncTest, QuittingRunsARetryWaitingForItsDelayAtOnceAndOnlyOnce) {
    std::mutex mutex;
    std::vector<std::function<void()>> waiting;
    first.sync->setScheduler([&](std::chrono::seconds, std::function<void()> task) {
        std::lock_guard lock(mutex);
        waiting.push_back(std::move(task));
    });
    auto waitingCount = [&] {
        std::lock_guard lock(mutex);
        return waiting.size();
    };
    first.cloud->container->privateFaults().failNext(Kind::fetchRecords, 3, Error::make(ErrorCode::networkFailure, "offline"));
    std::atomic<int> uploads{0}, ended{0};
    first.sync->uploadSyncInfo(true, [&] { ++uploads; });
    ASSERT_TRUE(runMainUntil([&] { return waitingCount() == 1; }));
    EXPECT_EQ(uploads.load(), 0);
    first.sync->endWork([&] { ++ended; });
    ASSERT_TRUE(runMainUntil([&] { return ended.load() > 0; }));
    EXPECT_EQ(uploads.load(), 1);
    // The first call and the retry, which failed again and was not retried.
    EXPECT_EQ(first.privateRequests(Kind::fetchRecords), 2);
    EXPECT_EQ(waitingCount(), 1u);

    // The delay ends: the retry, run already, does not run again.
    std::function<void()> delayed;
    {
        std::lock_guard lock(mutex);
        delayed = std::move(waiting.front());
    }
    first.sync->retryQueue().sync(delayed);
    first.sync->retryQueue().sync([] {});
    EXPECT_EQ(first.privateRequests(Kind::fetchRecords), 2);
    EXPECT_EQ(uploads.load(), 1);

    // Calls after the end complete at once and ask nothing.
    std::atomic<int> late{0};
    first.sync->downloadSyncInfo([&] { ++late; });
    EXPECT_EQ(late.load(), 1);
    EXPECT_EQ(first.privateRequests(Kind::fetchRecords), 2);
    EXPECT_EQ(ended.load(), 1);
}

// The cloud cannot be reached since the start: the upload waits for the
// sign-in state, whose fetch waits out its retry's delay (which never ends
// here). The quit ends the user manager's retries: the fetch is tried once
// more, the upload ends, and so does the quit's wait for the sync's work; the
// star stays for the next start.
TEST_F(CloudSyncTest, QuittingDuringAnOutageEndsTheSignInsRetryAndTheUploadWaitingOnIt) {
    test::HeldDelays userDelays;
    first.cloud->user->setScheduler(userDelays.scheduler(first.cloud->user->retryQueue()));
    first.cloud->container->failNextUserRecord(100, Error::make(ErrorCode::networkFailure, "offline"));
    first.cloud->container->privateFaults().failNext(Kind::fetchRecords, 100, Error::make(ErrorCode::networkFailure, "offline"));
    first.setStarred({"c"}, true);
    std::atomic<int> uploads{0}, ended{0};
    first.sync->uploadSyncInfo(false, [&] { ++uploads; });
    ASSERT_TRUE(runMainUntil([&] { return userDelays.delays().size() == 1; }));

    first.cloud->user->endRetries();
    first.sync->endRetries();
    first.sync->endWork([&] { ++ended; });
    ASSERT_TRUE(runMainUntil([&] { return ended.load() > 0; }));
    EXPECT_EQ(uploads.load(), 1);
    EXPECT_EQ(first.cloud->container->userRecordRequests(), 2) << "the first try and the retry, not repeated";
    EXPECT_EQ(first.source->localChanges().starred.size(), 1u);
    userDelays.pass();
    first.cloud->user->retryQueue().sync([] {});
    first.cloud->user->userRecordQueue().sync([] {});
    EXPECT_EQ(first.cloud->container->userRecordRequests(), 2) << "the retry, run already, does not run again";
}

// The account is full: the server refuses this device's save and asks for
// ten minutes. Meanwhile the device still takes the others' changes; its own
// wait, whatever it changes or downloads, until the ten minutes are over or
// this device frees room, and the refusal is logged once until a save goes
// through.
TEST_F(CloudSyncTest, ASaveRefusedByAFullAccountWaitsForTheServersDelayOrFreedRoom) {
    test::HeldDelays delays;
    first.sync->setScheduler(delays.scheduler(first.sync->retryQueue()));
    second.setStarred({"c"}, true);
    second.upload(false);
    first.download();
    ASSERT_EQ(first.starredLinks(), Links{"c"});
    auto readInCloud = [&](const std::string& link) {
        const auto unread = storedRecord().get<Hashes>("unread_articles_hashes");
        return unread && std::find(unread->begin(), unread->end(), test::linkHash(link)) == unread->end();
    };
    Error full = Error::make(ErrorCode::quotaExceeded, "the account's storage is full");
    full.retryAfterSeconds = 600.0;
    auto& faults = first.cloud->container->privateFaults();
    auto tries = [&] { return faults.requestCount(Kind::modifyRecords); };
    test::LogCapture log;

    faults.failNext(Kind::modifyRecords, 2, full);
    first.setRead({"a"}, true);
    first.upload(false);  // the refused save does not hold its caller
    ASSERT_TRUE(runMainUntil([&] { return delays.delays() == std::vector<long>{600}; }));
    EXPECT_FALSE(readInCloud("a"));

    // Another device, which found room, unstars: taken here, and no try
    // follows, nor one for a change made here, forced or not.
    second.setStarred({"c"}, false);
    second.upload(false);
    first.download();
    EXPECT_EQ(first.starredLinks(), Links{});
    first.setRead({"b"}, true);
    first.upload(false);
    first.upload(true);
    EXPECT_EQ(tries(), 1);

    // The server's delay over: one try, refused again, and the next wait.
    delays.pass();
    ASSERT_TRUE(runMainUntil([&] { return tries() == 2 && delays.delays() == std::vector<long>{600}; }));
    EXPECT_EQ(tries(), 2);

    // This device freed room: the changes kept go at once.
    StorageRoom::reportFreed();
    EXPECT_TRUE(runMainUntil([&] { return readInCloud("a") && readInCloud("b"); }));
    EXPECT_EQ(tries(), 3);
    auto warnings = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("[WARNING]") != std::string::npos && line.find("quota exceeded") != std::string::npos;
        });
    };
    EXPECT_EQ(warnings(), 1);

    // Full again after that save: a new refusal, told again.
    faults.failNext(Kind::modifyRecords, 1, full);
    first.setRead({"d"}, true);
    first.upload(false);
    EXPECT_EQ(warnings(), 2);
}

TEST(CloudSync, NothingIsAskedWhenSignedOutOrSwitchedOff) {
    test::TempDir cloudFolder;
    test::SyncDevice signedOut(std::make_unique<test::CloudDevice>(cloud::Container::make(cloud::Configuration::none())));
    signedOut.upload(true);
    signedOut.download();
    EXPECT_EQ(signedOut.privateRequests(Kind::fetchRecords), 0);
    EXPECT_EQ(signedOut.cloud->container->userRecordRequests(), 1);

    test::SyncDevice switchedOff(cloudFolder.path());
    switchedOff.cloud->cloudEnabled = false;
    switchedOff.upload(false);
    switchedOff.download();
    EXPECT_EQ(switchedOff.privateRequests(Kind::fetchRecords), 0);
    EXPECT_EQ(switchedOff.privateRequests(Kind::modifyRecords), 0);
}

}  // namespace
}  // namespace tallowmere
