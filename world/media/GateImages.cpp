#include "world/media/GateImages.h"

#include <cstring>

namespace {

bool refuse(std::string& reason, std::string why)
{
    reason = std::move(why);
    return false;
}

std::uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be16(const unsigned char* p) { return p[0] << 8 | p[1]; }
std::uint32_t be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

std::string hex(unsigned byte)
{
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4 & 15] + digits[byte & 15];
}

std::string dimensions(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

bool withinTextureBounds(std::uint64_t width, std::uint64_t height, std::string& reason)
{
    if (width == 0 || height == 0)
        return refuse(reason, "declares an image of " + dimensions(width, height) + " pixels");
    if (width > kMaxTextureSide || height > kMaxTextureSide ||
        width * height > kMaxTexturePixels)
        return refuse(reason, "declares " + dimensions(width, height) +
                                  " pixels, more than the bound of " +
                                  std::to_string(kMaxTextureSide) + " a side and " +
                                  std::to_string(kMaxTexturePixels) + " in all");
    return true;
}

// --- BMP, as the engine's loader reads it: a 54-byte header, the palette up to the data
// offset, then `height` bottom-up rows padded to 4 bytes, read into a buffer of the declared
// data size (or of the rest of the file when that is 0). It converts rows without checking
// any of this, and its run-length decoders write past their buffers, so only uncompressed
// images pass.
bool checkBmp(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t kHeaderBytes = 54;
    const std::size_t size = bytes.size();
    if (size < kHeaderBytes)
        return refuse(reason, "ends inside its BMP header");
    const unsigned char* b = bytes.data();
    const std::uint32_t dataOffset = le32(b + 10);
    const std::uint32_t infoSize = le32(b + 14);
    const std::int32_t width = static_cast<std::int32_t>(le32(b + 18));
    const std::int32_t height = static_cast<std::int32_t>(le32(b + 22));
    const std::uint32_t bitsPerPixel = le16(b + 28);
    const std::uint32_t compression = le32(b + 30);
    const std::uint32_t declaredDataSize = le32(b + 34);

    if (infoSize < 40)
        return refuse(reason, "has a BMP header of " + std::to_string(infoSize) +
                                  " bytes; only Windows bitmap headers (40 bytes or more) "
                                  "are read");
    if (compression != 0)
        return refuse(reason, "is a compressed BMP (method " + std::to_string(compression) +
                                  "); only uncompressed ones are read");
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 &&
        bitsPerPixel != 24 && bitsPerPixel != 32)
        return refuse(reason, "declares " + std::to_string(bitsPerPixel) + " bits per pixel");
    // A negative height (rows top-down) reads as an enormous one in the loader.
    if (width <= 0 || height <= 0)
        return refuse(reason, "declares " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels");
    if (!withinTextureBounds(width, height, reason))
        return false;
    if (dataOffset < kHeaderBytes || dataOffset > size)
        return refuse(reason, "puts its pixel data at byte " + std::to_string(dataOffset) +
                                  " of " + std::to_string(size));

    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    const std::uint64_t needed = rowBytes * static_cast<std::uint64_t>(height);
    const std::uint64_t available = size - dataOffset;
    // The loader rounds the declared size up to 4 in 32 bits, then takes 0 for "the rest".
    const std::uint32_t roundedDataSize = declaredDataSize + (4 - declaredDataSize % 4) % 4;
    if (roundedDataSize != 0 && roundedDataSize > available)
        return refuse(reason, "declares " + std::to_string(declaredDataSize) +
                                  " bytes of pixel data; the file holds " +
                                  std::to_string(available));
    const std::uint64_t buffer = roundedDataSize != 0 ? roundedDataSize : available;
    if (buffer < needed)
        return refuse(reason, "holds " + std::to_string(buffer) + " bytes of pixel data; " +
                                  dimensions(width, height) + " at " +
                                  std::to_string(bitsPerPixel) + " bits need " +
                                  std::to_string(needed));

    // Palette images: the loader looks every pixel up without checking the palette's size.
    if (bitsPerPixel == 4 || bitsPerPixel == 8) {
        const std::uint32_t paletteEntries = (dataOffset - kHeaderBytes) / 4;
        std::uint32_t largest = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            const unsigned char* row = b + dataOffset + rowBytes * y;
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t index =
                    bitsPerPixel == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
                largest = index > largest ? index : largest;
            }
        }
        if (largest >= paletteEntries)
            return refuse(reason, "uses colour " + std::to_string(largest) + " of a palette of " +
                                      std::to_string(paletteEntries));
    }
    return true;
}

