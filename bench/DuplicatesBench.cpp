// Grouping a catalogue's fingerprints into duplicates: 100,000 elements of 20 cells each, their
// running times crowded into 20 to 40 minutes, with 1,000 re-encodes among them, once the
// fingerprints are made. The goal is at most 2 s; the index keeps it far from every pair.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Host/Duplicates/DuplicateFinder.h"

namespace {

using reelkeep::DuplicateFinder;
using reelkeep::VideoFingerprint;

std::vector<DuplicateFinder::Entry> catalogue(std::size_t elements, std::size_t copies) {
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> length(1200, 2400);
    std::vector<DuplicateFinder::Entry> entries;
    entries.reserve(elements + copies);
    for (std::size_t i = 0; i < elements; ++i) {
        std::vector<VideoFingerprint::Cell> cells(20);
        for (int c = 0; c < 20; ++c)
            cells[c] = {(c + 1) / 21.0, random(), ~std::uint64_t{0}, false};
        entries.push_back(
            {VideoFingerprint(length(random), std::move(cells)), "hash-" + std::to_string(i)});
    }
    for (std::size_t i = 0; i < copies; ++i) {
        std::vector<VideoFingerprint::Cell> cells =
            entries[i * (elements / copies)].fingerprint->cells();
        for (auto& cell : cells)
            for (int flip = 0; flip < 5; ++flip) cell.hash ^= std::uint64_t{1} << (random() % 64);
        entries.push_back(
            {VideoFingerprint(entries[i * (elements / copies)].fingerprint->duration() + 0.5,
                              std::move(cells)),
             "copy-" + std::to_string(i)});
    }
    return entries;
}

void BM_GroupCatalogue(benchmark::State& state) {
    const auto entries = catalogue(static_cast<std::size_t>(state.range(0)), 1000);
    std::size_t groups = 0, candidates = 0;
    for (auto _ : state) {
        const auto result = DuplicateFinder::find(entries);
        groups = result.groups.size();
        candidates = result.candidates;
        benchmark::DoNotOptimize(groups);
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_GroupCatalogue)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
