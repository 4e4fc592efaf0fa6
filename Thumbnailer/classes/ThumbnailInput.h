// ThumbnailInput: the file a thumbnail is asked for, as a desktop names it: a path, or a
// file:// URI (percent-decoded by GLib's rules); and the URI the thumbnail records for it.
//
// A URI given is recorded as it was given (that is the text the desktop looks its thumbnails
// up by); a path is made absolute and turned into its file:// URI, every byte that needs it
// percent-encoded, so that names that are not UTF-8 keep their bytes. Other URI schemes are not
// files the thumbnailer can read.
//
// A plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace reelkeep {

class ThumbnailInput {
  public:
    // The input named by text; none, with why, when it is empty, a URI of another scheme or a
    // malformed one, or a relative path whose folder is unknown.
    static std::optional<ThumbnailInput> fromArgument(const std::string& text,
                                                      std::string* why = nullptr);

    const std::string& path() const { return path_; }
    const std::string& uri() const { return uri_; }

  private:
    ThumbnailInput(std::string path, std::string uri)
        : path_(std::move(path)), uri_(std::move(uri)) {}

    std::string path_;
    std::string uri_;
};

}  // namespace reelkeep
