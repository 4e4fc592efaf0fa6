/*
 * Checks through a table of labelled values that isoDate turns a date, counted in seconds from the
 * start of 2001 in UTC, into text of whole seconds, and gives nothing for other values.
 */
#include "Host/Pages/IndexWriter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace reelkeep {
namespace {

using platform::Value;

TEST(IndexWriter, DatesAreISO8601InUTC) {
    struct Case {
        const char* label;
        Value date;
        std::optional<std::string> text;
    };
    // Rounding is downwards, not towards zero: -0.25 gives the last second of 2000, where
    // truncation would give 2001-01-01T00:00:00Z.
    const std::vector<Case> cases = {
        {"the platform's epoch", Value::date(0), "2001-01-01T00:00:00Z"},
        {"the Unix epoch", Value::date(-978307200), "1970-01-01T00:00:00Z"},
        {"a fraction rounds down", Value::date(-0.25), "2000-12-31T23:59:59Z"},
        {"a leap day", Value::date(730857600 + 3600.5), "2024-02-29T01:00:00Z"},
        {"the first year", Value::date(-63113904000), "0001-01-01T00:00:00Z"},
        {"too far", Value::date(1e300), std::nullopt},
        {"not a number", Value::date(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {"not a date", Value::integer(0), std::nullopt},
        {"absent", Value(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(IndexWriter::isoDate(c.date), c.text) << c.label;
}

}  // namespace
}  // namespace reelkeep
