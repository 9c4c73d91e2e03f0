#include "support/HeadlessWorld.h"

#include "base/Device.h"
#include "physics/PhysicsWorld.h"
#include "world/Level.h"

#include <gtest/gtest.h>
#include <irrlicht.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace irr;
namespace fs = std::filesystem;

namespace {

// Adds `count` vertices at (1, 2, 3), (2, 2, 3), ... and the index list 0..count-1.
template <class Buffer, class Vertex>
Buffer* bufferOf(u32 count)
{
    // The caller owns the new buffer and must drop it after handing it to a mesh. The indices are
    // 16 bits wide, so count must not go past 65536. All points lie on one line, so triangles made
    // of them have no area until a test moves some vertices.
    Buffer* buffer = new Buffer();
    for (u32 i = 0; i < count; ++i) {
        Vertex vertex;
        vertex.Pos = core::vector3df(1.0f + i, 2, 3);
        buffer->Vertices.push_back(vertex);
        buffer->Indices.push_back(static_cast<u16>(i));
    }
    return buffer;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<char> fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Physics without the pile: only a cube of edge 40, turned into actors by the tests. Repeated
// calls of build() within one test share the cache file, so the second meets what the first left
// behind.
class TriangleMeshActorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initPhysics();
        ASSERT_NE(physicsScene, nullptr);
        cube = device->getSceneManager()->getGeometryCreator()->createCubeMesh(
            core::vector3df(40, 40, 40));
    }
    // createCubeMesh hands over a reference, which is given back here while headless still lives.
    void TearDown() override { cube->drop(); }

    // At scale 2 the solid has an edge of 80 and reaches 40 from its centre in mesh coordinates;
    // the actor stands at y = 100.
    NxActor* build(bool dynamic = false)
    {
        return createTriangleMeshActor(cube, "pmap.pmap", 32, core::vector3df(0, 100, 0),
                                       core::vector3df(2, 2, 2), dynamic);
    }

    // Only for actors whose first shape is a triangle mesh: isTriangleMesh() gives null for other
    // shapes.
    static const NxTriangleMesh& meshOf(const NxActor* actor)
    {
        return actor->getShapes()[0]->isTriangleMesh()->getTriangleMesh();
    }

    RunFolder folder;
    HeadlessWorld headless;
    scene::IMesh* cube = nullptr;
};

} // namespace

TEST(GatherMeshGeometry, JoinsBuffersOfEveryLayoutScaledWithRunningVertexBase)
{
    scene::SMesh mesh;
    scene::IMeshBuffer* buffers[] = {
        bufferOf<scene::SMeshBuffer, video::S3DVertex>(4),
        bufferOf<scene::SMeshBufferLightMap, video::S3DVertex2TCoords>(6),
        bufferOf<scene::SMeshBufferTangents, video::S3DVertexTangents>(2),
    };
    for (scene::IMeshBuffer* buffer : buffers) {
        // The mesh takes its own reference, so after the drop it is the buffers' only owner and
        // frees them when it goes.
        mesh.addMeshBuffer(buffer);
        buffer->drop();
    }

    core::array<NxVec3> vertices;
    core::array<u32> indices;
    gatherMeshGeometry(&mesh, core::vector3df(12, 12, 12), vertices, indices);

    ASSERT_EQ(vertices.size(), 12u);
    ASSERT_EQ(indices.size(), 12u);
    EXPECT_EQ(vertices[0], NxVec3(12, 24, 36));
    // Each layout yields its own positions, not its neighbours' bytes.
    EXPECT_EQ(vertices[4], NxVec3(12, 24, 36));
    // Vertex 9 is the second buffer's sixth (9 - 4 = 5), at x = 1 + 5 = 6, scaled by 12 to 72.
    // Vertex 11 is the third buffer's second, at x = 2, which gives 24. The three vertex types
    // differ in size, so stepping with the wrong one would read other numbers here.
    EXPECT_EQ(vertices[9], NxVec3(72, 24, 36));
    EXPECT_EQ(vertices[11], NxVec3(24, 24, 36));
    EXPECT_EQ(indices[3], 3u);
    EXPECT_EQ(indices[4], 4u) << "the second buffer's indices are raised by 4";
    EXPECT_EQ(indices[9], 9u);
    EXPECT_EQ(indices[10], 10u) << "the third buffer's by 10";
}

TEST_F(TriangleMeshActorTest, NullMeshGivesNullAndTouchesNoFile)
{
    EXPECT_EQ(createTriangleMeshActor(nullptr, "pmap.pmap", 32, core::vector3df(),
                                      core::vector3df(1, 1, 1), false),
              nullptr);
    EXPECT_FALSE(fs::exists("pmap.pmap"));
}

