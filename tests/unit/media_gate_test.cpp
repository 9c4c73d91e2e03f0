// The media gate: what it lets through the engine loads, what would crash, hang or exhaust
// the engine it refuses; files are read without blocking, within bounds, and never changed.
#include "support/CraftedMedia.h"
#include "support/HeadlessWorld.h"
#include "support/NullDevice.h"

#include "base/Device.h"
#include "world/media/GateImages.h"
#include "world/media/GateMeshes.h"
#include "world/media/LoadChecked.h"
#include "world/media/ReadFiles.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace irr;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// Reads in binary mode so nothing is translated. A file that cannot be opened gives an empty
// vector, so a missing file shows up as a failed comparison and not as an exception.
Bytes fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Little-endian, as BMP headers are. Overwrites bytes already there and does not grow the vector,
// so `at + 1` must lie inside it; bits above the low 16 are dropped. 0x1234 is stored as 34 12.
void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
// Big-endian, for JPEG segments and PNG chunks: 0x1234 is stored as 12 34. The same precondition
// holds as for put16.
void putBE16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = (v >> 8) & 0xFF;
    b[at + 1] = v & 0xFF;
}
void putBE32(Bytes& b, std::size_t at, std::uint32_t v)
{
    putBE16(b, at, v >> 16);
    putBE16(b, at + 2, v & 0xFFFF);
}

// An uncompressed bottom-up BMP: 54-byte header, `paletteEntries` colours, rows of `fill`.
Bytes bmp(std::int32_t width, std::int32_t height, std::uint32_t bits,
          std::uint32_t paletteEntries = 0, unsigned char fill = 0)
{
    // BMP rows are padded to four bytes. Five pixels of 4 bits are 20 bits, (20 + 31) / 32 * 4 = 4
    // bytes; 64 pixels of 24 bits are 1536 bits, 192 bytes a row, so 64 rows take the 12288 bytes
    // the refusal cases below expect.
    const std::uint32_t rowBytes = (width * bits + 31) / 32 * 4;
    const std::uint32_t offset = 54 + 4 * paletteEntries;
    // A negative height marks a top-down image: the buffer is sized by its absolute value, while
    // the header below keeps the sign.
    Bytes b(offset + rowBytes * std::abs(height), fill);
    // Clears header and palette again so that `fill` stays in the pixel rows alone. Fields not set
    // below therefore read zero, among them the compression (none) and the count of colours used,
    // so the palette's length shows only in the pixel offset.
    std::fill(b.begin(), b.begin() + offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, width);
    put32(b, 22, height);
    put16(b, 26, 1);
    put16(b, 28, bits);
    put32(b, 34, rowBytes * height);
    return b;
}

// Where a JPEG's frame header (SOF0 to SOF2) begins: its marker's offset.
std::size_t jpegFrameAt(const Bytes& b)
{
    // Starts past the two-byte start marker and hops from segment to segment. A segment's
    // big-endian length counts its own two bytes but not the marker, so one of length 16 at offset
    // 2 leads to 2 + 2 + 16 = 20. Without a frame header the result is merely where the walk
    // stopped, so callers must pass a JPEG that has one.
    std::size_t at = 2;
    while (at + 4 <= b.size() && !(b[at + 1] >= 0xC0 && b[at + 1] <= 0xC2))
        at += 2 + (b[at + 2] << 8 | b[at + 3]);
    return at;
}

// The committed media as bytes.
Bytes media(const char* name) { return fileBytes(fs::path(CRATEFALL_MEDIA_DIR) / name); }

// The engine on its null driver, to show that what the gate passes the engine loads.
class Engine {
public:
    IrrlichtDevice* operator->() const { return engine_.get(); }

    // The engine's own decoding of `bytes` as an image of file name `name`; null if none.
    video::IImage* createImage(Bytes bytes, const char* name)
    {
        // The last argument leaves the buffer with the caller: `bytes` is this function's own copy
        // and outlives the file object, which is dropped before returning.
        io::IReadFile* file = engine_->getFileSystem()->createMemoryReadFile(
            bytes.data(), static_cast<s32>(bytes.size()), name, false);
        // The image comes with a reference that passes to the caller, who must drop it when it is
        // not null.
        video::IImage* image = engine_->getVideoDriver()->createImageFromFile(file);
        file->drop();
        return image;
    }

    // Loads `bytes` as a ".x" mesh; its triangles in frame 0, -1 when it does not load.
    long loadMesh(Bytes bytes)
    {
        // The scene manager caches meshes by file name, so a repeated name would hand back an
        // earlier mesh instead of parsing these bytes. The counter is static to keep names
        // distinct across Engine objects too.
        static int count = 0;
        const std::string name = "gate-" + std::to_string(count++) + ".x";
        io::IReadFile* file = engine_->getFileSystem()->createMemoryReadFile(
            bytes.data(), static_cast<s32>(bytes.size()), name.c_str(), false);
        // The mesh belongs to the scene manager's cache, so it is not dropped here, unlike the
        // file.
        scene::IAnimatedMesh* mesh = engine_->getSceneManager()->getMesh(file);
        file->drop();
        if (!mesh)
            return -1;
        // Adds up all mesh buffers, since the loader splits a mesh by material. A mesh without a
        // first frame counts as 0, which keeps it apart from the -1 of a failed load.
        long triangles = 0;
        scene::IMesh* frame = mesh->getMesh(0);
        for (u32 b = 0; frame && b < frame->getMeshBufferCount(); ++b)
            triangles += frame->getMeshBuffer(b)->getIndexCount() / 3;
        return triangles;
    }

private:
    NullDevice engine_;
};

