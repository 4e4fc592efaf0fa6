// CatalogueFuzzInput: the input format of the catalogue fuzz target, and a writer of it for the
// seeds. The first byte says what the rest is:
//
//  - even: the whole catalogue file, byte for byte;
//  - odd: the rows of a catalogue, put into an empty catalogue file that the host made (its
//    schema, format version and application id), one after the other. Each row is a kind byte
//    (modulo the number of kinds) and its fields: a text or blob is a 16-bit little-endian length
//    and that many bytes, an integer is little-endian.
//
// A plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace reelkeep::fuzz {

enum class CatalogueRow : std::uint8_t {
    Meta,           // catalogue (key, value)
    Record,         // records (identifier, dictionaries, archive)
    Picture,        // pictures (kind, identifier, data)
    Holder,         // holder (pid: i64, started: i64, host, command, since)
    UserVersion,    // PRAGMA user_version (i32)
    ApplicationID,  // PRAGMA application_id (i32)
    Count
};

class CatalogueFuzzInput {
  public:
    // An input of rows.
    CatalogueFuzzInput() : bytes_{1} {}

    // An input that is the whole file.
    static std::vector<std::uint8_t> wholeFile(const std::vector<std::uint8_t>& file) {
        std::vector<std::uint8_t> bytes{0};
        bytes.insert(bytes.end(), file.begin(), file.end());
        return bytes;
    }

    CatalogueFuzzInput& row(CatalogueRow kind) {
        bytes_.push_back(static_cast<std::uint8_t>(kind));
        return *this;
    }
    CatalogueFuzzInput& field(std::string_view text) {
        return field(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    CatalogueFuzzInput& field(const std::vector<std::uint8_t>& blob) {
        const std::size_t size = blob.size() < 0xFFFF ? blob.size() : 0xFFFF;
        integer(static_cast<std::uint16_t>(size));
        bytes_.insert(bytes_.end(), blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(size));
        return *this;
    }
    template <typename T>
    CatalogueFuzzInput& integer(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes_.push_back(
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace reelkeep::fuzz
