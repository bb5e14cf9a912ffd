#include "cloud/ContainerCloudUserManager.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "cloud/BackgroundCompletion.h"
#include "cloud/CalendarDays.h"
#include "cloud/CloudFeedEntryText.h"
#include "cloud/CloudAvailability.h"
#include "cloud/CloudProblems.h"
#include "cloud/LocaleCodes.h"
#include "cloud/NewsletterTime.h"
#include "foundation/DispatchQueueFactory.h"
#include "feeds/FeedsManager.h"
#include "foundation/Logger.h"
#include "foundation/TextOperations.h"
#include "foundation/URL.h"
#include "foundation/URLIdentityHash.h"
#include "foundation/UUID.h"
#include "sources/NodesSource.h"
#include "store/Folder.h"
#include "store/Preferences.h"

namespace tallowmere {

using cloud::Date;
using cloud::Error;
using cloud::Record;

// An empty source gets a default: cloudEnabled_ reads the shared preferences' setting and
// notifications_ returns the shared notifications manager; the feed list services start as the
// shared nodes source, an adder that goes through the shared FeedsManager with fromCloudList set,
// and the shared preferences. GUIDs come from UUID::make, time from the system clock, and the two
// record queues are made with user-initiated quality of service.
ContainerCloudUserManager::ContainerCloudUserManager(ContainerSource container, CloudEnabled cloudEnabled,
                                                     NotificationsSource notifications)
    : CloudManager(std::move(container)),
      cloudEnabled_(cloudEnabled ? std::move(cloudEnabled)
                                 : CloudEnabled([] { return Preferences::shared()->cloudEnabled(); })),
      notifications_(notifications ? std::move(notifications)
                                   : NotificationsSource([] { return CloudNotificationsManager::shared(); })),
      feedListServices_{[] { return NodesSource::shared(); },
                        [](std::vector<CloudFeedEntry> entries, Completion completion) {
                            // FeedsManager answers with a count, which the list code has no use
                            // for: the adapter drops it and calls the completion, if one was
                            // given.
                            FeedsManager::shared().addFeeds(std::move(entries), FeedBatchOptions{.fromCloudList = true},
                                                            [completion = std::move(completion)](std::size_t) {
                                                                if (completion) completion();
                                                            });
                        },
                        [] { return Preferences::shared(); }},
      makeGUID_([] { return UUID::make(); }),
      clock_([] { return std::chrono::system_clock::now(); }),
      userRecordQueue_(makeDispatchQueue(userRecordQueueLabel, QualityOfService::userInitiated)),
      guidRecordQueue_(makeDispatchQueue(guidRecordQueueLabel, QualityOfService::userInitiated)) {}

// Taken under mutex_ because assignGUID copies the maker under that lock and calls it afterwards:
// a replacement only reaches GUIDs assigned after it.
void ContainerCloudUserManager::setGUIDMaker(std::function<std::string()> maker) {
    std::lock_guard lock(mutex_);
    makeGUID_ = std::move(maker);
}

// The clock is read by now(), saveGUIDRecord and writeNewsletterTime, each under mutex_, so a
// replacement cannot be swapped out mid-read.
void ContainerCloudUserManager::setClock(std::function<Date()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// The source is called on every use, so each call gets whatever manager the source returns at that
// moment.
std::shared_ptr<CloudNotificationsManager> ContainerCloudUserManager::notifications() const {
    return notifications_();
}

// --- Feed lists ---

namespace {

// Completions can be empty (the adders and several callers pass none), so every finish in this
// file goes through here.
void complete(const CloudUserManager::Completion& completion) {
    if (completion) completion();
}

// Only an Error alternative of the failure with the server-record-changed code counts; any other
// failure, or none, ends writeFeedLists without another run.
bool isServerRecordChanged(const std::optional<CloudUserFailure>& failure) {
    if (!failure) return false;
    const auto* error = std::get_if<Error>(&*failure);
    return error && error->code == cloud::ErrorCode::serverRecordChanged;
}

}  // namespace

// The service accessors lock mutex_ because setFeedListServices may replace the functions from
// another thread; the shared object is fetched under the lock and used after it.
std::shared_ptr<NodesSource> ContainerCloudUserManager::nodes() const {
    std::lock_guard lock(mutex_);
    return feedListServices_.nodes();
}

std::shared_ptr<Preferences> ContainerCloudUserManager::preferences() const {
    std::lock_guard lock(mutex_);
    return feedListServices_.preferences();
}

// The clock is called while mutex_ is held, so a clock set through setClock must not call back
// into a method that takes mutex_.
Date ContainerCloudUserManager::now() const {
    std::lock_guard lock(mutex_);
    return clock_();
}

// Merges the feed sightings left by an earlier version into this record's entry of `listed` when
// that record already existed at this device's last reconciliation. Returns true when it merged,
// and the caller then has to write `listed` back. For example, a record created on day 10 and a
// last reconciliation on day 12 take the sightings; a record created on day 14 does not, and
// neither does any record when either date is missing.
bool ContainerCloudUserManager::adoptOlderSightings(const Record& record, Preferences& settings,
                                                    Preferences::ListedFeeds& listed) {
    const std::optional<std::set<std::string>> older = settings.takeOlderListedFeeds();
    // Nothing to take (no earlier sightings, or an empty set): nothing changes and the caller need
    // not save.
    if (!older || older->empty()) return false;
    // The record this device reconciled with was there by its last
    // reconciliation; one made since (a cloud that stood in, a new account)
    // never showed these feeds, and taking them for its own would drop them.
    const std::optional<Date> made = record.creationDate();
    const std::optional<Date> reconciled = settings.guidSyncDate();
    if (!made || !reconciled || *made > *reconciled) {
        Logger::info([] { return std::string("the sightings of an earlier version are set aside: no record of theirs"); });
        return false;
    }
    // Sightings are kept per record name, so each identity record this device has seen has its own
    // set.
    listed[record.recordID().recordName].insert(older->begin(), older->end());
    return true;
}

// Adds every normalized address of the record's user list to the set kept for that record, so a
// later list that lacks one of them shows a removal made elsewhere rather than a feed of this
// device's own. listedMutex_ covers the whole read, merge and write of the stored sets against
// forgetListed and noteRemoved running on other threads.
void ContainerCloudUserManager::noteListed(const Record& record) {
    const auto texts = record.get<std::vector<std::string>>(GUIDKey::feeds);
    const std::shared_ptr<Preferences> settings = preferences();
    std::lock_guard lock(listedMutex_);
    Preferences::ListedFeeds listed = settings->guidListedFeeds();
    const bool adopted = adoptOlderSightings(record, *settings, listed);
    // A record without a feed list adds no sightings and clears no removals; only adopted older
    // sightings need saving.
    if (!texts) {
        if (adopted) settings->setGuidListedFeeds(listed);
        return;
    }
    const std::unordered_set<std::string> urls = CloudFeedEntryText::normalizedURLs(CloudFeedEntryText::parseAll(*texts));
    std::set<std::string>& seen = listed[record.recordID().recordName];
    const std::size_t before = seen.size();
    seen.insert(urls.begin(), urls.end());
    // The stored set is written only when adoption or this list added something, so a list already
    // seen costs no write.
    if (adopted || seen.size() != before) settings->setGuidListedFeeds(listed);
    // A removal the list no longer holds has reached it (or another device's did).
    std::set<std::string> removed = settings->guidRemovedFeeds();
    // A removal stays noted while the list still names its address. For example, removals {a, b}
    // and a list naming only b: a is dropped from the removals, b stays until a list without it
    // comes.
    if (std::erase_if(removed, [&](const std::string& url) { return !urls.contains(url); }) > 0) {
        settings->setGuidRemovedFeeds(removed);
    }
}

// Takes the given addresses out of the sightings of every record, so a feed removed here and added
// again later counts as this device's own, not as one a record listed before. The set is saved
// only when at least one address was erased.
void ContainerCloudUserManager::forgetListed(const std::vector<std::string>& normalizedURLs) {
    if (normalizedURLs.empty()) return;
    const std::shared_ptr<Preferences> settings = preferences();
    std::lock_guard lock(listedMutex_);
    Preferences::ListedFeeds listed = settings->guidListedFeeds();
    std::size_t erased = 0;
    for (auto& [record, urls] : listed) {
        for (const std::string& url : normalizedURLs) erased += urls.erase(url);
    }
    if (erased > 0) settings->setGuidListedFeeds(listed);
}

// With removed set the addresses join the stored removals, otherwise they leave them; the
// comparison with the earlier copy skips the write when nothing changed, for example when
// re-adding an address that was never removed.
void ContainerCloudUserManager::noteRemoved(const std::vector<std::string>& normalizedURLs, bool removed) {
    if (normalizedURLs.empty()) return;
    const std::shared_ptr<Preferences> settings = preferences();
    std::lock_guard lock(listedMutex_);
    std::set<std::string> urls = settings->guidRemovedFeeds();
    const std::set<std::string> before = urls;
    for (const std::string& url : normalizedURLs) {
        if (removed) {
            urls.insert(url);
        } else {
            urls.erase(url);
        }
    }
    if (urls != before) settings->setGuidRemovedFeeds(urls);
}

// Only the functions given replace the current ones, so a caller can swap one service and keep the
// other two.
void ContainerCloudUserManager::setFeedListServices(FeedListServices services) {
    std::lock_guard lock(mutex_);
    if (services.nodes) feedListServices_.nodes = std::move(services.nodes);
    if (services.addFeeds) feedListServices_.addFeeds = std::move(services.addFeeds);
    if (services.preferences) feedListServices_.preferences = std::move(services.preferences);
}

// Builds one entry text per feed that has an address, in the order of `feeds`, with the folder
// name added when withFolders is set. Runs of neighbouring feeds of the same context are read
// together: contexts A, A, B, A give three blocks, the first covering two feeds.
std::vector<std::string> ContainerCloudUserManager::feedListEntries(const std::vector<Feed>& feeds,
                                                                    bool withFolders) {
    std::vector<std::string> entries;
    entries.reserve(feeds.size());
    // Feeds of one context are read in one block of it: a thousand feeds
    // cost one wait for the context, not a thousand.
    std::size_t start = 0;
    while (start < feeds.size()) {
        graph::Context* context = feeds[start].context();
        std::size_t end = start + 1;
        while (end < feeds.size() && feeds[end].context() == context) ++end;
        // Feeds without a context are left out of the entries, as are feeds without an address.
        if (context) {
            context->performAndWait([&] {
                for (std::size_t i = start; i < end; ++i) {
                    const std::optional<std::string> url = feeds[i].url();
                    if (!url) continue;
                    std::optional<std::string> folder;
                    if (withFolders) {
                        if (std::optional<Folder> parent = feeds[i].folder()) folder = parent->name();
                    }
                    entries.push_back(CloudFeedEntryText::make(*url, folder));
                }
            });
        }
        start = end;
    }
    return entries;
}

// Gives the three notification lists as entries without folders. When the source cannot give any
// one of them the result is empty: writeFeedLists then writes no list field, while the save still
// carries the time zone and locale fields.
ContainerCloudUserManager::FeedLists ContainerCloudUserManager::notificationFeedLists() {
    const std::shared_ptr<NodesSource> source = nodes();
    const auto push = source->notifyingFeeds();
    const auto hourly = source->feeds(NewsletterType::hourly);
    const auto daily = source->feeds(NewsletterType::daily);
    if (!push || !hourly || !daily) return {};
    return {{feedListEntries(*push, false), CloudFeedsType::push},
            {feedListEntries(*hourly, false), CloudFeedsType::newsletterHourly},
            {feedListEntries(*daily, false), CloudFeedsType::newsletterDaily}};
}

// Always gives a value. The user list is this device's feeds (with folders) merged by
// withLocalEntries into the list the record already holds, so the feeds of other devices stay in
// it.
std::optional<ContainerCloudUserManager::FeedLists> ContainerCloudUserManager::allFeedLists(
    const std::optional<Record>& record, bool withNotificationLists) {
    std::vector<std::string> entries = feedListEntries(nodes()->allFeeds(), true);
    // The record also holds the feeds of the other devices: only a removal
    // takes a feed out of it (removeFeeds).
    const auto cloudEntries = record ? record->get<std::vector<std::string>>(GUIDKey::feeds) : std::nullopt;
    if (cloudEntries) entries = CloudFeedEntryText::withLocalEntries(*cloudEntries, entries);
    FeedLists lists{{std::move(entries), CloudFeedsType::user}};
    if (withNotificationLists) {
        for (CloudFeedList& list : notificationFeedLists()) lists.push_back(std::move(list));
    }
    return lists;
}

// Runs on guidRecordQueue_: fetches the identity record, lets `build` make the lists from it and
// saves them, or makes the record when none exists. A fetch failure, or a builder that returns
// nothing, ends the call without a save. Every run of this write starts from a new fetch, so a
// retry builds on the record as the server now holds it.
void ContainerCloudUserManager::writeFeedLists(std::string operation, ListsBuilder build,
                                               std::optional<Date> newsletterDailyDate, Completion completion,
                                               int run) {
    guidRecordQueue_->async([this, operation = std::move(operation), build = std::move(build), newsletterDailyDate,
                             completion = std::move(completion), run] {
        fetchGUIDRecord([this, operation, build, newsletterDailyDate, completion, run](
                            std::optional<Record> record, auto, std::optional<CloudUserFailure> failure) {
            if (failure) {
                complete(completion);
                return;
            }
            std::optional<FeedLists> lists = build(record);
            if (!lists) {
                complete(completion);
                return;
            }
            SaveCompletion saved = [this, operation, build, newsletterDailyDate, completion,
                                    run](std::optional<CloudUserFailure> failure) {
                // Success and any failure other than a changed record end the write here; other
                // failures get no further run from this method.
                if (!isServerRecordChanged(failure)) {
                    complete(completion);
                } else if (run >= maxFeedListRuns) {
                    // Without a bound a backing that always answers so would keep this going for ever.
                    Logger::error([&] {
                        return operation + " error: the record kept changing on the server, gave up after " +
                               std::to_string(run) + " runs";
                    });
                    complete(completion);
                } else {
                    // sendGUIDRecord dropped guidRecord_ when the save failed, so this run's fetch
                    // queries the server and `build` sees the other device's change.
                    writeFeedLists(operation, build, newsletterDailyDate, completion, run + 1);
                }
            };
            if (record) {
                // Saves the lists on the fetched record, which carries the change tag the server
                // checks against.
                saveGUIDRecord(std::move(*record), std::move(*lists), newsletterDailyDate, std::nullopt,
                               std::move(saved));
            } else {
                // No record yet: createGUIDRecord fetches again and builds the lists on what that
                // fetch finds.
                createGUIDRecord(build, newsletterDailyDate, std::move(saved));
            }
        });
    });
}

// Makes the identity record for the signed-in user's GUID. The GUID comes from the user record on
// userRecordQueue_, then the identity record is fetched once more on guidRecordQueue_ before
// makeGUIDRecord saves, so a record another device made meanwhile is reused rather than
// overwritten by a new one.
void ContainerCloudUserManager::createGUIDRecord(ListsBuilder build, std::optional<Date> newsletterDailyDate,
                                                 SaveCompletion completion) {
    userRecordQueue_->async([this, build = std::move(build), newsletterDailyDate,
                             completion = std::move(completion)] {
        fetchUserRecord([this, build, newsletterDailyDate, completion](auto, std::optional<UserInfo> info,
                                                                       std::optional<Error> error) {
            // A user error is passed on as the failure. With no GUID and no error the completion
            // gets no failure, so a caller such as writeFeedLists completes without another run.
            if (!info || !info->guid || error) {
                std::optional<CloudUserFailure> failure;
                if (error) failure = *error;
                completion(std::move(failure));
                return;
            }
            guidRecordQueue_->async([this, guid = *info->guid, build, newsletterDailyDate, completion] {
                fetchGUIDRecord([this, guid, build, newsletterDailyDate, completion](
                                    std::optional<Record> record, auto, std::optional<CloudUserFailure> failure) {
                    // The lists are built on the record this fetch found: one
                    // made meanwhile by another device keeps its feeds.
                    std::optional<FeedLists> lists = failure ? std::optional<FeedLists>(FeedLists{}) : build(record);
                    // A builder that declines ends the creation with no failure: nothing is saved.
                    if (!lists) {
                        completion(std::nullopt);
                        return;
                    }
                    makeGUIDRecord(std::move(record), std::move(failure), guid, std::move(*lists),
                                   newsletterDailyDate, completion);
                });
            });
        });
    });
}

// Adds feeds to the record's user list. Their normalized addresses leave the stored removals
// first, so a reconciliation no longer takes them for feeds removed here.
void ContainerCloudUserManager::addFeed(std::vector<CloudFeedEntry> entries, Completion completion) {
    std::vector<std::string> added;
    for (const CloudFeedEntry& entry : entries) added.push_back(lowercasedTrimmingSlashes(entry.urlString));
    noteRemoved(added, false);
    writeFeedLists(
        "addFeed",
        [this, entries = std::move(entries)](const std::optional<Record>& record) -> std::optional<FeedLists> {
            // A record this add makes starts with every feed here: made with
            // the new feed alone, it would have the next reconciliation
            // take the others for removed.
            std::vector<std::string> combined =
                record ? record->get<std::vector<std::string>>(GUIDKey::feeds).value_or(std::vector<std::string>{})
                       : feedListEntries(nodes()->allFeeds(), true);
            // A feed stands once: an add that the record already took (a
            // retried save, the other device's add) changes nothing.
            std::unordered_set<std::string> listed = CloudFeedEntryText::normalizedURLs(CloudFeedEntryText::parseAll(combined));
            // The set also holds the addresses added so far, so two entries with the same
            // normalized address add one line; an address the base list already holds adds
            // nothing.
            for (const CloudFeedEntry& entry : entries) {
                if (!listed.insert(lowercasedTrimmingSlashes(entry.urlString)).second) continue;
                combined.push_back(CloudFeedEntryText::make(entry.urlString, entry.folder));
            }
            // An empty list, or one whose first entry is empty, is not written.
            if (combined.empty() || combined.front().empty()) return std::nullopt;
            return FeedLists{{std::move(combined), CloudFeedsType::user}};
        },
        std::nullopt, std::move(completion));
}

// Writes the user list built by allFeedLists on the fetched record, without the notification
// lists.
void ContainerCloudUserManager::saveUserFeeds(Completion completion) {
    writeFeedLists(
        "saveUserFeeds", [this](const std::optional<Record>& record) { return allFeedLists(record, false); },
        std::nullopt, std::move(completion));
}

// Writes the three notification lists; a given date also sets the daily newsletter time fields on
// the record.
void ContainerCloudUserManager::saveNotificationFeedLists(std::optional<Date> newsletterDailyDate,
                                                          Completion completion) {
    writeFeedLists(
        "saveNotificationFeedLists",
        [this](const auto&) -> std::optional<FeedLists> { return notificationFeedLists(); }, newsletterDailyDate,
        std::move(completion));
}

// Writes the user list and the three notification lists in one save.
void ContainerCloudUserManager::saveAllFeedLists(Completion completion) {
    writeFeedLists(
        "saveAllFeedLists", [this](const std::optional<Record>& record) { return allFeedLists(record, true); },
        std::nullopt, std::move(completion));
}

// Takes the addresses out of all four lists of the record. The normalized addresses stay in
// removing_ while the write runs, so addMissingFeeds does not bring them back from a list fetched
// meanwhile.
void ContainerCloudUserManager::removeFeeds(std::vector<std::string> urlStrings, Completion completion) {
    std::vector<std::string> removed;
    for (const std::string& url : urlStrings) removed.push_back(lowercasedTrimmingSlashes(url));
    {
        std::lock_guard lock(mutex_);
        removing_.insert(removed.begin(), removed.end());
    }
    // Kept until a list without them is seen: a removal that does not reach
    // the cloud (offline, the cloud off, a quit) must not be undone by the
    // list at the next start.
    noteRemoved(removed, true);
    // Runs however the write ended: the removal is no longer under way, and the sightings of these
    // addresses are forgotten.
    auto done = [this, removed, completion = std::move(completion)] {
        {
            std::lock_guard lock(mutex_);
            for (const std::string& url : removed) {
                // At most one matching element per address leaves removing_, the one this call put
                // in.
                if (auto found = removing_.find(url); found != removing_.end()) removing_.erase(found);
            }
        }
        // The feed is gone here: one added here again is this device's own.
        forgetListed(removed);
        complete(completion);
    };
    writeFeedLists(
        "removeFeeds",
        [removed](const std::optional<Record>& record) -> std::optional<FeedLists> {
            // Without a record there is nothing to take the feeds out of: no save, and `done`
            // runs.
            if (!record) return std::nullopt;
            const std::unordered_set<std::string> gone(removed.begin(), removed.end());
            const std::pair<const char*, CloudFeedsType> keys[] = {
                {GUIDKey::feeds, CloudFeedsType::user},
                {GUIDKey::pushFeeds, CloudFeedsType::push},
                {GUIDKey::newsletterHourlyFeeds, CloudFeedsType::newsletterHourly},
                {GUIDKey::newsletterDailyFeeds, CloudFeedsType::newsletterDaily},
            };
            FeedLists lists;
            for (const auto& [key, type] : keys) {
                auto list = record->get<std::vector<std::string>>(key);
                if (!list) continue;
                // Entries that do not parse stay in the list; a parsed entry goes when its
                // normalized address is one of the removed ones.
                std::erase_if(*list, [&](const std::string& text) {
                    const auto entry = CloudFeedEntryText::parse(text);
                    return entry && gone.contains(lowercasedTrimmingSlashes(entry->urlString));
                });
                lists.emplace_back(std::move(*list), type);
            }
            // A record holding none of the four lists gets no save.
            if (lists.empty()) return std::nullopt;
            return lists;
        },
        std::nullopt, std::move(done));
}

// Queued with syncs, so it never runs at the same time as a reconciliation.
void ContainerCloudUserManager::addCloudFeeds(Completion completion) {
    enqueueFeedListWork(FeedListWork::Kind::addCloudFeeds, std::move(completion));
}

void ContainerCloudUserManager::syncFeeds(Completion completion) {
    enqueueFeedListWork(FeedListWork::Kind::sync, std::move(completion));
}

// A request joins the last waiting item when it is of the same kind; otherwise it waits behind it.
// Sync, sync, add while another run is under way leave two waiting items, the first carrying two
// completions. Only the caller that finds nothing running starts the runner.
void ContainerCloudUserManager::enqueueFeedListWork(FeedListWork::Kind kind, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // The waiting run starts after this call, so it reads the record as it now stands.
        if (feedListWork_.empty() || feedListWork_.back().kind != kind) feedListWork_.push_back(FeedListWork{kind, {}});
        feedListWork_.back().completions.push_back(std::move(completion));
        if (feedListWorking_) return;
        feedListWorking_ = true;
    }
    runNextFeedListWork();
}

// Runs the front item; its `done` calls every completion the item gathered and then starts the
// next. feedListWorking_ is cleared under the same lock that finds the queue empty, so a request
// arriving then starts a new runner instead of being left waiting.
void ContainerCloudUserManager::runNextFeedListWork() {
    FeedListWork work;
    {
        std::lock_guard lock(mutex_);
        if (feedListWork_.empty()) {
            feedListWorking_ = false;
            return;
        }
        work = std::move(feedListWork_.front());
        feedListWork_.pop_front();
    }
    Completion done = [this, completions = std::move(work.completions)] {
        for (const Completion& completion : completions) complete(completion);
        runNextFeedListWork();
    };
    if (work.kind == FeedListWork::Kind::sync) {
        runSyncFeeds(std::move(done));
    } else {
        runAddCloudFeeds(std::move(done));
    }
}

void ContainerCloudUserManager::runAddCloudFeeds(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // With the cache dropped the fetch asks the server, so a change another device pushed is
        // seen.
        guidRecord_.reset();  // the pushed change is on the server
    }
    guidRecordQueue_->async([this, completion = std::move(completion)] {
        fetchGUIDRecord([this, completion](std::optional<Record> record, auto, std::optional<CloudUserFailure> failure) {
            // Only the user list is read; a failure, a missing record or a missing list ends the
            // call with nothing added.
            const auto texts = record && !failure ? record->get<std::vector<std::string>>(GUIDKey::feeds) : std::nullopt;
            if (!texts) {
                complete(completion);
                return;
            }
            addMissingFeeds(CloudFeedEntryText::parseAll(*texts), completion);
        });
    });
}

