#include "platform/textindex/MatchExpression.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tallowmere::textindex {

namespace {

// Deeper groups are not read as a query: FTS5's own parser has a bounded
// stack, and each group costs it several levels.
constexpr int kMaximumGroupDepth = 8;

struct CodePoint {
    UChar32 value;  // negative for invalid bytes
    std::size_t end;
};

CodePoint codePointAt(std::string_view text, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int64_t index = static_cast<int64_t>(offset);
    UChar32 c = 0;
    U8_NEXT(bytes, index, static_cast<int64_t>(text.size()), c);
    return {c, static_cast<std::size_t>(index)};
}

// Invalid bytes are no white space: they stay in the words and the tokenizer
// drops them.
bool isWhiteSpace(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || c == 0); }

bool isQuerySyntax(UChar32 c) { return c == '(' || c == ')' || c == '"'; }

// Words separated by any Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t wordBegin = std::string_view::npos;
    for (std::size_t index = 0; index < text.size();) {
        const CodePoint c = codePointAt(text, index);
        const bool space = isWhiteSpace(c.value);
        if (space && wordBegin != std::string_view::npos) {
            result.push_back(text.substr(wordBegin, index - wordBegin));
            wordBegin = std::string_view::npos;
        } else if (!space && wordBegin == std::string_view::npos) {
            wordBegin = index;
        }
        index = c.end;
    }
    if (wordBegin != std::string_view::npos) result.push_back(text.substr(wordBegin));
    return result;
}

}  // namespace

MatchExpression::MatchExpression(std::vector<Lexeme> lexemes, const TermTokenizer& tokenizer)
    : lexemes_(std::move(lexemes)), tokenizer_(tokenizer) {}

std::optional<MatchExpression::Query> MatchExpression::build(std::string_view text, const TermTokenizer& tokenizer) {
    if (std::optional<std::vector<Lexeme>> lexed = lexemes(text)) {
        MatchExpression parser(std::move(*lexed), tokenizer);
        if (Clause clause = parser.query()) {
            if (clause->expression.empty()) return std::nullopt;
            return Query{std::move(clause->expression), clause->complemented};
        }
    }
    std::optional<std::string> words = plainWords(text, tokenizer);
    if (!words) return std::nullopt;
    return Query{std::move(*words)};
}

// Nothing for an unclosed quote. A word ending in "*" is a prefix and never an
// operator. Operators at the end are dropped, unless nothing else is left;
// then the last lexeme, when it is a word, is a prefix, as if the text were
// followed by "*".
std::optional<std::vector<MatchExpression::Lexeme>> MatchExpression::lexemes(std::string_view text) {
    using Kind = Lexeme::Kind;
    std::vector<Lexeme> result;
    for (std::size_t index = 0; index < text.size();) {
        const CodePoint c = codePointAt(text, index);
        if (isWhiteSpace(c.value)) {
            index = c.end;
        } else if (c.value == '(' || c.value == ')') {
            result.push_back({c.value == '(' ? Kind::open : Kind::close, text.substr(index, 1)});
            index = c.end;
        } else if (c.value == '"') {
            const std::size_t close = text.find('"', index + 1);
            if (close == std::string_view::npos) return std::nullopt;
            result.push_back({Kind::phrase, text.substr(index + 1, close - index - 1)});
            index = close + 1;
        } else {
            std::size_t end = index;
            for (CodePoint d = c; end < text.size() && !isWhiteSpace(d.value) && !isQuerySyntax(d.value);) {
                end = d.end;
                if (end < text.size()) d = codePointAt(text, end);
            }
            result.push_back({Kind::word, text.substr(index, end - index)});
            index = end;
        }
    }
    for (Lexeme& lexeme : result) {
        if (lexeme.kind != Kind::word) continue;
        while (!lexeme.text.empty() && lexeme.text.back() == '*') {
            lexeme.text.remove_suffix(1);
            lexeme.prefix = true;
        }
        if (lexeme.prefix) continue;
        if (lexeme.text == "AND") lexeme.kind = Kind::andOperator;
        if (lexeme.text == "OR") lexeme.kind = Kind::orOperator;
        if (lexeme.text == "NOT") lexeme.kind = Kind::notOperator;
    }
    auto isOperator = [](const Lexeme& lexeme) {
        return lexeme.kind == Kind::andOperator || lexeme.kind == Kind::orOperator ||
               lexeme.kind == Kind::notOperator;
    };
    while (result.size() > 1 && isOperator(result.back())) result.pop_back();
    if (!result.empty()) {
        Lexeme& last = result.back();
        if (last.kind != Kind::phrase && last.kind != Kind::open && last.kind != Kind::close) {
            last.kind = Kind::word;
            last.prefix = true;
        }
    }
    return result;
}

std::optional<std::string> MatchExpression::plainWords(std::string_view text, const TermTokenizer& tokenizer) {
    const std::vector<std::string_view> all = words(text);
    std::string expression;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string clause = terms(all[i], i + 1 == all.size(), tokenizer);
        if (clause.empty()) continue;
        if (!expression.empty()) expression += ' ';
        expression += clause;
    }
    if (expression.empty()) return std::nullopt;
    return expression;
}

