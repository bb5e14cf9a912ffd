/*
 * Keeps an account's cloud in one SQLite file that several processes may share. The file holds
 * records with encoded fields, an index of single-valued fields for matching and sorting, asset
 * bytes, subscriptions, queued pushes and synced key-values. Each public call takes mutex_, opens
 * the file on demand through ensureOpen, and runs cached statements inside a Transaction. A save
 * merges the changed keys into the stored fields, rebuilds the scalar index and writes a push row
 * for each matching subscription. readChanges polls data_version for what other devices wrote, and
 * queries page by the last record's sort value and name, carried in a JSON cursor.
 */
#include "platform/cloud/EmbeddedEngine.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/cloud/AssetKey.h"
#include "platform/cloud/FieldCodec.h"
#include "platform/cloud/FieldJson.h"
#include "platform/cloud/Log.h"
#include "platform/cloud/RecordChecks.h"
#include "platform/cloud/SqliteFailure.h"
#include "platform/defaults/ValueJson.h"

namespace tallowmere::cloud {
namespace {

using nlohmann::json;

// createSchema writes this into meta under "schema"; INSERT OR IGNORE keeps any value already
// there.
constexpr int schemaVersion = 1;
// The record type of each account's own record in the public database, made by currentUserRecord.
constexpr const char* userRecordType = "Users";
// The tables of a cloud file; one that has the first two is a cloud.
constexpr const char* cloudTables[] = {"meta", "records", "spaces", "scalars", "assets", "subscriptions", "pushes", "kv"};

// Kinds of the scalar index: only single values are indexed.
enum ScalarKind : std::int64_t { scalarText = 1, scalarInteger = 2, scalarReal = 3, scalarBoolean = 4, scalarDate = 5 };

// Gives a field's index kind and stored value. A boolean becomes 0 or 1 and a date its
// microseconds, so the kind column is what keeps integer 1 apart from true. Any other value type
// gives nothing and gets no scalars row, so queries can neither match nor sort on it.
std::optional<std::pair<ScalarKind, SqliteValue>> scalar(const FieldValue& value) {
    if (const auto* v = std::get_if<std::string>(&value)) return std::pair{scalarText, SqliteValue(*v)};
    if (const auto* v = std::get_if<std::int64_t>(&value)) return std::pair{scalarInteger, SqliteValue(*v)};
    if (const auto* v = std::get_if<double>(&value)) return std::pair{scalarReal, SqliteValue(*v)};
    if (const auto* v = std::get_if<bool>(&value)) return std::pair{scalarBoolean, SqliteValue(std::int64_t(*v))};
    if (const auto* v = std::get_if<Date>(&value)) {
        return std::pair{scalarDate, SqliteValue(FieldCodec::microseconds(*v))};
    }
    return std::nullopt;
}

// Busy or locked comes back as zoneBusy with a one-second retry hint. Every other failure comes
// back as serviceUnavailable, with SQLite's message in the description.
Error errorFrom(const SqliteFailure& failure) {
    if (failure.code() == SQLITE_BUSY || failure.code() == SQLITE_LOCKED) {
        auto error = Error::make(ErrorCode::zoneBusy, std::string("the cloud file is busy: ") + failure.what());
        error.retryAfterSeconds = 1.0;
        return error;
    }
    return Error::make(ErrorCode::serviceUnavailable, std::string("the cloud file failed: ") + failure.what());
}

Error invalid(std::string description) { return Error::make(ErrorCode::invalidArguments, std::move(description)); }

// The per-item errors are keyed by record name or by subscription ID, as each caller passes them.
Error partial(std::vector<std::pair<std::string, Error>> errors) {
    auto error = Error::make(ErrorCode::partialFailure, "some items failed");
    error.partialErrorsByItemID = std::move(errors);
    return error;
}

// Hashes the bytes by xor then multiply on a 64-bit value. The result is printed in lower-case hex
// without leading zeros, so it can be shorter than 16 digits. The same text always gives the same
// result.
std::string fnvHex(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    std::ostringstream out;
    out << std::hex << hash;
    return out.str();
}

// Fills each "%@" of the key with the record field named by the next argument: a string as it is,
// an integer in decimal, and any other value or a missing field as nothing. Example: the key "%@
// has %@ new" with the arguments feed and count, where feed is "News" and count is 3, gives "News
// has 3 new". A "%@" beyond the arguments also becomes nothing, and no key gives no text.
std::optional<std::string> filled(const std::optional<std::string>& key, const std::vector<std::string>& args,
                                  const Record& record) {
    if (!key) return std::nullopt;
    std::string text;
    std::size_t next = 0;
    std::size_t start = 0;
    for (auto at = key->find("%@"); at != std::string::npos; at = key->find("%@", start)) {
        text.append(*key, start, at - start);
        if (next < args.size()) {
            const FieldValue* value = record.value(args[next]);
            if (const auto* s = value ? std::get_if<std::string>(value) : nullptr) {
                text += *s;
            } else if (const auto* i = value ? std::get_if<std::int64_t>(value) : nullptr) {
                text += std::to_string(*i);
            }
        }
        ++next;
        start = at + 2;
    }
    text.append(*key, start);
    return text;
}

// Null, and any value that is not an integer, a real or text, becomes JSON null in a cursor.
json sqliteToJson(const SqliteValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return nullptr;
}

// Only integers, reals and strings come back. Null, booleans, arrays and objects give nothing,
// which decodeCursor treats as a bad cursor.
std::optional<SqliteValue> jsonToSqlite(const json& value) {
    if (value.is_number_integer()) return SqliteValue(value.get<std::int64_t>());
    if (value.is_number_float()) return SqliteValue(value.get<double>());
    if (value.is_string()) return SqliteValue(value.get<std::string>());
    return std::nullopt;
}

}  // namespace

// Where a page ended: the sort value of the last record handed out (or that
// it lacked the field) and its name.
struct EmbeddedEngine::Position {
    // True when the last record lacked the sort field. Also true for every query without a sort,
    // whose sort column is always NULL.
    bool missing = false;
    SqliteValue value;
    std::string name;
};

struct EmbeddedEngine::QueryState {
    Query query;
    // Empty for the first page; set from a decoded cursor for each page after it.
    std::optional<Position> after;
};

// One row of records, with its fields decoded. created and modified are in microseconds, and rowID
// is records.id, which keys the scalars rows.
struct EmbeddedEngine::StoredRow {
    std::int64_t rowID = 0;
    std::string name;
    std::string type;
    std::map<std::string, FieldValue> fields;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::string tag;
};

// BEGIN IMMEDIATE ... COMMIT for writes, or BEGIN ... COMMIT around reads that
// must see one state of the file; rolled back when left by an exception.
class EmbeddedEngine::Transaction {
public:
    enum class Kind { write, read };
    explicit Transaction(EmbeddedEngine& engine, Kind kind = Kind::write) : engine_(engine) {
        // IMMEDIATE takes the write lock at the start, so a competing writer is met at BEGIN,
        // under the busy timeout, and not midway after the reads. A read transaction uses a
        // deferred BEGIN, which takes no write lock.
        engine_.exec(kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    ~Transaction() {
        // sqlite3_exec is called directly and its result is ignored, so the destructor never
        // throws while another exception is leaving.
        if (!done_) sqlite3_exec(engine_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        engine_.exec("COMMIT");
        done_ = true;
    }

private:
    EmbeddedEngine& engine_;
    bool done_ = false;
};

// With openNow, a failure to open is only logged by ensureOpen. The engine is returned anyway, and
// the next call tries to open again.
std::shared_ptr<EmbeddedEngine> EmbeddedEngine::make(const Configuration& configuration, bool openNow) {
    std::shared_ptr<EmbeddedEngine> engine(new EmbeddedEngine(configuration));
    if (openNow) engine->openIfNeeded();
    return engine;
}

EmbeddedEngine::EmbeddedEngine(Configuration configuration)
    : configuration_(std::move(configuration)),
      makesMissingFile_(configuration_.makesMissingFile),
      random_(std::random_device()()) {
    // 16 random bytes in hex mark this engine's rows in pushes and kv, so readChanges can skip
    // what this engine wrote itself.
    deviceID_ = randomHex(16);
}

EmbeddedEngine::~EmbeddedEngine() { closeDatabase(); }

std::optional<Error> EmbeddedEngine::openIfNeeded() {
    std::lock_guard lock(mutex_);
    return ensureOpen();
}

std::optional<Error> EmbeddedEngine::ensureOpen() {
    // The caller holds mutex_. Once close() has run, nothing opens the file again.
    if (closed_) return Error::make(ErrorCode::operationCancelled, "the cloud file was closed as the program quits");
    if (db_) return std::nullopt;
    auto failure = tryOpen();
    if (!failure) {
        // The recovery is logged only when a failure was logged before it.
        if (toldFailure_) Log::error("the cloud file " + configuration_.file.string() + " is used again");
        toldFailure_.reset();
        return std::nullopt;
    }
    // Told when it begins or changes, not at every retry of every caller.
    if (failure->description != toldFailure_) {
        Log::error(failure->description);
        toldFailure_ = failure->description;
    }
    // Every failure returned is marked, including repeats that are not logged now, so callers do
    // not log it again.
    failure->alreadyLogged = true;
    return failure;
}

// The reason a used file cannot be opened, as text, or nothing. A size that cannot be read counts
// as not empty.
std::optional<std::string> EmbeddedEngine::missingOrEmpty() const {
    std::error_code error;
    const auto status = std::filesystem::status(configuration_.file, error);
    if (!std::filesystem::exists(status)) {
        return "is not there (moved, or its folder not mounted); no new one is made in its place";
    }
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(configuration_.file, error) == 0 &&
        !error) {
        return "is empty (as a sync tool's placeholder leaves it); it is not made a new cloud";
    }
    return std::nullopt;
}

std::optional<Error> EmbeddedEngine::tryOpen() {
    // A file this device has used and cannot use is an outage, as of a
    // server that cannot be reached: tried again later, nothing made meanwhile.
    const bool used = !makesMissingFile_;
    // A used file that is missing or broken reports networkFailure, so callers treat it as a
    // passing outage; a new file that fails reports serviceUnavailable.
    const ErrorCode unusable = used ? ErrorCode::networkFailure : ErrorCode::serviceUnavailable;
    const std::string name = "the cloud file " + configuration_.file.string();
    if (used) {
        if (auto problem = missingOrEmpty()) return Error::make(unusable, name + " " + *problem);
    } else if (configuration_.file.has_parent_path()) {
        std::error_code ignored;
        // The folders for a new file are made first; a failure here shows up as the open's error.
        std::filesystem::create_directories(configuration_.file.parent_path(), ignored);
    }
    // Without SQLITE_OPEN_CREATE, opening a used file that has vanished fails instead of making an
    // empty one.
    const int create = used ? 0 : SQLITE_OPEN_CREATE;
    // NOMUTEX drops SQLite's own connection mutex; mutex_ serializes the calls on db_ instead.
    const int opened = sqlite3_open_v2(configuration_.file.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | create | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails. Its message is taken first,
        // and then the handle is closed.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
        closeDatabase();
        return Error::make(unusable, "cannot open " + name + ": " + reason);
    }
    // A call that meets another program's write waits this long before it gets SQLITE_BUSY.
    sqlite3_busy_timeout(db_, static_cast<int>(configuration_.busyTimeout.count()));
    try {
        if (auto problem = openDatabase()) {
            closeDatabase();
            return Error::make(unusable, name + " " + *problem + "; it is left as it is");
        }
    } catch (const SqliteFailure& failure) {
        closeDatabase();
        // A file that is not SQLite fails on the first read in openDatabase.
        if (failure.code() == SQLITE_NOTADB) {
            return Error::make(unusable, name + " is not a database; it is left as it is");
        }
        // Busy at open means another program's write is under way. It is reported as zoneBusy so
        // it is retried, not as a broken file.
        if (failure.code() == SQLITE_BUSY || failure.code() == SQLITE_LOCKED) return errorFrom(failure);
        return Error::make(unusable, "cannot use " + name + ": " + failure.what());
    }
    // From here on the file counts as used, and no later open in this engine creates it.
    makesMissingFile_ = false;
    // The file is noted only after a successful open. From then on, a later start does not make
    // this file if it goes missing.
    if (configuration_.notesFileUsed) Configuration::noteFileUsed(configuration_.file);
    return std::nullopt;
}

// Returns the reason the file is refused, as text, or nothing when the file is ready. SQL failures
// are thrown as SqliteFailure for tryOpen to sort.
std::optional<std::string> EmbeddedEngine::openDatabase() {
    // Read before anything is written: a file that holds no cloud stays as it is.
    std::set<std::string> tables;
    {
        SqliteStatement select(db_, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (select.step()) tables.insert(select.text(0));
    }
    // A file with meta and records is a cloud. A database with other tables only is always refused
    // and left untouched. A database with no tables becomes a cloud only when this device has not
    // used the file; otherwise it is refused too.
    const bool cloud = tables.contains("meta") && tables.contains("records");
    if (!cloud && !tables.empty()) return std::string("is a database of another kind, without the cloud's tables");
    if (!cloud && !makesMissingFile_) return std::string("is a database without the cloud's tables");
    // WAL lets other processes read while one writes. NORMAL syncs to disk at checkpoints rather
    // than at each commit.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // The field index of a large mirror outgrows SQLite's small default cache.
    exec("PRAGMA cache_size=-32768");
    // Up to 268435456 bytes, which is 256 MiB, of the file are read through memory mapping.
    exec("PRAGMA mmap_size=268435456");
    // A complete cloud needs no write to open, so another program's write
    // under way does not hold the open up.
    const bool complete = std::all_of(std::begin(cloudTables), std::end(cloudTables),
                                      [&](const char* table) { return tables.contains(table); });
    // createSchema uses IF NOT EXISTS throughout, so a file with only part of the tables is
    // completed and the rest are kept.
    if (!complete) createSchema();
    // The cursors start at the file's present end, so pushes and values written before this open
    // are not delivered as changes.
    startCursors();
    return std::nullopt;
}

void EmbeddedEngine::closeDatabase() {
    // The cached statements are finalized first, because sqlite3_close refuses to close a
    // connection that still has them. Closing a null handle does nothing.
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
}

void EmbeddedEngine::close() {
    // When mutex_ cannot be had as closeWait allows, a call is still running; the file is left
    // open and the engine is not marked closed.
    std::unique_lock lock(mutex_, closeWait);
    if (!lock.owns_lock()) {
        Log::error("the cloud file " + configuration_.file.string() + " is still in use at quit: its log stays beside it");
        return;
    }
    // Set even when the file never opened, so a later call fails as cancelled instead of opening
    // it.
    closed_ = true;
    if (!db_) return;
    // Another program that uses the file is never waited for: what it
    // holds in the log stays there, and the last program to close the
    // file folds it in.
    sqlite3_busy_timeout(db_, 0);
    // TRUNCATE folds the log into the file and cuts the log to zero when no other connection is in
    // the way. With no busy wait, it otherwise gives up at once.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    closeDatabase();
}

// Runs SQL that returns no rows. Any failure becomes a thrown SqliteFailure carrying SQLite's
// message, and the message SQLite allocated is freed.
void EmbeddedEngine::exec(const char* sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(result);
        sqlite3_free(message);
        throw SqliteFailure(result, text);
    }
}

// Statements are cached by their exact SQL text for the life of the connection, and a cached one
// is reset before it is handed out again. Each distinct SQL that runQuery builds gets its own
// entry. A caller must not hold two uses of one text at once, since the second call resets the
// first.
SqliteStatement& EmbeddedEngine::statement(const std::string& sql) {
    auto& slot = statements_[sql];
    if (!slot) {
        slot = std::make_unique<SqliteStatement>(db_, sql);
    } else {
        slot->reset();
    }
    return *slot;
}

// Every statement runs in one write transaction, so a failure leaves no half-made schema.
void EmbeddedEngine::createSchema() {
    Transaction transaction(*this);
    exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value)");
    // A record name is unique within its database and owner. fields holds FieldCodec's encoding,
    // created and modified are in microseconds, and tag is the change tag.
    exec("CREATE TABLE IF NOT EXISTS records(id INTEGER PRIMARY KEY, db INTEGER NOT NULL, owner TEXT NOT NULL,"
         " name TEXT NOT NULL, type TEXT NOT NULL, fields BLOB NOT NULL, created INTEGER NOT NULL,"
         " modified INTEGER NOT NULL, tag TEXT NOT NULL, UNIQUE(db, owner, name))");
    // Serves queries with no field predicate: the rows of one type, in name order.
    exec("CREATE INDEX IF NOT EXISTS records_type ON records(db, owner, type, name)");
    // The single-valued fields, for matching and sorting. Each row also
    // names its record's space (database, owner, type) and record name, so
    // a query reads the index alone until it has its page.
    exec("CREATE TABLE IF NOT EXISTS spaces(id INTEGER PRIMARY KEY, db INTEGER NOT NULL, owner TEXT NOT NULL,"
         " type TEXT NOT NULL, UNIQUE(db, owner, type))");
    // Keyed by record and field, with one row per single-valued field and no rowid.
    exec("CREATE TABLE IF NOT EXISTS scalars(record INTEGER NOT NULL, key TEXT NOT NULL, space INTEGER NOT NULL,"
         " name TEXT NOT NULL, kind INTEGER NOT NULL, value, PRIMARY KEY(record, key)) WITHOUT ROWID");
    // Matching a field's value within one space, and walking it sorted, read this index alone.
    // kind and name follow the value, so equal values stay apart by type and come out in name
    // order.
    exec("CREATE INDEX IF NOT EXISTS scalars_value ON scalars(key, space, value, kind, name)");
    exec("CREATE TABLE IF NOT EXISTS assets(key TEXT PRIMARY KEY, bytes BLOB NOT NULL)");
    exec("CREATE TABLE IF NOT EXISTS subscriptions(db INTEGER NOT NULL, owner TEXT NOT NULL, id TEXT NOT NULL,"
         " type TEXT NOT NULL, body TEXT NOT NULL, PRIMARY KEY(db, owner, id))");
    exec("CREATE INDEX IF NOT EXISTS subscriptions_type ON subscriptions(db, type)");
    // AUTOINCREMENT never hands a seq out again, so seq only grows, which the readers'
    // forward-only cursors rely on.
    exec("CREATE TABLE IF NOT EXISTS pushes(seq INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL,"
         " writer TEXT NOT NULL, db INTEGER NOT NULL, subscription TEXT NOT NULL, payload TEXT NOT NULL)");
    // One row per account and key. A NULL value marks a removal, seq orders the writes across the
    // whole file, and writer names the device.
    exec("CREATE TABLE IF NOT EXISTS kv(account TEXT NOT NULL, key TEXT NOT NULL, value TEXT, seq INTEGER NOT NULL,"
         " writer TEXT NOT NULL, PRIMARY KEY(account, key))");
    // readChanges reads the rows past its cursor by seq.
    exec("CREATE INDEX IF NOT EXISTS kv_seq ON kv(seq)");
    auto& version = statement("INSERT OR IGNORE INTO meta(key, value) VALUES('schema', ?)");
    version.bind(1, std::int64_t(schemaVersion));
    version.step();
    transaction.commit();
}

// Reads the present ends of pushes and kv, and the data version, as the points from which changes
// are counted.
void EmbeddedEngine::startCursors() {
    auto& pushes = statement("SELECT COALESCE(MAX(seq), 0) FROM pushes");
    pushes.step();
    pushCursor_ = pushes.integer(0);
    pushes.reset();
    auto& kv = statement("SELECT COALESCE(MAX(seq), 0) FROM kv");
    kv.step();
    keyValueCursor_ = kv.integer(0);
    kv.reset();
    // data_version changes when another connection commits to the file, and not for this
    // connection's own commits.
    auto& version = statement("PRAGMA data_version");
    version.step();
    dataVersion_ = version.integer(0);
    version.reset();
}

std::string EmbeddedEngine::owner(DatabaseScope scope) const {
    // Public records have an empty owner, which all accounts share; private records belong to the
    // configured account.
    return scope == DatabaseScope::privateScope ? configuration_.account : std::string();
}

// Each byte gives two digits, high nibble first. randomHex(16) is 32 characters, the form AssetKey
// accepts, and randomHex(8) gives the 16-character change tags.
std::string EmbeddedEngine::randomHex(int bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned>(random_() & 0xff);
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

// Keeps modified times strictly rising within a record. Example: with previous 1000, a clock of
// 990 gives 1001 and a clock of 1200 gives 1200.
Date EmbeddedEngine::nextDate(std::optional<std::int64_t> previousMicroseconds) {
    std::int64_t now = FieldCodec::microseconds(std::chrono::system_clock::now());
    if (previousMicroseconds && now <= *previousMicroseconds) now = *previousMicroseconds + 1;
    return FieldCodec::date(now);
}

// Reads one record of the database and owner with its fields decoded, or nothing when there is
// none. Undecodable fields throw as SQLITE_CORRUPT, which aborts the whole call like any SQL
// failure.
std::optional<EmbeddedEngine::StoredRow> EmbeddedEngine::storedRow(DatabaseScope scope, const std::string& name) {
    auto& select = statement(
        "SELECT id, type, fields, created, modified, tag FROM records WHERE db = ? AND owner = ? AND name = ?");
    select.bind(1, std::int64_t(scope)).bind(2, owner(scope)).bind(3, name);
    if (!select.step()) return std::nullopt;
    StoredRow row;
    row.rowID = select.integer(0);
    row.name = name;
    row.type = select.text(1);
    const auto bytes = select.blob(2);
    auto fields = FieldCodec::decode(bytes.data(), bytes.size());
    if (!fields) throw SqliteFailure(SQLITE_CORRUPT, "unreadable fields of record " + name);
    row.fields = std::move(*fields);
    row.created = select.integer(3);
    row.modified = select.integer(4);
    row.tag = select.text(5);
    // An unfinished statement would hold its read snapshot open.
    select.reset();
    return row;
}

// Returns the cache path of an asset, writing the file from the assets table when the path is
// absent. A key with no bytes in the table still gives the path, though no file is there.
std::filesystem::path EmbeddedEngine::assetFile(const std::string& assetKey) {
    const auto path = configuration_.assetCacheDirectory / assetKey;
    std::error_code error;
    if (std::filesystem::exists(path, error)) return path;
    // Not cached, or the cached file was removed: write it again.
    auto& select = statement("SELECT bytes FROM assets WHERE key = ?");
    select.bind(1, assetKey);
    if (!select.step()) return path;
    std::filesystem::create_directories(configuration_.assetCacheDirectory, error);
    // The bytes go to a randomly named partial file, which is then renamed into place. A reader
    // does not meet a half-written asset, and two writers do not write into one file.
    const auto partial = path.string() + "." + randomHex(4) + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const auto bytes = select.blob(0);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    select.reset();
    std::filesystem::rename(partial, path, error);
    return path;
}

// Asset fields hold keys as stored. A key that is not well formed is dropped from the fields and
// never joined to the cache folder; every other asset's key is replaced by its cache path.
std::map<std::string, FieldValue> EmbeddedEngine::materialized(std::map<std::string, FieldValue> fields) {
    for (auto field = fields.begin(); field != fields.end();) {
        auto* asset = std::get_if<Asset>(&field->second);
        if (asset && !AssetKey::isWellFormed(asset->fileURL.string())) {
            field = fields.erase(field);
            continue;
        }
        if (asset) asset->fileURL = assetFile(asset->fileURL.string());
        ++field;
    }
    return fields;
}

// With desiredKeys, only the named fields that exist are copied; without it, all fields are. The
// created time, modified time and tag are the stored ones.
Record EmbeddedEngine::recordFromRow(const StoredRow& row, const std::optional<std::vector<std::string>>& desiredKeys) {
    Record record(row.type, RecordID(row.name));
    std::map<std::string, FieldValue> fields;
    if (desiredKeys) {
        for (const auto& key : *desiredKeys) {
            if (const auto found = row.fields.find(key); found != row.fields.end()) fields.insert(*found);
        }
    } else {
        fields = row.fields;
    }
    record.setFieldsFromServer(materialized(std::move(fields)));
    record.setServerFields(FieldCodec::date(row.created), FieldCodec::date(row.modified), row.tag);
    return record;
}

// Reads the whole file and stores its bytes under a new random key, so each save of an asset field
// stores a new copy, even of the same bytes. An unreadable file throws std::runtime_error, which
// saveOne turns into an error for that record.
std::string EmbeddedEngine::storeAsset(const Asset& asset) {
    std::ifstream in(asset.fileURL, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the asset file " + asset.fileURL.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = randomHex(16);
    auto& insert = statement("INSERT INTO assets(key, bytes) VALUES(?, ?)");
    insert.bind(1, key).bindBlob(2, bytes);
    insert.step();
    return key;
}

// Looks up each ID on its own. IDs that are absent come back as a partial failure keyed by record
// name, next to the records found.
EmbeddedEngine::FetchResult EmbeddedEngine::fetch(DatabaseScope scope, const std::vector<RecordID>& ids,
                                                  const std::optional<std::vector<std::string>>& desiredKeys) {
    std::lock_guard lock(mutex_);
    if (auto unusable = ensureOpen()) return {{}, std::move(unusable)};
    FetchResult result;
    std::vector<std::pair<std::string, Error>> missing;
    try {
        for (const auto& id : ids) {
            // Only the default zone holds records here, so an ID in another zone counts as
            // missing.
            const auto row = id.zoneName == RecordID::defaultZoneName ? storedRow(scope, id.recordName) : std::nullopt;
            if (row) {
                result.records.insert_or_assign(id, recordFromRow(*row, desiredKeys));
            } else {
                missing.emplace_back(id.recordName,
                                     Error::make(ErrorCode::unknownItem, "no record named " + id.recordName));
            }
        }
    } catch (const SqliteFailure& failure) {
        // A SQL failure drops the records already found, and the call fails as a whole.
        return {{}, errorFrom(failure)};
    }
    if (!missing.empty()) result.error = partial(std::move(missing));
    return result;
}

// Checks and writes one record within the caller's lock and transaction, appending it to saved on
// success. A returned error is for this record alone; a thrown SqliteFailure ends the caller's
// whole batch.
std::optional<Error> EmbeddedEngine::saveOne(DatabaseScope scope, const Record& record, std::vector<Record>& saved) {
    if (const auto problem = RecordChecks::problem(record)) return invalid(*problem);
    const auto& name = record.recordID().recordName;
    // The quick estimate rejects an oversized record before any stored row is read; the encoded
    // size is checked again after merging.
    if (RecordChecks::leastSize(record) > maximumRecordBytes) {
        return Error::make(ErrorCode::limitExceeded, "record " + name + " is larger than 16 MB");
    }
    const auto row = storedRow(scope, name);
    if (row) {
        if (row->type != record.recordType()) return invalid("record " + name + " is of type " + row->type);
        // A save must carry the tag the stored row has. Otherwise it fails and hands back the
        // stored record to merge with. A new name accepts any tag.
        if (record.recordChangeTag() != row->tag) {
            auto error = Error::make(ErrorCode::serverRecordChanged, "record " + name + " changed on the server");
            error.serverRecord = std::make_shared<const Record>(recordFromRow(*row, std::nullopt));
            return error;
        }
    }
    // Only the changed keys are applied over the stored fields, so another device's change to a
    // different field survives; a new record takes all its fields. Example: stored {a:1, b:2} with
    // a save that changes a to 5 gives {a:5, b:2}.
    std::map<std::string, FieldValue> fields = row ? row->fields : std::map<std::string, FieldValue>();
    std::set<std::string> keys = record.changedKeys();
    if (!row) {
        for (const auto& [key, value] : record.fields()) keys.insert(key);
    }
    for (const auto& key : keys) {
        const FieldValue* value = record.value(key);
        // A changed key with no value is a removal.
        if (!value) {
            fields.erase(key);
        } else if (const auto* asset = std::get_if<Asset>(value)) {
            try {
                fields.insert_or_assign(key, Asset{storeAsset(*asset)});
            } catch (const std::runtime_error& unreadable) {
                // SqliteFailure is itself a runtime_error, so it is rethrown to fail the batch; an
                // unreadable asset file fails this record only.
                if (dynamic_cast<const SqliteFailure*>(&unreadable)) throw;
                return invalid(unreadable.what());
            }
        } else {
            fields.insert_or_assign(key, *value);
        }
    }
    const std::string encoded = FieldCodec::encode(fields);
    if (encoded.size() > maximumRecordBytes) {
        return Error::make(ErrorCode::limitExceeded, "record " + name + " is larger than 16 MB");
    }
    const Date modified = nextDate(row ? std::optional(row->modified) : std::nullopt);
    // A new record's created time equals its first modified time.
    const Date created = row ? FieldCodec::date(row->created) : modified;
    // A new random tag marks each saved version.
    const std::string tag = randomHex(8);
    std::int64_t rowID = 0;
    if (row) {
        auto& update = statement("UPDATE records SET fields = ?, modified = ?, tag = ? WHERE id = ?");
        update.bindBlob(1, encoded).bind(2, FieldCodec::microseconds(modified)).bind(3, tag).bind(4, row->rowID);
        update.step();
        rowID = row->rowID;
    } else {
        auto& insert = statement(
            "INSERT INTO records(db, owner, name, type, fields, created, modified, tag) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, std::int64_t(scope)).bind(2, owner(scope)).bind(3, name).bind(4, record.recordType());
        insert.bindBlob(5, encoded).bind(6, FieldCodec::microseconds(created)).bind(7, FieldCodec::microseconds(modified));
        insert.bind(8, tag);
        insert.step();
        rowID = sqlite3_last_insert_rowid(db_);
    }
    // The scalars rows are rebuilt from the merged fields under the type's space, which is made on
    // first use.
    writeScalars(rowID, *spaceID(scope, record.recordType(), true), name, fields);
    Record stored(record.recordType(), record.recordID());
    stored.setFieldsFromServer(fields);
    stored.setServerFields(created, modified, tag);
    // Pushes are matched against the stored fields while the asset fields still hold keys. Only
    // after that are the assets turned into cache paths for the caller.
    firePushes(scope, stored, !row);
    stored.setFieldsFromServer(materialized(std::move(fields)));
    saved.push_back(std::move(stored));
    return std::nullopt;
}

// The ID of the (database, owner, type) space. With make false, this is nothing when no record of
// the type was ever saved there.
std::optional<std::int64_t> EmbeddedEngine::spaceID(DatabaseScope scope, const std::string& type, bool make) {
    auto& select = statement("SELECT id FROM spaces WHERE db = ? AND owner = ? AND type = ?");
    select.bind(1, std::int64_t(scope)).bind(2, owner(scope)).bind(3, type);
    if (select.step()) {
        const auto id = select.integer(0);
        select.reset();
        return id;
    }
    if (!make) return std::nullopt;
    auto& insert = statement("INSERT INTO spaces(db, owner, type) VALUES(?, ?, ?)");
    insert.bind(1, std::int64_t(scope)).bind(2, owner(scope)).bind(3, type);
    insert.step();
    return sqlite3_last_insert_rowid(db_);
}

// All scalars rows of the record are replaced, so a field that is removed or turned into a list
// loses its row.
void EmbeddedEngine::writeScalars(std::int64_t rowID, std::int64_t space, const std::string& name,
                                  const std::map<std::string, FieldValue>& fields) {
    auto& clear = statement("DELETE FROM scalars WHERE record = ?");
    clear.bind(1, rowID);
    clear.step();
    for (const auto& [key, value] : fields) {
        const auto indexed = scalar(value);
        if (!indexed) continue;
        auto& insert =
            statement("INSERT INTO scalars(record, key, space, name, kind, value) VALUES(?, ?, ?, ?, ?, ?)");
        insert.bind(1, rowID).bind(2, key).bind(3, space).bind(4, name);
        insert.bind(5, std::int64_t(indexed->first)).bind(6, indexed->second);
        insert.step();
    }
}

// Writes a push row for each subscription of the record's type whose options fire on this event
// and whose predicate matches. In the private database only the account's own subscriptions count.
// In the public database every account's subscriptions count, and each push goes to the
// subscription's owner.
void EmbeddedEngine::firePushes(DatabaseScope scope, const Record& record, bool created) {
    auto& select = statement(
        "SELECT owner, body FROM subscriptions WHERE db = ? AND type = ? AND (owner = ? OR ? = 1)");
    select.bind(1, std::int64_t(scope)).bind(2, record.recordType()).bind(3, owner(scope));
    select.bind(4, std::int64_t(scope == DatabaseScope::publicScope ? 1 : 0));
    std::vector<std::pair<std::string, std::string>> pushes;
    while (select.step()) {
        // A body that does not decode is skipped.
        const auto subscription = FieldJson::decodeSubscription(json::parse(select.text(1), nullptr, false));
        if (!subscription) continue;
        const unsigned wanted = created ? firesOnRecordCreation : firesOnRecordUpdate;
        if (!(subscription->options & wanted) || !subscription->predicate.matches(record)) continue;
        const auto& info = subscription->notificationInfo;
        Notification notification;
        notification.subscriptionID = subscription->subscriptionID;
        notification.databaseScope = scope;
        notification.recordID = record.recordID();
        // Only the desired fields that exist and are not assets go into the notification.
        for (const auto& key : info.desiredKeys.value_or(std::vector<std::string>())) {
            const FieldValue* value = record.value(key);
            if (value && !std::holds_alternative<Asset>(*value)) notification.recordFields.emplace(key, *value);
        }
        notification.alertTitle = filled(info.titleLocalizationKey, info.titleLocalizationArgs, record);
        notification.alertBody = filled(info.alertLocalizationKey, info.alertLocalizationArgs, record);
        notification.soundName = info.soundName;
        notification.category = info.category;
        notification.contentAvailable = info.shouldSendContentAvailable;
        notification.mutableContent = info.shouldSendMutableContent;
        pushes.emplace_back(select.text(0), FieldJson::encode(notification).dump());
    }
    // The rows are inserted after the subscriptions query has run out of rows.
    for (const auto& [account, payload] : pushes) {
        auto& insert =
            statement("INSERT INTO pushes(account, writer, db, subscription, payload) VALUES(?, ?, ?, ?, ?)");
        const auto id = json::parse(payload)["subscription"].get<std::string>();
        // The writer is this device, so its own readChanges skips the push.
        insert.bind(1, account).bind(2, deviceID_).bind(3, std::int64_t(scope)).bind(4, id).bind(5, payload);
        insert.step();
    }
}

// Runs the saves, then the removals, in one write transaction. A record that fails its checks is
// listed in a partial failure while the others still commit, and any SQL failure rolls back
// everything. Each ID to remove is reported deleted, whether or not a record had that name.
EmbeddedEngine::ModifyResult EmbeddedEngine::modify(DatabaseScope scope, const std::vector<Record>& save,
                                                    const std::vector<RecordID>& remove) {
    std::lock_guard lock(mutex_);
    if (auto unusable = ensureOpen()) return {{}, {}, std::move(unusable)};
    ModifyResult result;
    std::vector<std::pair<std::string, Error>> failures;
    try {
        Transaction transaction(*this);
        for (const auto& record : save) {
            if (auto failure = saveOne(scope, record, result.saved)) {
                failures.emplace_back(record.recordID().recordName, std::move(*failure));
            }
        }
        for (const auto& id : remove) {
            // The record's scalars rows go first, found through its row, since they are keyed by
            // row id.
            auto& erase = statement(
                "DELETE FROM scalars WHERE record IN (SELECT id FROM records WHERE db = ? AND owner = ? AND name = ?)");
            erase.bind(1, std::int64_t(scope)).bind(2, owner(scope)).bind(3, id.recordName);
            erase.step();
            auto& eraseRecord = statement("DELETE FROM records WHERE db = ? AND owner = ? AND name = ?");
            eraseRecord.bind(1, std::int64_t(scope)).bind(2, owner(scope)).bind(3, id.recordName);
            eraseRecord.step();
            result.deleted.push_back(id);
        }
        transaction.commit();
    } catch (const SqliteFailure& failure) {
        return {{}, {}, errorFrom(failure)};
    }
    if (!failures.empty()) result.error = partial(std::move(failures));
    return result;
}

EmbeddedEngine::PageResult EmbeddedEngine::query(DatabaseScope scope, const Query& query, const QueryOptions& options,
                                                 const Database::RecordCallback& onRecord,
                                                 const Operation& operation) {
    // These checks run before the lock, so a malformed query fails without touching the file.
    if (!Record::isValidFieldName(query.recordType)) return {std::nullopt, invalid("invalid record type")};
    if (const auto problem = query.predicate.problem()) return {std::nullopt, invalid(*problem)};
    if (query.sort && !Record::isValidFieldName(query.sort->key)) return {std::nullopt, invalid("invalid sort key")};
    std::unique_lock lock(mutex_);
    if (auto unusable = ensureOpen()) return {std::nullopt, std::move(unusable)};
    auto page = runQuery(scope, QueryState{query, std::nullopt}, options);
    lock.unlock();
    return deliver(std::move(page), onRecord, operation);
}

EmbeddedEngine::PageResult EmbeddedEngine::query(DatabaseScope scope, const Cursor& cursor, const QueryOptions& options,
                                                 const Database::RecordCallback& onRecord,
                                                 const Operation& operation) {
    std::unique_lock lock(mutex_);
    if (auto unusable = ensureOpen()) return {std::nullopt, std::move(unusable)};
    // A cursor carries its database and owner. One from another scope or account, or a damaged
    // one, is refused.
    const auto state = decodeCursor(scope, cursor.token());
    if (!state) return {std::nullopt, invalid("the cursor does not belong to this database")};
    auto page = runQuery(scope, *state, options);
    lock.unlock();
    return deliver(std::move(page), onRecord, operation);
}

// Hands the page's records out without the engine's lock, so a record
// callback may use the engine (or the synced store) itself.
EmbeddedEngine::PageResult EmbeddedEngine::deliver(Page page, const Database::RecordCallback& onRecord,
                                                   const Operation& operation) {
    // Cancellation is checked before each record. A cancelled run gives no cursor, so it cannot be
    // resumed.
    if (page.error) return {std::nullopt, std::move(page.error)};
    for (const auto& record : page.records) {
        if (operation.isCancelled()) return {std::nullopt, Error::cancelled()};
        onRecord(record);
    }
    return {std::move(page.cursor), std::nullopt};
}

// Builds one SQL statement for the query and position, and reads the IDs and sort values of at
// most limit+1 rows in one read snapshot. It then loads the first limit records by ID and returns
// them, with a cursor only when a further row was seen.
EmbeddedEngine::Page EmbeddedEngine::runQuery(DatabaseScope scope, const QueryState& state,
                                              const QueryOptions& options) {
    const Query& query = state.query;
    const std::size_t pageSize = std::max<std::size_t>(configuration_.pageSize, 1);
    // Example: pageSize 100 gives 100 with resultsLimit 0, 30 with 30, and 100 with 500; a
    // pageSize of 0 counts as 1.
    const std::size_t limit = options.resultsLimit == 0 ? pageSize : std::min(options.resultsLimit, pageSize);
    std::vector<SqliteValue> binds;
    const auto& predicate = query.predicate;
    const bool byField =
        predicate.kind() == Predicate::Kind::fieldEquals || predicate.kind() == Predicate::Kind::fieldIn;
    // An empty list matches nothing.
    if (predicate.kind() == Predicate::Kind::fieldIn && predicate.values().empty()) return Page();
    // Matching by field reads the field index alone (never every record of
    // the type); the page's records are read by ID afterwards.
    const char* idColumn = byField ? "f.record" : "r.id";
    const char* nameColumn = byField ? "f.name" : "r.name";
    std::optional<std::int64_t> space;
    if (byField) {
        // A type never saved in this space has no scalars rows, so the page is empty.
        space = spaceID(scope, query.recordType, false);
        if (!space) return Page();
    }
    std::string sql = std::string("SELECT ") + idColumn + ", " + nameColumn + (query.sort ? ", s.value" : ", NULL");
    sql += byField ? " FROM scalars f" : " FROM records r";
    if (query.sort) {
        // LEFT JOIN keeps records without the sort field, with s.value NULL.
        sql += std::string(" LEFT JOIN scalars s ON s.record = ") + idColumn + " AND s.key = ?";
        binds.emplace_back(query.sort->key);
    }
    if (byField) {
        sql += " WHERE f.key = ? AND f.space = ?";
        binds.insert(binds.end(), {predicate.key(), *space});
    } else {
        sql += " WHERE r.db = ? AND r.owner = ? AND r.type = ?";
        binds.insert(binds.end(), {std::int64_t(scope), owner(scope), query.recordType});
    }
    if (predicate.kind() == Predicate::Kind::fieldEquals) {
        const auto indexed = scalar(predicate.value());
        // kind must match too, so integer 1 does not match true.
        sql += " AND f.value = ? AND f.kind = ?";
        binds.insert(binds.end(), {indexed->second, std::int64_t(indexed->first)});
    } else if (predicate.kind() == Predicate::Kind::fieldIn) {
        // One bound list, whatever its length: a value each would pass
        // SQLite's limit of bound values.
        sql += " AND f.kind = ? AND f.value IN (SELECT value FROM json_each(?))";
        // A list matches text values only.
        binds.emplace_back(std::int64_t(scalarText));
        // Bytes that are not valid UTF-8 are replaced rather than making dump throw.
        binds.emplace_back(json(predicate.values()).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // This predicate is never byField, so r.name exists here.
    if (predicate.kind() == Predicate::Kind::recordIDEquals) {
        sql += " AND r.name = ?";
        binds.emplace_back(predicate.recordID().recordName);
    }
    // Each page starts just past the last record handed out, by sort value then name, so rows
    // inserted or removed meanwhile do not shift it.
    if (state.after) {
        const auto& after = *state.after;
        const std::string name = nameColumn;
        if (!query.sort) {
            sql += " AND " + name + " > ?";
            binds.emplace_back(after.name);
        } else if (after.missing) {
            // The last record had no sort field. What remains are the later names among the
            // records without that field, since those come last.
            sql += " AND s.value IS NULL AND " + name + " > ?";
            binds.emplace_back(after.name);
        } else {
            // Example, ascending, with last value 5 and name "b": next come value 5 with names
            // after "b", then values above 5, then the records without the field. Descending flips
            // the value test, but names still rise.
            const std::string beyond = query.sort->ascending ? ">" : "<";
            sql += " AND (s.value IS NULL OR s.value " + beyond + " ? OR (s.value = ? AND " + name + " > ?))";
            binds.insert(binds.end(), {after.value, after.value, after.name});
        }
    }
    if (query.sort) {
        // s.value IS NULL is 0 for records that have the field, so records without it come last in
        // either direction; the name breaks ties.
        sql += query.sort->ascending ? " ORDER BY s.value IS NULL, s.value ASC, " : " ORDER BY s.value IS NULL, s.value DESC, ";
        sql += nameColumn;
    } else {
        sql += std::string(" ORDER BY ") + nameColumn;
    }
    sql += " LIMIT ?";
    // One row past the page tells whether more rows follow.
    binds.emplace_back(std::int64_t(limit + 1));

    try {
        // One snapshot for the page, though other processes write meanwhile.
        Transaction transaction(*this, Transaction::Kind::read);
        auto& select = statement(sql);
        for (std::size_t i = 0; i < binds.size(); ++i) select.bind(static_cast<int>(i + 1), binds[i]);
        std::vector<std::tuple<std::int64_t, std::string, SqliteValue>> found;
        bool more = false;
        while (select.step()) {
            // The extra row is not kept; it only sets more.
            if (found.size() == limit) {
                more = true;
                break;
            }
            found.emplace_back(select.integer(0), select.text(1), select.value(2));
        }
        select.reset();
        std::vector<std::pair<StoredRow, SqliteValue>> rows;
        auto& load = statement("SELECT type, fields, created, modified, tag FROM records WHERE id = ?");
        for (auto& [rowID, name, sortValue] : found) {
            load.reset();
            load.bind(1, rowID);
            // A row whose record does not load, or whose fields do not decode, is left out without
            // failing the page.
            if (!load.step()) continue;
            StoredRow row;
            row.rowID = rowID;
            row.name = std::move(name);
            row.type = load.text(0);
            const auto bytes = load.blob(1);
            auto fields = FieldCodec::decode(bytes.data(), bytes.size());
            if (!fields) continue;
            row.fields = std::move(*fields);
            row.created = load.integer(2);
            row.modified = load.integer(3);
            row.tag = load.text(4);
            rows.emplace_back(std::move(row), std::move(sortValue));
        }
        load.reset();
        // Records are built after the snapshot ends; recordFromRow may read the assets table and
        // write cache files.
        transaction.commit();
        Page page;
        std::optional<Position> last;
        for (const auto& [row, sortValue] : rows) {
            page.records.push_back(recordFromRow(row, options.desiredKeys));
            // last follows the final record kept, and a NULL sort value marks it missing.
            last = Position{std::holds_alternative<std::monostate>(sortValue), sortValue, row.name};
        }
        // No cursor is given when nothing more was seen; the next page starts from last.
        if (more && last) page.cursor = Cursor(encodeCursor(scope, QueryState{query, last}));
        return page;
    } catch (const SqliteFailure& failure) {
        Page page;
        page.error = errorFrom(failure);
        return page;
    }
}

// The cursor is plain JSON naming the engine, database, owner, record type, predicate, sort and
// position.
std::string EmbeddedEngine::encodeCursor(DatabaseScope scope, const QueryState& state) const {
    json token = {{"engine", "embedded"},
                  {"scope", static_cast<int>(scope)},
                  {"owner", owner(scope)},
                  {"type", state.query.recordType},
                  {"predicate", FieldJson::encode(state.query.predicate)}};
    if (state.query.sort) token["sort"] = {{"key", state.query.sort->key}, {"ascending", state.query.sort->ascending}};
    if (state.after) {
        token["after"] = {{"missing", state.after->missing},
                          {"value", sqliteToJson(state.after->value)},
                          {"name", state.after->name}};
    }
    return token.dump();
}

// Rebuilds a QueryState only if every part checks. The engine and scope must match, the owner must
// equal this engine's for the scope, the type, predicate and sort key must be valid, and a
// position must be present. A sorted position that is not missing also needs a readable value.
std::optional<EmbeddedEngine::QueryState> EmbeddedEngine::decodeCursor(DatabaseScope scope,
                                                                       const std::string& text) const {
    const json token = json::parse(text, nullptr, false);
    if (!token.is_object() || token.value("engine", "") != "embedded") return std::nullopt;
    if (token.value("scope", 0) != static_cast<int>(scope) || token.value("owner", "\x01") != owner(scope)) {
        return std::nullopt;
    }
    QueryState state;
    state.query.recordType = token.value("type", "");
    if (!Record::isValidFieldName(state.query.recordType) || !token.contains("predicate")) return std::nullopt;
    auto predicate = FieldJson::decodePredicate(token["predicate"]);
    if (!predicate || predicate->problem()) return std::nullopt;
    state.query.predicate = std::move(*predicate);
    if (token.contains("sort")) {
        const auto& sort = token["sort"];
        if (!sort.is_object() || !sort.contains("key") || !sort["key"].is_string()) return std::nullopt;
        state.query.sort = SortDescriptor{sort["key"].get<std::string>(), sort.value("ascending", true)};
        if (!Record::isValidFieldName(state.query.sort->key)) return std::nullopt;
    }
    const auto after = token.find("after");
    if (after == token.end() || !after->is_object()) return std::nullopt;
    Position position;
    position.missing = after->value("missing", false);
    position.name = after->value("name", "");
    if (!position.missing && state.query.sort) {
        const auto value = after->contains("value") ? jsonToSqlite((*after)["value"]) : std::nullopt;
        if (!value) return std::nullopt;
        position.value = *value;
    }
    state.after = std::move(position);
    return state;
}

// Subscriptions are stored under the configured account for both scopes, unlike records, whose
// public owner is empty. Bodies that do not decode are skipped, and a repeated ID keeps the last
// one.
EmbeddedEngine::SubscriptionsResult EmbeddedEngine::fetchSubscriptions(DatabaseScope scope) {
    std::lock_guard lock(mutex_);
    if (auto unusable = ensureOpen()) return {{}, std::move(unusable)};
    SubscriptionsResult result;
    try {
        auto& select = statement("SELECT body FROM subscriptions WHERE db = ? AND owner = ?");
        select.bind(1, std::int64_t(scope)).bind(2, configuration_.account);
        while (select.step()) {
            if (auto subscription = FieldJson::decodeSubscription(json::parse(select.text(0), nullptr, false))) {
                result.subscriptions.insert_or_assign(subscription->subscriptionID, std::move(*subscription));
            }
        }
    } catch (const SqliteFailure& failure) {
        return {{}, errorFrom(failure)};
    }
    return result;
}

// Invalid subscriptions are sorted out before the lock and reported as a partial failure. The rest
// are removed and upserted in one transaction.
EmbeddedEngine::ModifySubscriptionsResult EmbeddedEngine::modifySubscriptions(
    DatabaseScope scope, const std::vector<QuerySubscription>& save, const std::vector<std::string>& remove) {
    std::vector<std::pair<std::string, Error>> failures;
    std::vector<const QuerySubscription*> valid;
    for (const auto& subscription : save) {
        std::optional<std::string> problem = subscription.predicate.problem();
        if (subscription.subscriptionID.empty()) problem = "a subscription needs an ID";
        // A later problem replaces an earlier one, so an empty ID with a bad type reports the
        // type.
        if (!Record::isValidFieldName(subscription.recordType)) problem = "invalid record type";
        if (problem) {
            failures.emplace_back(subscription.subscriptionID, invalid(*problem));
        } else {
            valid.push_back(&subscription);
        }
    }
    std::lock_guard lock(mutex_);
    if (auto unusable = ensureOpen()) return {{}, {}, std::move(unusable)};
    ModifySubscriptionsResult result;
    try {
        Transaction transaction(*this);
        // Removals run before saves, so an ID that is both removed and saved ends up saved.
        for (const auto& id : remove) {
            auto& erase = statement("DELETE FROM subscriptions WHERE db = ? AND owner = ? AND id = ?");
            erase.bind(1, std::int64_t(scope)).bind(2, configuration_.account).bind(3, id);
            erase.step();
            result.deleted.push_back(id);
        }
        for (const auto* subscription : valid) {
            auto& upsert = statement(
                "INSERT INTO subscriptions(db, owner, id, type, body) VALUES(?, ?, ?, ?, ?)"
                " ON CONFLICT(db, owner, id) DO UPDATE SET type = excluded.type, body = excluded.body");
            upsert.bind(1, std::int64_t(scope)).bind(2, configuration_.account).bind(3, subscription->subscriptionID);
            upsert.bind(4, subscription->recordType).bind(5, FieldJson::encode(*subscription).dump());
            upsert.step();
            result.saved.push_back(*subscription);
        }
        transaction.commit();
    } catch (const SqliteFailure& failure) {
        return {{}, {}, errorFrom(failure)};
    }
    if (!failures.empty()) result.error = partial(std::move(failures));
    return result;
}

// The record's name is "_" plus the hash of the account, so every device of the account finds the
// same record. Lookup and creation share one write transaction, so two processes cannot both make
// it.
EmbeddedEngine::UserRecordResult EmbeddedEngine::currentUserRecord() {
    std::lock_guard lock(mutex_);
    if (auto unusable = ensureOpen()) return {std::nullopt, std::move(unusable)};
    const std::string name = "_" + fnvHex(configuration_.account);
    try {
        Transaction transaction(*this);
        auto row = storedRow(DatabaseScope::publicScope, name);
        if (!row) {
            std::vector<Record> saved;
            Record made(userRecordType, RecordID(name));
            // An error from saving leaves the transaction uncommitted, so it is rolled back.
            if (auto error = saveOne(DatabaseScope::publicScope, made, saved)) return {std::nullopt, std::move(*error)};
            row = storedRow(DatabaseScope::publicScope, name);
        }
        transaction.commit();
        return {recordFromRow(*row, std::nullopt), std::nullopt};
    } catch (const SqliteFailure& failure) {
        return {std::nullopt, errorFrom(failure)};
    }
}

// The account's stored values, without removal markers; values that do not decode are left out.
// Nothing comes back when the file cannot be opened or read, which CloudSyncedStore records as a
// failed exchange.
std::optional<std::map<std::string, defaults::Value>> EmbeddedEngine::loadKeyValues() {
    std::lock_guard lock(mutex_);
    if (ensureOpen()) return std::nullopt;
    std::map<std::string, defaults::Value> values;
    try {
        auto& select = statement("SELECT key, value FROM kv WHERE account = ? AND value IS NOT NULL");
        select.bind(1, configuration_.account);
        while (select.step()) {
            const auto decoded = defaults::ValueJson::decode(json::parse(select.text(1), nullptr, false));
            if (decoded) values.insert_or_assign(select.text(0), *decoded);
        }
    } catch (const SqliteFailure& failure) {
        Log::error("cannot read the synced values: " + std::string(failure.what()));
        return std::nullopt;
    }
    return values;
}

// Upserts one key for the account, with the next sequence number and this device as writer. No
// value stores NULL, a removal that other devices then read. Returns true only once the write is
// committed.
bool EmbeddedEngine::writeKeyValue(const std::string& key, const std::optional<defaults::Value>& value) {
    std::lock_guard lock(mutex_);
    if (ensureOpen()) return false;
    try {
        Transaction transaction(*this);
        // seq is one past the largest in the whole table, all accounts included. It is taken
        // inside the write transaction, so two processes never get the same number. Example: a
        // largest seq of 41 gives 42.
        auto& next = statement("SELECT COALESCE(MAX(seq), 0) + 1 FROM kv");
        next.step();
        const std::int64_t seq = next.integer(0);
        next.reset();
        auto& upsert = statement(
            "INSERT INTO kv(account, key, value, seq, writer) VALUES(?, ?, ?, ?, ?)"
            " ON CONFLICT(account, key) DO UPDATE SET value = excluded.value, seq = excluded.seq,"
            " writer = excluded.writer");
        upsert.bind(1, configuration_.account).bind(2, key);
        if (value) {
            upsert.bind(3, defaults::ValueJson::encode(*value).dump());
        } else {
            upsert.bindNull(3);
        }
        upsert.bind(4, seq).bind(5, deviceID_);
        upsert.step();
        transaction.commit();
        return true;
    } catch (const SqliteFailure& failure) {
        Log::error("cannot write the synced value " + key + ": " + failure.what());
        return false;
    }
}

// Returns the pushes and values that other devices committed since the last call. It never opens
// the file, and it reads nothing unless data_version has moved.
EmbeddedEngine::Changes EmbeddedEngine::readChanges() {
    std::lock_guard lock(mutex_);
    Changes changes;
    if (!db_) return changes;
    try {
        auto& version = statement("PRAGMA data_version");
        version.step();
        const std::int64_t now = version.integer(0);
        version.reset();
        if (now == dataVersion_) return changes;
        dataVersion_ = now;

        auto& pushes = statement(
            "SELECT p.seq, p.writer, p.payload, EXISTS(SELECT 1 FROM subscriptions s WHERE s.db = p.db"
            " AND s.owner = p.account AND s.id = p.subscription) FROM pushes p WHERE p.seq > ? AND p.account = ?"
            " ORDER BY p.seq");
        pushes.bind(1, pushCursor_).bind(2, configuration_.account);
        while (pushes.step()) {
            // The cursor passes every row read, skipped ones too, so no row is looked at twice.
            pushCursor_ = std::max(pushCursor_, pushes.integer(0));
            // Pushes of subscriptions deleted since, and the device's own, are dropped.
            if (pushes.text(1) == deviceID_ || pushes.integer(3) == 0) continue;
            if (auto notification = FieldJson::decodeNotification(json::parse(pushes.text(2), nullptr, false))) {
                changes.pushes.push_back(std::move(*notification));
            }
        }
        pushes.reset();

        auto& kv = statement("SELECT key, value, seq, writer FROM kv WHERE seq > ? AND account = ? ORDER BY seq");
        kv.bind(1, keyValueCursor_).bind(2, configuration_.account);
        while (kv.step()) {
            keyValueCursor_ = std::max(keyValueCursor_, kv.integer(2));
            // This device's own values are skipped, and a NULL value reaches the caller as
            // nothing, which means a removal.
            if (kv.text(3) == deviceID_) continue;
            std::optional<defaults::Value> value;
            if (!kv.isNull(1)) value = defaults::ValueJson::decode(json::parse(kv.text(1), nullptr, false));
            changes.keyValues.insert_or_assign(kv.text(0), value);
        }
        kv.reset();
    } catch (const SqliteFailure& failure) {
        Log::error("cannot read the cloud file's changes: " + std::string(failure.what()));
    }
    return changes;
}

}  // namespace tallowmere::cloud