// --- JPEG, as the JPEG library reads it through the engine. The engine's source manager
// skips a segment without looking at its length and supplies nothing more at the end of the
// bytes, so the decoder reads past them unless every segment lies inside the file and the
// image ends with its end marker. The decoder stops reading compressed data at the first
// marker and fills a short image in, so a small file may still declare a large image: the
// bounds on the pixels and the scans bound that work.

const unsigned kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kDHT = 0xC4, kDAC = 0xCC;
const unsigned kRST0 = 0xD0, kRST7 = 0xD7, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD;
const unsigned kAPP0 = 0xE0, kAPP15 = 0xEF, kCOM = 0xFE;

// The next marker at or after `at`, as the library finds one: bytes up to a 0xFF are skipped,
// so are repeated 0xFF, and 0xFF 0x00 is data. With `restartsAreData`, restart markers inside
// compressed data are passed over too. False when the bytes end first.
bool nextMarker(const std::vector<unsigned char>& bytes, std::size_t& at, unsigned& marker,
                bool restartsAreData)
{
    const std::size_t size = bytes.size();
    for (;;) {
        while (at < size && bytes[at] != 0xFF)
            ++at;
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        const unsigned code = bytes[at++];
        if (code == 0 || (restartsAreData && code >= kRST0 && code <= kRST7))
            continue;
        marker = code;
        return true;
    }
}

