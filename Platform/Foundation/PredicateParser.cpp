/*
 * Turns predicate format text into a tree of predicates by recursive descent, reading tokens on
 * demand with one token of lookahead. Control runs from parse through parseChain for OR,
 * parseChain for AND, parseNot and parsePrimary to parseComparison, so the later a rule comes, the
 * tighter it binds. The methods share the position in the text, the peeked token, the index of the
 * next argument and the first error. A failing rule records the error through fail and returns an
 * empty result, which its callers pass up at once.
 */
#include "Platform/Foundation/PredicateParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/CompoundPredicate.h"

namespace reelkeep::platform {

namespace {

using Operator = ComparisonPredicate::Operator;

constexpr const char* kOperandExpected = "a key path, a constant, %@ or %K";
constexpr const char* kOperatorExpected =
    "a comparison operator (==, !=, <, <=, >, >=, IN, CONTAINS, BEGINSWITH or ENDSWITH)";
// Built from kMaximumDepth, so the message follows the limit when that changes.
const std::string kNestingExpected =
    "at most " + std::to_string(PredicateParser::kMaximumDepth) + " levels of nesting";
// How much of a token a reason quotes.
constexpr std::size_t kQuotedBytes = 24;

// The words of the platform's predicate language that this grammar does not take.
constexpr std::array<std::string_view, 11> kUnsupportedWords = {
    "LIKE",    "MATCHES", "ANY",      "ALL",           "SOME",          "NONE",
    "BETWEEN", "SELF",    "SUBQUERY", "TRUEPREDICATE", "FALSEPREDICATE"};
// The words it takes, which are therefore no names either.
constexpr std::array<std::string_view, 13> kKeywords = {
    "AND", "OR",   "NOT", "IN",   "CONTAINS", "BEGINSWITH", "ENDSWITH",
    "NIL", "NULL", "YES", "TRUE", "NO",       "FALSE"};

// The lexer takes the first entry that matches, so the two-character symbols must stand before
// their one-character beginnings. With "<" ahead of "<=", the text "<=" would come out as two
// tokens.
constexpr std::array<std::string_view, 18> kSymbols = {
    "==", "=<", "=>", "!=", "<>", "<=", ">=", "&&", "||",
    "=",  "<",  ">",  "!",  "(",  ")",  "{",  "}",  ","};

// These tests cover ASCII alone and ignore the locale; a byte of a multi-byte UTF-8 character
// passes none of them.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

// Changes ASCII letters only and keeps the length, so other UTF-8 bytes come through untouched.
std::string upper(std::string_view word) {
    std::string result(word);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// The words in the list must be in upper case, since only the word looked up is converted.
template <std::size_t N>
bool isAmong(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), upper(word)) != words.end();
}

bool isUnsupported(std::string_view word) { return isAmong(kUnsupportedWords, word); }
bool isReserved(std::string_view word) {
    return isAmong(kKeywords, word) || isAmong(kUnsupportedWords, word);
}

// The length of the UUID at the start of text, or 0: 8-4-4-4-12 hexadecimal digits that no
// further name character or hyphen follows.
std::size_t uuidLength(std::string_view text) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    std::size_t at = 0;
    for (std::size_t group = 0; group < 5; ++group) {
        if (group > 0) {
            if (at >= text.size() || text[at] != '-') return 0;
            ++at;
        }
        for (std::size_t i = 0; i < kGroups[group]; ++i, ++at)
            if (at >= text.size() || !isHexDigit(text[at])) return 0;
    }
    // A longer run is rejected whole rather than cut after its 36th character, so the caller goes
    // on to try it as a name or a number.
    if (at < text.size() && (isNameChar(text[at]) || text[at] == '-')) return 0;
    return at;
}

// The length of the name or UUID at the start of text, or 0.
std::size_t componentLength(std::string_view text) {
    // The UUID is tried first because it may begin with a digit and holds hyphens. Read as a name,
    // one that begins with a letter would end at its first hyphen.
    if (const std::size_t uuid = uuidLength(text)) return uuid;
    if (text.empty() || !isNameStart(text.front())) return 0;
    std::size_t length = 1;
    while (length < text.size() && isNameChar(text[length])) ++length;
    return length;
}

