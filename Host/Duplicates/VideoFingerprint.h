// VideoFingerprint: what a video looks like, for finding the same video kept twice: its running
// time and, for each picture of its storyboard, when the picture was taken (a fraction of the
// running time) and its perceptual hash, or that it was flat (black, one colour) and so matches
// nothing.
//
// Two fingerprints are compared cell by cell at the same times, so that storyboards of other
// grid sizes compare too; see compare() for the rule and Thresholds for its numbers. A
// fingerprint with fewer than Thresholds::leastCells comparable (not flat) cells is not
// compared at all: too little of it is known.
//
// Stored in the catalogue in a small binary form of its own (data(), fromData()).
//
// A plain value; any thread, one at a time per object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reelkeep {

// When two fingerprints show the same video. The two cell thresholds were tuned on half of a
// set of re-encodes, crops, trims and videos sharing an intro, and scored on the other half
// (bench/DuplicatesEvaluation.cpp; the README gives the figures).
struct FingerprintThresholds {
    double durationShare = 0.02;  // running times within 2 % of the longer...
    double durationSlack = 1.0;   // ...or within this many seconds
    int nearestBits = 16;         // two cells agree within this Hamming distance (of 64)
    double agreeingShare = 0.55;  // of the cells compared, at least this share agree
    int leastCells = 8;           // fewer comparable cells: not compared
};

class VideoFingerprint {
  public:
    struct Cell {
        double time = 0;         // fraction of the running time, 0 to 1
        std::uint64_t hash = 0;  // meaningful only when not flat
        std::uint64_t sure = 0;  // the bits of hash that are sure (PerceptualHash::Bits)
        bool flat = true;
    };

    using Thresholds = FingerprintThresholds;

    struct Comparison {
        bool durationsAgree = false;
        int compared = 0;  // cell pairs compared (at least one of the two not flat)
        int agreeing = 0;  // of those, pairs within nearestBits
        bool matches = false;
    };

    VideoFingerprint() = default;
    VideoFingerprint(double duration, std::vector<Cell> cells);

    double duration() const { return duration_; }
    const std::vector<Cell>& cells() const { return cells_; }
    int comparableCells() const;
    bool isComparable(const Thresholds& thresholds = {}) const {
        return comparableCells() >= thresholds.leastCells;
    }

    // Whether a and b show the same video: running times that agree, and of the cells paired by
    // time (each cell of the sparser grid with the nearest of the other, if within half a step
    // of the denser grid; two flat cells are left out, one flat cell is a disagreement) at least
    // leastCells compared and agreeingShare of them within nearestBits (counted on the bits
    // sure in both, scaled to 64; a pair with too few such bits is left out as well).
    static Comparison compare(const VideoFingerprint& a, const VideoFingerprint& b,
                              const Thresholds& thresholds = {});
    static bool durationsAgree(double a, double b, const Thresholds& thresholds = {});

    // The stored form, and back; none for bytes that are not one.
    std::vector<std::uint8_t> data() const;
    static std::optional<VideoFingerprint> fromData(std::span<const std::uint8_t> bytes);

  private:
    double duration_ = 0;
    std::vector<Cell> cells_;  // by time
};

}  // namespace reelkeep
