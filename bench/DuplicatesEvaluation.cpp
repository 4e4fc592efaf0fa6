// How well `reelkeep duplicates` finds the same video, on a set made here with ffmpeg: six
// source videos of 30 s, each six scenes of ffmpeg's generators (test patterns, fractals,
// cellular automata, colour bars with moving boxes, gradients) in an order and with parameters
// of its own; of each, re-encodes at three sizes in two codecs, a crop of 5 %, a copy with its
// first 1 % cut, and a byte-for-byte copy; and six unrelated videos that share one 5-second
// intro. Everything is imported by the real `reelkeep`, and the fingerprints are read from its
// catalogue.
//
// The thresholds (Hamming distance of two agreeing cells, share of agreeing cells) are tuned on
// half of the set (three sources, three intro videos) and scored on the other half, by recall
// and precision over pairs of elements that the groups put together. Run from the build:
//   bench/duplicates_evaluation [--keep FOLDER]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Host/Catalogue/Catalogue.h"
#include "Host/Duplicates/ContentHash.h"
#include "Host/Duplicates/DuplicateFinder.h"
#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"

namespace fs = std::filesystem;
using reelkeep::DuplicateFinder;
using reelkeep::FingerprintThresholds;
using reelkeep::VideoFingerprint;

namespace {

constexpr int kSources = 6;
constexpr const char* kSize = "480x270";

bool run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
    return status == 0;
}

// Scene kind (0 to 5) with seed, 5 s, as one lavfi input.
std::string scene(int kind, int seed) {
    const std::string s = std::string("s=") + kSize + ":r=25";
    const std::string n = std::to_string(seed);
    switch (kind) {
        case 0:
            return "testsrc2=" + s + ",hue=h=" + std::to_string(seed * 47 % 360);
        case 1:
            return "mandelbrot=" + s + ":start_x=" + std::to_string(-0.75 + 0.02 * seed) +
                   ":start_y=" + std::to_string(0.1 + 0.015 * seed) +
                   ":start_scale=" + std::to_string(2.0 + 0.3 * seed);
        case 2:
            // Three generations a second: a scene that moves, not noise.
            return "life=s=60x34:r=3:seed=" + n +
                   ":ratio=0.35:mold=8:life_color=#ffcc00:death_color=#" +
                   (seed % 2 ? "002040" : "400020") + ",fps=25,scale=480:270:flags=neighbor";
        case 3:
            return "cellauto=s=120x68:r=25:rule=" + std::to_string(18 + seed * 12 % 100) +
                   ":seed=" + n + ":scroll=1,scale=480:270:flags=neighbor";
        case 4:
            return std::string(seed % 2 ? "smptehdbars=" : "smptebars=") + s +
                   ",drawbox=x='mod(t*" + std::to_string(60 + 10 * seed) +
                   "\\,400)':y=" + std::to_string(20 + 30 * (seed % 6)) +
                   ":w=80:h=80:color=white:t=fill";
        default:
            return "gradients=" + s + ":seed=" + n + ":speed=0.05";
    }
}

// A video of the scenes (kind, seed), of lengths that add up to 30 s for six scenes; the first
// scene is 5 s, so that an intro is that.
bool makeVideo(const fs::path& path, const std::vector<std::pair<int, int>>& scenes) {
    static const char* const kLengths[] = {"5", "4.3", "5.9", "4.6", "5.5", "4.7"};
    std::string command = "ffmpeg -hide_banner -loglevel error -y";
    std::string inputs;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        command += std::string(" -f lavfi -t ") + kLengths[i % 6] + " -i \"" +
                   scene(scenes[i].first, scenes[i].second) + ",setsar=1\"";
        inputs += "[" + std::to_string(i) + "]";
    }
    command += " -filter_complex \"" + inputs + "concat=n=" + std::to_string(scenes.size()) +
               ":v=1:a=0,format=yuv420p[v]\" -map \"[v]\" -c:v libx264 -preset veryfast -crf 18 '" +
               path.string() + "'";
    return run(command);
}

struct Sample {
    std::string name;
    int source;  // the source it shows; -1 - n for the n-th intro video (unrelated)
    std::optional<VideoFingerprint> fingerprint;
    std::string contentHash;
};

struct Score {
    std::size_t truePairs = 0, foundPairs = 0, foundTrue = 0;
    double recall() const { return truePairs ? double(foundTrue) / truePairs : 1.0; }
    double precision() const { return foundPairs ? double(foundTrue) / foundPairs : 1.0; }
    double f1() const {
        const double r = recall(), p = precision();
        return r + p > 0 ? 2 * r * p / (r + p) : 0;
    }
};

