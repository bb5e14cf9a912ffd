#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/cloud/CloudEngine.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/KeyValueArea.h"
#include "platform/cloud/Notification.h"
#include "platform/cloud/RecordChecks.h"
#include "platform/cloud/SqliteStatement.h"

namespace tallowmere::cloud {

// The embedded cloud: one SQLite file (WAL) that several processes may open
// at once. Each open engine is one device of its account. It holds records
// (private ones under their owner), an index of their single-valued fields
// for matching and sorting, subscriptions, pushes and key-value pairs. Calls
// are synchronous and thread-safe; the databases run them on the worker pool.
//
// The file is opened by the first call (by make() only when asked), so that
// making the container never waits on the file; opening a cloud writes
// nothing, so another program's write does not hold it up. A call that
// cannot open the file fails and the next one tries again. A file this
// device has used (one it need not make) is used only when it still holds a
// cloud; one that is not there, empty, not a database or a database of
// another kind is an outage ("network failure"): nothing is written into it
// and no new cloud is made in its place. Such a failure is logged when it
// begins, once, and its errors say so (Error::alreadyLogged).
class EmbeddedEngine final : public CloudEngine, public KeyValueArea {
public:

    static constexpr std::size_t maximumRecordBytes = RecordChecks::maximumRecordBytes;
    // How long close() waits for a call under way.
    static constexpr std::chrono::milliseconds closeWait{500};

    // An engine on the configured file, opened now when `openNow` (a failure
    // is then logged, and the next call tries again), else at its first call.
    static std::shared_ptr<EmbeddedEngine> make(const Configuration& configuration, bool openNow);
    ~EmbeddedEngine() override;
    EmbeddedEngine(const EmbeddedEngine&) = delete;
    EmbeddedEngine& operator=(const EmbeddedEngine&) = delete;

    const std::string& deviceID() const { return deviceID_; }
    const std::string& account() const { return configuration_.account; }
    const std::filesystem::path& file() const { return configuration_.file; }

    FetchResult fetch(DatabaseScope scope, const std::vector<RecordID>& ids,
                      const std::optional<std::vector<std::string>>& desiredKeys) override;
    ModifyResult modify(DatabaseScope scope, const std::vector<Record>& save, const std::vector<RecordID>& remove) override;
    PageResult query(DatabaseScope scope, const Query& query, const QueryOptions& options,
                     const Database::RecordCallback& onRecord, const Operation& operation) override;
    PageResult query(DatabaseScope scope, const Cursor& cursor, const QueryOptions& options,
                     const Database::RecordCallback& onRecord, const Operation& operation) override;
    SubscriptionsResult fetchSubscriptions(DatabaseScope scope) override;
    ModifySubscriptionsResult modifySubscriptions(DatabaseScope scope, const std::vector<QuerySubscription>& save,
                                                  const std::vector<std::string>& remove) override;
    UserRecordResult currentUserRecord() override;

    std::optional<std::map<std::string, defaults::Value>> loadKeyValues() override;
    bool writeKeyValue(const std::string& key, const std::optional<defaults::Value>& value) override;

    // Pushes for this account's subscriptions and key-value pairs written by
    // other devices since the last call. Cheap when nothing changed; nothing
    // while the file is not open (it never opens the file).
    Changes readChanges();

    // Opens the file when it is not open: why it cannot be used, or nothing.
    std::optional<Error> openIfNeeded();
    // At quit: folds the write-ahead log into the file and closes it, so that
    // the file alone holds the cloud (the last program to close it also
    // removes the log). Never waits for another program that uses the file,
    // and for a call of this one only closeWait; later calls fail.
    void close();

private:
    struct Position;
    struct QueryState;
    struct StoredRow;
    class Transaction;
    struct Page {
        std::vector<Record> records;
        std::optional<Cursor> cursor;
        std::optional<Error> error;
    };

    explicit EmbeddedEngine(Configuration configuration);
    // Under the lock; the error of an open that failed, logged once per outage.
    std::optional<Error> ensureOpen();
    std::optional<Error> tryOpen();
    // Why the file, which this device need not make, cannot be opened as a
    // cloud before SQLite touches it; nothing when it may be.
    std::optional<std::string> missingOrEmpty() const;
    // On the open connection: why the file is no cloud to use, or nothing
    // once it is ready (a new file made a cloud).
    std::optional<std::string> openDatabase();
    void closeDatabase();
    void createSchema();
    void startCursors();
    SqliteStatement& statement(const std::string& sql);
    void exec(const char* sql);

    std::string owner(DatabaseScope scope) const;
    std::optional<StoredRow> storedRow(DatabaseScope scope, const std::string& name);
    Record recordFromRow(const StoredRow& row, const std::optional<std::vector<std::string>>& desiredKeys);
    std::map<std::string, FieldValue> materialized(std::map<std::string, FieldValue> fields);
    std::filesystem::path assetFile(const std::string& assetKey);
    std::string storeAsset(const Asset& asset);
    std::optional<Error> saveOne(DatabaseScope scope, const Record& record, std::vector<Record>& saved);
    std::optional<std::int64_t> spaceID(DatabaseScope scope, const std::string& type, bool make);
    void writeScalars(std::int64_t rowID, std::int64_t space, const std::string& name,
                      const std::map<std::string, FieldValue>& fields);
    void firePushes(DatabaseScope scope, const Record& record, bool created);
    Date nextDate(std::optional<std::int64_t> previousMicroseconds);
    std::string randomHex(int bytes);

    Page runQuery(DatabaseScope scope, const QueryState& state, const QueryOptions& options);
    static PageResult deliver(Page page, const Database::RecordCallback& onRecord, const Operation& operation);
    std::string encodeCursor(DatabaseScope scope, const QueryState& state) const;
    std::optional<QueryState> decodeCursor(DatabaseScope scope, const std::string& token) const;

    const Configuration configuration_;
    // Null until a call opens the file, after an open that failed and after close().
    sqlite3* db_ = nullptr;
    // Whether a file that is not there may be made: until it has been opened once.
    bool makesMissingFile_;
    bool closed_ = false;
    // The open failure last logged, until an open succeeds.
    std::optional<std::string> toldFailure_;
    std::string deviceID_;
    std::timed_mutex mutex_;
    std::map<std::string, std::unique_ptr<SqliteStatement>> statements_;
    std::mt19937_64 random_;
    std::int64_t dataVersion_ = -1;
    std::int64_t pushCursor_ = 0;
    std::int64_t keyValueCursor_ = 0;
};

}  // namespace tallowmere::cloud
