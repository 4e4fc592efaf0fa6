/*
 * Converts between Value trees and binary property-list bytes. Reading is handed to
 * BinaryPropertyList; writing is done by Writer in two passes. The first walks the tree and gives
 * each distinct scalar and each collection a number in a flat table; the second encodes the table
 * in order, noting where each entry starts, and ends with the offset table and trailer. The passes
 * cannot be merged, because the width of a reference depends on the final number of entries.
 * scalarKey decides which scalars share one.
 */
#include "Platform/Foundation/PropertyList.h"

#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/BinaryPropertyList.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Set.h"
#include "Platform/Foundation/StringEncoding.h"

namespace reelkeep::platform {

namespace {

// Picks the smallest of the widths 1, 2, 4 and 8 that holds the value: 255 takes one byte, 256
// takes two.
std::size_t widthFor(std::uint64_t largest) {
    if (largest <= 0xFF) return 1;
    if (largest <= 0xFFFF) return 2;
    if (largest <= 0xFFFFFFFFull) return 4;
    return 8;
}

// Bits above the given width are dropped silently, so the width must suit the value. 0x0102 at
// width 2 appends 01, then 02.
void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Good for one write only: the tables are filled by collect and not cleared, so writeBinary makes
// a new Writer each time.
class Writer {
  public:
    Bytes write(const Value& root) {
        // The root is added first and so becomes entry 0. Success also means that entries_ is not
        // empty, so the subtraction below cannot wrap.
        if (root.isAbsent() || !collect(root, 0)) return {};
        // The width follows the highest index, not the count: 256 entries still fit one-byte
        // references, 257 need two.
        const std::size_t refSize = widthFor(entries_.size() - 1);
        Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(entries_.size());
        for (const auto& entry : entries_) {
            offsets.push_back(out.size());
            encode(out, entry, refSize);
        }
        const std::uint64_t tableOffset = out.size();
        // Offsets only grow, so the last one is the largest and its width fits them all.
        const std::size_t offsetSize = widthFor(offsets.empty() ? 0 : offsets.back());
        for (const std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
        // The trailer is 32 bytes, which readers locate from the end of the data: six zeros, the
        // two widths, then the entry count, the top object's index (0) and the table's offset,
        // eight bytes each.
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize));
        appendBigEndian(out, entries_.size(), 8);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

  private:
    struct Entry {
        Value value;
        std::vector<std::uint64_t> children;  // for a dictionary: keys, then values
    };

    // Collections are matched by address, not by content: two equal but separate arrays get an
    // entry each.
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

    // Sets index to the entry that stands for value, new or already present. On false the tables
    // are left half filled, and write gives up without encoding them.
    bool add(const Value& value, int depth, std::uint64_t& index) {
        // The root is at depth 0, so depth 256 is still accepted. Scalars count as a level too.
        if (depth > PropertyList::kMaximumDepth || value.kind() == Value::Kind::Object)
            return false;
        if (auto key = PropertyList::scalarKey(value)) {
            // For the array ["a", "b", "a"] the array is entry 0, "a" is 1 and "b" is 2; the third
            // item finds its key and reuses 1.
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
        // The collection takes its number before its members are visited, which is what puts the
        // root at 0.
        index = entries_.size();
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
            // Two passes, because the format wants the references to all keys before those to the
            // values. Both walk the unchanged dictionary in the same order, so key i belongs to
            // value i.
            for (const auto& [key, item] : *dictionary) {
                if (!add(Value(key), depth + 1, child)) return false;
                children.push_back(child);
            }
            for (const auto& [key, item] : *dictionary) {
                if (!add(item, depth + 1, child)) return false;
                children.push_back(child);
            }
        }
        // The entry is looked up again by index, since adding the members may have reallocated
        // entries_ and left a reference to it dangling.
        entries_[index].children = std::move(children);
        return true;
    }

    // A count up to 14 sits in the low half of the byte; 15 there says that an integer with the
    // count follows. A 20-character ASCII string starts 5F 10 14.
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
                // An eight-byte integer is read as signed, so an unsigned value is written as 16
                // bytes with a zero upper half.
                if (value.isUnsigned()) {
                    out.push_back(0x14);
                    appendBigEndian(out, 0, 8);
                    appendBigEndian(out, value.unsignedLongLongValue(), 8);
                    break;
                }
                const std::int64_t n = value.longLongValue();
                // Shorter integers are read as unsigned, so a negative number needs all eight
                // bytes. 300 becomes 11 01 2C; the low half of the marker is the width's power of
                // two.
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
                // The unsigned char matters: where char is signed, bytes from 0x80 up would be
                // negative and pass the test.
                for (unsigned char c : text) ascii = ascii && c < 0x80;
                if (ascii) {
                    marker(out, 0x5, text.size());
                    out.insert(out.end(), text.begin(), text.end());
                } else {
                    const std::u16string units = StringEncoding::utf16FromBytes(text);
                    // The count is in UTF-16 units, not bytes or characters, so a surrogate pair
                    // counts as two.
                    marker(out, 0x6, units.size());
                    for (const char16_t unit : units) appendBigEndian(out, unit, 2);
                }
                break;
            }
            case Value::Kind::Uid: {
                const std::size_t width = widthFor(value.uidValue());
                // Unlike integers, a UID's marker holds the width minus one: four bytes give 0x83,
                // where an integer would have 0x12.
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
                // A dictionary's count is in pairs: six children are three keys and three values.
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

    // An entry's position here is the number that references and the offset table use, so entries
    // must not be reordered once added.
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::uint64_t> scalars_;
    std::unordered_map<const void*, std::uint64_t> collections_;
};

}  // namespace

// Malformed data ends as a default Value, which is absent; the tree is asked for only after a
// successful read.
Value PropertyList::readBinary(const std::uint8_t* bytes, std::size_t count) {
    BinaryPropertyList list;
    if (!list.read(bytes, count)) return {};
    return list.tree();
}

Bytes PropertyList::writeBinary(const Value& root) { return Writer().write(root); }

std::optional<std::string> PropertyList::scalarKey(const Value& value) {
    // The kind comes first, so that the integer 1 and the string "1" get different keys.
    std::string key(1, static_cast<char>(value.kind()));
    switch (value.kind()) {
        case Value::Kind::Absent:
        case Value::Kind::Null:
            return key;
        case Value::Kind::Boolean:
            return key + (value.boolValue() ? "1" : "0");
        case Value::Kind::Integer:
            return key + (value.isUnsigned() ? "u" + std::to_string(value.unsignedLongLongValue())
                                             : std::to_string(value.longLongValue()));
        case Value::Kind::Real:
        case Value::Kind::Date: {
            // Reals and dates are compared by bit pattern, so 0.0 and -0.0 keep separate entries.
            // The letter separates single from double precision, which are encoded at different
            // widths.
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
        // Collections and model objects have no key; add refuses the latter beforehand and so
        // takes a missing key to mean a collection.
        default:
            return std::nullopt;
    }
}

}  // namespace reelkeep::platform
