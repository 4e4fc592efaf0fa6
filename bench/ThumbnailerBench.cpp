// reelkeep-thumbnailer against what desktops run now, `ffmpegthumbnailer -s SIZE -i INPUT -o
// OUTPUT` with its defaults, as a whole process per picture at the same size on the same files:
// a 10-minute 1080p H.264 file, a 30-second 4K HEVC 10-bit clip (x265's defaults: open groups
// of pictures), a rotated phone video (1080p, display matrix of a quarter turn). The two
// commands run alternately, each pair's ratio taken, and the median of the ratios printed with
// the median times and the peak resident memory (ru_maxrss of each run, the largest).
//
// Beside them runs the floor: an empty program linked to the same shared libraries as the
// thumbnailer, whose whole cost is loading them (Debian's libavcodec binds every symbol at load).
// No program linked to them can be faster; the second table gives each command's time beyond
// that floor, and the ratio of those (of the medians), which is the work a thumbnail takes.
//
// Then the thumbnailer alone on hostile input: an 8192 x 4320 frame (the largest it takes), a
// 7680 x 4320 HEVC 10-bit key frame of an open group of pictures (libavcodec makes up the frames
// it refers to), an 8192 x 8192 frame and a stream stating 20000 x 20000 (both refused), and a
// damaged file: time and peak memory. Goals: at least 3 x
// faster per picture; at most 10 s and 512 MB on any input (release build).
//
//   thumbnailer_bench [RUNS] [SIZE]      (defaults: 11 runs, 256)
//
// The media are made once by ffmpeg in the build folder (bench-thumbnailer/) and kept.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Median.h"

extern char** environ;

namespace {

using reelkeep::bench::median;

namespace fs = std::filesystem;

const std::string kThumbnailer = REELKEEP_THUMBNAILER;
const std::string kFloor = REELKEEP_THUMBNAILER_FLOOR;
const std::string kFFmpegThumbnailer = "/usr/bin/ffmpegthumbnailer";
const fs::path kFolder = fs::path(REELKEEP_BENCH_FOLDER) / "bench-thumbnailer";

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system
    long peakKiB = 0;
    int status = -1;
};

