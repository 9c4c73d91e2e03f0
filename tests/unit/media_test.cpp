#include "base/SceneDescription.h"
#include "support/NullDevice.h"
#include "tools/LevelMesh.h"
#include "tools/MediaWriter.h"

#include <irrlicht.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

using namespace irr;

namespace {

namespace fs = std::filesystem;

const SceneDescription kScene;
const char* const kMediaFiles[] = {kScene.levelFile, kScene.levelTexture, kScene.floorTexture,
                                   kScene.crateTexture};

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder under the system's temporary directory, removed with the object.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "cratefall-media-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

std::vector<media::Solid> generatedSolids()
{
    std::vector<media::Solid> solids;
    for (const media::Prism& prism : media::levelPrisms())
        solids.push_back(media::buildSolid(prism));
    return solids;
}

using Point = std::array<float, 3>;

Point toPoint(const core::vector3df& v) { return {v.X, v.Y, v.Z}; }

core::vector3df toVector(const Point& p) { return {p[0], p[1], p[2]}; }

struct Triangle {
    Point corner[3];
    core::vector3df normal[3];
};

// The level's triangles as the engine loaded them.
std::vector<Triangle> loadedTriangles(scene::IMesh* mesh)
{
    std::vector<Triangle> triangles;
    for (u32 b = 0; b < mesh->getMeshBufferCount(); ++b) {
        scene::IMeshBuffer* buffer = mesh->getMeshBuffer(b);
        for (u32 i = 0; i + 2 < buffer->getIndexCount(); i += 3) {
            Triangle t;
            for (int k = 0; k < 3; ++k) {
                const u32 index = buffer->getIndices()[i + k];
                t.corner[k] = toPoint(buffer->getPosition(index));
                t.normal[k] = buffer->getNormal(index);
            }
            triangles.push_back(t);
        }
    }
    return triangles;
}

core::vector3df geometricNormal(const Triangle& t)
{
    const core::vector3df a = toVector(t.corner[0]);
    return (toVector(t.corner[1]) - a).crossProduct(toVector(t.corner[2]) - a);
}

struct UnionFind {
    std::vector<int> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int i) { return parent[i] == i ? i : parent[i] = find(parent[i]); }
    void join(int a, int b) { parent[find(a)] = find(b); }
};

} // namespace

TEST(Media, GeneratorWritesTheSameBytesOnEveryRun)
{
    TempFolder first, second;
    ASSERT_FALSE(first.path.empty());
    ASSERT_FALSE(second.path.empty());
    std::string error;
    ASSERT_TRUE(media::writeMedia(first.path.string(), error)) << error;
    ASSERT_TRUE(media::writeMedia(second.path.string(), error)) << error;
    for (const char* name : kMediaFiles) {
        const std::string bytes = readBytes(first.path / name);
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, readBytes(second.path / name)) << name;
    }
    // The committed mesh and bitmap are what the generator writes (our own encoders; the
    // JPEG files depend on the system's JPEG library as well, so they are left out).
    for (const char* name : {kScene.levelFile, kScene.levelTexture})
        EXPECT_EQ(readBytes(first.path / name), readBytes(fs::path(CRATEFALL_MEDIA_DIR) / name))
            << name << " is stale: regenerate media/ with make_media";
}

TEST(Media, WriterReportsAFolderItCannotCreate)
{
    TempFolder parent;
    ASSERT_FALSE(parent.path.empty());
    const fs::path blocker = parent.path / "file";
    std::ofstream(blocker) << "not a folder";
    std::string error;
    EXPECT_FALSE(media::writeMedia((blocker / "media").string(), error));
    EXPECT_NE(error.find("cannot create the folder"), std::string::npos) << error;
}

