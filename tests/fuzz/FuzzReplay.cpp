// The replay driver: runs every input of a corpus through the fuzz target it is linked with, as
// libFuzzer runs one input, under the sanitizers of the build. It stands in for libFuzzer where
// the target is built as a plain test.
//
// Usage: fuzz_<target> PATH...  where each PATH is an input file or a folder of them (its regular
// files, in name order). Exit status 0 when every input ran; 1 when there was none or one could
// not be read. A failed check or a sanitizer report ends the process on its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tests/fuzz/FuzzTarget.h"

// libFuzzer calls this once before the first input when a target defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsAt(const fs::path& path, std::error_code& error) {
    if (!fs::is_directory(path, error)) return {path};
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file(error)) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        std::vector<fs::path> found = inputsAt(argv[i], error);
        if (error) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> contents{std::istreambuf_iterator<char>(file), {}};
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
            return 1;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), contents.size());
        // A buffer of exactly the input's size, so that the sanitizer sees any read beyond it.
        const auto bytes = std::make_unique<std::uint8_t[]>(contents.size());
        std::copy(contents.begin(), contents.end(), bytes.get());
        LLVMFuzzerTestOneInput(bytes.get(), contents.size());
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
