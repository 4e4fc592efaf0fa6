/*
 * Turns the argument into a path to open and a URI to record. Text with a URI scheme must be a
 * file URI and is decoded to a path; other text is taken as a path and encoded to a URI. Owning
 * pointers free GLib's strings and errors on early returns too.
 */
#include "Thumbnailer/classes/ThumbnailInput.h"

#include <glib.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace reelkeep {

namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace

std::optional<ThumbnailInput> ThumbnailInput::fromArgument(const std::string& text,
                                                           std::string* why) {
    const auto fail = [&](std::string reason) -> std::optional<ThumbnailInput> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (text.empty()) return fail("no input named");

    GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
    if (scheme) {
        if (g_ascii_strcasecmp(scheme.get(), "file") != 0) return fail("not a local file: " + text);
        GError* raw = nullptr;
        GCharPtr path(g_filename_from_uri(text.c_str(), nullptr, &raw));
        GErrorPtr error(raw);
        if (!path) return fail("not a file URI: " + text);
        return ThumbnailInput(path.get(), text);
    }

    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(text, failure);
    if (failure) return fail("cannot tell where " + text + " lies: " + failure.message());
    const std::string path = absolute.lexically_normal().string();
    // g_filename_to_uri accepts only absolute paths, hence the step above; normalizing makes
    // ./a.mp4 and a.mp4 record the same URI.
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return fail("no URI for " + path);
    return ThumbnailInput(path, uri.get());
}

}  // namespace reelkeep
