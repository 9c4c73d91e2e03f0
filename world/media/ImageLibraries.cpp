#include "world/media/ImageLibraries.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
// After jpeglib.h: the message codes, by which scans and markers are counted.
#include <jerror.h>
#include <png.h>
#include <zlib.h>

namespace {

// --- PNG through libpng, its progressive reader. Its limits: the image's sides
// (png_set_user_limits), the memory of one chunk (png_set_chunk_malloc_max), the chunks it
// stores (png_set_chunk_cache_max). Every ancillary chunk but tRNS is skipped unread (text,
// colour profiles: nothing a texture needs), so no chunk is inflated but the image data, and
// that only as far as the image's rows: the progressive reader stops inflating after the
// last row, where the sequential one would inflate whatever follows. The rest of the file
// is still read up to the end chunk, every chunk's checksum checked, which costs no more
// than the file's size. So the work is bounded by the file's size and the image's pixels,
// and the same file is accepted or refused the same way on any machine.

struct PngDecode {
    DecodedImage* image = nullptr;
    std::size_t pixelBytes = 3;
    bool complete = false; // the end chunk is read, every chunk before it checked
    std::string error;
};

// Ends the decode with `why` as the reason. The jump skips destructors: no object of the
// frames it leaves may own memory, so reasons are composed in `error` itself.
[[noreturn]] void pngFail(png_structp png, const char* why)
{
    auto* decode = static_cast<PngDecode*>(png_get_progressive_ptr(png));
    if (decode->error.empty())
        decode->error = why;
    png_longjmp(png, 1);
}

void pngError(png_structp png, png_const_charp message)
{
    auto* decode = static_cast<PngDecode*>(png_get_progressive_ptr(png));
    if (decode->error.empty()) {
        decode->error = "is not a readable PNG: ";
        decode->error += message;
    }
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngInfo(png_structp png, png_infop info)
{
    auto* decode = static_cast<PngDecode*>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (!withinTextureBounds(width, height, decode->error))
        png_longjmp(png, 1);
    // As the engine reads a PNG: 8 bits a channel, RGB, alpha when the image has any.
    png_set_strip_16(png);
    png_set_packing(png);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || transparency;
    if (alpha)
        png_set_bgr(png); // A8R8G8B8 lies in memory as B, G, R, A
    png_set_interlace_handling(png);
    // The row size after the conversions above, not the file's own.
    png_read_update_info(png, info);
    decode->pixelBytes = alpha ? 4 : 3;
    if (png_get_rowbytes(png, info) != width * decode->pixelBytes)
        pngFail(png, "has a PNG layout that is not read");
    DecodedImage& image = *decode->image;
    image.width = width;
    image.height = height;
    image.layout = alpha ? PixelLayout::A8R8G8B8 : PixelLayout::R8G8B8;
    image.pixels.assign(std::size_t(width) * height * decode->pixelBytes, 0);
}

void pngRow(png_structp png, png_bytep row, png_uint_32 number, int)
{
    auto* decode = static_cast<PngDecode*>(png_get_progressive_ptr(png));
    DecodedImage& image = *decode->image;
    if (number >= image.height)
        pngFail(png, "is not a readable PNG: a row past the image");
    if (row)
        png_progressive_combine_row(
            png, image.pixels.data() + std::size_t(number) * image.width * decode->pixelBytes, row);
}

void pngEnd(png_structp png, png_infop)
{
    static_cast<PngDecode*>(png_get_progressive_ptr(png))->complete = true;
}

// The reader above stops inflating after the last row, so the zlib checksum at the end of
// the image data is never seen. Inflated here again up to a little past what the rows need:
// a stream that ends there is checked, adler32 included; one that goes on (data past the
// rows, which nothing reads) is left unread, so this costs no more than the rows.
bool pngDataChecksumHolds(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
               std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    // The header's facts; the decode above has checked the chunks' layout and checksums.
    const std::uint64_t width = be32(16), height = be32(20);
    const unsigned depth = bytes[24], colour = bytes[25], interlace = bytes[28];
    const unsigned channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : 4;
    const std::uint64_t bits = std::uint64_t(depth) * channels;
    const auto rowsBytes = [&](std::uint64_t w, std::uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    std::uint64_t expected = 0;
    if (interlace == 0) {
        expected = rowsBytes(width, height);
    } else {
        static const unsigned x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
        static const unsigned dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p)
            expected += rowsBytes(width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0,
                                  height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0);
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        reason = "cannot be decoded: no memory for zlib";
        return false;
    }
    unsigned char scratch[1 << 16];
    const std::uint64_t most = expected + sizeof scratch;
    std::uint64_t inflated = 0;
    int status = Z_OK;
    for (std::size_t at = 8; at + 12 <= bytes.size() && status == Z_OK && inflated <= most;) {
        const std::uint32_t length = be32(at);
        const bool idat = std::memcmp(&bytes[at + 4], "IDAT", 4) == 0;
        const std::size_t data = at + 8;
        if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0 || length > bytes.size() - data)
            break;
        at = data + length + 4;
        if (!idat)
            continue;
        stream.next_in = const_cast<Bytef*>(&bytes[data]);
        stream.avail_in = length;
        while (stream.avail_in > 0 && status == Z_OK && inflated <= most) {
            stream.next_out = scratch;
            stream.avail_out = sizeof scratch;
            status = inflate(&stream, Z_NO_FLUSH);
            inflated += sizeof scratch - stream.avail_out;
        }
    }
    inflateEnd(&stream);
    if ((status == Z_STREAM_END && inflated >= expected) || (status == Z_OK && inflated > most))
        return true;
    reason = status == Z_DATA_ERROR
                 ? "is a damaged PNG: its image data fails its zlib checksum"
                 : "ends its PNG image data after " + std::to_string(inflated) + " of the " +
                       std::to_string(expected) + " bytes its rows need (truncated)";
    return false;
}

} // namespace

