/*
 * Registers a custom FTS5 tokenizer on a SQLite connection and routes FTS5's tokenize calls to a
 * TermTokenizer held in a caller-owned Binding. The Binding's address is the registration context
 * and, through create, also the tokenizer object that FTS5 hands back to tokenize. It must
 * therefore outlive every table that uses the tokenizer on that connection. Documents and plain
 * queries emit only the kept terms. Prefix queries scan every term, so a trailing dropped term can
 * still be emitted.
 */
#include "platform/textindex/Fts5TermTokenizer.h"

#include <optional>
#include <string_view>

namespace tallowmere::textindex {

namespace {

fts5_api* fts5Api(sqlite3* connection) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    // FTS5 hands out its API pointer through the fts5() SQL function, bound with the
    // "fts5_api_ptr" pointer type. If the statement cannot be prepared, the result stays null.
    if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

}  // namespace

int Fts5TermTokenizer::registerWith(sqlite3* connection, Binding& binding) {
    fts5_api* api = fts5Api(connection);
    if (api == nullptr || api->iVersion < 2) return SQLITE_ERROR;
    // The methods table is static because SQLite keeps its address. No destroy callback is given
    // for the binding, which stays the caller's to free.
    static fts5_tokenizer methods{&create, &destroy, &tokenize};
    return api->xCreateTokenizer(api, kName, &binding, &methods, nullptr);
}

// FTS5 asks for one tokenizer per table; they all share the index's own
// binding.
int Fts5TermTokenizer::create(void* context, const char**, int argumentCount, Fts5Tokenizer** out) {
    if (argumentCount != 0) return SQLITE_ERROR;
    *out = static_cast<Fts5Tokenizer*>(context);
    return SQLITE_OK;
}

// Nothing to free: the tokenizer object is the shared binding.
void Fts5TermTokenizer::destroy(Fts5Tokenizer*) {}

// A query string followed by "*" also gives a last term that the tokenizer
// drops, as a prefix: "th"* finds "theatre" though "th" is never indexed.
int Fts5TermTokenizer::tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                                int (*token)(void*, int, const char*, int, int, int)) {
    const auto* binding = reinterpret_cast<const Binding*>(tokenizer);
    int status = SQLITE_OK;
    // A null text is read as empty. The begin and end offsets passed to FTS5 are byte offsets into
    // this view.
    const std::string_view source(text == nullptr ? "" : text,
                                  text == nullptr ? 0 : static_cast<std::size_t>(length));
    std::vector<std::string>* collected = binding->collected;
    // Each emit stores FTS5's status and returns whether it is SQLITE_OK; the last stored status
    // is what tokenize returns.
    const auto emit = [&](std::string_view folded, std::size_t begin, std::size_t end) {
        status = token(context, 0, folded.data(), static_cast<int>(folded.size()), static_cast<int>(begin),
                       static_cast<int>(end));
        return status == SQLITE_OK;
    };
    if ((flags & FTS5_TOKENIZE_PREFIX) == 0) {
        binding->terms->tokenize(source, [&](const TermTokenizer::Term& term) {
            // Only this path fills binding->collected, when it is set; prefix queries add nothing
            // to it.
            if (collected) collected->emplace_back(term.folded);
            return emit(term.folded, term.begin, term.end);
        });
        return status;
    }
    struct Dropped {
        std::string folded;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::optional<Dropped> lastDropped;
    binding->terms->scan(source, [&](const TermTokenizer::Term& term) {
        if (!term.kept) {
            lastDropped = Dropped{std::string(term.folded), term.begin, term.end};
            return true;
        }
        // A kept term forgets the remembered dropped one, so only a dropped term that ends the
        // text survives to be emitted.
        lastDropped.reset();
        return emit(term.folded, term.begin, term.end);
    });
    // Emitted after the scan so it comes last, and only if FTS5 accepted every term before it.
    if (status == SQLITE_OK && lastDropped) emit(lastDropped->folded, lastDropped->begin, lastDropped->end);
    return status;
}

}  // namespace tallowmere::textindex
