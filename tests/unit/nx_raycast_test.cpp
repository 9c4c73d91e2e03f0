// The scene's ray query through the public header: which shape a ray meets first, where,
// with what normal, filtered by the kind of actor and bounded by a distance.
#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "support/SdkScene.h"
#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds the world the rays are cast into: a ground plane, a static mesh wall, two crates in line
// before it and a two-box actor off to the side. The cases depend on these exact positions.
class NxRaycastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(world.scene, nullptr);
        groundActor = world.addPlane();

        // A wall across the z axis, 200 units wide and high, from z = 300 to 500.
        const std::vector<NxU8> cooked = cookBoxTriangles(NxVec3(-100, 0, 300), NxVec3(100, 200, 500));
        ByteStream bytes;
        bytes.bytes = cooked;
        NxTriangleMesh* mesh = sdk->createTriangleMesh(bytes);
        ASSERT_NE(mesh, nullptr);
        NxTriangleMeshShapeDesc meshShape;
        meshShape.meshData = mesh;
        NxActorDesc wallDesc;
        wallDesc.shapes.pushBack(&meshShape);
        wall = scene->createActor(wallDesc);

        // Both crates sit on the line x = 0, y = 100 that also meets the wall. Going along +z, a
        // ray enters `near` at z = -220, `far` at -20 and the wall at 300.
        near = world.addBox(NxVec3(0, 100, -200), 20);
        far = world.addBox(NxVec3(0, 100, 0), 20);

        // Two boxes of one actor, side by side along x.
        NxBoxShapeDesc left, right;
        left.dimensions.set(10, 10, 10);
        right.dimensions.set(10, 10, 10);
        left.localPose.t.set(-30, 0, 0);
        right.localPose.t.set(30, 0, 0);
        NxBodyDesc body;
        NxActorDesc pairDesc;
        // The order of insertion fixes the shape indices the cases use: `left` is 0, at world x =
        // 470, and `right` is 1, at x = 530.
        pairDesc.shapes.pushBack(&left);
        pairDesc.shapes.pushBack(&right);
        pairDesc.body = &body;
        pairDesc.density = 1;
        pairDesc.globalPose.t.set(500, 100, 0);
        pair = scene->createActor(pairDesc);
        ASSERT_TRUE(groundActor && wall && near && far && pair);
    }
public: // named by the table of cases
    // Declared before `sdk` and `scene`, because members are initialised in order of declaration
    // and those two read from it.
    SdkScene world{NxSceneDesc().flags}; // with its worker thread, as the program's
    NxPhysicsSDK* sdk = world.sdk;
    NxScene* scene = world.scene;
    NxActor *groundActor = nullptr, *wall = nullptr, *near = nullptr, *far = nullptr,
            *pair = nullptr;
};

void expectNear(const NxVec3& got, const NxVec3& want, float tolerance, const char* what)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