// Whether text is a key path this grammar reads: components joined by single dots, none a
// keyword.
bool isKeyPath(std::string_view text) {
    while (true) {
        const std::size_t length = componentLength(text);
        // Each component is checked by itself, so "batch.in" is refused although the whole text is
        // no keyword. A trailing dot leaves an empty rest, whose length of 0 is refused too.
        if (length == 0 || isReserved(text.substr(0, length))) return false;
        if (length == text.size()) return true;
        if (text[length] != '.') return false;
        text.remove_prefix(length + 1);
    }
}

}  // namespace

PredicateParseResult PredicateParser::parse() {
    PredicatePtr predicate = parseChain(CompoundPredicate::Type::Or, 0);
    // A complete predicate must use up the text. In "a == 1 b" the chain ends before "b", and the
    // error points to character 8.
    if (predicate && peek().kind != TokenKind::End)
        predicate = fail(peek(), "AND, OR or the end of the text");
    PredicateParseResult result;
    if (predicate) {
        result.predicate = std::move(predicate);
    } else if (error_) {
        result.error = *error_;
    }
    return result;
}

// Reads one level of a chain: the OR level takes its parts from the AND level, and that one from
// parseNot. So "a == 1 OR b == 2 AND c == 3" becomes an OR of the first comparison and an AND of
// the other two. Going from OR to AND adds no depth, because it is one fixed step and not nesting
// in the text.
PredicateParser::PredicatePtr PredicateParser::parseChain(CompoundPredicate::Type type, int depth) {
    const bool isOr = type == CompoundPredicate::Type::Or;
    CompoundPredicate::Subpredicates parts;
    while (true) {
        auto part = isOr ? parseChain(CompoundPredicate::Type::And, depth) : parseNot(depth);
        if (!part) return nullptr;
        parts.push_back(std::move(part));
        // This reference points into the lookahead slot, which take() empties, so it must not be
        // used after that call.
        const Token& next = peek();
        if (!isWord(next, isOr ? "OR" : "AND") && !isSymbol(next, isOr ? "||" : "&&")) break;
        take();
    }
    // A single part is returned bare, so no compound of one predicate arises, and a level without
    // its operator leaves no trace in the tree. Several parts stay in one flat compound: three
    // joined by AND give one compound with three subpredicates.
    if (parts.size() == 1) return parts.front();
    return CompoundPredicate::make(type, std::move(parts));
}

// The operand is read by parseNot again, which allows "NOT NOT a == 1" and binds tighter than AND:
// "NOT a == 1 AND b == 2" negates the first comparison only.
PredicateParser::PredicatePtr PredicateParser::parseNot(int depth) {
    const Token& next = peek();
    if (!isWord(next, "NOT") && !isSymbol(next, "!")) return parsePrimary(depth);
    const Token token = take();
    // The limit bounds the recursion, so long runs of NOT or "(" cannot exhaust the stack. NOT,
    // parentheses and array braces all count towards the same depth. The check comes after take()
    // so that the error points at the token that went too deep.
    if (depth >= kMaximumDepth) return fail(token, kNestingExpected);
    auto operand = parseNot(depth + 1);
    if (!operand) return nullptr;
    return CompoundPredicate::notPredicateWithSubpredicate(std::move(operand));
}

PredicateParser::PredicatePtr PredicateParser::parsePrimary(int depth) {
    const Token& next = peek();
    // A parenthesis here always opens a grouped predicate; operands have no parentheses of their
    // own.
    if (!isSymbol(next, "(")) return parseComparison(depth);
    const Token open = take();
    if (depth >= kMaximumDepth) return fail(open, kNestingExpected);
    auto inner = parseChain(CompoundPredicate::Type::Or, depth + 1);
    if (!inner) return nullptr;
    // Taking the token before testing it lets the error name what stood in place of the ")". At
    // the end of the text this is the End token.
    const Token close = take();
    if (!isSymbol(close, ")"))
        return fail(close, "\")\" to close the \"(\" at character " +
                               std::to_string(characterAt(open.offset)));
    return inner;
}

