// The media gate for images: the bytes of an image file are decoded here, by libpng and
// libjpeg-turbo (BMP by the short decoder of GateImages.cpp), with every bound set in the
// decoder, and the engine is handed the decoded pixels. Its own image loaders, which trust
// their input, never see the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Largest image file the gate reads, in bytes; a larger one is refused unread.
constexpr std::size_t kMaxImageFileBytes = 32u << 20;
/// Largest side of a texture, in pixels.
constexpr std::uint32_t kMaxTextureSide = 4096;
/// Most pixels in one texture (2048 x 2048): decoding, converting and uploading one this
/// large costs a fraction of a second, which bounds what a crafted image can add to start-up.
constexpr std::uint64_t kMaxTexturePixels = 2048ull * 2048;
/// Most scans in a JPEG: the decoder walks the whole image once per scan.
constexpr int kMaxJpegScans = 32;
/// Most markers (segments) in a JPEG, and most chunks in a PNG.
constexpr int kMaxImageSegments = 4096;
/// Largest PNG chunk the decoder keeps in memory; larger ancillary chunks are refused.
constexpr std::size_t kMaxPngChunkBytes = 1u << 20;
/// Most memory the JPEG decoder may take for its own buffers, beyond the image.
constexpr long kMaxJpegDecoderBytes = 256l << 20;

/// How the pixels of a decoded image lie in memory, as the engine's colour formats of the
/// same names: R8G8B8 is bytes R, G, B; A8R8G8B8 is bytes B, G, R, A; A1R5G5B5 is 16-bit
/// little-endian words.
enum class PixelLayout { R8G8B8, A8R8G8B8, A1R5G5B5 };

/// An image decoded by the gate, top row first.
struct DecodedImage {
    std::uint32_t width = 0, height = 0;
    PixelLayout layout = PixelLayout::R8G8B8;
    std::vector<unsigned char> pixels;
};

/// Decodes the bytes of an image file into `image`. Accepted are BMP (uncompressed,
/// bottom-up, 1 to 32 bits per pixel), JPEG (8-bit Huffman-coded, baseline, extended or
/// progressive, complete up to its end marker) and PNG, within the bounds above; other
/// formats are refused. False, with the reason, when refused; `image` is then unspecified.
bool decodeImageBytes(const std::vector<unsigned char>& bytes, DecodedImage& image,
                      std::string& reason);

/// Whether decodeImageBytes accepts `bytes`; false, with the reason, when it refuses them.
bool checkImageBytes(const std::vector<unsigned char>& bytes, std::string& reason);
