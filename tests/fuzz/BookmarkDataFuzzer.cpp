// Fuzz target: resolving arbitrary bytes as bookmark data. Resolution only looks at the file
// system (it never changes anything), must never visit more directory entries than its bound,
// and anything it finds is an absolute path.
//
// The bound is observed by counting the entries that readdir hands out while one input runs:
// this target defines readdir (and readdir64) itself, counts, and passes on to the C library's.
// Only "." and ".." are not counted, as the search skips them before it counts.
#include <dirent.h>
#include <dlfcn.h>

#include <cstring>

#include "Platform/Foundation/BookmarkData.h"
#include "tests/fuzz/FuzzTarget.h"

using reelkeep::platform::BookmarkData;
using reelkeep::platform::Bytes;

namespace {

// Entries read since the current input began; the target runs on one thread.
std::size_t entriesRead = 0;

template <class Entry>
Entry* counted(Entry* entry) {
    if (entry && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ++entriesRead;
    return entry;
}

}  // namespace

extern "C" dirent* readdir(DIR* folder) {
    using Readdir = dirent* (*)(DIR*);
    static const auto next = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    return counted(next(folder));
}

extern "C" dirent64* readdir64(DIR* folder) {
    using Readdir64 = dirent64* (*)(DIR*);
    static const auto next = reinterpret_cast<Readdir64>(dlsym(RTLD_NEXT, "readdir64"));
    return counted(next(folder));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    entriesRead = 0;
    const auto resolution = BookmarkData::resolve(Bytes(data, data + size));
    // The search stops at the first entry beyond its budget, having read it.
    FUZZ_CHECK(entriesRead <= BookmarkData::kMaximumSearchEntries + 1);
    if (resolution) FUZZ_CHECK(!resolution->path.empty() && resolution->path.front() == '/');
    return 0;
}