// Takes its tokens strictly from left to right: operand, operator, optional options, operand. The
// order also matters for the arguments, since each %@ or %K uses up the next one when its operand
// is parsed.
PredicateParser::PredicatePtr PredicateParser::parseComparison(int depth) {
    const Token leftToken = take();
    auto left = parseOperand(leftToken, depth);
    if (!left) return nullptr;

    const Token operatorToken = take();
    // Stays empty for symbols and words that are no operator, such as "&&" or "LIKE", and the one
    // check after the branches reports them all.
    std::optional<Operator> op;
    if (operatorToken.kind == TokenKind::Symbol) {
        const std::string& s = operatorToken.text;
        if (s == "==" || s == "=") op = Operator::EqualTo;
        if (s == "!=" || s == "<>") op = Operator::NotEqualTo;
        if (s == "<") op = Operator::LessThan;
        if (s == "<=" || s == "=<") op = Operator::LessThanOrEqualTo;
        if (s == ">") op = Operator::GreaterThan;
        if (s == ">=" || s == "=>") op = Operator::GreaterThanOrEqualTo;
    } else if (operatorToken.kind == TokenKind::Word) {
        const std::string word = upper(operatorToken.text);
        if (word == "IN") op = Operator::In;
        if (word == "CONTAINS") op = Operator::Contains;
        if (word == "BEGINSWITH") op = Operator::BeginsWith;
        if (word == "ENDSWITH") op = Operator::EndsWith;
    }
    if (!op) return fail(operatorToken, kOperatorExpected);

    unsigned options = 0;
    // Options are looked for after any operator, symbols included, so "name ==[c] %@" parses.
    if (peek().kind == TokenKind::Options) {
        const auto parsed = parseOptions(take());
        if (!parsed) return nullptr;
        options = *parsed;
    }

    const Token rightToken = take();
    auto right = parseOperand(rightToken, depth);
    if (!right) return nullptr;
    return ComparisonPredicate::make(std::move(left), std::move(right), *op, options);
}

std::optional<unsigned> PredicateParser::parseOptions(const Token& token) {
    unsigned options = 0;
    for (const char c : token.text) {
        const unsigned bit = (c == 'c' || c == 'C')   ? ComparisonPredicate::CaseInsensitive
                             : (c == 'd' || c == 'D') ? ComparisonPredicate::DiacriticInsensitive
                                                      : 0;
        // A bit of 0 means an unknown letter, a blank included; a bit already set means a repeated
        // one. "cd" sets both bits, while "cc" fails at its second letter.
        if (!bit || (options & bit)) {
            fail(token, "the options [c], [d] or [cd]");
            return std::nullopt;
        }
        options |= bit;
    }
    // Empty brackets never enter the loop, so they are refused here.
    if (!options) {
        fail(token, "the options [c], [d] or [cd]");
        return std::nullopt;
    }
    return options;
}

// Decides between key path and constant. %K and words that are not reserved become key paths;
// everything else goes to parseConstant, reserved words such as NIL and YES among them.
std::shared_ptr<const Expression> PredicateParser::parseOperand(const Token& token, int depth) {
    if (token.kind == TokenKind::KeyArgument) {
        const auto argument = nextArgument(token);
        if (!argument) return nullptr;
        // The argument must pass the same test as a key path written in the text, so %K cannot
        // bring in a name that the grammar would refuse. The error shows the argument's
        // description, because quoting "%K" would not tell what was wrong with it.
        if (!argument->isString() || !isKeyPath(argument->stringValue()))
            return fail(token, "a key path as the argument of %K", argument->description());
        return Expression::expressionForKeyPath(argument->stringValue());
    }
    if (token.kind == TokenKind::Word && !isReserved(token.text)) {
        // The test above looked at the whole word only; this one catches a keyword among the
        // components, as in "batch.in".
        if (!isKeyPath(token.text)) return fail(token, kOperandExpected);
        return Expression::expressionForKeyPath(token.text);
    }
    auto constant = parseConstant(token, depth);
    if (!constant) return nullptr;
    return Expression::expressionForConstantValue(std::move(*constant));
}

