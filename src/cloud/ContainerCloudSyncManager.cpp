#include "cloud/ContainerCloudSyncManager.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "cloud/CloudAvailability.h"
#include "cloud/KnownArticles.h"
#include "cloud/StorageRoom.h"
#include "foundation/Logger.h"
#include "sources/ArticlesSource.h"

namespace tallowmere {

using cloud::Error;
using cloud::Record;
using cloud::RecordID;

namespace {

graph::Date storeDate(cloud::Date date) {
    return graph::Date{std::chrono::duration<double>(date.time_since_epoch()).count()};
}

// The uploader's newest article per feed hash; nothing from a record
// without the dates or whose dates do not match its feeds.
std::map<std::int64_t, graph::Date> newestArticles(const Record& record) {
    std::map<std::int64_t, graph::Date> newest;
    const auto feeds = record.get<std::vector<std::int64_t>>(ContainerCloudSyncManager::feedsKey);
    const auto dates = record.get<std::vector<std::int64_t>>(ContainerCloudSyncManager::feedsNewestKey);
    if (!feeds || !dates || feeds->size() != dates->size()) return newest;
    for (std::size_t i = 0; i < feeds->size(); ++i)
        newest[(*feeds)[i]] = graph::Date{static_cast<double>((*dates)[i]) / 1000.0};
    return newest;
}

using Hashes = std::vector<std::int64_t>;

std::optional<Hashes> listOf(const Record& record, const char* key) { return record.get<Hashes>(key); }

std::uint64_t feedsDigestOf(const Record& record) {
    return KnownArticles::digestOf(listOf(record, ContainerCloudSyncManager::feedsKey),
                                   listOf(record, ContainerCloudSyncManager::feedsNewestKey));
}

// What the record says its uploader knew; nothing from a record without it,
// or one whose lists were since written by a copy that does not write it.
std::optional<KnownArticles> knownArticles(const Record& record) {
    const auto words = listOf(record, ContainerCloudSyncManager::knownKey);
    if (!words) return std::nullopt;
    auto known = KnownArticles::decode(*words);
    const auto digest = KnownArticles::digestOf(listOf(record, ContainerCloudSyncManager::unreadKey),
                                                listOf(record, ContainerCloudSyncManager::starredKey));
    if (!known || known->listsDigest != digest) return std::nullopt;
    return known;
}

// Why the record's lists cannot be applied with what it says of their
// writer's knowledge (nothing when they can, or when the record says
// nothing this copy reads of it): its knowledge is damaged, or was saved
// with other lists (rewritten by a copy that writes neither it nor the
// feeds' dates, which are then as stale as the knowledge, or damaged). A
// copy that wrote the feeds' dates with its lists vouches for them by those.
std::optional<std::string> unvouchedLists(const Record& record) {
    const auto words = listOf(record, ContainerCloudSyncManager::knownKey);
    if (!words && !record.value(ContainerCloudSyncManager::knownKey)) return std::nullopt;
    // A later layout, which this copy reads as its older copies read the record.
    if (words && KnownArticles::isOtherLayout(*words)) return std::nullopt;
    const auto known = words ? KnownArticles::decode(*words) : std::nullopt;
    if (!known) return std::string(ContainerCloudSyncManager::knownKey) + " cannot be read (damaged)";
    if (known->feedsDigest != feedsDigestOf(record)) return std::nullopt;
    auto size = [&](const char* key) {
        const auto list = listOf(record, key);
        return list ? std::to_string(list->size()) + " hashes" : std::string("none");
    };
    return std::string("the unread (") + size(ContainerCloudSyncManager::unreadKey) + ") and starred (" +
           size(ContainerCloudSyncManager::starredKey) + ") lists are not those " +
           ContainerCloudSyncManager::knownKey + " was saved with (rewritten by another copy, or damaged)";
}

bool contains(const Hashes& sorted, std::int64_t hash) { return std::binary_search(sorted.begin(), sorted.end(), hash); }

std::optional<Hashes> sorted(std::optional<Hashes> list) {
    if (list) std::sort(list->begin(), list->end());
    return list;
}

using Changes = std::map<std::int64_t, std::uint64_t>;

// The local list (ascending) with the record's state of the articles stored
// here late, since the apply of the record began, which the record knows:
// the apply may have looked their slice up before they were stored, so
// their state here is not the record's yet. The record's state of them
// stands, unless changed here since (per list; an absent list tells nothing).
Hashes withRecordStates(const Hashes& local, const std::optional<Hashes>& recordList, const Changes& changed,
                        const Hashes& storedLate, const std::optional<KnownArticles>& recordKnown,
                        const Hashes& stored) {
    auto recordStateStands = [&](std::int64_t hash) {
        return recordList && recordKnown && contains(storedLate, hash) && recordKnown->contains(hash) &&
               !changed.contains(hash);
    };
    Hashes result;
    for (std::int64_t hash : local) {
        if (!recordStateStands(hash) || contains(*recordList, hash)) result.push_back(hash);
    }
    for (std::int64_t hash : storedLate) {
        if (recordStateStands(hash) && contains(*recordList, hash) && contains(stored, hash) &&
            !contains(local, hash))
            result.push_back(hash);
    }
    return result;
}

bool isUnknownItem(const Error& error) { return error.code == cloud::ErrorCode::unknownItem; }

bool isServerRecordChanged(const std::optional<Error>& error, const std::string& recordName) {
    if (!error) return false;
    if (error->code == cloud::ErrorCode::serverRecordChanged) return true;
    const Error* itemError = error->code == cloud::ErrorCode::partialFailure ? error->partialError(recordName) : nullptr;
    return itemError && itemError->code == cloud::ErrorCode::serverRecordChanged;
}

}  // namespace

ContainerCloudSyncManager::ContainerCloudSyncManager(ContainerSource container, UserSource user,
                                                     ArticlesAccess articles, NotificationsSource notifications)
    : CloudManager(std::move(container)),
      user_(user ? std::move(user) : UserSource([] { return CloudUserManager::shared(); })),
      articles_(articles ? std::move(articles) : ArticlesAccess([]() -> ArticlesSource& {
          return ArticlesSource::shared();
      })) {
    auto subscriptions = notifications ? notifications() : CloudNotificationsManager::shared();
    subscriptions->subscribeSyncUpdates([] {});
    roomFreedToken_ = StorageRoom::observeFreed([this] { endRoomWait(std::nullopt); });
}

std::optional<cloud::Date> ContainerCloudSyncManager::syncRecordModificationDate() const {
    std::lock_guard lock(mutex_);
    return syncRecordModificationDate_;
}

void ContainerCloudSyncManager::setModificationDate(std::optional<cloud::Date> date) {
    std::lock_guard lock(mutex_);
    syncRecordModificationDate_ = date;
}

void ContainerCloudSyncManager::setUploadDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    uploadDelay_ = delay;
}

