/*
 * Cuts a storyboard picture back into its grid of cells and hashes each cell on its own, which
 * gives the fingerprint of the video. The overload for bytes decodes them and passes the image to
 * the static overload, which checks that the picture's size fits the grid before it reads a pixel.
 * A cell that gets no hash stays in the result as a flat one, so a fingerprint made here has rows
 * x columns cells.
 */
#include "Host/Duplicates/StoryboardFingerprinter.h"

#include <vector>

#include "Host/Duplicates/PerceptualHash.h"
#include "ImporterFF/classes/Image.h"

namespace reelkeep {

namespace {

// The storyboard's frame around the grid, and between its cells.
constexpr int kBorder = 3;
constexpr int kGap = 1;
// The grid sizes a storyboard can have.
constexpr int kMostCounts = 100;

}  // namespace

std::optional<VideoFingerprint> StoryboardFingerprinter::fingerprint(
    std::span<const std::uint8_t> storyboard, int rows, int columns, double duration) {
    const auto image = decoder_.decode(storyboard);
    if (!image) return std::nullopt;
    return fingerprint(*image, rows, columns, duration);
}

std::optional<VideoFingerprint> StoryboardFingerprinter::fingerprint(const Image& storyboard,
                                                                     int rows, int columns,
                                                                     double duration) {
    // These limits also keep rows * columns at 10000 or less, which is the most cells that
    // VideoFingerprint::fromData() takes back.
    if (rows < 1 || columns < 1 || rows > kMostCounts || columns > kMostCounts) return std::nullopt;
    // width = columns * (cell + 1) + 5, and the same down.
    const int insideWide = storyboard.width() - 2 * kBorder + kGap;
    const int insideHigh = storyboard.height() - 2 * kBorder + kGap;
    // The gap added to the inside stands for the one missing after the last cell, so the inside is
    // a whole number of cell-plus-gap steps. Four columns of 160 pixels make a width of 649; 649 -
    // 6 + 1 = 644 = 4 x 161. A remainder means another grid.
    if (insideWide <= 0 || insideHigh <= 0 || insideWide % columns != 0 || insideHigh % rows != 0)
        return std::nullopt;
    const int cellWide = insideWide / columns - kGap;
    const int cellHigh = insideHigh / rows - kGap;
    if (cellWide < 1 || cellHigh < 1) return std::nullopt;

    // The cell in grey (ITU-R BT.601 weights), from the opaque ARGB pixels.
    const auto pixels = storyboard.pixels();
    const std::size_t stride = storyboard.bytesPerRow();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(cellWide) * cellHigh);
    const int count = rows * columns;
    std::vector<VideoFingerprint::Cell> cells;
    cells.reserve(count);
    for (int index = 0; index < count; ++index) {
        const int x0 = kBorder + (index % columns) * (cellWide + kGap);
        const int y0 = kBorder + (index / columns) * (cellHigh + kGap);
        for (int y = 0; y < cellHigh; ++y) {
            // Alpha is the first byte of a pixel and is skipped. The weights 77, 150 and 29 add up
            // to 256, so white gives 255 * 256 >> 8 = 255 and the sum cannot overflow the byte.
            const std::uint8_t* row = pixels.data() + (y0 + y) * stride + x0 * 4;
            for (int x = 0; x < cellWide; ++x, row += 4)
                grey[static_cast<std::size_t>(y) * cellWide + x] =
                    static_cast<std::uint8_t>((77 * row[1] + 150 * row[2] + 29 * row[3]) >> 8);
        }
        VideoFingerprint::Cell cell;
        // Four cells get the times 0.2, 0.4, 0.6 and 0.8: neither end of the video is a sample.
        cell.time = static_cast<double>(index + 1) / (count + 1);
        // Without a hash the cell keeps its defaults, flat with no sure bits, but is still added,
        // so that it can count as a disagreement in a comparison.
        if (const auto hash = PerceptualHash::ofGrey(grey, cellWide, cellHigh, cellWide)) {
            cell.hash = hash->hash;
            cell.sure = hash->sure;
            cell.flat = false;
        }
        cells.push_back(cell);
    }
    return VideoFingerprint(duration, std::move(cells));
}

}  // namespace reelkeep
