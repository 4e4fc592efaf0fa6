/*
 * Decodes a binary property list in two phases. read() checks the header and trailer, then visit()
 * and parse() walk depth first from the top object and record each object's marker, type, position
 * and count in entries_. The query methods rely on those records and do no bounds checks of their
 * own, so they are meaningful only after read() has succeeded, for objects that the top reaches
 * and while the bytes still live. scalar() decodes single objects on demand, and tree() builds the
 * whole structure through build().
 */
#include "Platform/Foundation/BinaryPropertyList.h"

#include <bit>
#include <cstring>
#include <string>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Set.h"
#include "Platform/Foundation/StringEncoding.h"

namespace reelkeep::platform {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// Width is at most 8, since more bytes would shift the first ones out. The bytes 01 2C with width
// 2 give 0x012C, 300.
std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
    return value;
}

bool isAscii(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

// The text of an ASCII string object: each byte a code point (a byte above 0x7F, which the
// format does not allow there, read as the Latin-1 character it would be).
std::string latin1Text(const std::uint8_t* bytes, std::size_t count) {
    // ASCII is already valid UTF-8, so the bytes are copied as they are.
    if (isAscii(bytes, count)) return std::string(reinterpret_cast<const char*>(bytes), count);
    std::string text;
    // A Latin-1 byte above 0x7F takes two bytes in UTF-8, so twice the count is the most the text
    // can need.
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) StringEncoding::appendUtf8(text, bytes[i]);
    return text;
}

// Lone surrogates that stand for bytes of a file name turn back into those bytes.
std::string utf16Text(const std::uint8_t* p, std::size_t units) {
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(readBigEndian(p + 2 * i, 2));
    return StringEncoding::bytesFromUtf16(text);
}

}  // namespace

// Returns false so that a caller can record the failure and leave with one "return fail()".
bool BinaryPropertyList::fail() {
    failed_ = true;
    return false;
}

bool BinaryPropertyList::read(const std::uint8_t* bytes, std::size_t count) {
    *this = BinaryPropertyList();
    // Also keeps the subtractions of kTrailerSize below from wrapping.
    if (!bytes || count < kHeaderSize + kTrailerSize) return false;
    // Seven characters are compared, so the eighth, the last digit of the version, may be
    // anything.
    if (std::memcmp(bytes, "bplist0", 7) != 0) return false;
    const std::uint8_t* trailer = bytes + count - kTrailerSize;
    const std::uint8_t offsetSize = trailer[6];
    const std::uint8_t refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    const std::size_t end = count - kTrailerSize;
    if (objectCount == 0 || topObject >= objectCount) return false;
    // An offset beyond end is refused here, before end - tableOffset is computed, which would
    // otherwise wrap.
    if (tableOffset < kHeaderSize || tableOffset > end) return false;
    // Dividing avoids the overflow that objectCount * offsetSize could have. With 10 bytes for the
    // table and 2-byte offsets, at most 5 objects pass. This bound also limits the size of
    // entries_ by the size of the input.
    if (objectCount > (end - tableOffset) / offsetSize) return false;
    // A reference must be able to name every object.
    if (refSize < 8 && (objectCount - 1) >> (8 * refSize) != 0) return false;
    // The walk reads through these fields, so they must be set before visit() and only from
    // checked trailer values.
    bytes_ = bytes;
    end_ = end;
    table_ = bytes + tableOffset;
    objectCount_ = objectCount;
    offsetSize_ = offsetSize;
    refSize_ = refSize;
    entries_.assign(objectCount, Entry());
    // A failed walk leaves some entries half filled; resetting everything keeps them from being
    // queried.
    if (!visit(topObject, 0)) {
        *this = BinaryPropertyList();
        return false;
    }
    top_ = topObject;
    return true;
}

// Reads the count of a container or string: the low nibble, or the integer that follows.
bool BinaryPropertyList::readCount(std::size_t& position, std::uint8_t nibble, std::uint64_t& out) {
    // A nibble of 0xF says that an integer object with the real count follows. F, then 11 01 2C,
    // reads as marker 0x11 (two bytes) and count 300. On success position stands at the first byte
    // of the contents.
    if (nibble != 0xF) {
        out = nibble;
        return true;
    }
    if (position >= end_) return fail();
    const std::uint8_t marker = bytes_[position++];
    // Only integers of 1, 2, 4 or 8 bytes are accepted, as a wider count would not fit in 64 bits.
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return fail();
    const std::size_t width = std::size_t{1} << (marker & 0xF);
    if (width > end_ - position) return fail();
    out = readBigEndian(bytes_ + position, width);
    position += width;
    return true;
}

