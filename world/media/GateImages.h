// The media gate's checks on file bytes, made before any engine loader sees them: a loader only
// gets data whose declared sizes fit the bytes and stay within the bounds below. The engine's
// loaders trust their input (a header that declares more than the file holds makes them read
// and write past their buffers), so everything they rely on is checked here first.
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

/// Checks the bytes of an image as the engine's loaders would read them. Accepted are BMP
/// (uncompressed, bottom-up, 1 to 32 bits per pixel), JPEG (8-bit Huffman-coded, baseline or
/// progressive, ended by its end marker) and PNG files whose header matches the bytes and
/// whose dimensions stay within the bounds above; any other format the engine would try by
/// content (TGA, PCX, PPM, SGI and so on) is refused. False, with the reason, when refused.
bool checkImageBytes(const std::vector<unsigned char>& bytes, std::string& reason);