// Small images written by the engine's own writers, as a user's tool would write them.
Bytes engineWritten(Engine& engine, const char* extension)
{
    // The process id keeps test processes running side by side from overwriting each other's file.
    // The extension also tells the engine which of its image writers to use.
    const fs::path path = fs::temp_directory_path() /
                          ("cratefall-gate-" + std::to_string(::getpid()) + extension);
    video::IImage* image = engine->getVideoDriver()->createImage(
        video::ECF_R8G8B8, core::dimension2d<u32>(16, 8));
    image->fill(video::SColor(255, 200, 120, 40));
    engine->getVideoDriver()->writeImageToFile(image, path.string().c_str());
    image->drop();
    Bytes bytes = fileBytes(path);
    fs::remove(path);
    return bytes;
}

// The mesh block is deliberately left open so that callers can add child blocks before the closing
// brace. It holds four corners of a flat square and two triangles, (0,1,2) and (1,3,2), which is
// why the unadorned mesh counts as 2 triangles.
const char kHeader[] = "xof 0303txt 0032\n";
const char kCubeMesh[] = "Mesh Cube {\n"
                     " 4; 0.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;, 1.0;1.0;0.0;;\n"
                     " 2; 3;0,1,2;, 3;1,3,2;;\n";

// Still lacks its closing brace: the refusal cases use it as it is for a mesh left open, or close
// it themselves and append further objects.
const std::string kCube = std::string(kHeader) + kCubeMesh;

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The cube mesh with `children` in its block; with the file header unless `alone`.
std::string withMesh(const std::string& children, bool alone = false)
{
    // Supplies the brace that kCubeMesh leaves out. The `alone` form is for placing the mesh
    // inside or after other objects, where a second file header would be wrong.
    return (alone ? kCubeMesh : kCube) + children + "}\n";
}

} // namespace

TEST(MediaGate, DecodesEveryAcceptedFormatToThePixelsTheEngineWouldMake)
{
    Engine engine;
    ASSERT_NE(engine.operator->(), nullptr);
    const int kCompareNothing = -1;
    const struct {
        const char* what;
        Bytes bytes;
        u32 width;
        int tolerance; // largest difference of a channel from the engine's own decoding
    } accepted[] = {
        {"wall.bmp", media("wall.bmp"), 256, 0},
        {"ground.jpg", media("ground.jpg"), 1024, 0},
        {"box.jpg", media("box.jpg"), 256, 0},
        {"a BMP of the engine", engineWritten(engine, ".bmp"), 16, 0},
        {"a JPEG of the engine", engineWritten(engine, ".jpg"), 16, 0},
        {"a PNG of the engine", engineWritten(engine, ".png"), 16, 0},
        // The engine makes 16-bit pixels of palette images; the gate keeps 8 bits a channel.
        {"a 4-bit BMP with its 16 colours", bmp(5, 3, 4, 16, 0xFF), 5, 8},
        {"an 8-bit BMP with a short palette its pixels keep to", bmp(4, 4, 8, 3, 2), 4, 8},
        {"a 1-bit BMP without a palette, black and white", bmp(9, 2, 1), 9, kCompareNothing},
        // Crafted to cost the engine's loader minutes; the gate reads the image and no more.
        {"a PNG whose data goes on for 32 GiB past the image",
         craftedMedia("wall-long-zlib.png", kMaxImageFileBytes), 16, kCompareNothing},
        {"a PNG after 1100 text chunks of 8 MB each",
         craftedMedia("wall-ztxt.png", kMaxImageFileBytes), 16, kCompareNothing},
        // As large as a texture may be, in as many scans as the gate takes: bounded by its
        // pixels and scans, it is accepted however long a loaded machine takes to decode it.
        {"a progressive JPEG of 2048 x 2048 pixels in 32 scans", progressiveJpeg(2048), 2048,
         kCompareNothing},
    };
    for (const auto& image : accepted) {
        SCOPED_TRACE(image.what);
        ASSERT_LE(image.bytes.size(), kMaxImageFileBytes);
        std::string reason;
        DecodedImage decoded;
        ASSERT_TRUE(decodeImageBytes(image.bytes, decoded, reason)) << reason;
        EXPECT_EQ(decoded.width, image.width);
        if (image.tolerance == kCompareNothing)
            continue;
        const video::ECOLOR_FORMAT format =
            decoded.layout == PixelLayout::A8R8G8B8   ? video::ECF_A8R8G8B8
            : decoded.layout == PixelLayout::A1R5G5B5 ? video::ECF_A1R5G5B5
                                                      : video::ECF_R8G8B8;
        video::IImage* ours = engine->getVideoDriver()->createImageFromData(
            format, core::dimension2d<u32>(decoded.width, decoded.height),
            decoded.pixels.data(), true, false);
        video::IImage* theirs = engine.createImage(image.bytes, "gate.bmp");
        ASSERT_NE(theirs, nullptr);
        ASSERT_EQ(theirs->getDimension(), ours->getDimension());
        int largest = 0;
        for (u32 y = 0; y < decoded.height; ++y)
            for (u32 x = 0; x < decoded.width; ++x) {
                const video::SColor a = ours->getPixel(x, y), b = theirs->getPixel(x, y);
                for (int c = 0; c < 4; ++c)
                    largest = std::max(largest, std::abs(static_cast<int>(a.color >> 8 * c & 255) -
                                                         static_cast<int>(b.color >> 8 * c & 255)));
            }
        EXPECT_LE(largest, image.tolerance);
        ours->drop();
        theirs->drop();
    }
}

