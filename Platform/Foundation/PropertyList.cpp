/*
 * Converts between binary property-list bytes and Value trees, with one file-local class for each
 * direction. Reader checks the trailer first, then resolves objects by table index, starting at
 * the top one, and its two mutually recursive methods look up an offset and decode what stands
 * there. Writer works in two passes: the first walks the tree and gives each distinct scalar or
 * collection an index, the second encodes the entries in index order and then appends the offset
 * table and trailer. Both work on tables that fill up during a single run, so the public functions
 * create a fresh object for each call. A failure at any depth discards the whole result instead of
 * returning part of it.
 */
#include "Platform/Foundation/PropertyList.h"

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Set.h"
#include "Platform/Foundation/StringEncoding.h"

namespace reelkeep::platform {

namespace {

// The trailer's 32 bytes are six that the reader skips, two one-byte widths, and three 8-byte
// numbers: object count, top object and table offset.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// Shifts each byte in from the right, so the bytes 01 2C give 300. Short widths are zero-extended,
// and a width above 8 would push the first bytes out. The caller must have checked that width
// bytes are there.
std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
    return value;
}

// Holds the input by pointer only, so the bytes must stay alive and unchanged until read()
// returns. Once failed_ is set it stays set, and every level of the recursion unwinds with an
// absent value.
class Reader {
  public:
    Reader(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes), count_(count) {}

    Value read() {
        // Must come first: with fewer than 40 bytes the trailer would overlap the header or begin
        // before the data.
        if (count_ < kHeaderSize + kTrailerSize) return {};
        // Compares seven bytes, so the last digit of the header may be anything.
        if (std::memcmp(bytes_, "bplist0", 7) != 0) return {};
        const std::uint8_t* trailer = bytes_ + count_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
        const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
        const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
        // A width of 0 would divide by zero below, and one above 8 would not fit the 64 bits that
        // readBigEndian returns.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return {};
        end_ = count_ - kTrailerSize;
        if (objectCount == 0 || topObject >= objectCount) return {};
        // Has to precede the next check, whose subtraction would wrap if the table began beyond
        // end_.
        if (tableOffset < kHeaderSize || tableOffset > end_) return {};
        // Divides rather than multiplies, so a huge count cannot overflow and slip through. With
        // 10 bytes from the table to the trailer and 2-byte offsets, at most 5 objects pass. This
        // also bounds the two vectors allocated below by the size of the input.
        if (objectCount > (end_ - tableOffset) / offsetSize_) return {};
        table_ = bytes_ + tableOffset;
        objectCount_ = objectCount;
        // A reference must be able to name every object.
        if (refSize_ < 8 && (objectCount - 1) >> (8 * refSize_) != 0) return {};
        parsed_.assign(objectCount, Value());
        state_.assign(objectCount, State::Unseen);
        return object(topObject, 0);
    }

  private:
    // Busy marks an object whose contents are still being read. Meeting a Busy object again means
    // that a reference leads back to one of its own containers.
    enum class State : std::uint8_t { Unseen, Busy, Done };

    // Returns false so that readCount can record the failure and leave in one statement.
    bool fail() {
        failed_ = true;
        return false;
    }

    // Reads the count of a container or string: the low nibble, or the integer that follows.
    bool readCount(std::size_t& position, std::uint8_t nibble, std::uint64_t& out) {
        // A nibble of 0xF says that an integer object with the real count follows, so counts of 15
        // and more take this longer form. For AF 11 01 2C the nibble is 0xF, the marker 11 means
        // two bytes, and the count is 300. On success position is left at the first byte of the
        // contents.
        if (nibble != 0xF) {
            out = nibble;
            return true;
        }
        if (position >= end_) return fail();
        const std::uint8_t marker = bytes_[position++];
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return fail();
        const std::size_t width = std::size_t{1} << (marker & 0xF);
        if (width > end_ - position) return fail();
        out = readBigEndian(bytes_ + position, width);
        position += width;
        return true;
    }

    // Compares against the space left instead of adding position and length, because a length
    // taken from the data could make the sum wrap.
    bool has(std::size_t position, std::uint64_t length) const {
        return position <= end_ && length <= end_ - position;
    }