// Adds the feeds of the cloud list that are neither here, nor being removed, nor removed here, nor
// already being added by another call. Addresses are compared normalized: a list of "a", "A/" and
// "b" on a device that has "b" adds only "a".
void ContainerCloudUserManager::addMissingFeeds(std::vector<CloudFeedEntry> cloudEntries, Completion completion) {
    std::unordered_set<std::string> here;
    for (const std::string& entry : feedListEntries(nodes()->allFeeds(), false)) {
        here.insert(lowercasedTrimmingSlashes(entry));
    }
    {
        std::lock_guard lock(mutex_);
        here.insert(removing_.begin(), removing_.end());
    }
    const std::set<std::string> removedHere = preferences()->guidRemovedFeeds();
    here.insert(removedHere.begin(), removedHere.end());
    std::vector<CloudFeedEntry> missing;
    std::vector<std::string> added;
    AddFeeds addFeeds;
    {
        std::lock_guard lock(mutex_);
        for (CloudFeedEntry& entry : cloudEntries) {
            std::string url = lowercasedTrimmingSlashes(entry.urlString);
            // Inserting into `here` also drops later duplicates within the list; adding_ is tried
            // only for an address that passed, and holds it until the add completes so a second
            // call at the same time does not add it again.
            if (!here.insert(url).second || !adding_.insert(url).second) continue;
            added.push_back(std::move(url));
            missing.push_back(std::move(entry));
        }
        // The adder is copied under the lock and called outside it, so a service that calls back
        // into this manager does not meet mutex_ held.
        addFeeds = feedListServices_.addFeeds;
    }
    if (missing.empty()) {
        complete(completion);
        return;
    }
    addFeeds(std::move(missing), [this, added = std::move(added), completion] {
        {
            std::lock_guard lock(mutex_);
            for (const std::string& url : added) adding_.erase(url);
        }
        complete(completion);
    });
}

