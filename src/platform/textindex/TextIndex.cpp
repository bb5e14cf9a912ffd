/*
 * Keeps a full-text index of documents, keyed by URI, in one SQLite file. open checks or creates
 * the schema, registers the term tokenizer, upgrades older file formats in place and prepares the
 * statements the index reuses. Each add or remove call runs in one write transaction. Outside
 * format 1 it keeps a record of each document's terms, so that the contentless FTS5 table can
 * delete its entries later. Every failure inside a transaction goes through rollback, which resets
 * statements, undoes the transaction and drops cached term numbers and an uncommitted URI prefix.
 * Searches step one prepared statement and hand URIs to the caller in batches, and SQLite's
 * progress handler lets another thread cancel them.
 */
#include "platform/textindex/TextIndex.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "platform/textindex/Fts5TermTokenizer.h"
#include "platform/textindex/MatchExpression.h"

namespace tallowmere::textindex {

namespace {

// Raised whenever the layout of the file changes in a way older code cannot
// read. Format 1 kept a copy of every text in the full-text table; format 2
// keeps none (a contentless table) and stores each document's distinct terms,
// with which its entries are deleted; format 3 stores them as numbers of a
// vocabulary, a fraction of the size; format 4 stores the URIs that begin
// with the index's document prefix without it. Files of format 1 stay
// readable; files of formats 2 and 3 become format 4 when opened (format 2
// files keep their older term lists).
constexpr const char* kFormat = "4";
constexpr const char* kFormatFullUris = "3";
constexpr const char* kFormatTermTexts = "2";
constexpr const char* kFormatKeepingText = "1";
// Shared by createSchema and the upgrade from format 2, so new and upgraded files get the same
// vocabulary table.
constexpr const char* kVocabularySchema = "CREATE TABLE IF NOT EXISTS vocabulary (id INTEGER PRIMARY KEY, term TEXT NOT NULL UNIQUE)";

// Stored terms: the shared length byte starts above the blank that separates terms.
constexpr std::size_t kSharedBase = 0x21;

// Extended result codes (the connection is opened with SQLITE_OPEN_EXRESCODE) keep the primary
// code in their low byte: SQLITE_CORRUPT_VTAB, 267, masks to 11, SQLITE_CORRUPT, and is reported
// as corrupt. Codes not listed, such as SQLITE_BUSY, become storage errors.
TextIndexErrorCode codeFor(int status) {
    switch (status & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
            return TextIndexErrorCode::corrupt;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_READONLY:
            return TextIndexErrorCode::cannotOpen;
        default:
            return TextIndexErrorCode::storage;
    }
}

// Pairs what was being done with the connection's latest error message, so it has to be called
// before another call on the connection replaces that message.
TextIndexError errorOf(sqlite3* connection, int status, std::string_view doing) {
    return {codeFor(status), std::string(doing) + ": " + sqlite3_errmsg(connection)};
}

TextIndexError corrupt(std::string message) { return {TextIndexErrorCode::corrupt, std::move(message)}; }

// While a search runs, SQLite asks now and then whether to go on: a search
// cancelled in the middle of one long step (a short prefix merges the lists
// of every term it begins) stops there rather than at its next batch.
class CancellationWatch {
public:
    // Installs the progress handler for the watch's lifetime. SQLite's callback takes a plain
    // pointer, hence the const_cast, though stop only reads the flag. When stop returns 1 the
    // running step ends with SQLITE_INTERRUPT, which search treats as cancellation.
    CancellationWatch(sqlite3* connection, const SearchCancellation& cancellation) : connection_(connection) {
        sqlite3_progress_handler(connection_, kInstructionsBetweenChecks, &CancellationWatch::stop,
                                 const_cast<SearchCancellation*>(&cancellation));
    }
    // Removes the handler, so later statements on the connection are not interrupted and the
    // callback never reads a SearchCancellation that may be gone.
    ~CancellationWatch() { sqlite3_progress_handler(connection_, 0, nullptr, nullptr); }
    // Not copyable: a copy's destructor would remove the handler while the original still relies
    // on it.
    CancellationWatch(const CancellationWatch&) = delete;
    CancellationWatch& operator=(const CancellationWatch&) = delete;

private:
    // The interval at which SQLite calls stop, counted in its virtual machine instructions.
    static constexpr int kInstructionsBetweenChecks = 1000;
    static int stop(void* cancellation) { return static_cast<SearchCancellation*>(cancellation)->isCancelled() ? 1 : 0; }