// Compares with the space left instead of adding, since position + length could wrap for a huge
// length.
bool BinaryPropertyList::has(std::size_t position, std::uint64_t length) const {
    return position <= end_ && length <= end_ - position;
}

// The caller must have checked that refSize_ bytes lie at position. The index returned is
// unchecked until visit() has accepted it.
std::uint64_t BinaryPropertyList::reference(std::uint64_t position) const {
    return readBigEndian(bytes_ + position, refSize_);
}

// Checks one object and what it holds, depth first in the order of the file's references.
bool BinaryPropertyList::visit(Object index, int depth) {
    if (failed_) return false;
    if (index >= objectCount_ || depth > PropertyList::kMaximumDepth) return fail();
    // The reference stays valid through the recursion because entries_ is not resized during the
    // walk.
    Entry& entry = entries_[index];
    // An object named from several places is parsed once, which keeps the walk from repeating
    // shared branches.
    if (entry.state == State::Done) return true;
    if (entry.state == State::Busy) return fail();  // the object contains itself
    // Set before parse() so that a path back to this object is noticed: if array 3 lists object 3,
    // the inner visit finds it Busy and fails.
    entry.state = State::Busy;
    if (!parse(entry, readBigEndian(table_ + index * offsetSize_, offsetSize_), depth) || failed_)
        return fail();
    entry.state = State::Done;
    return true;
}

// Each case returns true once its contents are known to lie before the trailer; a break leads to
// the fail() at the end. The type of a collection is set only after its members have passed.
bool BinaryPropertyList::parse(Entry& entry, std::uint64_t offset, int depth) {
    if (offset < kHeaderSize || offset >= end_) return fail();
    std::size_t position = static_cast<std::size_t>(offset);
    const std::uint8_t marker = bytes_[position++];
    const std::uint8_t kind = marker >> 4;
    const std::uint8_t nibble = marker & 0xF;
    entry.marker = marker;
    // Right for objects without a count; the cases that call readCount() store the position again,
    // past the count.
    entry.position = position;
    switch (kind) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                entry.type = Type::Boolean;
                return true;
            }
            if (marker == 0x00) {
                entry.type = Type::Null;
                return true;
            }
            break;
        case 0x1: {
            if (nibble > 4) break;
            const std::size_t width = std::size_t{1} << nibble;
            if (!has(position, width)) break;
            if (width == 16) {
                const std::uint64_t high = readBigEndian(bytes_ + position, 8);
                const std::uint64_t low = readBigEndian(bytes_ + position + 8, 8);
                // A 16-byte integer is taken only if 64 bits can hold it: high zero for an
                // unsigned value, or high all ones with the top bit of low set for a negative one.
                // A high half of 1 is refused.
                if (high != 0 && !(high == ~std::uint64_t{0} && (low >> 63))) break;
            }
            entry.type = Type::Integer;
            // For numbers and UIDs count holds the width in bytes, which scalar() needs to read
            // them back.
            entry.count = width;
            return true;
        }
        case 0x2:
            // The width is not stored, as scalar() tells 4 from 8 bytes by the marker.
            if ((nibble == 2 && has(position, 4)) || (nibble == 3 && has(position, 8))) {
                entry.type = Type::Real;
                return true;
            }
            break;
        case 0x3:
            if (marker == 0x33 && has(position, 8)) {
                entry.type = Type::Date;
                return true;
            }
            break;
        case 0x4:
        case 0x5: {
            std::uint64_t length = 0;
            if (!readCount(position, nibble, length) || !has(position, length)) break;
            entry.type = kind == 0x4 ? Type::Data : Type::String;
            entry.position = position;
            entry.count = length;
            return true;
        }
        case 0x6: {
            std::uint64_t units = 0;
            // Testing units against end_ first keeps the doubling from wrapping: 2^63 units would
            // otherwise ask has() for 0 bytes.
            if (!readCount(position, nibble, units) || units > end_ || !has(position, units * 2))
                break;
            entry.type = Type::String;
            entry.position = position;
            entry.count = units;
            return true;
        }
        case 0x8:
            // The nibble is the width less one: 0x80 has one byte, 0x87 has eight.
            if (nibble < 8 && has(position, nibble + 1u)) {
                entry.type = Type::Uid;
                entry.count = nibble + 1u;
                return true;
            }
            break;
        case 0xA:
        case 0xC: {
            std::uint64_t n = 0;
            // As with the string units, n is bounded before it is multiplied: 2^61 references of 8
            // bytes would wrap to 0.
            if (!readCount(position, nibble, n) || n > end_ || !has(position, n * refSize_)) break;
            for (std::uint64_t i = 0; i < n; ++i)
                if (!visit(reference(position + i * refSize_), depth + 1)) return false;
            entry.type = kind == 0xA ? Type::Array : Type::Set;
            entry.position = position;
            entry.count = n;
            return true;
        }
        case 0xD: {
            std::uint64_t n = 0;
            if (!readCount(position, nibble, n) || n > end_ || !has(position, n * refSize_ * 2))
                break;
            // All n key references come first, then the n value references. With n = 3 and 2-byte
            // references, the first value's reference is 6 bytes after position.
            for (std::uint64_t i = 0; i < n; ++i) {
                const Object key = reference(position + i * refSize_);
                if (!visit(key, depth + 1)) return false;
                // Valid only after the visit, which has checked that key is in range and filled in
                // its type.
                if (entries_[key].type != Type::String) return fail();
                if (!visit(reference(position + (n + i) * refSize_), depth + 1)) return false;
            }
            entry.type = Type::Dictionary;
            entry.position = position;
            entry.count = n;
            return true;
        }
        default:
            break;
    }
    return fail();
}