namespace {

// PNGs of every kind the format allows, made here as an image tool writes them: 13 x 11
// pixels of a pattern of samples, each row unfiltered, the data deflated by zlib.
struct PngKind {
    const char* what;
    int colour; // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int depth;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk (palette images)
};

constexpr std::uint32_t kPngWidth = 13, kPngHeight = 11;

int pngChannels(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// Sample c of pixel (x, y), as stored: below 2^depth.
std::uint32_t pngSample(const PngKind& kind, std::uint32_t x, std::uint32_t y, int c)
{
    const std::uint32_t levels = 1u << kind.depth;
    return (x * 7 + y * 13 + c * 5) * (kind.depth == 16 ? 2731u : 1u) % levels;
}

// The palette's colour and opacity of index i.
unsigned char paletteChannel(std::uint32_t i, int c)
{
    const unsigned factor[] = {37, 91, 53};
    return c < 3 ? static_cast<unsigned char>(i * factor[c] % 256)
                 : static_cast<unsigned char>(255 - i * 5 % 256);
}

// What the gate must decode pixel (x, y) to: 8 bits of R, G, B and A.
std::array<unsigned, 4> pngExpected(const PngKind& kind, std::uint32_t x, std::uint32_t y)
{
    const auto eight = [&](std::uint32_t v) {
        return kind.depth == 16 ? v >> 8 : kind.depth < 8 ? v * 255 / ((1u << kind.depth) - 1) : v;
    };
    if (kind.colour == 3) {
        const std::uint32_t i = pngSample(kind, x, y, 0);
        return {paletteChannel(i, 0), paletteChannel(i, 1), paletteChannel(i, 2),
                kind.transparency ? paletteChannel(i, 3) : 255u};
    }
    const int channels = pngChannels(kind.colour);
    const bool alpha = kind.colour == 4 || kind.colour == 6;
    std::array<unsigned, 4> rgba{};
    for (int c = 0; c < 3; ++c)
        rgba[c] = eight(pngSample(kind, x, y, channels >= 3 ? c : 0));
    rgba[3] = alpha ? eight(pngSample(kind, x, y, channels - 1)) : 255u;
    return rgba;
}

void pngChunk(Bytes& png, const char* type, const Bytes& data)
{
    const std::size_t at = png.size();
    png.resize(at + 8);
    putBE32(png, at, static_cast<std::uint32_t>(data.size()));
    std::memcpy(&png[at + 4], type, 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, &png[at + 4], static_cast<uInt>(data.size() + 4));
    png.resize(png.size() + 4);
    putBE32(png, png.size() - 4, static_cast<std::uint32_t>(crc));
}

// The raw rows of the sub-image of pixels (x0 + i dx, y0 + j dy), each with filter byte 0.
void pngRows(const PngKind& kind, std::uint32_t x0, std::uint32_t y0, std::uint32_t dx,
             std::uint32_t dy, Bytes& raw)
{
    const int channels = pngChannels(kind.colour);
    for (std::uint32_t y = y0; y < kPngHeight; y += dy) {
        if (x0 >= kPngWidth)
            break;
        raw.push_back(0);
        unsigned bits = 0, filled = 0;
        for (std::uint32_t x = x0; x < kPngWidth; x += dx) {
            for (int c = 0; c < channels; ++c) {
                const std::uint32_t v = pngSample(kind, x, y, c);
                if (kind.depth == 16) {
                    raw.push_back(static_cast<unsigned char>(v >> 8));
                    raw.push_back(static_cast<unsigned char>(v));
                } else if (kind.depth == 8) {
                    raw.push_back(static_cast<unsigned char>(v));
                } else {
                    bits = bits << kind.depth | v;
                    filled += kind.depth;
                    if (filled == 8) {
                        raw.push_back(static_cast<unsigned char>(bits));
                        bits = filled = 0;
                    }
                }
            }
        }
        if (filled > 0)
            raw.push_back(static_cast<unsigned char>(bits << (8 - filled)));
    }
}

// The whole file; `spoil` may change the deflated image data before it is written.
Bytes craftedPng(const PngKind& kind, const std::function<void(Bytes&)>& spoil = {})
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header(13, 0);
    putBE32(header, 0, kPngWidth);
    putBE32(header, 4, kPngHeight);
    header[8] = static_cast<unsigned char>(kind.depth);
    header[9] = static_cast<unsigned char>(kind.colour);
    header[12] = kind.interlaced ? 1 : 0;
    pngChunk(png, "IHDR", header);
    if (kind.colour == 3) {
        Bytes palette, opacity;
        for (std::uint32_t i = 0; i < (1u << kind.depth); ++i) {
            for (int c = 0; c < 3; ++c)
                palette.push_back(paletteChannel(i, c));
            opacity.push_back(paletteChannel(i, 3));
        }
        pngChunk(png, "PLTE", palette);
        if (kind.transparency)
            pngChunk(png, "tRNS", opacity);
    }
    Bytes raw;
    if (!kind.interlaced) {
        pngRows(kind, 0, 0, 1, 1, raw);
    } else {
        const std::uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
        const std::uint32_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p)
            pngRows(kind, x0[p], y0[p], dx[p], dy[p], raw);
    }
    uLongf deflatedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes deflated(deflatedSize);
    compress(deflated.data(), &deflatedSize, raw.data(), static_cast<uLong>(raw.size()));
    deflated.resize(deflatedSize);
    if (spoil)
        spoil(deflated);
    pngChunk(png, "IDAT", deflated);
    pngChunk(png, "IEND", {});
    return png;
}

} // namespace