void ContainerCloudSyncManager::watchLocalChanges() {
    {
        std::lock_guard lock(mutex_);
        if (localChangesToken_) return;
        localChangesToken_.emplace();
    }
    auto token = articles_().observeLocalChanges([this] { scheduleUpload(); });
    {
        std::lock_guard lock(mutex_);
        *localChangesToken_ = std::move(token);
    }
    // Changes left unsent when the program last quit go with the first upload.
    if (!articles_().localChanges().empty()) scheduleUpload();
}

void ContainerCloudSyncManager::scheduleUpload() {
    std::unique_lock lock(mutex_);
    if (ending_) return;
    const std::uint64_t generation = ++changeGeneration_;
    const auto delay = uploadDelay_;
    lock.unlock();
    // A burst of changes (reading down a list) costs one upload, after its last change.
    retryQueue().asyncAfter(delay, [this, generation] {
        {
            std::lock_guard lock(mutex_);
            if (generation != changeGeneration_) return;
        }
        uploadSyncInfo(false, [] {});
    });
}

void ContainerCloudSyncManager::waitForRoom(bool force, const Error& error) {
    std::unique_lock lock(mutex_);
    waitingForRoom_ = true;
    roomWaitForce_ = roomWaitForce_ || force;
    const std::uint64_t generation = ++roomWaitGeneration_;
    lock.unlock();
    // Room may free up without a word to this device (another device
    // deletes): tried again after the server's delay all the same.
    const double seconds = error.retryAfterSeconds && std::isfinite(*error.retryAfterSeconds)
                               ? std::clamp(*error.retryAfterSeconds, 0.0, 86400.0)
                               : initialRetrySeconds;
    schedule(std::chrono::seconds(static_cast<std::int64_t>(seconds)),
             [this, generation] { endRoomWait(generation); });
}

