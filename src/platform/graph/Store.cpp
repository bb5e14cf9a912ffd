/*
 * Builds and keeps the SQLite schema that a model describes, and hands out primary keys for a
 * store. open() finalizes the model, opens the writing connection and, in one immediate
 * transaction, creates or upgrades one table per root entity with its large table, join tables and
 * indexes, compresses old large texts and builds the column layouts and first free key of each
 * table, then loads or makes the store identifier. Indexes may be deferred to
 * createDeferredIndexes(). Keys come from an in-memory counter per root entity, kept in step with
 * sqlite_sequence by catchUpKeys(), persistReservations() and keepReservations(), all under
 * mutex().
 */
#include "platform/graph/Store.h"

#include <sqlite3.h>

#include "platform/graph/CompressedText.h"

#include <cstdio>
#include <random>
#include <set>
#include <utility>

namespace tallowmere::graph {

namespace {
// To-one keys are stored as INTEGER row ids; dates share REAL with real numbers, and every type
// not listed here is stored as INTEGER.
const char* columnType(const PropertyDescription& p) {
    if (p.isToOne()) return "INTEGER";
    switch (p.type) {
        case AttributeType::string: return "TEXT";
        case AttributeType::real:
        case AttributeType::date: return "REAL";
        case AttributeType::binary: return "BLOB";
        default: return "INTEGER";
    }
}

// Identifiers are double-quoted so that table and column names work even where they match SQL
// keywords.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string columnDefinition(const PropertyDescription& p) {
    std::string def = quoted(p.column) + " " + columnType(p);
    if (p.isToOne()) {
        // Deleting the destination row applies the destination side's rule:
        // a cascading to-many takes this row along, otherwise the key is cleared.
        const bool cascade = p.inverse && p.inverse->deleteRule == DeleteRule::cascade;
        // Deferred foreign keys are checked at commit, so the rows of one save can be written in
        // any order, e.g. a row pointing at a destination inserted later in the same transaction.
        def += " REFERENCES " + quoted(p.destination->table()) + "(id) ON DELETE " + (cascade ? "CASCADE" : "SET NULL") +
               " DEFERRABLE INITIALLY DEFERRED";
    }
    return def;
}

// Returns an identifier in the 8-4-4-4-12 layout of uppercase hex digits, 36 characters, hence the
// 37-byte buffer with its terminator.
std::string makeUuid() {
    std::random_device device;
    // The 64-bit seed joins two 32-bit draws, one shifted into the high half.
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
    std::uint64_t a = generator(), b = generator();
    // Sets the version nibble to 4 and the top two bits of the second half to binary 10, as a
    // random (version 4) UUID requires.
    a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return text;
}
}  // namespace

// The order matters: the model must be finalized before its tables can be made, the schema must
// exist before the metadata table is read for the identifier, and path_ is set last because
// reader() decides from it whether a second connection can be opened.
Result<std::unique_ptr<Store>> Store::open(const std::string& path, ModelDescription& model, StoreOptions options) {
    if (auto problem = model.finalize()) return GraphError{GraphErrorCode::schemaFailed, *problem};
    auto database = Database::open(path);
    if (!database) return database.error();
    // The constructor is private, so the store is made with new rather than make_unique.
    auto store = std::unique_ptr<Store>(new Store(model, options));
    store->db_ = std::move(database.value());
    if (auto done = store->createSchema(); !done) return done.error();
    if (auto done = store->loadIdentifier(); !done) return done.error();
    model.setStoreIdentifier(store->identifier_);
    store->checkpointer_ = WalCheckpointer::attach(store->db_->handle(), path);
    store->path_ = path;
    return store;
}

Result<void> Store::createDeferredIndexes() {
    std::vector<std::string> statements;
    {
        // Taking the whole list out under its own small lock means a second call finds it empty
        // and does nothing; the statements are then run without holding that lock.
        std::lock_guard lock(deferredIndexesMutex_);
        statements = std::exchange(deferredIndexes_, {});
    }
    // On the writing connection, an index at a time: a save waits for the
    // index on the store's lock, where on a connection of its own it would
    // give up after the busy time-out, and a failed save ends the program.
    // The reading connection goes on reading meanwhile.
    for (const auto& sql : statements) {
        std::lock_guard lock(mutex_);
        // Returns at the first failure; the statements after it are not run in this call.
        if (auto done = db_->exec(sql); !done) return done;
    }
    return {};
}

