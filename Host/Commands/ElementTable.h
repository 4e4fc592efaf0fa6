// ElementTable: the listing of elements that a person reads: their order (--sort, --reverse) and
// the table's columns (--show), with sizes as "1.2 GB", codecs by their short names, dates in
// local time, and names cut with "…" where they are wider than a table can give them.
//
// The JSON listings and `show` keep the exact values; only the table is shortened.
//
// Threads: stateless; the thread that uses the library.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Host/Status.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaElement;
class MediaLibrary;

class ElementTable {
  public:
    using Elements = std::vector<std::shared_ptr<MediaElement>>;
    using Rows = std::vector<std::vector<std::string>>;

    // The orders of --sort: name (the default), duration, size, date (the file's modification),
    // created, imported, resolution (pixels in a frame).
    static const std::vector<std::string>& sortKeys();
    // The columns a table shows without --show (name, time, resolution, codecs, status), which
    // fit in 100 terminal columns.
    static const std::vector<std::string>& defaultColumns();
    // Every column --show takes (besides the user fields, by their names).
    static const std::vector<std::string>& knownColumns();
    // Names longer than this many terminal columns are cut in the table.
    static constexpr std::size_t kNameColumns = 40;

    // Sorts elements by key (one of sortKeys()), reversed or not. Elements without the value
    // come last either way; ties go by name, then path. Names are in natural order.
    static void sort(Elements& elements, const std::string& key, bool reverse);

    // The columns named in a comma-separated list ("name,size,Director"): known columns, or the
    // names of user fields. Invalid, saying which there are, for any other.
    static Status columns(const std::string& list, const MediaLibrary& library,
                          std::vector<std::string>* columns);
    // The table of elements under a header row of the column names.
    static Rows rows(const Elements& elements, MediaLibrary& library,
                     const std::vector<std::string>& columns);

    // "0 bytes", "999 bytes", "1.2 kB", "3.4 GB" (units of 1000, as file managers show them);
    // "" for a value that is no number.
    static std::string readableSize(const platform::Value& bytes);
    // How many terminal columns text takes: wide (East Asian) characters two, combining marks
    // none. Text that is not valid UTF-8 counts a column a byte.
    static std::size_t displayWidth(std::string_view text);
    // text itself when it fits in columns, else its start and "…", together columns wide at
    // most.
    static std::string cut(std::string_view text, std::size_t columns);
};

}  // namespace reelkeep