// Drops the cache, then fetches the record: an existing record goes to reconcileIfDue, a failure
// ends the sync, and a user with no record yet gets one made with this device's feeds.
void ContainerCloudUserManager::runSyncFeeds(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        guidRecord_.reset();
    }
    guidRecordQueue_->async([this, completion = std::move(completion)] {
        fetchGUIDRecord([this, completion](std::optional<Record> record, auto,
                                           std::optional<CloudUserFailure> failure) {
            if (record) {
                reconcileIfDue(*record, completion);
            } else if (failure) {
                complete(completion);
            } else {
                // A first sync of this user: the record starts with this device's feeds.
                createGUIDRecord([this](const std::optional<Record>& found) { return allFeedLists(found, false); },
                                 std::nullopt, [completion](auto) { complete(completion); });
            }
        });
    });
}

// Decides between a full reconciliation and a light one that only takes in the list's changes,
// after sending again the removals made here that the list still holds.
void ContainerCloudUserManager::reconcileIfDue(const Record& record, Completion completion) {
    const Date current = now();
    // No list: nobody has written one, which must not empty this device. An
    // empty list was written, by a removal or by a device without feeds.
    const auto texts = record.get<std::vector<std::string>>(GUIDKey::feeds);
    std::vector<CloudFeedEntry> cloudEntries = texts ? CloudFeedEntryText::parseAll(*texts) : std::vector<CloudFeedEntry>{};
    // A list that is present and non-empty but of which no entry parses is left alone, as is a
    // missing list: neither may empty this device.
    if (!texts || (cloudEntries.empty() && !texts->empty())) {
        complete(completion);
        return;
    }
    const std::string& identity = record.recordID().recordName;
    const std::vector<std::string> localEntries = feedListEntries(nodes()->allFeeds(), false);
    // Feeds removed here stay removed, though the list may still hold them
    // (the removal did not reach the cloud): the removal is sent again. One
    // added here since is this device's own again.
    const std::set<std::string> removedHere = preferences()->guidRemovedFeeds();
    // For example, removals {x, y}, local feeds holding y, and a list naming x and y: y was added
    // here again and leaves the removals and stays in cloudEntries, while x is taken out of
    // cloudEntries and removed from the record once more.
    if (!removedHere.empty()) {
        std::vector<std::string> addedAgain;
        for (const std::string& entry : localEntries) {
            const std::string url = lowercasedTrimmingSlashes(entry);
            if (removedHere.contains(url)) addedAgain.push_back(url);
        }
        noteRemoved(addedAgain, false);
        std::vector<std::string> stillListed;
        std::erase_if(cloudEntries, [&](const CloudFeedEntry& entry) {
            const std::string url = lowercasedTrimmingSlashes(entry.urlString);
            if (!removedHere.contains(url) ||
                std::find(addedAgain.begin(), addedAgain.end(), url) != addedAgain.end()) {
                return false;
            }
            stillListed.push_back(entry.urlString);
            return true;
        });
        // The removal runs on its own, without waiting here; its completion is ignored.
        if (!stillListed.empty()) removeFeeds(std::move(stillListed), ignoreCompletion);
    }
    // Moments after some device's reconciliation only feeds the list holds
    // and this device lacks are added; the same within the week when every
    // local feed is listed.
    bool due = true;
    // Not due when the record's last sync is newer than recentSyncInterval. Otherwise, after an
    // earlier reconciliation, it is due when the whole days since cannot be counted, when they
    // reach fullSyncDays, or when some local feed is missing from the list. A device that has
    // never reconciled is always due.
    if (const auto lastSync = record.get<Date>(GUIDKey::lastSync); lastSync && current - *lastSync < recentSyncInterval) {
        due = false;
    } else if (const std::optional<Date> lastReconciled = preferences()->guidSyncDate()) {
        const std::optional<long> days = CalendarDays::wholeDays(*lastReconciled, current);
        due = !days || *days >= fullSyncDays ||
              !CloudFeedEntryText::allListed(localEntries, CloudFeedEntryText::normalizedURLs(cloudEntries));
    }
    // With full off, dropUnlistedFeeds deletes only when some feed the record once listed is gone
    // from it.
    if (!due) {
        // A device that has never reconciled and takes the record's feeds now
        // has reconciled with it: what it adds from here on is its own.
        const bool firstTaking = !preferences()->guidSyncDate();
        // Feeds the list once held and no longer does were removed by another
        // device: they go now, as a full reconciliation would take them.
        dropUnlistedFeeds(cloudEntries, identity, false, [this, cloudEntries, firstTaking, completion](auto) mutable {
            addMissingFeeds(std::move(cloudEntries), [this, firstTaking, completion] {
                // firstTaking was read before the work started, so only a device with no
                // reconciliation date before this call records one.
                if (firstTaking) noteReconciled();
                complete(completion);
            });
        });
        return;
    }
    // Also runs when the list is empty, so feeds the record listed and no longer holds go.
    reconcile(std::move(cloudEntries), identity, current, std::move(completion));
}