    sqlite3* connection_;
};

// sqlite_schema also lists internal tables such as the FTS5 shadow tables. open only needs the set
// to be empty for a new file, and to contain its three tables otherwise.
TextIndexResult<std::set<std::string>> tableNames(sqlite3* connection) {
    IndexStatement statement;
    int status = statement.prepare(connection, "SELECT name FROM sqlite_schema WHERE type = 'table'");
    if (status != SQLITE_OK) return errorOf(connection, status, "reading the index's tables");
    std::set<std::string> names;
    while ((status = statement.step()) == SQLITE_ROW) names.emplace(statement.text(0));
    if (status != SQLITE_DONE) return errorOf(connection, status, "reading the index's tables");
    return names;
}

// Allows up to six digits only, so std::stoul can neither throw nor overflow: "3" gives 3, while
// "", "-1" and "1000000" give nullopt.
std::optional<std::size_t> parseLength(const std::string& text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(text));
}

// Parsing with exceptions off yields a discarded value on malformed text, and that value is not an
// array. So damaged JSON and any non-string element both reject the whole list, while duplicates
// collapse in the set.
std::optional<std::set<std::string>> parseStopWords(const std::string& text) {
    const nlohmann::json words = nlohmann::json::parse(text, nullptr, false);
    if (!words.is_array()) return std::nullopt;
    std::set<std::string> result;
    for (const nlohmann::json& word : words) {
        if (!word.is_string()) return std::nullopt;
        result.insert(word.get<std::string>());
    }
    return result;
}

// A properties table that cannot even be prepared means the file is not a readable index, so that
// failure counts as corruption; a failure while stepping keeps its own code. operator[] inserts an
// empty string for a missing name, so a missing format or length fails the checks below.
// termCharacters must be present but may be empty.
TextIndexResult<TextIndexProperties> readProperties(sqlite3* connection) {
    IndexStatement statement;
    int status = statement.prepare(connection, "SELECT name, value FROM properties");
    if (status != SQLITE_OK)
        return corrupt(errorOf(connection, status, "reading the index's properties").message);
    std::map<std::string, std::string> values;
    while ((status = statement.step()) == SQLITE_ROW) values.emplace(statement.text(0), statement.text(1));
    if (status != SQLITE_DONE) return errorOf(connection, status, "reading the index's properties");

    if (values["format"] != kFormat && values["format"] != kFormatFullUris && values["format"] != kFormatTermTexts &&
        values["format"] != kFormatKeepingText)
        return corrupt("unknown index format \"" + values["format"] + "\"");
    const auto length = parseLength(values["minimumTermLength"]);
    const auto stopWords = parseStopWords(values["stopWords"]);
    if (!length || !stopWords || values.count("termCharacters") == 0)
        return corrupt("damaged index properties");
    TextIndexProperties properties;
    properties.termCharacters = values["termCharacters"];
    properties.minimumTermLength = *length;
    properties.stopWords = *stopWords;
    return properties;
}

// Returns an empty string when the query fails or no row exists. Callers compare the result with
// the format constants, so an unreadable format matches none of them.
std::string storedFormat(sqlite3* connection) {
    IndexStatement statement;
    if (statement.prepare(connection, "SELECT value FROM properties WHERE name = 'format'") != SQLITE_OK) return {};
    return statement.step() == SQLITE_ROW ? std::string(statement.text(0)) : std::string();
}

std::string stopWordsJson(const std::set<std::string>& words) {
    // Invalid UTF-8 in a stop word is replaced rather than refused: it could
    // never match a term anyway.
    return nlohmann::json(words).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Closes the connection on each early return until a TextIndex owns it; from then on the index's
// destructor closes it. propertiesForNewIndex is used only when the file has no tables, since an
// existing file's own properties win.
TextIndexResult<std::unique_ptr<TextIndex>> TextIndex::open(
    const std::filesystem::path& path, const TextIndexProperties& propertiesForNewIndex) {
    sqlite3* connection = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    // Read-write with create makes a missing file. NOMUTEX leaves thread safety to the caller, and
    // EXRESCODE makes results extended codes, which codeFor masks. SQLite may hand back a
    // connection even on failure, so it is closed here too.
    const int status = sqlite3_open_v2(path.c_str(), &connection, flags, nullptr);
    if (status != SQLITE_OK) {
        TextIndexError error{TextIndexErrorCode::cannotOpen,
                             "cannot open " + path.string() + ": " + sqlite3_errstr(status)};
        sqlite3_close_v2(connection);
        return error;
    }
    // SQLite opens a file it cannot write as read-only despite SQLITE_OPEN_READWRITE. An index
    // must be writable, so that case is refused here rather than at the first write.
    if (sqlite3_db_readonly(connection, "main") == 1) {
        sqlite3_close_v2(connection);
        return TextIndexError{TextIndexErrorCode::cannotOpen, "cannot write " + path.string()};
    }
    // Statements wait up to busyTimeoutMilliseconds for locks held by other connections before
    // returning SQLITE_BUSY; checkpoint changes this only for the length of its own call.
    sqlite3_busy_timeout(connection, busyTimeoutMilliseconds);
    auto tables = tableNames(connection);
    if (!tables) {
        sqlite3_close_v2(connection);
        return tables.error();
    }
    // A file with no tables at all, including one just created empty, gets a new schema. Any other
    // file must already hold the three tables to be accepted.
    const bool isNew = tables.value().empty();
    TextIndexResult<TextIndexProperties> properties = propertiesForNewIndex;
    if (!isNew) {
        for (const char* table : {"properties", "documents", "terms"}) {
            if (tables.value().count(table) == 0) {
                sqlite3_close_v2(connection);
                return corrupt(path.string() + " is not a text index");
            }
        }
        properties = readProperties(connection);
        if (!properties) {
            sqlite3_close_v2(connection);
            return properties.error();
        }
    }

    // Decided before any upgrade runs. Format 1 files keep their text in the full-text table and
    // never take up the vocabulary or shortened URIs, so their statements and code paths differ
    // throughout.
    const bool keepsText = !isNew && storedFormat(connection) == kFormatKeepingText;
    std::unique_ptr<TextIndex> index(new TextIndex(connection, std::move(properties).value(), keepsText));
    // The binding points at the index's own tokenizer, whose address the unique_ptr keeps stable.
    // Registration has to come before createSchema, whose CREATE VIRTUAL TABLE names the
    // tokenizer, and before the probe search in prepareStatements.
    index->binding_.terms = index->tokenizer_.get();
    if (Fts5TermTokenizer::registerWith(connection, index->binding_) != SQLITE_OK) {
        return TextIndexError{TextIndexErrorCode::storage, "cannot register the tokenizer"};
    }
    if (isNew) {
        if (auto created = index->createSchema(); !created) return created.error();
    }
    auto prepared = index->prepareStatements();
    // Each upgrade runs only if the one before succeeded. A format 2 file gains a vocabulary and
    // becomes format 3. Every file but format 1 then prepares the vocabulary statements. Finally
    // shortenUris turns format 3 into format 4, or just loads the stored prefix for format 4.
    if (prepared && !isNew && storedFormat(connection) == kFormatTermTexts) prepared = index->takeUpVocabulary();
    if (prepared && !keepsText) prepared = index->prepareVocabulary();
    if (prepared && !keepsText) prepared = index->shortenUris();
    if (!prepared) {
        // An existing file whose tables do not have our shape is not an index of ours.
        if (isNew || prepared.error().code != TextIndexErrorCode::storage) return prepared.error();
        return corrupt(prepared.error().message);
    }
    // Only now that the file is known to be ours may its journal mode change.
    // Losing the last commits to a power cut is acceptable for an index; a
    // sync per commit is not.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
        if (auto set = index->execute(pragma, "opening the index"); !set) return set.error();
    }
    return index;
}

TextIndex::TextIndex(sqlite3* connection, TextIndexProperties properties, bool keepsText)
    : connection_(connection),
      properties_(std::move(properties)),
      tokenizer_(std::make_unique<TermTokenizer>(properties_)),
      keepsText_(keepsText) {}

// Statements die after this body, so the connection is closed lazily, once
// they are finalized; the tokenizer outlives both.
TextIndex::~TextIndex() { sqlite3_close_v2(connection_); }

TextIndexError TextIndex::failure(int status, std::string_view doing) const {
    return errorOf(connection_, status, doing);
}

// sqlite3_exec runs each statement in the text in turn, which is why createSchema and compact can
// pass several at once; it stops at the first one that fails.
TextIndexResult<void> TextIndex::execute(std::string_view sql, std::string_view doing) {
    const int status = sqlite3_exec(connection_, std::string(sql).c_str(), nullptr, nullptr, nullptr);
    if (status != SQLITE_OK) return failure(status, doing);
    return {};
}

TextIndexResult<void> TextIndex::createSchema() {
    const std::string properties = stopWordsJson(properties_.stopWords);
    // Free pages go back to the file system on compaction; this must be set
    // before the first table exists.
    if (auto result = execute("PRAGMA page_size = 8192; PRAGMA auto_vacuum = INCREMENTAL", "creating the index"); !result)
        return result;
    // BEGIN IMMEDIATE takes the write lock at once, so the tables and their properties appear
    // together or, after rollback, not at all.
    if (auto result = execute("BEGIN IMMEDIATE", "creating the index"); !result) return result;
    // AUTOINCREMENT keeps the id of a removed document from being handed out again, and each id is
    // also the rowid of that document's entry in terms. The terms table is contentless (content =
    // '') and stores no column sizes. termList is filled in later by addOne.
    const std::string schema =
        std::string("CREATE TABLE properties (name TEXT PRIMARY KEY, value TEXT NOT NULL);") +
        "CREATE TABLE documents (id INTEGER PRIMARY KEY AUTOINCREMENT, uri TEXT NOT NULL UNIQUE, termList TEXT);" +
        "CREATE VIRTUAL TABLE terms USING fts5(body, tokenize = '" + Fts5TermTokenizer::kName +
        "', content = '', columnsize = 0);" + kVocabularySchema + ";";
    if (auto result = execute(schema, "creating the index"); !result) return rollback(result.error());
    IndexStatement insert;
    int status = insert.prepare(connection_, "INSERT INTO properties (name, value) VALUES (?1, ?2)");
    if (status != SQLITE_OK) return rollback(failure(status, "creating the index"));
    // Every property is stored as text: the length as decimal digits, which parseLength reads
    // back, and the stop words as the JSON array that parseStopWords expects. documentPrefix is
    // not among them; choosePrefix adds it with the first suitable document.
    const std::pair<std::string, std::string> values[] = {
        {"format", kFormat},
        {"termCharacters", properties_.termCharacters},
        {"minimumTermLength", std::to_string(properties_.minimumTermLength)},
        {"stopWords", properties},
    };
    for (const auto& [name, value] : values) {
        status = insert.start().bind(1, name).bind(2, value).run();
        if (status != SQLITE_DONE) return rollback(failure(status, "creating the index"));
    }
    return execute("COMMIT", "creating the index");
}

TextIndexResult<void> TextIndex::prepareStatements() {
    // These statements are prepared once and reset with start() before each use. The search uses
    // CROSS JOIN so that SQLite keeps terms as the outer table and drives the scan from the match.
    // searchExcluding_ lists, in id order, every document the expression does not match.
    std::vector<std::pair<IndexStatement*, const char*>> statements = {
        {&replaceTerms_, "INSERT OR REPLACE INTO terms (rowid, body) VALUES (?1, ?2)"},
        {&search_,
         "SELECT documents.uri FROM terms CROSS JOIN documents ON documents.id = terms.rowid WHERE terms "
         "MATCH ?1"},
        {&searchExcluding_,
         "SELECT uri FROM documents WHERE id NOT IN (SELECT rowid FROM terms WHERE terms MATCH ?1) ORDER BY id"},
        {&begin_, "BEGIN IMMEDIATE"},
        {&freePages_, "PRAGMA freelist_count"},
        {&commit_, "COMMIT"},
        {&rollback_, "ROLLBACK"},
    };
    // Format 1 keeps its text, so a row can be deleted from terms by rowid alone. The upsert's
    // no-op update makes RETURNING give the id of an existing URI as well as of a new one.
    if (keepsText_) {
        statements.insert(statements.end(),
                          {{&upsertDocument_,
                            "INSERT INTO documents (uri) VALUES (?1) ON CONFLICT (uri) DO UPDATE SET uri = excluded.uri "
                            "RETURNING id"},
                           {&deleteDocument_, "DELETE FROM documents WHERE uri = ?1 RETURNING id"},
                           {&deleteTerms_, "DELETE FROM terms WHERE rowid = ?1"}});
    } else {
        // In a contentless table, an entry is deleted only by the special 'delete' insert, which
        // needs the same terms that were indexed. That is why each document keeps a termList,
        // which deleteDocument_ returns and findDocument_ reads before the entry is replaced.
        statements.insert(statements.end(),
                          {{&findDocument_, "SELECT id, termList FROM documents WHERE uri = ?1"},
                           {&insertDocument_, "INSERT INTO documents (uri, termList) VALUES (?1, ?2) RETURNING id"},
                           {&updateTerms_, "UPDATE documents SET termList = ?2 WHERE id = ?1"},
                           {&deleteDocument_, "DELETE FROM documents WHERE uri = ?1 RETURNING id, termList"},
                           {&deleteTerms_, "INSERT INTO terms (terms, rowid, body) VALUES ('delete', ?1, ?2)"}});
    }
    for (const auto& [statement, sql] : statements) {
        const int status = statement->prepare(connection_, sql);
        if (status != SQLITE_OK) return failure(status, "preparing the index");
    }
    // Reads the full-text structure once, so that a damaged one shows now
    // rather than at the first search.
    const int status = search_.start().bind(1, "\"tallowmere\"").step();
    // Reset straight away so the probe leaves no read transaction open on the connection.
    search_.start();
    if (status != SQLITE_ROW && status != SQLITE_DONE) return failure(status, "reading the index");
    return {};
}

// Creates the vocabulary and marks the file as format 3 in one transaction. Documents' existing
// termList values stay text term lists, which forgetTerms tells apart by their storage type. Each
// list is rewritten in numbered form when its document is next added.
TextIndexResult<void> TextIndex::takeUpVocabulary() {
    if (auto result = execute("BEGIN IMMEDIATE", "updating the index"); !result) return result;
    const std::string upgrade =
        std::string(kVocabularySchema) + "; UPDATE properties SET value = '" + kFormatFullUris + "' WHERE name = 'format'";
    if (auto result = execute(upgrade, "updating the index"); !result) return rollback(result.error());
    return execute("COMMIT", "updating the index");
}

// Only files that store term lists need these statements; a format 1 index leaves them unprepared.
TextIndexResult<void> TextIndex::prepareVocabulary() {
    const std::pair<IndexStatement*, const char*> statements[] = {
        {&findTerm_, "SELECT id FROM vocabulary WHERE term = ?1"},
        {&insertTerm_, "INSERT INTO vocabulary (term) VALUES (?1) RETURNING id"},
        {&termOf_, "SELECT term FROM vocabulary WHERE id = ?1"},
    };
    for (const auto& [statement, sql] : statements) {
        const int status = statement->prepare(connection_, sql);
        if (status != SQLITE_OK) return failure(status, "preparing the index");
    }
    return {};
}

// Resets each statement a write may leave mid-step before undoing the transaction. The ROLLBACK
// runs only when SQLite reports an open transaction. The error it was given is always returned as
// it was.
TextIndexResult<void> TextIndex::rollback(TextIndexError error) {
    for (IndexStatement* statement : {&findDocument_, &insertDocument_, &updateTerms_, &upsertDocument_, &replaceTerms_,
                                      &deleteDocument_, &deleteTerms_, &findTerm_, &insertTerm_, &termOf_}) {
        statement->start();
    }
    // Numbers handed out in the undone transaction are gone from the file, and
    // so is a prefix chosen in it.
    termNumbers_.clear();
    if (prefixPending_) uriPrefix_.clear();
    prefixPending_ = false;
    if (sqlite3_get_autocommit(connection_) == 0) rollback_.start().run();
    return error;
}

TextIndexResult<void> TextIndex::addDocument(std::string_view uri, std::string_view text) {
    return addDocuments({TextIndexDocument{std::string(uri), std::string(text)}});
}

// Decodes a format 2 term list into the blank-separated text the 'delete' command needs. Each
// stored term is a length byte, whose value minus kSharedBase is how many leading characters it
// shares with the term before, followed by its remaining characters up to the next blank. After
// "apple", a byte of kSharedBase + 3 followed by "ly" gives "apply".
std::string TextIndex::termsText(std::string_view storedTerms) {
    std::string text;
    std::string term;
    for (std::size_t at = 0; at < storedTerms.size();) {
        // The shared count is capped at the previous term's length. A byte below the base wraps to
        // a huge number and is capped too, so resize never grows the term.
        const std::size_t shared =
            std::min<std::size_t>(static_cast<unsigned char>(storedTerms[at]) - kSharedBase, term.size());
        // A term ends at the next blank or at the end of the list; searching from at + 1 skips the
        // length byte itself.
        const std::size_t end = std::min(storedTerms.find(' ', at + 1), storedTerms.size());
        term.resize(shared);
        term.append(storedTerms.substr(at + 1, end - at - 1));
        text += term;
        text += ' ';
        at = end + 1;
    }
    return text;
}

// Turns a document's terms into vocabulary numbers, numbering terms not seen before, and packs
// them sorted and without duplicates. termNumbers_ caches numbers across calls; rollback and
// compact clear it because the numbers it holds may no longer be in the file.
TextIndexResult<std::string> TextIndex::numberedTerms(const std::vector<std::string>& terms) {
    std::vector<int64_t> numbers;
    numbers.reserve(terms.size());
    for (const std::string& term : terms) {
        auto known = termNumbers_.find(term);
        if (known == termNumbers_.end()) {
            int64_t number = 0;
            // Looks the term up and inserts it if it is absent. Either way the statement is run to
            // SQLITE_DONE after its row, so it does not stay mid-step.
            int status = findTerm_.start().bind(1, term).step();
            if (status == SQLITE_ROW) {
                number = findTerm_.integer(0);
                status = findTerm_.run();
            } else if (status == SQLITE_DONE) {
                status = insertTerm_.start().bind(1, term).step();
                if (status == SQLITE_ROW) {
                    number = insertTerm_.integer(0);
                    status = insertTerm_.run();
                }
            }
            if (status != SQLITE_DONE) return failure(status, "numbering terms");
            known = termNumbers_.emplace(term, number).first;
        }
        numbers.push_back(known->second);
    }
    // Sorting lets each number be stored as a gap from the one before. For terms numbered 5 and
    // 300 the gaps are 5 and 295, which encode as 0x05, then 0xA7 0x02 (295 is 39 plus 2 × 128).
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Each number as its distance from the one before, seven bits a byte,
    // the high bit set on all bytes but a number's last.
    std::string stored;
    // Starting from 0 makes the first gap equal to the first number itself.
    int64_t previous = 0;
    for (const int64_t number : numbers) {
        auto gap = static_cast<uint64_t>(number - previous);
        previous = number;
        for (; gap >= 0x80; gap >>= 7) stored += static_cast<char>((gap & 0x7F) | 0x80);
        stored += static_cast<char>(gap);
    }
    return stored;
}

// Reverses numberedTerms: collects seven bits per byte until a byte without the high bit, adds
// that gap to the running number and looks the number up in the vocabulary. A number with no
// vocabulary row adds nothing to the text; only a failed lookup is an error.
TextIndexResult<std::string> TextIndex::numbersText(std::string_view stored) {
    std::string text;
    int64_t number = 0;
    uint64_t gap = 0;
    int shift = 0;
    for (const char byte : stored) {
        gap |= static_cast<uint64_t>(static_cast<unsigned char>(byte) & 0x7F) << shift;
        shift += 7;
        // A run of high-bit bytes is cut off after nine bytes (63 bits), so the shift never passes
        // the width of the number.
        if ((byte & 0x80) != 0 && shift < 63) continue;
        number += static_cast<int64_t>(gap);
        gap = 0;
        shift = 0;
        const int status = termOf_.start().bind(1, number).step();
        if (status == SQLITE_ROW) {
            text += termOf_.text(0);
            text += ' ';
        } else if (status != SQLITE_DONE) {
            return failure(status, "reading a document's terms");
        }
        termOf_.start();
    }
    return text;
}

// Removes a document's entries from terms by handing the 'delete' command the text its stored list
// decodes to, in numbered or format 2 form. It returns a SQLite status so that callers can treat
// it like a step; a failed decoding becomes SQLITE_CORRUPT.
int TextIndex::forgetTerms(int64_t id, std::string_view stored, bool numbered) {
    std::string text;
    if (numbered) {
        auto terms = numbersText(stored);
        if (!terms) return SQLITE_CORRUPT;
        text = std::move(terms).value();
    } else {
        text = termsText(stored);
    }
    return deleteTerms_.start().bind(1, id).bind(2, text).run();
}

// Adds or replaces one document inside the caller's transaction. In a stored-list index, an
// existing document first has its old terms deleted and keeps its id, while a new one gets a row
// with an empty list. The text is then indexed under that id, and the terms collected meanwhile
// are stored numbered.
TextIndexResult<void> TextIndex::addOne(const TextIndexDocument& document) {
    if (!keepsText_) {
        // The prefix is chosen first, so the very document that sets it is already stored
        // shortened.
        if (auto chosen = choosePrefix(document.uri); !chosen) return chosen;
        const std::string uri = storedUri(document.uri);
        int status = findDocument_.start().bind(1, uri).step();
        int64_t id = 0;
        if (status == SQLITE_ROW) {
            id = findDocument_.integer(0);
            const bool numbered = findDocument_.holdsBytes(1);  // asked before the text converts it
            // Copied, since the text the statement returns is only valid until the reset on the
            // next line.
            const std::string old(findDocument_.text(1));
            findDocument_.start();
            status = forgetTerms(id, old, numbered);
        } else if (status == SQLITE_DONE) {
            // The empty list is a placeholder; updateTerms_ replaces it once the text has been
            // indexed.
            status = insertDocument_.start().bind(1, uri).bind(2, std::string_view()).step();
            if (status == SQLITE_ROW) {
                id = insertDocument_.integer(0);
                status = insertDocument_.run();
            }
        }
        if (status != SQLITE_DONE) return failure(status, "adding a document");
        // The terms the full-text table cuts out are the ones kept for deleting.
        std::vector<std::string> terms;
        // The binding collects terms only while this one insert runs and is cleared right after
        // it, whatever its status, so no later statement writes into this local vector.
        binding_.collected = &terms;
        status = replaceTerms_.start().bind(1, id).bind(2, document.text).run();
        binding_.collected = nullptr;
        if (status != SQLITE_DONE) return failure(status, "adding a document");
        auto numbered = numberedTerms(terms);
        if (!numbered) return numbered.error();
        // Stored as bytes; that storage type is what marks the list as numbered for forgetTerms.
        status = updateTerms_.start().bind(1, id).bindBytes(2, numbered.value()).run();
        if (status != SQLITE_DONE) return failure(status, "adding a document");
        return {};
    }
    // Format 1: the upsert gives the document's id whether or not it already existed. A table that
    // keeps its text can then replace the entry by rowid with INSERT OR REPLACE.
    int status = upsertDocument_.start().bind(1, document.uri).step();
    if (status != SQLITE_ROW) return failure(status, "adding a document");
    const int64_t id = upsertDocument_.integer(0);
    status = upsertDocument_.run();
    if (status != SQLITE_DONE) return failure(status, "adding a document");
    status = replaceTerms_.start().bind(1, id).bind(2, document.text).run();
    if (status != SQLITE_DONE) return failure(status, "adding a document");
    return {};
}

// All documents go in one transaction. The first failure rolls back the whole batch, so either
// each document is added or none is. An empty vector just commits an empty transaction.
TextIndexResult<void> TextIndex::addDocuments(const std::vector<TextIndexDocument>& documents) {
    int status = begin_.start().run();
    if (status != SQLITE_DONE) return failure(status, "adding documents");
    for (const TextIndexDocument& document : documents) {
        if (auto added = addOne(document); !added) return rollback(added.error());
    }
    status = commit_.start().run();
    if (status != SQLITE_DONE) return rollback(failure(status, "adding documents"));
    // After the commit the prefix is in the file, so a later rollback must keep it.
    prefixPending_ = false;
    releaseFreePages();
    return {};
}

// Removing a URI that is not indexed is not an error: the delete returns no row, the status is
// SQLITE_DONE, and an empty transaction commits.
TextIndexResult<void> TextIndex::removeDocument(std::string_view uri) {
    int status = begin_.start().run();
    if (status != SQLITE_DONE) return failure(status, "removing a document");
    // The key is the stored form of the URI, since the documents table holds shortened URIs.
    status = deleteDocument_.start().bind(1, keepsText_ ? std::string(uri) : storedUri(uri)).step();
    if (status == SQLITE_ROW) {
        const int64_t id = deleteDocument_.integer(0);
        const bool numbered = !keepsText_ && deleteDocument_.holdsBytes(1);
        const std::string terms = keepsText_ ? std::string() : std::string(deleteDocument_.text(1));
        status = deleteDocument_.run();
        if (status == SQLITE_DONE)
            status = keepsText_ ? deleteTerms_.start().bind(1, id).run() : forgetTerms(id, terms, numbered);
    }
    if (status != SQLITE_DONE) return rollback(failure(status, "removing a document"));
    status = commit_.start().run();
    if (status != SQLITE_DONE) return rollback(failure(status, "removing a document"));
    return {};
}

// The full-text table's merges free pages as it grows; past a few of them
// they go back to the file system (failing only costs space).
void TextIndex::releaseFreePages() {
    // More than 32 free pages triggers an incremental vacuum. Its error is ignored because the
    // documents are already committed.
    constexpr int64_t kFreePagesKept = 32;
    if (freePages_.start().step() != SQLITE_ROW) return;
    const int64_t free = freePages_.integer(0);
    freePages_.start();
    if (free > kFreePagesKept) (void)execute("PRAGMA incremental_vacuum", "releasing free pages");
}

TextIndexResult<TextIndexLogFolding> TextIndex::checkpoint() {
    // A truncating checkpoint waits for every reader to let go of the log,
    // through the busy handler; a reader's open transaction would hold it
    // for the whole time-out. Given up, it copies what it can without waiting.
    sqlite3_busy_timeout(connection_, checkpointWaitMilliseconds);
    const int status = sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Restored before the status is checked, so later writes wait only the usual time.
    sqlite3_busy_timeout(connection_, busyTimeoutMilliseconds);
    // A busy result means readers still held the log. What could be copied was copied, so this is
    // reported as a partial fold rather than as an error.
    if ((status & 0xff) == SQLITE_BUSY) return TextIndexLogFolding::partial;
    if (status != SQLITE_OK) return failure(status, "folding the log into the index");
    return TextIndexLogFolding::whole;
}

// Merges the full-text table into one structure, prunes the vocabulary, frees the emptied pages
// and truncates the log. Each step runs only if the one before succeeded, and each commits on its
// own.
TextIndexResult<void> TextIndex::compact() {
    if (auto merged = execute("INSERT INTO terms (terms) VALUES ('optimize')", "compacting the index");
        !merged) {
        return merged;
    }
    if (!keepsText_) {
        // Words of removed documents leave the vocabulary once the merge has
        // taken them out of the full-text table.
        termNumbers_.clear();
        // The row form of fts5vocab lists each term present in terms once. The temp table is
        // created on the first compact and reused after that.
        const char* prune =
            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.present USING fts5vocab(main, terms, row);"
            "DELETE FROM vocabulary WHERE term NOT IN (SELECT term FROM temp.present)";
        if (auto pruned = execute(prune, "compacting the index"); !pruned) return pruned;
    }
    if (auto freed = execute("PRAGMA incremental_vacuum", "compacting the index"); !freed) return freed;
    return execute("PRAGMA wal_checkpoint(TRUNCATE)", "compacting the index");
}

// Stored URIs: "\x01" and the rest of a URI that begins with the prefix;
// "\x02" and the whole URI for one that itself begins with either mark; any
// other URI as it is. A URI never holds these control characters, so the
// marks only guard against keys that are not URIs.
constexpr char kShortened = '\x01';
constexpr char kEscaped = '\x02';

// With the prefix "notes/7/", "notes/7/body" is stored as "\x01body", while "notes/7/" itself
// stays as it is because the rest must not be empty. A URI that starts with either mark is stored
// behind kEscaped, so documentUri cannot mistake it for a shortened one.
std::string TextIndex::storedUri(std::string_view uri) const {
    if (!uriPrefix_.empty() && uri.size() > uriPrefix_.size() && uri.starts_with(uriPrefix_))
        return kShortened + std::string(uri.substr(uriPrefix_.size()));
    if (!uri.empty() && (uri.front() == kShortened || uri.front() == kEscaped)) return kEscaped + std::string(uri);
    return std::string(uri);
}

// Inverts storedUri using the prefix held in memory, so it gives full URIs only once the prefix
// has been loaded or chosen; an empty stored value stays empty.
std::string TextIndex::documentUri(std::string_view stored) const {
    if (stored.empty()) return {};
    if (stored.front() == kShortened) return uriPrefix_ + std::string(stored.substr(1));
    if (stored.front() == kEscaped) return std::string(stored.substr(1));
    return std::string(stored);
}

// The documents of an index share the start of their URIs (the store and
// entity they belong to): the first document's URI up to its last "/"
// becomes the prefix, kept in the file, in the same transaction.
TextIndexResult<void> TextIndex::choosePrefix(std::string_view uri) {
    // Once uriPrefix_ is set, later URIs never change it. A URI without a slash, or one ending in
    // a slash, sets no prefix, and the next document tries again; for "notes/7/body" the prefix is
    // "notes/7/".
    if (!uriPrefix_.empty()) return {};
    const std::size_t slash = uri.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == uri.size()) return {};
    IndexStatement insert;
    int status = insert.prepare(connection_, "INSERT OR REPLACE INTO properties (name, value) VALUES ('documentPrefix', ?1)");
    if (status == SQLITE_OK) status = insert.start().bind(1, uri.substr(0, slash + 1)).run();
    if (status != SQLITE_DONE) return failure(status, "adding a document");
    // The prefix is kept in memory only after its row is written. prefixPending_ lets rollback
    // forget it if the transaction is undone.
    uriPrefix_ = std::string(uri.substr(0, slash + 1));
    prefixPending_ = true;
    return {};
}