TEST(Media, EngineLoadsEveryFileTheGeneratorWroteAndEveryCommittedOne)
{
    TempFolder generated;
    ASSERT_FALSE(generated.path.empty());
    std::string error;
    ASSERT_TRUE(media::writeMedia(generated.path.string(), error)) << error;
    const int expectedTriangles = media::triangleCount(generatedSolids());

    const struct {
        const char* name;
        u32 size;
    } textures[] = {
        {kScene.levelTexture, 256}, {kScene.floorTexture, 1024}, {kScene.crateTexture, 256}};
    for (const fs::path& folder : {generated.path, fs::path(CRATEFALL_MEDIA_DIR)}) {
        SCOPED_TRACE(folder.string());
        NullDevice null{ELL_WARNING};
        ASSERT_NE(null.get(), nullptr);
        video::IVideoDriver* driver = null->getVideoDriver();
        for (const auto& texture : textures) {
            const std::string path = (folder / texture.name).string();
            EXPECT_NE(driver->getTexture(path.c_str()), nullptr) << texture.name;
            video::IImage* image = driver->createImageFromFile(path.c_str());
            ASSERT_NE(image, nullptr) << texture.name;
            EXPECT_EQ(image->getDimension(), core::dimension2d<u32>(texture.size, texture.size))
                << texture.name;
            image->drop();
        }
        const std::string level = (folder / kScene.levelFile).string();
        scene::IAnimatedMesh* mesh = null->getSceneManager()->getMesh(level.c_str());
        ASSERT_NE(mesh, nullptr);
        scene::IMesh* frame = mesh->getMesh(0, 255, -1, -1);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->getMeshBufferCount(), 1u) << "one material, one buffer";
        EXPECT_EQ(loadedTriangles(frame).size(), static_cast<size_t>(expectedTriangles));
    }
}

// The committed level as the program loads it: closed, outward-wound, thick solids standing
// on the floor inside it, that catch the crate columns where the first view sees them.
class CommittedLevel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(null.get(), nullptr);
        const std::string path = (fs::path(CRATEFALL_MEDIA_DIR) / kScene.levelFile).string();
        scene::IAnimatedMesh* mesh = null->getSceneManager()->getMesh(path.c_str());
        ASSERT_NE(mesh, nullptr);
        triangles = loadedTriangles(mesh->getMesh(0, 255, -1, -1));
        ASSERT_FALSE(triangles.empty());
    }

    // The height of the level's top surface above level point (x, z); the floor when there
    // is none.
    float topAt(float x, float z) const
    {
        float top = kScene.levelFloorY();
        for (const Triangle& t : triangles) {
            const core::vector3df n = geometricNormal(t);
            if (n.Y <= 0.0f)
                continue;
            const auto side = [&](const Point& a, const Point& b) {
                return (b[0] - a[0]) * (z - a[2]) - (b[2] - a[2]) * (x - a[0]);
            };
            const float s0 = side(t.corner[0], t.corner[1]);
            const float s1 = side(t.corner[1], t.corner[2]);
            const float s2 = side(t.corner[2], t.corner[0]);
            if (!((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)))
                continue;
            const Point& a = t.corner[0];
            top = std::max(top, a[1] - (n.X * (x - a[0]) + n.Z * (z - a[2])) / n.Y);
        }
        return top;
    }

    NullDevice null{ELL_WARNING};
    std::vector<Triangle> triangles;
};

TEST_F(CommittedLevel, StaysAboveTheFloorAndWithinIt)
{
    // The floor lies at world y 0; the level stands within its drawn square.
    const float kHalfFloor = kScene.floorTileSize.Width * kScene.floorTileCount.Width / 2 /
                             kScene.levelScale.X;
    const float kTolerance = 1e-4f;
    float lowest = 1e30f;
    for (const Triangle& t : triangles) {
        for (const Point& p : t.corner) {
            EXPECT_LE(std::fabs(p[0]), kHalfFloor);
            EXPECT_LE(std::fabs(p[2]), kHalfFloor);
            EXPECT_GE(p[1], kScene.levelFloorY() - kTolerance);
            lowest = std::min(lowest, p[1]);
        }
    }
    EXPECT_NEAR(lowest, kScene.levelFloorY(), kTolerance) << "the solids stand on the floor";
}

