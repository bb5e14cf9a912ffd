/*
 * Tests the term tokenizer and the MatchExpression builder that turns typed search text into a
 * full-text query. Terms are folded to lower case without diacritics. Term characters join only
 * inside a word. A term is dropped when it is shorter than the minimum length or is a stop word
 * after folding. scan reports every term with its byte range and a kept flag, while terms returns
 * only the kept ones. MatchExpression::build takes the same tokenizer, so query words fold exactly
 * as document words do.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/textindex/MatchExpression.h"
#include "platform/textindex/TermTokenizer.h"

using namespace tallowmere::textindex;

namespace {

// The stop words include a capital and a diacritic ('Perché'), so matching must happen after
// folding: below, both 'perche' and 'PERCHÉ' are dropped. With the default minimum length, 'go' is
// dropped and 'abc' kept.
TextIndexProperties englishProperties() {
    TextIndexProperties properties;
    properties.stopWords = {"the", "and", "with", "Perché"};
    return properties;
}

}  // namespace

// Each case lists the kept terms in order. 'ß' folds to 'ss' and 'İ' to 'i'. An 'e' followed by a
// combining acute folds like 'é'. Text without separators, such as the Japanese case, stays one
// term.
TEST(TermTokenizer, CutsFoldsAndFiltersTerms) {
    const TermTokenizer tokenizer(englishProperties());
    struct Case {
        std::string text;
        std::vector<std::string> terms;
    };
    const Case cases[] = {
        {"Hello, World!", {"hello", "world"}},
        {"Send an e-mail to user@example.com", {"send", "e-mail", "user@example.com"}},
        {"l'amore e snake_case, v1.2.3", {"l'amore", "snake_case", "v1.2.3"}},
        // Term characters join only inside a word.
        {"'quoted' -dash- ...dots... @home", {"quoted", "dash", "dots", "home"}},
        {"Café CRÈME Ünïcödé naïve", {"cafe", "creme", "unicode", "naive"}},
        {"Straße İstanbul", {"strasse", "istanbul"}},
        // Decomposed input folds like precomposed input.
        {"cafe\xCC\x81", {"cafe"}},
        // Short words and stop words (in any case, with or without diacritics).
        {"a an of The AND with perche PERCHÉ go abc", {"abc"}},
        {"ab-c", {"ab-c"}},
        {"日本語のテキスト", {"日本語のテキスト"}},
        // Invalid UTF-8 separates terms and is never copied.
        {"good\xFF\xFEterm \xC3", {"good", "term"}},
        {"", {}},
        {"  \t\n ", {}},
    };
    // The input text is streamed after a failure so the failing case is named.
    for (const Case& c : cases) EXPECT_EQ(tokenizer.terms(c.text), c.terms) << c.text;
}

TEST(TermTokenizer, ReportsSourceRangesAndWhatWasDropped) {
    const TermTokenizer tokenizer(englishProperties());
    // Ranges are byte offsets into the UTF-8 source. 'Café' takes five bytes, so Café-bar runs
    // from 6 to 15, nine bytes, while its folded form cafe-bar has eight.
    const std::string text = "  The Café-bar, ok";
    std::vector<std::string> seen;
    tokenizer.scan(text, [&](const TermTokenizer::Term& term) {
        seen.push_back(std::string(term.folded) + (term.kept ? "+" : "-") + "[" +
                       text.substr(term.begin, term.end - term.begin) + "]");
        return true;
    });
    // 'the' (a stop word) and 'ok' (shorter than the minimum) still reach the callback, with kept
    // false.
    EXPECT_EQ(seen, (std::vector<std::string>{"the-[The]", "cafe-bar+[Café-bar]", "ok-[ok]"}));
}

TEST(TermTokenizer, HonoursOtherPropertiesAndStopsWhenAsked) {
    TextIndexProperties properties;
    properties.termCharacters = "";
    properties.minimumTermLength = 5;
    const TermTokenizer tokenizer(properties);
    EXPECT_EQ(tokenizer.terms("e-mail user@example.com hello four"),
              (std::vector<std::string>{"example", "hello"}));

    int calls = 0;
    // The callback's return value says whether to go on. It returns true for 'first' and false for
    // 'second', so 'third' is never visited and calls ends at 2.
    tokenizer.tokenize("first second third", [&](const TermTokenizer::Term&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

// Each kept term is quoted, adjacent words join with AND, AND binds tighter than OR, and the last
// word typed gets a prefix star. Text that does not parse falls back to quoted words with no
// operators: unbalanced brackets or quotes, doubled operators, or nesting past eight levels (eight
// brackets parse, nine do not).
TEST(MatchExpression, ReadsOperatorsQuotesEveryTermAndMakesTheLastWordAPrefix) {
    const TermTokenizer tokenizer(englishProperties());
    struct Case {
        std::string text;
        std::optional<std::string> expression;
    };
    const Case cases[] = {
        {"abc", "\"abc\"*"},
        {"Hello  World", "\"hello\" AND \"world\"*"},
        {"  café\u00A0au\tlait  ", "\"cafe\" AND \"lait\"*"},
        {"\"quoted phrase\"", "\"quoted phrase\""},
        {"(left OR right) NOT wrong", "(\"left\" OR \"right\") NOT \"wrong\"*"},
        {"one OR two three NOT four", "\"one\" OR (\"two\" AND \"three\") NOT \"four\"*"},
        {"one NOT (two OR three) NOT four", "\"one\" NOT ((\"two\" OR \"three\") OR \"four\"*)"},
        {"pre* post", "\"pre\"* AND \"post\"*"},
        {"NEAR(one two, 5)", "\"near\" AND (\"one\" AND \"two\")"},
        {"body:secret -excluded prefix* ^start", "\"body secret\" AND \"excluded\" AND \"prefix\"* AND \"start\"*"},
        {"foo,bar", "\"foo bar\"*"},
        {"((((((((abc))))))))", "((((((((\"abc\"))))))))"},
        // The last word typed is a prefix, also when the tokenizer drops it,
        // and never an operator.
        {"network ab", "\"network\" AND \"ab\"*"},
        {"network the", "\"network\" AND \"the\"*"},
        {"network foo,ab", "\"network\" AND \"foo ab\"*"},
        {"the network", "\"network\"*"},
        // An operator at the end waits for its operand.
        {"network AND", "\"network\"*"},
        {"network NOT", "\"network\"*"},
        {"network OR NOT", "\"network\"*"},
        {"NOT", "\"not\"*"},
        // No query: plain words.
        {"(left OR right", "\"left\" \"right\"*"},
        {"\"open phrase", "\"open\" \"phrase\"*"},
        {"one AND OR two", "\"one\" \"two\"*"},
        {"(((((((((abc)))))))))", "\"abc\"*"},
        // Nothing left to search.
        {"\"the\" (with) ()", std::nullopt},
        {"\"the\" (with)", std::nullopt},
        {"\" ( ) * : - ^", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // build returns nothing when no term is left, for example only stop words or punctuation.
        // None of these cases is an exclusion, so excluding stays false.
        const auto query = MatchExpression::build(c.text, tokenizer);
        EXPECT_EQ(query ? std::optional(query->expression) : std::nullopt, c.expression) << c.text;
        EXPECT_FALSE(query && query->excluding) << c.text;
    }
    // Exclusions alone: what they exclude, to be taken from every document.
    const std::pair<const char*, MatchExpression::Query> exclusions[] = {
        {"NOT wrong", {"\"wrong\"*", true}},
        {"NOT one NOT (two OR three)", {"\"one\" OR (\"two\" OR \"three\")", true}},
        {"NOT one AND NOT two", {"\"one\" OR \"two\"*", true}},
        {"NOT one two", {"\"two\"* NOT \"one\"", false}},
        {"one OR NOT two", {"\"two\"* NOT \"one\"", true}},
        {"one OR NOT (two three)", {"(\"two\" AND \"three\") NOT \"one\"", true}},
        {"NOT one OR NOT two", {"\"one\" AND \"two\"*", true}},
    };
    // The whole Query is compared, expression and excluding together.
    for (const auto& [text, query] : exclusions) EXPECT_EQ(MatchExpression::build(text, tokenizer), query) << text;
}
