/*
 * Turns the items of a run into the index text: one JSON array holding one object per item, in
 * list order. A single JSONWriter is handed from helper to helper and keeps the nesting, so each
 * helper must write exactly one value after its key. The path and picture names come from the
 * item, the other facts from its element. A value that is absent or of an unexpected kind becomes
 * null instead of a missing member, so each object has the same keys in the same order.
 */
#include "Host/IndexWriter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "Host/JSONWriter.h"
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

// Signedness and precision decide the call. An unsigned value above the signed maximum would come
// out negative as a signed one, and the float 29.97 widened to double would print as
// 29.969999313354492.
void writeNumber(JSONWriter& json, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Integer:
            if (value.isUnsigned()) {
                json.unsignedInteger(value.unsignedLongLongValue());
            } else {
                json.integer(value.longLongValue());
            }
            return;
        case Value::Kind::Real:
            if (value.isSinglePrecision()) {
                json.singleReal(value.floatValue());
            } else {
                json.real(value.doubleValue());
            }
            return;
        default:
            json.null();
    }
}

void writeString(JSONWriter& json, const Value& value) {
    if (value.isString()) {
        json.string(value.stringValue());
    } else {
        json.null();
    }
}

void writeOptional(JSONWriter& json, const std::optional<std::string>& text) {
    if (text) {
        json.string(*text);
    } else {
        json.null();
    }
}

// item.element is dereferenced unchecked, so it must be set for each item passed in.
void writeItem(JSONWriter& json, const ImportItem& item) {
    const MediaElement& element = *item.element;
    json.beginObject();
    json.key("path");
    json.string(item.path);
    json.key("name");
    json.string(platform::PathUtilities::stringByDeletingPathExtension(
        platform::PathUtilities::lastPathComponent(item.path)));
    json.key("error");
    json.boolean(element.error());
    json.key("assets");
    writeNumber(json, element.assets());
    json.key("size");
    writeNumber(json, element.size());
    json.key("duration");
    writeNumber(json, element.duration());
    json.key("pixelsWide");
    writeNumber(json, element.pixelsWide());
    json.key("pixelsHigh");
    writeNumber(json, element.pixelsHigh());
    json.key("frameRate");
    writeNumber(json, element.frameRate());
    json.key("videoCodec");
    writeString(json, element.videoCodec());
    json.key("audioCodec");
    writeString(json, element.audioCodec());
    json.key("creationDate");
    writeOptional(json, IndexWriter::isoDate(element.creationDate()));
    json.key("modifiedDate");
    writeOptional(json, IndexWriter::isoDate(element.modifiedDate()));
    json.key("importedDate");
    writeOptional(json, IndexWriter::isoDate(element.importedDate()));
    json.key("tool");
    writeString(json, element.tool());
    json.key("thumbnail");
    writeOptional(json, item.thumbnail);
    json.key("storyboard");
    writeOptional(json, item.storyboard);
    json.endObject();
}

}  // namespace

// Date values count from 2001, so 0 gives "2001-01-01T00:00:00Z". The floor matters before 1970:
// -0.5 Unix seconds becomes -1 and reads 23:59:59 of the day before, where the cast alone would
// give 0.
std::optional<std::string> IndexWriter::isoDate(const Value& date) {
    if (date.kind() != Value::Kind::Date) return std::nullopt;
    const double unixSeconds = std::floor(date.dateValue() + kUnixSecondsAt2001);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // bounds also keep the cast below defined and the year at four digits.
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

std::string IndexWriter::json(const std::vector<ImportItem>& items) {
    JSONWriter json;
    json.beginArray();
    for (const ImportItem& item : items) writeItem(json, item);
    json.endArray();
    return json.text();
}

}  // namespace reelkeep