// Runs argv to its end, its output streams to /dev/null; wall time and peak memory.
Run run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        result.peakKiB = usage.ru_maxrss;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes name by the ffmpeg arguments, unless it is there.
fs::path media(const std::string& name, const std::string& arguments) {
    const fs::path path = kFolder / name;
    if (fs::exists(path)) return path;
    const fs::path partial = kFolder / (".partial." + name);
    std::printf("making %s ...\n", name.c_str());
    std::fflush(stdout);
    if (!shell("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" +
               partial.string() + "'"))
        return {};
    fs::rename(partial, path);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const std::string size = argc > 2 ? argv[2] : "256";
    if (!fs::exists(kFFmpegThumbnailer)) {
        std::fprintf(stderr, "ffmpegthumbnailer is not installed\n");
        return 1;
    }
    fs::create_directories(kFolder);
    const std::string lavfi = "-f lavfi -i ";
    const fs::path phoneSource =
        media("phone-stored.mp4", lavfi + "testsrc2=size=1920x1080:rate=30:duration=20 " + lavfi +
                                      "sine=duration=20 -c:v libx264 -preset veryfast -g 60 "
                                      "-pix_fmt yuv420p -c:a aac");
    struct File {
        const char* label;
        fs::path path;
    };
    const std::vector<File> files{
        {"10-minute 1080p H.264",
         media("1080p-10min.mp4",
               lavfi + "testsrc2=size=1920x1080:rate=25:duration=600 " + lavfi +
                   "sine=duration=600 -c:v libx264 -preset veryfast -crf 30 -pix_fmt yuv420p "
                   "-c:a aac")},
        {"30-second 4K HEVC 10-bit",
         media("4k-hevc-10bit.mp4",
               lavfi + "testsrc2=size=3840x2160:rate=24:duration=30 -c:v libx265 -preset "
                       "ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -tag:v hvc1")},
        {"rotated phone video",
         media("phone.mp4", "-i '" + phoneSource.string() + "' -c copy -metadata:s:v:0 rotate=90")},
    };
    const std::string out = (kFolder / "out.png").string();

    std::printf("\nPer picture as a whole process, -s %s, median of %d alternating runs\n",
                size.c_str(), runs);
    std::printf("%-26s %12s %12s %9s %11s %11s\n", "file", "reelkeep ms", "ffmpegth. ms", "ratio",
                "peak MiB", "ffmpegth.");
    struct Beyond {
        const char* label;
        double floor, floorCpu, ours, oursCpu, theirs;
    };
    std::vector<Beyond> beyond;
    for (const File& file : files) {
        if (file.path.empty()) {
            std::printf("%-26s could not be made\n", file.label);
            continue;
        }
        const std::vector<std::string> ours{kThumbnailer, "-s", size, "-i", file.path, "-o", out};
        const std::vector<std::string> theirs{kFFmpegThumbnailer, "-s", size, "-i",
                                              file.path,          "-o", out};
        const std::vector<std::string> floor{kFloor, "-s", size, "-i", file.path, "-o", out};
        (void)run(ours);  // warm the page cache for both
        (void)run(theirs);
        (void)run(floor);
        std::vector<double> a, b, f, aCpu, fCpu, ratios;
        long peakA = 0, peakB = 0;
        bool failed = false;
        for (int i = 0; i < runs; ++i) {
            const Run x = run(ours);
            const Run y = run(theirs);
            const Run z = run(floor);
            failed = failed || x.status != 0 || y.status != 0 || z.status != 0;
            a.push_back(x.seconds);
            b.push_back(y.seconds);
            f.push_back(z.seconds);
            aCpu.push_back(x.cpuSeconds);
            fCpu.push_back(z.cpuSeconds);
            ratios.push_back(y.seconds / x.seconds);
            peakA = std::max(peakA, x.peakKiB);
            peakB = std::max(peakB, y.peakKiB);
        }
        std::printf("%-26s %12.1f %12.1f %8.2fx %11.1f %11.1f%s\n", file.label, median(a) * 1e3,
                    median(b) * 1e3, median(ratios), peakA / 1024.0, peakB / 1024.0,
                    failed ? "  (a run failed)" : "");
        beyond.push_back({file.label, median(f), median(fCpu), median(a), median(aCpu), median(b)});
    }

    std::printf("\nBeyond the floor (an empty program linked to the same libraries), medians\n");
    std::printf("%-26s %9s %9s %12s %12s %9s %14s\n", "file", "floor ms", "floor cpu",
                "reelkeep +ms", "ffmpegth. +ms", "ratio", "reelkeep +cpu");
    for (const Beyond& row : beyond) {
        const double ours = row.ours - row.floor;
        const double theirs = row.theirs - row.floor;
        std::printf("%-26s %9.1f %9.1f %12.1f %12.1f %8.2fx %14.1f\n", row.label, row.floor * 1e3,
                    row.floorCpu * 1e3, ours * 1e3, theirs * 1e3, ours > 0 ? theirs / ours : 0.0,
                    (row.oursCpu - row.floorCpu) * 1e3);
    }

    // Hostile input: the thumbnailer alone.
    const fs::path huge = kFolder / "states-20000x20000.y4m";
    if (!fs::exists(huge))
        shell("printf 'YUV4MPEG2 W20000 H20000 F25:1 Ip A1:1 C420jpeg\\nFRAME\\n0123' > '" +
              huge.string() + "'");
    const fs::path damaged = kFolder / "damaged.mp4";
    if (!fs::exists(damaged) && !files[0].path.empty())
        shell("head -c 5000000 '" + files[0].path.string() + "' > '" + damaged.string() + "'");
    const std::vector<File> hostile{
        {"8192 x 4320 H.264",
         media("8192x4320.mkv", lavfi + "testsrc2=size=8192x4320:rate=1:duration=2 -c:v libx264 "
                                        "-preset ultrafast -pix_fmt yuv420p")},
        {"8K HEVC 10-bit, open GOP",
         media("8k-hevc-10bit.mp4",
               lavfi + "testsrc2=size=7680x4320:rate=2:duration=3 -c:v libx265 -preset ultrafast "
                       "-x265-params log-level=error:keyint=2:min-keyint=2 -pix_fmt yuv420p10le "
                       "-tag:v hvc1")},
        {"8192 x 8192 (refused)",
         media("8192x8192.mkv", lavfi + "testsrc2=size=8192x8192:rate=1:duration=2 -c:v libx264 "
                                        "-preset ultrafast -pix_fmt yuv420p")},
        {"states 20000 x 20000", huge},
        {"cut 1080p H.264", damaged},
    };
    std::printf("\nHostile input, the thumbnailer alone (goals: 10 s, 512 MiB)\n");
    std::printf("%-26s %12s %11s %7s\n", "file", "ms", "peak MiB", "status");
    for (const File& file : hostile) {
        std::vector<double> times;
        long peak = 0;
        int status = 0;
        for (int i = 0; i < std::max(1, runs / 3); ++i) {
            const Run x = run({kThumbnailer, "-s", size, "-i", file.path, "-o", out});
            times.push_back(x.seconds);
            peak = std::max(peak, x.peakKiB);
            status = x.status;
        }
        std::printf("%-26s %12.1f %11.1f %7d\n", file.label, median(times) * 1e3, peak / 1024.0,
                    status);
    }
    fs::remove(out);
    return 0;
}