    // Gives the object with this table index, decoding it at the first request and returning the
    // stored value afterwards. All references go through here, which is what makes the index,
    // depth and cycle checks hold for every container.
    Value object(std::uint64_t index, int depth) {
        if (failed_) return {};
        if (index >= objectCount_ || depth > PropertyList::kMaximumDepth) {
            fail();
            return {};
        }
        if (state_[index] == State::Done) return parsed_[index];
        if (state_[index] == State::Busy) {  // the object contains itself
            fail();
            return {};
        }
        // Has to be set before parse(), which may come back here for the objects this one
        // contains.
        state_[index] = State::Busy;
        Value value = parse(readBigEndian(table_ + index * offsetSize_, offsetSize_), depth);
        if (failed_) return {};
        state_[index] = State::Done;
        parsed_[index] = value;
        return value;
    }

    // Decodes the object at a byte offset. The high four bits of its marker give the type, the low
    // four a width or count. A case either returns its value or breaks out of the switch to the
    // fail() at the end, so malformed content and unknown types end the same way.
    Value parse(std::uint64_t offset, int depth) {
        if (offset < kHeaderSize || offset >= end_) {
            fail();
            return {};
        }
        std::size_t position = static_cast<std::size_t>(offset);
        const std::uint8_t marker = bytes_[position++];
        const std::uint8_t type = marker >> 4;
        const std::uint8_t nibble = marker & 0xF;
        switch (type) {
            case 0x0:
                if (marker == 0x08) return Value::boolean(false);
                if (marker == 0x09) return Value::boolean(true);
                if (marker == 0x00) return Value::null();
                break;
            case 0x1: {
                if (nibble > 4) break;
                const std::size_t width = std::size_t{1} << nibble;
                if (!has(position, width)) break;
                // Sixteen bytes are accepted only when the number fits 64 bits. A zero high half
                // gives an unsigned value. A high half of all ones with the top bit of the low
                // half set is a sign-extended negative number. Anything else is refused.
                if (width == 16) {
                    const std::uint64_t high = readBigEndian(bytes_ + position, 8);
                    const std::uint64_t low = readBigEndian(bytes_ + position + 8, 8);
                    if (high == 0) return Value::unsignedInteger(low);
                    if (high == ~std::uint64_t{0} && (low >> 63))
                        return Value::integer(static_cast<std::int64_t>(low));
                    break;
                }
                // Only the 8-byte form can be negative, since shorter ones are zero-extended: a
                // single FF is 255, while eight of them are -1.
                const std::uint64_t raw = readBigEndian(bytes_ + position, width);
                return Value::integer(static_cast<std::int64_t>(raw));
            }
            case 0x2:
                if (nibble == 2 && has(position, 4)) {
                    const auto raw =
                        static_cast<std::uint32_t>(readBigEndian(bytes_ + position, 4));
                    return Value::singleReal(std::bit_cast<float>(raw));
                }
                if (nibble == 3 && has(position, 8))
                    return Value::real(std::bit_cast<double>(readBigEndian(bytes_ + position, 8)));
                break;
            case 0x3:
                if (marker == 0x33 && has(position, 8))
                    return Value::date(std::bit_cast<double>(readBigEndian(bytes_ + position, 8)));
                break;
            case 0x4: {
                std::uint64_t length = 0;
                if (!readCount(position, nibble, length) || !has(position, length)) break;
                return Value::data(bytes_ + position, static_cast<std::size_t>(length));
            }
            case 0x5: {
                std::uint64_t length = 0;
                if (!readCount(position, nibble, length) || !has(position, length)) break;
                std::string text;
                text.reserve(static_cast<std::size_t>(length));
                // The bytes go through appendUtf8 one at a time instead of being copied, because a
                // byte of 0x80 or above is not UTF-8 by itself. The reserved size is exact for
                // plain ASCII.
                for (std::uint64_t i = 0; i < length; ++i)
                    StringEncoding::appendUtf8(text, bytes_[position + i]);
                return Value(std::move(text));
            }
            case 0x6: {
                std::uint64_t units = 0;
                // The count is in 16-bit units, not bytes. Comparing it with end_ first keeps the
                // doubling from overflowing, and the container cases guard their multiplications
                // in the same way.
                if (!readCount(position, nibble, units) || units > end_ ||
                    !has(position, units * 2))
                    break;
                return Value(utf8FromUtf16(bytes_ + position, static_cast<std::size_t>(units)));
            }
            case 0x8:
                // The nibble holds the width less one, so 0x80 is followed by one byte and 0x87 by
                // eight.
                if (nibble < 8 && has(position, nibble + 1u))
                    return Value::uid(readBigEndian(bytes_ + position, nibble + 1u));
                break;
            case 0xA:
            case 0xC: {
                std::uint64_t n = 0;
                if (!readCount(position, nibble, n) || n > end_ || !has(position, n * refSize_))
                    break;
                std::vector<Value> items;
                items.reserve(static_cast<std::size_t>(n));
                for (std::uint64_t i = 0; i < n; ++i) {
                    Value item = object(readBigEndian(bytes_ + position + i * refSize_, refSize_),
                                        depth + 1);
                    // An absent result alone would not tell a failure apart, so the flag is tested
                    // before the item is used.
                    if (failed_) return {};
                    items.push_back(std::move(item));
                }
                if (type == 0xA) return Value(Array::make(std::move(items)));
                return Value(Set::make(std::move(items)));
            }
            case 0xD: {
                std::uint64_t n = 0;
                // Each entry takes two references: all n keys come first, then the n values in the
                // same order. With n = 2 and 1-byte references, the keys are at 0 and 1 and their
                // values at 2 and 3.
                if (!readCount(position, nibble, n) || n > end_ || !has(position, n * refSize_ * 2))
                    break;
                auto dictionary = Dictionary::make();
                for (std::uint64_t i = 0; i < n; ++i) {
                    Value key = object(readBigEndian(bytes_ + position + i * refSize_, refSize_),
                                       depth + 1);
                    if (failed_) return {};
                    // This break leaves only the loop. As n is not 0 here, control then reaches
                    // the break below and the whole read fails.
                    if (!key.isString()) break;
                    Value value = object(
                        readBigEndian(bytes_ + position + (n + i) * refSize_, refSize_), depth + 1);
                    if (failed_) return {};
                    dictionary->setValue(std::move(value), key.stringValue());
                    // Success is returned from inside the loop after the last pair, so that
                    // leaving the loop early can only mean a bad key. An empty dictionary does not
                    // enter the loop and is handled after it.
                    if (i + 1 == n) return Value(dictionary);
                }
                if (n == 0) return Value(dictionary);
                break;
            }
            default:
                break;
        }
        fail();
        return {};
    }

