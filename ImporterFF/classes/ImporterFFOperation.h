// ImporterFFOperation: what every operation of the FF importer is: a queue operation with a
// delegate to report to, the element it works on and the options dictionary of its request;
// and the two tool routines the operations share (bookmark resolution, one JPEG picture by
// ffmpeg).
//
// The dispatcher recognises its operations among the queue's by this class.
//
// Ownership: the operation holds its delegate, element and options until it is destroyed; the
// queue owns the operation. Threads: the properties are set before the operation is queued and
// only read afterwards; the routines run on the operation's worker thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Operations/Operation.h"

namespace reelkeep {

class MediaElement;
class ImporterFFOperationDelegate;

class ImporterFFOperation : public platform::Operation {
  public:
    std::shared_ptr<ImporterFFOperationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ImporterFFOperationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<MediaElement> element() const { return element_; }
    void setElement(std::shared_ptr<MediaElement> element) { element_ = std::move(element); }
    std::shared_ptr<platform::Dictionary> options() const { return options_; }
    void setOptions(std::shared_ptr<platform::Dictionary> options) {
        options_ = std::move(options);
    }

    // The path that bookmark data lead to now, or nothing; resolved afresh on every call.
    static std::optional<std::string> pathWithBookmarkData(const platform::Value& bookmark);

    // The file argument that ffprobe and ffmpeg are given for a path: a file: URL, so that a path
    // which looks like a protocol ("concat:", "pipe:", "http:") or an option ("-") is always
    // read as a local file.
    static std::string toolInputForPath(const std::string& path);
    // The platform's text of a single-precision number: printf's %g with 7 significant digits.
    static std::string secondsText(float seconds);

    // One picture by ffmpeg: the frame at seconds of the element's file, scaled to width by
    // height, as the JPEG bytes ffmpeg wrote (empty when it wrote nothing or could not run).
    platform::Bytes ffmpegJPEGDataAtSeconds(float seconds, std::int32_t width,
                                            std::int32_t height) const;

  protected:
    // Stores in the element a new, immutable imageMetrics: its old entries, with the given keys
    // set to the values of the request's MediaElementImageMetrics (a key the request lacks
    // keeps what the element recorded before).
    void recordImageMetrics(std::initializer_list<std::string_view> keys);

    ImporterFFOperation(std::shared_ptr<ImporterFFOperationDelegate> delegate,
                        std::shared_ptr<MediaElement> element,
                        std::shared_ptr<platform::Dictionary> options);

  private:
    std::shared_ptr<ImporterFFOperationDelegate> delegate_;
    std::shared_ptr<MediaElement> element_;
    std::shared_ptr<platform::Dictionary> options_;
};

}  // namespace reelkeep
