#include "Platform/Foundation/PredicateParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace reelkeep::platform {

namespace {

// Words of the platform's predicate language that are not key paths.
constexpr std::array<std::string_view, 18> kReservedWords = {
    "AND",      "OR",      "NOT",     "IN",       "CONTAINS",      "BEGINSWITH",
    "ENDSWITH", "LIKE",    "MATCHES", "ANY",      "ALL",           "SOME",
    "NONE",     "BETWEEN", "SELF",    "SUBQUERY", "TRUEPREDICATE", "FALSEPREDICATE"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

std::string upper(std::string_view word) {
    std::string result(word);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

bool isReserved(std::string_view word) {
    const std::string key = upper(word);
    return std::find(kReservedWords.begin(), kReservedWords.end(), key) != kReservedWords.end();
}

// A key path: names joined by single dots, each starting with a letter, "_" or "$".
bool isKeyPath(std::string_view word) {
    std::size_t start = 0;
    while (true) {
        const auto dot = word.find('.', start);
        const std::string_view name = word.substr(start, dot - start);
        if (name.empty() || !isNameStart(name.front()) || isReserved(name)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::shared_ptr<const Predicate> PredicateParser::parse() {
    auto predicate = parseComparison();
    if (!predicate || next().kind != TokenKind::End) return nullptr;
    return predicate;
}

std::shared_ptr<const ComparisonPredicate> PredicateParser::parseComparison() {
    auto left = parseOperand(next());
    if (!left) return nullptr;
    const auto op = parseOperator(next());
    if (!op) return nullptr;
    auto right = parseOperand(next());
    if (!right) return nullptr;
    return ComparisonPredicate::make(std::move(left), std::move(right), *op);
}

std::shared_ptr<const Expression> PredicateParser::parseOperand(const Token& token) {
    switch (token.kind) {
        case TokenKind::Argument:
            if (nextArgument_ >= arguments_.size()) return nullptr;
            return Expression::expressionForConstantValue(arguments_[nextArgument_++]);
        case TokenKind::String:
            return Expression::expressionForConstantValue(Value(token.text));
        case TokenKind::Number:
            return Expression::expressionForConstantValue(token.number);
        case TokenKind::Word: {
            const std::string key = upper(token.text);
            if (key == "NIL" || key == "NULL")
                return Expression::expressionForConstantValue(Value::null());
            if (key == "YES" || key == "TRUE")
                return Expression::expressionForConstantValue(Value::boolean(true));
            if (key == "NO" || key == "FALSE")
                return Expression::expressionForConstantValue(Value::boolean(false));
            if (!isKeyPath(token.text)) return nullptr;
            return Expression::expressionForKeyPath(token.text);
        }
        default:
            return nullptr;
    }
}

std::optional<ComparisonPredicate::Operator> PredicateParser::parseOperator(
    const Token& token) const {
    if (token.kind == TokenKind::Operator && (token.text == "==" || token.text == "="))
        return ComparisonPredicate::Operator::EqualTo;
    if (token.kind == TokenKind::Word && upper(token.text) == "IN")
        return ComparisonPredicate::Operator::In;
    return std::nullopt;
}

PredicateParser::Token PredicateParser::next() {
    while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
    if (position_ >= text_.size()) return {};
    const char c = text_[position_];
    if (c == '%') {
        if (text_.substr(position_, 2) != "%@") return {TokenKind::Invalid, {}, {}};
        position_ += 2;
        return {TokenKind::Argument, {}, {}};
    }
    if (c == '"' || c == '\'') return readQuoted(c);
    if (isDigit(c) ||
        ((c == '-' || c == '+') && position_ + 1 < text_.size() && isDigit(text_[position_ + 1])))
        return readNumber();
    if (isNameStart(c)) {
        const std::size_t start = position_;
        while (position_ < text_.size() &&
               (isNameChar(text_[position_]) || text_[position_] == '.'))
            ++position_;
        return {TokenKind::Word, std::string(text_.substr(start, position_ - start)), {}};
    }
    if (c == '=') {
        const std::size_t length = text_.substr(position_, 2) == "==" ? 2 : 1;
        position_ += length;
        return {TokenKind::Operator, std::string(length, '='), {}};
    }
    return {TokenKind::Invalid, {}, {}};
}

PredicateParser::Token PredicateParser::readQuoted(char quote) {
    std::string content;
    ++position_;
    while (position_ < text_.size()) {
        char c = text_[position_++];
        if (c == quote) return {TokenKind::String, std::move(content), {}};
        if (c == '\\') {
            if (position_ >= text_.size()) break;
            c = text_[position_++];
            if (c == 'n') c = '\n';
            if (c == 't') c = '\t';
        }
        content += c;
    }
    return {TokenKind::Invalid, {}, {}};  // no closing quote
}

PredicateParser::Token PredicateParser::readNumber() {
    const std::size_t start = position_;
    if (text_[position_] == '-' || text_[position_] == '+') ++position_;
    bool real = false;
    while (position_ < text_.size()) {
        const char c = text_[position_];
        if (isDigit(c)) {
            ++position_;
        } else if (c == '.' || c == 'e' || c == 'E') {
            real = true;
            ++position_;
            if ((c == 'e' || c == 'E') && position_ < text_.size() &&
                (text_[position_] == '-' || text_[position_] == '+'))
                ++position_;
        } else {
            break;
        }
    }
    std::string_view digits = text_.substr(start, position_ - start);
    if (digits.front() == '+') digits.remove_prefix(1);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    if (!real) {
        std::int64_t integer = 0;
        const auto [end, error] = std::from_chars(first, last, integer);
        if (error == std::errc() && end == last)
            return {TokenKind::Number, {}, Value::integer(integer)};
    }
    double number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) return {TokenKind::Invalid, {}, {}};
    return {TokenKind::Number, {}, Value::real(number)};
}

}  // namespace reelkeep::platform
