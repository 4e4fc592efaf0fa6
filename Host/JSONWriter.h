// JSONWriter: builds one JSON text, value by value, indented two spaces per level.
//
// Strings are written as valid JSON whatever bytes they hold: quote, backslash and control
// characters are escaped, and each byte that is not part of well-formed UTF-8 (a Linux file name
// may hold any) is written as the escaped lone surrogate "\udc80" + (byte - 0x80), which Python
// reads back as that byte (os.fsencode) and browsers keep as a lone surrogate. Reals that are
// not finite are written as null. The caller keeps the nesting right (every begin has its end,
// a key comes before each object member); the writer does not check it.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeep {

class JSONWriter {
  public:
    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    // The name of the next object member.
    void key(std::string_view name);

    void string(std::string_view text);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // Shortest text that reads back as the same double, or the same float.
    void real(double value);
    void singleReal(float value);
    void boolean(bool value);
    void null();

    // The text so far; complete once every begin has had its end.
    const std::string& text() const { return text_; }

    // A JSON string literal, quotes included, for text.
    static std::string quoted(std::string_view text);

  private:
    struct Level {
        bool isObject = false;
        int count = 0;
    };

    void beforeValue();
    void newLine(std::size_t depth);
    void begin(char bracket, bool isObject);
    void end(char bracket);

    std::string text_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

}  // namespace reelkeep