// Every colour type and depth the format has, interlaced or not: decoded to the same
// 8-bit pixels (gamma aside) that the engine's loader made of them.
TEST(MediaGate, DecodesEveryKindOfPng)
{
    const PngKind kinds[] = {
        {"grey, 1 bit", 0, 1},          {"grey, 2 bits", 0, 2},
        {"grey, 4 bits", 0, 4},         {"grey, 8 bits", 0, 8},
        {"grey, 16 bits", 0, 16},       {"grey and alpha, 8 bits", 4, 8},
        {"grey and alpha, 16 bits", 4, 16}, {"palette, 1 bit", 3, 1},
        {"palette, 2 bits", 3, 2},      {"palette, 4 bits", 3, 4},
        {"palette, 8 bits", 3, 8},      {"palette with transparency", 3, 8, false, true},
        {"RGB, 8 bits", 2, 8},          {"RGB, 16 bits", 2, 16},
        {"RGBA, 8 bits", 6, 8},         {"RGBA, 16 bits", 6, 16},
        {"interlaced grey, 1 bit", 0, 1, true}, {"interlaced palette", 3, 4, true},
        {"interlaced RGB, 16 bits", 2, 16, true}, {"interlaced RGBA, 16 bits", 6, 16, true},
    };
    for (const PngKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        std::string reason;
        DecodedImage image;
        ASSERT_TRUE(decodeImageBytes(craftedPng(kind), image, reason)) << reason;
        ASSERT_EQ(image.width, kPngWidth);
        ASSERT_EQ(image.height, kPngHeight);
        const bool alpha = image.layout == PixelLayout::A8R8G8B8;
        EXPECT_EQ(alpha, kind.colour == 4 || kind.colour == 6 || kind.transparency);
        const std::size_t bytes = alpha ? 4 : 3;
        int wrong = 0;
        for (std::uint32_t y = 0; y < kPngHeight; ++y) {
            for (std::uint32_t x = 0; x < kPngWidth; ++x) {
                const unsigned char* p = &image.pixels[(y * kPngWidth + x) * bytes];
                const std::array<unsigned, 4> want = pngExpected(kind, x, y);
                // B, G, R, A with alpha; R, G, B without.
                const std::array<unsigned, 4> got =
                    alpha ? std::array<unsigned, 4>{p[2], p[1], p[0], p[3]}
                          : std::array<unsigned, 4>{p[0], p[1], p[2], 255u};
                wrong += got != want;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels decoded wrong";
    }
}

// The palette of a BMP follows its header at the size the header declares: the later
// headers (108, 124 bytes) put it past byte 54.
TEST(MediaGate, ReadsABmpPaletteAfterTheHeaderSizeItDeclares)
{
    for (const std::uint32_t headerBytes : {40u, 108u, 124u}) {
        SCOPED_TRACE(std::to_string(headerBytes) + "-byte header");
        const std::uint32_t paletteAt = 14 + headerBytes, offset = paletteAt + 2 * 4;
        Bytes b(offset + 4 * 2, 0);
        b[0] = 'B';
        b[1] = 'M';
        put32(b, 2, static_cast<std::uint32_t>(b.size()));
        put32(b, 10, offset);
        put32(b, 14, headerBytes);
        put32(b, 18, 3); // 3 x 2 pixels, 8 bits: rows of 4 bytes
        put32(b, 22, 2);
        put16(b, 26, 1);
        put16(b, 28, 8);
        // Colour 0 a dark blue, colour 1 an orange (B, G, R, unused); every pixel colour 1.
        const unsigned char palette[] = {90, 10, 10, 0, 20, 140, 250, 0};
        std::copy(std::begin(palette), std::end(palette), b.begin() + paletteAt);
        std::fill(b.begin() + offset, b.end(), 1);
        std::string reason;
        DecodedImage image;
        ASSERT_TRUE(decodeImageBytes(b, image, reason)) << reason;
        ASSERT_EQ(image.layout, PixelLayout::R8G8B8);
        for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
            EXPECT_EQ(image.pixels[i], 250);
            EXPECT_EQ(image.pixels[i + 1], 140);
            EXPECT_EQ(image.pixels[i + 2], 20);
        }
    }
}

TEST(MediaGate, RefusesImagesWhoseHeaderDoesNotMatchTheFileOrExceedsTheBounds)
{
    const auto edited = [](Bytes b, const std::function<void(Bytes&)>& edit) {
        edit(b);
        return b;
    };
    const Bytes jpeg = media("box.jpg");
    const std::size_t frame = jpegFrameAt(jpeg);
    Engine engine;
    const Bytes png = engineWritten(engine, ".png");
    Bytes manyScans(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i <= kMaxJpegScans; ++i)
        manyScans.insert(manyScans.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x55});
    manyScans.insert(manyScans.end(), {0xFF, 0xD9});

    const struct {
        const char* what;
        Bytes bytes;
        const char* reason;
    } refused[] = {
        {"a BMP of 100000 x 100000 pixels", edited(media("wall.bmp"), [](Bytes& b) {
             put32(b, 18, 100000);
             put32(b, 22, 100000);
         }), "more than the bound"},
        {"a top-down BMP", bmp(4, -4, 24), "declares 4 x -4 pixels"},
        {"a run-length coded BMP", edited(bmp(4, 4, 8, 256), [](Bytes& b) { put32(b, 30, 1); }),
         "compressed"},
        {"a BMP of 7 bits a pixel", edited(bmp(4, 4, 8, 256), [](Bytes& b) { put16(b, 28, 7); }),
         "7 bits"},
        {"a BMP whose pixels begin inside its header",
         edited(bmp(4, 4, 24), [](Bytes& b) { put32(b, 10, 10); }), "pixel data at byte 10"},
        {"a BMP cut short", edited(bmp(64, 64, 24), [](Bytes& b) {
             put32(b, 34, 0);
             b.resize(1000);
         }), "need 12288"},
        {"a BMP declaring more pixel data than it holds",
         edited(bmp(4, 4, 24), [](Bytes& b) { put32(b, 34, 1u << 30); }), "the file holds"},
        {"a BMP declaring less pixel data than its rows need",
         edited(bmp(64, 64, 24), [](Bytes& b) { put32(b, 34, 16); }), "need 12288"},
        {"a 4-bit BMP using colours its palette lacks", bmp(4, 4, 4, 1, 0xFF),
         "colour 15 of a palette of 1"},
        {"an OS/2 BMP", edited(bmp(4, 4, 24), [](Bytes& b) { put32(b, 14, 12); }),
         "header of 12 bytes"},
        {"a JPEG cut short", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "truncated"},
        {"a JPEG of 65000 x 65000 pixels", edited(jpeg, [&](Bytes& b) {
             putBE16(b, frame + 5, 65000);
             putBE16(b, frame + 7, 65000);
         }), "more than the bound"},
        {"a JPEG segment longer than the file",
         edited(jpeg, [](Bytes& b) { putBE16(b, 4, 0xFFF0); b.resize(2000); }), "truncated"},
        {"an arithmetic-coded JPEG", edited(jpeg, [&](Bytes& b) { b[frame + 1] = 0xC9; }),
         "arithmetic coding"},
        {"a 12-bit JPEG", edited(jpeg, [&](Bytes& b) { b[frame + 4] = 12; }), "precision 12"},
        {"a JPEG of scans after its image", manyScans, "more than one scan"},
        {"a PNG of 100000 x 100000 pixels", edited(png, [](Bytes& b) {
             putBE32(b, 16, 100000);
             putBE32(b, 20, 100000);
             putBE32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));
         }), "IHDR"},
        {"a PNG of 2049 x 2049 pixels", edited(png, [](Bytes& b) {
             putBE32(b, 16, 2049);
             putBE32(b, 20, 2049);
             putBE32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));
         }), "more than the bound"},
        {"a PNG cut inside its image data", Bytes(png.begin(), png.end() - 20), "truncated"},
        {"a PNG chunk longer than the file",
         edited(png, [](Bytes& b) { putBE32(b, 33, 1u << 30); }), "truncated"},
        {"a PNG whose image data stops after half its rows",
         craftedPng({"RGB", 2, 8}, [](Bytes& deflated) {
             // Deflated again from the first half of the rows: a whole stream, too short.
             Bytes raw(kPngHeight / 2 * (1 + 3 * kPngWidth));
             uLongf size = static_cast<uLongf>(raw.size());
             uncompress(raw.data(), &size, deflated.data(), static_cast<uLong>(deflated.size()));
             uLongf out = compressBound(static_cast<uLong>(raw.size()));
             deflated.assign(out, 0);
             compress(deflated.data(), &out, raw.data(), static_cast<uLong>(raw.size()));
             deflated.resize(out);
         }),
         "truncated"},
        {"a PNG whose image data fails its zlib checksum",
         craftedPng({"RGB", 2, 8}, [](Bytes& deflated) { deflated.back() ^= 0x5A; }),
         "zlib checksum"},
        {"an interlaced PNG whose image data fails its zlib checksum",
         craftedPng({"RGBA", 6, 16, true}, [](Bytes& deflated) { deflated.back() ^= 1; }),
         "zlib checksum"},
        {"a PCX image", edited(Bytes(300, 0), [](Bytes& b) { b[0] = 0x0A; b[1] = 5; }),
         "not a BMP, JPEG or PNG"},
        {"seven bytes", Bytes(7, 'B'), "too short"},
    };
    for (const auto& image : refused) {
        SCOPED_TRACE(image.what);
        std::string reason;
        EXPECT_FALSE(checkImageBytes(image.bytes, reason));
        EXPECT_NE(reason.find(image.reason), std::string::npos) << reason;
    }
}