void ContainerCloudSyncManager::endRoomWait(std::optional<std::uint64_t> generation) {
    {
        std::lock_guard lock(mutex_);
        if (!waitingForRoom_ || (generation && *generation != roomWaitGeneration_)) return;
        waitingForRoom_ = false;
        ++roomWaitGeneration_;
    }
    uploadSyncInfo(false, [] {});
}

bool ContainerCloudSyncManager::holdForRoom(bool force) {
    std::lock_guard lock(mutex_);
    if (!waitingForRoom_) return false;
    roomWaitForce_ = roomWaitForce_ || force;
    return true;
}

void ContainerCloudSyncManager::noteRoomFound() {
    noteSaved();
    std::lock_guard lock(mutex_);
    roomWaitForce_ = false;
    if (!waitingForRoom_) return;
    waitingForRoom_ = false;
    ++roomWaitGeneration_;  // the fallback retry has nothing left to send
}

void ContainerCloudSyncManager::uploadSyncInfo(bool force, Completion completion) {
    if (!beginCall()) {
        completion();
        return;
    }
    watchLocalChanges();
    {
        // A forced save refused for want of room is still owed.
        std::lock_guard lock(mutex_);
        force = force || roomWaitForce_;
    }
    CloudAvailability::decide(user_(), true, [this, force, completion = endingCall(std::move(completion))](bool mayRun) {
        if (!mayRun) {
            completion();
            return;
        }
        enqueue(Work::Kind::upload, force, completion);
    });
}

void ContainerCloudSyncManager::enqueue(Work::Kind kind, bool force, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // Asked for while the same kind waits: both are served by one run,
        // which starts after the asking anyway.
        if (queued_.empty() || queued_.back().kind != kind) queued_.push_back(Work{kind, false, {}});
        Work& work = queued_.back();
        work.force = work.force || force;
        work.completions.push_back(std::move(completion));
        if (working_) return;
        working_ = true;
    }
    runNext();
}

void ContainerCloudSyncManager::runNext() {
    Work work;
    {
        std::unique_lock lock(mutex_);
        if (queued_.empty()) {
            working_ = false;
            lock.unlock();
            for (const Completion& waiter : takeEndWaitersIfIdle()) waiter();
            return;
        }
        work = std::move(queued_.front());
        queued_.pop_front();
    }
    // With nothing queued the manager is idle before the callers hear back,
    // as they may let it go then.
    auto done = [this, completions = std::move(work.completions)] {
        bool idle = false;
        std::vector<Completion> waiters;
        {
            std::lock_guard lock(mutex_);
            if (queued_.empty()) {
                working_ = false;
                idle = true;
                if (callsUnderWay_ == 0) waiters = std::exchange(endWaiters_, {});
            }
        }
        for (const Completion& completion : completions) {
            if (completion) completion();
        }
        if (!idle) runNext();
        for (const Completion& waiter : waiters) waiter();
    };
    if (work.kind == Work::Kind::upload) {
        runUpload(work.force, 1, std::move(done));
    } else {
        runDownload(std::move(done));
    }
}

bool ContainerCloudSyncManager::beginCall() {
    std::lock_guard lock(mutex_);
    if (ending_) return false;
    ++callsUnderWay_;
    return true;
}

CloudSyncManager::Completion ContainerCloudSyncManager::endingCall(Completion completion) {
    // The manager is settled before its caller hears back, since a caller may
    // let it go then: nothing of it is touched after the completion.
    return [this, completion = std::move(completion)] {
        std::vector<Completion> waiters;
        {
            std::lock_guard lock(mutex_);
            --callsUnderWay_;
            if (callsUnderWay_ == 0 && !working_) waiters = std::exchange(endWaiters_, {});
        }
        completion();
        for (const Completion& waiter : waiters) waiter();
    };
}