TEST_F(NxRaycastTest, MeetsTheNearestShapeOfTheKindsAsked)
{
    const NxVec3 along(0, 0, 1);
    // Distances run from the ray's origin to the face it enters. From z = -500, `near` is at 280
    // and the wall at 800; from z = 900, the wall's back face at 500 is 400 away. The slanting ray
    // drops 100 at 45 degrees and so travels 100 sqrt(2). A limit of 279 stops one unit short of
    // the crate. The direction of length 7 still expects 280: distances are in world units, not
    // multiples of the direction.
    const struct {
        const char* what;
        NxRay ray;
        NxShapesType kinds;
        NxReal maxDist;
        // A pointer to a fixture member, not an actor: the case names which field to read, and
        // `this->*` looks it up when the case runs.
        NxActor* NxRaycastTest::*actor; // null: no hit
        NxU32 shape;
        NxReal distance;
        NxVec3 normal;
    } cases[] = {
        {"every kind: the near crate's face", NxRay(NxVec3(0, 100, -500), along), NX_ALL_SHAPES,
         NX_MAX_F32, &NxRaycastTest::near, 0, 280, NxVec3(0, 0, -1)},
        {"a direction of any length", NxRay(NxVec3(0, 100, -500), NxVec3(0, 0, 7)),
         NX_ALL_SHAPES, NX_MAX_F32, &NxRaycastTest::near, 0, 280, NxVec3(0, 0, -1)},
        {"static only: through the crates to the wall's mesh",
         NxRay(NxVec3(0, 100, -500), along), NX_STATIC_SHAPES, NX_MAX_F32,
         &NxRaycastTest::wall, 0, 800, NxVec3(0, 0, -1)},
        {"dynamic only, from between the crates: the far one",
         NxRay(NxVec3(0, 100, -100), along), NX_DYNAMIC_SHAPES, NX_MAX_F32,
         &NxRaycastTest::far, 0, 80, NxVec3(0, 0, -1)},
        {"the wall from behind: the normal faces the ray", NxRay(NxVec3(50, 150, 900),
         NxVec3(0, 0, -1)), NX_ALL_SHAPES, NX_MAX_F32, &NxRaycastTest::wall, 0, 400,
         NxVec3(0, 0, 1)},
        {"straight down: the plane, exactly", NxRay(NxVec3(3000, 250, 7000), NxVec3(0, -1, 0)),
         NX_ALL_SHAPES, NX_MAX_F32, &NxRaycastTest::groundActor, 0, 250, NxVec3(0, 1, 0)},
        {"slanting down far away: the plane", NxRay(NxVec3(0, 100, -500), NxVec3(0, -1, -1)),
         NX_STATIC_SHAPES, NX_MAX_F32, &NxRaycastTest::groundActor, 0, 100 * std::sqrt(2.0f),
         NxVec3(0, 1, 0)},
        {"the second box of a two-box actor", NxRay(NxVec3(530, 100, -300), along),
         NX_ALL_SHAPES, NX_MAX_F32, &NxRaycastTest::pair, 1, 290, NxVec3(0, 0, -1)},
        {"the first box of it", NxRay(NxVec3(470, 100, -300), along), NX_DYNAMIC_SHAPES,
         NX_MAX_F32, &NxRaycastTest::pair, 0, 290, NxVec3(0, 0, -1)},
        {"short of the crate", NxRay(NxVec3(0, 100, -500), along), NX_ALL_SHAPES, 279, nullptr,
         0, 0, NxVec3()},
        {"up from below the plane, nothing above", NxRay(NxVec3(-300, -50, 0), NxVec3(0, 1, 0)),
         NX_ALL_SHAPES, NX_MAX_F32, nullptr, 0, 0, NxVec3()},
        {"no kind asked", NxRay(NxVec3(0, 100, -500), along), NxShapesType(0), NX_MAX_F32,
         nullptr, 0, 0, NxVec3()},
        {"a zero direction", NxRay(NxVec3(0, 100, -500), NxVec3()), NX_ALL_SHAPES, NX_MAX_F32,
         nullptr, 0, 0, NxVec3()},
        {"a direction not finite", NxRay(NxVec3(0, 100, -500), NxVec3(0, 0, NAN)),
         NX_ALL_SHAPES, NX_MAX_F32, nullptr, 0, 0, NxVec3()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NxRaycastHit hit;
        // No expected distance is near -1, so a hit that was never filled in cannot pass.
        hit.distance = -1;
        NxShape* shape = scene->raycastClosestShape(c.ray, c.kinds, hit, 0xffffffffu, c.maxDist);
        // Checked before the split, so on a miss the hit record must hold a null shape too.
        EXPECT_EQ(shape, hit.shape);
        if (!c.actor) {
            EXPECT_EQ(shape, nullptr);
            continue;
        }
        NxActor* actor = this->*c.actor;
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(&shape->getActor(), actor);
        EXPECT_EQ(shape, actor->getShapes()[c.shape]);
        EXPECT_NEAR(hit.distance, c.distance, 0.5f);
        expectNear(hit.worldNormal, c.normal, 1e-3f, "normal");
        // Made unit length, since hit.distance is a length: with the direction (0, 0, 7) the
        // impact point would otherwise come out seven times too far.
        NxVec3 dir = c.ray.dir * (1 / std::sqrt(c.ray.dir.dot(c.ray.dir)));
        expectNear(hit.worldImpact, c.ray.orig + dir * hit.distance, 1e-2f, "impact");
        // The wall is a box of 12 triangles, so valid faces are 0 to 11. Shapes that are not
        // meshes report 0.
        if (shape->getType() == NX_SHAPE_MESH)
            EXPECT_LT(hit.faceID, 12u) << "one of the wall's triangles";
        else
            EXPECT_EQ(hit.faceID, 0u);
    }
}

TEST_F(NxRaycastTest, SeesPosesSetSinceTheLastStepAndWaitsForAPendingOne)
{
    const NxRay ray(NxVec3(0, 100, -500), NxVec3(0, 0, 1));
    NxRaycastHit hit;
    // Moved aside without a step: the ray passes where it was and meets the next crate.
    NxMat34 aside;
    // At x = 400 the crate is far off the ray's line, which then first meets `far` at z = -20, 480
    // from the origin.
    aside.t.set(400, 100, -200);
    near->setGlobalPose(aside);
    ASSERT_NE(scene->raycastClosestShape(ray, NX_DYNAMIC_SHAPES, hit), nullptr);
    EXPECT_EQ(&hit.shape->getActor(), far);
    EXPECT_NEAR(hit.distance, 480, 0.5f);

    // A pending step (on the worker) ends before the ray is cast: the falling crate has moved.
    const float before = far->getGlobalPosition().y;
    world.run(30);
    // Started but not fetched, so the step is still pending when the ray below is cast.
    scene->simulate(1.0f / 60);
    const NxRay down(NxVec3(0, 1000, 0), NxVec3(0, -1, 0));
    ASSERT_NE(scene->raycastClosestShape(down, NX_DYNAMIC_SHAPES, hit), nullptr);
    // Fetched only after the ray, so the pose read next is the result of the pending step. The
    // ray's distance has to agree with that pose, whose top face is 20 above the centre.
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    const float top = far->getGlobalPosition().y + 20;
    EXPECT_LT(far->getGlobalPosition().y, before - 10);
    EXPECT_NEAR(hit.distance, 1000 - top, 1.0f);
}

} // namespace
