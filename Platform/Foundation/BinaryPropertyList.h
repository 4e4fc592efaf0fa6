// BinaryPropertyList: a binary property list ("bplist00") read in place. Reading checks every
// object that the top object reaches, as PropertyList::readBinary promises (offsets, counts and
// references within the data, nesting at most PropertyList::kMaximumDepth deep, no object that
// contains itself, string keys), and notes where each one lies. Then any object can be looked at
// (its type, a collection's members, a dictionary's value under a key) or made into a Value,
// without making Values of the rest: the keyed unarchiver reads its archives so, and builds only
// the values that its objects keep. PropertyList::readBinary is tree() of a list read here.
//
// Ownership: refers to the bytes it read, which must outlive it. Threads: one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class BinaryPropertyList {
  public:
    enum class Type : std::uint8_t {
        Null,
        Boolean,
        Integer,
        Real,
        Date,
        Data,
        String,
        Uid,
        Array,
        Set,
        Dictionary,
    };
    // An object of the list: its index in the list's object table.
    using Object = std::uint64_t;
    // No object (a key that a dictionary does not hold).
    static constexpr Object kNone = ~Object{0};

    // Reads and checks the bytes; false when they are not a well-formed property list (or one
    // uses a key that is not a string), and then the list holds nothing.
    bool read(const std::uint8_t* bytes, std::size_t count);

    Object top() const { return top_; }
    // The type of an object that the top reaches (kNone counts as Null).
    Type type(Object object) const { return object == kNone ? Type::Null : entries_[object].type; }
    bool isNumber(Object object) const {
        const Type kind = type(object);
        return object != kNone &&
               (kind == Type::Boolean || kind == Type::Integer || kind == Type::Real);
    }
    // The members of an array or set, the entries of a dictionary; 0 for anything else.
    std::size_t count(Object object) const;
    // The index-th member of an array or set, or the key of a dictionary's index-th entry;
    // index below count().
    Object member(Object collection, std::size_t index) const;
    // The value of a dictionary's index-th entry; index below count().
    Object valueAt(Object dictionary, std::size_t index) const;
    // The value under key in a dictionary, the last entry's where several have that key (as a
    // Dictionary built from it keeps it); kNone when it has none or is no dictionary.
    Object valueForKey(Object dictionary, std::string_view key) const;
    // Whether the object is a string of exactly this text.
    bool isText(Object object, std::string_view text) const;
    // The text of a string whose bytes stand in the list as they read (ASCII); empty for others.
    std::string_view asciiText(Object object) const;
    // The number of a UID; 0 for anything else.
    std::uint64_t uid(Object object) const;
    // The Value of an object that is no collection; absent for a collection and for kNone.
    Value scalar(Object object) const;
    // The Value of the top object with all it holds, an object that the list names several times
    // made once and shared.
    Value tree() const;

  private:
    enum class State : std::uint8_t { Unseen, Busy, Done };
    struct Entry {
        std::uint64_t position = 0;  // of the contents, after the marker and any count
        std::uint64_t count = 0;     // bytes, UTF-16 units, members or entries; a number's width
        std::uint8_t marker = 0;
        Type type = Type::Null;
        State state = State::Unseen;
    };

    bool fail();
    bool readCount(std::size_t& position, std::uint8_t nibble, std::uint64_t& out);
    bool has(std::size_t position, std::uint64_t length) const;
    bool visit(Object index, int depth);
    bool parse(Entry& entry, std::uint64_t offset, int depth);
    std::uint64_t reference(std::uint64_t position) const;
    Value build(Object index, std::vector<Value>& made, std::vector<bool>& done) const;

    const std::uint8_t* bytes_ = nullptr;
    std::size_t end_ = 0;  // where the trailer begins
    const std::uint8_t* table_ = nullptr;
    std::uint64_t objectCount_ = 0;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t refSize_ = 0;
    Object top_ = kNone;
    std::vector<Entry> entries_;
    bool failed_ = false;
};

}  // namespace reelkeep::platform
