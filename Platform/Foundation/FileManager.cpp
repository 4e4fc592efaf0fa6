#include "Platform/Foundation/FileManager.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    std::errc reason = std::errc::io_error;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_NOT_FOUND:
                reason = std::errc::no_such_file_or_directory;
                break;
            case G_IO_ERROR_READ_ONLY:
                reason = std::errc::read_only_file_system;
                break;
            case G_IO_ERROR_PERMISSION_DENIED:
                reason = std::errc::permission_denied;
                break;
            case G_IO_ERROR_NOT_SUPPORTED:
                reason = std::errc::not_supported;
                break;
            default:
                break;
        }
    }
    g_error_free(error);
    return std::make_error_code(reason);
}

bool FileManager::isInTrash(const std::string& path) {
    if (path.empty() || path.front() != '/' || holdsNul(path)) return false;
    const std::string parent = path.substr(0, std::max<std::size_t>(path.find_last_of('/'), 1));
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr),
                                                           &std::free);
    if (!real) return false;
    struct stat homeTrash {};
    const bool hasHomeTrash =
        ::stat((std::string(g_get_user_data_dir()) + "/Trash").c_str(), &homeTrash) == 0;

    // Up from the folder: the home trash by its identity; a mount's trash by its name below the
    // top of the mount (where the device changes).
    std::string folder = real.get();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    std::string below;  // the name of the folder one step down the way back
    for (;;) {
        if (hasHomeTrash && info.st_dev == homeTrash.st_dev && info.st_ino == homeTrash.st_ino)
            return true;
        const auto slash = folder.find_last_of('/');
        const std::string up = slash == 0 ? "/" : folder.substr(0, slash);
        const std::string name = folder.substr(slash + 1);
        struct stat upInfo {};
        const bool top =
            folder == "/" || ::stat(up.c_str(), &upInfo) != 0 || upInfo.st_dev != info.st_dev;
        if (top) {
            // folder is the top of a mount; below is the name of its entry on the way.
            if (below.rfind(".Trash-", 0) == 0 && below.size() > 7 &&
                below.find_first_not_of("0123456789", 7) == std::string::npos)
                return true;
            return below == ".Trash";
        }
        below = name;
        folder = up;
        info = upInfo;
    }
}

}  // namespace reelkeep::platform