// Sorts the local feeds against the cloud list. A feed missing from the list that this record has
// listed before goes to `dropped`. Every other feed puts its parsed address into `keep`, or sets
// `unparsed` when it cannot be parsed, and a feed of those that the list lacks also goes to `kept`
// with its folder, to be sent to the record.
ContainerCloudUserManager::UnlistedFeeds ContainerCloudUserManager::sortUnlistedFeeds(
    const std::vector<CloudFeedEntry>& cloudEntries, const std::string& identity) {
    const std::unordered_set<std::string> cloudURLs = CloudFeedEntryText::normalizedURLs(cloudEntries);
    Preferences::ListedFeeds listedByRecords = preferences()->guidListedFeeds();
    // operator[] may add an empty set for a record never seen, in this local copy only; nothing is
    // written back.
    const std::set<std::string>& listed = listedByRecords[identity];
    UnlistedFeeds sorted;
    for (const Feed& feed : nodes()->allFeeds()) {
        graph::Context* context = feed.context();
        // Feeds without a context are neither dropped nor kept nor sent.
        if (!context) continue;
        context->performAndWait([&] {
            const auto url = feed.url();
            if (!url) return;
            const std::string normalized = lowercasedTrimmingSlashes(*url);
            const bool inList = cloudURLs.contains(normalized);
            if (!inList && listed.contains(normalized)) {
                sorted.dropped.push_back(DroppedFeed{feed.objectID(), *url, normalized});
                return;
            }
            if (auto parsed = URL::parse(*url)) {
                sorted.keep.push_back(std::move(*parsed));
            } else {
                sorted.unparsed = true;
            }
            if (inList) return;
            std::optional<std::string> folder;
            if (std::optional<Folder> parent = feed.folder()) folder = parent->name();
            sorted.kept.push_back(CloudFeedEntry{*url, folder});
        });
    }
    return sorted;
}