// The stored count means bytes or units for strings and data, so it is given out for collections
// only.
std::size_t BinaryPropertyList::count(Object object) const {
    const Type kind = type(object);
    if (object == kNone || (kind != Type::Array && kind != Type::Set && kind != Type::Dictionary))
        return 0;
    return static_cast<std::size_t>(entries_[object].count);
}

// A dictionary's keys stand first among its references, so the same arithmetic yields its index-th
// key.
BinaryPropertyList::Object BinaryPropertyList::member(Object collection, std::size_t index) const {
    return reference(entries_[collection].position + index * refSize_);
}

BinaryPropertyList::Object BinaryPropertyList::valueAt(Object dictionary, std::size_t index) const {
    const Entry& entry = entries_[dictionary];
    return reference(entry.position + (entry.count + index) * refSize_);
}

BinaryPropertyList::Object BinaryPropertyList::valueForKey(Object dictionary,
                                                           std::string_view key) const {
    if (type(dictionary) != Type::Dictionary || dictionary == kNone) return kNone;
    // Runs backwards so that the last of several equal keys wins: for the keys a, b, a, looking up
    // a gives entry 2.
    for (std::size_t i = count(dictionary); i-- > 0;)
        if (isText(member(dictionary, i), key)) return valueAt(dictionary, i);
    return kNone;
}

bool BinaryPropertyList::isText(Object object, std::string_view text) const {
    if (object == kNone || entries_[object].type != Type::String) return false;
    const Entry& entry = entries_[object];
    const std::uint8_t* bytes = bytes_ + entry.position;
    const std::size_t count = static_cast<std::size_t>(entry.count);
    if ((entry.marker >> 4) == 0x6) return utf16Text(bytes, count) == text;
    // Each byte stands for one character: one byte of UTF-8, or two for a byte above 0x7F.
    if (text.size() < count || text.size() > 2 * count) return false;
    // Equal lengths can match only when the string is all ASCII, because a byte above 0x7F would
    // need two bytes in text.
    if (text.size() == count)
        return std::memcmp(bytes, text.data(), count) == 0 && isAscii(bytes, count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        const bool wide = byte >= 0x80;
        // Guards the reads of text[at] and text[at + 1] below.
        if (at + (wide ? 2 : 1) > text.size()) return false;
        const auto first = static_cast<std::uint8_t>(text[at]);
        if (!wide && first != byte) return false;
        // The two UTF-8 bytes of a Latin-1 character: 0xE9 must appear in text as 0xC3 0xA9.
        if (wide && (first != (0xC0 | (byte >> 6)) ||
                     static_cast<std::uint8_t>(text[at + 1]) != (0x80 | (byte & 0x3F))))
            return false;
        at += wide ? 2 : 1;
    }
    // Text left over means no match: the string "a" against "ab" passes the length test but stops
    // at 1 of 2.
    return at == text.size();
}