TEST_F(CommittedLevel, EverySolidIsClosedWoundOutwardAndThick)
{
    // Vertices are per face, so edges are matched by position. A closed solid uses every edge
    // exactly twice, once each way.
    std::map<std::pair<Point, Point>, std::vector<int>> directed;
    for (size_t i = 0; i < triangles.size(); ++i)
        for (int k = 0; k < 3; ++k)
            directed[{triangles[i].corner[k], triangles[i].corner[(k + 1) % 3]}].push_back(
                static_cast<int>(i));
    UnionFind solids(triangles.size());
    for (const auto& [edge, users] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        ASSERT_EQ(users.size(), 1u) << "an edge used twice the same way: inconsistent winding";
        ASSERT_NE(reverse, directed.end()) << "an open edge";
        ASSERT_EQ(reverse->second.size(), 1u) << "an edge shared by more than two triangles";
        solids.join(users.front(), reverse->second.front());
    }

    // Each solid on its own; with the engine's clockwise front faces, (b - a) x (c - a)
    // points out of a front face, so an outward-wound solid has a positive volume.
    std::map<int, double> volume;
    std::map<int, std::pair<core::vector3df, core::vector3df>> bounds;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const Triangle& t = triangles[i];
        const int solid = solids.find(static_cast<int>(i));
        const core::vector3df a = toVector(t.corner[0]);
        const core::vector3df b = toVector(t.corner[1]);
        const core::vector3df c = toVector(t.corner[2]);
        volume[solid] += a.dotProduct(b.crossProduct(c)) / 6.0;
        auto& box = bounds.try_emplace(solid, a, a).first->second;
        for (const core::vector3df& p : {a, b, c}) {
            box.first = {std::min(box.first.X, p.X), std::min(box.first.Y, p.Y),
                         std::min(box.first.Z, p.Z)};
            box.second = {std::max(box.second.X, p.X), std::max(box.second.Y, p.Y),
                          std::max(box.second.Z, p.Z)};
        }
        // Flat faces have vertices of their own, each carrying the face's outward normal.
        const core::vector3df n = geometricNormal(t).normalize();
        for (const core::vector3df& vertexNormal : t.normal)
            EXPECT_NEAR(vertexNormal.dotProduct(n), 1.0f, 1e-4f) << "triangle " << i;
    }
    EXPECT_EQ(volume.size(), media::levelPrisms().size()) << "solids touch or fell apart";
    // Thicker than a crate (40 world units, 3.3 level units) in every direction.
    const float kMinThickness = 4.0f;
    for (const auto& [solid, v] : volume) {
        EXPECT_GT(v, 0.0) << "solid " << solid << " is wound inside out";
        const core::vector3df size = bounds[solid].second - bounds[solid].first;
        EXPECT_GE(std::min({size.X, size.Y, size.Z}), kMinThickness) << "solid " << solid;
    }
}

TEST_F(CommittedLevel, CatchesTheCrateColumnsInViewAndLetsSomeSlideOff)
{
    // The first view sees the crate columns land between world y 250 and 450.
    const core::vector3df& scale = kScene.levelScale;
    for (const CrateColumn& column : kScene.columns) {
        const float top =
            kScene.levelPosition.Y + scale.Y * topAt(column.x / scale.X, column.z / scale.Z);
        EXPECT_GE(top, 250.0f) << column.x << ", " << column.z;
        EXPECT_LE(top, 450.0f) << column.x << ", " << column.z;
    }

    // Somewhere the top is steeper than the friction holds a crate, and not so steep that
    // the crates tumble straight off.
    const float kSlideAngle = std::atan(kScene.dynamicFriction) * 180.0f / 3.14159265f + 2.0f;
    const float kMaxRampAngle = 25.0f;
    bool ramp = false;
    for (const Triangle& t : triangles) {
        const core::vector3df n = geometricNormal(t).normalize();
        const float tilt = std::acos(std::min(1.0f, n.Y)) * 180.0f / 3.14159265f;
        ramp = ramp || (n.Y > 0.0f && tilt > kSlideAngle && tilt <= kMaxRampAngle);
    }
    EXPECT_TRUE(ramp);
}