TEST_F(TriangleMeshActorTest, IndexCountNotAMultipleOfThreeDropsThePartialTriangle)
{
    scene::SMesh mesh;
    // Four indices, 0 to 3: one whole triangle and one index left over.
    scene::SMeshBuffer* buffer = bufferOf<scene::SMeshBuffer, video::S3DVertex>(4);
    // Moves two corners off the common line, so the triangle (1, 2, 3), (1, 2, 4), (2, 2, 3) has
    // an area and is not a degenerate one.
    buffer->Vertices[1].Pos = core::vector3df(1, 2, 4);
    buffer->Vertices[2].Pos = core::vector3df(2, 2, 3);
    mesh.addMeshBuffer(buffer);
    buffer->drop();
    NxActor* actor = createTriangleMeshActor(&mesh, "pmap.pmap", 32, core::vector3df(),
                                             core::vector3df(1, 1, 1), false);
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(meshOf(actor).getNbTriangles(), 1u);
}

TEST_F(TriangleMeshActorTest, FirstRunWritesThePMapAndLaterRunsOnlyReadIt)
{
    NxActor* first = build();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isDynamic());
    EXPECT_EQ(first->getGlobalPose().t, NxVec3(0, 100, 0));
    ASSERT_TRUE(meshOf(first).hasPMap());
    // The point is in the mesh's own coordinates: the cube's centre is the origin here although
    // the actor stands at y = 100.
    EXPECT_TRUE(meshOf(first).isPointInside(NxVec3(0, 0, 0)));

    // The file holds exactly the pmap's bytes.
    NxPMap expected;
    // Computed again from the same mesh with the same 32 that build() passes, so the bytes can be
    // compared one for one.
    ASSERT_TRUE(NxCreatePMap(expected, meshOf(first), 32));
    const std::vector<char> written = fileBytes("pmap.pmap");
    ASSERT_EQ(written.size(), expected.dataSize);
    EXPECT_EQ(std::memcmp(written.data(), expected.data, expected.dataSize), 0);
    NxReleasePMap(expected);

    // Writing the same bytes again would pass the comparison of contents, so the time of the last
    // write is compared as well.
    const fs::file_time_type writtenAt = fs::last_write_time("pmap.pmap");
    NxActor* second = build();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(meshOf(second).hasPMap());
    EXPECT_EQ(fileBytes("pmap.pmap"), written);
    EXPECT_EQ(fs::last_write_time("pmap.pmap"), writtenAt);
}

TEST_F(TriangleMeshActorTest, RefusedCacheFilesStayAsTheyAreAndTheMeshGetsAPMapForTheRun)
{
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"empty, as an interrupted first run used to leave it",
         [] { std::ofstream("pmap.pmap", std::ios::binary); }},
        {"not a pmap",
         [] { std::ofstream("pmap.pmap", std::ios::binary) << std::string(100, 'Z'); }},
        {"larger than any pmap",
         [] {
             std::ofstream("pmap.pmap");
             fs::resize_file("pmap.pmap", 5 << 20);
         }},
        {"a named pipe", [] { ASSERT_EQ(mkfifo("pmap.pmap", 0644), 0); }},
        {"a folder", [] { fs::create_directory("pmap.pmap"); }},
        {"a genuine pmap of this mesh at another density",
         [this] {
             ASSERT_NE(createTriangleMeshActor(cube, "pmap.pmap", 16, core::vector3df(0, 100, 0),
                                               core::vector3df(2, 2, 2), false),
                       nullptr);
             ASSERT_TRUE(fs::is_regular_file("pmap.pmap"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("pmap.pmap");
        c.make();
        const fs::file_status before = fs::symlink_status("pmap.pmap");
        const std::uintmax_t size = fs::is_regular_file(before) ? fs::file_size("pmap.pmap") : 0;
        // The refusal is said through the engine's log, quiet in tests unless asked.
        ILogger& log = *device->getLogger();
        const ELOG_LEVEL quiet = log.getLogLevel();
        log.setLogLevel(ELL_WARNING);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        NxActor* actor = build();
        const std::string said =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        log.setLogLevel(quiet);
        EXPECT_NE(said.find("pmap.pmap: refused"), std::string::npos) << said;
        ASSERT_NE(actor, nullptr);
        ASSERT_TRUE(meshOf(actor).hasPMap()) << "computed for this run";
        EXPECT_TRUE(meshOf(actor).isPointInside(NxVec3(0, 0, 0)));
        EXPECT_EQ(fs::symlink_status("pmap.pmap").type(), before.type());
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(fs::file_size("pmap.pmap"), size);
        }
    }

    // A pmap of this mesh made to pass its checksum with every cell solid, which would push
    // every body out of the whole grid: refused by its cells' disagreement with the mesh.
    fs::remove_all("pmap.pmap");
    ASSERT_NE(build(), nullptr);
    std::vector<char> solid = fileBytes("pmap.pmap");
    const std::size_t kCellsAt = 44, kCrcBytes = 4;
    ASSERT_GT(solid.size(), kCellsAt + kCrcBytes);
    std::fill(solid.begin() + kCellsAt, solid.end() - kCrcBytes, '\xFF');
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(solid.data()),
                            static_cast<uInt>(solid.size() - kCrcBytes));
    for (std::size_t i = 0; i < kCrcBytes; ++i)
        solid[solid.size() - kCrcBytes + i] = static_cast<char>(crc >> (8 * i));
    std::ofstream("pmap.pmap", std::ios::binary | std::ios::trunc)
        .write(solid.data(), static_cast<std::streamsize>(solid.size()));
    const NxActor* level = build();
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(meshOf(level).isPointInside(NxVec3(0, 0, 0)));
    EXPECT_FALSE(meshOf(level).isPointInside(NxVec3(0, 42, 0))) << "just above the cube";
    EXPECT_EQ(fileBytes("pmap.pmap"), solid);

    // A pmap of another mesh is refused too, and not replaced.
    fs::remove_all("pmap.pmap");
    ASSERT_NE(createTriangleMeshActor(cube, "pmap.pmap", 32, core::vector3df(),
                                      core::vector3df(5, 1, 1), false),
              nullptr);
    const std::vector<char> foreign = fileBytes("pmap.pmap");
    EXPECT_TRUE(meshOf(build()).hasPMap());
    EXPECT_EQ(fileBytes("pmap.pmap"), foreign);
}