std::vector<CloudSyncManager::Completion> ContainerCloudSyncManager::takeEndWaitersIfIdle() {
    std::lock_guard lock(mutex_);
    if (callsUnderWay_ > 0 || working_) return {};
    return std::exchange(endWaiters_, {});
}

void ContainerCloudSyncManager::endWork(Completion done) {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        ++changeGeneration_;  // the upload waiting for the end of a burst
        endWaiters_.push_back(std::move(done));
    }
    stopRetrying();
    for (const Completion& waiter : takeEndWaitersIfIdle()) waiter();
}

void ContainerCloudSyncManager::runUpload(bool force, int run, Completion completion) {
    // The account is full: each try until room is freed would be refused
    // again. The changes stay unsent and go with the try that ends the wait.
    if (holdForRoom(force)) {
        completion();
        return;
    }
    // Nothing changed here: the cloud holds this device's state, or a newer
    // one that an upload of this device's older view would undo.
    if (!force && articles_().localChanges().empty()) {
        completion();
        return;
    }
    fetchSyncRecord([this, force, run, completion](std::optional<Record> record, std::optional<Error> error) {
        if (!record || error) {
            completion();
            return;
        }
        takeInThenSave(std::move(*record), force, run, completion);
    });
}

void ContainerCloudSyncManager::takeInThenSave(Record record, bool force, int run, Completion completion) {
    const auto known = syncRecordModificationDate();
    const auto date = record.modificationDate();
    const bool hasLists = record.get<Hashes>(unreadKey) || record.get<Hashes>(starredKey);
    // A record that tells what its uploader knew is taken in again though
    // applied before: it speaks for articles stored here since (a read made
    // elsewhere of an item fetched here after the download), which this save
    // would otherwise list as unread.
    const bool takeIn = date && hasLists && (!known || *known != *date || knownArticles(record));
    if (!takeIn) {
        saveSyncRecord(std::move(record), force, run, nullptr, std::move(completion));
        return;
    }
    // Another device saved a state this one has not applied: applied first
    // (the changes made here stay), it is carried on by this save. Articles
    // stored from here on (a refresh) may be missed by the apply's lookups.
    auto storedSince = articles_().watchStoredArticles();
    const Record applied = record;
    applyLists(applied, *date,
               [this, record = std::move(record), date, force, run, storedSince, completion]() mutable {
                   setModificationDate(date);
                   saveSyncRecord(std::move(record), force, run, std::move(storedSince),
                                  std::move(completion));
               });
}

void ContainerCloudSyncManager::applyLists(const Record& record, cloud::Date date, Completion completion) {
    auto unread = record.get<Hashes>(unreadKey);
    auto starred = record.get<Hashes>(starredKey);
    for (const char* key : {unreadKey, starredKey}) {
        if (record.value(key) && !listOf(record, key)) {
            Logger::warning([&] {
                return std::string("the sync record's ") + key + " is not a list of hashes: set aside";
            });
        }
    }
    if (auto known = knownArticles(record)) {
        articles_().applySyncInfo(std::move(unread), std::move(starred), known->hashes(), storeDate(date),
                                  std::move(completion));
    } else if (const auto setAside = unvouchedLists(record)) {
        // Nothing tells what the lists' writer knew: an article missing from
        // them may be one it never had. Only what they name is taken.
        Logger::warning(
            [&] { return "the sync record's lists are applied without their omissions: " + *setAside; });
        articles_().applySyncInfo(std::move(unread), std::move(starred), Hashes{}, storeDate(date),
                                  std::move(completion));
    } else {
        articles_().applySyncInfo(std::move(unread), std::move(starred), record.get<Hashes>(feedsKey),
                                  newestArticles(record), storeDate(date), std::move(completion));
    }
}

