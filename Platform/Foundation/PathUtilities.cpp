/*
 * Splits and joins path strings by looking at their characters alone. The splitting methods first
 * pass the path through fixingSlashes, and the two offset helpers rely on that: they expect no
 * doubled slash and no trailing one except in "/" itself. They return positions in the fixed
 * string, not in the caller's path, so each method cuts the fixed copy.
 */
#include "Platform/Foundation/PathUtilities.h"

namespace reelkeep::platform {

namespace {

// The path with every run of "/" made one and a trailing "/" dropped ("/" itself stays).
std::string fixingSlashes(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        // For "/media//films/" the second of the two middle slashes is skipped here, and the last
        // one is popped after the loop, which leaves "/media/films".
        if (c == '/' && !result.empty() && result.back() == '/') continue;
        result += c;
    }
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// Where the last component of a fixed path begins.
std::size_t startOfLastComponent(const std::string& fixed) {
    const auto slash = fixed.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension of a fixed path begins (just after its "."), or npos when it has none.
std::size_t startOfExtension(const std::string& fixed) {
    if (fixed.size() <= 1) return std::string::npos;
    const std::size_t start = startOfLastComponent(fixed);
    const std::string_view component = std::string_view(fixed).substr(start);
    const auto dot = component.find_last_of('.');
    // A dot at index 0 begins the component, so ".profile" has no extension. In "take.final.mp4"
    // the last dot is at 10 and the extension begins at 11.
    if (dot == std::string_view::npos || dot == 0) return std::string::npos;
    // The last dot of ".." is at index 1, so the test for a leading dot does not catch it.
    if (component == "..") return std::string::npos;
    return start + dot + 1;
}

}  // namespace

std::string PathUtilities::lastPathComponent(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    if (fixed.size() <= 1) return fixed;
    return fixed.substr(startOfLastComponent(fixed));
}

std::string PathUtilities::stringByDeletingLastPathComponent(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    if (fixed.empty() || fixed == "/") return fixed;
    const std::size_t start = startOfLastComponent(fixed);
    if (start == 0) return "";
    // The component sits directly under the root, as in "/Holiday.mov"; cutting before the slash
    // would leave an empty string instead of "/".
    if (start == 1) return "/";
    return fixed.substr(0, start - 1);
}

std::string PathUtilities::pathExtension(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    const std::size_t start = startOfExtension(fixed);
    // For "clip." start equals the length, which substr accepts and answers with an empty string.
    return start == std::string::npos ? "" : fixed.substr(start);
}

std::string PathUtilities::stringByDeletingPathExtension(std::string_view path) {
    const std::string fixed = fixingSlashes(path);
    const std::size_t start = startOfExtension(fixed);
    return start == std::string::npos ? fixed : fixed.substr(0, start - 1);
}

std::string PathUtilities::stringByAppendingPathComponent(std::string_view folder,
                                                          std::string_view component) {
    if (component.empty()) return std::string(folder);
    if (folder.empty()) return std::string(component);
    std::string result(folder);
    // The empty cases have returned by now, so back() has a character to read.
    if (result.back() != '/') result += '/';
    result += component;
    return result;
}

std::optional<std::string> PathUtilities::stringByAppendingPathExtension(
    std::string_view path, std::string_view extension) {
    if (path.empty() || path == "/" || (!extension.empty() && extension.front() == '/'))
        return std::nullopt;
    std::string result(path);
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    result += '.';
    result += extension;
    return fixingSlashes(result);
}

}  // namespace reelkeep::platform
