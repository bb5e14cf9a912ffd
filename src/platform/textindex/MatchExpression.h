#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/textindex/TermTokenizer.h"

namespace tallowmere::textindex {

// Turns what a user typed into an FTS5 MATCH expression. The text is read as a
// query: words, "quoted phrases", parentheses, AND, OR, NOT (upper case) and a
// trailing "*" that makes a word a prefix; words side by side must all match.
// A text that is not such a query is searched as plain words, each one quoted
// whole, so that nothing in it is obeyed. Either way words and phrases pass
// through the tokenizer and reach FTS5 only as quoted strings, and the last
// word typed is a prefix even when the tokenizer drops it ("th" finds
// "theatre"). The text is read as still being typed: an operator at its end
// waits for its operand and is left out ("secret NOT" searches "secret").
// FTS5's NOT only takes away from what its left side found, so a clause that
// stands for documents without something ("NOT secret", "public OR NOT
// secret") is kept as the expression of the documents it leaves out, and the
// whole query may ask for every document but those.
class MatchExpression {
public:
    struct Query {
        std::string expression;
        // The wanted documents are those the expression does not match.
        bool excluding = false;
        bool operator==(const Query&) const = default;
    };

    // Nothing when there is nothing to search for (only stop words or short
    // words, or no words at all).
    static std::optional<Query> build(std::string_view text, const TermTokenizer& tokenizer);

private:
    struct Lexeme {
        enum class Kind { word, phrase, open, close, andOperator, orOperator, notOperator };
        Kind kind;
        std::string_view text;
        bool prefix = false;
    };
    // A clause of the expression. Its expression is empty when it names no
    // term; a complemented one stands for the documents it does not match.
    struct Part {
        std::string expression;
        bool complemented = false;
        // The expression is one operand (a term or a bracketed group), safe
        // beside any operator.
        bool single = true;
    };
    // Nothing when the text is not a query.
    using Clause = std::optional<Part>;

    MatchExpression(std::vector<Lexeme> lexemes, const TermTokenizer& tokenizer);

    static std::optional<std::vector<Lexeme>> lexemes(std::string_view text);
    static std::optional<std::string> plainWords(std::string_view text, const TermTokenizer& tokenizer);
    static std::string terms(std::string_view text, bool prefix, const TermTokenizer& tokenizer);
    static std::string quoted(std::string_view text);
    static std::string asOperand(const Part& part);
    static Part joinedParts(const std::vector<Part>& parts, std::string_view separator);
    static Part excluding(const std::vector<Part>& wanted, const std::vector<Part>& unwanted);

    Clause query();
    Clause anyOf();
    Clause allOf();
    Clause operand();
    bool accept(Lexeme::Kind kind);
    bool startsOperand() const;

    std::vector<Lexeme> lexemes_;
    std::size_t next_ = 0;
    int depth_ = 0;
    const TermTokenizer& tokenizer_;
};

}  // namespace tallowmere::textindex
