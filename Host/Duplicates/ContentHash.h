// ContentHash: a short text that is the same for two files with the same bytes and, in practice,
// differs for any two others: the file's size and the SHA-256 of its first and last MiB
// ("ends-sha256:SIZE:HEX"). Reading 2 MiB whatever the size keeps it cheap for a catalogue of
// films; two files of one size that differ only in their middle are the price.
//
// The catalogue keeps it in the element's checksum, made while the file is at hand (at import),
// to tell exact copies and to find a file moved to another disk by its content.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace reelkeep {

class ContentHash {
  public:
    // How much of each end is read.
    static constexpr std::uint64_t kEndBytes = std::uint64_t{1} << 20;

    // The hash of the regular file at path (symbolic links followed); empty when it cannot be
    // opened or read, or is no regular file.
    static std::string ofFile(const std::string& path);
    // Whether text is a hash as ofFile makes them.
    static bool isContentHash(const std::string& text);
};

}  // namespace reelkeep
