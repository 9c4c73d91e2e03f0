#include "world/media/GateImages.h"

#include "world/media/ImageLibraries.h"

#include <cstring>

namespace {

// Its constant false lets a caller store the reason and leave in one return statement. The phrases
// begin with a verb, so whoever shows one has to put the subject in front.
bool refuse(std::string& reason, std::string why)
{
    reason = std::move(why);
    return false;
}

// Built byte by byte, so neither the alignment of `p` nor the host's byte order matters: 34 12 in
// hex reads as 0x1234.
std::uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p)
{
    // The top byte is widened before its shift because a byte promotes to signed int, and 128 or
    // more shifted by 24 would not fit there.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string dimensions(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// --- BMP, decoded here: the format is a header, a palette and rows, small enough to read
// with every size checked against the bytes. Uncompressed, bottom-up images of 1, 4, 8, 16,
// 24 or 32 bits a pixel; the pixels come out as the engine's own loader lays them out (24
// bits as R8G8B8, 32 as A8R8G8B8, 16 as A1R5G5B5), palette images as R8G8B8.

// One BMP row of `width` pixels into the engine's layout at `out`: 16 and 32 bits as they
// are, 24 bits from B, G, R to R, G, B, palette indices (1, 4 or 8 bits) to their R, G, B.
// False (refused) for an index beyond the palette's `paletteEntries`.
bool convertBmpRow(const unsigned char* row, std::int32_t width, std::uint32_t bitsPerPixel,
                   const unsigned char* palette, std::uint32_t paletteEntries,
                   unsigned char* out, std::string& reason)
{
    if (bitsPerPixel == 24) {
        for (std::int32_t x = 0; x < width; ++x) {
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
        return true;
    }
    // Only 16 and 32 bits get here, so a pixel is 2 or 4 whole bytes.
    if (bitsPerPixel >= 16) {
        std::memcpy(out, row, static_cast<std::size_t>(width) * (bitsPerPixel / 8));
        return true;
    }
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint32_t bit = static_cast<std::uint32_t>(x) * bitsPerPixel;
        // The leftmost pixel sits in a byte's highest bits. At 4 bits, x = 3 starts at bit 12:
        // byte 1, shifted by 8 - 4 - 4 = 0 and masked with 15, which is the low half.
        const std::uint32_t index =
            (row[bit / 8] >> (8 - bitsPerPixel - bit % 8)) & ((1u << bitsPerPixel) - 1);
        // Checked for every pixel before the colour is read, since a palette may hold fewer
        // colours than the bits can address.
        if (index >= paletteEntries)
            return refuse(reason, "uses colour " + std::to_string(index) + " of a palette of " +
                                      std::to_string(paletteEntries));
        const unsigned char* colour = palette + 4 * index; // B, G, R, unused
        out[3 * x] = colour[2];
        out[3 * x + 1] = colour[1];
        out[3 * x + 2] = colour[0];
    }
    return true;
}

// The whole BMP: its header checked against the bytes, then its rows.
bool decodeBmp(const std::vector<unsigned char>& bytes, DecodedImage& image, std::string& reason)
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
    if (declaredDataSize > available)
        return refuse(reason, "declares " + std::to_string(declaredDataSize) +
                                  " bytes of pixel data; the file holds " +
                                  std::to_string(available));
    // A declared size of 0 means "the rest of the file".
    const std::uint64_t data = declaredDataSize != 0 ? declaredDataSize : available;
    if (data < needed)
        return refuse(reason, "holds " + std::to_string(data) + " bytes of pixel data; " +
                                  dimensions(width, height) + " at " +
                                  std::to_string(bitsPerPixel) + " bits need " +
                                  std::to_string(needed));

    // The palette follows the header at the size it declares (40, or 108 or 124 for the
    // later headers), not at the 40-byte one's end.
    const std::uint64_t paletteAt = 14 + std::uint64_t(infoSize);
    if (paletteAt > dataOffset)
        return refuse(reason, "puts its pixel data at byte " + std::to_string(dataOffset) +
                                  ", inside its " + std::to_string(infoSize) + "-byte header");
    std::uint32_t paletteEntries = static_cast<std::uint32_t>((dataOffset - paletteAt) / 4);
    const unsigned char* palette = b + paletteAt;
    // A 1-bit image without its two colours is black and white.
    static const unsigned char kBlackAndWhite[] = {0, 0, 0, 0, 255, 255, 255, 0};
    if (bitsPerPixel == 1 && paletteEntries < 2) {
        palette = kBlackAndWhite;
        paletteEntries = 2;
    }
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const std::uint32_t outBytes = bitsPerPixel == 32 ? 4 : bitsPerPixel == 16 ? 2 : 3;
    image.layout = bitsPerPixel == 32   ? PixelLayout::A8R8G8B8
                   : bitsPerPixel == 16 ? PixelLayout::A1R5G5B5
                                        : PixelLayout::R8G8B8;
    image.pixels.resize(static_cast<std::size_t>(width) * height * outBytes);
    for (std::int32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up.
        const unsigned char* row = b + dataOffset + rowBytes * (height - 1 - y);
        unsigned char* out = image.pixels.data() + static_cast<std::size_t>(y) * width * outBytes;
        if (!convertBmpRow(row, width, bitsPerPixel, palette, paletteEntries, out, reason))
            return false;
    }
    return true;
}

} // namespace

bool withinTextureBounds(std::uint64_t width, std::uint64_t height, std::string& reason)
{
    if (width == 0 || height == 0)
        return refuse(reason, "declares an image of " + dimensions(width, height) + " pixels");
    // The sides are compared first, so the product is formed only for sides within the bound. Two
    // allowed sides can still exceed the total.
    if (width > kMaxTextureSide || height > kMaxTextureSide ||
        width * height > kMaxTexturePixels)
        return refuse(reason, "declares " + dimensions(width, height) +
                                  " pixels, more than the bound of " +
                                  std::to_string(kMaxTextureSide) + " a side and " +
                                  std::to_string(kMaxTexturePixels) + " in all");
    return true;
}

bool decodeImageBytes(const std::vector<unsigned char>& bytes, DecodedImage& image,
                      std::string& reason)
{
    const std::size_t size = bytes.size();
    // The PNG signature compared below is 8 bytes long.
    if (size < 8)
        return refuse(reason, "is too short to be an image");
    const unsigned char* b = bytes.data();
    if (b[0] == 'B' && b[1] == 'M')
        return decodeBmp(bytes, image, reason);
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return decodeJpeg(bytes, image, reason);
    if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return decodePng(bytes, image, reason);
    return refuse(reason, "is not a BMP, JPEG or PNG image");
}

bool checkImageBytes(const std::vector<unsigned char>& bytes, std::string& reason)
{
    // A full decode whose pixels are dropped, so this accepts and refuses just what
    // decodeImageBytes does, at the same cost.
    DecodedImage image;
    return decodeImageBytes(bytes, image, reason);
}