// The view points into the bytes that were read, so it lives only as long as they do. An empty
// result may also be an empty string, and a UTF-16 string gives an empty view even if its
// characters are ASCII.
std::string_view BinaryPropertyList::asciiText(Object object) const {
    if (object == kNone || entries_[object].type != Type::String) return {};
    const Entry& entry = entries_[object];
    const std::uint8_t* bytes = bytes_ + entry.position;
    const std::size_t count = static_cast<std::size_t>(entry.count);
    if ((entry.marker >> 4) != 0x5 || !isAscii(bytes, count)) return {};
    return {reinterpret_cast<const char*>(bytes), count};
}

std::uint64_t BinaryPropertyList::uid(Object object) const {
    if (object == kNone || entries_[object].type != Type::Uid) return 0;
    const Entry& entry = entries_[object];
    return readBigEndian(bytes_ + entry.position, static_cast<std::size_t>(entry.count));
}

Value BinaryPropertyList::scalar(Object object) const {
    if (object == kNone) return {};
    const Entry& entry = entries_[object];
    const std::uint8_t* bytes = bytes_ + entry.position;
    const auto count = static_cast<std::size_t>(entry.count);
    switch (entry.type) {
        case Type::Null:
            return Value::null();
        case Type::Boolean:
            return Value::boolean(entry.marker == 0x09);
        case Type::Integer: {
            // parse() admitted only values that fit, so low alone carries the number: with high
            // all ones, a low of all ones is -1.
            if (count == 16) {
                const std::uint64_t high = readBigEndian(bytes, 8);
                const std::uint64_t low = readBigEndian(bytes + 8, 8);
                return high == 0 ? Value::unsignedInteger(low)
                                 : Value::integer(static_cast<std::int64_t>(low));
            }
            // Shorter widths are not sign-extended: the single byte FF is 255, while eight bytes
            // of FF are -1.
            return Value::integer(static_cast<std::int64_t>(readBigEndian(bytes, count)));
        }
        case Type::Real:
            if ((entry.marker & 0xF) == 2)
                return Value::singleReal(
                    std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(bytes, 4))));
            return Value::real(std::bit_cast<double>(readBigEndian(bytes, 8)));
        case Type::Date:
            return Value::date(std::bit_cast<double>(readBigEndian(bytes, 8)));
        case Type::Data:
            return Value::data(bytes, count);
        case Type::String:
            return Value((entry.marker >> 4) == 0x6 ? utf16Text(bytes, count)
                                                    : latin1Text(bytes, count));
        case Type::Uid:
            return Value::uid(readBigEndian(bytes, count));
        case Type::Array:
        case Type::Set:
        case Type::Dictionary:
            break;
    }
    return {};
}

Value BinaryPropertyList::tree() const {
    if (top_ == kNone) return {};
    // Both tables are indexed by object number, so each object has one slot however often it is
    // named.
    std::vector<Value> made(objectCount_);
    std::vector<bool> done(objectCount_);
    return build(top_, made, done);
}

// The recursion ends because visit() has already refused any object that contains itself.
Value BinaryPropertyList::build(Object index, std::vector<Value>& made,
                                std::vector<bool>& done) const {
    if (done[index]) return made[index];
    const Entry& entry = entries_[index];
    Value value;
    switch (entry.type) {
        case Type::Array:
        case Type::Set: {
            std::vector<Value> items;
            items.reserve(static_cast<std::size_t>(entry.count));
            for (std::size_t i = 0; i < entry.count; ++i)
                items.push_back(build(member(index, i), made, done));
            value = entry.type == Type::Array ? Value(Array::make(std::move(items)))
                                              : Value(Set::make(std::move(items)));
            break;
        }
        case Type::Dictionary: {
            auto dictionary = Dictionary::make();
            for (std::size_t i = 0; i < entry.count; ++i) {
                const Value key = build(member(index, i), made, done);
                // Entries are set in file order, so a repeated key ends with its last value, the
                // one that valueForKey() finds.
                dictionary->setValue(build(valueAt(index, i), made, done), key.stringValue());
            }
            value = Value(dictionary);
            break;
        }
        default:
            value = scalar(index);
            break;
    }
    // From here on, further references to this object receive the stored Value, so a shared
    // collection is built once.
    done[index] = true;
    made[index] = value;
    return value;
}

}  // namespace reelkeep::platform