// The gate's triangle count is held against a fixed number and against the engine's own load, so a
// difference in how the two read the text shows up even if the file is accepted.
TEST(MediaGate, PassesTextMeshesTheEngineLoadsAndCountsTheirTriangles)
{
    Engine engine;
    const Bytes levelBytes = media("level.x");
    const std::string level(levelBytes.begin(), levelBytes.end());
    const std::string material = "Material { 1.0;1.0;1.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }";
    const struct {
        const char* what;
        std::string text;
        // Counted after faces are split: a quad gives two triangles, so the case with one face of
        // four corners expects 2.
        std::uint32_t triangles;
    } accepted[] = {
        {"two triangles", withMesh(""), 2},
        {"a quad, normals and texture coordinates",
         "xof 0303txt 0032\nMesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 1; 4;0,1,3,2;;\n"
         " MeshNormals { 1; 0.0;0.0;1.0;; 1; 4;0,0,0,0;; }\n"
         " MeshTextureCoords { 4; 0;0;, 1;0;, 0;1;, 1;1;; } }\n",
         2},
        {"a frame with its matrix, templates, a header and comments",
         "xof 0303txt 0032 // comment\n"
         "template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD n; [...] }\n"
         "Header { 1; 0; 1; }\n# a comment\n"
         "Frame F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n" +
             withMesh("", true) + "}\n",
         2},
        {"two materials, one named and referred to",
         "xof 0303txt 0032\nMaterial Red { 1.0;0.0;0.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n" +
             withMesh("MeshMaterialList { 2; 2; 0, 1;; { Red } " + material + " }\n", true),
         2},
        {"a material list in its compact form",
         withMesh("MeshMaterialList { 1; 1; 0;; " + material + " }\n"), 2},
        {"vertex duplication indices, which the engine skips",
         withMesh("VertexDuplicationIndices { 4; 4; 0, 1, 2, 3;; }\n"), 2},
        {"the committed level", level, 108},
    };
    for (const auto& mesh : accepted) {
        SCOPED_TRACE(mesh.what);
        // A fresh copy, because checkMeshBytes may edit its argument in place. The comparison
        // further down shows that a mesh naming no texture files comes back unchanged.
        Bytes bytes = bytesOf(mesh.text);
        std::string reason;
        MeshFileFacts facts;
        ASSERT_TRUE(checkMeshBytes(bytes, reason, &facts)) << reason;
        EXPECT_EQ(facts.triangles, mesh.triangles);
        EXPECT_EQ(bytes, bytesOf(mesh.text)) << "nothing to blank";
        // Passes the bytes as the gate left them, the same ones whose triangles were just counted.
        EXPECT_EQ(engine.loadMesh(bytes), static_cast<long>(mesh.triangles));
    }
}

