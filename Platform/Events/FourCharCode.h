// FourCharCode: a four-character code of the suite's events ('RLKP', 'aREQ', 'kpid'), packed
// big-endian into 32 bits, first character in the top byte.
#pragma once

#include <cstdint>
#include <string>

namespace reelkeep::platform {

using FourCharCode = std::uint32_t;

// fourCharCode("RLKP") == 0x524C4B50.
constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

static_assert(fourCharCode("RLKP") == 0x524C4B50);

// The four characters, for messages and test labels.
inline std::string fourCharCodeText(FourCharCode code) {
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16 & 0xff),
            static_cast<char>(code >> 8 & 0xff), static_cast<char>(code & 0xff)};
}

}  // namespace reelkeep::platform