bool decodePng(const std::vector<unsigned char>& bytes, DecodedImage& image, std::string& reason)
{
    PngDecode decode;
    decode.image = &image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) {
        reason = "cannot be decoded: no memory for the PNG decoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Nothing that a jump would skip is constructed past this point.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        reason = decode.error.empty() ? "is not a readable PNG" : decode.error;
        return false;
    }
    png_set_user_limits(png, kMaxTextureSide, kMaxTextureSide);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_set_chunk_cache_max(png, 32);
    // Negative count: every chunk libpng knows but the critical ones and tRNS.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_progressive_read_fn(png, &decode, pngInfo, pngRow, pngEnd);
    const std::size_t kPiece = 64u << 10;
    for (std::size_t at = 0; at < bytes.size() && !decode.complete; at += kPiece)
        png_process_data(png, info, const_cast<png_bytep>(bytes.data() + at),
                         std::min(kPiece, bytes.size() - at));
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decode.complete) {
        reason = "ends inside its PNG image (truncated)";
        return false;
    }
    return pngDataChecksumHolds(bytes, reason);
}

namespace {

// --- JPEG through libjpeg-turbo. Its limits: the memory of its own buffers
// (max_memory_to_use), the image's sides and pixels checked from the header before any
// pixel is decoded; every warning (corrupt or missing data, which the library would fill
// in) refuses the file; scans and markers are counted from the library's own messages. The
// work is thus bounded by pixels x scans, the same on any machine under any load.

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char error[JMSG_LENGTH_MAX + 128];
    int scans = 0, markers = 0;
};

JpegErrors& errorsOf(j_common_ptr info) { return *reinterpret_cast<JpegErrors*>(info->err); }

[[noreturn]] void jpegFail(j_common_ptr info, const char* why)
{
    JpegErrors& errors = errorsOf(info);
    if (!errors.error[0])
        std::snprintf(errors.error, sizeof errors.error, "%s", why);
    std::longjmp(errors.jump, 1);
}

void jpegErrorExit(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    char why[JMSG_LENGTH_MAX + 64];
    std::snprintf(why, sizeof why, "is not a readable JPEG: %s", message);
    jpegFail(info, why);
}

void jpegMessage(j_common_ptr info, int level)
{
    JpegErrors& errors = errorsOf(info);
    const int code = info->err->msg_code;
    if (level < 0) {
        // A warning: data the library would skip or make up.
        char message[JMSG_LENGTH_MAX];
        info->err->format_message(info, message);
        char why[JMSG_LENGTH_MAX + 64];
        std::snprintf(why, sizeof why, "is a damaged JPEG (truncated or corrupt): %s", message);
        jpegFail(info, why);
    }
    if (code == JTRC_SOS && ++errors.scans > kMaxJpegScans) {
        char why[64];
        std::snprintf(why, sizeof why, "holds more than %d JPEG scans", kMaxJpegScans);
        jpegFail(info, why);
    }
    if (code == JTRC_MISC_MARKER || code == JTRC_APP0 || code == JTRC_APP14 ||
        code == JTRC_DHT || code == JTRC_DQT || code == JTRC_DRI || code == JTRC_SOF) {
        if (++errors.markers > kMaxImageSegments) {
            char why[64];
            std::snprintf(why, sizeof why, "holds more than %d JPEG segments", kMaxImageSegments);
            jpegFail(info, why);
        }
    }
}

} // namespace

bool decodeJpeg(const std::vector<unsigned char>& bytes, DecodedImage& image,
                std::string& reason)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.emit_message = jpegMessage;
    errors.error[0] = 0;
    // Everything that owns memory is made before the jump can come back here.
    std::vector<unsigned char> cmyk;
    std::string bounds;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        reason = errors.error;
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxJpegDecoderBytes;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!withinTextureBounds(info.image_width, info.image_height, bounds))
        jpegFail(reinterpret_cast<j_common_ptr>(&info), bounds.c_str());
    if (info.arith_code)
        jpegFail(reinterpret_cast<j_common_ptr>(&info),
                 "uses arithmetic coding; only Huffman-coded JPEGs are read");
    if (info.data_precision != 8)
        jpegFail(reinterpret_cast<j_common_ptr>(&info), "is a 12-bit JPEG; only 8-bit ones are read");
    const bool isCmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = isCmyk ? JCS_CMYK : JCS_RGB;
    // As the engine decodes: chroma upsampled by repeating, so textures look as they did.
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    const std::size_t width = info.output_width, height = info.output_height;
    const std::size_t channels = static_cast<std::size_t>(info.output_components);
    image.width = info.output_width;
    image.height = info.output_height;
    image.layout = PixelLayout::R8G8B8;
    image.pixels.resize(width * height * 3);
    if (isCmyk)
        cmyk.resize(width * channels);
    while (info.output_scanline < info.output_height) {
        unsigned char* out = image.pixels.data() + info.output_scanline * width * 3;
        JSAMPROW row = isCmyk ? cmyk.data() : out;
        jpeg_read_scanlines(&info, &row, 1);
        if (isCmyk) {
            // Adobe's inverted CMYK, as the engine converts it: each channel times K.
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned k = cmyk[4 * x + 3];
                for (int c = 0; c < 3; ++c)
                    out[3 * x + c] = static_cast<unsigned char>(cmyk[4 * x + c] * k / 255);
            }
        }
    }
    // Up to the end marker: a file cut short, or corrupt past the image, is refused.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}