// An empty optional means failure with the error already recorded. The constant nil is a success
// and comes back as an optional that holds the null Value, so callers must test the optional and
// not the Value.
std::optional<Value> PredicateParser::parseConstant(const Token& token, int depth) {
    switch (token.kind) {
        case TokenKind::Argument:
            return nextArgument(token);
        case TokenKind::String:
            return Value(token.text);
        case TokenKind::Number:
            return token.number;
        case TokenKind::Word: {
            const std::string word = upper(token.text);
            if (word == "NIL" || word == "NULL") return Value::null();
            if (word == "YES" || word == "TRUE") return Value::boolean(true);
            if (word == "NO" || word == "FALSE") return Value::boolean(false);
            // These words get their own wording, so someone who types ANY learns that the language
            // lacks it and does not look for a typing mistake.
            if (isUnsupported(word))
                fail(token, kOperandExpected, describe(token) + ", which this language lacks");
            else
                fail(token, kOperandExpected);
            return std::nullopt;
        }
        case TokenKind::Symbol:
            if (isSymbol(token, "{")) {
                if (depth >= kMaximumDepth) {
                    fail(token, kNestingExpected);
                    return std::nullopt;
                }
                return parseArray(depth + 1);
            }
            break;
        default:
            break;
    }
    // Reached by other symbols, the end of the text, options, invalid tokens, and a %K inside an
    // array, where key paths are not allowed.
    fail(token, kOperandExpected);
    return std::nullopt;
}

// The members of an array constant, after its "{".
std::optional<Value> PredicateParser::parseArray(int depth) {
    std::vector<Value> members;
    // The empty array needs its own case because the loop expects a member first. For the same
    // reason "{1,}" fails: after the comma a "}" is no constant.
    if (isSymbol(peek(), "}")) {
        take();
        return Value(Array::make({}, Array::Mutability::Immutable));
    }
    while (true) {
        const Token token = take();
        // Caught here because parseConstant's message would offer a key path as one of the
        // choices. Reserved words go on, since YES, NO and the like are constants.
        if (token.kind == TokenKind::Word && !isReserved(token.text)) {
            fail(token, "a constant (an array holds no key paths)");
            return std::nullopt;
        }
        auto member = parseConstant(token, depth);
        if (!member) return std::nullopt;
        // Tested on the value and not on the token, so a %@ whose argument is null is refused just
        // like a written nil.
        if (member->isNull()) {
            fail(token, "a constant other than nil (an array cannot hold nil)");
            return std::nullopt;
        }
        members.push_back(std::move(*member));
        const Token separator = take();
        if (isSymbol(separator, "}")) break;
        if (!isSymbol(separator, ",")) {
            fail(separator, "\",\" or \"}\"");
            return std::nullopt;
        }
    }
    return Value(Array::make(std::move(members), Array::Mutability::Immutable));
}

// %@ and %K draw from one sequence in the order in which they stand in the text. In "%K == %@" the
// first argument is the key path and the second the constant.
std::optional<Value> PredicateParser::nextArgument(const Token& token) {
    if (nextArgument_ < arguments_.size()) return arguments_[nextArgument_++];
    fail(token, "an argument for " + describe(token),
         "only " + std::to_string(arguments_.size()) +
             (arguments_.size() == 1 ? " argument" : " arguments"));
    return std::nullopt;
}

const PredicateParser::Token& PredicateParser::peek() {
    // Lexes only when the slot is empty, so repeated calls give the same token without moving on.
    if (!peeked_) peeked_ = lex();
    return *peeked_;
}

PredicateParser::Token PredicateParser::take() {
    Token token = peeked_ ? std::move(*peeked_) : lex();
    // A moved-from optional still counts as filled; without the reset the next peek() would return
    // the emptied token again.
    peeked_.reset();
    return token;
}