// A missing documentPrefix row leaves the prefix empty, so no URI is shortened until one is
// chosen.
TextIndexResult<void> TextIndex::loadPrefix() {
    IndexStatement read;
    int status = read.prepare(connection_, "SELECT value FROM properties WHERE name = 'documentPrefix'");
    if (status != SQLITE_OK) return failure(status, "reading the index's properties");
    status = read.step();
    if (status == SQLITE_ROW) uriPrefix_ = std::string(read.text(0));
    else if (status != SQLITE_DONE) return failure(status, "reading the index's properties");
    return {};
}

// Files of format 3 hold every URI whole: they are rewritten in the stored
// form in one transaction (a crash leaves the file as it was), then the
// file is rewritten compactly.
TextIndexResult<void> TextIndex::shortenUris() {
    // A file already at format 4, including one just created, only needs its prefix loaded.
    if (storedFormat(connection_) == kFormat) return loadPrefix();
    if (auto result = execute("BEGIN IMMEDIATE", "updating the index"); !result) return result;
    IndexStatement read, write;
    // Reads pages of 512 rows, each resuming after the last id seen. Each page is read to its end
    // before any of its rows is updated.
    int status = read.prepare(connection_, "SELECT id, uri FROM documents WHERE id > ?1 ORDER BY id LIMIT 512");
    if (status == SQLITE_OK) status = write.prepare(connection_, "UPDATE documents SET uri = ?2 WHERE id = ?1");
    if (status != SQLITE_OK) return rollback(failure(status, "updating the index"));
    // Marked URIs first, so that no shortened one can meet an unmarked twin.
    for (const bool marked : {true, false}) {
        for (int64_t after = 0;;) {
            std::vector<std::pair<int64_t, std::string>> rows;
            read.start().bind(1, after);
            while ((status = read.step()) == SQLITE_ROW) rows.emplace_back(read.integer(0), std::string(read.text(1)));
            if (status != SQLITE_DONE) return rollback(failure(status, "updating the index"));
            if (rows.empty()) break;
            after = rows.back().first;
            for (const auto& [id, uri] : rows) {
                // The prefix comes from the first URI in id order that has a usable slash, whether
                // or not that row is rewritten in this pass.
                if (auto chosen = choosePrefix(uri); !chosen) return rollback(chosen.error());
                const bool isMarked = !uri.empty() && (uri.front() == kShortened || uri.front() == kEscaped);
                if (isMarked != marked) continue;
                // With the prefix "a/", an old "\x01b" becomes "\x02\x01b" in the first pass,
                // which frees that value before "a/b" becomes "\x01b" in the second. In the other
                // order the unique uri column would clash.
                const std::string stored = storedUri(uri);
                // URIs outside the prefix that need no mark are left untouched.
                if (stored == uri) continue;
                status = write.start().bind(1, id).bind(2, stored).run();
                if (status != SQLITE_DONE) return rollback(failure(status, "updating the index"));
            }
        }
    }
    const std::string upgrade = std::string("UPDATE properties SET value = '") + kFormat + "' WHERE name = 'format'";
    if (auto result = execute(upgrade, "updating the index"); !result) return rollback(result.error());
    // Both statements are reset before COMMIT so neither is left mid-step.
    read.start();
    write.start();
    if (auto result = execute("COMMIT", "updating the index"); !result) return rollback(result.error());
    prefixPending_ = false;
    // VACUUM cannot run inside a transaction, so it follows the commit and rewrites the file
    // without the space the longer URIs took.
    return execute("VACUUM", "updating the index");
}

