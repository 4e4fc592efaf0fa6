#include "Host/ImportRun/VideoFileFinder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "Platform/Foundation/PathUtilities.h"

namespace reelkeep {

namespace fs = std::filesystem;

namespace {

// Extensions of the container formats that ffmpeg reads as video, in lower case.
constexpr std::string_view kVideoExtensions[] = {
    "3g2", "3gp", "asf",  "avi", "divx", "dv",   "f4v", "flv", "m1v",  "m2t",  "m2ts",
    "m2v", "m4v", "mk3d", "mkv", "mod",  "mov",  "mp4", "mpe", "mpeg", "mpg",  "mts",
    "mxf", "ogm", "ogv",  "qt",  "rm",   "rmvb", "tod", "ts",  "vob",  "webm", "wmv",
};

std::string lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

fs::path absoluteNormal(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    absolute = absolute.lexically_normal();
    // "folder/" normalises to "folder/"; its file name is what the rest works with.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute;
}

// Adds the video files below folder to found, sorted, and notes unreadable folders.
void searchFolder(const fs::path& folder, std::vector<fs::path>& found,
                  std::vector<std::string>& warnings) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        warnings.push_back(folder.string() + ": " + error.message());
        return;
    }
    // Files and subfolders in one sorted order, as a listing of the tree shows them.
    std::vector<std::pair<fs::path, bool>> children;  // (path, is a folder)
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code statusError;
        const fs::file_status own = entry.symlink_status(statusError);
        if (statusError) continue;
        if (fs::is_directory(own)) {
            children.emplace_back(entry.path(), true);
        } else if (fs::is_regular_file(own) ||
                   (fs::is_symlink(own) && fs::is_regular_file(entry.status(statusError)))) {
            if (VideoFileFinder::hasVideoExtension(name))
                children.emplace_back(entry.path(), false);
        }
    }
    if (error) warnings.push_back(folder.string() + ": " + error.message());
    std::sort(children.begin(), children.end());
    for (const auto& [path, isFolder] : children) {
        if (isFolder) {
            searchFolder(path, found, warnings);
        } else {
            found.push_back(path);
        }
    }
}

}  // namespace

bool VideoFileFinder::hasVideoExtension(std::string_view fileName) {
    const std::string extension = lowercase(platform::PathUtilities::pathExtension(fileName));
    if (extension.empty()) return false;
    return std::find(std::begin(kVideoExtensions), std::end(kVideoExtensions), extension) !=
           std::end(kVideoExtensions);
}

VideoFileFinder::Result VideoFileFinder::find(const std::vector<std::string>& paths) {
    Result result;
    // One file reached twice (by two links, or a link and the file) is listed once.
    std::set<std::pair<dev_t, ino_t>> listed;
    auto add = [&](const fs::path& file) {
        // The file a link leads to, by the path it has there.
        char* resolved = ::realpath(file.c_str(), nullptr);
        std::string text = resolved ? resolved : file.string();
        std::free(resolved);
        struct stat info {};
        if (::stat(text.c_str(), &info) != 0) {
            result.warnings.push_back(file.string() + ": " + std::strerror(errno));
            return;
        }
        if (listed.insert({info.st_dev, info.st_ino}).second)
            result.files.push_back(std::move(text));
    };
    for (const std::string& given : paths) {
        const fs::path path = absoluteNormal(given);
        std::error_code error;
        const fs::file_status status = fs::status(path, error);  // a link given is followed
        if (error || !fs::exists(status)) {
            result.errors.push_back(given + ": no such file or folder");
        } else if (fs::is_directory(status)) {
            std::vector<fs::path> found;
            searchFolder(path, found, result.warnings);
            for (const fs::path& file : found) add(file);
        } else if (fs::is_regular_file(status)) {
            add(path);
        } else {
            result.errors.push_back(given + ": neither a file nor a folder");
        }
    }
    return result;
}

}  // namespace reelkeep