Result<LogFolding> Store::checkpointLog() {
    std::lock_guard lock(mutex_);
    // A truncating checkpoint waits, through the busy handler, until every
    // reader has let go of the log. Only briefly here (for the background
    // checkpoint's copy, this process's reading connection): a backup or a
    // shell with a transaction open would hold it for the whole time-out.
    // Once it gives up it copies what it can without waiting, and the rest
    // stays in the log, which every later open reads.
    const auto busyTimeout = db_->busyTimeout();
    // The usual busy time-out is put back right after, so only this checkpoint waits for the
    // shorter checkpointWait.
    db_->setBusyTimeout(checkpointWait);
    const int status = sqlite3_wal_checkpoint_v2(db_->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    db_->setBusyTimeout(busyTimeout);
    // The low byte is the primary result code, so extended busy codes also count as busy; a busy
    // checkpoint has still copied part of the log and reports a partial folding instead of an
    // error.
    if ((status & 0xff) == SQLITE_BUSY) return LogFolding::partial;
    if (status != SQLITE_OK) return GraphError{GraphErrorCode::sqliteFailed, db_->lastError()};
    return LogFolding::whole;
}

Store::Reader Store::reader() {
    std::lock_guard lock(readerOpenMutex_);
    // Opening is tried once only: if the reading connection cannot be opened, every later call
    // shares the writing connection and its mutex without trying again.
    if (!readerTried_) {
        readerTried_ = true;
        // A file in memory or a temporary one has no second connection.
        if (!path_.empty() && path_ != ":memory:" && path_.rfind("file:", 0) != 0)
            if (auto database = Database::openReader(path_)) readerDb_ = std::move(database.value());
    }
    if (!readerDb_) return Reader{mutex_, *db_};
    return Reader{readerMutex_, *readerDb_};
}

Result<void> Store::createSchema() {
    // IMMEDIATE takes the write lock at once, so no other connection can change the schema between
    // the checks below and the statements that rely on them.
    if (auto done = db_->exec("BEGIN IMMEDIATE"); !done) return done;
    auto fail = [this](GraphError error) -> Result<void> {
        // Any failure rolls back everything done so far in the schema, and the error is reported
        // as a schema failure whatever its original code.
        db_->exec("ROLLBACK");
        error.code = GraphErrorCode::schemaFailed;
        return error;
    };
    if (auto done = db_->exec("CREATE TABLE IF NOT EXISTS graph_metadata(key TEXT PRIMARY KEY, value TEXT)"); !done)
        return fail(done.error());
    const bool textsPending = !largeTextsCompressed();
    bool compressed = false;
    for (const auto& e : model_.entities()) {
        // Entities that share a table with their root get their columns through the root's
        // createTable, so only roots are handled here.
        if (e.root() != &e) continue;
        if (auto done = createTable(e); !done) return fail(done.error());
        if (textsPending) {
            auto converted = compressLargeTexts(e);
            if (!converted) return fail(converted.error());
            compressed = compressed || converted.value();
        }
        buildLayout(e);
    }
    if (textsPending)
        if (auto done = markLargeTextsCompressed(); !done) return fail(done.error());
    if (auto done = db_->exec("COMMIT"); !done) return fail(done.error());
    // The file is shrunk only after COMMIT: SQLite does not run VACUUM inside a transaction.
    if (compressed) return shrinkFile();
    return {};
}

// Files from before large texts were compressed hold them as text. They are
// compressed in the schema's transaction: a crash on the way leaves the file
// as it was, and the next open starts over.
Result<bool> Store::compressLargeTexts(const EntityDescription& root) {
    // Only texts loaded on demand are compressed, and they live in the large table, so a root
    // without one has nothing to convert.
    if (root.largeTable().empty()) return false;
    bool converted = false;
    for (const auto* e : root.descendants())
        for (const auto* p : e->properties()) {
            // A property is handled only by the entity that declares it, so an inherited property
            // is not converted twice.
            if (p->owner != e || !p->loadsOnDemand || p->type != AttributeType::string || !p->isAttribute()) continue;
            const std::string column = quoted(p->column), table = quoted(root.largeTable());
            Statement* read = db_->prepare("SELECT id, " + column + " FROM " + table + " WHERE id > ?1 AND typeof(" +
                                           column + ") = 'text' ORDER BY id LIMIT 256");
            Statement* write = db_->prepare("UPDATE " + table + " SET " + column + " = ?2 WHERE id = ?1");
            if (!read || !write) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
            // Rows are read in pages of 256 ordered by id; each page starts after the last id of
            // the one before, e.g. ids 3 to 900 make the next page start at id > 900.
            for (std::int64_t after = 0;;) {
                std::vector<std::pair<std::int64_t, std::string>> rows;
                read->bind(1, after);
                while (read->step()) rows.emplace_back(read->integer(0), read->text(1));
                const bool failed = read->failed();
                read->reset();
                if (failed) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
                if (rows.empty()) break;
                after = rows.back().first;
                for (const auto& [id, text] : rows) {
                    auto stored = CompressedText::encode(text);
                    // A text for which encode gives nothing stays as text; the cursor has already
                    // moved past its id, so it is not read again in this pass.
                    if (!stored) continue;
                    write->bind(1, id).bind(2, std::move(*stored));
                    write->step();
                    const bool writeFailed = write->failed();
                    write->reset();
                    if (writeFailed) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
                    converted = true;
                }
            }
        }
    return converted;
}

bool Store::largeTextsCompressed() {
    Statement* read = db_->prepare("SELECT 1 FROM graph_metadata WHERE key = 'large_texts' AND value = 'deflate'");
    // True only when the marker row exists with the value 'deflate'; a failed prepare reads as not
    // yet compressed.
    const bool found = read && read->step();
    if (read) read->reset();
    return found;
}

Result<void> Store::markLargeTextsCompressed() {
    return db_->exec("INSERT OR REPLACE INTO graph_metadata(key, value) VALUES('large_texts', 'deflate')");
}

// Gives the pages the compression freed back to the file system, and lets
// later removals do the same step by step. VACUUM writes a new copy of the
// file through the log, so it is as safe against a crash as any commit.
Result<void> Store::shrinkFile() {
    // A change of auto_vacuum takes effect on an existing file only through the VACUUM that
    // follows.
    if (auto done = db_->exec("PRAGMA auto_vacuum = INCREMENTAL"); !done) return done;
    if (auto done = db_->exec("VACUUM"); !done) return done;
    // The truncating checkpoint copies the rewritten file out of the log and empties it, so the
    // log does not keep a second copy of the whole file.
    return db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

Result<void> Store::createTable(const EntityDescription& root) {
    const std::string table = quoted(root.table());
    // AUTOINCREMENT makes SQLite record the highest id in sqlite_sequence, which the key
    // reservation below reads and raises.
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table + "(id INTEGER PRIMARY KEY AUTOINCREMENT";
    if (root.hasEntityColumn()) sql += ", entity TEXT NOT NULL";
    sql += ", graph_version INTEGER NOT NULL DEFAULT 1";
    std::vector<const PropertyDescription*> columns, large;
    for (const auto* e : root.descendants())
        for (const auto* p : e->properties())
            if (p->owner == e && p->hasColumn()) (p->loadsOnDemand ? large : columns).push_back(p);
    for (const auto* p : columns) {
        sql += ", " + columnDefinition(*p);
        // The order column sits next to its key column and holds the position of the row within an
        // ordered to-many relation.
        if (!p->orderColumn.empty()) sql += ", " + quoted(p->orderColumn) + " INTEGER";
    }
    sql += ")";
    // CREATE TABLE IF NOT EXISTS leaves an existing table untouched, so the columns it lacks are
    // found and added below.
    if (auto done = db_->exec(sql); !done) return done;

    // Columns added to the model since the file was made.
    std::set<std::string> existing;
    Statement* info = db_->prepare("SELECT name FROM pragma_table_info(?1)");
    if (!info) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    info->bind(1, root.table());
    while (info->step()) existing.insert(info->text(0));
    if (root.hasEntityColumn() && !existing.count("entity")) {
        // SQLite adds a NOT NULL column only with a default; rows already in the table get the
        // root entity's name.
        if (auto done = db_->exec("ALTER TABLE " + table + " ADD COLUMN entity TEXT NOT NULL DEFAULT '" + root.name() + "'"); !done)
            return done;
    }
    for (const auto* p : columns) {
        if (!existing.count(p->column))
            if (auto done = db_->exec("ALTER TABLE " + table + " ADD COLUMN " + columnDefinition(*p)); !done) return done;
        if (!p->orderColumn.empty() && !existing.count(p->orderColumn))
            if (auto done = db_->exec("ALTER TABLE " + table + " ADD COLUMN " + quoted(p->orderColumn) + " INTEGER"); !done)
                return done;
    }
    // The set of existing columns tells createLargeTable which on-demand columns still sit in this
    // table and must be moved.
    if (!large.empty())
        if (auto done = createLargeTable(root, large, existing); !done) return done;

    // Every key column is indexed: relation loads and cascades look rows up by
    // it. Only rows that have a target are listed: an emptied key (an article
    // marked read) then costs one removal instead of a move within the index,
    // and "no target", true of most rows for some keys, never looks selective
    // to the query planner.
    for (const auto* p : columns) {
        if (!p->isToOne()) continue;
        if (auto done = createKeyIndex(root, *p); !done) return done;
    }
    std::set<std::string> wanted;
    for (const auto* p : columns)
        if (p->isToOne()) wanted.insert("ix_" + root.table() + "_" + p->column);
    // On an empty table an index costs nothing to build, so deferring applies only to tables that
    // already hold rows.
    const bool deferring = options_.deferIndexes && tableHoldsRows(root);
    for (const auto* e : root.descendants()) {
        for (const auto& index : model_.indexesOf(*e)) {
            auto name = createIndex(root, *e, index, deferring);
            if (!name) return name.error();
            wanted.insert(name.value());
        }
        for (const auto* p : e->properties()) {
            // Only the side marked as join owner creates a join table, so each many-to-many
            // relation gets one table.
            if (p->owner != e || !p->isManyToMany() || !p->joinOwner) continue;
            const std::string join = quoted(p->joinTable);
            if (auto done = db_->exec("CREATE TABLE IF NOT EXISTS " + join + "(src INTEGER NOT NULL REFERENCES " +
                                      quoted(p->owner->table()) +
                                      "(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, dst INTEGER NOT NULL REFERENCES " +
                                      quoted(p->destination->table()) +
                                      "(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, PRIMARY KEY(src, dst)) WITHOUT ROWID");
                !done)
                return done;
            // The primary key (src, dst) serves lookups from the source; this index serves lookups
            // from the destination.
            if (auto done = db_->exec("CREATE INDEX IF NOT EXISTS " + quoted("ix_" + p->joinTable + "_dst") + " ON " + join + "(dst)"); !done)
                return done;
        }
    }
    return dropIndexesOtherThan(root, wanted);
}

Result<std::string> Store::createIndex(const EntityDescription& root, const EntityDescription& entity,
                                       const IndexDescription& index, bool deferring) {
    // The name comes from the root table and the column names, e.g. columns feed and date with
    // onlyWhereSet read give "ix_<table>_feed_date_where_read".
    std::string cols, name = "ix_" + root.table();
    for (const auto& property : index.properties) {
        const PropertyDescription* p = entity.property(property);
        // On-demand columns live in the large table, so an index on the root table cannot include
        // them.
        if (!p || !p->hasColumn() || p->loadsOnDemand)
            return GraphError{GraphErrorCode::schemaFailed, "cannot index " + property};
        cols += (cols.empty() ? "" : ", ") + quoted(p->column);
        name += "_" + p->column;
    }
    std::string sql = " ON " + quoted(root.table()) + "(" + cols + ")";
    if (!index.onlyWhereSet.empty()) {
        const PropertyDescription* p = entity.property(index.onlyWhereSet);
        if (!p || !p->hasColumn() || p->loadsOnDemand)
            return GraphError{GraphErrorCode::schemaFailed, "cannot index where " + index.onlyWhereSet + " is set"};
        name += "_where_" + p->column;
        sql += " WHERE " + quoted(p->column) + " IS NOT NULL";
    }
    sql = "CREATE INDEX IF NOT EXISTS " + quoted(name) + sql;
    if (deferring && !indexExists(name)) {
        std::lock_guard lock(deferredIndexesMutex_);
        deferredIndexes_.push_back(std::move(sql));
        // The name is returned even when deferred, so the caller adds it to the wanted set and a
        // copy already in the file is not dropped.
        return name;
    }
    if (auto done = db_->exec(sql); !done) return done.error();
    return name;
}

// Reports whether at least one row exists; a failed prepare counts as empty.
bool Store::tableHoldsRows(const EntityDescription& root) {
    Statement* row = db_->prepare("SELECT 1 FROM " + quoted(root.table()) + " LIMIT 1");
    const bool found = row && row->step();
    if (row) row->reset();
    return found;
}

// A failed prepare counts as missing.
bool Store::indexExists(const std::string& name) {
    Statement* row = db_->prepare("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1");
    if (!row) return false;
    row->bind(1, name);
    const bool found = row->step();
    row->reset();
    return found;
}

// Indexes an earlier model had and this one has not are dropped in the
// schema's transaction, so that writes stop paying for them.
Result<void> Store::dropIndexesOtherThan(const EntityDescription& root, const std::set<std::string>& wanted) {
    Statement* listed = db_->prepare("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1");
    if (!listed) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    listed->bind(1, root.table());
    std::vector<std::string> stale;
    // Only indexes named with this table's "ix_" prefix are candidates, so indexes SQLite makes
    // itself for keys are never dropped.
    const std::string prefix = "ix_" + root.table() + "_";
    while (listed->step()) {
        std::string name = listed->text(0);
        // Names are gathered first and dropped only after the listing statement is reset, so no
        // DROP runs while it is still stepping.
        if (name.rfind(prefix, 0) == 0 && !wanted.count(name)) stale.push_back(std::move(name));
    }
    const bool failed = listed->failed();
    listed->reset();
    if (failed) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    for (const auto& name : stale)
        if (auto done = db_->exec("DROP INDEX " + quoted(name)); !done) return done;
    return {};
}

Result<void> Store::createKeyIndex(const EntityDescription& root, const PropertyDescription& key) {
    const std::string name = "ix_" + root.table() + "_" + key.column;
    // With an order column, the index also keeps the rows of one key in their order.
    const std::string cols = quoted(key.column) + (key.orderColumn.empty() ? "" : ", " + quoted(key.orderColumn));
    // Files made before the index left out empty keys have it whole: it is made again.
    Statement* existing = db_->prepare("SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?1");
    if (!existing) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    existing->bind(1, name);
    const bool found = existing->step();
    // An index whose stored SQL has a WHERE clause is already the partial form and is kept as it
    // is.
    const bool partial = found && existing->text(0).find(" WHERE ") != std::string::npos;
    existing->reset();
    if (partial) return {};
    if (found)
        if (auto done = db_->exec("DROP INDEX " + quoted(name)); !done) return done;
    // The partial index leaves out rows whose key is empty, as the comment in createTable
    // explains.
    return db_->exec("CREATE INDEX " + quoted(name) + " ON " + quoted(root.table()) + "(" + cols + ") WHERE " +
                     quoted(key.column) + " IS NOT NULL");
}

Result<void> Store::createLargeTable(const EntityDescription& root, const std::vector<const PropertyDescription*>& columns,
                                     const std::set<std::string>& inTable) {
    const std::string table = quoted(root.largeTable());
    // The large table shares its id with the main row, and deleting the main row takes the large
    // row along.
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table + "(id INTEGER PRIMARY KEY REFERENCES " + quoted(root.table()) +
                      "(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED";
    for (const auto* p : columns) sql += ", " + columnDefinition(*p);
    if (auto done = db_->exec(sql + ")"); !done) return done;
    std::set<std::string> existing;
    Statement* info = db_->prepare("SELECT name FROM pragma_table_info(?1)");
    if (!info) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    info->bind(1, root.largeTable());
    while (info->step()) existing.insert(info->text(0));
    for (const auto* p : columns)
        if (!existing.count(p->column))
            if (auto done = db_->exec("ALTER TABLE " + table + " ADD COLUMN " + columnDefinition(*p)); !done) return done;

    // Files made before the large table kept these columns in the table itself: move them over.
    std::string moved, anyValue;
    for (const auto* p : columns)
        if (inTable.count(p->column)) {
            moved += ", " + quoted(p->column);
            // For columns body and summary this gives ", \"body\", \"summary\"" and "\"body\" IS
            // NOT NULL OR \"summary\" IS NOT NULL", so rows with every column empty get no large
            // row.
            anyValue += (anyValue.empty() ? "" : " OR ") + quoted(p->column) + " IS NOT NULL";
        }
    if (moved.empty()) return {};
    if (auto done = db_->exec("INSERT OR REPLACE INTO " + table + "(id" + moved + ") SELECT id" + moved + " FROM " +
                              quoted(root.table()) + " WHERE " + anyValue);
        !done)
        return done;
    // The old columns are dropped only after their values have been copied; a failure rolls back
    // both in the schema's transaction.
    for (const auto* p : columns)
        if (inTable.count(p->column))
            if (auto done = db_->exec("ALTER TABLE " + quoted(root.table()) + " DROP COLUMN " + quoted(p->column)); !done)
                return done;
    return {};
}

void Store::buildLayout(const EntityDescription& root) {
    // Two layouts are built: the full one, and a slim one without on-demand columns, which
    // therefore never needs the join with the large table.
    for (const bool slim : {false, true}) {
        TableLayout layout;
        layout.selectList = "t0.id";
        // Result columns are counted from 0: id is 0, entity (if any) 1, version next, e.g. 2 with
        // an entity column, so the first property is then 3.
        int column = 1;
        if (root.hasEntityColumn()) {
            layout.selectList += ", t0.entity";
            layout.entityColumn = column++;
        }
        layout.selectList += ", t0.graph_version";
        layout.versionColumn = column++;
        layout.from = quoted(root.table()) + " t0";
        bool joinsLarge = false;
        for (const auto* e : root.descendants())
            for (const auto* p : e->properties())
                if (p->owner == e && p->hasColumn() && !(slim && p->loadsOnDemand)) {
                    layout.selectList += (p->loadsOnDemand ? ", l0." : ", t0.") + quoted(p->column);
                    layout.columns.push_back(p);
                    layout.position[p] = column++;
                    joinsLarge = joinsLarge || p->loadsOnDemand;
                }
        // A LEFT JOIN keeps rows that have no large row; their on-demand columns read as NULL.
        if (joinsLarge) layout.from += " LEFT JOIN " + quoted(root.largeTable()) + " l0 ON l0.id = t0.id";
        (slim ? slimLayouts_ : layouts_)[&root] = std::move(layout);
    }

    // The first free key is the largest of 1, the recorded sequence plus one and the highest
    // stored id plus one, so no key in use is handed out again.
    std::int64_t next = 1;
    if (Statement* seq = db_->prepare("SELECT seq FROM sqlite_sequence WHERE name = ?1")) {
        seq->bind(1, root.table());
        if (seq->step()) next = std::max(next, seq->integer(0) + 1);
        seq->reset();
    }
    if (Statement* max = db_->prepare("SELECT MAX(id) FROM " + quoted(root.table()))) {
        if (max->step()) next = std::max(next, max->integer(0) + 1);
        max->reset();
    }
    nextKey_[&root] = next;
}

Result<void> Store::loadIdentifier() {
    Statement* read = db_->prepare("SELECT value FROM graph_metadata WHERE key = 'store_uuid'");
    if (!read) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    // An identifier already stored is kept, so the store keeps one identifier for the life of the
    // file.
    if (read->step()) {
        identifier_ = read->text(0);
        read->reset();
        return {};
    }
    // A new identifier is written after the schema's transaction has committed, in a statement of
    // its own.
    identifier_ = makeUuid();
    Statement* write = db_->prepare("INSERT INTO graph_metadata(key, value) VALUES('store_uuid', ?1)");
    if (!write) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    write->bind(1, identifier_);
    write->step();
    if (write->failed()) return GraphError{GraphErrorCode::schemaFailed, db_->lastError()};
    return {};
}

const EntityDescription* Store::rowEntity(const Statement& row, const EntityDescription& fetched) const {
    const TableLayout& l = layout(fetched);
    // Without an entity column every row of the table belongs to the root.
    if (l.entityColumn < 0) return fetched.root();
    std::string name = row.text(l.entityColumn);
    for (const auto* e : fetched.root()->descendants())
        if (e->name() == name) return e;
    // A name no entity in the hierarchy has falls back to the root.
    return fetched.root();
}

// Returns the first key of the range [first, first + count), e.g. next 10 and count 3 give 10, 11
// and 12 and leave next at 13; nothing is written to the file here.
std::int64_t Store::reserveKeys(const EntityDescription& entity, std::int64_t count) {
    std::int64_t& next = nextKey_[entity.root()];
    std::int64_t first = next;
    next += count;
    return first;
}

bool Store::holdsReservedKeys(const EntityDescription& entity, std::int64_t count) const {
    auto next = nextKey_.find(entity.root());
    auto reserved = reservedUpTo_.find(entity.root());
    // E.g. reserved up to 110 with next at 101: 10 keys fit (101 + 10 - 1 = 110), 11 do not.
    return next != nextKey_.end() && reserved != reservedUpTo_.end() && next->second + count - 1 <= reserved->second;
}

void Store::catchUpKeys(const EntityDescription& entity, std::int64_t count) {
    // Keys reserved ahead are this connection's: sqlite_sequence counts them
    // as used, and moving past them would waste them.
    if (holdsReservedKeys(entity, count)) return;
    Statement* seq = db_->prepare("SELECT seq FROM sqlite_sequence WHERE name = ?1");
    if (!seq) return;  // the insert that follows reports the error
    seq->bind(1, entity.root()->table());
    std::int64_t& next = nextKey_[entity.root()];
    // The counter only moves forward: a sequence below the local next key leaves it unchanged.
    if (seq->step()) next = std::max(next, seq->integer(0) + 1);
    seq->reset();
}

Result<void> Store::persistReservations(std::int64_t ahead) {
    // Reservations of a previous attempt are discarded; only this call's are staged until
    // keepReservations().
    reservingUpTo_.clear();
    for (auto& [root, next] : nextKey_) {
        // A reservation still held stays as it is: the keys after it may be
        // another connection's. Otherwise the new one starts after every key
        // handed out so far, by any connection.
        const bool holds = holdsReservedKeys(*root, 1);
        // With ahead 0 the counter is not caught up, and last becomes next - 1, recording just the
        // keys handed out so far.
        if (ahead > 0 && !holds) catchUpKeys(*root, 1);
        // E.g. next 50 and ahead 100 give last 149: keys 50 to 149 become this connection's once
        // committed.
        const std::int64_t last = holds ? reservedUpTo_[root] : next - 1 + ahead;
        // MAX(seq, ?2) never lowers the sequence, so keys recorded by another connection stay
        // used.
        Statement* update = db_->prepare("UPDATE sqlite_sequence SET seq = MAX(seq, ?2) WHERE name = ?1");
        if (!update) return GraphError{GraphErrorCode::sqliteFailed, db_->lastError()};
        update->bind(1, root->table()).bind(2, last);
        update->step();
        // sqlite_sequence has no row for a table until its first AUTOINCREMENT insert, so a
        // missing row is added; a last of 0 means no key was used and needs no row.
        if (db_->changes() == 0 && last > 0) {
            Statement* insert = db_->prepare("INSERT INTO sqlite_sequence(name, seq) VALUES(?1, ?2)");
            if (!insert) return GraphError{GraphErrorCode::sqliteFailed, db_->lastError()};
            insert->bind(1, root->table()).bind(2, last);
            insert->step();
        }
        // Staged only: a rolled-back transaction must not leave keys counted as reserved.
        reservingUpTo_[root] = last;
    }
    return {};
}

void Store::keepReservations() {
    // A reservation is never lowered: the larger of the old and new last keys is kept.
    for (const auto& [root, last] : reservingUpTo_) reservedUpTo_[root] = std::max(reservedUpTo_[root], last);
    reservingUpTo_.clear();
}

}  // namespace tallowmere::graph
