/*
 * Keeps a video's running time and its cell hashes in time order, decides whether two such
 * fingerprints match, and turns one into bytes and back. compare() first tests the running times
 * and the number of usable cells, then pairs cells by time and counts those that agree. That
 * pairing walks both lists forward once and so depends on the sorting done in the constructor,
 * which decoded fingerprints go through as well. data() and fromData() must keep to the same byte
 * layout.
 */
#include "Host/Duplicates/VideoFingerprint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Host/Duplicates/PerceptualHash.h"

namespace reelkeep {

namespace {

// The stored form: "RKFP", version 1, the duration (IEEE double), the cell count (32 bits), then
// per cell its time (double), its hash and its sure bits (64 bits each) and a flat flag (one
// byte); little-endian.
constexpr std::uint8_t kMagic[4] = {'R', 'K', 'F', 'P'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeader = 4 + 1 + 8 + 4;
constexpr std::size_t kCellBytes = 8 + 8 + 8 + 1;
// A storyboard grid is at most 100 x 100.
constexpr std::uint32_t kMostCells = 10000;

// Works by shifts, lowest byte first, so the stored form does not depend on the byte order of the
// machine: 0x0102 in two bytes is stored as 02 01. take() reverses it.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
std::uint64_t take(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

}  // namespace

VideoFingerprint::VideoFingerprint(double duration, std::vector<Cell> cells)
    : duration_(duration), cells_(std::move(cells)) {
    // compare() needs ascending times. Cells with equal times keep the order they were given in.
    // The times must not be NaN, which has no place in this ordering.
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const Cell& a, const Cell& b) { return a.time < b.time; });
}

int VideoFingerprint::comparableCells() const {
    return static_cast<int>(
        std::count_if(cells_.begin(), cells_.end(), [](const Cell& cell) { return !cell.flat; }));
}

bool VideoFingerprint::durationsAgree(double a, double b, const Thresholds& thresholds) {
    // An unknown running time (zero, negative, infinite or NaN) agrees with nothing, not even with
    // the same value on the other side.
    if (!std::isfinite(a) || !std::isfinite(b) || a <= 0 || b <= 0) return false;
    const double difference = std::fabs(a - b);
    // Either limit is enough. With the defaults, 20 s and 21 s agree by the slack, though 2 % of
    // 21 is only 0.42 s; 600 s and 611 s agree by the share, which allows 12.22 s. The slack
    // matters for short videos, the share for long ones.
    return difference <= thresholds.durationSlack ||
           difference <= thresholds.durationShare * std::max(a, b);
}

VideoFingerprint::Comparison VideoFingerprint::compare(const VideoFingerprint& a,
                                                       const VideoFingerprint& b,
                                                       const Thresholds& thresholds) {
    Comparison result;
    result.durationsAgree = durationsAgree(a.duration_, b.duration_, thresholds);
    // An early return leaves compared and agreeing at 0 and matches false; durationsAgree tells
    // which of the two tests failed.
    if (!result.durationsAgree || !a.isComparable(thresholds) || !b.isComparable(thresholds))
        return result;
    // Each cell of the sparser grid meets the nearest cell of the denser one, if that is within
    // half the denser grid's step.
    const auto& sparse = a.cells_.size() <= b.cells_.size() ? a.cells_ : b.cells_;
    const auto& dense = a.cells_.size() <= b.cells_.size() ? b.cells_ : a.cells_;
    // A grid of n cells has a step of 1 / (n + 1), so 9 cells are 0.1 apart and reach is 0.05. The
    // small addition keeps a pair exactly half a step apart from being lost to rounding.
    const double reach = 0.5 / static_cast<double>(dense.size() + 1) + 1e-9;
    std::size_t next = 0;
    for (const Cell& cell : sparse) {
        // next does not go back, because the times in both lists rise. On a tie the later cell is
        // taken, which is why the test is <= and not <.
        while (next + 1 < dense.size() && std::fabs(dense[next + 1].time - cell.time) <=
                                              std::fabs(dense[next].time - cell.time))
            ++next;
        const Cell& other = dense[next];
        if (std::fabs(other.time - cell.time) > reach) continue;
        if (cell.flat && other.flat) continue;
        // Counted as compared but not as agreeing: a black frame against a real picture speaks
        // against a match.
        if (cell.flat || other.flat) {
            ++result.compared;
            continue;
        }
        const auto distance =
            PerceptualHash::distance(PerceptualHash::Bits{cell.hash, cell.sure},
                                     PerceptualHash::Bits{other.hash, other.sure});
        if (!distance) continue;
        ++result.compared;
        if (*distance <= thresholds.nearestBits + 1e-9) ++result.agreeing;
    }
    // With the defaults, 20 compared pairs need 0.55 * 20 = 11 agreeing ones. The 1e-9 keeps a
    // product rounded slightly above 11 from asking for a twelfth.
    result.matches = result.compared >= thresholds.leastCells &&
                     result.agreeing >= thresholds.agreeingShare * result.compared - 1e-9;
    return result;
}

std::vector<std::uint8_t> VideoFingerprint::data() const {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    put(out, std::bit_cast<std::uint64_t>(duration_), 8);
    put(out, cells_.size(), 4);
    for (const Cell& cell : cells_) {
        put(out, std::bit_cast<std::uint64_t>(cell.time), 8);
        put(out, cell.hash, 8);
        put(out, cell.sure, 8);
        out.push_back(cell.flat ? 1 : 0);
    }
    return out;
}

std::optional<VideoFingerprint> VideoFingerprint::fromData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, 4) != 0 || bytes[4] != kVersion)
        return std::nullopt;
    const double duration = std::bit_cast<double>(take(bytes.data() + 5, 8));
    const auto count = static_cast<std::uint32_t>(take(bytes.data() + 13, 4));
    // The size must fit the count exactly, so the loop below stays inside the buffer and trailing
    // bytes are refused. Two cells take 17 + 2 * 25 = 67 bytes.
    if (count > kMostCells || bytes.size() != kHeader + count * kCellBytes) return std::nullopt;
    std::vector<Cell> cells(count);
    const std::uint8_t* at = bytes.data() + kHeader;
    for (Cell& cell : cells) {
        cell.time = std::bit_cast<double>(take(at, 8));
        cell.hash = take(at + 8, 8);
        cell.sure = take(at + 16, 8);
        cell.flat = at[24] != 0;
        // Refusing NaN here also protects the sort in the constructor. The duration is not
        // checked; durationsAgree() turns away one that is unusable.
        if (!std::isfinite(cell.time) || cell.time < 0 || cell.time > 1 || at[24] > 1)
            return std::nullopt;
        at += kCellBytes;
    }
    return VideoFingerprint(duration, std::move(cells));
}

}  // namespace reelkeep
