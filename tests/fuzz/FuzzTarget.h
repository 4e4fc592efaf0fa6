// What every fuzz target is: one LLVMFuzzerTestOneInput that runs a single input through the code
// under test, and FUZZ_CHECK for the properties that must hold on every input.
//
// The same target source is linked with libFuzzer (tools/fuzz, clang) and with the replay driver
// (FuzzReplay.cpp, the normal build), which runs the committed corpus as a test. A target keeps
// no state from one input to the next, so that any input found replays alone.
//
// Threads: libFuzzer and the replay driver call the target from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A property of the code under test that failed: said on standard error, then the process aborts,
// which libFuzzer records as a crash with its input and the replay test reports as a failure.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
