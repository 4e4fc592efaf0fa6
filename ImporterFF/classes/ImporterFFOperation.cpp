#include "ImporterFF/classes/ImporterFFOperation.h"

#include <charconv>

#include "ImporterFF/classes/ImporterEvents.h"
#include "Platform/Process/Task.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

ImporterFFOperation::ImporterFFOperation(std::shared_ptr<ImporterFFOperationDelegate> delegate,
                                         std::shared_ptr<MediaElement> element,
                                         std::shared_ptr<platform::Dictionary> options)
    : delegate_(std::move(delegate)),
      element_(std::move(element)),
      options_(options ? std::move(options) : platform::Dictionary::make()) {}

std::optional<std::string> ImporterFFOperation::pathWithBookmarkData(
    const platform::Value& bookmark) {
    return MediaElement::pathWithBookmarkData(bookmark);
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

void ImporterFFOperation::recordImageMetrics(std::initializer_list<std::string_view> keys) {
    using platform::Dictionary;
    const auto old = element_->imageMetrics();
    auto metrics = old ? old->copy(Dictionary::Mutability::Mutable) : Dictionary::make();
    if (const auto sent = ImporterEvents::imageMetrics(*options_)) {
        for (const auto key : keys) {
            const auto value = sent->valueForKey(key);
            if (!value.isAbsent()) metrics->setValue(value, key);
        }
    }
    element_->setImageMetrics(metrics->copy(Dictionary::Mutability::Immutable));
}

platform::Bytes ImporterFFOperation::ffmpegJPEGDataAtSeconds(float seconds, std::int32_t width,
                                                             std::int32_t height) const {
    const auto ffmpeg =
        pathWithBookmarkData(options_->valueForKey(ImporterEvents::kMediaElementFFmpegBookmark));
    if (!ffmpeg) return {};
    const std::vector<std::string> arguments = {
        "-ss",      secondsText(seconds),
        "-i",       toolInputForPath(element_->path().stringValue()),
        "-s",       std::to_string(width) + "x" + std::to_string(height),
        "-f",       "image2",
        "-vcodec",  "mjpeg",
        "-vframes", "1",
        "-",
    };
    return platform::Task::run(*ffmpeg, arguments, platform::Task::StandardError::Inherit).output;
}

}  // namespace reelkeep
