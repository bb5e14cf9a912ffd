/*
 * Exercises TextIndex, a SQLite file of document URIs and their terms searched through FTS5. Each
 * TextIndexTest opens a fresh index in a temporary folder with the shipped stop words. Documents
 * go in through addDocument or addDocuments, and search streams matching URIs to a callback in
 * batches, ending finished or cancelled. checkpoint, compact and removeDocument maintain the file.
 * Other tests build files by hand through sqlite3: damaged, foreign, or in earlier layouts and
 * formats. They check that open either rejects such files as corrupt without changing them, or
 * takes them up and keeps working.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "foundation/Resources.h"
#include "platform/textindex/Fts5TermTokenizer.h"
#include "platform/textindex/TextIndex.h"
#include "support/TempDir.h"

using namespace tallowmere;
using namespace tallowmere::textindex;

namespace {

// The stop words the program ships: the union of the "en" and "it" lists.
std::set<std::string> shippedStopWords() {
    // A missing resource gives an empty set rather than failing here; StopwordsResource asserts
    // that it exists. lists.at throws if a language key is absent, which fails the calling test.
    const auto data = Resources::data("StopwordsJSON.json");
    if (!data) return {};
    const nlohmann::json lists = nlohmann::json::parse(*data);
    std::set<std::string> words;
    for (const char* language : {"en", "it"}) {
        for (const auto& word : lists.at(language)) words.insert(word.get<std::string>());
    }
    return words;
}

TextIndexProperties shippedProperties() {
    TextIndexProperties properties;
    properties.stopWords = shippedStopWords();
    return properties;
}

// Every test URI has this one form, so the URIs share a long common start. The last test relies on
// that.
std::string uri(int number) { return "x-tallowmere://store/Article/p" + std::to_string(number); }

// Holds what one search produced: the batches in the order they were delivered, and either how the
// search ended or its error. search() sets only one of the two.
struct Found {
    std::vector<std::vector<std::string>> batches;
    std::optional<TextIndexSearchEnd> end;
    std::optional<TextIndexError> error;

    // Flattens all batches into a set, losing their order and any repeated URI.
    std::set<std::string> uris() const {
        std::set<std::string> all;
        for (const auto& batch : batches) all.insert(batch.begin(), batch.end());
        return all;
    }
};

// The cancellation is never triggered, so end is finished unless the search fails.
Found search(TextIndex& index, std::string_view text, TextIndexSearchOptions options = {}) {
    Found found;
    SearchCancellation cancellation;
    auto result = index.search(
        text, cancellation, [&](std::vector<std::string> uris) { found.batches.push_back(std::move(uris)); },
        options);
    if (result) {
        found.end = result.value();
    } else {
        found.error = result.error();
    }
    return found;
}

// The open error is reported through EXPECT, so a caller's ASSERT_NE on nullptr stops the test
// with the reason already printed.
std::unique_ptr<TextIndex> openIndex(const std::filesystem::path& path,
                                     const TextIndexProperties& properties = shippedProperties()) {
    auto opened = TextIndex::open(path, properties);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().description());
    return opened.ok() ? std::move(opened).value() : nullptr;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // trunc makes the file hold exactly these bytes; an empty string leaves a zero-length file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class TextIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        index = openIndex(path());
        ASSERT_NE(index, nullptr);
    }
    // Tests reopen this same path after index.reset() to see what was committed.
    std::filesystem::path path() const { return folder.path() / "Tallowmere.index"; }
    // A failed ASSERT inside this void helper returns only from the helper, so the test itself
    // goes on.
    void add(int number, std::string_view text) {
        auto added = index->addDocument(uri(number), text);
        ASSERT_TRUE(added.ok()) << added.error().description();
    }
    // uris({}) is the empty set, used for searches expected to find nothing.
    std::set<std::string> uris(std::initializer_list<int> numbers) {
        std::set<std::string> result;
        for (int number : numbers) result.insert(uri(number));
        return result;
    }

    test::TempDir folder;
    std::unique_ptr<TextIndex> index;
};

}  // namespace

// The floor of 50 words per language catches an empty or cut list, and 'perché' checks that a
// non-ASCII word survives parsing.
TEST(StopwordsResource, HoldsEnglishAndItalianWordLists) {
    const auto data = Resources::data("StopwordsJSON.json");
    ASSERT_TRUE(data.has_value());
    const nlohmann::json lists = nlohmann::json::parse(*data);
    for (const char* language : {"en", "it"}) {
        ASSERT_TRUE(lists.contains(language));
        ASSERT_TRUE(lists[language].is_array());
        EXPECT_GT(lists[language].size(), 50u);
    }
    const auto words = shippedStopWords();
    for (const char* word : {"the", "which", "della", "perché", "questo"})
        EXPECT_TRUE(words.count(word)) << word;
}

// Documents 1 and 2 both start with abc. 'abc mnopqr' finds nothing, because abc is not the last
// word and must match a whole term, which no document has.
TEST_F(TextIndexTest, LastWordIsAPrefixAndEveryWordMustMatch) {
    add(1, "abcdef ghijkl");
    add(2, "abcxyz mnopqr");
    add(3, "unrelated words");
    EXPECT_EQ(search(*index, "abc").uris(), uris({1, 2}));
    EXPECT_EQ(search(*index, "ABCD").uris(), uris({1}));
    EXPECT_EQ(search(*index, "mnopqr abc").uris(), uris({2}));
    // Only the last word is a prefix.
    EXPECT_EQ(search(*index, "abc mnopqr").uris(), uris({}));
    EXPECT_EQ(search(*index, "abcxyz mno").uris(), uris({2}));
}

// 'old casa' and 'the casa' still find the document, because a stop word that is not the last word
// is left out of the query.
TEST_F(TextIndexTest, ShortWordsAndStopWordsAreNotIndexed) {
    add(1, "It is about the ox and an old mat, della casa");
    // "abou" would find the stop word "about" if it had been indexed.
    for (const char* text : {"abou", "the", "ox", "it", "is", "an", "dell", "della", "the and of"}) {
        const Found found = search(*index, text);
        EXPECT_EQ(found.end, TextIndexSearchEnd::finished) << text;
        EXPECT_TRUE(found.batches.empty()) << text;
    }
    EXPECT_EQ(search(*index, "mat").uris(), uris({1}));
    EXPECT_EQ(search(*index, "old casa").uris(), uris({1}));
    EXPECT_EQ(search(*index, "the casa").uris(), uris({1}));
}

// With the default term characters, joined words are indexed only whole. 'mail', 'example',
// 'amore' and 'case' find nothing, while 'user@exa' works as a prefix of the whole term.
TEST_F(TextIndexTest, JoinedWordsAreOneTerm) {
    add(1, "Send an e-mail to user@example.com about l'amore, snake_case and v1.2.3.");
    struct Case {
        const char* text;
        bool finds;
    };
    const Case cases[] = {
        {"e-mail", true},     {"E-MAIL", true},   {"mail", false},   {"user@example.com", true},
        {"user@exa", true},   {"example", false}, {"l'amore", true}, {"amore", false},
        {"snake_case", true}, {"case", false},    {"v1.2.3", true},  {"send", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search(*index, c.text).uris(), c.finds ? uris({1}) : uris({})) << c.text;
    }
}

// 'RÂCER' folds to racer and so matches the upper-case CAFE RACER.
TEST_F(TextIndexTest, CaseAndDiacriticsAreFolded) {
    add(1, "Un café à Paris, naïve idée");
    add(2, "CAFE RACER");
    EXPECT_EQ(search(*index, "cafe").uris(), uris({1, 2}));
    EXPECT_EQ(search(*index, "Café").uris(), uris({1, 2}));
    EXPECT_EQ(search(*index, "naive idee").uris(), uris({1}));
    EXPECT_EQ(search(*index, "RÂCER").uris(), uris({2}));
}

// A quit folds the log into the index file: a copy of the file alone, as a
// user moves or backs it up, holds every document.
TEST_F(TextIndexTest, AfterTheLogIsFoldedInTheFileAloneHoldsEveryDocument) {
    // Enough rows that some of them are still only in the log after the save.
    std::vector<TextIndexDocument> documents;
    for (int i = 0; i < 400; ++i) documents.push_back({uri(i), "article number " + std::to_string(i)});
    ASSERT_TRUE(index->addDocuments(documents).ok());
    // Copies the main file alone into another folder, with no -wal beside it, and counts its
    // documents. Rows that exist only in the log are not counted.
    const auto documentsInCopyAlone = [&] {
        test::TempDir elsewhere;
        const auto copy = elsewhere.path() / path().filename();
        std::filesystem::copy_file(path(), copy);
        sqlite3* db = nullptr;
        std::int64_t rows = -1;
        sqlite3_stmt* count = nullptr;
        if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*) FROM documents", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            rows = sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
        sqlite3_close(db);
        return rows;
    };
    // Guards the check below: if nothing were still in the log, a full count after the checkpoint
    // would prove nothing.
    ASSERT_LT(documentsInCopyAlone(), 400) << "the documents are still in the log";

    const auto folded = index->checkpoint();
    ASSERT_TRUE(folded.ok()) << folded.error().description();
    EXPECT_EQ(documentsInCopyAlone(), 400);
}

// The quit's checkpoint while another program has a read transaction open
// on the index: it does not wait the index's busy time-out, and nothing the
// reader still holds in the log is lost; the next checkpoint folds it in.
TEST_F(TextIndexTest, AReaderInAnotherProgramHoldsTheFoldUpNeitherLongNorLosesADocument) {
    // A read transaction on another connection pins a snapshot taken after the first 200
    // documents. The checkpoint can then fold in only the part of the log that snapshot allows.
    auto addRange = [&](int from, int to) {
        std::vector<TextIndexDocument> documents;
        for (int i = from; i < to; ++i) documents.push_back({uri(i), "article number " + std::to_string(i)});
        ASSERT_TRUE(index->addDocuments(documents).ok());
    };
    addRange(0, 200);
    sqlite3* reader = nullptr;
    sqlite3_stmt* count = nullptr;
    // BEGIN is deferred, so the read transaction, and the snapshot it holds, starts only when the
    // count is stepped.
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM documents", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    addRange(200, 400);

    const auto started = std::chrono::steady_clock::now();
    // Timed while the reader still holds its snapshot; the reader is closed only after the clock
    // stops.
    const auto folded = index->checkpoint();
    const auto took = std::chrono::steady_clock::now() - started;
    sqlite3_finalize(count);
    sqlite3_close(reader);
    ASSERT_TRUE(folded.ok()) << folded.error().description();
    // Part of the log had to stay, so the result is partial, not an error.
    EXPECT_EQ(folded.value(), TextIndexLogFolding::partial);
    // Loose for a loaded machine; the index's busy time-out is two seconds.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // All 400 documents are still seen through the index's own connection, including those still
    // only in the log.
    EXPECT_EQ(index->documentCount().value(), 400u);

    const auto later = index->checkpoint();
    ASSERT_TRUE(later.ok()) << later.error().description();
    EXPECT_EQ(later.value(), TextIndexLogFolding::whole);
    // With the reader gone, the whole log folds in. Opening a copy of the file alone as an index
    // then finds all 400 documents.
    test::TempDir elsewhere;
    const auto copy = elsewhere.path() / path().filename();
    std::filesystem::copy_file(path(), copy);
    auto copied = openIndex(copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->documentCount().value(), 400u);
}

// 121 documents, 120 of which match, so the default batch size splits the matches 50, 50 and 20.
// With batchSize 7, 120 matches need at least 18 batches (17 × 7 = 119), each non-empty and no
// larger than 7.
TEST_F(TextIndexTest, MatchesComeInBatchesOfTheGivenSize) {
    std::vector<TextIndexDocument> documents;
    for (int i = 0; i < 120; ++i)
        documents.push_back({uri(i), "matching article number " + std::to_string(i)});
    documents.push_back({uri(1000), "something else entirely"});
    ASSERT_TRUE(index->addDocuments(documents).ok());

    const Found found = search(*index, "matching");
    EXPECT_EQ(found.end, TextIndexSearchEnd::finished);
    ASSERT_EQ(found.batches.size(), 3u);
    EXPECT_EQ(found.batches[0].size(), 50u);
    EXPECT_EQ(found.batches[1].size(), 50u);
    EXPECT_EQ(found.batches[2].size(), 20u);
    EXPECT_EQ(found.uris().size(), 120u);
    EXPECT_EQ(found.uris().count(uri(1000)), 0u);

    const Found small = search(*index, "article", {.batchSize = 7});
    EXPECT_EQ(small.batches.size(), 18u);
    EXPECT_TRUE(std::all_of(small.batches.begin(), small.batches.end(),
                            [](const auto& batch) { return !batch.empty() && batch.size() <= 7; }));
    EXPECT_EQ(small.uris().size(), 120u);
}

// An absent word, empty or blank text, stop words alone, and empty quotes with empty brackets all
// finish normally without a single callback.
TEST_F(TextIndexTest, SearchWithoutMatchesFinishesWithoutABatch) {
    add(1, "present words");
    for (const char* text : {"absent", "", "   ", "the of", "\"\" ()"}) {
        const Found found = search(*index, text);
        EXPECT_EQ(found.end, TextIndexSearchEnd::finished) << text;
        EXPECT_TRUE(found.batches.empty()) << text;
    }
}

// Adding a URI that already exists replaces its text, so 'wording' yields that URI once, in a
// single batch of one.
TEST_F(TextIndexTest, ReAddingADocumentReplacesIt) {
    add(1, "original wording here");
    add(1, "replacement wording here");
    EXPECT_TRUE(search(*index, "original").uris().empty());
    EXPECT_EQ(search(*index, "replacement").uris(), uris({1}));
    const Found both = search(*index, "wording");
    ASSERT_EQ(both.batches.size(), 1u);
    EXPECT_EQ(both.batches[0], std::vector<std::string>{uri(1)});

    // The same URI twice in one batch: the later text wins.
    ASSERT_TRUE(index->addDocuments({{uri(2), "first version"}, {uri(2), "second version"}}).ok());
    EXPECT_TRUE(search(*index, "first").uris().empty());
    EXPECT_EQ(search(*index, "version").uris(), uris({2}));
}

// Removes the even-numbered half and a URI that was never added, which still succeeds, then
// compacts.
TEST_F(TextIndexTest, RemovedDocumentsAreGoneAndCompactionKeepsTheRest) {
    std::vector<TextIndexDocument> documents;
    for (int i = 0; i < 200; ++i)
        documents.push_back({uri(i), "shared words for document " + std::to_string(i)});
    ASSERT_TRUE(index->addDocuments(documents).ok());
    for (int i = 0; i < 200; i += 2) ASSERT_TRUE(index->removeDocument(uri(i)).ok());
    ASSERT_TRUE(index->removeDocument("x-tallowmere://never/added").ok());
    ASSERT_TRUE(index->compact().ok());

    const std::set<std::string> found = search(*index, "shared").uris();
    EXPECT_EQ(found.size(), 100u);
    EXPECT_EQ(found.count(uri(0)), 0u);
    EXPECT_EQ(found.count(uri(1)), 1u);

    // Everything above was committed: a new session sees the same.
    index.reset();
    // Reopening shows the removals and compaction were committed, and adding document 0 again
    // brings the count to 101.
    index = openIndex(path());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(search(*index, "shared").uris(), found);
    add(0, "shared again");
    EXPECT_EQ(search(*index, "shared").uris().size(), 101u);
}

// The file is removed first, so the index is created with original's properties, which are stored
// in the file.
TEST_F(TextIndexTest, AnExistingIndexKeepsItsOwnProperties) {
    index.reset();
    std::filesystem::remove(path());
    TextIndexProperties original;
    original.stopWords = {"alpha"};
    original.minimumTermLength = 4;
    index = openIndex(path(), original);
    ASSERT_NE(index, nullptr);
    add(1, "alpha bravo charlie abc");
    index.reset();

    TextIndexProperties other;
    other.stopWords = {"bravo"};
    other.minimumTermLength = 2;
    other.termCharacters = "";
    // Reopened with other properties, the stored ones still apply: alpha stays a stop word, abc
    // stays under four characters, bravo stays indexed and '-' still joins bravo-charlie.
    index = openIndex(path(), other);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->properties(), original);
    EXPECT_TRUE(search(*index, "alpha").uris().empty());
    EXPECT_TRUE(search(*index, "abc").uris().empty());
    EXPECT_EQ(search(*index, "bravo").uris(), uris({1}));
    add(2, "bravo-charlie delta");
    EXPECT_EQ(search(*index, "bravo-charlie").uris(), uris({2}));
    EXPECT_TRUE(search(*index, "alpha").uris().empty());
}

// Queries with operators, and texts that are no query and are searched as
// plain words instead; none of them is an error.
TEST_F(TextIndexTest, QueriesTakeOperatorsAndOtherTextIsSearchedAsWords) {
    add(1, "secret body text");
    add(2, "public notes");
    add(3, "meet NEAR(secret) at noon");
    add(4, "body:secret value");
    add(5, "the theatre programme");
    struct Case {
        const char* text;
        std::set<std::string> expected;
    };
    // Document 3 holds NEAR(secret) and document 4 holds body:secret as text, so those forms are
    // also searched as words. 'secret NOT body' leaves 3, because 1 and 4 contain body. 'NOT
    // secret' alone takes from every document and leaves 2 and 5. 'th' finds 5 because the last
    // word is a prefix of theatre, even though th is too short to index.
    const Case cases[] = {
        // Operators.
        {"secret OR public", uris({1, 2, 3, 4})},
        {"public AND notes", uris({2})},
        {"public NOT notes", uris({})},
        {"secret NOT body", uris({3})},
        {"secret AND NOT body", uris({3})},
        {"secret NOT (value OR noon)", uris({1})},
        {"(public OR noon) AND meet", uris({3})},
        {"(public OR noon) meet", uris({3})},
        {"public OR secret NOT body", uris({2, 3})},
        {"\"secret body\"", uris({1})},
        {"\"body secret\"", uris({4})},
        {"\"the theatre\"", uris({5})},
        {"\"theatre programme\" OR \"public notes\"", uris({2, 5})},
        {"sec* public", uris({})},
        {"sec* OR pub", uris({1, 2, 3, 4})},
        {"((secret AND (body OR value)) NOT text)", uris({4})},
        {"secret or public", uris({})},  // operators are upper case only
        {"the OR public", uris({2})},  // a stop word that is not last is left out
        {"(the) OR public", uris({2})},
        {"public OR the", uris({2, 5})},
        // The last word is a prefix, also when the tokenizer drops it.
        {"th", uris({5})},
        {"the", uris({5})},
        {"thea", uris({5})},
        {"Theatre", uris({5})},
        {"programme th", uris({5})},
        {"th programme", uris({5})},
        {"thea programme", uris({})},
        {"secret OR th", uris({1, 3, 4, 5})},
        {"secr*", uris({1, 3, 4})},
        // An operator at the end waits for its operand; exclusions alone
        // take from every document.
        {"secret OR", uris({1, 3, 4})},
        {"public OR", uris({2})},
        {"secret AND", uris({1, 3, 4})},
        {"secret NOT", uris({1, 3, 4})},
        {"secret NOT (value OR noon) NOT", uris({1})},
        {"NOT secret", uris({2, 5})},
        {"NOT secret NOT notes", uris({5})},
        {"NOT sec", uris({2, 5})},
        {"NOT public AND NOT the", uris({1, 3, 4})},
        {"NOT public secret", uris({1, 3, 4})},
        {"notes", uris({2})},
        // A NOT inside an OR: the documents without the word are alternatives.
        {"public OR NOT secret", uris({2, 5})},
        {"secret OR NOT public", uris({1, 3, 4, 5})},
        {"NOT secret OR public", uris({2, 5})},
        {"NOT secret OR NOT public", uris({1, 2, 3, 4, 5})},
        {"noon OR NOT (secret OR public)", uris({3, 5})},
        {"(public OR NOT secret) AND notes", uris({2})},
        {"(public OR NOT secret) NOT notes", uris({5})},
        {"secret NOT (public OR NOT body)", uris({1, 4})},
        {"NOT (NOT secret)", uris({1, 3, 4})},
        {"theatre OR NOT secret NOT notes", uris({5})},
        {"public OR NOT", uris({2})},
        // No query: plain words.
        {"\"secret", uris({1, 3, 4})},
        {"secret\"", uris({1, 3, 4})},
        {"sec\"ret", uris({})},
        {"(secret", uris({1, 3, 4})},
        {"secret) OR (public", uris({})},
        {"AND secret", uris({1, 3, 4})},
        {"secret OR OR public", uris({})},
        {"()", uris({})},
        {"((((((((((secret))))))))))", uris({1, 3, 4})},
        {"((((((((secret))))))))", uris({1, 3, 4})},
        {"NEAR(secret", uris({3})},
        {"NEAR(secret text, 10)", uris({})},
        {"-notes public", uris({2})},
        {"body:secret", uris({4})},
        {"body : secret", uris({1, 4})},
        {"^secret +public", uris({})},
        {"{body} : secret", uris({1, 4})},
        {"*", uris({})},
        {"\"\"\"\"", uris({})},
        {"text'; DROP TABLE documents; --", uris({})},
    };
    // Queries longer than SQLite's expression depth (1 000) allows as a chain.
    std::string everyWord, anyWord, excluding = "secret NOT (", nested;
    // Builds four texts with 2000 parts each: an implicit AND chain, an OR chain, a NOT over 2000
    // alternatives plus value, and 2000 nested brackets, which fall back to the plain word notes.
    // The excluding text keeps the secret documents 1, 3 and 4 and removes 4, which holds value,
    // giving 1 and 3.
    for (int i = 0; i < 2000; ++i) {
        everyWord += "secret ";
        anyWord += "absent" + std::to_string(i) + " OR ";
        excluding += (i ? " OR absent" : "absent") + std::to_string(i);
        nested += "(";
    }
    everyWord += "body";
    anyWord += "notes";
    excluding += " OR value)";
    nested += "notes" + std::string(2000, ')');
    const Case longCases[] = {
        {everyWord.c_str(), uris({1, 4})},
        {anyWord.c_str(), uris({2})},
        {excluding.c_str(), uris({1, 3})},
        {nested.c_str(), uris({2})},
    };
    for (const Case& c : longCases) {
        const Found found = search(*index, c.text);
        // Only the first 40 characters are printed, to keep the message short. The error is
        // dereferenced only when the assertion fails, and that happens only when an error is
        // present.
        ASSERT_FALSE(found.error.has_value()) << std::string(c.text).substr(0, 40) << ": " << found.error->description();
        EXPECT_EQ(found.uris(), c.expected) << std::string(c.text).substr(0, 40);
    }
    for (const Case& c : cases) {
        const Found found = search(*index, c.text);
        ASSERT_FALSE(found.error.has_value()) << c.text << ": " << found.error->description();
        EXPECT_EQ(found.uris(), c.expected) << c.text;
    }
}

// The callback cancels during the first batch, so the search stops before a second and reports
// cancelled after one batch of 50.
TEST_F(TextIndexTest, SearchIsCancelledBetweenBatches) {
    std::vector<TextIndexDocument> documents;
    for (int i = 0; i < 120; ++i) documents.push_back({uri(i), "common text " + std::to_string(i)});
    ASSERT_TRUE(index->addDocuments(documents).ok());

    SearchCancellation cancellation;
    std::vector<std::size_t> sizes;
    auto result = index->search("common", cancellation, [&](std::vector<std::string> batch) {
        sizes.push_back(batch.size());
        cancellation.cancel();
    });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), TextIndexSearchEnd::cancelled);
    EXPECT_EQ(sizes, std::vector<std::size_t>{50});

    // A cancellation triggered before the call ends the search without any batch.
    SearchCancellation early;
    early.cancel();
    bool called = false;
    result = index->search("common", early, [&](std::vector<std::string>) { called = true; });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), TextIndexSearchEnd::cancelled);
    EXPECT_FALSE(called);

    // A cancelled search leaves the index ready for the next.
    EXPECT_EQ(search(*index, "common").uris().size(), 120u);
    add(500, "common addition");
    EXPECT_EQ(search(*index, "common").uris().size(), 121u);
}

// A zero pass time limit makes each pass run out at once. Each pass still hands over what it
// found, so the 30 matches arrive in 30 batches instead of one, and the search still ends
// finished.
TEST_F(TextIndexTest, APassThatRunsOutOfTimeHandsOverWhatItHas) {
    std::vector<TextIndexDocument> documents;
    for (int i = 0; i < 30; ++i) documents.push_back({uri(i), "timed text"});
    ASSERT_TRUE(index->addDocuments(documents).ok());
    const Found found =
        search(*index, "timed", {.batchSize = 50, .passTimeLimit = std::chrono::milliseconds(0)});
    EXPECT_EQ(found.end, TextIndexSearchEnd::finished);
    EXPECT_EQ(found.batches.size(), 30u);
    EXPECT_EQ(found.uris().size(), 30u);
}

// One mebibyte of x with no break, 2^18 bytes of changing value, embedded NULs, and 100000 dashes
// followed by 100000 quotes. The ordinary words placed between them must still be found.
TEST_F(TextIndexTest, HostileTextIsIndexedWithoutTrouble) {
    std::string hostile(1 << 20, 'x');  // one megabyte without a break
    hostile += " findable ";
    for (int i = 0; i < 1 << 18; ++i)
        hostile += static_cast<char>((i * 131) & 0xFF);  // bytes of all kinds, NULs too
    // The length 18 is given explicitly because the literal holds NUL bytes, and construction from
    // a plain const char* would stop at the first of them.
    hostile += std::string("\0 nulls\0separated\0", 18);
    add(1, hostile);
    add(2, std::string(100000, '-') + std::string(100000, '\'') + " dashes");
    EXPECT_EQ(search(*index, "findable").uris(), uris({1}));
    EXPECT_EQ(search(*index, "separated").uris(), uris({1}));
    EXPECT_EQ(search(*index, "dashes").uris(), uris({2}));
    // Giant terms are cut at the same length in documents and queries.
    EXPECT_EQ(search(*index, std::string(1 << 17, 'x')).uris(), uris({1}));
    // 13 bytes take in the invalid bytes, ' nulls', a NUL and 'sepa'. These separate the query
    // words as they separate document words, and 'sepa', being last, matches separated as a
    // prefix.
    EXPECT_EQ(search(*index, std::string("\xFF\xC3 nulls\0sepa", 13)).uris(), uris({1}));
}

// Five broken files: one repeated byte, an unrelated SQLite database, one with the right table
// names but plain tables, a real index with unreadable stop words, and a real index cut to a
// third. Each open must fail as corrupt, with a message, and leave the file's bytes unchanged.
TEST(TextIndexFile, AFileThatIsNoReadableIndexIsAnErrorAndLeftAlone) {
    test::TempDir folder;
    const auto path = folder.path() / "broken.index";

    // A real index, cut short.
    {
        auto index = openIndex(path);
        ASSERT_NE(index, nullptr);
        std::vector<TextIndexDocument> documents;
        for (int i = 0; i < 3000; ++i) {
            documents.push_back(
                {uri(i), "document " + std::to_string(i) + " with words number" + std::to_string(i * 7)});
        }
        ASSERT_TRUE(index->addDocuments(documents).ok());
    }
    const std::string whole = fileBytes(path);
    // The file must exceed 40000 bytes so that keeping only a third drops a substantial part of
    // what was written.
    ASSERT_GT(whole.size(), 40000u);
    const std::string truncated = whole.substr(0, whole.size() / 3);

    // A database of something else.
    const auto foreign = folder.path() / "foreign.db";
    {
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &connection), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(connection, "CREATE TABLE notes (body TEXT)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(connection);
    }

    // The right table names and properties, the wrong tables.
    const auto lookalike = folder.path() / "lookalike.index";
    {
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open(lookalike.c_str(), &connection), SQLITE_OK);
        const char* schema =
            "CREATE TABLE properties (name TEXT, value TEXT);"
            "INSERT INTO properties VALUES ('format', '1'), ('termCharacters', ''),"
            "  ('minimumTermLength', '3'), ('stopWords', '[]');"
            "CREATE TABLE documents (id INTEGER PRIMARY KEY, uri TEXT);"
            "CREATE TABLE terms (text TEXT);";
        ASSERT_EQ(sqlite3_exec(connection, schema, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(connection);
    }

    // An index whose stored properties were damaged.
    const auto damaged = folder.path() / "damaged.index";
    {
        std::filesystem::copy_file(path, damaged);
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open(damaged.c_str(), &connection), SQLITE_OK);
        // '[1' is not a complete list, so the stored stop words cannot be read back.
        ASSERT_EQ(sqlite3_exec(connection, "UPDATE properties SET value = '[1' WHERE name = 'stopWords'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(connection);
    }

    const auto garbage = folder.path() / "garbage.index";
    writeFile(garbage, std::string(8192, '\x5A'));
    const auto cut = folder.path() / "cut.index";
    writeFile(cut, truncated);

    for (const auto& broken : {garbage, foreign, lookalike, damaged, cut}) {
        const std::string before = fileBytes(broken);
        auto opened = TextIndex::open(broken, shippedProperties());
        ASSERT_FALSE(opened.ok()) << broken;
        EXPECT_EQ(opened.error().code, TextIndexErrorCode::corrupt)
            << broken << ": " << opened.error().description();
        EXPECT_FALSE(opened.error().message.empty());
        // Comparing the bytes before and after shows that a failed open wrote nothing into the
        // file.
        EXPECT_EQ(fileBytes(broken), before) << broken;
    }
}

// A zero-length file is taken as a new index, while a path whose folders do not exist fails as
// cannotOpen rather than corrupt.
TEST(TextIndexFile, AnEmptyFileBecomesANewIndexAndAMissingFolderIsAnError) {
    test::TempDir folder;
    const auto empty = folder.path() / "empty.index";
    writeFile(empty, "");
    auto index = openIndex(empty);
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(index->addDocument(uri(1), "fresh content").ok());
    EXPECT_EQ(search(*index, "fresh").uris(), std::set<std::string>{uri(1)});

    auto missing = TextIndex::open(folder.path() / "no" / "such" / "folder.index", shippedProperties());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, TextIndexErrorCode::cannotOpen);
}

namespace {

// Runs one statement on the index file through a connection of its own.
int runOnFile(const std::filesystem::path& path, const std::string& sql) {
    // sqlite3_exec may run several statements separated by semicolons. The open status is not
    // checked; only the exec status is returned.
    sqlite3* connection = nullptr;
    sqlite3_open(path.c_str(), &connection);
    const int status = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(connection);
    return status;
}

}  // namespace

// After replacing, removing and compacting, the terms table must hold only the three terms of the
// surviving documents, and the raw text must appear nowhere in the file.
TEST(TextIndexFile, TheIndexKeepsNoCopyOfTheTextAndDeletesWithTheStoredTerms) {
    test::TempDir folder;
    const auto path = folder.path() / "lean.index";
    auto index = openIndex(path);
    ASSERT_NE(index, nullptr);
    const std::string secret = "Unrepeatable confidential wording, Ünïcode-folded and user@example.org joined";
    ASSERT_TRUE(index->addDocument(uri(1), secret).ok());
    ASSERT_TRUE(index->addDocument(uri(2), "another wording entirely").ok());
    // Replaced and removed documents leave no term behind.
    ASSERT_TRUE(index->addDocument(uri(2), "different words now").ok());
    ASSERT_TRUE(index->removeDocument(uri(1)).ok());
    ASSERT_TRUE(index->addDocument(uri(3), "fresh words").ok());
    for (const char* gone : {"unrepeatable", "confidential", "unicode-folded", "user@example.org", "wording", "another"})
        EXPECT_TRUE(search(*index, gone).uris().empty()) << gone;
    EXPECT_EQ(search(*index, "words").uris(), (std::set<std::string>{uri(2), uri(3)}));
    ASSERT_TRUE(index->compact().ok());
    EXPECT_EQ(search(*index, "different").uris(), std::set<std::string>{uri(2)});
    index.reset();

    // What the full-text table holds, read from its structure.
    std::set<std::string> held;
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    const TermTokenizer tokenizer(shippedProperties());
    Fts5TermTokenizer::Binding binding{&tokenizer};
    // Reading the terms table goes through its tokenizer, so one built from the shipped properties
    // is registered on this connection.
    ASSERT_EQ(Fts5TermTokenizer::registerWith(connection, binding), SQLITE_OK);
    // Inserting 'integrity-check' into the table's own column is an FTS5 command, not a row, and
    // it fails if the index structure disagrees with its content.
    EXPECT_EQ(sqlite3_exec(connection, "INSERT INTO terms (terms) VALUES ('integrity-check')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* vocabulary = nullptr;
    // fts5vocab in row mode lists each distinct term the terms table holds.
    ASSERT_EQ(sqlite3_exec(connection, "CREATE VIRTUAL TABLE temp.held USING fts5vocab(main, terms, row)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(connection, "SELECT term FROM temp.held", -1, &vocabulary, nullptr), SQLITE_OK);
    while (sqlite3_step(vocabulary) == SQLITE_ROW)
        held.insert(reinterpret_cast<const char*>(sqlite3_column_text(vocabulary, 0)));
    sqlite3_finalize(vocabulary);
    std::set<std::string> numbered;
    // The index's own vocabulary table must list exactly the same terms as the FTS5 structure.
    ASSERT_EQ(sqlite3_prepare_v2(connection, "SELECT term FROM vocabulary", -1, &vocabulary, nullptr), SQLITE_OK);
    while (sqlite3_step(vocabulary) == SQLITE_ROW)
        numbered.insert(reinterpret_cast<const char*>(sqlite3_column_text(vocabulary, 0)));
    sqlite3_finalize(vocabulary);
    sqlite3_close(connection);
    EXPECT_EQ(held, (std::set<std::string>{"different", "words", "fresh"}));
    EXPECT_EQ(numbered, held) << "compaction leaves no word of a removed document";
    EXPECT_EQ(fileBytes(path).find("another wording entirely"), std::string::npos);
    EXPECT_EQ(fileBytes(path).find("Unrepeatable"), std::string::npos);
}

TEST(TextIndexFile, AnIndexOfTheFormerLayoutWithItsTextStaysUsable) {
    test::TempDir folder;
    // A file in the earlier layout, whose FTS5 table holds document text in a body column. Its old
    // document must still be found, and replacing, adding and removing must still work on it.
    const auto path = folder.path() / "former.index";
    const std::string schema =
        "CREATE TABLE properties (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO properties VALUES ('format', '1'), ('termCharacters', '-_@.'''),"
        "  ('minimumTermLength', '3'), ('stopWords', '[\"the\"]');"
        "CREATE TABLE documents (id INTEGER PRIMARY KEY, uri TEXT NOT NULL UNIQUE);"
        "CREATE VIRTUAL TABLE terms USING fts5(body);"
        "INSERT INTO documents VALUES (1, 'x-tallowmere://store/Article/p1');"
        "INSERT INTO terms (rowid, body) VALUES (1, 'kept from before');";
    // sqlite3_open creates the missing file before the schema runs.
    ASSERT_EQ(runOnFile(path, schema), SQLITE_OK);
    auto index = openIndex(path);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(search(*index, "before").uris(), std::set<std::string>{uri(1)});
    ASSERT_TRUE(index->addDocument(uri(1), "rewritten later").ok());
    ASSERT_TRUE(index->addDocument(uri(2), "second later").ok());
    EXPECT_TRUE(search(*index, "before").uris().empty());
    EXPECT_EQ(search(*index, "later").uris(), (std::set<std::string>{uri(1), uri(2)}));
    ASSERT_TRUE(index->removeDocument(uri(1)).ok());
    EXPECT_EQ(search(*index, "later").uris(), std::set<std::string>{uri(2)});
}

// Puts back the URIs stored without the index's shared start whole, as
// files before that form hold them.
constexpr const char* kWholeUris =
    "UPDATE documents SET uri = (SELECT value FROM properties WHERE name = 'documentPrefix') || "
    "  substr(uri, 2) WHERE substr(uri, 1, 1) = char(1);"
    "DELETE FROM properties WHERE name = 'documentPrefix';";

// Files that stored each document's terms as text take up the vocabulary:
// their documents are still found, replaced and removed.
TEST(TextIndexFile, AnIndexWithTermTextsTakesUpTheVocabulary) {
    // The file is first made in the current form, then turned back into format 2: its vocabulary
    // table is dropped, the URIs are stored whole, and each document's termList holds its terms as
    // text.
    test::TempDir folder;
    const auto path = folder.path() / "texts.index";
    {
        auto index = openIndex(path);
        ASSERT_NE(index, nullptr);
        ASSERT_TRUE(index->addDocuments({{uri(1), "alpha beta"}, {uri(2), "beta gamma"}}).ok());
    }
    // The same documents as that format kept them: front-coded, each term
    // led by a byte of 0x21 plus the length shared with the term before.
    ASSERT_EQ(runOnFile(path,
                        std::string("DROP TABLE vocabulary;") + kWholeUris +
                        "UPDATE properties SET value = '2' WHERE name = 'format';"
                        "UPDATE documents SET termList = '!alpha !beta ' WHERE uri = '" + uri(1) + "';"
                        "UPDATE documents SET termList = '!beta !gamma ' WHERE uri = '" + uri(2) + "'"),
              SQLITE_OK);
    // On open the term texts are taken up again, so removing and replacing documents still drops
    // each old term.
    auto index = openIndex(path);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(search(*index, "beta").uris(), (std::set<std::string>{uri(1), uri(2)}));
    ASSERT_TRUE(index->removeDocument(uri(1)).ok());
    ASSERT_TRUE(index->addDocument(uri(2), "delta").ok());
    ASSERT_TRUE(index->addDocument(uri(3), "alpha delta").ok());
    EXPECT_TRUE(search(*index, "beta").uris().empty());
    EXPECT_TRUE(search(*index, "gamma").uris().empty());
    EXPECT_EQ(search(*index, "alpha").uris(), std::set<std::string>{uri(3)});
    EXPECT_EQ(search(*index, "delta").uris(), (std::set<std::string>{uri(2), uri(3)}));
    ASSERT_TRUE(index->removeDocument(uri(3)).ok());
    EXPECT_EQ(search(*index, "delta").uris(), std::set<std::string>{uri(2)});
    index.reset();
    // Marked as the current format, so the vocabulary is not taken up twice.
    ASSERT_EQ(runOnFile(path, "DELETE FROM properties WHERE name = 'format' AND value = '4'"), SQLITE_OK);
    // With the format 4 mark deleted, the file is rejected as corrupt instead of having its
    // vocabulary taken up a second time.
    auto unmarked = TextIndex::open(path, shippedProperties());
    ASSERT_FALSE(unmarked.ok());
    EXPECT_EQ(unmarked.error().code, TextIndexErrorCode::corrupt);
}

// Files that hold every URI whole keep their documents when the URIs are
// stored without their shared start; keys that are not of that shape (or
// that begin with the marks the stored form uses) come back as they were.
TEST(TextIndexFile, AnIndexWithWholeUrisStoresThemWithoutTheirSharedStart) {
    test::TempDir folder;
    const auto path = folder.path() / "whole.index";
    // Keys not of the usual URI shape, two of which begin with control bytes like the marks of the
    // stored form. All must come back unchanged.
    const std::string odd[] = {"other://elsewhere/p9", std::string("\x01marked"), std::string("\x02also")};
    {
        auto index = openIndex(path);
        ASSERT_NE(index, nullptr);
        ASSERT_TRUE(index->addDocuments({{uri(1), "alpha beta"}, {uri(2), "beta gamma"}}).ok());
    }
    // Turns the file back into format 3, with every URI stored whole.
    ASSERT_EQ(runOnFile(path,
                        std::string(kWholeUris) +
                        "UPDATE properties SET value = '3' WHERE name = 'format'"),
              SQLITE_OK);
    auto index = openIndex(path);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(search(*index, "beta").uris(), (std::set<std::string>{uri(1), uri(2)}));
    for (const auto& key : odd) ASSERT_TRUE(index->addDocument(key, "beta delta").ok());
    ASSERT_TRUE(index->removeDocument(uri(1)).ok());
    ASSERT_TRUE(index->addDocument(uri(2), "delta").ok());
    EXPECT_EQ(search(*index, "beta").uris(), (std::set<std::string>{odd[0], odd[1], odd[2]}));
    index.reset();
    // Reopening shows that the odd keys survived storage, not just the session.
    index = openIndex(path);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(search(*index, "delta").uris(), (std::set<std::string>{uri(2), odd[0], odd[1], odd[2]}));
    ASSERT_TRUE(index->removeDocument(odd[1]).ok());
    EXPECT_EQ(search(*index, "delta").uris(), (std::set<std::string>{uri(2), odd[0], odd[2]}));
    index.reset();
    // uri(2) is still a stored document, yet its full text never appears in the file.
    EXPECT_EQ(fileBytes(path).find(uri(2)), std::string::npos) << "the shared start is stored once";
}
