#include "Host/Pages/PictureSize.h"

namespace reelkeep {

std::optional<PictureSize::Size> PictureSize::ofJPEG(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Markers without a length: TEM and RST0 to RST7.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (length < 2) return std::nullopt;
        // The start-of-frame markers: C0 to CF but DHT (C4), JPG (C8) and DAC (CC).
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > bytes.size() || length < 7) return std::nullopt;
            const int height = (bytes[at + 5] << 8) | bytes[at + 6];
            const int width = (bytes[at + 7] << 8) | bytes[at + 8];
            if (width == 0 || height == 0) return std::nullopt;
            return Size{width, height};
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before a frame
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace reelkeep
