#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cloud/CloudManager.h"
#include "cloud/CloudNotificationsManager.h"
#include "cloud/CloudSyncManager.h"
#include "cloud/CloudUserManager.h"
#include "platform/defaults/ObserverToken.h"
#include "sources/ArticlesSource.h"

namespace tallowmere {

class ArticlesSource;

// The read and starred state in the private sync record, over a container.
// An upload first takes in a record this device has not applied yet, then
// writes the local state as it stands at the save; the record's change tag
// keeps two devices' saves from passing each other. Changes made here are
// uploaded a few seconds after the last of a burst, and not at all when
// there are none.
class ContainerCloudSyncManager final : public CloudSyncManager, public CloudManager {
public:
    using UserSource = std::function<std::shared_ptr<CloudUserManager>()>;
    using ArticlesAccess = std::function<ArticlesSource&()>;
    using NotificationsSource = std::function<std::shared_ptr<CloudNotificationsManager>()>;
    using RecordCompletion = std::function<void(std::optional<cloud::Record> record, std::optional<cloud::Error> error)>;

    static constexpr const char* recordType = "sync";
    static constexpr const char* recordName = "sync_info";
    static constexpr const char* unreadKey = "unread_articles_hashes";
    static constexpr const char* starredKey = "starred_articles_hashes";
    // The uploader's feeds: only their articles are read where the unread
    // list does not name them. Records of older uploads lack it.
    static constexpr const char* feedsKey = "feeds_hashes";
    // One entry per entry of feedsKey, in its order: the date (milliseconds
    // since 1970, UTC) of the newest article the uploader had stored of that
    // feed. Only articles dated at or before it are read or unstarred where
    // the lists do not name them; the uploader never had the later ones.
    // Records of older uploads lack it.
    static constexpr const char* feedsNewestKey = "feeds_newest_article_dates";
    // The articles the uploader knew (KnownArticles, encoded), with a digest
    // of the two lists it saved them with: where present and matching the
    // lists, only these articles are read or unstarred where the lists do
    // not name them, and feedsKey and feedsNewestKey are not read. A copy
    // that does not write it leaves it beside lists of its own: then, as
    // when it is damaged, nothing tells what the lists' writer had, and
    // what they omit is neither read nor unstarred (unless that copy wrote
    // feedsKey and feedsNewestKey with them).
    static constexpr const char* knownKey = "known_articles";
    // An article no device has held for this long leaves the record's
    // knowledge, and its starred list (stored articles go after 30 days,
    // starred ones only with their feed).
    static constexpr int knownArticleDays = 120;
    // An upload that keeps meeting a record changed on the server gives up
    // after this many runs.
    static constexpr int maxUploadRuns = 5;
    static constexpr std::chrono::milliseconds defaultUploadDelay{3000};

    // Empty sources take the process's container, user manager, article
    // source and notifications manager. Subscribes to changes of the sync
    // record.
    ContainerCloudSyncManager(ContainerSource container = {}, UserSource user = {}, ArticlesAccess articles = {},
                              NotificationsSource notifications = {});

    void uploadSyncInfo(bool force, Completion completion) override;
    void downloadSyncInfo(Completion completion) override;
    // Drops the upload waiting for the end of a burst (the quit's own upload
    // sends the same changes), runs the retries now and calls `done` once the
    // calls under way have completed, on the thread that ends the last.
    void endWork(Completion done) override;
    void endRetries() override { stopRetrying(); }

    // The record as last saved or applied here.
    std::optional<cloud::Date> syncRecordModificationDate() const;
    // How long after a local change its upload starts (tests shorten it).
    void setUploadDelay(std::chrono::milliseconds delay);
    // Uploads follow the local changes of the article source from now on,
    // and changes left unsent by an earlier run are uploaded soon; the
    // first upload or download does it too.
    void watchLocalChanges();

private:
    void scheduleUpload();
    // False once the work is ending; else the call counts as under way until
    // the completion returned by endingCall() has run.
    bool beginCall();
    Completion endingCall(Completion completion);
    // Hands back the waiters of endWork() when nothing is under way any more.
    std::vector<Completion> takeEndWaitersIfIdle();
    // One upload or download at a time: a download that fetched the record
    // before an upload saved it would otherwise apply that older record
    // after the upload, undoing the changes it had just sent.
    struct Work {
        enum class Kind { upload, download };
        Kind kind = Kind::upload;
        bool force = false;
        std::vector<Completion> completions;
    };
    void enqueue(Work::Kind kind, bool force, Completion completion);
    void runNext();
    void runUpload(bool force, int run, Completion completion);
    void runDownload(Completion completion);
    void fetchSyncRecord(RecordCompletion completion);
    void takeInThenSave(cloud::Record record, bool force, int run, Completion completion);
    // What an apply of the record, begun before, may have missed.
    using StoredWatch = std::shared_ptr<const ArticlesSource::StoredSince>;
    void saveSyncRecord(cloud::Record record, bool force, int run, StoredWatch storedSince,
                        Completion completion);
    void applySyncRecord(std::optional<cloud::Record> record, std::optional<cloud::Error> error,
                         Completion completion);
    // Hands the record's lists to the article source, with what it tells of
    // the articles the uploader knew.
    void applyLists(const cloud::Record& record, cloud::Date date, Completion completion);
    // The record's fields for this device's state, carrying over what the
    // record knew of articles not stored here, and its state of articles
    // stored here since its apply began (storedSince, when it was applied).
    void writeLists(cloud::Record& record, bool force, const ArticlesSource::LocalChanges& taken,
                    const ArticlesSource::StoredSince* storedSince);
    void setModificationDate(std::optional<cloud::Date> date);
    // A save the full account refused: no upload tries until the server's
    // retry delay is over or this device has freed room (StorageRoom),
    // whatever changes or downloads come meanwhile; the try that ends the
    // wait sends the changes kept since.
    void waitForRoom(bool force, const cloud::Error& error);
    // The wait of that generation ends (any generation: room was freed).
    void endRoomWait(std::optional<std::uint64_t> generation);
    // True while the wait holds uploads; a forced one is owed to its end.
    bool holdForRoom(bool force);
    // A save went through: the wait, and the force it owed, are over.
    void noteRoomFound();

    UserSource user_;
    ArticlesAccess articles_;
    mutable std::mutex mutex_;
    std::optional<cloud::Date> syncRecordModificationDate_;
    std::chrono::milliseconds uploadDelay_ = defaultUploadDelay;
    std::uint64_t changeGeneration_ = 0;
    std::optional<defaults::ObserverToken> localChangesToken_;
    bool working_ = false;
    std::deque<Work> queued_;
    bool ending_ = false;
    int callsUnderWay_ = 0;
    std::vector<Completion> endWaiters_;
    bool waitingForRoom_ = false;
    bool roomWaitForce_ = false;
    std::uint64_t roomWaitGeneration_ = 0;
    // Last, so that it goes first: no report reaches a manager being taken apart.
    defaults::ObserverToken roomFreedToken_;
};

}  // namespace tallowmere