    // Lone surrogates that stand for bytes of a file name turn back into those bytes.
    static std::string utf8FromUtf16(const std::uint8_t* p, std::size_t units) {
        std::u16string text(units, u'\0');
        for (std::size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(readBigEndian(p + 2 * i, 2));
        return StringEncoding::bytesFromUtf16(text);
    }

    const std::uint8_t* bytes_;
    std::size_t count_;
    // Where the trailer begins; object contents and the offset table must end by here.
    std::size_t end_ = 0;
    const std::uint8_t* table_ = nullptr;
    std::uint64_t objectCount_ = 0;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t refSize_ = 0;
    // Both vectors are indexed by object number and keep their size during the recursion. An
    // element of parsed_ counts only once its state is Done.
    std::vector<Value> parsed_;
    std::vector<State> state_;
    bool failed_ = false;
};

// The smallest of the widths 1, 2, 4 and 8 that holds the value unsigned. All are powers of two,
// so the encoder can store the exponent in a marker: 255 needs 1 byte, 256 needs 2, and 65536
// needs 4.
std::size_t widthFor(std::uint64_t largest) {
    if (largest <= 0xFF) return 1;
    if (largest <= 0xFFFF) return 2;
    if (largest <= 0xFFFFFFFFull) return 4;
    return 8;
}

// Emits the highest of the width bytes first, so 300 in two bytes is 01 2C. Bits above the width
// are dropped, so the caller must choose one that fits.
void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Good for one write() only: the tables are not cleared, and the top object is taken to be entry
// 0.
class Writer {
  public:
    Bytes write(const Value& root) {
        if (root.isAbsent() || !collect(root, 0)) return {};
        // References are indexes, so the largest one decides their width: 256 entries still need
        // only one byte, 257 need two. It must be known before encoding starts, because containers
        // hold references.
        const std::size_t refSize = widthFor(entries_.size() - 1);
        Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(entries_.size());
        for (const auto& entry : entries_) {
            offsets.push_back(out.size());
            encode(out, entry, refSize);
        }
        const std::uint64_t tableOffset = out.size();
        // Offsets grow with each entry, so the last is the largest and fits all the others. The
        // table's own offset is not among them, as the trailer stores it in 8 bytes.
        const std::size_t offsetSize = widthFor(offsets.empty() ? 0 : offsets.back());
        for (const std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize));
        appendBigEndian(out, entries_.size(), 8);
        // The top object is index 0, because collect() enters the root before anything it holds.
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

  private:
    // One row of the object table. Children are indexes into entries_, in the order they are
    // written, and a scalar has none.
    struct Entry {
        Value value;
        std::vector<std::uint64_t> children;  // for a dictionary: keys, then values
    };