void ContainerCloudUserManager::dropUnlistedFeeds(const std::vector<CloudFeedEntry>& cloudEntries,
                                                  const std::string& identity, bool full,
                                                  std::function<void(std::vector<CloudFeedEntry> kept)> then) {
    // Deletes the feeds sorted as dropped, then hands the feeds to send to `then`. With full off
    // and nothing dropped, with a local feed whose address cannot be parsed, or with a damaged
    // list, nothing is deleted and `then` gets the feeds to send at once.
    UnlistedFeeds sorted = sortUnlistedFeeds(cloudEntries, identity);
    // A list without a single valid address is damaged, not emptied: it
    // would take every feed it listed before.
    const bool damaged = !cloudEntries.empty() && std::none_of(cloudEntries.begin(), cloudEntries.end(),
                                                               [](const CloudFeedEntry& entry) {
                                                                   return URL::parse(entry.urlString).has_value();
                                                               });
    // A feed whose address cannot be named to keep would go with them.
    if ((sorted.dropped.empty() && !full) || sorted.unparsed || damaged) {
        then(std::move(sorted.kept));
        return;
    }
    logRemovedToMatch(sorted.dropped);
    // ids names the feeds to delete; stillDropped and keptHashes let the deletion check each feed
    // again as it happens.
    std::vector<graph::ObjectID> ids;
    std::unordered_set<std::string> stillDropped;
    std::vector<std::string> dropped;
    for (const DroppedFeed& feed : sorted.dropped) {
        ids.push_back(feed.id);
        stillDropped.insert(feed.normalized);
        dropped.push_back(feed.normalized);
    }
    std::unordered_set<std::int64_t> keptHashes;
    for (const URL& url : sorted.keep) keptHashes.insert(URLIdentityHash::hash(url));
    // Asked as the store deletes: a feed given another address since, or one
    // that a feed staying names too, stays.
    auto goes = [stillDropped = std::move(stillDropped), keptHashes = std::move(keptHashes)](const Feed& feed) {
        const std::optional<std::string> url = feed.url();
        return url && stillDropped.contains(lowercasedTrimmingSlashes(*url)) &&
               !keptHashes.contains(feed.tallowmereHash());
    };
    // Forgotten once gone: until then a feed being dropped is still one the
    // record listed, never one of this device's own to send back to it.
    nodes()->deleteFeeds(ids, std::move(goes), [this, dropped = std::move(dropped), then = std::move(then),
                                                kept = std::move(sorted.kept)]() mutable {
        // The sightings are forgotten after the deletion, so a feed being deleted still counts as
        // listed by the record in the meantime.
        forgetListed(dropped);
        then(std::move(kept));
    });
}

// Runs a full reconciliation: fetches the record again, saves the reconciliation time into it,
// stores the time as this device's reconciliation date, deletes the feeds the record dropped, then
// adds the list's feeds here and sends the local ones.
void ContainerCloudUserManager::reconcile(std::vector<CloudFeedEntry> cloudEntries, std::string identity, Date current,
                                          Completion completion) {
    guidRecordQueue_->async([this, cloudEntries = std::move(cloudEntries), identity = std::move(identity), current,
                             completion = std::move(completion)]() mutable {
        fetchGUIDRecord([this, cloudEntries = std::move(cloudEntries), identity, current, completion](
                            std::optional<Record> record, auto, std::optional<CloudUserFailure> failure) {
            // Runs with whatever the save answered; the local reconciliation date is set before
            // the deletions start.
            auto goOn = [this, cloudEntries, identity, current, completion](auto...) {
                preferences()->setGuidSyncDate(current);
                // Only feeds this record listed before and lacks now go: a feed
                // it never listed is this device's own (made offline, with the
                // cloud off, or before the record was) and goes into it.
                dropUnlistedFeeds(cloudEntries, identity, true, [this, cloudEntries, completion](auto kept) mutable {
                    // `kept` holds the local feeds the list lacks and that were not dropped: they
                    // go into the record after the cloud feeds are added here.
                    finishReconciliation(std::move(cloudEntries), std::move(kept), std::move(completion));
                });
            };
            // A failed write of the sync time does not stop the reconciliation.
            if (record && !failure) {
                saveGUIDRecord(std::move(*record), std::nullopt, std::nullopt, current, goOn);
            } else {
                goOn();
            }
        });
    });
}

// Names the removed feeds in one warning, joined by ", "; with none removed nothing is logged.
void ContainerCloudUserManager::logRemovedToMatch(const std::vector<DroppedFeed>& dropped) {
    std::string removed;
    for (const DroppedFeed& feed : dropped) removed += (removed.empty() ? "" : ", ") + feed.url;
    if (removed.empty()) return;
    Logger::warning([&] { return "feeds removed here as the cloud's feed list no longer holds them: " + removed; });
}

// Hands every cloud entry to the adder; when it completes, any local feeds the list lacked are
// written to the record through addFeed, whose completion ends the reconciliation.
void ContainerCloudUserManager::finishReconciliation(std::vector<CloudFeedEntry> cloudEntries,
                                                     std::vector<CloudFeedEntry> kept, Completion completion) {
    AddFeeds addFeeds;
    {
        std::lock_guard lock(mutex_);
        addFeeds = feedListServices_.addFeeds;
    }
    addFeeds(std::move(cloudEntries), [this, kept = std::move(kept), completion = std::move(completion)]() mutable {
        if (kept.empty()) {
            complete(completion);
            return;
        }
        addFeed(std::move(kept), std::move(completion));
    });
}

