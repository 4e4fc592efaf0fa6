// reelkeep-thumbnailer as desktops run it: the PNG it writes for real media (turned, at its
// display aspect, never enlarged, a fade passed over) with the Thumbnail Managing Standard's text
// chunks; one line and no output for what it cannot read; the same under bubblewrap as GNOME's
// thumbnail script runs it, and the result filed in the thumbnail cache as a desktop files it.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "Platform/Process/Task.h"
#include "Thumbnailer/classes/PictureBrightness.h"
#include "Thumbnailer/classes/ThumbnailPNG.h"
#include "tests/support/TemporaryDirectory.h"

namespace reelkeep {
namespace {

namespace fs = std::filesystem;
using platform::Task;

const std::string kProgram = REELKEEP_THUMBNAILER;

fs::path media(const std::string& name) { return fs::path(REELKEEP_THUMBNAILER_MEDIA_DIR) / name; }

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    int status = -1;
    std::string errors;
};

Outcome thumbnail(const std::vector<std::string>& arguments,
                  const std::string& program = kProgram) {
    Task::Options options;
    options.standardError = Task::StandardError::Capture;
    // Far beyond the program's own limit of 10 s: a run that reaches it has hung.
    options.watchdog = std::chrono::seconds(60);
    const auto result = Task::run(program, arguments, options);
    return {result.exitStatus, std::string(result.errorOutput.begin(), result.errorOutput.end())};
}

std::string fileURI(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

std::string mtimeOf(const fs::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return std::to_string(status.st_mtim.tv_sec);
}

// The picture's mean luma, from the PNG's RGB.
double meanLuma(const ThumbnailPNG::Decoded& png) {
    const auto image = Image::fromPixels(png.width, png.height, Image::PixelLayout::RGB, png.rgb,
                                         static_cast<std::size_t>(png.width) * 3);
    return image ? PictureBrightness::of(*image).meanLuma() : -1;
}

// The mean of max(r, g, b) - min(r, g, b): how colourful the picture is.
double meanChroma(const ThumbnailPNG::Decoded& png) {
    double sum = 0;
    for (std::size_t i = 0; i + 2 < png.rgb.size(); i += 3) {
        const auto [low, high] = std::minmax({png.rgb[i], png.rgb[i + 1], png.rgb[i + 2]});
        sum += high - low;
    }
    return png.rgb.empty() ? 0 : sum / static_cast<double>(png.rgb.size() / 3);
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class ThumbnailerProgram : public ::testing::Test {
  protected:
    test::TemporaryDirectory out_;
    fs::path output() const { return out_.path() / "thumb.png"; }
};

TEST_F(ThumbnailerProgram, WritesTheFrameAsAPlayerShowsIt) {
    struct Case {
        const char* label;
        std::string file;
        std::string size;
        int width, height;            // the PNG's
        int frameWidth, frameHeight;  // Thumb::Image::Width and Height
        const char* length;           // Thumb::Movie::Length
    };
    const Case cases[] = {
        {"plain", "plain.mp4", "256", 256, 192, 320, 240, "10"},
        {"smaller", "plain.mp4", "128", 128, 96, 320, 240, "10"},
        {"never larger than the frame", "plain.mp4", "1024", 320, 240, 320, 240, "10"},
        {"size 0: the frame's own", "plain.mp4", "0", 320, 240, 320, 240, "10"},
        {"a phone video, turned upright", "phone.mp4", "256", 192, 256, 240, 320, "10"},
        {"non-square pixels, at the display aspect", "anamorphic.mp4", "256", 256, 144, 1137, 640,
         "3"},
        {"the full anamorphic frame", "anamorphic.mp4", "2048", 1137, 640, 1137, 640, "3"},
        {"spaces and letters beyond ASCII", "Ferien am Meer – Ålesund 2015.mp4", "256", 256, 192,
         320, 240, "10"},
        {"a name that is not UTF-8", "caf\xe9 latin1.mp4", "256", 256, 192, 320, 240, "10"},
    };
    for (const Case& c : cases) {
        fs::remove(output());
        const Outcome run =
            thumbnail({"-s", c.size, "-i", media(c.file).string(), "-o", output().string()});
        ASSERT_EQ(run.status, 0) << c.label << ": " << run.errors;
        EXPECT_EQ(run.errors, "") << c.label;
        const auto png = ThumbnailPNG::decode(readBytes(output()));
        ASSERT_TRUE(png) << c.label;
        EXPECT_EQ(png->width, c.width) << c.label;
        EXPECT_EQ(png->height, c.height) << c.label;
        EXPECT_EQ(png->text("Thumb::URI"), fileURI(media(c.file))) << c.label;
        EXPECT_EQ(png->text("Thumb::MTime"), mtimeOf(media(c.file))) << c.label;
        EXPECT_EQ(png->text("Thumb::Movie::Length"), c.length) << c.label;
        EXPECT_EQ(png->text("Thumb::Image::Width"), std::to_string(c.frameWidth)) << c.label;
        EXPECT_EQ(png->text("Thumb::Image::Height"), std::to_string(c.frameHeight)) << c.label;
        EXPECT_TRUE(png->text("Software").starts_with("reelkeep-thumbnailer ")) << c.label;
        EXPECT_GT(meanLuma(*png), PictureBrightness::kDarkMean) << c.label;
        EXPECT_EQ(entries(out_.path()), std::vector<std::string>{"thumb.png"}) << c.label;
    }
}

TEST_F(ThumbnailerProgram, ShowsHDRAsAnSDRDisplayShowsIt) {
    // The same bars in SDR and in PQ: tone-mapped, the HDR picture keeps most of their colour
    // (read as SDR it would be a washed-out grey, a third as colourful).
    const auto thumbnailOf = [&](const std::string& file) {
        const Outcome run =
            thumbnail({"-s", "256", "-i", media(file).string(), "-o", output().string()});
        EXPECT_EQ(run.status, 0) << file << ": " << run.errors;
        return ThumbnailPNG::decode(readBytes(output()));
    };
    const auto sdr = thumbnailOf("plain.mp4");
    const auto hdr = thumbnailOf("hdr.mp4");
    ASSERT_TRUE(sdr && hdr);
    EXPECT_GT(meanChroma(*hdr), 0.7 * meanChroma(*sdr));
    EXPECT_GT(meanLuma(*hdr), 0.7 * meanLuma(*sdr));
}

TEST_F(ThumbnailerProgram, TakesAURIAndRecordsItAsGiven) {
    // The URI as a desktop writes it, percent-encoded: decoded to the file, recorded verbatim.
    const std::string uri = fileURI(media("Ferien am Meer – Ålesund 2015.mp4"));
    ASSERT_NE(uri.find("%20"), std::string::npos);
    const Outcome run = thumbnail({"-s", "128", "-i", uri, "-o", output().string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto png = ThumbnailPNG::decode(readBytes(output()));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->text("Thumb::URI"), uri);
    EXPECT_EQ(png->width, 128);
}

TEST_F(ThumbnailerProgram, PassesOverAFadeFromBlack) {
    // Black for 4 of 9 s: the frame at a third is black, the key frame nearest a half (4 s) is
    // still black, and the one at two thirds (6 s) shows the bars.
    Outcome run =
        thumbnail({"-s", "256", "-i", media("fade.mp4").string(), "-o", output().string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    auto png = ThumbnailPNG::decode(readBytes(output()));
    ASSERT_TRUE(png);
    EXPECT_GT(meanLuma(*png), 60);

    // A position asked for is taken as it stands, black or not.
    run = thumbnail({"-s", "256", "-i", media("fade.mp4").string(), "-o", output().string(),
                     "--position", "0.2"});
    ASSERT_EQ(run.status, 0) << run.errors;
    png = ThumbnailPNG::decode(readBytes(output()));
    ASSERT_TRUE(png);
    EXPECT_LT(meanLuma(*png), 5);

    // All black: still a thumbnail, the brightest of the black frames.
    run = thumbnail({"-s", "256", "-i", media("black.mp4").string(), "-o", output().string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    png = ThumbnailPNG::decode(readBytes(output()));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 256);
    EXPECT_LT(meanLuma(*png), 5);
}

TEST_F(ThumbnailerProgram, WhatItCannotReadGivesOneLineAndNoOutput) {
    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        int status;
        const char* says;  // part of the line
    };
    const std::string out = output().string();
    const Case cases[] = {
        {"damaged", {"-s", "256", "-i", media("damaged.mp4"), "-o", out}, 1, "can be read"},
        {"garbage", {"-s", "256", "-i", media("garbage.mp4"), "-o", out}, 1, "can be read"},
        {"sound only", {"-s", "256", "-i", media("sound.m4a"), "-o", out}, 1, "no video track"},
        {"a frame of 400 million pixels",
         {"-s", "256", "-i", media("huge.y4m"), "-o", out},
         1,
         "huge.y4m"},
        {"a frame beyond 8192 x 4320",
         {"-s", "256", "-i", media("beyond-8k.y4m"), "-o", out},
         1,
         "the frame is too large (8192 x 4400)"},
        {"missing", {"-s", "256", "-i", media("missing.mp4"), "-o", out}, 1, "no such file"},
        {"a folder", {"-s", "256", "-i", media(""), "-o", out}, 1, "no such file"},
        {"another scheme",
         {"-s", "256", "-i", "https://example.com/a.mp4", "-o", out},
         1,
         "not a local file"},
        {"output folder missing",
         {"-s", "256", "-i", media("plain.mp4"), "-o", (out_.path() / "no" / "t.png").string()},
         1,
         "cannot write"},
        {"no output named", {"-s", "256", "-i", media("plain.mp4")}, 2, "--output"},
        {"a size that is no number", {"-s", "big", "-i", media("plain.mp4"), "-o", out}, 2, "-s"},
        {"a position beyond the end",
         {"-i", media("plain.mp4"), "-o", out, "--position", "1.5"},
         2,
         "--position"},
    };
    for (const Case& c : cases) {
        const Outcome run = thumbnail(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1)
            << c.label << ": " << run.errors;
        EXPECT_TRUE(run.errors.starts_with("reelkeep-thumbnailer: ")) << c.label;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.label << ": " << run.errors;
        EXPECT_TRUE(entries(out_.path()).empty()) << c.label;
    }
}

TEST(ThumbnailerEntry, NamesTheProgramAndTheTypesTheFolderScanTakes) {
    const std::string entry = readText(REELKEEP_THUMBNAILER_ENTRY);
    EXPECT_TRUE(entry.starts_with("[Thumbnailer Entry]\n"));
    EXPECT_NE(entry.find("\nTryExec=reelkeep-thumbnailer\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=reelkeep-thumbnailer -s %s -i %i -o %o\n"), std::string::npos);
    std::smatch types;
    ASSERT_TRUE(std::regex_search(entry, types, std::regex("\nMimeType=([^\n]*)\n")));
    std::set<std::string> listed;
    std::stringstream list(types[1].str());
    for (std::string type; std::getline(list, type, ';');)
        if (!type.empty()) listed.insert(type);
    // The types of the extensions the folder scan takes, by shared-mime-info's globs.
    const std::set<std::string> expected{"video/3gpp",
                                         "video/3gpp2",
                                         "video/dv",
                                         "video/mp2t",
                                         "video/mp4",
                                         "video/mpeg",
                                         "video/ogg",
                                         "video/quicktime",
                                         "video/webm",
                                         "video/x-flv",
                                         "video/x-m4v",
                                         "video/x-matroska",
                                         "video/x-matroska-3d",
                                         "video/x-ms-asf",
                                         "video/x-ms-wmv",
                                         "video/x-msvideo",
                                         "video/x-ogm+ogg",
                                         "application/mxf",
                                         "application/vnd.ms-asf",
                                         "application/vnd.rn-realmedia"};
    EXPECT_EQ(listed, expected);
}

// GNOME's thumbnail script: the thumbnailer under bubblewrap with /usr read-only, no network,
// no session bus and no home, the input bound read-only under a temporary name in a /tmp that is
// the only writable folder, and the output read from there.
class ThumbnailerSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
        const auto probe =
            Task::run("/usr/bin/bwrap", {"--ro-bind", "/", "/", "--unshare-all", "/bin/true"});
        if (probe.exitStatus != 0) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
    }

    // Runs the thumbnailer on file as GNOME's script does; the PNG's bytes, empty on failure.
    std::vector<std::uint8_t> runSandboxed(const fs::path& file, int size, std::string* errors) {
        const fs::path work = folder_.path() / "sandbox-tmp";
        fs::create_directories(work);
        const std::string extension = file.extension().string();
        const std::string inside = "/tmp/gnome-desktop-file-to-thumbnail" + extension;
        const fs::path program = fs::path(kProgram);
        std::vector<std::string> arguments{
            "--ro-bind", "/usr", "/usr", "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
            "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64", "--symlink",
            "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin", "--proc", "/proc", "--dev", "/dev",
            "--chdir", "/", "--setenv", "GIO_USE_VFS", "local", "--unsetenv", "HOME", "--unsetenv",
            "DBUS_SESSION_BUS_ADDRESS", "--unsetenv", "XDG_RUNTIME_DIR", "--unshare-all",
            "--die-with-parent",
            // An installed program lies under /usr; the one under test is bound beside it.
            "--ro-bind", program.parent_path().string(), "/run/reelkeep", "--bind", work.string(),
            "/tmp", "--ro-bind", file.string(), inside,
            "/run/reelkeep/" + program.filename().string(), "-s", std::to_string(size), "-i",
            inside, "-o", "/tmp/gnome-desktop-thumbnailer.png"};
        Task::Options options;
        options.standardError = Task::StandardError::Capture;
        options.watchdog = std::chrono::seconds(60);
        const auto result = Task::run("/usr/bin/bwrap", arguments, options);
        *errors = std::string(result.errorOutput.begin(), result.errorOutput.end());
        const fs::path png = work / "gnome-desktop-thumbnailer.png";
        const auto bytes = result.exitStatus == 0 ? readBytes(png) : std::vector<std::uint8_t>{};
        // Nothing else was written where the program could write.
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(work)) left.insert(entry.path().filename());
        std::set<std::string> expected{fs::path(inside).filename().string()};
        if (result.exitStatus == 0) expected.insert(png.filename());
        EXPECT_EQ(left, expected);
        fs::remove_all(work);
        return bytes;
    }

    test::TemporaryDirectory folder_;
};

TEST_F(ThumbnailerSandbox, RunsAsGNOMERunsItAndIsFiledInTheCache) {
    const fs::path file = media("Ferien am Meer – Ålesund 2015.mp4");
    std::string errors;
    const auto bytes = runSandboxed(file, 256, &errors);
    ASSERT_FALSE(bytes.empty()) << errors;
    EXPECT_EQ(errors, "");
    const auto png = ThumbnailPNG::decode(bytes);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 256);
    EXPECT_EQ(png->text("Thumb::URI"), "file:///tmp/gnome-desktop-file-to-thumbnail.mp4");
    EXPECT_EQ(png->text("Thumb::Movie::Length"), "10");

    // The desktop files it for the real file: the URI and the time of the file outside the
    // sandbox, under $XDG_CACHE_HOME/thumbnails/large/, named by the MD5 of the URI.
    const std::string uri = fileURI(file);
    ThumbnailPNG::Texts texts{{"Thumb::URI", uri}, {"Thumb::MTime", mtimeOf(file)}};
    for (const auto& text : png->texts)
        if (text.first != "Thumb::URI" && text.first != "Thumb::MTime") texts.push_back(text);
    const auto picture = Image::fromPixels(png->width, png->height, Image::PixelLayout::RGB,
                                           png->rgb, static_cast<std::size_t>(png->width) * 3);
    ASSERT_TRUE(picture);
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1);
    const fs::path cache = folder_.path() / "cache";
    const fs::path filed = cache / "thumbnails" / "large" / (std::string(md5) + ".png");
    g_free(md5);
    fs::create_directories(filed.parent_path());
    {
        const auto encoded = ThumbnailPNG::encode(*picture, texts);
        std::ofstream(filed, std::ios::binary)
            .write(reinterpret_cast<const char*>(encoded.data()),
                   static_cast<std::streamsize>(encoded.size()));
    }

    // What a file manager reads back to decide that the thumbnail is fresh.
    const auto reread = ThumbnailPNG::decode(readBytes(filed));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->text("Thumb::URI"), uri);
    EXPECT_EQ(reread->text("Thumb::MTime"), mtimeOf(file));
    EXPECT_EQ(reread->text("Thumb::Image::Width"), "320");
    EXPECT_EQ(reread->text("Thumb::Image::Height"), "240");
    EXPECT_LE(std::max(reread->width, reread->height), 256);
}

TEST_F(ThumbnailerSandbox, FailsAloneInTheSandbox) {
    std::string errors;
    EXPECT_TRUE(runSandboxed(media("damaged.mp4"), 256, &errors).empty());
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
}  // namespace reelkeep
