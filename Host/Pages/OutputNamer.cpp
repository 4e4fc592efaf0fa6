#include "Host/Pages/OutputNamer.h"

#include <algorithm>
#include <cctype>

#include "Platform/Foundation/PathUtilities.h"
#include "Platform/Foundation/StringEncoding.h"

namespace reelkeep {

namespace {

constexpr std::string_view kFallbackName = "video";

std::string foldCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// Cuts text to at most limit bytes without splitting a UTF-8 sequence; a byte that is no part of
// one (a name need not be UTF-8) stands alone.
void truncateUtf8(std::string& text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t length =
            std::max<std::size_t>(1, platform::StringEncoding::utf8SequenceLength(text, end));
        if (end + length > limit) break;
        end += length;
    }
    text.resize(end);
}

}  // namespace

std::string OutputNamer::safeName(std::string_view fileName) {
    std::string name;
    for (const char c : platform::PathUtilities::stringByDeletingPathExtension(fileName))
        if (c != '/' && c != '\0') name += c;
    truncateUtf8(name, kMaximumNameBytes);
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackName);
    return name;
}

std::string OutputNamer::nameForPath(std::string_view path) {
    const std::string base = safeName(platform::PathUtilities::lastPathComponent(path));
    std::string name = base;
    for (int suffix = 2; taken_.count(foldCase(name)) != 0; ++suffix)
        name = base + "-" + std::to_string(suffix);
    taken_.insert(foldCase(name));
    return name;
}

}  // namespace reelkeep