// Counts rows of documents; the uri column is unique, so each indexed URI has one row.
TextIndexResult<std::size_t> TextIndex::documentCount() {
    IndexStatement count;
    int status = count.prepare(connection_, "SELECT count(*) FROM documents");
    if (status == SQLITE_OK) status = count.step();
    if (status != SQLITE_ROW) return failure(status, "counting the documents");
    return static_cast<std::size_t>(count.integer(0));
}

// Returns URIs in their full form; format 1 files store them unchanged. The query imposes no
// order.
TextIndexResult<std::vector<std::string>> TextIndex::documentUris() {
    IndexStatement read;
    int status = read.prepare(connection_, "SELECT uri FROM documents");
    if (status != SQLITE_OK) return failure(status, "listing the documents");
    std::vector<std::string> uris;
    while ((status = read.step()) == SQLITE_ROW)
        uris.push_back(keepsText_ ? std::string(read.text(0)) : documentUri(read.text(0)));
    if (status != SQLITE_DONE) return failure(status, "listing the documents");
    return uris;
}

// Returns finished without calling the handler when the query yields no expression. Otherwise the
// statement stays open across batches, so the handler runs while the search is mid-step. Each exit
// resets the statement, and the watch is removed when the function returns.
TextIndexResult<TextIndexSearchEnd> TextIndex::search(std::string_view text,
                                                      const SearchCancellation& cancellation,
                                                      const BatchHandler& handler,
                                                      const TextIndexSearchOptions& options) {
    const std::optional<MatchExpression::Query> query = MatchExpression::build(text, *tokenizer_);
    if (!query) return TextIndexSearchEnd::finished;
    // A batch size of 0 is treated as 1.
    const std::size_t batchSize = std::max<std::size_t>(options.batchSize, 1);
    IndexStatement& statement = query->excluding ? searchExcluding_ : search_;
    statement.start().bind(1, query->expression);
    const CancellationWatch watch(connection_, cancellation);
    bool done = false;
    while (!done) {
        std::vector<std::string> batch;
        // Each batch gets its own deadline, checked after each row: the batch is handed over once
        // it is full or once passTimeLimit has passed since it began, so slow matches still reach
        // the caller in pieces.
        const auto deadline = std::chrono::steady_clock::now() + options.passTimeLimit;
        while (batch.size() < batchSize && !cancellation.isCancelled()) {
            const int status = statement.step();
            if (status == SQLITE_DONE) {
                done = true;
                break;
            }
            if (status != SQLITE_ROW) {
                // An interrupt caused by cancellation arrives as an error status, and it is not
                // reported as a failure.
                if (cancellation.isCancelled()) break;
                TextIndexError error = failure(status, "searching the index");
                statement.start();
                return error;
            }
            batch.push_back(keepsText_ ? std::string(statement.text(0)) : documentUri(statement.text(0)));
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        // A cancelled search drops its partial batch and does not call the handler again.
        if (cancellation.isCancelled()) {
            statement.start();
            return TextIndexSearchEnd::cancelled;
        }
        // The last, possibly partial batch is still delivered; only an empty one at the end is
        // skipped, so the handler never receives an empty batch.
        if (done && batch.empty()) break;
        handler(std::move(batch));
    }
    statement.start();
    return TextIndexSearchEnd::finished;
}

}  // namespace tallowmere::textindex
