#include "ImporterFF/classes/ImporterFFOperation.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFToolFilters.h"
#include "ImporterFF/classes/ImporterFFToolLog.h"
#include "Platform/Process/TaskGroup.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

ImporterFFOperation::ImporterFFOperation(std::shared_ptr<ImporterFFOperationDelegate> delegate,
                                         std::shared_ptr<MediaElement> element,
                                         std::shared_ptr<platform::Dictionary> options)
    : ImporterOperation(std::move(element), std::move(options)),
      delegate_(std::move(delegate)),
      taskGroup_(std::make_shared<platform::TaskGroup>()),
      toolFilters_(std::make_shared<ImporterFFToolFilters>()) {}

void ImporterFFOperation::setTaskGroup(std::shared_ptr<platform::TaskGroup> group) {
    if (group) taskGroup_ = std::move(group);
}

void ImporterFFOperation::setToolFilters(std::shared_ptr<ImporterFFToolFilters> filters) {
    if (filters) toolFilters_ = std::move(filters);
}

std::optional<std::string> ImporterFFOperation::pathWithBookmarkData(
    const platform::Value& bookmark) {
    return MediaElement::pathWithBookmarkData(bookmark);
}

bool ImporterFFOperation::isSpecialFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::string ImporterFFOperation::toolInputForPath(const std::string& path) {
    return "file:" + path;
}

std::string ImporterFFOperation::secondsText(float seconds) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::general, 7);
    return std::string(buffer, result.ptr);
}

std::vector<std::string> ImporterFFOperation::ffmpegArguments(
    float seconds, const std::string& path, std::int32_t width, std::int32_t height,
    Framing framing, bool asDisplayed, const ImporterFFPictureColours* colours,
    ImporterFFPictureColours::FilterSupport filters) {
    std::vector<std::string> arguments = {
        "-hide_banner", "-nostdin", "-loglevel", "warning", "-ss", secondsText(seconds),
    };
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    const ImporterFFPictureColours unstated;
    const ImporterFFPictureColours& colour = colours ? *colours : unstated;
    if (!asDisplayed) {
        arguments.insert(arguments.end(),
                         {"-noautorotate", "-i", toolInputForPath(path), "-s", w + "x" + h});
    } else if (framing == Framing::WholeFrame) {
        // ffmpeg has turned the frame by its display matrix; square its pixels, keeping the
        // height. The small addition keeps a width that is a whole number in exact arithmetic
        // (1440 at 4:3 is 1920) from coming out one less.
        arguments.insert(arguments.end(), {"-i", toolInputForPath(path), "-vf",
                                           colour.filterChain("w='trunc(iw*sar+0.000001)':h=ih",
                                                              "setsar=1", filters)});
    } else {
        // The largest picture of the display aspect inside the cell, centred on black.
        arguments.insert(
            arguments.end(),
            {"-i", toolInputForPath(path), "-vf",
             colour.filterChain("w='max(1,min(" + w + ",round(" + h + "*dar)))':h='max(1,min(" + h +
                                    ",round(" + w + "/dar)))'",
                                "setsar=1,pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2", filters)});
    }
    arguments.insert(arguments.end(),
                     {"-f", "image2", "-vcodec", "mjpeg", "-vframes", "1", "-update", "1", "-"});
    return arguments;
}

ImporterFFOperation::PictureSetup ImporterFFOperation::learnPictureSetup(
    const std::string& ffmpeg) const {
    PictureSetup setup;
    const std::string& path = element()->path().stringValue();
    const int height = element()->pixelsHigh().intValue();
    setup.colours.height = height;
    if (const auto ffprobe = pathWithBookmarkData(
            options()->valueForKey(ImporterEvents::kMediaElementFFprobeBookmark))) {
        auto arguments = ImporterFFPictureColours::ffprobeArguments();
        arguments.push_back(toolInputForPath(path));
        const auto result = runTool(*ffprobe, "ffprobe for the colours", arguments,
                                    platform::Task::StandardError::Discard, kFFprobeOutputLimit);
        if (!result.output.empty()) {
            setup.colours = ImporterFFPictureColours::ofFFprobeOutput(std::string_view(
                reinterpret_cast<const char*>(result.output.data()), result.output.size()));
            if (setup.colours.height <= 0) setup.colours.height = height;
        }
    }
    bool first = false;
    setup.filters = toolFilters_->of(
        ffmpeg,
        [&] {
            const auto listed =
                taskGroup_->run(ffmpeg, {"-hide_banner", "-filters"},
                                {.standardError = platform::Task::StandardError::Discard,
                                 .outputLimit = kFFprobeOutputLimit});
            return std::string(listed.output.begin(), listed.output.end());
        },
        &first);
    if (first && !setup.filters.toneMapping)
        ImporterFFToolLog::write({ImporterFFToolLog::lineForSkippedRun(
            path, "ffmpeg " + ffmpeg,
            "it has no zscale and tonemap filters, so HDR pictures keep their stored colours")});
    return setup;
}

