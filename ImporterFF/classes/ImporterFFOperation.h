// ImporterFFOperation: what every operation of the FF importer is: an ImporterOperation (the
// element it works on and the options dictionary of its request) with a delegate to report to;
// and the tool routines the operations share (bookmark resolution, running a tool with its
// messages logged, one JPEG picture by ffmpeg).
//
// Pictures as a player shows them. The picture settings may carry PicturesAsDisplayed
// (boolean); the thumbnail and the storyboard, here and in the AV importer alike, follow it:
//   - absent or false: the stored frame, neither turned by the video's display matrix nor
//     squeezed by its sample aspect ratio. The thumbnail has the stored size (pixelsWide x
//     pixelsHigh); a storyboard cell is filled with the stored frame, whatever its aspect.
//     (ffmpeg: -noautorotate before the input, then -s WxH.)
//   - true: the frame as a player shows it: turned and flipped by the display matrix, at its
//     display aspect. The thumbnail keeps the turned frame's height and takes the width its
//     sample aspect gives (an 800 x 640 frame at 64:45 gives 1137 x 640, rounded down; a
//     1920 x 1080 frame turned by 90 degrees gives 1080 x 1920). A storyboard cell shows that
//     picture fitted inside the cell, its aspect kept, centred on black; the cell and the canvas
//     keep their sizes. (ffmpeg: its autorotation, then a -vf chain in place of -s:
//     scale=trunc(iw*sar):ih for the thumbnail, a scale inside W x H by the display aspect
//     and a centring pad for a cell; square pixels after both.)
// ffmpeg runs with -hide_banner -nostdin -loglevel warning first and -update 1 before the
// output "-" (one picture, not a numbered sequence); its standard error goes to the log
// (ImporterFFToolLog).
//
// Ownership: the operation holds its delegate, element and options until it is destroyed, and
// shares the importer's TaskGroup and ImporterFFToolFilters; the queue owns the operation. Threads:
// the properties are set before the operation is queued and only read afterwards; the routines run
// on the operation's worker thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImporterCore/classes/ImporterOperation.h"
#include "ImporterFF/classes/ImporterFFPictureColours.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Process/Task.h"

namespace reelkeep {

namespace platform {
class TaskGroup;
}

class MediaElement;
class ImporterFFOperationDelegate;
class ImporterFFToolFilters;

class ImporterFFOperation : public ImporterOperation {
  public:
    std::shared_ptr<ImporterFFOperationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ImporterFFOperationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // The group the operation's tools run in: their watchdog, and their end when the importer
    // terminates. Without one set, the operation has a group of its own with the default
    // watchdog.
    void setTaskGroup(std::shared_ptr<platform::TaskGroup> group);
    // What the importer knows of its ffmpeg programs' filters, shared by its operations so that
    // each program is asked once. Without one set, the operation has its own and asks afresh.
    void setToolFilters(std::shared_ptr<ImporterFFToolFilters> filters);

    // The most that is read from a tool: far beyond any ffprobe text or JPEG picture; a tool
    // that writes more is ended and its run counts as one without output.
    static constexpr std::size_t kFFprobeOutputLimit = std::size_t{16} << 20;
    static constexpr std::size_t kPictureOutputLimit = std::size_t{256} << 20;

    // How a picture is framed: the whole frame (the thumbnail) or fitted to a cell (storyboard).
    enum class Framing { WholeFrame, Cell };

    // The path that bookmark data lead to now, or nothing; resolved afresh on every call.
    static std::optional<std::string> pathWithBookmarkData(const platform::Value& bookmark);

    // Whether path leads (through symbolic links, as the tools follow them) to something that
    // is there but is no regular file: a folder, a FIFO, a device, a socket. The tools are not
    // run on it; it reads as a file they could not read.
    static bool isSpecialFile(const std::string& path);

    // The file argument that ffprobe and ffmpeg are given for a path: a file: URL, so that a path
    // which looks like a protocol ("concat:", "pipe:", "http:") or an option ("-") is always
    // read as a local file.
    static std::string toolInputForPath(const std::string& path);
    // The platform's text of a single-precision number: printf's %g with 7 significant digits.
    static std::string secondsText(float seconds);

    // The arguments of one ffmpeg picture run (see the header comment): the frame at seconds of
    // the file at path, width x height (the stored size of a whole frame, or the cell).
    // As displayed, the chain also tells the scaler the colours (ImporterFFPictureColours: those
    // of colours, else a stream that states none) and uses the filters that filters names.
    static std::vector<std::string> ffmpegArguments(
        float seconds, const std::string& path, std::int32_t width, std::int32_t height,
        Framing framing, bool asDisplayed, const ImporterFFPictureColours* colours = nullptr,
        ImporterFFPictureColours::FilterSupport filters = {});
    // One picture by ffmpeg: the frame at seconds of the element's file, framed as asked, as the
    // JPEG bytes ffmpeg wrote (empty when it wrote nothing, failed or could not run). A run that
    // ended well without a picture at a time within kDecodeFromStartSeconds is run once more
    // with the seek after the input (the frames decoded from the start).
    platform::Bytes ffmpegJPEGDataAtSeconds(float seconds, std::int32_t width, std::int32_t height,
                                            Framing framing) const;
    // How far into a file a picture is decoded from the start when seeking found no frame: far
    // enough for any clip shorter than a group of pictures, near enough to stay cheap.
    static constexpr float kDecodeFromStartSeconds = 30.0f;
    // Moves the seek of picture-run arguments from before the input to after it.
    static void decodeFromStart(std::vector<std::string>& arguments);

  protected:
    // Runs a tool on the element's file, in the operation's group, and logs its messages and
    // how it ended under the file's path (ImporterFFToolLog); tool names the run in the log. A
    // special file (isSpecialFile) is not given to the tool: the result is that of a run without
    // output, and the log says why.
    platform::Task::Result runTool(const std::string& program, const std::string& tool,
                                   const std::vector<std::string>& arguments,
                                   platform::Task::StandardError standardError,
                                   std::size_t outputLimit) const;

    ImporterFFOperation(std::shared_ptr<ImporterFFOperationDelegate> delegate,
                        std::shared_ptr<MediaElement> element,
                        std::shared_ptr<platform::Dictionary> options);

  private:
    // What the pictures as displayed need to know, learnt once, at the operation's first
    // picture: the video's colours (an ffprobe run) and what the ffmpeg in use can do.
    struct PictureSetup {
        ImporterFFPictureColours colours;
        ImporterFFPictureColours::FilterSupport filters;
    };
    PictureSetup learnPictureSetup(const std::string& ffmpeg) const;

    std::shared_ptr<ImporterFFOperationDelegate> delegate_;
    std::shared_ptr<platform::TaskGroup> taskGroup_;
    std::shared_ptr<ImporterFFToolFilters> toolFilters_;
    // Set at the first picture, on the operation's worker thread.
    mutable std::optional<PictureSetup> pictureSetup_;
};

}  // namespace reelkeep