bool checkJpeg(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t size = bytes.size();
    std::size_t at = 2; // past the start-of-image marker
    bool frameSeen = false;
    int scans = 0;
    bool inScan = false;
    for (;;) {
        unsigned marker = 0;
        if (!nextMarker(bytes, at, marker, inScan))
            return refuse(reason, scans == 0 ? "ends before its JPEG image data"
                                             : "ends without the JPEG end marker (truncated)");
        if (marker == kEOI) {
            if (scans == 0)
                return refuse(reason, "holds no JPEG image data");
            return true;
        }
        const bool known = marker == kSOF0 || marker == kSOF1 || marker == kSOF2 ||
                           marker == kDHT || marker == kDAC || marker == kSOS ||
                           marker == kDQT || marker == kDRI || marker == kCOM ||
                           (marker >= kAPP0 && marker <= kAPP15);
        if (!known) {
            if (marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != kDAC)
                return refuse(reason, "uses JPEG coding process " + hex(marker) +
                                          "; only baseline, extended and progressive Huffman "
                                          "coding are read");
            return refuse(reason, "holds JPEG marker " + hex(marker) + " at byte " +
                                      std::to_string(at - 1));
        }
        if (at + 2 > size)
            return refuse(reason, "ends inside a JPEG segment header");
        const std::size_t length = be16(&bytes[at]);
        if (length < 2 || at + length > size)
            return refuse(reason, "has a JPEG segment of " + std::to_string(length) +
                                      " bytes at byte " + std::to_string(at) +
                                      ", past the end of the file");
        const unsigned char* segment = &bytes[at + 2];
        if (marker == kSOF0 || marker == kSOF1 || marker == kSOF2) {
            if (frameSeen)
                return refuse(reason, "has a second JPEG frame header");
            frameSeen = true;
            if (length < 8)
                return refuse(reason, "has a short JPEG frame header");
            const unsigned precision = segment[0];
            const std::uint32_t height = be16(segment + 1), width = be16(segment + 3);
            const unsigned components = segment[5];
            if (precision != 8)
                return refuse(reason, "has " + std::to_string(precision) +
                                          "-bit JPEG samples; only 8-bit ones are read");
            if (components < 1 || components > 4 || length != 8 + 3 * components)
                return refuse(reason, "declares " + std::to_string(components) +
                                          " JPEG colour components");
            for (unsigned c = 0; c < components; ++c) {
                const unsigned h = segment[6 + 3 * c + 1] >> 4, v = segment[6 + 3 * c + 1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return refuse(reason, "declares JPEG sampling factors " + std::to_string(h) +
                                              " x " + std::to_string(v));
            }
            if (!withinTextureBounds(width, height, reason))
                return false;
        } else if (marker == kSOS) {
            if (!frameSeen)
                return refuse(reason, "has JPEG image data before its frame header");
            if (++scans > kMaxJpegScans)
                return refuse(reason, "has more than " + std::to_string(kMaxJpegScans) +
                                          " JPEG scans");
            const unsigned components = length >= 3 ? segment[0] : 0;
            if (components < 1 || components > 4 || length != 6 + 2 * components)
                return refuse(reason, "has a malformed JPEG scan header");
        }
        at += length;
        // Compressed data follows a scan header and ends at the next marker but a restart.
        inScan = inScan || marker == kSOS;
    }
}

// --- PNG: the signature, then chunks of length, type, data and checksum, IHDR first and
// IEND last. The PNG library checks the data itself and fails cleanly; what it does not
// bound is the image it is asked to fill, which the engine allocates from IHDR.
bool checkPng(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t size = bytes.size();
    std::size_t at = 8;
    bool first = true, dataSeen = false;
    for (;;) {
        if (at + 12 > size)
            return refuse(reason, "ends inside its PNG chunk list (truncated)");
        const std::uint64_t length = be32(&bytes[at]);
        const unsigned char* type = &bytes[at + 4];
        if (length > 0x7FFFFFFFu || at + 12 + length > size)
            return refuse(reason, "has a PNG chunk of " + std::to_string(length) +
                                      " bytes at byte " + std::to_string(at) +
                                      ", past the end of the file");
        const unsigned char* data = &bytes[at + 8];
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
                return refuse(reason, "does not begin with a PNG image header");
            const std::uint32_t width = be32(data), height = be32(data + 4);
            const unsigned depth = data[8], colour = data[9];
            const bool valid = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 ||
                                                depth == 8 || depth == 16)) ||
                               (colour == 3 && (depth == 1 || depth == 2 || depth == 4 ||
                                                depth == 8)) ||
                               ((colour == 2 || colour == 4 || colour == 6) &&
                                (depth == 8 || depth == 16));
            if (!valid)
                return refuse(reason, "declares PNG colour type " + std::to_string(colour) +
                                          " at " + std::to_string(depth) + " bits");
            if (data[10] != 0 || data[11] != 0 || data[12] > 1)
                return refuse(reason, "declares an unknown PNG compression, filter or interlace");
            if (!withinTextureBounds(width, height, reason))
                return false;
            first = false;
        } else if (std::memcmp(type, "IHDR", 4) == 0) {
            return refuse(reason, "has a second PNG image header");
        }
        dataSeen = dataSeen || std::memcmp(type, "IDAT", 4) == 0;
        if (std::memcmp(type, "IEND", 4) == 0) {
            if (!dataSeen)
                return refuse(reason, "holds no PNG image data");
            return true;
        }
        at += 12 + length;
    }
}

} // namespace

bool checkImageBytes(const std::vector<unsigned char>& bytes, std::string& reason)
{
    const std::size_t size = bytes.size();
    if (size < 8)
        return refuse(reason, "is too short to be an image");
    const unsigned char* b = bytes.data();
    // The engine also tries a TGA loader on any file that ends with this footer.
    const char kTgaFooter[] = "TRUEVISION-XFILE.";
    if (size >= 18 && std::memcmp(b + size - 18, kTgaFooter, 17) == 0)
        return refuse(reason, "ends with a TGA footer; only BMP, JPEG and PNG images are read");
    if (b[0] == 'B' && b[1] == 'M')
        return checkBmp(bytes, reason);
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return checkJpeg(bytes, reason);
    if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return checkPng(bytes, reason);
    return refuse(reason, "is not a BMP, JPEG or PNG image");
}