// Reads the next token and moves position_ past it. The order of the tests matters: a UUID may
// begin with a digit, so words are tried before numbers.
PredicateParser::Token PredicateParser::lex() {
    while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
    const std::size_t start = position_;
    // position_ stays at the end, so asking again gives End again.
    if (start >= text_.size()) return {TokenKind::End, start, 0, {}, {}, {}};
    const char c = text_[start];
    const std::string_view rest = text_.substr(start);

    if (c == '%') {
        const char kind = rest.size() > 1 ? rest[1] : '\0';
        // A "%" at the very end has a length of 1; otherwise the character after it is quoted as
        // well.
        if (kind != '@' && kind != 'K') return invalid(start, kind ? 2 : 1, "%@ or %K");
        position_ += 2;
        return {kind == '@' ? TokenKind::Argument : TokenKind::KeyArgument, start, 2, {}, {}, {}};
    }
    if (c == '"' || c == '\'') return lexQuoted(start);
    if (uuidLength(rest) || isNameStart(c)) return lexWord(start);
    // A sign belongs to a number only when a digit follows directly; a lone "-" or "+" matches no
    // symbol either and ends as invalid.
    if (isDigit(c) || ((c == '-' || c == '+') && rest.size() > 1 && isDigit(rest[1])))
        return lexNumber(start);
    if (c == '[') return lexOptions(start);
    for (const std::string_view symbol : kSymbols) {
        if (rest.starts_with(symbol)) {
            position_ += symbol.size();
            return {TokenKind::Symbol, start, symbol.size(), std::string(symbol), {}, {}};
        }
    }
    // One character, whole, as the one that was found.
    std::size_t length = 1;
    while (start + length < text_.size() && (text_[start + length] & 0xC0) == 0x80) ++length;
    return invalid(start, length);
}

// Takes a whole dotted path as one Word, so "batch.name" is one token and no blanks may stand
// around the dot. Keywords arrive as Words too; the parser tells them apart.
PredicateParser::Token PredicateParser::lexWord(std::size_t start) {
    std::size_t at = start;
    while (true) {
        const std::size_t length = componentLength(text_.substr(at));
        // Can only happen after a dot, because lex() has already seen that a name or UUID begins
        // at start. The error points just behind the dot.
        if (length == 0) return invalid(at, 0, "a name after \".\"");
        at += length;
        if (at >= text_.size() || text_[at] != '.') break;
        ++at;
    }
    position_ = at;
    return {
        TokenKind::Word, start, at - start, std::string(text_.substr(start, at - start)), {}, {}};
}

PredicateParser::Token PredicateParser::lexQuoted(std::size_t start) {
    const char quote = text_[start];
    std::string content;
    std::size_t at = start + 1;
    while (at < text_.size()) {
        char c = text_[at++];
        // Tested before the backslash: an escaped quote is consumed together with its backslash
        // below and never gets here, so it does not close the text.
        if (c == quote) {
            position_ = at;
            return {TokenKind::String, start, at - start, std::move(content), {}, {}};
        }
        if (c == '\\') {
            if (at >= text_.size()) break;
            // After a backslash, n and t become a newline and a tab, and any other character
            // stands for itself, which is how a quote or a backslash gets into the text.
            c = text_[at++];
            if (c == 'n') c = '\n';
            if (c == 't') c = '\t';
        }
        content += c;
    }
    // The error is placed at the end of the text, where the quote is missing, and its wording
    // names the character where the text began.
    return invalid(text_.size(), 0,
                   std::string("a closing ") + quote + " for the text that begins at character " +
                       std::to_string(characterAt(start)));
}

// Collects generously and lets from_chars judge: "1.2.3" is gathered whole, from_chars stops at
// the second dot, and the number is invalid as one token instead of falling into pieces.
PredicateParser::Token PredicateParser::lexNumber(std::size_t start) {
    std::size_t at = start;
    if (text_[at] == '-' || text_[at] == '+') ++at;
    bool real = false;
    while (at < text_.size()) {
        const char c = text_[at];
        if (isDigit(c)) {
            ++at;
        } else if (c == '.' || c == 'e' || c == 'E') {
            real = true;
            ++at;
            if ((c == 'e' || c == 'E') && at < text_.size() &&
                (text_[at] == '-' || text_[at] == '+'))
                ++at;
        } else {
            break;
        }
    }
    std::string_view digits = text_.substr(start, at - start);
    // from_chars accepts a leading minus but no plus.
    if (digits.front() == '+') digits.remove_prefix(1);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    Token token{TokenKind::Number, start, at - start, {}, {}, {}};
    // Integers take the narrowest path that fits: 9223372036854775807 is signed,
    // 9223372036854775808 is unsigned, and 18446744073709551616 fits neither and goes on to be
    // read as a double. An integer below the signed range also ends there, since the unsigned
    // reading refuses a minus.
    if (!real) {
        std::int64_t integer = 0;
        if (const auto [end, error] = std::from_chars(first, last, integer);
            error == std::errc() && end == last) {
            position_ = at;
            token.number = Value::integer(integer);
            return token;
        }
        // Beyond the signed range: an unsigned integer, as the platform keeps one.
        std::uint64_t large = 0;
        if (const auto [end, error] = std::from_chars(first, last, large);
            error == std::errc() && end == last) {
            position_ = at;
            token.number = Value::unsignedInteger(large);
            return token;
        }
    }
    double number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // Besides malformed text such as "1e", this refuses a value outside the range of double, such
    // as 1e400.
    if (error != std::errc() || end != last) return invalid(start, at - start, "a number");
    position_ = at;
    token.number = Value::real(number);
    return token;
}

