// IndexWriter: the text of index.json, the run's record of every input file: an array with one
// object per file in input order, holding its element's identifier, its path, name, error flag,
// asset bits, the facts that the importer read (absent ones as null), its dates as ISO-8601 UTC
// text, the importer that read it, and the file names of its pictures (null when none was
// written).
//
// Threads: stateless; any thread (the items must not change meanwhile).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Host/ImportRun/ImportItem.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class IndexWriter {
  public:
    static std::string json(const std::vector<ImportItem>& items);
    // The object of one file in index.json.
    static nlohmann::ordered_json entry(const ImportItem& item);
    // A number value as JSON (a single-precision real by its shortest text); null otherwise.
    static nlohmann::json number(const platform::Value& value);
    // A string value as JSON; null otherwise.
    static nlohmann::json string(const platform::Value& value);

    // "2024-05-01T12:34:56Z" for a date value (whole seconds, rounded down); nothing for a value
    // that is no date or lies outside the years 0001 to 9999.
    static std::optional<std::string> isoDate(const platform::Value& date);
};

}  // namespace reelkeep
