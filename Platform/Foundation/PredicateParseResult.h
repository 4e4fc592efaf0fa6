// PredicateParseResult: what reading predicate format text gives: the predicate, or, when the
// text does not parse, where and why, in words for the person who typed it.
//
// A plain value; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace reelkeep::platform {

class Predicate;

struct [[nodiscard]] PredicateParseResult {
    struct Error {
        // Where the fault lies: bytes into the text, and the same place as the number of the
        // character (counting UTF-8 sequences), from 1.
        std::size_t offset = 0;
        std::size_t character = 1;
        // What would have been right there ("a comparison operator"), and what was there
        // (a token in double quotes, or "the end of the text").
        std::string expected;
        std::string found;

        // "Expected a comparison operator at character 6, found "LIKE"."
        std::string reason() const {
            return "Expected " + expected + " at character " + std::to_string(character) +
                   ", found " + found + ".";
        }
    };

    // Null when the text does not parse; error tells why only then.
    std::shared_ptr<const Predicate> predicate;
    Error error;

    explicit operator bool() const { return predicate != nullptr; }
};

}  // namespace reelkeep::platform
