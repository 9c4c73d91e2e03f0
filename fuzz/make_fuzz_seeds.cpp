// Writes the fuzzers' seed corpus from real data: the cooked level and a cooked cube, and
// the level's pmap at two densities. usage: make_fuzz_seeds FOLDER
#include "FuzzSupport.h"

#include "base/SceneDescription.h"

#include "world/MemoryStreams.h"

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
                         writeSeed(root / "memory_streams", "cube.cooked", cube);
    if (!written) {
        std::fprintf(stderr, "make_fuzz_seeds: could not make or write the seeds\n");
        return 1;
    }
    return 0;
}