    // The address of the shared collection, which stands for it in collections_. Two collections
    // with equal contents but different addresses therefore get separate entries.
    static const void* identity(const Value& value) {
        if (auto a = value.arrayValue()) return a.get();
        if (auto d = value.dictionaryValue()) return d.get();
        if (auto s = value.setValue()) return s.get();
        return nullptr;
    }

    // Adds value (and what it holds) to the table; false when it cannot be written.
    bool collect(const Value& value, int depth) {
        std::uint64_t ignored = 0;
        return add(value, depth, ignored);
    }

    // Finds or creates the entry for value and passes its index back through the last parameter.
    // Returning false stops the walk and leaves the tables half filled, which does no harm because
    // write() then returns no bytes.
    bool add(const Value& value, int depth, std::uint64_t& index) {
        if (depth > PropertyList::kMaximumDepth || value.kind() == Value::Kind::Object)
            return false;
        if (auto key = PropertyList::scalarKey(value)) {
            // The candidate index is the current table size, which is right only if the entry is
            // appended straight away. When the key is already known, try_emplace leaves the map
            // alone and yields the earlier index.
            auto [it, inserted] = scalars_.try_emplace(*key, entries_.size());
            if (inserted) entries_.push_back({value, {}});
            index = it->second;
            return true;
        }
        const void* id = identity(value);
        if (auto found = collections_.find(id); found != collections_.end()) {
            index = found->second;
            return true;
        }
        index = entries_.size();
        // Registered before its children are visited, so a container's index is lower than that of
        // any entry its children add.
        collections_.emplace(id, index);
        entries_.push_back({value, {}});
        std::vector<std::uint64_t> children;
        std::uint64_t child = 0;
        if (auto array = value.arrayValue()) {
            for (const auto& item : *array) {
                if (!add(item, depth + 1, child)) return false;
                children.push_back(child);
            }
        } else if (auto set = value.setValue()) {
            for (const auto& item : *set) {
                if (!add(item, depth + 1, child)) return false;
                children.push_back(child);
            }
        } else if (auto dictionary = value.dictionaryValue()) {
            for (const auto& [key, item] : *dictionary) {
                if (!add(Value(key), depth + 1, child)) return false;
                children.push_back(child);
            }
            // A second pass over the same unchanged dictionary, so the values line up with the
            // keys collected above. The reader pairs them by position alone.
            for (const auto& [key, item] : *dictionary) {
                if (!add(item, depth + 1, child)) return false;
                children.push_back(child);
            }
        }
        // Stored only now and by index, because the recursive calls append to entries_ and may
        // move its elements; a reference taken earlier would dangle.
        entries_[index].children = std::move(children);
        return true;
    }

    // The counterpart of readCount. A count of 14 fits the nibble, but 15 needs the long form,
    // since 0xF is the sign for it. An array of 300 items begins AF 11 01 2C.
    static void marker(Bytes& out, std::uint8_t type, std::uint64_t count) {
        if (count < 15) {
            out.push_back(static_cast<std::uint8_t>((type << 4) | count));
            return;
        }
        out.push_back(static_cast<std::uint8_t>((type << 4) | 0xF));
        const std::size_t width = widthFor(count);
        out.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
        appendBigEndian(out, count, width);
    }