void ContainerCloudSyncManager::writeLists(Record& record, bool force,
                                           const ArticlesSource::LocalChanges& taken,
                                           const ArticlesSource::StoredSince* storedSince) {
    ArticlesSource& articles = articles_();
    // The feeds before the lists, for the copies that still read them: the
    // articles of a feed stored in between (one being added) would be
    // missing from the lists of a feed named by the record, and read there.
    const auto newest = articles.feedsNewestArticles();
    const ArticlesSource::SyncHashes here = articles.syncHashes();
    // After the lists were read: an article stored while they were is among them.
    const Hashes storedLate = storedSince ? storedSince->hashes() : Hashes{};
    const auto recordKnown = knownArticles(record);
    const auto recordUnread = sorted(record.get<Hashes>(unreadKey));
    const auto recordStarred = sorted(record.get<Hashes>(starredKey));
    // The days by this device's clock and by the cloud's (the record's last
    // save, a day surely past). Articles held here are dated no earlier than
    // the cloud's day, so a clock behind does not age them for the others;
    // an entry expires only when old by both, so a clock ahead does not drop
    // what other devices still hold.
    const std::int32_t localDay = KnownArticles::dayOf(storeDate(std::chrono::system_clock::now()).seconds);
    const auto saved = record.modificationDate();
    const std::int32_t cloudDay = saved ? KnownArticles::dayOf(storeDate(*saved).seconds) : localDay;
    const std::int32_t today = std::max(localDay, cloudDay);
    auto expired = [&, surelyPast = std::min(localDay, cloudDay)](const KnownArticles::Entry& entry) {
        return surelyPast - entry.day > knownArticleDays;
    };

    // Articles the record speaks for and this device does not hold (fetched
    // only elsewhere, a feed not fetched here yet or failing here, an item
    // dated differently here): their knowledge and state are carried over,
    // so that this save neither reads nor unstars them elsewhere.
    Hashes starred =
        withRecordStates(here.starred, recordStarred, taken.starred, storedLate, recordKnown, here.stored);
    // A star, too, goes with its article's knowledge: held by no device for
    // months, it was deleted everywhere (a feed removed), and is not put
    // back on the article should its feed be added again.
    if (recordStarred) {
        for (std::int64_t hash : *recordStarred) {
            if (contains(here.stored, hash)) continue;
            const auto entry = recordKnown ? recordKnown->find(hash) : std::nullopt;
            if (!entry || !expired(*entry)) starred.push_back(hash);
        }
    }
    std::sort(starred.begin(), starred.end());
    starred.erase(std::unique(starred.begin(), starred.end()), starred.end());
    std::vector<KnownArticles::Entry> carried;
    if (recordKnown) {
        for (const KnownArticles::Entry& entry : recordKnown->entries) {
            if (contains(here.stored, entry.hash)) continue;
            // Held by no device for months: every device has removed it.
            if (expired(entry)) continue;
            carried.push_back(entry);
        }
    }
    Hashes unread =
        withRecordStates(here.unread, recordUnread, taken.read, storedLate, recordKnown, here.stored);
    if (recordUnread && recordKnown) {
        const KnownArticles carriedKnown{carried, 0, 0};
        for (std::int64_t hash : *recordUnread) {
            if (carriedKnown.contains(hash)) unread.push_back(hash);
        }
    }

    KnownArticles known;
    known.entries.reserve(here.stored.size() + carried.size() + starred.size());
    for (std::int64_t hash : here.stored) known.entries.push_back({hash, today});
    known.entries.insert(known.entries.end(), carried.begin(), carried.end());
    // Stars carried from a record that told nothing of what it knew.
    for (std::int64_t hash : starred) known.entries.push_back({hash, today});
    std::stable_sort(known.entries.begin(), known.entries.end(),
                     [](const auto& a, const auto& b) { return a.hash < b.hash; });
    known.entries.erase(std::unique(known.entries.begin(), known.entries.end(),
                                    [](const auto& a, const auto& b) { return a.hash == b.hash; }),
                        known.entries.end());

    Hashes feeds, newestDates;
    for (const auto& [feed, date] : newest) {
        feeds.push_back(feed);
        newestDates.push_back(static_cast<std::int64_t>(std::floor(date.seconds * 1000.0)));
    }
    record.set(unreadKey, unread);
    if (!starred.empty() || force || !taken.starred.empty()) record.set(starredKey, starred);
    record.set(feedsKey, feeds);
    record.set(feedsNewestKey, newestDates);
    known.listsDigest = KnownArticles::digestOf(listOf(record, unreadKey), listOf(record, starredKey));
    known.feedsDigest = feedsDigestOf(record);
    record.set(knownKey, known.encode());
}

