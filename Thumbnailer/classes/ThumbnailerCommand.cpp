/*
 * Parses the arguments, resolves the input, has the thumbnail made, encodes it with its texts and
 * writes it out, returning at the first step that fails. The output is touched only in the last
 * step, so earlier failures leave the destination alone. Each failing step leaves its reason in
 * one shared string or has a fixed message, printed as one line after the program's name.
 */
#include "Thumbnailer/classes/ThumbnailerCommand.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <optional>

#include "Thumbnailer/classes/OutputFile.h"
#include "Thumbnailer/classes/ThumbnailInput.h"
#include "Thumbnailer/classes/ThumbnailPNG.h"
#include "Thumbnailer/classes/VideoThumbnailer.h"

#ifndef REELKEEP_VERSION
#define REELKEEP_VERSION "0"
#endif

namespace reelkeep {

namespace {

constexpr const char* kProgram = "reelkeep-thumbnailer";

// The largest size asked for that is taken as it stands; desktops ask 128 to 1024.
constexpr int kMaxSize = 8192;

}  // namespace

int ThumbnailerCommand::run(const std::vector<std::string>& arguments, std::ostream& output,
                            std::ostream& errors, const std::function<void()>& beforeWriting) {
    // Taken before parsing, so that everything up to the thumbnail counts against kTimeLimit.
    const auto start = std::chrono::steady_clock::now();
    int size = 256;
    std::string input;
    std::string destination;
    std::optional<double> position;

    CLI::App app("Writes the thumbnail of a video file as a PNG, for a desktop's file manager.",
                 kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + REELKEEP_VERSION);
    // 0 passes the check and asks for no scaling; 8193 is refused as a usage error.
    app.add_option("-s,--size", size, "the longer side of the picture, in pixels (0: the frame's)")
        ->check(CLI::Range(0, kMaxSize))
        ->capture_default_str();
    app.add_option("-i,--input", input, "the video file: a path or a file:// URI")->required();
    app.add_option("-o,--output", destination, "the PNG file to write")->required();
    // Stays empty unless the option is given, which is what leaves the choice to the candidates; a
    // given 0 is a real position, the start.
    app.add_option("--position", position,
                   "where to take the picture, as a fraction of the running time (0 to 1)")
        ->check(CLI::Range(0.0, 1.0));
    // CLI11 takes a vector of arguments from its back, so they are handed over last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        // Help and version arrive as exceptions derived from ParseError, so they must be caught
        // before it or they would count as usage errors.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        output << app.help();
        return kSucceeded;
    } catch (const CLI::CallForVersion&) {
        output << app.version() << '\n';
        return kSucceeded;
    } catch (const CLI::ParseError& error) {
        errors << kProgram << ": " << error.what() << '\n';
        return kUsage;
    }

    std::string why;
    const auto file = ThumbnailInput::fromArgument(input, &why);
    if (!file) {
        errors << kProgram << ": " << why << '\n';
        return kFailed;
    }
    struct stat status {};
    // stat follows symbolic links, and a folder or a pipe is refused like a missing file. The
    // status is kept for the modification time recorded below.
    if (stat(file->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        errors << kProgram << ": " << file->path() << ": no such file\n";
        return kFailed;
    }

    const auto thumbnail =
        VideoThumbnailer(size, position).thumbnail(file->path(), start + kTimeLimit, &why);
    if (!thumbnail) {
        errors << kProgram << ": " << file->path() << ": " << why << '\n';
        return kFailed;
    }
    // The length is cut to whole seconds, so 59.9 is recorded as 59. The width and height are the
    // video frame's, not the thumbnail's.
    const ThumbnailPNG::Texts texts{
        {"Thumb::URI", file->uri()},
        {"Thumb::MTime", std::to_string(status.st_mtim.tv_sec)},
        {"Thumb::Movie::Length", std::to_string(std::llround(std::floor(thumbnail->seconds)))},
        {"Thumb::Image::Width", std::to_string(thumbnail->frameWidth)},
        {"Thumb::Image::Height", std::to_string(thumbnail->frameHeight)},
        {"Software", std::string(kProgram) + " " + REELKEEP_VERSION},
    };
    const auto png = ThumbnailPNG::encode(thumbnail->picture, texts);
    if (png.empty()) {
        errors << kProgram << ": " << file->path() << ": the picture cannot be written as PNG\n";
        return kFailed;
    }
    // Reached only when the PNG is ready: runs that fail earlier, or only print help, return
    // without this call.
    if (beforeWriting) beforeWriting();
    if (!OutputFile::write(destination, png, &why)) {
        errors << kProgram << ": " << why << '\n';
        return kFailed;
    }
    return kSucceeded;
}

}  // namespace reelkeep