// Applies the record's three notification lists to the feeds here. A missing list is left out;
// with no record the source gets no lists, and on a fetch failure nothing is applied.
void ContainerCloudUserManager::fetchCloudFeeds(Completion completion) {
    guidRecordQueue_->async([this, completion = std::move(completion)] {
        fetchGUIDRecord([this, completion](std::optional<Record> record, auto,
                                           std::optional<CloudUserFailure> failure) {
            if (failure) {
                complete(completion);
                return;
            }
            FeedLists lists;
            const std::pair<const char*, CloudFeedsType> keys[] = {
                {GUIDKey::pushFeeds, CloudFeedsType::push},
                {GUIDKey::newsletterHourlyFeeds, CloudFeedsType::newsletterHourly},
                {GUIDKey::newsletterDailyFeeds, CloudFeedsType::newsletterDaily},
            };
            for (const auto& [key, type] : keys) {
                if (!record) break;
                if (auto list = record->get<std::vector<std::string>>(key)) lists.emplace_back(std::move(*list), type);
            }
            nodes()->applyCloudFeedSettings(lists, completion);
        });
    });
}

// Answers from the record's lists, comparing the address exactly as given with the stored entries.
// Without a record, or on a failure, the answer is notifications on and no newsletter. A missing
// push list also means notifications on; a daily listing wins over an hourly one.
void ContainerCloudUserManager::feedNotificationSettings(const std::string& url,
                                                         NotificationSettingsCompletion completion) {
    guidRecordQueue_->async([this, url, completion = std::move(completion)] {
        fetchGUIDRecord([url, completion](std::optional<Record> record, auto,
                                          std::optional<CloudUserFailure> failure) {
            if (failure || !record) {
                completion(true, NewsletterType::none);
                return;
            }
            auto listed = [&](const char* key) {
                const auto list = record->get<std::vector<std::string>>(key);
                return list ? std::optional<bool>(std::find(list->begin(), list->end(), url) != list->end())
                            : std::nullopt;
            };
            const bool notify = listed(GUIDKey::pushFeeds).value_or(true);
            NewsletterType newsletter = NewsletterType::none;
            if (listed(GUIDKey::newsletterDailyFeeds).value_or(false)) {
                newsletter = NewsletterType::daily;
            } else if (listed(GUIDKey::newsletterHourlyFeeds).value_or(false)) {
                newsletter = NewsletterType::hourly;
            }
            completion(notify, newsletter);
        });
    });
}

// --- Sign-in state and the user's record ---

std::optional<bool> ContainerCloudUserManager::isAuthenticated() const {
    // Empty until a user fetch has decided; false once the server refused the sign-in, true after
    // a fetch without error.
    std::lock_guard lock(mutex_);
    return isAuthenticated_;
}

// Unknown sign-in gives no answer; signed out gives false; signed in gives the current cloud
// setting.
std::optional<bool> ContainerCloudUserManager::cloudAvailabilityReply() const {
    const auto authenticated = isAuthenticated();
    if (!authenticated) return std::nullopt;
    if (!*authenticated) return false;
    return cloudEnabled_();
}

// Answers at once when sign-in is known; otherwise one user fetch decides it first.
void ContainerCloudUserManager::checkCloudAvailability(AvailabilityCompletion completion) {
    if (isAuthenticated()) {
        completion(cloudAvailabilityReply());
        return;
    }
    userRecordQueue_->async([this, completion = std::move(completion)] {
        fetchUserRecord([this, completion](auto, auto, auto) { completion(cloudAvailabilityReply()); });
    });
}

// No record gives an info with neither GUID nor email.
UserInfo ContainerCloudUserManager::readUserInfo(const std::optional<Record>& record) {
    if (!record) return {};
    return UserInfo{record->get<std::string>(userGUIDKey), record->get<std::string>(userEmailKey)};
}

// A cached record, or a sign-in known to be refused, answers from the cache without a server call,
// with no error. Otherwise the fetch starts and the calling task waits on userRecordSemaphore_
// until the fetch is answered or retried, which keeps one fetch of the user record at a time; the
// callers in this file call it from tasks on userRecordQueue_.
void ContainerCloudUserManager::fetchUserRecord(UserRecordCompletion completion) {
    {
        std::unique_lock lock(mutex_);
        if (userRecord_ || isAuthenticated_ == false) {
            auto record = userRecord_;
            auto info = userInfo_;
            lock.unlock();
            completion(std::move(record), std::move(info), std::nullopt);
            return;
        }
    }
    container()->fetchCurrentUserRecord([this, completion](std::optional<Record> record, std::optional<Error> error) {
        reportProblem(error);
        // A refused sign-in only marks the user signed out; later calls then answer from the cache
        // at once.
        if (error && error->code == cloud::ErrorCode::notAuthenticated) {
            std::lock_guard lock(mutex_);
            isAuthenticated_ = false;
        } else {
            // A retry ends this attempt: it frees the queue and queues the
            // whole fetch again, which alone answers the caller.
            const bool retrying = handleError(error, [this, completion] {
                userRecordSemaphore_.signal();
                userRecordQueue_->async([this, completion] { fetchUserRecord(completion); });
            });
            // A retry has already signalled and queued the fetch anew; this attempt neither caches
            // nor answers.
            if (retrying) return;
            std::lock_guard lock(mutex_);
            // An error that is not retried leaves the sign-in state as it was, and the cache takes
            // whatever record came back, possibly none.
            if (!error) isAuthenticated_ = true;
            userRecord_ = record;
            userInfo_ = readUserInfo(record);
        }
        finishUserFetch(std::move(error), completion);
    });
    // Released by finishUserFetch, or by the retry handler before the fetch is queued again.
    userRecordSemaphore_.wait();
}

void ContainerCloudUserManager::reportProblem(const std::optional<Error>& error) {
    if (!error) return;
    // Without a configured cloud there is no account to refuse and nothing to reach.
    if (container()->accountName().empty()) return;
    if (error->code == cloud::ErrorCode::notAuthenticated) {
        CloudProblems::report(CloudProblem::loginRefused);
    } else if (error->code == cloud::ErrorCode::networkFailure) {
        CloudProblems::report(CloudProblem::unreachable);
    }
}

// The semaphore is released only once the GUID is assigned (or its write has failed), so the next
// user fetch sees the record with its GUID; the answer then comes from the cache, not from the
// fetch's own result.
void ContainerCloudUserManager::finishUserFetch(std::optional<Error> error, const UserRecordCompletion& completion) {
    assignGUID([this, error = std::move(error), completion] {
        userRecordSemaphore_.signal();
        std::unique_lock lock(mutex_);
        auto record = userRecord_;
        auto info = userInfo_;
        lock.unlock();
        completion(std::move(record), std::move(info), error);
    });
}

// A GUID already present is only subscribed to. A record without one gets a new GUID written into
// it, and `finish` runs whether that write succeeds or fails. No record at all, as when signed
// out, finishes at once.
void ContainerCloudUserManager::assignGUID(std::function<void()> finish) {
    std::unique_lock lock(mutex_);
    const auto info = userInfo_;
    const auto record = userRecord_;
    const auto makeGUID = makeGUID_;
    lock.unlock();
    if (info && info->guid && !info->guid->empty()) {
        notifications()->subscribeGUIDUpdates(*info->guid, std::move(finish));
        return;
    }
    if (record) {
        // The email already held is written again with the new GUID.
        writeUserRecord(*record, makeGUID(), info ? info->email : std::nullopt,
                        [finish = std::move(finish)](bool) { finish(); });
        return;
    }
    finish();
}

