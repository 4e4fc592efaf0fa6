// ImporterFFPropertiesOperation: fills in the facts of one element's file: size and dates from
// the file system, duration, picture size, frame rate and video codec from one ffprobe run, the
// audio codec from a second. An empty video run marks the file unreadable (the error flag).
//
// The parsing of ffprobe's flat output is exposed as static functions for the tests.
//
// Ownership: as every ImporterFFOperation. Threads: runs on a queue worker; reports on it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ImporterFF/classes/ImporterFFOperation.h"

namespace reelkeep {

class ImporterFFPropertiesOperation : public ImporterFFOperation {
  public:
    static std::shared_ptr<ImporterFFPropertiesOperation> initWithDelegate(
        std::shared_ptr<ImporterFFOperationDelegate> delegate,
        std::shared_ptr<MediaElement> element, std::shared_ptr<platform::Dictionary> options);

    // The two runs; each changes the element as its output says.
    void ffprobeCollectVideoProperties();
    void ffprobeCollectAudioProperties();

    // The value of the first line that begins with tag (letter case aside), with every
    // occurrence of tag removed and double quotes trimmed from both ends; "" when none does.
    static std::string ffprobeFieldForTag(std::string_view tag,
                                          const std::vector<std::string>& allFields);
    // "a/b" as a / b in single precision; 0 for any text that is not two parts, and for a zero
    // denominator (ffprobe's "0/0" for an unknown rate).
    static float ffprobeFrameRateFromFractionString(std::string_view text);

    // The tool's output split at every line end (LF, VT, FF, CR, NEL, LS, PS).
    static std::vector<std::string> linesOfOutput(std::string_view text);
    // The leading decimal number of text (white space, sign, digits, fraction, exponent), in
    // the C locale; 0 when the text does not begin with one.
    static float leadingFloat(std::string_view text);
    // The leading decimal integer of text, saturated to 32 bits; 0 when there is none.
    static std::int32_t leadingInteger(std::string_view text);
    // text without any character outside space to delete (0x20 to 0x7F).
    static std::string printableText(std::string_view text);

  protected:
    void main() override;

  private:
    using ImporterFFOperation::ImporterFFOperation;
    // The combined output of ffprobe with the given arguments followed by the file; run names
    // it in the log.
    std::string runFFprobe(const std::string& run, std::vector<std::string> arguments) const;
};

}  // namespace reelkeep