// One quoted string of the text's kept terms, which FTS5 reads as a phrase.
// A prefix also keeps a last term that the tokenizer drops, so that a word
// still being typed finds the longer words it begins.
std::string MatchExpression::terms(std::string_view text, bool prefix, const TermTokenizer& tokenizer) {
    std::string phrase;
    std::string dropped;
    tokenizer.scan(text, [&](const TermTokenizer::Term& term) {
        if (term.kept) {
            if (!phrase.empty()) phrase += ' ';
            phrase += term.folded;
            dropped.clear();
        } else {
            dropped = term.folded;
        }
        return true;
    });
    if (prefix && !dropped.empty()) {
        if (!phrase.empty()) phrase += ' ';
        phrase += dropped;
    }
    if (phrase.empty()) return {};
    return quoted(phrase) + (prefix ? "*" : "");
}

std::string MatchExpression::quoted(std::string_view text) {
    std::string result = "\"";
    for (char c : text) {
        if (c == '"') result += '"';
        result += c;
    }
    result += '"';
    return result;
}

std::string MatchExpression::asOperand(const Part& part) {
    return part.single ? part.expression : '(' + part.expression + ')';
}

// FTS5 binds NOT before AND before OR, so alternatives need no brackets.
MatchExpression::Part MatchExpression::joinedParts(const std::vector<Part>& parts, std::string_view separator) {
    if (parts.size() == 1) return parts.front();
    const bool bracketing = separator != " OR ";
    std::string expression;
    for (const Part& part : parts) {
        if (!expression.empty()) expression += separator;
        expression += bracketing ? asOperand(part) : part.expression;
    }
    return Part{std::move(expression), false, false};
}

// What all of the wanted match and none of the unwanted.
MatchExpression::Part MatchExpression::excluding(const std::vector<Part>& wanted, const std::vector<Part>& unwanted) {
    return Part{asOperand(joinedParts(wanted, " AND ")) + " NOT " + asOperand(joinedParts(unwanted, " OR ")), false,
                false};
}

MatchExpression::Clause MatchExpression::query() {
    Clause clause = anyOf();
    if (next_ != lexemes_.size()) return std::nullopt;
    return clause;
}

// An alternative that stands for the documents without something leaves out
// only what every such alternative leaves out and no other alternative finds:
// "a OR NOT b" is every document but those with b and without a.
MatchExpression::Clause MatchExpression::anyOf() {
    std::vector<Part> found;
    std::vector<Part> leftOut;
    do {
        Clause alternative = allOf();
        if (!alternative) return std::nullopt;
        if (alternative->expression.empty()) continue;
        const bool complemented = alternative->complemented;
        alternative->complemented = false;
        (complemented ? leftOut : found).push_back(std::move(*alternative));
    } while (accept(Lexeme::Kind::orOperator));
    if (leftOut.empty()) return found.empty() ? Part{} : joinedParts(found, " OR ");
    Part clause = found.empty() ? joinedParts(leftOut, " AND ") : excluding(leftOut, found);
    clause.complemented = true;
    return clause;
}

// A clause of exclusions alone ("NOT a AND NOT b") stands for the documents
// without any of them: it is kept as what they match, complemented.
MatchExpression::Clause MatchExpression::allOf() {
    std::vector<Part> wanted;
    std::vector<Part> unwanted;
    do {
        const bool negated = accept(Lexeme::Kind::notOperator);
        Clause part = operand();
        if (!part) return std::nullopt;
        if (part->expression.empty()) continue;
        const bool excluded = negated != part->complemented;
        part->complemented = false;
        (excluded ? unwanted : wanted).push_back(std::move(*part));
    } while (accept(Lexeme::Kind::andOperator) || startsOperand());
    if (wanted.empty()) {
        if (unwanted.empty()) return Part{};
        Part clause = joinedParts(unwanted, " OR ");
        clause.complemented = true;
        return clause;
    }
    if (unwanted.empty()) return joinedParts(wanted, " AND ");
    return excluding(wanted, unwanted);
}

MatchExpression::Clause MatchExpression::operand() {
    if (next_ >= lexemes_.size()) return std::nullopt;
    const Lexeme lexeme = lexemes_[next_];
    switch (lexeme.kind) {
    case Lexeme::Kind::word:
        ++next_;
        return Part{terms(lexeme.text, lexeme.prefix, tokenizer_)};
    case Lexeme::Kind::phrase:
        ++next_;
        return Part{terms(lexeme.text, false, tokenizer_)};
    case Lexeme::Kind::open: {
        if (depth_ == kMaximumGroupDepth) return std::nullopt;
        ++next_;
        ++depth_;
        Clause inner = anyOf();
        --depth_;
        if (!inner || !accept(Lexeme::Kind::close)) return std::nullopt;
        if (inner->expression.empty()) return inner;
        return Part{'(' + inner->expression + ')', inner->complemented};
    }
    default:
        return std::nullopt;
    }
}

bool MatchExpression::accept(Lexeme::Kind kind) {
    if (next_ >= lexemes_.size() || lexemes_[next_].kind != kind) return false;
    ++next_;
    return true;
}

bool MatchExpression::startsOperand() const {
    if (next_ >= lexemes_.size()) return false;
    const Lexeme::Kind kind = lexemes_[next_].kind;
    return kind == Lexeme::Kind::word || kind == Lexeme::Kind::phrase || kind == Lexeme::Kind::open ||
           kind == Lexeme::Kind::notOperator;
}

}  // namespace tallowmere::textindex
