// Resolving the bookmark of a tool, as the FF importer does for every request's tools test and
// every tool run: fresh (the file still has its inode), replaced at its path (a package upgrade
// gave it a new one), and gone (nothing at its path: the search through the file system that a
// replaced tool used to cost before its path was taken). Counts the directory entries each
// resolution looks at.
//
//   bookmark_bench [--benchmark_filter=...]    (the tool defaults to /usr/bin/ffmpeg)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/PropertyList.h"
#include "bench/ReplacedBookmark.h"

namespace {

using reelkeep::platform::BookmarkData;
using reelkeep::platform::Bytes;

const std::string kTool = "/usr/bin/ffmpeg";

void resolveEach(benchmark::State& state, const Bytes& data) {
    std::size_t visited = 0;
    bool found = false;
    for (auto _ : state) {
        const auto resolution = BookmarkData::resolve(data);
        found = resolution.has_value();
        visited = found ? resolution->entriesVisited : 0;
        benchmark::DoNotOptimize(resolution);
    }
    state.counters["entries"] = static_cast<double>(visited);
    state.counters["found"] = found;
}

void BM_ResolveFreshTool(benchmark::State& state) {
    resolveEach(state, BookmarkData::create(kTool).value_or(Bytes{}));
}
BENCHMARK(BM_ResolveFreshTool)->Unit(benchmark::kMicrosecond);

void BM_ResolveToolReplacedAtItsPath(benchmark::State& state) {
    resolveEach(state, reelkeep::bench::replacedBookmark(kTool));
}
BENCHMARK(BM_ResolveToolReplacedAtItsPath)->Unit(benchmark::kMicrosecond);

// The same bookmark with nothing at its path: the bounded search of the file system, which the
// replaced tool used to run into on every resolution. Its entries are the budget when nothing is
// found; the counter then says 0, so the budget is printed apart.
void BM_ResolveToolGoneFromItsPath(benchmark::State& state) {
    using namespace reelkeep::platform;
    auto fields =
        PropertyList::readBinary(reelkeep::bench::replacedBookmark(kTool)).dictionaryValue();
    fields->setValue(Value(kTool + ".gone"), "path");
    resolveEach(state, PropertyList::writeBinary(Value(fields)));
    state.counters["budget"] = static_cast<double>(BookmarkData::kMaximumSearchEntries);
}
BENCHMARK(BM_ResolveToolGoneFromItsPath)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (access(kTool.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bookmark_bench: %s is missing\n", kTool.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