// A mesh that names texture files is accepted, but the names are wiped from the bytes. The path to
// an endless device stands for a file the engine must not be led to open.
TEST(MediaGate, BlanksTheTextureFilesAMeshNamesSoTheEngineOpensNone)
{
    Engine engine;
    const std::string text = withMesh(
        "MeshMaterialList { 1; 1; 0;; Material { 1.0;1.0;1.0;1.0;; 5.0; 0.0;0.0;0.0;; "
        "0.0;0.0;0.0;;\n TextureFilename { \"/dev/zero\"; }\n"
        " NormalmapFilename { \"x.png\"; } } }\n");
    Bytes bytes = bytesOf(text);
    std::string reason;
    ASSERT_TRUE(checkMeshBytes(bytes, reason)) << reason;
    // Taken after the check and before the load, so the final comparison covers exactly what
    // loading the mesh adds.
    const u32 textures = engine->getVideoDriver()->getTextureCount();
    const std::string blanked(bytes.begin(), bytes.end());
    // Both the block names and the quoted paths must be gone, for the texture and the normal map
    // alike, since each block name ends in "Filename".
    EXPECT_EQ(blanked.find("Filename"), std::string::npos);
    EXPECT_EQ(blanked.find("/dev/zero"), std::string::npos);
    // Line breaks survive the blanking, so the text keeps its line count.
    EXPECT_EQ(std::count(blanked.begin(), blanked.end(), '\n'),
              std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(engine.loadMesh(bytes), 2);
    EXPECT_EQ(engine->getVideoDriver()->getTextureCount(), textures);
}

TEST(MediaGate, RefusesMeshesTheEngineWouldMisreadOrCrashOn)
{
    std::string nested = "xof 0303txt 0032\n";
    // Opens kMaxMeshNesting + 1 frames, one level more than allowed, with a valid mesh inside. The
    // braces are closed in equal number so that the depth is the one thing wrong.
    for (int i = 0; i <= kMaxMeshNesting; ++i)
        nested += "Frame {\n";
    nested += withMesh("", true);
    for (int i = 0; i <= kMaxMeshNesting; ++i)
        nested += "}\n";
    const std::string material = "Material { 1.0;1.0;1.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }";
    // The cases for one item too many depend on what the cube already contributes. It has a name,
    // so kMaxMeshNamedObjects further named frames exceed that bound by one; it holds no frame, so
    // the frame bound needs kMaxMeshFrames + 1.
    const struct {
        const char* what;
        // A std::string and not a plain pointer, because the zero byte case builds its ending with
        // an explicit length and has to keep the zero inside the text.
        std::string text;
        const char* reason;
    } refused[] = {
        {"a face naming a vertex that does not exist",
         "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,999999;; }\n",
         "names vertex 999999 of 3"},
        {"an absurd vertex count",
         "xof 0303txt 0032\nMesh { 2000000000; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n",
         "2000000000 vertices"},
        {"more vertices declared than the file holds",
         "xof 0303txt 0032\nMesh { 300; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n",
         "expected a vertex coordinate"},
        {"a negative index",
         "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,-1,2;; }\n", "negative"},
        {"a count that is no whole number",
         "xof 0303txt 0032\nMesh { 3.5; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n", "whole number"},
        {"a list ended by one semicolon",
         "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;\n 12; 3;0,1,2;; }\n",
         "at the end of the vertex list"},
        {"a face of two corners",
         "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 2;0,1;; }\n", "2 corners"},
        {"a mesh left open", kCube, "not closed"},
        {"more texture coordinates than vertices",
         withMesh("MeshTextureCoords { 5000; 0;0;, 1;0;, 0;1;, 1;1;; }\n"),
         "5000 texture coordinates"},
        {"a normal that does not exist",
         withMesh("MeshNormals { 1; 0;0;1;; 2; 3;0,0,7;, 3;0,0,0;; }\n"), "names normal 7 of 1"},
        {"normals for fewer faces", withMesh("MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; }\n"),
         "normals for 1 faces of 2"},
        {"a face using a material that does not exist",
         withMesh("MeshMaterialList { 1; 2; 0, 5;; " + material + " }\n"), "material 5 of 1"},
        {"a material list without materials", withMesh("MeshMaterialList { 1; 1; 0;; }\n"),
         "material 0 of 0"},
        {"a material count beyond the bound",
         withMesh("MeshMaterialList { 2000000000; 1; 0;; " + material + " }\n"), "materials"},
        {"a number beyond the bound",
         "xof 0303txt 0032\nMesh { 3; 1e9;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n",
         "beyond the bound"},
        {"a number of more digits than the engine reads",
         "xof 0303txt 0032\nMesh { 3; 0." + std::string(50, '9') +
             ";0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n",
         "not a number"},
        {"frames nested too deep", nested, "deeper than"},
        {"a template holding a block, which the loader would end early",
         "xof 0303txt 0032\ntemplate T { <guid> { } " + withMesh("", true) + "}\n",
         "template holds a block"},
        {"a zero byte", std::string(kCube) + std::string("}\0\n", 3), "zero byte"},
        {"an animation", withMesh("") + "AnimationSet A { }\n", "'AnimationSet'"},
        {"skin weights", withMesh("SkinWeights { \"F\"; 0; ; ; }\n"), "'SkinWeights'"},
        {"a binary file", "xof 0303bin 0032\x01\x00\x04\x00\x00\x00Mesh", "binary"},
        {"a compressed file", "xof 0303tzip0032 compressed", "compressed"},
        {"a header cut short", "xof 0303txt 003", "too short"},
        {"no triangles", "xof 0303txt 0032\nMesh { 0;; 0;; }\n", "no triangles"},
        {"text ending in a number",
         "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2", "ends inside a number"},
        // What the engine's loader would spend too long or too much memory on.
        {"one frame too many", kCube + "}\n" + repeat("Frame { }\n", kMaxMeshFrames + 1),
         "frames"},
        {"one named object too many", kCube + "}\n" + repeat("Frame F { }\n", kMaxMeshNamedObjects),
         "names more than"},
        {"one mesh buffer too many",
         kCube + "}\n" + repeat("Mesh { 0;; 0;; MeshMaterialList { 4; 0;; " + material + material +
                                    material + material + "} }\n",
                                kMaxMeshBuffers / 4),
         "mesh buffers"},
        {"one material reference too many",
         withMesh("MeshMaterialList { 1; 1; 0;; " + material +
                  repeat("{ Unknown }\n", kMaxMaterialReferences + 1) + "}\n"),
         "refers to named materials"},
        {"a word one character too long",
         kCube + "}\nFrame " + std::string(kMaxMeshWordBytes + 1, 'w') + " { }\n",
         "word of more than"},
    };
    for (const auto& mesh : refused) {
        SCOPED_TRACE(mesh.what);
        Bytes bytes = bytesOf(mesh.text);
        // Kept for the last check of the round: a refused mesh must come back exactly as it went
        // in, even though an accepted one may be edited.
        const Bytes before = bytes;
        std::string reason;
        EXPECT_FALSE(checkMeshBytes(bytes, reason));
        EXPECT_NE(reason.find(mesh.reason), std::string::npos) << reason;
        EXPECT_EQ(bytes, before);
    }
}

// Four levels each go past one limit while their size stays within the file bound. The fifth sits
// at the limits and must pass, so a bound that is off by one in the strict direction would be
// noticed.
TEST(MediaGate, RefusesLevelsCraftedToStarveTheEngineAndPassesOneAtEveryBound)
{
    const struct {
        const char* kind;
        const char* reason; // null: accepted
    } levels[] = {
        {"level-faceless-materials.x", "mesh buffers"},
        {"level-named-frames.x", "frames"},
        {"level-unmatched-references.x", "names more than"},
        {"level-long-word.x", "word of more than"},
        {"level-at-the-bounds.x", nullptr},
    };
    Engine engine;
    for (const auto& level : levels) {
        SCOPED_TRACE(level.kind);
        Bytes bytes = craftedMedia(level.kind, kMaxMeshFileBytes);
        // Without this a refusal could be due to the file's length instead of the limit named in
        // the table.
        ASSERT_LE(bytes.size(), kMaxMeshFileBytes);
        std::string reason;
        const bool accepted = checkMeshBytes(bytes, reason);
        if (level.reason) {
            EXPECT_FALSE(accepted);
            EXPECT_NE(reason.find(level.reason), std::string::npos) << reason;
        } else {
            // Stops the test when the level is refused, because the engine should be given only
            // bytes the gate has passed.
            ASSERT_TRUE(accepted) << reason;
            // The accepted level holds exactly the largest allowed number of triangles, and the
            // engine must load all of them.
            EXPECT_EQ(engine.loadMesh(bytes), static_cast<long>(kMaxMeshTriangles));
        }
    }
}

// Sets up one entry of each kind in the run folder and opens them by relative name. The level is
// not made here; it comes with the folder and is there to exceed the small bound of 1000 bytes.
TEST(MediaFiles, OpensOnlyRegularFilesWithinTheBoundAndNeverBlocks)
{
    RunFolder folder;
    fs::create_directory("folder");
    // Opening a pipe for reading normally waits for a writer, and none exists here, so this entry
    // tests the promise not to block.
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    std::ofstream("empty");
    std::ofstream("small") << "12345";
    // A link and not the device itself: the expected answer is "is a device", so the kind must be
    // judged by the link's target.
    fs::create_symlink("/dev/zero", "device");
    const struct {
        const char* name;
        FileState state;
        // An empty text is found in any string, so the accepted case puts no condition on the
        // reason.
        const char* reason;
    } cases[] = {
        {"absent", FileState::Absent, "missing"},
        {"folder", FileState::Refused, "is a folder"},
        {"pipe", FileState::Refused, "is a named pipe"},
        {"device", FileState::Refused, "is a device"},
        {"empty", FileState::Refused, "is empty"},
        {"level.x", FileState::Refused, "more than the 1000"},
        {"small", FileState::Open, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        MediaFile file(c.name, 1000);
        // The clock covers just the constructor, which already settles the state read on the next
        // line. The limit is generous so that a slow machine does not fail it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(file.state(), c.state);
        EXPECT_NE(file.reason().find(c.reason), std::string::npos) << file.reason();
    }
    MediaFile small("small", 1000);
    Bytes bytes;
    ASSERT_TRUE(small.readAll(bytes));
    EXPECT_EQ(bytes, bytesOf("12345"));
}

TEST(MediaFiles, WritesANewFileWholeAndNeverOverAnOldOne)
{
    RunFolder folder;
    std::string reason;
    // Starts as true so that the check after the first write proves the call set it to false. The
    // later calls alternate the expected value for the same reason.
    bool existed = true;
    ASSERT_TRUE(writeNewFile("new.bin", "abc", 3, reason, &existed)) << reason;
    EXPECT_FALSE(existed);
    EXPECT_EQ(fileBytes("new.bin"), bytesOf("abc"));
    // As when another run put its file in place first: refused, and said to be so.
    EXPECT_FALSE(writeNewFile("new.bin", "xyz", 3, reason, &existed));
    EXPECT_TRUE(existed);
    // The old content must survive the refused write, which offered different bytes of the same
    // length.
    EXPECT_EQ(fileBytes("new.bin"), bytesOf("abc"));
    // A missing parent folder is a failure of another kind: nothing was there before, so `existed`
    // must go back to false.
    EXPECT_FALSE(writeNewFile("no-such-folder/new.bin", "abc", 3, reason, &existed));
    EXPECT_FALSE(existed);
    EXPECT_NE(reason.find("cannot be created"), std::string::npos) << reason;
    // Runs after one success and two failures, so it shows that none of them left a temporary file
    // behind.
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
}

TEST(CheckedMedia, EveryCrateSharesOneTextureAndABadFileIsReadOnce)
{
    RunFolder folder;
    // Sets up the global `device` used below. Declared after the folder, it is destroyed first,
    // while the folder still exists.
    HeadlessWorld world;
    const int kCrates = 300;
    // Counted before the first load, as the device may hold textures already; the checks below
    // look at the increase.
    const u32 textures = device->getVideoDriver()->getTextureCount();
    video::ITexture* first = loadCheckedTexture("box.jpg");
    ASSERT_NE(first, nullptr);
    // The same pointer each time means the later calls were answered with the first texture and
    // created no further one.
    for (int i = 1; i < kCrates; ++i)
        ASSERT_EQ(loadCheckedTexture("box.jpg"), first);
    EXPECT_EQ(device->getVideoDriver()->getTextureCount(), textures + 1);

    // A refused file of 4 MiB: asked for by every crate, read once.
    Bytes bad = bmp(1024, 1024, 32);
    // Overwrites the width alone. The pixel data stays at 1024 * 1024 * 4 bytes, so that reading
    // the file again would be plain to see in the count.
    put32(bad, 18, 100000);
    // The temporary stream is closed at the end of this statement, which puts all bytes in the
    // file before the first load asks for it.
    std::ofstream("wall.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bad.data()),
                                                       static_cast<std::streamsize>(bad.size()));
    // The kernel's running total of bytes this process has obtained through read calls, which
    // includes data served from the page cache. Repeated reads of a cached file therefore still
    // count. Gives 0 when the entry is not found.
    const auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
            if (key == "rchar:")
                return value;
        return 0LL;
    };
    const long long before = bytesRead();
    for (int i = 0; i < kCrates; ++i)
        ASSERT_EQ(loadCheckedTexture("wall.bmp"), nullptr);
    // One read costs a little over 4 MiB and a second would reach the limit of twice the size, so
    // the bound leaves room for a single read and the small cost of reading the counter itself.
    EXPECT_LT(bytesRead() - before, 2 * static_cast<long long>(bad.size()));
    // Still one above the starting count: the box texture is the sole addition, and the refused
    // file left none.
    EXPECT_EQ(device->getVideoDriver()->getTextureCount(), textures + 1);
}
