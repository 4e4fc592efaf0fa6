// PredicateParser: reads predicate format text into a Predicate tree, for
// Predicate::predicateWithFormat.
//
// Grammar (keywords in any letter case, blanks between tokens ignored):
//   predicate  := comparison
//   comparison := operand operator operand
//   operator   := "==" | "=" | "IN"
//   operand    := "%@" (the next argument, as a constant)
//               | a string in double or single quotes (\" \' \\ \n \t escape)
//               | a number (integer, or real with "." or exponent), optionally signed
//               | "nil" | "NULL" | "YES" | "TRUE" | "NO" | "FALSE"
//               | a key path: names of letters, digits, "_" and "$" (not starting with a digit)
//                 joined by "."
// A reserved word of the platform's predicate language that this grammar does not take (AND,
// OR, NOT, CONTAINS, …) makes the text malformed rather than a key path.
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
#include "Platform/Foundation/Expression.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class PredicateParser {
  public:
    PredicateParser(std::string_view format, std::vector<Value> arguments)
        : text_(format), arguments_(std::move(arguments)) {}
    PredicateParser(const PredicateParser&) = delete;
    PredicateParser& operator=(const PredicateParser&) = delete;

    // The predicate, or null when the text is malformed or names a missing argument.
    std::shared_ptr<const Predicate> parse();

  private:
    enum class TokenKind { End, Argument, String, Number, Word, Operator, Invalid };
    struct Token {
        TokenKind kind = TokenKind::End;
        std::string text;  // a word, an operator, or a string's decoded content
        Value number;
    };

    Token next();
    Token readQuoted(char quote);
    Token readNumber();
    std::shared_ptr<const ComparisonPredicate> parseComparison();
    std::shared_ptr<const Expression> parseOperand(const Token& token);
    std::optional<ComparisonPredicate::Operator> parseOperator(const Token& token) const;

    std::string_view text_;
    std::size_t position_ = 0;
    std::vector<Value> arguments_;
    std::size_t nextArgument_ = 0;
};

}  // namespace reelkeep::platform
