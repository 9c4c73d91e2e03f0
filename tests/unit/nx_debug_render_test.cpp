// The scene's debug renderable through the public header: nothing until the parameters ask,
// each shape's outline in the colour of its actor's kind and sleep, contacts with normals.
#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "support/SdkScene.h"
#include "nx/NxPhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Gives each test a fresh scene that already holds a ground plane, so the plane's lines are part
// of the static count whenever shapes are drawn.
class NxDebugRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so the tests may use scene without
        // checking it again.
        ASSERT_NE(world.scene, nullptr);
        ASSERT_NE(world.addPlane(), nullptr);
    }

    std::map<NxU32, int> linesByColour()
    {
        // Only colours that were drawn get an entry, so comparing the whole map also catches lines
        // in an unexpected colour.
        std::map<NxU32, int> count;
        const NxDebugRenderable& drawn = *scene->getDebugRenderable();
        for (NxU32 i = 0; i < drawn.getNbLines(); ++i)
            ++count[drawn.getLines()[i].color];
        return count;
    }

    // Must stay declared before sdk and scene, whose initialisers read from it.
    SdkScene world;
    NxPhysicsSDK* sdk = world.sdk;
    NxScene* scene = world.scene;
};

TEST_F(NxDebugRenderTest, ParametersStartAtZeroAndRefuseWhatTheyCannotMean)
{
    for (NxParameter p : {NX_VISUALIZATION_SCALE, NX_VISUALIZE_COLLISION_SHAPES,
                          NX_VISUALIZE_CONTACT_POINT, NX_VISUALIZE_CONTACT_NORMAL})
        EXPECT_EQ(sdk->getParameter(p), 0) << p;
    EXPECT_TRUE(sdk->setParameter(NX_VISUALIZATION_SCALE, 2));
    for (NxReal bad : {-1.0f, NAN, INFINITY})
        EXPECT_FALSE(sdk->setParameter(NX_VISUALIZATION_SCALE, bad)) << bad;
    // The refused values left the earlier 2 in place.
    EXPECT_EQ(sdk->getParameter(NX_VISUALIZATION_SCALE), 2);
    EXPECT_FALSE(sdk->setParameter(NX_PARAMS_NUM_VALUES, 1));
    EXPECT_EQ(sdk->getParameter(NX_PARAMS_NUM_VALUES), 0);
}

TEST_F(NxDebugRenderTest, DrawsEachShapeInItsActorsColourAndTheContacts)
{
    NxActor* awake = world.addBox(NxVec3(0, 100, 0), 20);
    world.addBox(NxVec3(200, 20, 0), 20, true, true);
    ByteStream bytes(cookBoxTriangles(NxVec3(-50, 0, 300), NxVec3(50, 100, 400)));
    NxTriangleMeshShapeDesc meshShape;
    meshShape.meshData = sdk->createTriangleMesh(bytes);
    ASSERT_NE(meshShape.meshData, nullptr);
    NxActorDesc wall;
    wall.shapes.pushBack(&meshShape);
    ASSERT_NE(scene->createActor(wall), nullptr);

    EXPECT_EQ(scene->getDebugRenderable()->getNbLines(), 0u) << "nothing asked yet";
    sdk->setParameter(NX_VISUALIZE_COLLISION_SHAPES, 1);
    EXPECT_EQ(scene->getDebugRenderable()->getNbLines(), 0u) << "scale 0 draws nothing";
    sdk->setParameter(NX_VISUALIZATION_SCALE, 1);
    std::map<NxU32, int> expected{{NX_DEBUG_PLANE_SHAPE, 22},
                                  {NX_DEBUG_STATIC_SHAPE, 36},
                                  {NX_DEBUG_AWAKE_SHAPE, 12},
                                  {NX_DEBUG_SLEEPING_SHAPE, 12}};
    EXPECT_EQ(linesByColour(), expected)
        << "the plane's grid in its own colour, the mesh's 12 triangles in the static one";

    // The awake box's edges join its corners, each 40 long.
    const NxDebugRenderable& drawn = *scene->getDebugRenderable();
    for (NxU32 i = 0; i < drawn.getNbLines(); ++i) {
        const NxDebugLine& line = drawn.getLines()[i];
        if (line.color != NX_DEBUG_AWAKE_SHAPE)
            continue;
        const NxVec3 d = line.p1 - line.p0;
        EXPECT_NEAR(std::sqrt(d.dot(d)), 40, 1e-3f);
        for (const NxVec3& end : {line.p0, line.p1}) {
            EXPECT_NEAR(std::fabs(end.x), 20, 1e-3f);
            EXPECT_NEAR(std::fabs(end.y - 100), 20, 1e-3f);
            EXPECT_NEAR(std::fabs(end.z), 20, 1e-3f);
        }
    }
    EXPECT_EQ(drawn.getNbPoints(), 0u) << "no contacts asked";

    // Landed on the plane: its contacts on the floor, each with a normal 15 long.
    world.run(120);
    ASSERT_LT(awake->getGlobalPosition().y, 21);
    sdk->setParameter(NX_VISUALIZE_COLLISION_SHAPES, 0);
    sdk->setParameter(NX_VISUALIZE_CONTACT_POINT, 1);
    sdk->setParameter(NX_VISUALIZE_CONTACT_NORMAL, 5);
    sdk->setParameter(NX_VISUALIZATION_SCALE, 3);
    const NxDebugRenderable& contacts = *scene->getDebugRenderable();
    ASSERT_GE(contacts.getNbPoints(), 4u) << "a face on the floor";
    EXPECT_EQ(contacts.getNbLines(), contacts.getNbPoints());
    for (NxU32 i = 0; i < contacts.getNbPoints(); ++i) {
        EXPECT_EQ(contacts.getPoints()[i].color, NX_DEBUG_CONTACT_POINT);
        EXPECT_NEAR(contacts.getPoints()[i].p.y, 0, 1.0f);
        const NxDebugLine& normal = contacts.getLines()[i];
        EXPECT_EQ(normal.color, NX_DEBUG_CONTACT_NORMAL);
        EXPECT_NEAR(std::fabs(normal.p1.y - normal.p0.y), 15, 1e-3f) << "upright, 5 x 3 long";
    }
}

} // namespace