Score score(const std::vector<Sample>& samples, const FingerprintThresholds& thresholds,
            std::vector<std::string>* missed = nullptr) {
    std::vector<DuplicateFinder::Entry> entries;
    for (const auto& sample : samples) entries.push_back({sample.fingerprint, sample.contentHash});
    const auto result = DuplicateFinder::find(entries, thresholds);
    std::vector<int> groupOf(samples.size(), -1);
    for (std::size_t g = 0; g < result.groups.size(); ++g)
        for (const std::size_t i : result.groups[g]) groupOf[i] = static_cast<int>(g);
    Score out;
    for (std::size_t a = 0; a < samples.size(); ++a)
        for (std::size_t b = a + 1; b < samples.size(); ++b) {
            const bool same = samples[a].source == samples[b].source;
            const bool found = groupOf[a] >= 0 && groupOf[a] == groupOf[b];
            out.truePairs += same;
            out.foundPairs += found;
            out.foundTrue += same && found;
            if (same != found && missed) {
                std::string why = "no fingerprint";
                if (samples[a].fingerprint && samples[b].fingerprint) {
                    const auto c = VideoFingerprint::compare(*samples[a].fingerprint,
                                                             *samples[b].fingerprint, thresholds);
                    why = std::to_string(c.agreeing) + " of " + std::to_string(c.compared) +
                          " cells agree";
                }
                missed->push_back(std::string(same ? "missed " : "FALSE ") + samples[a].name +
                                  " ~ " + samples[b].name + " (" + why + ")");
            }
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder;
    if (argc == 3 && std::string(argv[1]) == "--keep") {
        folder = argv[2];
        fs::create_directories(folder);
    } else {
        char pattern[] = "/tmp/reelkeep-duplicates-XXXXXX";
        if (!::mkdtemp(pattern)) return 1;
        folder = pattern;
    }
    const fs::path videos = folder / "videos";
    fs::create_directories(videos);
    const fs::path library = folder / "library.reelkeep";
    const auto started = std::chrono::steady_clock::now();

    // The set.
    if (!fs::exists(videos / "intro5.mp4")) {
        for (int source = 0; source < kSources; ++source) {
            std::vector<std::pair<int, int>> scenes;
            for (int k = 0; k < 6; ++k) scenes.push_back({(k + source) % 6, source * 6 + k + 1});
            const fs::path original = videos / ("s" + std::to_string(source) + "-original.mp4");
            const std::string s = "s" + std::to_string(source) + "-";
            if (!makeVideo(original, scenes)) return 1;
            const std::pair<const char*, const char*> variants[] = {
                {"h264-640.mp4", "-c:v libx264 -preset veryfast -crf 28 -vf scale=640:360"},
                {"h264-320.mp4", "-c:v libx264 -preset veryfast -crf 28 -vf scale=320:180"},
                {"h264-854.mkv", "-c:v libx264 -preset veryfast -crf 30 -vf scale=854:480"},
                {"mpeg4-640.avi", "-c:v mpeg4 -q:v 6 -vf scale=640:360"},
                {"mpeg4-320.avi", "-c:v mpeg4 -q:v 6 -vf scale=320:180"},
                {"mpeg4-854.mp4", "-c:v mpeg4 -q:v 8 -vf scale=854:480"},
                {"crop5.mp4", "-c:v libx264 -preset veryfast -crf 23 -vf crop=iw*0.95:ih*0.95"},
            };
            for (const auto& [name, arguments] : variants)
                if (!run("ffmpeg -hide_banner -loglevel error -y -i '" + original.string() + "' " +
                         arguments + " '" + (videos / (s + name)).string() + "'"))
                    return 1;
            if (!run("ffmpeg -hide_banner -loglevel error -y -ss 0.3 -i '" + original.string() +
                     "' -c:v libx264 -preset veryfast -crf 23 '" +
                     (videos / (s + "trim1.mp4")).string() + "'"))
                return 1;
            fs::copy_file(original, videos / (s + "copy.mp4"),
                          fs::copy_options::overwrite_existing);
        }
        // Unrelated videos with one intro: colour bars with a box that moves the same in all.
        for (int n = 0; n < kSources; ++n) {
            std::vector<std::pair<int, int>> scenes = {{4, 0}};
            for (int k = 0; k < 5; ++k) scenes.push_back({(k + n + 1) % 6, 100 + n * 6 + k});
            if (!makeVideo(videos / ("intro" + std::to_string(n) + ".mp4"), scenes)) return 1;
        }
    }
    const auto made = std::chrono::steady_clock::now();
    if (!run(std::string("'") + REELKEEP_BINARY + "' import --library '" + library.string() +
             "' '" + videos.string() + "' 2>/dev/null"))
        return 1;
    // The fingerprints of stored storyboards and the content hashes are made by duplicates.
    if (!run(std::string("'") + REELKEEP_BINARY + "' duplicates --library '" + library.string() +
             "' > '" + (folder / "duplicates.txt").string() + "'"))
        return 1;
    const auto imported = std::chrono::steady_clock::now();

    std::shared_ptr<reelkeep::Catalogue> catalogue;
    reelkeep::Catalogue::Options options;
    if (!reelkeep::Catalogue::open(library.string(), options, &catalogue)) return 1;
    const auto fingerprints = catalogue->fingerprints();
    std::vector<Sample> halves[2];
    for (const auto& [identifier, value] : *catalogue->library()->elements()) {
        const auto element = value.objectAs<reelkeep::MediaElement>();
        const std::string name = fs::path(element->path().stringValue()).filename().string();
        Sample sample;
        sample.name = name;
        int number = 0;
        if (name.rfind("intro", 0) == 0) {
            number = std::atoi(name.c_str() + 5);
            sample.source = -1 - number;
        } else {
            number = std::atoi(name.c_str() + 1);
            sample.source = number;
        }
        if (const auto data = fingerprints.find(identifier); data != fingerprints.end())
            sample.fingerprint = VideoFingerprint::fromData(data->second);
        if (element->checksum().isString()) sample.contentHash = element->checksum().stringValue();
        halves[number < kSources / 2 ? 0 : 1].push_back(std::move(sample));
    }

    // Tuning on the first half: the best F1; among equals the one whose neighbours in the grid
    // score best (a margin on every side), then the larger share (safer against shared intros).
    const FingerprintThresholds defaults;
    std::printf("tuning half: %zu elements, %zu true pairs\n", halves[0].size(),
                score(halves[0], defaults).truePairs);
    constexpr int kLeastBits = 6, kMostBits = 20;
    constexpr int kShares = 11;  // 0.40, 0.45, ... 0.90
    double f1[kMostBits + 1][kShares] = {};
    auto thresholdsAt = [&](int bits, int share) {
        FingerprintThresholds t = defaults;
        t.nearestBits = bits;
        t.agreeingShare = 0.4 + 0.05 * share;
        return t;
    };
    std::printf("  bits  share   recall  precision\n");
    for (int bits = kLeastBits; bits <= kMostBits; ++bits)
        for (int share = 0; share < kShares; ++share) {
            const Score s = score(halves[0], thresholdsAt(bits, share));
            f1[bits][share] = s.f1();
            std::printf("  %4d  %5.2f  %7.3f  %9.3f\n", bits, 0.4 + 0.05 * share, s.recall(),
                        s.precision());
        }
    auto neighbours = [&](int bits, int share) {
        double sum = 0;
        int count = 0;
        for (const auto& [db, ds] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            const int b = bits + db, s = share + ds;
            if (b < kLeastBits || b > kMostBits || s < 0 || s >= kShares) continue;
            sum += f1[b][s];
            ++count;
        }
        return count ? sum / count : 0.0;
    };
    int bestBits = defaults.nearestBits, bestShare = 6;
    for (int bits = kLeastBits; bits <= kMostBits; ++bits)
        for (int share = 0; share < kShares; ++share) {
            const auto key = std::tuple(f1[bits][share], neighbours(bits, share), share);
            if (key >
                std::tuple(f1[bestBits][bestShare], neighbours(bestBits, bestShare), bestShare)) {
                bestBits = bits;
                bestShare = share;
            }
        }
    const FingerprintThresholds best = thresholdsAt(bestBits, bestShare);
    const Score bestScore = score(halves[0], best);
    std::printf("tuned: %d bits, share %.2f: recall %.3f, precision %.3f on the tuning half\n",
                best.nearestBits, best.agreeingShare, bestScore.recall(), bestScore.precision());
    for (const auto* label : {"tuned", "default"}) {
        const FingerprintThresholds& t = std::string(label) == "tuned" ? best : defaults;
        std::vector<std::string> wrong;
        const Score s = score(halves[1], t, &wrong);
        std::printf(
            "scoring half, %s thresholds (%d bits, share %.2f): %zu elements, %zu true pairs, "
            "recall %.3f (%zu of %zu), precision %.3f (%zu of %zu)\n",
            label, t.nearestBits, t.agreeingShare, halves[1].size(), s.truePairs, s.recall(),
            s.foundTrue, s.truePairs, s.precision(), s.foundTrue, s.foundPairs);
        for (const auto& pair : wrong) std::printf("    %s\n", pair.c_str());
    }
    const auto seconds = [](auto a, auto b) {
        return std::chrono::duration<double>(b - a).count();
    };
    std::printf("made the set in %.1f s, imported and fingerprinted in %.1f s; folder %s\n",
                seconds(started, made), seconds(made, imported), folder.string().c_str());
    return 0;
}