platform::Task::Result ImporterFFOperation::runTool(const std::string& program,
                                                    const std::string& tool,
                                                    const std::vector<std::string>& arguments,
                                                    platform::Task::StandardError standardError,
                                                    std::size_t outputLimit) const {
    // ffprobe and ffmpeg would wait without end for the writer of a FIFO, read a device such as
    // /dev/zero until the watchdog ends them, or fail slowly on a folder; none of these is a
    // video file, so no tool is run on them. (A missing file the tools report at once.)
    const std::string& path = element()->path().stringValue();
    if (isSpecialFile(path)) {
        ImporterFFToolLog::write(
            {ImporterFFToolLog::lineForSkippedRun(path, tool, "it is no regular file")});
        return {};
    }
    const auto result = taskGroup_->run(
        program, arguments, {.standardError = standardError, .outputLimit = outputLimit});
    ImporterFFToolLog::write(
        ImporterFFToolLog::linesForRun(path, tool, result, outputLimit, taskGroup_->watchdog()));
    return result;
}

platform::Bytes ImporterFFOperation::ffmpegJPEGDataAtSeconds(float seconds, std::int32_t width,
                                                             std::int32_t height,
                                                             Framing framing) const {
    const auto ffmpeg =
        pathWithBookmarkData(options()->valueForKey(ImporterEvents::kMediaElementFFmpegBookmark));
    if (!ffmpeg) return {};
    const bool displayed = picturesAsDisplayed();
    if (displayed && !pictureSetup_) pictureSetup_ = learnPictureSetup(*ffmpeg);
    auto arguments = ffmpegArguments(
        seconds, element()->path().stringValue(), width, height, framing, displayed,
        pictureSetup_ ? &pictureSetup_->colours : nullptr,
        pictureSetup_ ? pictureSetup_->filters : ImporterFFPictureColours::FilterSupport{});
    const std::string tool = "ffmpeg at " + secondsText(seconds) + " s";
    auto result = runTool(*ffmpeg, tool, arguments, platform::Task::StandardError::Capture,
                          kPictureOutputLimit);
    // A clip shorter than one group of pictures (a camcorder's transport stream) has one key
    // frame, and ffmpeg's seek in the input lands past it: it ran, found no frame and wrote
    // nothing. Early in a file the frame is then decoded from the start.
    if (result.output.empty() && result.exitStatus == 0 && seconds > 0.0f &&
        seconds <= kDecodeFromStartSeconds) {
        decodeFromStart(arguments);
        result = runTool(*ffmpeg, tool + ", decoded from the start", arguments,
                         platform::Task::StandardError::Capture, kPictureOutputLimit);
    }
    return std::move(result.output);
}

void ImporterFFOperation::decodeFromStart(std::vector<std::string>& arguments) {
    // "-ss T" before "-i" seeks in the input; after it, the frames before T are decoded and
    // dropped. A time past the last frame (sound that outlasts the video) then answers the last
    // frame, held for as long as such a time can lie beyond it.
    const auto seek = std::find(arguments.begin(), arguments.end(), "-ss");
    const auto input = std::find(arguments.begin(), arguments.end(), "-i");
    if (seek == arguments.end() || seek + 1 == arguments.end() || input == arguments.end() ||
        input + 1 == arguments.end() || seek > input)
        return;
    const std::string time = *(seek + 1);
    arguments.erase(seek, seek + 2);
    const std::string hold = "tpad=stop_mode=clone:stop_duration=" +
                             std::to_string(static_cast<int>(kDecodeFromStartSeconds));
    if (const auto filters = std::find(arguments.begin(), arguments.end(), "-vf");
        filters != arguments.end() && filters + 1 != arguments.end()) {
        *(filters + 1) += "," + hold;
        arguments.insert(filters + 2, {"-ss", time});
    } else {
        const auto file = std::find(arguments.begin(), arguments.end(), "-i") + 2;
        arguments.insert(file, {"-vf", hold, "-ss", time});
    }
}

}  // namespace reelkeep
