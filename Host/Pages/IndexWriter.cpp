/*
 * Builds the text of a JSON array from import items, one object per item in the order given.
 * json() collects what entry() returns for each item, and entry() passes the element's values
 * through number(), string() and isoDate(), which answer null or nothing for a value of the wrong
 * kind. Strings may hold arbitrary bytes until the last step, where JSONText::dump makes them
 * valid.
 */
#include "Host/Pages/IndexWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Host/Pages/JSONText.h"
#include "Platform/Foundation/PathUtilities.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Value;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where the platform's dates count from.
constexpr double kUnixSecondsAt2001 = 978307200;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix seconds.
constexpr double kEarliestUnixSeconds = -62135596800;
constexpr double kLatestUnixSeconds = 253402300799;

// An absent text becomes an explicit null, so the key stays in the object.
nlohmann::json optional(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json IndexWriter::number(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Integer:
            // Read through the signed getter, an unsigned value above the signed range, such as
            // 2^64 - 1, would not keep its value.
            if (value.isUnsigned()) return value.unsignedLongLongValue();
            return value.longLongValue();
        case Value::Kind::Real:
            if (value.isSinglePrecision()) {
                // The shortest text of the float, so that 29.97f is written 29.97.
                char text[32];
                // to_chars adds no terminating null, so the string is built up to end. Widening
                // 29.97f directly would give about 29.9699993; parsing "29.97" gives the double
                // that is written back as 29.97.
                const auto end = std::to_chars(text, text + sizeof text, value.floatValue()).ptr;
                return std::strtod(std::string(text, end).c_str(), nullptr);
            }
            return value.doubleValue();
        default:
            return nullptr;
    }
}

nlohmann::json IndexWriter::string(const Value& value) {
    return value.isString() ? nlohmann::json(value.stringValue()) : nlohmann::json(nullptr);
}

std::optional<std::string> IndexWriter::isoDate(const Value& date) {
    if (date.kind() != Value::Kind::Date) return std::nullopt;
    // floor, not a cast, keeps times before 1970 rounding down: -0.5 becomes -1, which is
    // 1969-12-31T23:59:59Z, where a cast would give 0.
    const double unixSeconds = std::floor(date.dateValue() + kUnixSecondsAt2001);
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is rejected
    // too. It must come before the cast, which is undefined for a double that time_t cannot hold.
    if (!(unixSeconds >= kEarliestUnixSeconds && unixSeconds <= kLatestUnixSeconds))
        return std::nullopt;
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    if (!::gmtime_r(&seconds, &parts)) return std::nullopt;
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (length <= 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

nlohmann::ordered_json IndexWriter::entry(const ImportItem& item) {
    // item.element must not be null; it is dereferenced without a check.
    const MediaElement& element = *item.element;
    nlohmann::ordered_json json;
    json["identifier"] = string(element.identifier());
    json["path"] = item.path;
    // "/films/trip.mov" gives "trip"; the path above keeps the extension.
    json["name"] = platform::PathUtilities::stringByDeletingPathExtension(
        platform::PathUtilities::lastPathComponent(item.path));
    json["error"] = element.error();
    json["assets"] = number(element.assets());
    json["size"] = number(element.size());
    json["duration"] = number(element.duration());
    json["pixelsWide"] = number(element.pixelsWide());
    json["pixelsHigh"] = number(element.pixelsHigh());
    json["frameRate"] = number(element.frameRate());
    json["videoCodec"] = string(element.videoCodec());
    json["audioCodec"] = string(element.audioCodec());
    json["creationDate"] = optional(isoDate(element.creationDate()));
    json["modifiedDate"] = optional(isoDate(element.modifiedDate()));
    json["importedDate"] = optional(isoDate(element.importedDate()));
    json["tool"] = string(element.tool());
    json["thumbnail"] = optional(item.thumbnail);
    json["storyboard"] = optional(item.storyboard);
    return json;
}

std::string IndexWriter::json(const std::vector<ImportItem>& items) {
    nlohmann::ordered_json index = nlohmann::ordered_json::array();
    for (const ImportItem& item : items) index.push_back(entry(item));
    return JSONText::dump(index);
}

}  // namespace reelkeep
