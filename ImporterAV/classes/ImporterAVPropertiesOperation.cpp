/*
 * Reads a media file's duration, picture size, frame rate and codec names into its MediaElement,
 * then reports to the delegate. main does the work in one pass on the calling thread; the static
 * helpers turn raw ids, text and times into the values stored. The element's error flag carries
 * the outcome: it is cleared at the start and set when there is no video track or the video format
 * has no name. Both of these still end in a report; only an operation cancelled before it begins
 * ends without one.
 */
#include "ImporterAV/classes/ImporterAVPropertiesOperation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ImporterAV/classes/AVURLAsset.h"
#include "ImporterAV/classes/ImporterAVOperationDelegate.h"
#include "Platform/Events/FourCharCode.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::fourCharCode;
using platform::Value;

namespace {

struct AudioFormatName {
    std::uint32_t formatID;
    std::string_view text;
};

// The audio format name table, in order of the ids' 32-bit values (searched by halving).
constexpr std::array kAudioFormatNames = {
    AudioFormatName{fourCharCode(".mp1"), "MPEG-1/2, Layer 1 Audio"},
    AudioFormatName{fourCharCode(".mp2"), "MPEG-1/2, Layer 2 Audio"},
    AudioFormatName{fourCharCode(".mp3"), "MPEG-1/2, Layer 3 Audio"},
    AudioFormatName{fourCharCode("MAC3"), "MACE 3:1"},
    AudioFormatName{fourCharCode("MAC6"), "MACE 6:1"},
    AudioFormatName{fourCharCode("QDM2"), "QDesign2"},
    AudioFormatName{fourCharCode("QDMC"), "QDesign"},
    AudioFormatName{fourCharCode("Qclp"), "QUALCOMM PureVoice"},
    AudioFormatName{fourCharCode("aac "), "MPEG-4 AAC"},
    AudioFormatName{fourCharCode("aace"), "MPEG-4 AAC Enhanced Low Delay"},
    AudioFormatName{fourCharCode("aacf"), "MPEG-4 AAC Enhanced Low Delay with SBR"},
    AudioFormatName{fourCharCode("aach"), "MPEG-4 High Efficiency AAC"},
    AudioFormatName{fourCharCode("aacl"), "MPEG-4 AAC Low Delay"},
    AudioFormatName{fourCharCode("aacp"), "MPEG-4 High Efficiency AAC Version 2"},
    AudioFormatName{fourCharCode("aacs"), "MPEG-4 Spatial Audio"},
    AudioFormatName{fourCharCode("ac-3"), "AC-3"},
    AudioFormatName{fourCharCode("aes3"), "AES3-2003"},
    AudioFormatName{fourCharCode("alac"), "Apple Lossless"},
    AudioFormatName{fourCharCode("alaw"), "aLaw 2:1"},
    AudioFormatName{fourCharCode("cac3"), "AC-3 (IEC 60958)"},
    AudioFormatName{fourCharCode("celp"), "MPEG-4 CELP"},
    AudioFormatName{fourCharCode("hvxc"), "MPEG-4 HVXC"},
    AudioFormatName{fourCharCode("ilbc"), "Internet Low Bitrate"},
    AudioFormatName{fourCharCode("ima4"), "IMA 4:1 ADPCM"},
    AudioFormatName{fourCharCode("lpcm"), "Linear PCM"},
    AudioFormatName{fourCharCode("midi"), "MIDI Stream"},
    AudioFormatName{0x6D730011, "DVI/Intel IMA ADPCM - ACM code 17"},
    AudioFormatName{0x6D730031, "Microsoft GSM 6.10 - ACM code 49"},
    AudioFormatName{fourCharCode("samr"), "AMR Narrow Band Speech"},
    AudioFormatName{fourCharCode("time"), "IOAudio Time Stamp"},
    AudioFormatName{fourCharCode("twvq"), "MPEG-4 TwinVQ"},
    // U+03BC GREEK SMALL LETTER MU, not U+00B5 MICRO SIGN.
    AudioFormatName{fourCharCode("ulaw"), "\u03BCLaw 2:1"},
};
static_assert(kAudioFormatNames.size() == 32);

// Equal ids fail as well as misplaced ones, so a duplicate entry stops the build. The order is by
// byte value: capitals come before small letters, and the two numeric ids beginning 0x6D73 belong
// between "midi" and "samr".
constexpr bool inOrder() {
    for (std::size_t i = 1; i < kAudioFormatNames.size(); ++i)
        if (kAudioFormatNames[i - 1].formatID >= kAudioFormatNames[i].formatID) return false;
    return true;
}
static_assert(inOrder(), "the table is searched by halving");

}  // namespace

