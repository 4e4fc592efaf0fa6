/*
 * Checks, renames and trashes files through system calls and gio, keeping no state between calls.
 * Each operation first turns away empty paths and paths with an embedded NUL, and the two that
 * change files report failure as an error code.
 */
#include "Platform/Foundation/FileManager.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace reelkeep::platform {

namespace {

// C calls stop at the first NUL, so such a path would act on its shorter front part.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using GFilePtr = std::unique_ptr<GFile, GObjectDeleter>;

}  // namespace

bool FileManager::fileExistsAtPath(const std::string& path) {
    if (path.empty() || holdsNul(path)) return false;
    struct stat info {};
    // Any failure counts as absence, including a folder on the way that may not be searched.
    return stat(path.c_str(), &info) == 0;
}

std::error_code FileManager::moveItemAtPath(const std::string& source,
                                            const std::string& destination) {
    if (source.empty() || destination.empty() || holdsNul(source) || holdsNul(destination))
        return std::make_error_code(std::errc::invalid_argument);
    // The kernel checks and renames in one step, so no other process can slip a file in between.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL) return {errno, std::generic_category()};
    // A file system that cannot refuse to replace within the rename itself: look first. Another
    // process could still create the destination in between; that is the most that can be done.
    struct stat info {};
    // lstat also sees a link whose target is gone, which rename would replace.
    if (lstat(destination.c_str(), &info) == 0) return std::make_error_code(std::errc::file_exists);
    if (std::rename(source.c_str(), destination.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

std::error_code FileManager::trashItemAtPath(const std::string& path) {
    if (path.empty() || holdsNul(path)) return std::make_error_code(std::errc::invalid_argument);
    const GFilePtr file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    // The error must be examined before it is freed.
    const bool missing = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    g_error_free(error);
    return std::make_error_code(missing ? std::errc::no_such_file_or_directory
                                        : std::errc::io_error);
}

}  // namespace reelkeep::platform
