#include "cloud/ContainerCloudSyncManager.h"

#include <cmath>
#include <map>
#include <unordered_set>
#include <utility>

#include "cloud/CloudAvailability.h"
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

void ContainerCloudSyncManager::uploadSyncInfo(bool force, Completion completion) {
    watchLocalChanges();
    CloudAvailability::decide(user_(), true, [this, force, completion = std::move(completion)](bool mayRun) {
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
        std::lock_guard lock(mutex_);
        if (queued_.empty()) {
            working_ = false;
            return;
        }
        work = std::move(queued_.front());
        queued_.pop_front();
    }
    auto done = [this, completions = std::move(work.completions)] {
        for (const Completion& completion : completions) {
            if (completion) completion();
        }
        runNext();
    };
    if (work.kind == Work::Kind::upload) {
        runUpload(work.force, 1, std::move(done));
    } else {
        runDownload(std::move(done));
    }
}

void ContainerCloudSyncManager::runUpload(bool force, int run, Completion completion) {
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
    auto unread = record.get<std::vector<std::int64_t>>(unreadKey);
    auto starred = record.get<std::vector<std::int64_t>>(starredKey);
    if (!date || (known && *known == *date) || (!unread && !starred)) {
        saveSyncRecord(std::move(record), force, run, std::move(completion));
        return;
    }
    // Another device saved a state this one has not applied: applied first
    // (the changes made here stay), it is carried on by this save.
    auto feeds = record.get<std::vector<std::int64_t>>(feedsKey);
    articles_().applySyncInfo(std::move(unread), std::move(starred), std::move(feeds), newestArticles(record),
                              storeDate(*date),
                              [this, record = std::move(record), date, force, run, completion]() mutable {
                                  setModificationDate(date);
                                  saveSyncRecord(std::move(record), force, run, std::move(completion));
                              });
}

void ContainerCloudSyncManager::saveSyncRecord(Record record, bool force, int run, Completion completion) {
    // Gathered now, at the save: a save retried after an outage sends the
    // state of its time, not that of the first attempt.
    ArticlesSource& articles = articles_();
    const ArticlesSource::LocalChanges taken = articles.localChanges();
    // The feeds before the lists: the articles of a feed stored in between
    // (one being added) would be missing from the lists of a feed named by
    // the record, and read on the other devices.
    auto newest = articles.feedsNewestArticles();
    auto unread = articles.unreadArticleHashes();
    auto starred = articles.starredArticleHashes();
    // Behind the record on a feed (another device stored newer articles of it,
    // which this one has not yet fetched): the record's lists speak for those
    // articles, so this save keeps the hashes it lists of articles not stored
    // here, and the later date; a read or a star given there then still holds
    // when this device fetches them. Once caught up, an article it lacks is
    // one it will never store (dated before the newest it has seen), and its
    // own lists speak alone.
    bool behind = false;
    const auto recordNewest = newestArticles(record);
    for (auto& [feed, date] : newest) {
        const auto found = recordNewest.find(feed);
        if (found == recordNewest.end() || found->second.seconds <= date.seconds + 1.0) continue;
        behind = true;
        date = found->second;
    }
    if (behind) {
        const auto stored = articles.storedArticleHashes();
        const std::unordered_set<std::int64_t> here(stored.begin(), stored.end());
        auto keepMissing = [&here](std::vector<std::int64_t>& hashes, const std::optional<std::vector<std::int64_t>>& listed) {
            if (!listed) return;
            for (std::int64_t hash : *listed) {
                if (!here.contains(hash)) hashes.push_back(hash);
            }
        };
        keepMissing(unread, record.get<std::vector<std::int64_t>>(unreadKey));
        keepMissing(starred, record.get<std::vector<std::int64_t>>(starredKey));
    }
    std::vector<std::int64_t> feeds, newestDates;
    for (const auto& [feed, date] : newest) {
        feeds.push_back(feed);
        newestDates.push_back(static_cast<std::int64_t>(std::floor(date.seconds * 1000.0)));
    }
    record.set(unreadKey, unread);
    if (!starred.empty() || force || !taken.starred.empty()) record.set(starredKey, starred);
    record.set(feedsKey, feeds);
    record.set(feedsNewestKey, newestDates);
    privateDB()->modifyRecords(
        {record}, {},
        [this, taken, force, run, completion](std::vector<Record> saved, auto, std::optional<Error> saveError) {
            const bool retrying =
                handleError(saveError, [this, force, run, completion] { runUpload(force, run, completion); });
            if (retrying) return;
            if (isServerRecordChanged(saveError, recordName) && run < maxUploadRuns) {
                runUpload(force, run + 1, completion);  // take in the other device's save, then try again
                return;
            }
            setModificationDate(saved.empty() ? std::nullopt : saved.back().modificationDate());
            if (!saveError) articles_().settleLocalChanges(taken);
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
    watchLocalChanges();
    CloudAvailability::decide(user_(), true, [this, completion = std::move(completion)](bool mayRun) {
        if (!mayRun) {
            completion();
            return;
        }
        enqueue(Work::Kind::download, false, completion);
    });
}

void ContainerCloudSyncManager::runDownload(Completion completion) {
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
    auto feeds = record->get<std::vector<std::int64_t>>(feedsKey);
    articles_().applySyncInfo(std::move(unread), std::move(starred), std::move(feeds), newestArticles(*record),
                              storeDate(*date), std::move(completion));
}

}  // namespace tallowmere