// Takes all that stands up to the next "]" without judging it; parseOptions checks the letters.
PredicateParser::Token PredicateParser::lexOptions(std::size_t start) {
    const std::size_t close = text_.find(']', start);
    if (close == std::string_view::npos)
        return invalid(start, 1, "options such as [c] closed by \"]\"");
    position_ = close + 1;
    return {TokenKind::Options,
            start,
            close + 1 - start,
            std::string(text_.substr(start + 1, close - start - 1)),
            {},
            {}};
}

// Leaves position_ where it is. No rule accepts an Invalid token, so the parse ends there and
// nothing is read after it.
PredicateParser::Token PredicateParser::invalid(std::size_t offset, std::size_t length,
                                                std::string expected) const {
    return {TokenKind::Invalid, offset, length, {}, {}, std::move(expected)};
}

// Keeps the first error and ignores later ones. It returns nullptr so that rules giving a pointer
// can fail in one return statement; those giving an optional return nullopt themselves.
std::nullptr_t PredicateParser::fail(const Token& token, std::string expected, std::string found) {
    if (error_) return nullptr;
    PredicateParseResult::Error error;
    error.offset = token.offset;
    // For an invalid token the lexer's wording goes first, as it knows more: an unclosed quote is
    // reported as such and not as a missing operand.
    error.expected = token.kind == TokenKind::Invalid && !token.expected.empty()
                         ? token.expected
                         : std::move(expected);
    error.found = found.empty() ? describe(token) : std::move(found);
    error.character = characterAt(token.offset);
    error_ = std::move(error);
    return nullptr;
}

std::size_t PredicateParser::characterAt(std::size_t offset) const {
    const std::string_view before = text_.substr(0, offset);
    // Counts the bytes that begin a character by leaving out UTF-8 continuation bytes. In "\"é\"
    // LIKE 1" the word LIKE is at byte offset 5 but is character 5 counted from 1, since é takes
    // two bytes.
    return 1 + static_cast<std::size_t>(std::count_if(before.begin(), before.end(),
                                                      [](char c) { return (c & 0xC0) != 0x80; }));
}

// The keyword must be given in upper case; the token may be in any case.
bool PredicateParser::isWord(const Token& token, std::string_view keyword) {
    return token.kind == TokenKind::Word && upper(token.text) == keyword;
}

bool PredicateParser::isSymbol(const Token& token, std::string_view symbol) {
    return token.kind == TokenKind::Symbol && token.text == symbol;
}

std::string PredicateParser::describe(const Token& token) const {
    if (token.offset >= text_.size()) return "the end of the text";
    // Some invalid tokens have a length of 0, such as the missing name after a dot; they still
    // quote the character found there.
    std::size_t length = std::max<std::size_t>(token.length, 1);
    while (token.offset + length < text_.size() && (text_[token.offset + length] & 0xC0) == 0x80)
        ++length;  // a whole character
    std::string_view quoted = text_.substr(token.offset, length);
    bool cut = false;
    if (quoted.size() > kQuotedBytes) {
        // Steps back when the cut would split a character. If a three-byte character begins at
        // byte 23, byte 24 is a continuation byte, so 23 bytes are kept.
        std::size_t length = kQuotedBytes;
        while (length > 0 && (quoted[length] & 0xC0) == 0x80) --length;  // a whole character
        quoted = quoted.substr(0, length);
        cut = true;
    }
    return "\"" + std::string(quoted) + (cut ? "…\"" : "\"");
}

}  // namespace reelkeep::platform
