// PredicateParser: reads predicate format text into a Predicate tree, for Predicate::parse and
// Predicate::predicateWithFormat; a text that does not parse gives the place and the reason.
//
// Grammar (keywords in any letter case, blanks between tokens ignored):
//   predicate  := or
//   or         := and (("OR" | "||") and)*          a chain makes one OR of all its parts
//   and        := not (("AND" | "&&") not)*         a chain makes one AND of all its parts
//   not        := ("NOT" | "!") not | primary
//   primary    := "(" predicate ")" | comparison    a group stays one part of its chain
//   comparison := operand operator options? operand
//   operator   := "==" | "=" | "!=" | "<>" | "<" | "<=" | "=<" | ">" | ">=" | "=>"
//               | "IN" | "CONTAINS" | "BEGINSWITH" | "ENDSWITH"
//   options    := "[c]" | "[d]" | "[cd]"             directly after the operator
//   operand    := "%@"   the next argument, as a constant
//               | "%K"   the next argument, a string that is a key path, as a key path
//               | a string in double or single quotes (\" \' \\ \n \t escape)
//               | a number (integer, or real with "." or exponent), optionally signed
//               | "nil" | "NULL" | "YES" | "TRUE" | "NO" | "FALSE"
//               | "{" constants separated by "," "}"   an array constant, for IN
//               | a key path: names joined by "."; a name is letters, digits, "_" and "$" not
//                 starting with a digit, or a UUID (8-4-4-4-12 hexadecimal digits, which may
//                 start with a digit), as user-field identifiers are
// Precedence: NOT binds tighter than AND, AND tighter than OR. The other words of the
// platform's predicate language (LIKE, MATCHES, ANY, ALL, SOME, NONE, BETWEEN, SELF, SUBQUERY,
// TRUEPREDICATE, FALSEPREDICATE) are refused by name, and no name of a key path may be a
// keyword. Nesting of parentheses, NOTs and arrays is bounded by kMaximumDepth.
//
// Threads: one parser per call, on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/ComparisonPredicate.h"
#include "Platform/Foundation/CompoundPredicate.h"
#include "Platform/Foundation/Expression.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/PredicateParseResult.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class PredicateParser {
  public:
    // Parentheses, NOTs and arrays nested deeper than this make the text refused, so that no
    // text can exhaust the stack.
    static constexpr int kMaximumDepth = 64;

    PredicateParser(std::string_view format, std::vector<Value> arguments)
        : text_(format), arguments_(std::move(arguments)) {}
    PredicateParser(const PredicateParser&) = delete;
    PredicateParser& operator=(const PredicateParser&) = delete;

    // The predicate, or the first fault in the text: its place, what was expected there and what
    // was found. Call once.
    PredicateParseResult parse();

  private:
    enum class TokenKind {
        End,
        Argument,
        KeyArgument,
        String,
        Number,
        Word,
        Symbol,
        Options,
        Invalid
    };
    struct Token {
        TokenKind kind = TokenKind::End;
        std::size_t offset = 0;  // where the token begins in the text
        std::size_t length = 0;  // its length in bytes there
        std::string text;        // a word, a symbol, the letters of options, a string's content
        Value number;
        std::string expected;  // for an Invalid token that knows what it lacks
    };
    using PredicatePtr = std::shared_ptr<const Predicate>;

    // The grammar; each gives null once it has recorded a fault.
    // An OR of ANDs, or an AND of NOTs: a chain of parts joined by the type's word or symbol, as
    // one compound of them all (or the one part alone).
    PredicatePtr parseChain(CompoundPredicate::Type type, int depth);
    PredicatePtr parseNot(int depth);
    PredicatePtr parsePrimary(int depth);
    PredicatePtr parseComparison(int depth);
    std::shared_ptr<const Expression> parseOperand(const Token& token, int depth);
    std::optional<Value> parseConstant(const Token& token, int depth);
    std::optional<Value> parseArray(int depth);
    std::optional<Value> nextArgument(const Token& token);
    std::optional<unsigned> parseOptions(const Token& token);

    // The tokens.
    const Token& peek();
    Token take();
    Token lex();
    Token lexWord(std::size_t start);
    Token lexQuoted(std::size_t start);
    Token lexNumber(std::size_t start);
    Token lexOptions(std::size_t start);
    Token invalid(std::size_t offset, std::size_t length, std::string expected = {}) const;

    // Records the first fault: at token, expected was wanted. Always null.
    std::nullptr_t fail(const Token& token, std::string expected, std::string found = {});
    // The token as a reason quotes it, or "the end of the text".
    std::string describe(const Token& token) const;
    // The number of the character at offset, from 1.
    std::size_t characterAt(std::size_t offset) const;
    static bool isWord(const Token& token, std::string_view keyword);
    static bool isSymbol(const Token& token, std::string_view symbol);

    std::string_view text_;
    std::size_t position_ = 0;
    std::optional<Token> peeked_;
    std::vector<Value> arguments_;
    std::size_t nextArgument_ = 0;
    std::optional<PredicateParseResult::Error> error_;
};

}  // namespace reelkeep::platform