    static void encode(Bytes& out, const Entry& entry, std::size_t refSize) {
        const Value& value = entry.value;
        switch (value.kind()) {
            case Value::Kind::Absent:
            case Value::Kind::Null:
                out.push_back(0x00);
                break;
            case Value::Kind::Boolean:
                out.push_back(value.boolValue() ? 0x09 : 0x08);
                break;
            case Value::Kind::Integer: {
                if (value.isUnsigned()) {
                    // The 16-byte form with a zero high half is how the reader recognises an
                    // unsigned value, so even a small one is written this way to keep its
                    // signedness.
                    out.push_back(0x14);
                    appendBigEndian(out, 0, 8);
                    appendBigEndian(out, value.unsignedLongLongValue(), 8);
                    break;
                }
                const std::int64_t n = value.longLongValue();
                // Negative numbers take all 8 bytes because the reader zero-extends shorter ones:
                // -1 in one byte would come back as 255.
                const std::size_t width = n < 0 ? 8 : widthFor(static_cast<std::uint64_t>(n));
                out.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
                appendBigEndian(out, static_cast<std::uint64_t>(n), width);
                break;
            }
            case Value::Kind::Real:
                if (value.isSinglePrecision()) {
                    out.push_back(0x22);
                    appendBigEndian(out, std::bit_cast<std::uint32_t>(value.floatValue()), 4);
                } else {
                    out.push_back(0x23);
                    appendBigEndian(out, std::bit_cast<std::uint64_t>(value.doubleValue()), 8);
                }
                break;
            case Value::Kind::Date:
                out.push_back(0x33);
                appendBigEndian(out, std::bit_cast<std::uint64_t>(value.dateValue()), 8);
                break;
            case Value::Kind::Data:
                marker(out, 0x4, value.dataValue().size());
                out.insert(out.end(), value.dataValue().begin(), value.dataValue().end());
                break;
            case Value::Kind::String: {
                const std::string& text = value.stringValue();
                bool ascii = true;
                // A single byte of 0x80 or above sends the whole string to the UTF-16 form.
                for (unsigned char c : text) ascii = ascii && c < 0x80;
                if (ascii) {
                    marker(out, 0x5, text.size());
                    out.insert(out.end(), text.begin(), text.end());
                } else {
                    const std::u16string units = StringEncoding::utf16FromBytes(text);
                    // Counts 16-bit units, not bytes: a lone é is two bytes of UTF-8 but one unit,
                    // written as 61 00 E9.
                    marker(out, 0x6, units.size());
                    for (const char16_t unit : units) appendBigEndian(out, unit, 2);
                }
                break;
            }
            case Value::Kind::Uid: {
                const std::size_t width = widthFor(value.uidValue());
                // The low bits hold the width less one, unlike integers, which store its exponent:
                // a 4-byte UID has the marker 83, a 4-byte integer 12.
                out.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
                appendBigEndian(out, value.uidValue(), width);
                break;
            }
            case Value::Kind::Array:
            case Value::Kind::Set:
            case Value::Kind::Dictionary: {
                const std::uint8_t type = value.kind() == Value::Kind::Array ? 0xA
                                          : value.kind() == Value::Kind::Set ? 0xC
                                                                             : 0xD;
                // A dictionary's children hold keys and values together, while the count in the
                // file is the number of pairs.
                const std::size_t count =
                    type == 0xD ? entry.children.size() / 2 : entry.children.size();
                marker(out, type, count);
                for (const std::uint64_t child : entry.children)
                    appendBigEndian(out, child, refSize);
                break;
            }
            case Value::Kind::Object:
                break;  // refused by collect()
        }
    }

    // The position in this vector is the object's number in the file. The two maps below point
    // into it, the first by scalarKey text, the second by collection address.
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::uint64_t> scalars_;
    std::unordered_map<const void*, std::uint64_t> collections_;
};

}  // namespace

Value PropertyList::readBinary(const std::uint8_t* bytes, std::size_t count) {
    if (!bytes) return {};
    return Reader(bytes, count).read();
}

Bytes PropertyList::writeBinary(const Value& root) { return Writer().write(root); }

std::optional<std::string> PropertyList::scalarKey(const Value& value) {
    // Starting with the kind keeps values of different kinds apart even when the rest matches,
    // such as the string "1" and the integer 1.
    std::string key(1, static_cast<char>(value.kind()));
    switch (value.kind()) {
        case Value::Kind::Absent:
        case Value::Kind::Null:
            return key;
        case Value::Kind::Boolean:
            return key + (value.boolValue() ? "1" : "0");
        case Value::Kind::Integer:
            // The "u" separates an unsigned 5 from a signed 5, which are encoded differently and
            // so need entries of their own.
            return key + (value.isUnsigned() ? "u" + std::to_string(value.unsignedLongLongValue())
                                             : std::to_string(value.longLongValue()));
        case Value::Kind::Real:
        case Value::Kind::Date: {
            // Uses the bit pattern rather than a decimal rendering, so nothing is rounded together
            // and 0.0 and -0.0 stay distinct. The "f" or "d" keeps single and double precision
            // apart, since they are written with different widths.
            const auto bits = std::bit_cast<std::uint64_t>(
                value.kind() == Value::Kind::Date ? value.dateValue() : value.doubleValue());
            return key + (value.isSinglePrecision() ? "f" : "d") + std::to_string(bits);
        }
        case Value::Kind::Uid:
            return key + std::to_string(value.uidValue());
        case Value::Kind::String:
            return key + value.stringValue();
        case Value::Kind::Data:
            return key + std::string(value.dataValue().begin(), value.dataValue().end());
        // Having no key sends collections to the lookup by address in Writer::add, which has
        // already refused model objects.
        default:
            return std::nullopt;
    }
}

}  // namespace reelkeep::platform
