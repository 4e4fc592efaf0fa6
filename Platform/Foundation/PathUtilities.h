// PathUtilities: the platform's rules for taking file-system path strings apart and putting them
// together (last component, folder, extension), on the text alone, without the file system.
//
// Every operation first reads the path with runs of "/" taken as one and a trailing "/" ignored
// ("/media//films/" is "/media/films"). An extension is the text after the last "." of the last
// component, unless that "." begins the component (".profile" has none, and neither has "..").
//
// Threads: stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelkeep::platform {

class PathUtilities {
  public:
    // "/media/films/Holiday.mov" → "Holiday.mov"; "/" → "/"; "" → "".
    static std::string lastPathComponent(std::string_view path);
    // "/media/films/Holiday.mov" → "/media/films"; "/Holiday.mov" → "/"; "Holiday.mov" → "".
    static std::string stringByDeletingLastPathComponent(std::string_view path);
    // "take.final.mp4" → "mp4"; "Holiday" → ""; ".profile" → ""; "clip." → "".
    static std::string pathExtension(std::string_view path);
    // "take.final.mp4" → "take.final"; ".profile" → ".profile"; "clip." → "clip".
    static std::string stringByDeletingPathExtension(std::string_view path);
    // folder joined with component by one "/"; an empty side gives the other unchanged.
    static std::string stringByAppendingPathComponent(std::string_view folder,
                                                      std::string_view component);
    // path + "." + extension; nothing for an empty path, the path "/" or an extension that
    // begins with "/".
    static std::optional<std::string> stringByAppendingPathExtension(std::string_view path,
                                                                     std::string_view extension);
};

}  // namespace reelkeep::platform
