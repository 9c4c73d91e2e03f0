// The media gate's check of ".x" mesh bytes, made before the engine's loader sees them: the
// loader trusts its input, so everything it relies on is checked here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Largest ".x" mesh file the gate reads, in bytes.
constexpr std::size_t kMaxMeshFileBytes = 4u << 20;
/// Most vertices in the whole file: the engine indexes a buffer with 16 bits.
constexpr std::uint32_t kMaxMeshVertices = 65535;
/// Most triangles in the whole file, after its polygons are split into triangles. The
/// level's pmap casts rays through the mesh at start-up (pmapDensity a side); what a mesh of
/// this many triangles stacked over each other adds to start-up is measured in the README's
/// known limits.
constexpr std::uint32_t kMaxMeshTriangles = 4096;
/// Most corners of one polygon.
constexpr std::uint32_t kMaxFaceCorners = 256;
/// Most materials of one mesh (the engine makes one buffer for each).
constexpr std::uint32_t kMaxMeshMaterials = 256;
/// Most mesh buffers the engine makes for the file: one for each material of a mesh's list,
/// or one for a mesh without materials. Each costs memory and a draw call every frame.
constexpr std::uint32_t kMaxMeshBuffers = 1024;
/// Most frames in the file. The engine looks each frame's name up among all earlier ones.
constexpr std::uint32_t kMaxMeshFrames = 1024;
/// Most named objects (frames, meshes, materials) in the file.
constexpr std::uint32_t kMaxMeshNamedObjects = 1024;
/// Most references to named materials in the file's material lists: the engine compares
/// each with every named material.
constexpr std::uint32_t kMaxMaterialReferences = 4096;
/// Longest word (a name or a keyword): the engine grows a word one character at a time, so
/// its cost grows with the square of the length.
constexpr std::size_t kMaxMeshWordBytes = 256;
/// Deepest nesting of braces.
constexpr int kMaxMeshNesting = 32;
/// Largest magnitude of any number in the file (coordinates, normals, colours, matrices).
constexpr float kMaxMeshNumber = 1e6f;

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
