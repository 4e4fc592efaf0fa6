#include "Host/Duplicates/PerceptualHash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace reelkeep {

namespace {

constexpr int kSide = 32;  // the shrunk picture
constexpr int kBits = 8;   // the lowest frequencies kept, each way

// cos((2x + 1) u pi / 64) for the kept frequencies u and the 32 positions x.
const std::array<std::array<double, kSide>, kBits>& cosines() {
    static const auto table = [] {
        std::array<std::array<double, kSide>, kBits> values{};
        for (int u = 0; u < kBits; ++u)
            for (int x = 0; x < kSide; ++x)
                values[u][x] = std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kSide));
        return values;
    }();
    return table;
}

}  // namespace

std::optional<PerceptualHash::Bits> PerceptualHash::ofGrey(std::span<const std::uint8_t> grey,
                                                           int width, int height,
                                                           std::size_t bytesPerRow) {
    if (width <= 0 || height <= 0 || bytesPerRow < static_cast<std::size_t>(width)) return {};
    if (grey.size() < bytesPerRow * static_cast<std::size_t>(height - 1) + width) return {};
    auto at = [&](int x, int y) { return grey[static_cast<std::size_t>(y) * bytesPerRow + x]; };
    auto darkRow = [&](int y, int left, int right) {
        for (int x = left; x < right; ++x)
            if (at(x, y) > kBarLevel) return false;
        return true;
    };
    auto darkColumn = [&](int x, int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            if (at(x, y) > kBarLevel) return false;
        return true;
    };
    // The bars: rows from the top and bottom, then columns from the sides, while all dark.
    int top = 0, bottom = height, left = 0, right = width;
    while (top < bottom && darkRow(top, 0, width)) ++top;
    while (bottom > top && darkRow(bottom - 1, 0, width)) --bottom;
    while (left < right && darkColumn(left, top, bottom)) ++left;
    while (right > left && darkColumn(right - 1, top, bottom)) --right;
    const int wide = right - left, high = bottom - top;
    if (wide < kSmallestPicture || high < kSmallestPicture) return {};

    // Shrunk to 32 x 32, each cell the mean of the source pixels it covers.
    std::array<std::array<double, kSide>, kSide> small{};
    double sum = 0, squares = 0;
    for (int v = 0; v < kSide; ++v) {
        const int y0 = top + v * high / kSide;
        const int y1 = std::max(y0 + 1, top + (v + 1) * high / kSide);
        for (int u = 0; u < kSide; ++u) {
            const int x0 = left + u * wide / kSide;
            const int x1 = std::max(x0 + 1, left + (u + 1) * wide / kSide);
            unsigned total = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) total += at(x, y);
            const double mean = static_cast<double>(total) / ((y1 - y0) * (x1 - x0));
            small[v][u] = mean;
            sum += mean;
            squares += mean * mean;
        }
    }
    const double count = kSide * kSide;
    const double variance = squares / count - (sum / count) * (sum / count);
    if (variance < kFlatDeviation * kFlatDeviation) return {};

    // The 8 x 8 lowest frequencies of its two-dimensional DCT (rows first, then columns).
    const auto& c = cosines();
    std::array<std::array<double, kSide>, kBits> rows{};  // [u][y]
    for (int u = 0; u < kBits; ++u)
        for (int y = 0; y < kSide; ++y) {
            double value = 0;
            for (int x = 0; x < kSide; ++x) value += c[u][x] * small[y][x];
            rows[u][y] = value;
        }
    std::array<double, kBits * kBits> low{};
    for (int v = 0; v < kBits; ++v)
        for (int u = 0; u < kBits; ++u) {
            double value = 0;
            for (int y = 0; y < kSide; ++y) value += c[v][y] * rows[u][y];
            low[v * kBits + u] = value;
        }
    // The median of the 63 without the mean (which would outweigh them all) decides each bit;
    // the mean's own bit says whether the picture is brighter than middle grey.
    std::array<double, kBits * kBits - 1> ac{};
    std::copy(low.begin() + 1, low.end(), ac.begin());
    std::nth_element(ac.begin(), ac.begin() + ac.size() / 2, ac.end());
    const double median = ac[ac.size() / 2];
    Bits out;
    out.hash = sum / count > 127.5 ? 1 : 0;
    out.sure = 1;
    for (int i = 1; i < kBits * kBits; ++i) {
        if (std::fabs(low[i] - median) <= kUnsure) continue;
        out.sure |= std::uint64_t{1} << i;
        if (low[i] > median) out.hash |= std::uint64_t{1} << i;
    }
    if (std::popcount(out.sure) < kLeastSureBits) return {};
    return out;
}

}  // namespace reelkeep
