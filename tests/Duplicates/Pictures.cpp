/*
 * Draws the test pictures by evaluating a brightness function of seed and position at each pixel
 * centre. Positions are fractions of the picture, so size and window can change while the scene
 * stays the same. Storyboards draw such scenes, box them if asked, and copy them as grey into an
 * RGB sheet that starts out black.
 */
#include "tests/Duplicates/Pictures.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace reelkeep::test {

namespace {

// The generator is seeded afresh on every call, so all pixels of a scene get the same waves and
// blobs. The order of the draws is part of the scene: adding, removing or swapping one changes the
// pictures behind every test threshold.
double level(int seed, double x, double y) {
    std::mt19937 random(static_cast<unsigned>(seed) * 2654435761u + 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double value = 60 + 120 * unit(random);
    for (int wave = 0; wave < 3; ++wave) {
        const double fx = 1 + 5 * unit(random), fy = 1 + 5 * unit(random), phase = 6 * unit(random);
        value += 35 * std::sin(fx * x * 3.1 + fy * y * 2.3 + phase);
    }
    for (int blob = 0; blob < 4; ++blob) {
        const double cx = unit(random), cy = unit(random), r = 0.05 + 0.2 * unit(random);
        const double sign = unit(random) < 0.5 ? -1 : 1;
        // Squared distance in units of the radius: the blob adds or takes 70 at its centre and
        // about 26 one radius away.
        const double d = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
        value += sign * 70 * std::exp(-d);
    }
    return value;
}

// Clamping comes before the narrowing, since a level of 300 would otherwise wrap to 44.
std::uint8_t clampLevel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Grey scene(int seed, int width, int height, double gain, double offset, double left, double top,
           double right, double bottom) {
    Grey picture{width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Samples at the pixel centre: column 0 of 160 lies at 0.003125 of the window, not on
            // its edge.
            const double u = left + (right - left) * (x + 0.5) / width;
            const double v = top + (bottom - top) * (y + 0.5) / height;
            picture.levels[static_cast<std::size_t>(y) * width + x] =
                clampLevel(level(seed, u, v) * gain + offset);
        }
    return picture;
}

Grey letterboxed(const Grey& picture, int width, int height) {
    Grey boxed{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    // The smaller ratio makes both sides fit: 160 x 90 into 160 x 120 gives min(1, 1.33) = 1 and
    // bars of 15 rows.
    const double scale = std::min(static_cast<double>(width) / picture.width,
                                  static_cast<double>(height) / picture.height);
    const int wide = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
    const int high = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
    const int x0 = (width - wide) / 2, y0 = (height - high) / 2;
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            const int sx = std::min(picture.width - 1, x * picture.width / wide);
            const int sy = std::min(picture.height - 1, y * picture.height / high);
            boxed.levels[static_cast<std::size_t>(y0 + y) * width + x0 + x] =
                picture.levels[static_cast<std::size_t>(sy) * picture.width + sx];
        }
    return boxed;
}

Image storyboard(const std::vector<int>& seeds, int rows, int columns, int cellWide, int cellHigh,
                 double aspect) {
    // Cells are one pixel apart with a border of 3 around them: 4 rows of 5 cells of 160 x 90 make
    // 810 x 369.
    const int width = columns * (cellWide + 1) + 5, height = rows * (cellHigh + 1) + 5;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 0);
    for (int i = 0; i < rows * columns && i < static_cast<int>(seeds.size()); ++i) {
        // The sheet is already black, so a skipped cell stays so, as do cells beyond the end of
        // seeds.
        if (seeds[i] < 0) continue;
        Grey cell = scene(seeds[i], cellWide, cellHigh);
        if (aspect > 0) {
            const int high = std::lround(cellWide / aspect);
            cell = letterboxed(scene(seeds[i], cellWide, high), cellWide, cellHigh);
        }
        // Row by row: cell 7 of 5 columns is column 2 of row 1, so it starts at x 325, y 94.
        const int x0 = 3 + (i % columns) * (cellWide + 1), y0 = 3 + (i / columns) * (cellHigh + 1);
        for (int y = 0; y < cellHigh; ++y)
            for (int x = 0; x < cellWide; ++x) {
                const auto g = cell.levels[static_cast<std::size_t>(y) * cellWide + x];
                auto* p = &rgb[(static_cast<std::size_t>(y0 + y) * width + x0 + x) * 3];
                p[0] = p[1] = p[2] = g;
            }
    }
    return *Image::fromPixels(width, height, Image::PixelLayout::RGB, rgb,
                              static_cast<std::size_t>(width) * 3);
}

}  // namespace reelkeep::test