// Saves a copy of the record with the GUID and email set; an empty email passes no value for the
// field. The unchanged record is kept for retries through handleError, each of which builds the
// copy again.
void ContainerCloudUserManager::writeUserRecord(Record record, std::string guid, std::optional<std::string> email,
                                                SuccessCompletion completion) {
    Record changed = record;
    changed.set(userGUIDKey, guid);
    changed.setOptional(userEmailKey, email ? std::optional<cloud::FieldValue>(*email) : std::nullopt);
    publicDB()->modifyRecords(
        {changed}, {},
        [this, record = std::move(record), guid, email, completion](std::vector<Record> saved, auto,
                                                                    std::optional<Error> error) {
            if (error) {
                if (handleError(error, [this, record, guid, email, completion] {
                        writeUserRecord(record, guid, email, completion);
                    })) {
                    return;
                }
                Logger::error([&] { return "user set error: " + error->textualDescription(); });
                {
                    std::lock_guard lock(mutex_);
                    // Dropping the cache makes the next user fetch ask the server for the record
                    // and its change tag.
                    userRecord_.reset();
                }
                completion(false);
                return;
            }
            noteSaved();
            // The cache is updated only after the subscription to the GUID completes, and then the
            // completion reports success.
            notifications()->subscribeGUIDUpdates(guid, [this, guid, email, saved, completion] {
                {
                    std::lock_guard lock(mutex_);
                    userInfo_ = UserInfo{guid, email};
                    // The saved form carries the new change tag the next write needs.
                    if (!saved.empty()) userRecord_ = saved.back();
                }
                completion(true);
            });
        });
}

// Answers the GUID from a user fetch, empty when there is no user info.
void ContainerCloudUserManager::getGUID(TextCompletion completion) {
    userRecordQueue_->async([this, completion = std::move(completion)] {
        fetchUserRecord([completion](auto, std::optional<UserInfo> info, auto) {
            completion(info ? info->guid : std::nullopt);
        });
    });
}

// Answers the email from a user fetch, empty when there is no user info.
void ContainerCloudUserManager::getEmail(TextCompletion completion) {
    userRecordQueue_->async([this, completion = std::move(completion)] {
        fetchUserRecord([completion](auto, std::optional<UserInfo> info, auto) {
            completion(info ? info->email : std::nullopt);
        });
    });
}

// Writes the email through a user fetch; the GUID must already exist, so without a record, GUID or
// with a fetch error nothing is written and false is returned.
void ContainerCloudUserManager::setEmail(std::optional<std::string> email, SuccessCompletion completion) {
    userRecordQueue_->async([this, email = std::move(email), completion = std::move(completion)] {
        fetchUserRecord([this, email, completion](std::optional<Record> record, std::optional<UserInfo> info,
                                                  std::optional<Error> error) {
            if (!record || !info || !info->guid || error) {
                completion(false);
                return;
            }
            writeUserRecord(*record, *info->guid, email, completion);
        });
    });
}

// --- The identity record ---

void ContainerCloudUserManager::getNewsletterDailyDate(DateCompletion completion) {
    // Answers the daily newsletter date read from the identity record, or nothing when no record
    // was found.
    guidRecordQueue_->async([this, completion = std::move(completion)] {
        fetchGUIDRecord([completion](auto, std::optional<GUIDInfo> info, auto) {
            completion(info ? info->newsletterDailyDate : std::nullopt);
        });
    });
}

// The semaphore is held from here until the answer: a cached record releases it at once; otherwise
// it passes through the user fetch and the query and is released just before their completion, or
// before a retry. The calling task on guidRecordQueue_ waits here meanwhile.
void ContainerCloudUserManager::fetchGUIDRecord(GUIDRecordCompletion completion) {
    guidRecordSemaphore_.wait();
    std::unique_lock lock(mutex_);
    if (guidRecord_) {
        auto record = guidRecord_;
        auto info = guidInfo_;
        lock.unlock();
        guidRecordSemaphore_.signal();
        completion(std::move(record), std::move(info), std::nullopt);
        return;
    }
    lock.unlock();
    userRecordQueue_->async([this, completion = std::move(completion)] {
        fetchUserRecord([this, completion](auto, std::optional<UserInfo> info, std::optional<Error> error) {
            queryGUIDRecord(std::move(info), std::move(error), completion);
        });
    });
}

// Without a user GUID the answer is no record, with the user error as the failure.
void ContainerCloudUserManager::queryGUIDRecord(std::optional<UserInfo> userInfo, std::optional<Error> userError,
                                                GUIDRecordCompletion completion) {
    if (!userInfo || !userInfo->guid) {
        // Signed out or refused, the program works on its own: told once.
        if (!userError || userError->code == cloud::ErrorCode::notAuthenticated) {
            // noUserLogged_ flips once, so signed-out operation is logged once per manager.
            if (!noUserLogged_.exchange(true)) Logger::info([] { return "no user: the feeds are not synced"; });
        } else {
            logNoUser(*userError);
        }
        guidRecordSemaphore_.signal();
        std::optional<CloudUserFailure> failure;
        if (userError) failure = *userError;
        completion(std::nullopt, std::nullopt, std::move(failure));
        return;
    }
    // A user was found: a later outage is logged again.
    noUserOutageLogged_ = false;
    // The check needs the manager to be held by a shared pointer; otherwise lock gives nothing and
    // the query is refused.
    auto self = weak_from_this().lock();
    if (!self) {
        // The manager is going away; nothing may start on its behalf.
        guidRecordSemaphore_.signal();
        completion(std::nullopt, std::nullopt, CloudUserError::notAuthenticated);
        return;
    }
    // The query runs only when CloudAvailability allows; a refusal answers as not signed in and
    // releases the semaphore.
    CloudAvailability::decide(std::move(self), false,
                              [this, guid = *userInfo->guid, completion](bool mayRun) {
                                  if (mayRun) {
                                      runGUIDQuery(guid, completion);
                                      return;
                                  }
                                  Logger::warning([] { return "not authenticated"; });
                                  guidRecordSemaphore_.signal();
                                  completion(std::nullopt, std::nullopt, CloudUserError::notAuthenticated);
                              });
}

// An outage fails every call until it ends (each quit meets it three
// times): told once, as the passing failure it is, and only as information
// when the backing told of it already. A failure for good, at each call.
void ContainerCloudUserManager::logNoUser(const Error& error) {
    // A lasting failure is logged as an error every time; a passing one is logged once until a
    // user is found again.
    const auto line = [&] { return "no user: " + error.textualDescription(); };
    if (!isTransient(error)) {
        Logger::error(line);
    } else if (!noUserOutageLogged_.exchange(true)) {
        if (error.alreadyLogged) {
            Logger::info(line);
        } else {
            Logger::warning(line);
        }
    }
}

// Queries the identity record whose GUID field equals the user's GUID, taking at most one result.
void ContainerCloudUserManager::runGUIDQuery(const std::string& guid, GUIDRecordCompletion completion) {
    cloud::Query query(guidRecordType, cloud::Predicate::equals(GUIDKey::guid, guid));
    cloud::QueryOptions options;
    options.resultsLimit = 1;
    // What this query found answers it, not the cache: a save failing
    // meanwhile on another thread drops the cache, and an answer of "no
    // record" would have the caller make one over the existing record.
    auto found = std::make_shared<std::optional<std::pair<Record, GUIDInfo>>>();
    // Each record found also refreshes the cache and the listed sightings through readGUIDRecord.
    publicDB()->query(
        query, options, [this, found](const Record& record) { *found = {record, readGUIDRecord(record)}; },
        [this, completion, found](std::optional<cloud::Cursor>, std::optional<Error> error) {
            // On a retry the semaphore is released and the whole fetch queued again, and only that
            // new fetch answers the caller.
            if (error && handleError(error, [this, completion] {
                    guidRecordSemaphore_.signal();
                    guidRecordQueue_->async([this, completion] { fetchGUIDRecord(completion); });
                })) {
                return;
            }
            std::optional<Record> record;
            std::optional<GUIDInfo> info;
            if (*found) {
                record = std::move((*found)->first);
                info = std::move((*found)->second);
            }
            // An error that is not retried comes back with the record found, if any, beside the
            // failure.
            guidRecordSemaphore_.signal();
            std::optional<CloudUserFailure> failure;
            if (error) failure = *error;
            completion(std::move(record), std::move(info), std::move(failure));
        });
}