TEST_F(TriangleMeshActorTest, AFailedCacheWriteLeavesNoFileAndTheMeshKeepsItsPMap)
{
    // A file-size limit below the pmap's size makes the write fail part way, as a full disk
    // does; with its signal ignored the write returns an error instead of ending the process.
    rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again below.
    rlimit small = previous;
    small.rlim_cur = 1024;
    // Ignored before the limit is set, so no write can meet the limit while the signal would still
    // end the process.
    void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    NxActor* actor = build();
    // Both are put back before the first ASSERT, which could leave the test early and keep the
    // limit for the rest of the process.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_NE(actor, nullptr);
    EXPECT_TRUE(meshOf(actor).hasPMap());
    // Matches every name that begins with pmap.pmap, so a leftover under a longer name is found
    // too. left.front() is evaluated only when the check fails, and then the list is not empty.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind("pmap.pmap", 0) == 0)
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();

    // The next run writes it.
    EXPECT_TRUE(meshOf(build()).hasPMap());
    EXPECT_TRUE(fs::is_regular_file("pmap.pmap"));
}

// The expected mass is 30 x 512000 = 15360000, allowed to be off by one part in ten thousand, or
// 1536.
TEST_F(TriangleMeshActorTest, DynamicActorsGetDensityThirtyAndDamping)
{
    NxActor* actor = build(true);
    ASSERT_NE(actor, nullptr);
    EXPECT_TRUE(actor->isDynamic());
    EXPECT_FLOAT_EQ(actor->getAngularDamping(), 1.5f);
    // A cube of edge 40 scaled by 2: 80^3 units of volume.
    EXPECT_NEAR(actor->getMass(), 30.0f * 80 * 80 * 80, 30.0f * 80 * 80 * 80 * 1e-4);
}

TEST(Level, BuildsTheDrawnLevelAndItsSolidFromTheMediaFolder)
{
    RunFolder folder;
    HeadlessWorld headless;
    initPhysics();
    // Counted before the level is made, so the test asks for exactly one more actor whatever the
    // scene already holds.
    const NxU32 before = physicsScene->getNbActors();
    createLevel();
    EXPECT_EQ(physicsScene->getNbActors(), before + 1);
    EXPECT_TRUE(fs::exists("pmap.pmap"));
    EXPECT_GT(fs::file_size("pmap.pmap"), 0u);

    core::array<scene::ISceneNode*> nodes;
    device->getSceneManager()->getSceneNodesFromType(scene::ESNT_OCTREE, nodes);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->getScale(), core::vector3df(12, 12, 12));
    EXPECT_EQ(nodes[0]->getPosition(), core::vector3df(0, 400, 0));
    const video::SMaterial& material = nodes[0]->getMaterial(0);
    EXPECT_FALSE(material.Lighting);
    EXPECT_TRUE(material.NormalizeNormals);
    EXPECT_NE(material.getTexture(0), nullptr);
}

TEST(Level, MissingLevelBuildsNothingAndTouchesNoCache)
{
    // The run folder is made without level.x. The checks below want no actor and no cache file, so
    // a later run that has the level still starts without a stale pmap.
    RunFolder folder({"level.x"});
    HeadlessWorld headless;
    initPhysics();
    const NxU32 before = physicsScene->getNbActors();
    createLevel();
    EXPECT_EQ(physicsScene->getNbActors(), before);
    EXPECT_FALSE(fs::exists("pmap.pmap"));
}
