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

/// Largest ".x" mesh file the gate reads, in bytes.
constexpr std::size_t kMaxMeshFileBytes = 4u << 20;
/// Most vertices in the whole file: the engine indexes a buffer with 16 bits.
constexpr std::uint32_t kMaxMeshVertices = 65535;
/// Most triangles in the whole file, after its polygons are split into triangles. The
/// level's pmap casts 3072 rays through the mesh at start-up; a mesh of this many triangles
/// stacked over each other, each crossed by every ray, still costs half a second.
constexpr std::uint32_t kMaxMeshTriangles = 4096;
/// Most corners of one polygon.
constexpr std::uint32_t kMaxFaceCorners = 256;
/// Most materials of one mesh (the engine makes one buffer for each).
constexpr std::uint32_t kMaxMeshMaterials = 256;
/// Deepest nesting of braces.
constexpr int kMaxMeshNesting = 32;
/// Largest magnitude of any number in the file (coordinates, normals, colours, matrices).
constexpr float kMaxMeshNumber = 1e6f;

/// Checks the bytes of an image as the engine's loaders would read them. Accepted are BMP
/// (uncompressed, bottom-up, 1 to 32 bits per pixel), JPEG (8-bit Huffman-coded, baseline or
/// progressive, ended by its end marker) and PNG files whose header matches the bytes and
/// whose dimensions stay within the bounds above; any other format the engine would try by
/// content (TGA, PCX, PPM, SGI and so on) is refused. False, with the reason, when refused.
bool checkImageBytes(const std::vector<unsigned char>& bytes, std::string& reason);

/// What a checked mesh file holds, all meshes together.
struct MeshFileFacts {
    std::uint32_t vertices = 0;  ///< declared vertices
    std::uint32_t triangles = 0; ///< triangles once polygons are split
};

/// Checks the bytes of a ".x" mesh file as the engine's loader would parse them: the text
/// form only, with templates, frames, meshes (vertices, faces, normals, texture coordinates,
/// material lists) and materials; counts within the bounds above and within what the bytes
/// hold, every index below the size of the list it names, every block closed, the nesting
/// bounded. Objects inside a material (texture file names) are blanked with spaces in
/// `bytes`, so the engine does not open files that the mesh names. False, with the reason,
/// when refused; `facts` then stays as it was.
bool checkMeshBytes(std::vector<unsigned char>& bytes, std::string& reason,
                    MeshFileFacts* facts = nullptr);