std::shared_ptr<ImporterAVPropertiesOperation> ImporterAVPropertiesOperation::initWithDelegate(
    std::shared_ptr<ImporterAVOperationDelegate> delegate, std::shared_ptr<MediaElement> element,
    std::shared_ptr<platform::Dictionary> options) {
    return std::shared_ptr<ImporterAVPropertiesOperation>(new ImporterAVPropertiesOperation(
        std::move(delegate), std::move(element), std::move(options)));
}

std::string ImporterAVPropertiesOperation::audioFormatNameForID(std::uint32_t formatID) {
    const auto found = std::lower_bound(
        kAudioFormatNames.begin(), kAudioFormatNames.end(), formatID,
        [](const AudioFormatName& entry, std::uint32_t id) { return entry.formatID < id; });
    // The search gives the first entry not below the id, which for an unlisted id is merely a
    // neighbour: "mp4a" lands on 0x6D730011 and must answer "Unknown". Past the last entry there
    // is nothing to compare.
    if (found == kAudioFormatNames.end() || found->formatID != formatID) return "Unknown";
    return std::string(found->text);
}

// Works byte by byte, so control characters go and so does each byte of a multi-byte UTF-8
// character: "Café" becomes "Caf". The result can be empty.
std::string ImporterAVPropertiesOperation::printableText(std::string_view text) {
    std::string printable;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F)
            printable.push_back(c);
    return printable;
}

// Rounds toward zero: 2999 at timescale 1000 gives 2, and -1500 gives -1. A zero timescale answers
// 0 instead of dividing.
std::int32_t ImporterAVPropertiesOperation::wholeSeconds(std::int64_t value,
                                                         std::int32_t timescale) {
    if (timescale == 0) return 0;
    const double seconds = std::trunc(static_cast<double>(value) / timescale);
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    // The clamp must come before the cast, because converting a double outside the range of int32
    // is undefined.
    return static_cast<std::int32_t>(std::clamp(seconds, kLow, kHigh));
}

void ImporterAVPropertiesOperation::main() {
    // Cancellation is looked at only here; once past this line the operation runs to its report.
    if (isCancelled()) return;
    auto& item = *element();
    // The error flag may stem from an earlier attempt; cleared here, it speaks for this run alone.
    // The element must not be null.
    item.setError(false);
    const std::string path = item.path().stringValue();
    const auto asset = AVURLAsset::initWithURL(path);
    const auto videoTracks = asset->tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty()) {
        item.setError(true);
        // Marked before the delegate is called, because the completion may queue the element's
        // next operation, which asks for its thread share. Were this one still counted as working,
        // a lone successor on 8 processors could get 4 threads instead of 8.
        markReported();
        delegate()->didFinishOperationForElement(element(), options());
        return;
    }

    recordFileAttributes();

    const CMTime duration = asset->duration();
    item.setDuration(Value::integer(wholeSeconds(duration.value, duration.timescale)));
    // Only the first video track describes the element; further ones are ignored.
    const AVAssetTrack& video = videoTracks.front();
    // Natural sizes are whole pixels here; truncation as the platform's conversion does it.
    item.setPixelsWide(Value::integer(static_cast<std::int32_t>(video.naturalSize().width)));
    item.setPixelsHigh(Value::integer(static_cast<std::int32_t>(video.naturalSize().height)));
    item.setFrameRate(Value::singleReal(video.nominalFrameRate()));
    // With no format description the codec is left as it was and no error is set; a description
    // without a name gives "Unknown" and an error.
    if (!video.formatDescriptions().empty()) {
        const auto& extensions = video.formatDescriptions().front().extensions();
        const auto name = extensions ? extensions->find(CMFormatDescription::kFormatName)
                                     : CMFormatDescription::Extensions::const_iterator{};
        // The test of extensions must stay first: without them, name is an empty iterator that may
        // not be compared with end().
        if (extensions && name != extensions->end()) {
            item.setVideoCodec(Value(printableText(name->second)));
        } else {
            item.setVideoCodec(Value("Unknown"));
            item.setError(true);
        }
    }

    const auto audioTracks = asset->tracksWithMediaType(MediaType::Audio);
    // Missing or unnamed audio is no error, unlike video: "None" means no audio track, "Unknown" a
    // track whose format is not described or not in the table.
    if (audioTracks.empty()) {
        item.setAudioCodec(Value("None"));
    } else {
        const auto& descriptions = audioTracks.front().formatDescriptions();
        const auto audio =
            descriptions.empty() ? std::nullopt : descriptions.front().streamBasicDescription();
        item.setAudioCodec(Value(audio ? audioFormatNameForID(audio->mFormatID) : "Unknown"));
    }
    // The report comes last, so that the delegate finds every value already stored.
    markReported();
    delegate()->didFinishOperationForElement(element(), options());
}

}  // namespace reelkeep