// Reads the daily newsletter date from the hour and minute fields and caches the record with it.
// Also notes the feeds the record lists and the email verification, taken as false when the field
// is missing.
GUIDInfo ContainerCloudUserManager::readGUIDRecord(const Record& record) {
    const GUIDInfo info{NewsletterTime::dailyDate(record.get<std::int64_t>(GUIDKey::newsletterDailyHour),
                                                  record.get<std::int64_t>(GUIDKey::newsletterDailyMinute))};
    {
        std::lock_guard lock(mutex_);
        guidRecord_ = record;
        guidInfo_ = info;
    }
    noteListed(record);
    setEmailVerified(record.get<bool>(GUIDKey::verified).value_or(false));
    return info;
}

// A fetch failure is handed on without saving. Without a fetched record a new one is named by the
// GUID, and its GUID field is set so the query can find it.
void ContainerCloudUserManager::makeGUIDRecord(std::optional<Record> fetched,
                                               std::optional<CloudUserFailure> fetchFailure, const std::string& guid,
                                               std::optional<std::vector<CloudFeedList>> feedLists,
                                               std::optional<Date> newsletterDailyDate, SaveCompletion completion) {
    if (fetchFailure) {
        completion(std::move(fetchFailure));
        return;
    }
    // Decided before the new record is made: only a record made here, with a user list, marks this
    // device as reconciled.
    const bool makesFeedList =
        !fetched && feedLists &&
        std::any_of(feedLists->begin(), feedLists->end(),
                    [](const CloudFeedList& list) { return list.second == CloudFeedsType::user; });
    if (!fetched) {
        fetched.emplace(guidRecordType, cloud::RecordID(guid));
        fetched->set(GUIDKey::guid, guid);
    }
    if (makesFeedList) {
        // The record starts with this device's feeds: it is reconciled with
        // them, so a feed added here later (offline too) is its own, kept and
        // sent at the next reconciliation rather than lost to the record.
        completion = [this, completion = std::move(completion)](std::optional<CloudUserFailure> failure) {
            // The reconciliation date is set only when the save succeeded, and only if none was
            // set before.
            if (!failure) noteReconciled();
            completion(std::move(failure));
        };
    }
    saveGUIDRecord(std::move(*fetched), std::move(feedLists), newsletterDailyDate, std::nullopt,
                   std::move(completion));
}

void ContainerCloudUserManager::noteReconciled() {
    const std::shared_ptr<Preferences> settings = preferences();
    // A date already set is kept, so this marks only the first reconciliation.
    if (!settings->guidSyncDate()) settings->setGuidSyncDate(now());
}

const char* ContainerCloudUserManager::feedListKey(CloudFeedsType type) {
    switch (type) {
        case CloudFeedsType::user: return GUIDKey::feeds;
        case CloudFeedsType::push: return GUIDKey::pushFeeds;
        case CloudFeedsType::newsletterHourly: return GUIDKey::newsletterHourlyFeeds;
        case CloudFeedsType::newsletterDaily: return GUIDKey::newsletterDailyFeeds;
    }
    // Reached only by a value outside the four listed: it falls back to the user list key.
    return GUIDKey::feeds;
}

// Hour and minute are both set or both cleared, depending on whether the date gives a time. The
// cached info takes the date either way; the next update time is written only when there is a
// time.
void ContainerCloudUserManager::writeNewsletterTime(Record& record, Date date) {
    const auto time = NewsletterTime::hourMinute(date);
    record.setOptional(GUIDKey::newsletterDailyHour,
                       time ? std::optional<cloud::FieldValue>(std::int64_t{time->hour}) : std::nullopt);
    record.setOptional(GUIDKey::newsletterDailyMinute,
                       time ? std::optional<cloud::FieldValue>(std::int64_t{time->minute}) : std::nullopt);
    std::unique_lock lock(mutex_);
    if (guidInfo_) guidInfo_->newsletterDailyDate = date;
    const auto clock = clock_;
    lock.unlock();
    if (!time) return;
    const auto next = NewsletterTime::nextUpdate(*time, clock());
    record.setOptional(GUIDKey::newsletterDailyNextUpdate,
                       next ? std::optional<cloud::FieldValue>(*next) : std::nullopt);
}

void ContainerCloudUserManager::saveGUIDRecord(Record record, std::optional<std::vector<CloudFeedList>> feedLists,
                                               std::optional<Date> newsletterDailyDate,
                                               std::optional<Date> lastSync, SaveCompletion completion) {
    // Each list replaces the whole field of its type; lists not given stay as the record holds
    // them.
    if (feedLists) {
        for (auto& [entries, type] : *feedLists) record.set(feedListKey(type), std::move(entries));
    }
    if (newsletterDailyDate) writeNewsletterTime(record, *newsletterDailyDate);
    Date now;
    {
        std::lock_guard lock(mutex_);
        now = clock_();
    }
    // Every save writes the time zone offset and the current locale's language and region,
    // whatever else it carries.
    record.set(GUIDKey::timezoneSecondsOffset, NewsletterTime::secondsFromGMT(now));
    const LocaleCodes locale = LocaleCodes::current();
    record.setOptional(GUIDKey::language,
                       locale.language ? std::optional<cloud::FieldValue>(*locale.language) : std::nullopt);
    record.setOptional(GUIDKey::region,
                       locale.region ? std::optional<cloud::FieldValue>(*locale.region) : std::nullopt);
    // Only a reconciliation passes lastSync; reconcileIfDue reads it to skip a full run shortly
    // after one.
    if (lastSync) record.set(GUIDKey::lastSync, *lastSync);
    sendGUIDRecord(std::move(record), std::move(completion));
}

// Sends the record. A retry through handleError sends the same record again with the same
// completion. On success the saved form, with its new change tag, becomes the cache and its lists
// are noted as seen; on a failure the cache is dropped so the next fetch asks the server.
void ContainerCloudUserManager::sendGUIDRecord(Record record, SaveCompletion completion) {
    publicDB()->modifyRecords(
        {record}, {},
        [this, record, completion](std::vector<Record> saved, auto, std::optional<Error> error) {
            if (error && handleError(error, [this, record, completion] { sendGUIDRecord(record, completion); })) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                if (error) {
                    guidRecord_.reset();
                } else if (!saved.empty()) {
                    guidRecord_ = saved.back();
                }
            }
            if (!error) {
                noteSaved();
                // When the server gives back no saved form, the record as sent is noted instead.
                noteListed(saved.empty() ? record : saved.back());
                completion(std::nullopt);
                return;
            }
            // An expected outcome (the record changed on the server) was logged as such above.
            if (!isExpected(*error)) {
                Logger::error([&] { return "guid record set error: " + error->textualDescription(); });
            }
            // A partial failure gives way to this record's own error when there is one, so a
            // changed record still shows as serverRecordChanged to writeFeedLists; otherwise the
            // whole error is passed on.
            const Error* itemError = error->code == cloud::ErrorCode::partialFailure
                                         ? error->partialError(record.recordID().recordName)
                                         : nullptr;
            completion(CloudUserFailure(itemError ? *itemError : *error));
        });
}

}  // namespace tallowmere
