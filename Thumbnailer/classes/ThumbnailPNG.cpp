#include "Thumbnailer/classes/ThumbnailPNG.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace reelkeep {

namespace {

// Every row Paeth-filtered, the result packed as runs (zlib's Z_RLE): a 256-pixel thumbnail of a
// photograph is written in half the time of zlib's level 3 with libpng's choice of filter for
// each row (2.6 ms against 4.9), and its file comes out 2 to 5 % smaller; with level 6, the
// default, it would be 1 % smaller again and take four times as long.
constexpr int kCompressionLevel = 1;  // Z_RLE looks no further for matches at any level
constexpr int kCompressionStrategy = Z_RLE;
// At most this much memory for one chunk read back (text chunks are small).
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// libpng reports through these; an error jumps back to the setjmp of the call in progress.
void warnNothing(png_structp, png_const_charp) {}
[[noreturn]] void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

void readBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->bytes.size() - reader->position < length) png_error(png, "the file ends early");
    std::memcpy(data, reader->bytes.data() + reader->position, length);
    reader->position += length;
}

void collectTexts(png_structp png, png_infop info, ThumbnailPNG::Texts& texts) {
    png_textp text = nullptr;
    int count = 0;
    if (png_get_text(png, info, &text, &count) <= 0) return;
    for (int i = 0; i < count; ++i)
        texts.emplace_back(text[i].key ? text[i].key : "",
                           text[i].text ? std::string(text[i].text, text[i].text_length) : "");
}

// The libpng part of encoding; every object it touches lives in the caller, so that a jump
// out of libpng skips no destructor.
bool writePNG(const Image& picture, std::vector<png_text>& texts, std::vector<png_bytep>& rows,
              std::vector<std::uint8_t>& out) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, warnNothing);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_compression_level(png, kCompressionLevel);
    png_set_compression_strategy(png, kCompressionStrategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()),
                 static_cast<png_uint_32>(picture.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool readPNG(Reader& reader, ThumbnailPNG::Decoded& decoded, std::vector<std::uint8_t>& rgb,
             std::vector<png_bytep>& rows) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, warnNothing);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_infop end = info ? png_create_info_struct(png) : nullptr;
    if (!info || !end || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    png_set_read_fn(png, &reader, readBytes);
    png_set_user_limits(png, ThumbnailPNG::kMaxReadSide, ThumbnailPNG::kMaxReadSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    // The rows as stored, each with its filter byte, are what the compressed data unpacks to.
    const double stored =
        (static_cast<double>(png_get_rowbytes(png, info)) + 1) * png_get_image_height(png, info);
    if (stored / ThumbnailPNG::kMaxExpansion > static_cast<double>(reader.bytes.size()))
        png_error(png, "more pixels than the file can hold");
    // Any PNG comes out as 8-bit RGB.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3)
        png_error(png, "not 8-bit RGB");
    rgb.resize(static_cast<std::size_t>(width) * 3 * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgb.data() + std::size_t{y} * width * 3;
    png_read_image(png, rows.data());
    png_read_end(png, end);
    decoded.width = static_cast<int>(width);
    decoded.height = static_cast<int>(height);
    collectTexts(png, info, decoded.texts);
    collectTexts(png, end, decoded.texts);
    png_destroy_read_struct(&png, &info, &end);
    return true;
}

}  // namespace

std::string ThumbnailPNG::Decoded::text(const std::string& key) const {
    for (const auto& [k, v] : texts)
        if (k == key) return v;
    return {};
}

std::vector<std::uint8_t> ThumbnailPNG::encode(const Image& picture, const Texts& texts) {
    if (picture.empty()) return {};
    std::vector<png_text> chunks;
    for (const auto& [key, value] : texts) {
        if (key.empty() || key.size() > 79) return {};
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<char*>(key.c_str());
        chunk.text = const_cast<char*>(value.c_str());
        chunk.text_length = value.size();
        chunks.push_back(chunk);
    }
    // Our pixels are A, R, G, B, opaque: the colour as it stands, without the alpha.
    const auto width = static_cast<std::size_t>(picture.width());
    std::vector<std::uint8_t> rgb(width * 3 * static_cast<std::size_t>(picture.height()));
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const std::uint8_t* from = picture.pixels().data() + y * picture.bytesPerRow();
        std::uint8_t* to = rgb.data() + y * width * 3;
        for (std::size_t x = 0; x < width; ++x, from += 4, to += 3) {
            to[0] = from[1];
            to[1] = from[2];
            to[2] = from[3];
        }
        rows[y] = rgb.data() + y * width * 3;
    }
    std::vector<std::uint8_t> out;
    out.reserve(rgb.size() / 2 + 1024);
    if (!writePNG(picture, chunks, rows, out)) return {};
    return out;
}

std::optional<ThumbnailPNG::Decoded> ThumbnailPNG::decode(std::span<const std::uint8_t> bytes) {
    Reader reader{bytes};
    Decoded decoded;
    std::vector<std::uint8_t> rgb;
    std::vector<png_bytep> rows;
    if (!readPNG(reader, decoded, rgb, rows)) return std::nullopt;
    decoded.rgb = std::move(rgb);
    return decoded;
}

}  // namespace reelkeep
