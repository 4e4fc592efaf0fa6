// PropertyList: the binary property-list format ("bplist00") that keyed archives and bookmark
// data are made of.
//
// Reading turns the bytes into a Value tree (dictionaries with string keys, arrays, sets,
// strings, numbers, booleans, data, dates, UIDs). It checks every offset, count and reference
// against the data before it uses them, refuses reference cycles and nesting deeper than
// kMaximumDepth, shares one parsed collection wherever the file refers to it twice, and gives
// an absent Value for anything malformed.
//
// Writing follows the platform's writer: 8-byte reals for doubles and 4-byte reals for values
// flagged single precision, the smallest integer width (16 bytes for unsigned values beyond the
// signed range), ASCII or UTF-16BE strings, one table entry per collection however often it is
// referenced and one per distinct scalar. A string's bytes that are not UTF-8 (a file name's)
// travel as lone surrogates and are read back as the same bytes (StringEncoding).
//
// Threads: stateless; any thread.
#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class PropertyList {
  public:
    // Containers nested deeper than this are refused, on reading and on writing.
    static constexpr int kMaximumDepth = 256;

    // The top object of a binary property list, or absent when the bytes are not a well-formed
    // one (or use a key that is not a string).
    static Value readBinary(const std::uint8_t* bytes, std::size_t count);
    static Value readBinary(const Bytes& bytes) { return readBinary(bytes.data(), bytes.size()); }

    // The bytes of a binary property list whose top object is root; empty when root holds a
    // model object, is absent, or nests deeper than kMaximumDepth.
    static Bytes writeBinary(const Value& root);

    // A text that equal scalar values share and no other value has (kind, precision and
    // signedness included), under which a writer stores one table entry for all of them; nothing
    // for collections and model objects.
    static std::optional<std::string> scalarKey(const Value& value);
};

}  // namespace reelkeep::platform
