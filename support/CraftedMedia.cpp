#include "support/CraftedMedia.h"

#include "nx/src/Checksums.h"
#include "nx/src/PMapFormat.h"

#include <zlib.h>

// jpeglib.h needs the size types declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

using Bytes = std::vector<unsigned char>;

const char kHeader[] = "xof 0303txt 0032\n";
// One mesh with a triangle, so that the file as a whole holds some.
const char kTriangle[] = "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
const char kMaterial[] = "Material { 1.0;1.0;1.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Appends `piece` (numbered by `%` where it holds one) until the text would pass `maxBytes`.
std::string repeated(std::string text, const std::string& piece, std::size_t maxBytes,
                     const std::string& tail = "")
{
    for (unsigned i = 0;; ++i) {
        std::string next = piece;
        const std::size_t mark = next.find('%');
        if (mark != std::string::npos)
            next.replace(mark, 1, std::to_string(i));
        if (text.size() + next.size() + tail.size() > maxBytes)
            break;
        text += next;
    }
    return text + tail;
}

std::string levelAtTheBounds()
{
    // 1023 frames and one material, all named; in each frame but the outer one a mesh whose
    // list refers to that material and to three names of none, so the engine makes a buffer
    // for each and compares 4088 references; the longest words the gate takes name them.
    // Beside them a mesh of the vertices and triangles left.
    const std::string name(250, 'm');
    std::string text = kHeader;
    text += "Material " + name + " { 1.0;1.0;1.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n";
    text += "Frame Root {\n";
    for (unsigned f = 0; f < 1022; ++f) {
        text += "Frame F" + std::to_string(f) + std::string(240, 'f') + " {\n";
        text += " FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n";
        text += " Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n";
        text += "  MeshMaterialList { 1; 1; 0;; { " + name + " }";
        for (int u = 0; u < 3; ++u)
            text += " { u" + std::to_string(u) + std::string(240, 'u') + " }";
        text += " } }\n}\n";
    }
    const unsigned vertices = 65535 - 3 * 1022, triangles = 4096 - 1022;
    text += "Mesh {\n" + std::to_string(vertices) + ";\n";
    for (unsigned v = 0; v < vertices; ++v)
        text += std::to_string(v % 100) + ";" + std::to_string(v / 100) + ";0;" +
                (v + 1 < vertices ? ",\n" : ";\n");
    text += std::to_string(triangles) + ";\n";
    for (unsigned t = 0; t < triangles; ++t)
        text += "3;" + std::to_string(t) + "," + std::to_string(t + 1) + "," +
                std::to_string(t + 100) + (t + 1 < triangles ? ";,\n" : ";;\n");
    return text + "}\n}\n";
}

// A PNG chunk: length, type, data, CRC.
void putChunk(Bytes& png, const char* type, const Bytes& data)
{
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    const unsigned char length[] = {static_cast<unsigned char>(n >> 24),
                                    static_cast<unsigned char>(n >> 16),
                                    static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n)};
    png.insert(png.end(), length, length + 4);
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uLong crc = crc32(0, png.data() + typeAt, static_cast<uInt>(4 + data.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<unsigned char>(crc >> shift));
}

// A deflate stream of `input`, ended by a full flush (so that copies of it can follow each
// other) or finished; with the zlib header when `header`.
Bytes deflated(const Bytes& input, bool header, bool finish)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, header ? 15 : -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, finish ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

const unsigned kSide = 16;

Bytes pngStart()
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const Bytes header = {0, 0, 0, kSide, 0, 0, 0, kSide, 8, 2, 0, 0, 0}; // 8-bit RGB
    putChunk(png, "IHDR", header);
    return png;
}

// The rows of a small grey image: a filter byte and RGB pixels each.
Bytes pngRows()
{
    Bytes rows(kSide * (1 + 3 * kSide), 0x80);
    for (unsigned y = 0; y < kSide; ++y)
        rows[y * (1 + 3 * kSide)] = 0; // no filter
    return rows;
}

Bytes pngLongZlib(std::size_t maxBytes)
{
    Bytes png = pngStart();
    Bytes stream = {0x78, 0xDA};
    const Bytes image = deflated(pngRows(), false, false);
    stream.insert(stream.end(), image.begin(), image.end());
    // Then megabytes of zeros, again and again: about a thousand times the bytes inflated.
    const Bytes more = deflated(Bytes(1u << 20, 0), false, false);
    while (stream.size() + more.size() + 1024 < maxBytes)
        stream.insert(stream.end(), more.begin(), more.end());
    const std::size_t kChunk = 1u << 20;
    for (std::size_t at = 0; at < stream.size(); at += kChunk)
        putChunk(png, "IDAT",
                 Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + kChunk)));
    putChunk(png, "IEND", {});
    return png;
}

Bytes pngZtxt(unsigned chunks)
{
    Bytes png = pngStart();
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes inflated = deflated(Bytes(8u << 20 | 1, 'z'), true, true);
    text.insert(text.end(), inflated.begin(), inflated.end());
    for (unsigned c = 0; c < chunks; ++c)
        putChunk(png, "zTXt", text);
    putChunk(png, "IDAT", deflated(pngRows(), true, true));
    putChunk(png, "IEND", {});
    return png;
}

} // namespace

