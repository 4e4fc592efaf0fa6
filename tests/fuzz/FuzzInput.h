// FuzzInput: reads the fields of a structured fuzz input from the front of its bytes: integers in
// little-endian order, counted byte runs, and the rest. A read past the end gives zeros or fewer
// bytes, never a failure, so that every input means something.
//
// Borrows the bytes, which must outlive it. Threads: one thread at a time.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace reelkeep::fuzz {

class FuzzInput {
  public:
    explicit FuzzInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The next sizeof(T) bytes as an integer, little-endian; missing bytes count as zero.
    template <std::integral T>
    T take() {
        std::make_unsigned_t<T> value = 0;
        for (std::size_t i = 0; i < sizeof(T) && !bytes_.empty(); ++i) {
            value |= static_cast<std::make_unsigned_t<T>>(bytes_.front()) << (8 * i);
            bytes_ = bytes_.subspan(1);
        }
        return static_cast<T>(value);
    }

    // The next count bytes, or as many as are left.
    std::vector<std::uint8_t> takeBytes(std::size_t count) {
        const auto taken = bytes_.first(count < bytes_.size() ? count : bytes_.size());
        bytes_ = bytes_.subspan(taken.size());
        return {taken.begin(), taken.end()};
    }

    // Everything not read yet.
    std::vector<std::uint8_t> rest() { return takeBytes(bytes_.size()); }

    // How many bytes are not read yet.
    std::size_t remaining() const { return bytes_.size(); }

  private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace reelkeep::fuzz
