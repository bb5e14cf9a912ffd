/*
 * Runs the record, subscription, synced-value and change-feed calls of the cloud layer on a
 * PostgreSQL server, each through functions of the tallowmere_api schema on a connection leased
 * from a small pool. borrow hands out an idle connection or opens one, with at most poolSize lent
 * at once, and checks the schema version on the first borrow when the engine was made by
 * openOnFirstUse; giveBack keeps only connections that are usable and outside a transaction. Rows
 * carry a record's fields as a JSON object, which recordFromRow turns into a Record, fetching
 * referenced assets into a local cache. Writes run in one transaction per call with a savepoint
 * per record, and queries page with JSON cursor tokens bound to the scope and account. A random
 * device ID per engine tags this engine's writes so readChanges can skip them.
 */
#include "platform/cloud/postgres/PostgresEngine.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "platform/cloud/AssetKey.h"
#include "platform/cloud/FieldJson.h"
#include "platform/cloud/Log.h"
#include "platform/cloud/RecordChecks.h"
#include "platform/cloud/postgres/PostgresSchema.h"
#include "platform/defaults/ValueJson.h"

namespace tallowmere::cloud {
namespace {

using nlohmann::json;

// The record type of the per-account user record that currentUserRecord creates when the server
// has none.
constexpr const char* userRecordType = "Users";
// The columns a Record is made of, in recordFromRow's order, as the
// schema's functions give them.
constexpr const char* recordColumns = "name, type, fields, created, modified, version";
// The schema's version, the same for every role.
constexpr const char* schemaVersion = "SELECT tallowmere_api.schema_version()";
// A record of the caller's database as readers see it: a statistics record
// with the counts of every role added up.
constexpr const char* shownRecord =
    "SELECT name, type, fields, created, modified, version FROM tallowmere_api.fetch_records($1::smallint, ARRAY[$2])";

Error invalid(std::string description) { return Error::make(ErrorCode::invalidArguments, std::move(description)); }

// Bundles per-item failures, keyed by record name or subscription ID, into one partialFailure;
// callers build it only when the list is non-empty.
Error partial(std::vector<std::pair<std::string, Error>> errors) {
    auto error = Error::make(ErrorCode::partialFailure, "some items failed");
    error.partialErrorsByItemID = std::move(errors);
    return error;
}

// Each random byte becomes two lowercase hex digits, so randomHex(16) gives 32 characters. The
// generator is thread_local, seeded once per thread from std::random_device, so threads never
// share its state.
std::string randomHex(int bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    thread_local std::mt19937_64 random(std::random_device{}());
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned>(random() & 0xff);
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

// An array parameter in the server's text form: every element quoted, with
// quotes and backslashes escaped.
std::string textArray(const std::vector<std::string>& values) {
    // Example: the values a"b and c become {"a\"b","c"}, and an empty list becomes {}. Because
    // every element is quoted, a value such as NULL, or one holding commas or braces, is read as
    // plain text and not as array syntax.
    std::string out = "{";
    for (const auto& value : values) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// The scope's numeric value as text, which every statement casts with ::smallint.
std::string scopeText(DatabaseScope scope) { return std::to_string(static_cast<int>(scope)); }

// The role libpq logs in as when the server cannot be asked.
std::string configuredUser(const std::string& connectionString) {
    // An unreadable string gives no options, so the loop never runs and the login name is
    // returned.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
    if (error) PQfreemem(error);
    std::string user;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::string(option->keyword) == "user" && option->val) user = option->val;
    }
    if (options) PQconninfoFree(options);
    // With no user key, libpq logs in under the local login name, so that name stands in for the
    // role.
    return user.empty() ? Configuration::loginName() : user;
}

// A transaction on a borrowed connection, rolled back when left by an
// exception.
class Transaction {
public:
    // BEGIN runs in the constructor, so if it fails the exception leaves before any Transaction
    // exists and no rollback is attempted.
    explicit Transaction(PostgresConnection& connection) : connection_(connection) { connection_.execute("BEGIN"); }
    // Rollback is skipped after a commit and on a lost connection. A failing ROLLBACK is swallowed
    // because this destructor usually runs while another exception unwinds; a connection left
    // inside a transaction is then dropped by giveBack.
    ~Transaction() {
        if (done_ || !connection_.isUsable()) return;
        try {
            connection_.execute("ROLLBACK");
        } catch (const PostgresFailure&) {
        }
    }
    // done_ is set only after COMMIT succeeds, so a failed commit still gets the destructor's
    // rollback.
    void commit() {
        connection_.execute("COMMIT");
        done_ = true;
    }

private:
    PostgresConnection& connection_;
    bool done_ = false;
};

}  // namespace

// A connection of the pool for one call; back to the pool afterwards unless
// it was lost.
class PostgresEngine::Lease {
public:
    // borrow runs in the initializer, so if it throws no Lease exists and the destructor never
    // runs; borrow gives the counted slot back itself.
    explicit Lease(PostgresEngine& engine) : engine_(engine), connection_(engine.borrow()) {}
    // The connection goes back in whatever state it is in; giveBack decides whether the pool keeps
    // it.
    ~Lease() { engine_.giveBack(std::move(connection_)); }
    PostgresConnection& operator*() { return *connection_; }
    PostgresConnection* operator->() { return connection_.get(); }

private:
    PostgresEngine& engine_;
    std::unique_ptr<PostgresConnection> connection_;
};

// A query plus where its last page ended, which encodeCursor and decodeCursor turn into a cursor
// token and back.
struct PostgresEngine::QueryState {
    Query query;
    struct Position {
        // missing is true when the page's last record had no value for the sort key, its
        // sort_value being NULL; name orders records whose sort values are equal.
        bool missing = false;
        std::string value;  // the sort field's JSON
        std::string name;
    };
    std::optional<Position> after;
};

// Connects once at start. An unreadable string or a refused account gives no engine and fills
// failure. A server that cannot be reached still gives an engine, with the configured user as its
// account, whose calls fail until the server answers.
std::shared_ptr<PostgresEngine> PostgresEngine::open(const Configuration& configuration, Error& failure) {
    const auto& connectionString = configuration.connectionString;
    if (!PostgresConnection::isReadable(connectionString)) {
        failure = Error::notAuthenticated();
        Log::error("the cloud connection string cannot be read; the program runs without the cloud");
        return nullptr;
    }
    std::unique_ptr<PostgresConnection> connection;
    try {
        connection = PostgresConnection::open(connectionString);
        connection->setUpProgramSession();
    } catch (const PostgresFailure& refused) {
        if (refused.error().code == ErrorCode::notAuthenticated) {
            failure = refused.error();
            Log::error("the cloud server refused " + PostgresConnection::masked(connectionString) + ": " +
                       refused.error().description);
            return nullptr;
        }
        // Not reachable now: the calls fail until it is, and the managers retry.
        return std::shared_ptr<PostgresEngine>(new PostgresEngine(configuration, configuredUser(connectionString)));
    }
    try {
        const auto version = connection->execute(schemaVersion);
        if (version.rows() == 0 || version.integer(0, 0) < PostgresSchema::version) {
            // An older schema is thrown with 42P01, the undefined-table state, so it takes the
            // same path below as a database with no program tables at all.
            throw PostgresFailure(Error::make(ErrorCode::serviceUnavailable, "older schema"), "42P01");
        }
        // The account is the server's answer for the role, not the user named in the connection
        // string.
        const std::string account = connection->execute("SELECT current_user").text(0, 0);
        std::shared_ptr<PostgresEngine> engine(new PostgresEngine(configuration, account));
        // initialCursors_ holds the change feeds' positions as of opening.
        engine->initialCursors_ = currentCursors(*connection);
        // The checking connection becomes the pool's first idle one.
        engine->giveBack(std::move(connection));
        return engine;
    } catch (const PostgresFailure& unusable) {
        // 3F000 is an unknown schema name, which a database without the tallowmere_api schema
        // gives.
        if (unusable.sqlState() == "42P01" || unusable.sqlState() == "3F000") {
            failure = Error::make(ErrorCode::serviceUnavailable, "the cloud database lacks the program's tables");
            Log::error("the cloud database has no tables of this version of the program; its owner installs them with " +
                       std::string(PostgresSchema::installCommand));
            return nullptr;
        }
        if (unusable.error().code == ErrorCode::networkFailure) {
            return std::shared_ptr<PostgresEngine>(new PostgresEngine(configuration, configuredUser(connectionString)));
        }
        failure = unusable.error();
        Log::error("cannot use the cloud database: " + unusable.error().description);
        return nullptr;
    }
}

// Nothing is sent to the server here. checked_ set to false makes the first borrow run checkOnce,
// so a refused account or a missing schema shows on the first call rather than at start.
std::shared_ptr<PostgresEngine> PostgresEngine::openOnFirstUse(const Configuration& configuration, Error& failure) {
    const auto& connectionString = configuration.connectionString;
    if (!PostgresConnection::isReadable(connectionString)) {
        failure = Error::notAuthenticated();
        Log::error("the cloud connection string cannot be read; the program runs without the cloud");
        return nullptr;
    }
    std::shared_ptr<PostgresEngine> engine(new PostgresEngine(configuration, configuredUser(connectionString)));
    engine->checked_ = false;
    return engine;
}

// Runs under checkMutex_, so concurrent first borrows check one at a time and the later ones
// return at once. A missing or older schema is kept in refusal_ and fails every later borrow
// without a query. Any other failure is rethrown with checked_ still false, so the next borrow
// checks again.
void PostgresEngine::checkOnce(PostgresConnection& connection) {
    std::lock_guard lock(checkMutex_);
    if (checked_) return;
    if (refusal_) throw PostgresFailure(*refusal_, "");
    try {
        const auto version = connection.execute(schemaVersion);
        if (version.rows() == 0 || version.integer(0, 0) < PostgresSchema::version) {
            throw PostgresFailure(Error::make(ErrorCode::serviceUnavailable, "older schema"), "42P01");
        }
    } catch (const PostgresFailure& unusable) {
        if (unusable.sqlState() != "42P01" && unusable.sqlState() != "3F000") throw;
        refusal_ = Error::make(ErrorCode::serviceUnavailable, "the cloud database lacks the program's tables");
        Log::error("the cloud database has no tables of this version of the program; its owner installs them with " +
                   std::string(PostgresSchema::installCommand));
        throw PostgresFailure(*refusal_, "");
    }
    checked_ = true;
}

// Only refused accounts are logged, and only the first time, so retried calls do not fill the log
// with the same refusal.
void PostgresEngine::noteRefusal(const PostgresFailure& failure) {
    if (failure.error().code != ErrorCode::notAuthenticated) return;
    std::lock_guard lock(checkMutex_);
    if (refusalLogged_) return;
    refusalLogged_ = true;
    Log::error("the cloud server refused " + PostgresConnection::masked(configuration_.connectionString) + ": " +
               failure.error().description);
}

// The device ID is drawn once per engine, so two engines in one process count as different writers
// to each other.
PostgresEngine::PostgresEngine(Configuration configuration, std::string account)
    : configuration_(std::move(configuration)), account_(std::move(account)), deviceID_(randomHex(16)) {}

PostgresEngine::~PostgresEngine() = default;

// Waits until an idle connection exists or fewer than poolSize are lent. The slot is counted
// before the lock is released, so connections opened at the same time never number more than
// poolSize.
std::unique_ptr<PostgresConnection> PostgresEngine::borrow() {
    std::unique_lock lock(poolMutex_);
    poolReturned_.wait(lock, [&] { return !idle_.empty() || lent_ < poolSize; });
    ++lent_;
    std::unique_ptr<PostgresConnection> connection;
    if (!idle_.empty()) {
        connection = std::move(idle_.back());
        idle_.pop_back();
    }
    // Opening and checking happen outside the lock, so a slow connect does not hold up giveBack or
    // other borrowers.
    lock.unlock();
    try {
        // A connection the server closed while it was idle is not handed out.
        if (!connection || !connection->isUsable()) {
            connection = PostgresConnection::open(configuration_.connectionString);
            connection->setUpProgramSession();
        }
        checkOnce(*connection);
    } catch (const PostgresFailure& failure) {
        noteRefusal(failure);
        // giveBack(nullptr) returns the counted slot and wakes one waiting borrower without adding
        // a connection.
        giveBack(nullptr);
        throw;
    } catch (...) {
        giveBack(nullptr);
        throw;
    }
    return connection;
}

// lent_ is lowered only while above zero, because open hands its first connection back without
// ever borrowing it. A connection still inside a transaction, after a failed ROLLBACK say, is not
// kept and closes when its owner goes.
void PostgresEngine::giveBack(std::unique_ptr<PostgresConnection> connection) {
    {
        std::lock_guard lock(poolMutex_);
        if (lent_ > 0) --lent_;
        if (connection && connection->isUsable() && PQtransactionStatus(connection->raw()) == PQTRANS_IDLE) {
            idle_.push_back(std::move(connection));
        }
    }
    poolReturned_.notify_one();
}

// Private scope belongs to the logged-in role and public scope to nobody. Cursors carry this
// value, so decodeCursor refuses one account's cursor under another.
std::string PostgresEngine::owner(DatabaseScope scope) const {
    return scope == DatabaseScope::privateScope ? account_ : std::string();
}

// The key is checked before it is joined to the cache directory, so a malformed key never names a
// path there. A cached file is returned without asking the server, and when the server has no such
// asset the path is still returned although no file exists there. The download is written to a
// uniquely named .part file and then renamed into place, so the cache path holds either no file or
// a complete one.
std::optional<std::filesystem::path> PostgresEngine::assetFile(PostgresConnection& connection,
                                                               const std::string& assetKey) {
    if (!AssetKey::isWellFormed(assetKey)) return std::nullopt;
    const auto path = configuration_.assetCacheDirectory / assetKey;
    std::error_code error;
    if (std::filesystem::exists(path, error)) return path;
    const auto rows = connection.execute("SELECT tallowmere_api.asset($1)", {assetKey});
    if (rows.rows() == 0 || rows.isNull(0, 0)) return path;
    std::filesystem::create_directories(configuration_.assetCacheDirectory, error);
    const auto partialFile = path.string() + "." + randomHex(4) + ".part";
    {
        std::ofstream out(partialFile, std::ios::binary | std::ios::trunc);
        const auto bytes = rows.bytes(0, 0);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(partialFile, path, error);
    return path;
}

// The whole file is read into memory and sent as one binary parameter. An unreadable file throws
// std::runtime_error, which saveOne reports as invalidArguments for that record.
std::string PostgresEngine::storeAsset(PostgresConnection& connection, const Asset& asset) {
    std::ifstream in(asset.fileURL, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the asset file " + asset.fileURL.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The server names it: a key of the writer's choosing could be one
    // another role holds.
    return connection.execute("SELECT tallowmere_api.store_asset($1)", {PostgresParameter::bytes(std::move(bytes))}).text(0, 0);
}

// Columns follow recordColumns: 0 name, 1 type, 2 fields as JSON text, 3 and 4 created and
// modified in microseconds, and 5 the version, used as the change tag. Fields text that is not a
// JSON object gives a record with no fields. Values FieldJson cannot decode are dropped, and so
// are assets whose stored key is not well formed. With desiredKeys, only those keys are kept and
// absent ones are skipped.
Record PostgresEngine::recordFromRow(PostgresConnection& connection, const PostgresResult& rows, int row,
                                     const std::optional<std::vector<std::string>>& desiredKeys) {
    Record record(rows.text(row, 1), RecordID(rows.text(row, 0)));
    const json stored = json::parse(rows.text(row, 2), nullptr, false);
    std::map<std::string, FieldValue> fields;
    const auto take = [&](const std::string& key, const json& encoded) {
        auto value = FieldJson::decodeValue(encoded);
        if (!value) return;
        if (auto* asset = std::get_if<Asset>(&*value)) {
            auto file = assetFile(connection, asset->fileURL.string());
            if (!file) return;
            asset->fileURL = std::move(*file);
        }
        fields.emplace(key, std::move(*value));
    };
    if (stored.is_object()) {
        if (desiredKeys) {
            for (const auto& key : *desiredKeys) {
                if (const auto found = stored.find(key); found != stored.end()) take(key, *found);
            }
        } else {
            for (const auto& [key, encoded] : stored.items()) take(key, encoded);
        }
    }
    record.setFieldsFromServer(std::move(fields));
    record.setServerFields(Date(std::chrono::microseconds(rows.integer(row, 3))),
                           Date(std::chrono::microseconds(rows.integer(row, 4))), rows.text(row, 5));
    return record;
}

// Only default-zone records can exist here, so ids of other zones are never sent and end up among
// the unknown items. The names go as one JSON array text that the server turns into text[]. A
// failed statement discards any rows already read and reports only its error.
PostgresEngine::FetchResult PostgresEngine::fetch(DatabaseScope scope, const std::vector<RecordID>& ids,
                                                  const std::optional<std::vector<std::string>>& desiredKeys) {
    FetchResult result;
    std::vector<std::pair<std::string, Error>> missing;
    try {
        Lease connection(*this);
        json names = json::array();
        for (const auto& id : ids) {
            if (id.zoneName == RecordID::defaultZoneName) names.push_back(id.recordName);
        }
        const auto rows = connection->execute(
            std::string("SELECT ") + recordColumns +
                " FROM tallowmere_api.fetch_records($1::smallint, ARRAY(SELECT jsonb_array_elements_text($2::jsonb)))",
            {scopeText(scope), names.dump()});
        for (int row = 0; row < rows.rows(); ++row) {
            auto record = recordFromRow(*connection, rows, row, desiredKeys);
            result.records.insert_or_assign(record.recordID(), std::move(record));
        }
    } catch (const PostgresFailure& failure) {
        return {{}, failure.error()};
    }
    // Every requested id with no returned record gets its own unknownItem error.
    for (const auto& id : ids) {
        if (!result.records.count(id)) {
            missing.emplace_back(id.recordName, Error::make(ErrorCode::unknownItem, "no record named " + id.recordName));
        }
    }
    if (!missing.empty()) result.error = partial(std::move(missing));
    return result;
}

// A failure that belongs to this record alone is returned as an Error after rolling back to the
// savepoint, so the transaction's other records can still commit. Failures that concern the whole
// call are thrown instead. A successful save appends the server's copy to saved.
std::optional<Error> PostgresEngine::saveOne(PostgresConnection& connection, DatabaseScope scope, const Record& record,
                                             std::vector<Record>& saved) {
    if (const auto problem = RecordChecks::problem(record)) return invalid(*problem);
    const auto& name = record.recordID().recordName;
    const auto tooLarge = [&] {
        return Error::make(ErrorCode::limitExceeded, "record " + name + " is larger than 16 MB");
    };
    // leastSize is checked first, so a record that is surely too large is refused before any asset
    // is uploaded or any statement runs.
    if (RecordChecks::leastSize(record) > RecordChecks::maximumRecordBytes) return tooLarge();

    connection.execute("SAVEPOINT item");
    try {
        // A saved record sends its changed fields; a new one all of them.
        const bool known = record.recordChangeTag().has_value();
        // A record with a change tag sends only its changed keys; one without sends every field it
        // holds plus any changed key. A listed key that no longer has a value is sent for removal.
        std::set<std::string> keys = record.changedKeys();
        if (!known) {
            for (const auto& [key, value] : record.fields()) keys.insert(key);
        }
        json set = json::object();
        json removed = json::array();
        for (const auto& key : keys) {
            const FieldValue* value = record.value(key);
            if (!value) {
                removed.push_back(key);
            } else if (const auto* asset = std::get_if<Asset>(value)) {
                // Asset files are uploaded inside the savepoint, and the field stores the key the
                // server returns in place of the local path.
                set[key] = FieldJson::encode(FieldValue(Asset{storeAsset(connection, *asset)}));
            } else {
                set[key] = FieldJson::encode(*value);
            }
        }
        const std::string encoded = set.dump();
        if (encoded.size() > RecordChecks::maximumRecordBytes) {
            // Rolling back here also undoes the assets just stored for this record.
            connection.execute("ROLLBACK TO SAVEPOINT item");
            return tooLarge();
        }
        const std::string selected = std::string("SELECT ") + recordColumns + " FROM ";
        std::optional<PostgresResult> rows;
        // update_record answers with no row when it did not apply the change. The type is bound to
        // $6 although it comes last in the list.
        if (known) {
            rows = connection.execute(
                selected + "tallowmere_api.update_record($1::smallint, $2, $3::bigint, $6, $4::jsonb,"
                           " ARRAY(SELECT jsonb_array_elements_text($5::jsonb)))",
                {scopeText(scope), name, *record.recordChangeTag(), encoded, removed.dump(), record.recordType()});
        }
        const auto server = [&] {
            return connection.execute(shownRecord, {scopeText(scope), name});
        };
        // With no update applied, or for a new record, the server's copy decides the outcome. A
        // different type makes the save invalid. A matching tag that still failed to update means
        // the role may not write that record. Otherwise the local copy is out of date, and the
        // error carries the server's record.
        if (!rows || rows->rows() == 0) {
            auto existing = server();
            if (existing.rows() > 0) {
                connection.execute("ROLLBACK TO SAVEPOINT item");
                if (existing.text(0, 1) != record.recordType()) {
                    return invalid("record " + name + " is of type " + existing.text(0, 1));
                }
                if (known && existing.text(0, 5) == *record.recordChangeTag()) {
                    return Error::make(ErrorCode::permissionFailure, "record " + name + " belongs to another account");
                }
                auto error = Error::make(ErrorCode::serverRecordChanged, "record " + name + " changed on the server");
                error.serverRecord = std::make_shared<const Record>(recordFromRow(connection, existing, 0, std::nullopt));
                return error;
            }
            // insert_record answers with no row when the name is already taken.
            rows = connection.execute(selected + "tallowmere_api.insert_record($1::smallint, $2, $3, $4::jsonb)",
                                      {scopeText(scope), name, record.recordType(), encoded});
            if (rows->rows() == 0) {
                // Made by another device since the look above.
                auto made = server();
                connection.execute("ROLLBACK TO SAVEPOINT item");
                auto error = Error::make(ErrorCode::serverRecordChanged, "record " + name + " exists on the server");
                if (made.rows() > 0) {
                    error.serverRecord = std::make_shared<const Record>(recordFromRow(connection, made, 0, std::nullopt));
                }
                return error;
            }
        }
        // Releasing keeps this record's changes in the transaction; they persist only if modify
        // commits.
        connection.execute("RELEASE SAVEPOINT item");
        saved.push_back(recordFromRow(connection, *rows, 0, std::nullopt));
        return std::nullopt;
    } catch (const PostgresFailure& failure) {
        // A lost connection cannot roll back to the savepoint, so the failure is thrown for the
        // whole call.
        if (!connection.isUsable()) throw;
        connection.execute("ROLLBACK TO SAVEPOINT item");
        // A wait the server ended, or a full account: the whole save is
        // tried again later, not reported item by item.
        const auto code = failure.error().code;
        // These codes are rethrown, which ends the whole modify and rolls back every record in it.
        if (code == ErrorCode::networkFailure || code == ErrorCode::zoneBusy || code == ErrorCode::quotaExceeded) throw;
        return failure.error();
    } catch (const std::runtime_error& unreadable) {
        connection.execute("ROLLBACK TO SAVEPOINT item");
        return invalid(unreadable.what());
    }
}

// Saves run first and deletes after, all in one transaction committed only at the end. A thrown
// failure rolls everything back, and the result then holds only the error. Per-record failures
// become one partialFailure alongside the records that did save, and each delete is listed once
// its statement returns.
PostgresEngine::ModifyResult PostgresEngine::modify(DatabaseScope scope, const std::vector<Record>& save,
                                                    const std::vector<RecordID>& remove) {
    ModifyResult result;
    std::vector<std::pair<std::string, Error>> failures;
    try {
        Lease connection(*this);
        // The device setting made next is local to this transaction (set_config's true), so it
        // lapses at commit or rollback and the pooled connection keeps none of it.
        Transaction transaction(*connection);
        // The pushes a save writes leave out this device.
        connection->execute("SELECT set_config('tallowmere.device', $1, true)", {deviceID_});
        for (const auto& record : save) {
            if (auto failure = saveOne(*connection, scope, record, result.saved)) {
                failures.emplace_back(record.recordID().recordName, std::move(*failure));
            }
        }
        for (const auto& id : remove) {
            connection->execute("SELECT tallowmere_api.delete_record($1::smallint, $2)", {scopeText(scope), id.recordName});
            result.deleted.push_back(id);
        }
        transaction.commit();
    } catch (const PostgresFailure& failure) {
        return {{}, {}, failure.error()};
    }
    if (!failures.empty()) result.error = partial(std::move(failures));
    return result;
}

// Arguments are checked before any connection is leased. The page is read in full first, then
// passed to onRecord one record at a time, with a cancellation check before each; a cancelled call
// returns no cursor.
PostgresEngine::PageResult PostgresEngine::query(DatabaseScope scope, const Query& query, const QueryOptions& options,
                                                 const Database::RecordCallback& onRecord,
                                                 const Operation& operation) {
    if (!Record::isValidFieldName(query.recordType)) return {std::nullopt, invalid("invalid record type")};
    if (const auto problem = query.predicate.problem()) return {std::nullopt, invalid(*problem)};
    if (query.sort && !Record::isValidFieldName(query.sort->key)) return {std::nullopt, invalid("invalid sort key")};
    auto page = runQuery(scope, QueryState{query, std::nullopt}, options);
    if (page.error) return {std::nullopt, std::move(page.error)};
    for (const auto& record : page.records) {
        if (operation.isCancelled()) return {std::nullopt, Error::cancelled()};
        onRecord(record);
    }
    return {std::move(page.cursor), std::nullopt};
}

PostgresEngine::PageResult PostgresEngine::query(DatabaseScope scope, const Cursor& cursor, const QueryOptions& options,
                                                 const Database::RecordCallback& onRecord,
                                                 const Operation& operation) {
    // A token from another engine, scope or account, or a malformed one, is refused as invalid
    // arguments.
    const auto state = decodeCursor(scope, cursor.token());
    if (!state) return {std::nullopt, invalid("the cursor does not belong to this database")};
    auto page = runQuery(scope, *state, options);
    if (page.error) return {std::nullopt, std::move(page.error)};
    for (const auto& record : page.records) {
        if (operation.isCancelled()) return {std::nullopt, Error::cancelled()};
        onRecord(record);
    }
    return {std::move(page.cursor), std::nullopt};
}

PostgresEngine::Page PostgresEngine::runQuery(DatabaseScope scope, const QueryState& state,
                                              const QueryOptions& options) {
    const Query& query = state.query;
    const auto& predicate = query.predicate;
    // An in-list with no values, or a record ID outside the default zone, can match nothing, so an
    // empty page is returned without any statement.
    if (predicate.kind() == Predicate::Kind::fieldIn && predicate.values().empty()) return Page();
    if (predicate.kind() == Predicate::Kind::recordIDEquals &&
        predicate.recordID().zoneName != RecordID::defaultZoneName) {
        return Page();
    }
    // Example: pageSize 100 and resultsLimit 20 give a limit of 20, so 21 rows are asked for. A
    // 21st row shows there is more and yields a cursor, but it is not returned. A resultsLimit of
    // 0 or over 100 gives 100.
    const std::size_t pageSize = std::max<std::size_t>(configuration_.pageSize, 1);
    const std::size_t limit = options.resultsLimit == 0 ? pageSize : std::min(options.resultsLimit, pageSize);

    // The server reads the page as the role may read it.
    std::vector<PostgresParameter> parameters = {scopeText(scope), query.recordType, PostgresParameter(),
                                                 PostgresParameter(), PostgresParameter(), PostgresParameter(),
                                                 PostgresParameter(), PostgresParameter(), "true",
                                                 PostgresParameter(), "false", PostgresParameter(),
                                                 std::to_string(limit + 1)};
    // The parameters map to $1 to $13 in this order: scope, type, predicate kind, key, equals
    // value as JSON, in-values as text[], record name, sort key, ascending, after-name,
    // after-missing, after-value as JSON, and the row limit. Unused ones stay SQL NULL.
    switch (predicate.kind()) {
        case Predicate::Kind::fieldEquals:
            parameters[2] = "equals";
            parameters[3] = predicate.key();
            parameters[4] = FieldJson::encode(predicate.value()).dump();
            break;
        case Predicate::Kind::fieldIn:
            parameters[2] = "in";
            parameters[3] = predicate.key();
            parameters[5] = textArray(predicate.values());
            break;
        case Predicate::Kind::recordIDEquals:
            parameters[2] = "recordID";
            parameters[6] = predicate.recordID().recordName;
            break;
        case Predicate::Kind::all:
            parameters[2] = "all";
            break;
    }
    if (query.sort) {
        parameters[7] = query.sort->key;
        parameters[8] = query.sort->ascending ? "true" : "false";
    }
    if (state.after) {
        parameters[9] = state.after->name;
        parameters[10] = state.after->missing ? "true" : "false";
        // An unsorted query, or a last record without a sort value, sends only the name and the
        // missing flag.
        if (query.sort && !state.after->missing) parameters[11] = state.after->value;
    }
    const std::string sql = std::string("SELECT ") + recordColumns +
                            ", sort_value FROM tallowmere_api.query_records($1::smallint, $2, $3, $4, $5::jsonb,"
                            " $6::text[], $7, $8, $9::boolean, $10, $11::boolean, $12::jsonb, $13::integer)";

    Page page;
    try {
        Lease connection(*this);
        const auto rows = connection->execute(sql, parameters);
        const int count = std::min<int>(rows.rows(), static_cast<int>(limit));
        std::optional<QueryState::Position> last;
        for (int row = 0; row < count; ++row) {
            // Column 6 is sort_value, the sort key's value as JSON or NULL. The next page starts
            // after the last kept row, not the extra one.
            page.records.push_back(recordFromRow(*connection, rows, row, options.desiredKeys));
            last = QueryState::Position{rows.isNull(row, 6), rows.isNull(row, 6) ? "" : rows.text(row, 6),
                                        rows.text(row, 0)};
        }
        if (rows.rows() > static_cast<int>(limit) && last) {
            page.cursor = Cursor(encodeCursor(scope, QueryState{query, last}));
        }
    } catch (const PostgresFailure& failure) {
        // A failure discards any records already read, so the caller gets either a whole page or
        // only the error.
        page = Page();
        page.error = failure.error();
    }
    return page;
}

// The token is JSON text holding the engine, scope, owner, query and position. The stored sort
// value is parsed back into JSON so it nests as an object rather than a string.
std::string PostgresEngine::encodeCursor(DatabaseScope scope, const QueryState& state) const {
    json token = {{"engine", "postgres"},
                  {"scope", static_cast<int>(scope)},
                  {"owner", owner(scope)},
                  {"type", state.query.recordType},
                  {"predicate", FieldJson::encode(state.query.predicate)}};
    if (state.query.sort) token["sort"] = {{"key", state.query.sort->key}, {"ascending", state.query.sort->ascending}};
    if (state.after) {
        token["after"] = {{"missing", state.after->missing},
                          {"value", state.after->missing ? json() : json::parse(state.after->value, nullptr, false)},
                          {"name", state.after->name}};
    }
    return token.dump();
}

std::optional<PostgresEngine::QueryState> PostgresEngine::decodeCursor(DatabaseScope scope,
                                                                       const std::string& text) const {
    // Any unreadable part gives nothing rather than a guessed query: malformed JSON, another
    // engine, scope or owner, an invalid type or sort key, or an undecodable predicate. A token
    // without an owner gets a placeholder that does not equal the public scope's empty owner.
    const json token = json::parse(text, nullptr, false);
    if (!token.is_object() || token.value("engine", "") != "postgres") return std::nullopt;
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
    // Tokens are only ever made for a following page, so one without a position is refused.
    if (after == token.end() || !after->is_object()) return std::nullopt;
    QueryState::Position position;
    position.missing = after->value("missing", false);
    position.name = after->value("name", "");
    if (!position.missing && state.query.sort) {
        const auto value = after->find("value");
        if (value == after->end() || !value->is_object()) return std::nullopt;
        position.value = value->dump();
    }
    state.after = std::move(position);
    return state;
}

// Rows whose JSON does not decode as a subscription are skipped, and a repeated ID keeps the later
// row.
PostgresEngine::SubscriptionsResult PostgresEngine::fetchSubscriptions(DatabaseScope scope) {
    SubscriptionsResult result;
    try {
        Lease connection(*this);
        const auto rows = connection->execute(
            "SELECT tallowmere_api.subscriptions($1::smallint)",
            {scopeText(scope)});
        for (int row = 0; row < rows.rows(); ++row) {
            if (auto subscription = FieldJson::decodeSubscription(json::parse(rows.text(row, 0), nullptr, false))) {
                result.subscriptions.insert_or_assign(subscription->subscriptionID, std::move(*subscription));
            }
        }
    } catch (const PostgresFailure& failure) {
        return {{}, failure.error()};
    }
    return result;
}

PostgresEngine::ModifySubscriptionsResult PostgresEngine::modifySubscriptions(
    DatabaseScope scope, const std::vector<QuerySubscription>& save, const std::vector<std::string>& remove) {
    // Each subscription is checked before any statement, and a later check overwrites an earlier
    // problem, so an invalid type is reported over a missing ID. Invalid ones fail alone while the
    // valid ones are still saved.
    std::vector<std::pair<std::string, Error>> failures;
    std::vector<const QuerySubscription*> valid;
    for (const auto& subscription : save) {
        std::optional<std::string> problem = subscription.predicate.problem();
        if (subscription.subscriptionID.empty()) problem = "a subscription needs an ID";
        if (!Record::isValidFieldName(subscription.recordType)) problem = "invalid record type";
        if (problem) {
            failures.emplace_back(subscription.subscriptionID, invalid(*problem));
        } else {
            valid.push_back(&subscription);
        }
    }
    ModifySubscriptionsResult result;
    try {
        Lease connection(*this);
        Transaction transaction(*connection);
        // Removals run before saves, so an ID that is both removed and saved ends up saved.
        for (const auto& id : remove) {
            connection->execute("SELECT tallowmere_api.delete_subscription($1::smallint, $2)", {scopeText(scope), id});
            result.deleted.push_back(id);
        }
        for (const auto* subscription : valid) {
            connection->execute("SELECT tallowmere_api.save_subscription($1::smallint, $2, $3, $4::jsonb)",
                                {scopeText(scope), subscription->subscriptionID, subscription->recordType,
                                 FieldJson::encode(*subscription).dump()});
            result.saved.push_back(*subscription);
        }
        transaction.commit();
    } catch (const PostgresFailure& failure) {
        return {{}, {}, failure.error()};
    }
    if (!failures.empty()) result.error = partial(std::move(failures));
    return result;
}

// The user record is made on first request under the name underscore plus the md5 of the role
// name, so every device of the role finds the same record. It is then read back with the same
// select.
PostgresEngine::UserRecordResult PostgresEngine::currentUserRecord() {
    try {
        Lease connection(*this);
        const std::string select = std::string("SELECT ") + recordColumns + " FROM tallowmere_api.user_record()";
        auto rows = connection->execute(select);
        if (rows.rows() == 0) {
            connection->execute("SELECT 1 FROM tallowmere_api.insert_record(1::smallint, '_' || md5(current_user), $1, '{}')",
                                {userRecordType});
            rows = connection->execute(select);
        }
        if (rows.rows() == 0) return {std::nullopt, Error::make(ErrorCode::serviceUnavailable, "no user record")};
        return {recordFromRow(*connection, rows, 0, std::nullopt), std::nullopt};
    } catch (const PostgresFailure& failure) {
        return {std::nullopt, failure.error()};
    }
}

// nullopt means the values could not be read, unlike an empty map, which means none are stored.
// Values that do not decode are skipped.
std::optional<std::map<std::string, defaults::Value>> PostgresEngine::loadKeyValues() {
    std::map<std::string, defaults::Value> values;
    try {
        Lease connection(*this);
        const auto rows = connection->execute(
            "SELECT key, value FROM tallowmere_api.synced_values()");
        for (int row = 0; row < rows.rows(); ++row) {
            const auto decoded = defaults::ValueJson::decode(json::parse(rows.text(row, 1), nullptr, false));
            if (decoded) values.insert_or_assign(rows.text(row, 0), *decoded);
        }
    } catch (const PostgresFailure& failure) {
        Log::error("cannot read the synced values: " + failure.error().description);
        return std::nullopt;
    }
    return values;
}

bool PostgresEngine::writeKeyValue(const std::string& key, const std::optional<defaults::Value>& value) {
    try {
        Lease connection(*this);
        // A removed value is sent as SQL NULL, and the device ID marks the write as this engine's
        // own.
        PostgresParameter text;
        if (value) text = PostgresParameter(defaults::ValueJson::encode(*value).dump());
        connection->execute("SELECT tallowmere_api.write_value($1, $2, $3)", {key, text, deviceID_});
        return true;
    } catch (const PostgresFailure& failure) {
        Log::error("cannot write the synced value " + key + ": " + failure.error().description);
        return false;
    }
}

// Reads the first row's two positions: the push feed's and the synced values'.
PostgresEngine::ChangeCursors PostgresEngine::currentCursors(PostgresConnection& connection) {
    const auto rows = connection.execute("SELECT push, synced FROM tallowmere_api.change_cursors()");
    return {rows.integer(0, 0), rows.integer(0, 1)};
}

// Both cursors are moved forward in place, so the next call reads only rows after this one. Pushes
// written by this device, pushes for subscriptions deleted since, and payloads that do not decode
// are left out.
PostgresEngine::Changes PostgresEngine::readChanges(PostgresConnection& connection, ChangeCursors& cursors) {
    Changes changes;
    const auto pushes = connection.execute(
        "SELECT id, writer, payload, subscribed FROM tallowmere_api.pushes_after($1::bigint)",
        {std::to_string(cursors.push)});
    for (int row = 0; row < pushes.rows(); ++row) {
        // The cursor moves past every row, the dropped ones too, so none is read again. subscribed
        // arrives as the text form of a boolean, "t" for true.
        cursors.push = std::max(cursors.push, pushes.integer(row, 0));
        // Pushes of subscriptions deleted since, and the device's own, are dropped.
        if (pushes.text(row, 1) == deviceID_ || pushes.text(row, 3) != "t") continue;
        if (auto notification = FieldJson::decodeNotification(json::parse(pushes.text(row, 2), nullptr, false))) {
            changes.pushes.push_back(std::move(*notification));
        }
    }
    const auto values = connection.execute(
        "SELECT key, value, seq, writer FROM tallowmere_api.values_after($1::bigint)",
        {std::to_string(cursors.keyValue)});
    for (int row = 0; row < values.rows(); ++row) {
        cursors.keyValue = std::max(cursors.keyValue, values.integer(row, 2));
        // The cursor has already moved past this device's own writes before they are skipped.
        if (values.text(row, 3) == deviceID_) continue;
        std::optional<defaults::Value> value;
        // A NULL value, which writeKeyValue sends for a removal, is kept as an entry with no
        // value, so the caller learns the key was removed.
        if (!values.isNull(row, 1)) value = defaults::ValueJson::decode(json::parse(values.text(row, 1), nullptr, false));
        changes.keyValues.insert_or_assign(values.text(row, 0), value);
    }
    return changes;
}

}  // namespace tallowmere::cloud