void ContainerCloudSyncManager::saveSyncRecord(Record record, bool force, int run, StoredWatch storedSince,
                                               Completion completion) {
    // Gathered now, at the save: a save retried after an outage sends the
    // state of its time, not that of the first attempt.
    const ArticlesSource::LocalChanges taken = articles_().localChanges();
    writeLists(record, force, taken, storedSince.get());
    privateDB()->modifyRecords(
        {record}, {},
        [this, taken, force, run, completion](std::vector<Record> saved, auto, std::optional<Error> saveError) {
            if (saveError && saveError->code == cloud::ErrorCode::quotaExceeded) {
                // Held for the retry, this save would hold up every download
                // and upload behind it: the changes stay unsent instead, and
                // go once room is known to be freed or the server's delay is over.
                logSaveFailure("uploadSyncInfo", *saveError);
                waitForRoom(force, *saveError);
                completion();
                return;
            }
            const bool retrying =
                handleError(saveError, [this, force, run, completion] { runUpload(force, run, completion); });
            if (retrying) return;
            if (isServerRecordChanged(saveError, recordName) && run < maxUploadRuns) {
                runUpload(force, run + 1, completion);  // take in the other device's save, then try again
                return;
            }
            setModificationDate(saved.empty() ? std::nullopt : saved.back().modificationDate());
            if (!saveError) {
                articles_().settleLocalChanges(taken);
                noteRoomFound();
            }
            completion();
        });
}

void ContainerCloudSyncManager::fetchSyncRecord(RecordCompletion completion) {
    const RecordID id(recordName);
    privateDB()->fetchRecords(
        {id}, std::nullopt,
        [this, id, completion](std::map<RecordID, Record> records, std::optional<Error> error) {
            if (handleError(error, [this, completion] { fetchSyncRecord(completion); })) return;
            const Error* itemError = error ? error->partialError(id.recordName) : nullptr;
            const bool missing = error && (isUnknownItem(*error) || (itemError && isUnknownItem(*itemError)));
            if (auto found = records.find(id); found != records.end()) {
                completion(found->second, error);
            } else if (missing) {
                completion(Record(recordType, id), std::nullopt);
            } else {
                completion(std::nullopt, error);
            }
        });
}

void ContainerCloudSyncManager::downloadSyncInfo(Completion completion) {
    if (!beginCall()) {
        completion();
        return;
    }
    watchLocalChanges();
    CloudAvailability::decide(user_(), true, [this, completion = endingCall(std::move(completion))](bool mayRun) {
        if (!mayRun) {
            completion();
            return;
        }
        enqueue(Work::Kind::download, false, completion);
    });
}

void ContainerCloudSyncManager::runDownload(Completion completion) {
    // Another device's save is no sign of room: its record may have shrunk,
    // and the saves of two devices waiting on each other would never end.
    fetchSyncRecord([this, completion](std::optional<Record> record, std::optional<Error> error) {
        applySyncRecord(std::move(record), std::move(error), completion);
    });
}

void ContainerCloudSyncManager::applySyncRecord(std::optional<Record> record, std::optional<Error> error,
                                                Completion completion) {
    if (!record) {
        completion();
        return;
    }
    // Each list present is applied; a record without a starred list (never
    // forced, never starred) still carries the read state.
    auto unread = record->get<std::vector<std::int64_t>>(unreadKey);
    auto starred = record->get<std::vector<std::int64_t>>(starredKey);
    const auto date = record->modificationDate();
    if ((!unread && !starred) || !date || error) {
        completion();
        return;
    }
    setModificationDate(date);
    applyLists(*record, *date, std::move(completion));
}

}  // namespace tallowmere