const std::vector<std::string>& craftedMediaKinds()
{
    static const std::vector<std::string> kinds = {
        "level-faceless-materials.x", "level-named-frames.x", "level-unmatched-references.x",
        "level-long-word.x",          "level-at-the-bounds.x", "wall-long-zlib.png",
        "wall-ztxt.png"};
    return kinds;
}

Bytes craftedMedia(const std::string& kind, std::size_t maxBytes)
{
    const std::string start = std::string(kHeader) + kTriangle;
    if (kind == "level-faceless-materials.x") {
        // 256 materials of one name: one reference in a mesh's list adds them all, so each
        // mesh of a few bytes costs the engine 256 buffers.
        std::string text = start;
        for (int m = 0; m < 256; ++m)
            text += "Material M { 1;1;1;1;; 1; 0;0;0;; 0;0;0;; }\n";
        return bytesOf(repeated(text, "Mesh{0;;0;;MeshMaterialList{256;0;;{M}}}\n", maxBytes));
    }
    if (kind == "level-named-frames.x")
        return bytesOf(repeated(start, "Frame F% { }\n", maxBytes));
    if (kind == "level-unmatched-references.x") {
        // Half the file named materials, half references in one mesh's list.
        std::string text = repeated(
            start, "Material M% { 1.0;1.0;1.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n",
            maxBytes / 2);
        text += "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
                " MeshMaterialList { 1; 1; 0;;\n";
        text += kMaterial;
        return bytesOf(repeated(text, "{ N% }\n", maxBytes, "} }\n"));
    }
    if (kind == "level-long-word.x") {
        std::string text = start + "Frame ";
        text += std::string(maxBytes > text.size() + 8 ? maxBytes - text.size() - 8 : 1, 'w');
        return bytesOf(text + " { }\n");
    }
    if (kind == "level-at-the-bounds.x")
        return bytesOf(levelAtTheBounds());
    if (kind == "wall-long-zlib.png")
        return pngLongZlib(maxBytes);
    if (kind == "wall-ztxt.png")
        return pngZtxt(1100);
    return {};
}

Bytes allSolidPMap(Bytes pmap)
{
    using namespace nx::pmap;
    if (pmap.size() < kCellsAt + kCrcBytes)
        return {};
    const std::size_t crc = crcAt(pmap.size());
    std::fill(pmap.begin() + kCellsAt, pmap.begin() + crc, 0xFF);
    put32(pmap.data() + crc, nx::crc32Of(pmap.data(), crc));
    return pmap;
}

Bytes spreadForgedPMap(Bytes pmap)
{
    using namespace nx::pmap;
    if (pmap.size() < kCellsAt + kCrcBytes)
        return {};
    const NxU32 n = get32(pmap.data() + kResolutionAt);
    if (n < kMinResolution || n > kMaxResolution || pmap.size() != totalBytes(n))
        return {};
    const std::uint64_t total = std::uint64_t(n) * n * n;
    const std::uint64_t kept = std::min<std::uint64_t>(256, total);
    const std::uint64_t stride = (total / kept) | 1;
    std::vector<bool> keep(total, false);
    for (std::uint64_t s = 0; s < kept; ++s)
        keep[(s * stride + s * s) % total] = true;
    for (std::uint64_t cell = 0; cell < total; ++cell)
        if (!keep[cell])
            pmap[kCellsAt + cell / 8] |= static_cast<unsigned char>(1u << (cell % 8));
    const std::size_t crc = crcAt(pmap.size());
    put32(pmap.data() + crc, nx::crc32Of(pmap.data(), crc));
    return pmap;
}

Bytes progressiveJpeg(unsigned side)
{
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&jpeg, &out, &outSize);
    jpeg.image_width = side;
    jpeg.image_height = side;
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 92, TRUE);
    // DC of all three in two passes of successive approximation, then ten AC bands for each
    // component alone (a progressive AC scan holds one component): 2 + 3 x 10 = 32 scans.
    constexpr int kBands[][2] = {{1, 5},   {6, 11},  {12, 17}, {18, 23}, {24, 29},
                                 {30, 35}, {36, 41}, {42, 47}, {48, 55}, {56, 63}};
    static jpeg_scan_info scans[2 + 3 * std::size(kBands)];
    int count = 0;
    scans[count++] = {3, {0, 1, 2, 0}, 0, 0, 0, 1};
    scans[count++] = {3, {0, 1, 2, 0}, 0, 0, 1, 0};
    for (int component = 0; component < 3; ++component)
        for (const auto& band : kBands)
            scans[count++] = {1, {component, 0, 0, 0}, band[0], band[1], 0, 0};
    jpeg.scan_info = scans;
    jpeg.num_scans = count;
    jpeg_start_compress(&jpeg, TRUE);
    std::vector<unsigned char> row(3u * side);
    std::uint32_t noise = 0x2545F491u;
    while (jpeg.next_scanline < jpeg.image_height) {
        for (unsigned char& channel : row) {
            noise = noise * 1664525u + 1013904223u;
            channel = static_cast<unsigned char>(noise >> 24);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&jpeg);
    std::free(out);
    return bytes;
}
