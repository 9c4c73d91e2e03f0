// Writes the fuzzers' seed corpus from real data: the cooked level and a cooked cube, the
// level's pmap at two densities, and for the media gate a small mesh using every part of the
// ".x" form it reads and a crop of the crate texture in each image format it reads (the media
// files themselves are seeds too; scripts/fuzz.sh adds them). usage: make_fuzz_seeds FOLDER
#include "FuzzSupport.h"

#include "base/SceneDescription.h"
#include "support/CraftedMedia.h"
#include "support/NullDevice.h"

#include "world/MemoryStreams.h"

#include <irrlicht.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool writeSeed(const fs::path& folder, const char* name, const std::vector<NxU8>& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return !bytes.empty() && out.good();
}

std::vector<NxU8> pmapOf(const std::vector<NxU8>& cooked, NxU32 density)
{
    NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    MemoryReadBuffer reader(cooked.data(), static_cast<NxU32>(cooked.size()));
    NxTriangleMesh* mesh = sdk ? sdk->createTriangleMesh(reader) : nullptr;
    std::vector<NxU8> bytes;
    NxPMap pmap;
    if (mesh && NxCreatePMap(pmap, *mesh, density)) {
        const auto* data = static_cast<const NxU8*>(pmap.data);
        bytes.assign(data, data + pmap.dataSize);
        NxReleasePMap(pmap);
    }
    if (sdk)
        sdk->release();
    return bytes;
}

// Every object the gate reads, small: a named material referred to, a frame with its
// matrix, a mesh with normals, texture coordinates, a material list and a texture file name.
const char kMeshFeatures[] = R"(xof 0303txt 0032
template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; FLOAT z; }
Header { 1; 0; 1; }
Material Red { 1.000000;0.000000;0.000000;1.000000;; 8.0; 1.0;1.0;1.0;; 0.0;0.0;0.0;; }
Frame Root {
  FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 0.0,2.0,0.0,1.0;; }
  Mesh Quad {
    5; -1.0;0.0;-1.0;, 1.0;0.0;-1.0;, 1.0;0.0;1.0;, -1.0;0.0;1.0;, 0.0;1.5;0.0;;
    3; 4;0,1,2,3;, 3;0,4,1;, 3;1,4,2;;
    MeshNormals { 2; 0.0;1.0;0.0;, 0.0;0.7;-0.7;; 3; 4;0,0,0,0;, 3;1,1,1;, 3;1,1,1;; }
    MeshTextureCoords { 5; 0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;, 0.5;0.5;; }
    MeshMaterialList { 2; 3; 0, 1, 1;;
      { Red }
      Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;;
        TextureFilename { "wall.bmp"; } }
    }
    VertexDuplicationIndices { 5; 5; 0, 1, 2, 3, 4;; }
  }
}
)";

// A 16 x 16 crop of the crate texture, written by the engine as FILE (its writer by name).
bool writeCrop(irr::IrrlichtDevice* engine, const fs::path& file)
{
    irr::video::IVideoDriver* driver = engine->getVideoDriver();
    irr::video::IImage* crate = driver->createImageFromFile(CRATEFALL_MEDIA_DIR "/box.jpg");
    if (!crate)
        return false;
    irr::video::IImage* crop =
        driver->createImage(irr::video::ECF_R8G8B8, irr::core::dimension2d<irr::u32>(16, 16));
    crate->copyTo(crop, irr::core::position2d<irr::s32>(-100, -100));
    fs::create_directories(file.parent_path());
    const bool written = driver->writeImageToFile(crop, file.string().c_str());
    crop->drop();
    crate->drop();
    return written;
}

bool writeMediaGateSeeds(const fs::path& root)
{
    irr::IrrlichtDevice* engine = createNullDevice();
    if (!engine)
        return false;
    const fs::path images = root / "media_gate_image";
    const bool written = writeCrop(engine, images / "crop.bmp") &&
                         writeCrop(engine, images / "crop.jpg") &&
                         writeCrop(engine, images / "crop.png");
    engine->drop();
    const std::string mesh = kMeshFeatures;
    bool crafted = true;
    // The crafted files of the bad-input tests, at 1 MiB: near the bounds the gate sets on
    // the engine's work.
    for (const std::string& kind : craftedMediaKinds())
        crafted = crafted && writeSeed(root / (kind.back() == 'x' ? "media_gate_mesh"
                                                                    : "media_gate_image"),
                                       kind.c_str(), craftedMedia(kind, 1u << 20));
    return written && crafted &&
           writeSeed(root / "media_gate_mesh", "features.x",
                     std::vector<NxU8>(mesh.begin(), mesh.end()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    const std::vector<NxU8> level = cookedLevelBytes(), cube = cookedCubeBytes();
    const bool written = writeSeed(root / "cooked_mesh", "level.cooked", level) &&
                         writeSeed(root / "cooked_mesh", "cube.cooked", cube) &&
                         writeSeed(root / "pmap", "level-32.pmap", pmapOf(level, SceneDescription().pmapDensity)) &&
                         writeSeed(root / "pmap", "level-8.pmap", pmapOf(level, 8)) &&
                         writeSeed(root / "memory_streams", "cube.cooked", cube) &&
                         writeMediaGateSeeds(root);
    if (!written) {
        std::fprintf(stderr, "make_fuzz_seeds: could not make or write the seeds\n");
        return 1;
    }
    return 0;
}
