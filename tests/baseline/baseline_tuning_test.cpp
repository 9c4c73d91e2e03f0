// The benchmark's raw-Bullet baseline must tune Bullet exactly as the SDK does, or the
// benchmark's ratio compares two different simulations.
#include "BulletBaseline.h"
#include "base/SceneDescription.h"
#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "world/BoxColumns.h"
#include "nx/NxPhysics.h"
#include "nx/src/BulletTuning.h"
#include "nx/src/Scene.h"

#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvexPlaneCollisionAlgorithm.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>

namespace {

using Settings = std::map<std::string, double>;

// What a pair's contact generation is: the algorithm's kind and its multi-point settings.
void readContactGeneration(btCollisionConfiguration& config, int shape0, int shape1,
                           const std::string& name, Settings& out)
{
    // The create function is asked for by shape types alone, so the pair need not be touching, or
    // even present in the world.
    btCollisionAlgorithmCreateFunc* create =
        config.getCollisionAlgorithmCreateFunc(shape0, shape1);
    // The class name goes into the key and the 1 is only a marker. Two worlds with different
    // algorithms for a pair therefore differ by a missing key on each side, not by an unequal
    // value. The dereference makes typeid give the dynamic type.
    out[name + " algorithm " + typeid(*create).name()] = 1;
    // Only these two kinds of create function have their perturbation settings read; a pair served
    // by another algorithm contributes its name alone.
    if (auto* plane = dynamic_cast<btConvexPlaneCollisionAlgorithm::CreateFunc*>(create)) {
        out[name + " perturbations"] = plane->m_numPerturbationIterations;
        out[name + " perturbation threshold"] = plane->m_minimumPointsPerturbationThreshold;
    }
    if (auto* convex = dynamic_cast<btConvexConvexAlgorithm::CreateFunc*>(create)) {
        out[name + " perturbations"] = convex->m_numPerturbationIterations;
        out[name + " perturbation threshold"] = convex->m_minimumPointsPerturbationThreshold;
    }
}

// Adds one object's settings to the map, each key led by `name` so that the three objects cannot
// overwrite each other. The last two blocks apply only to a body with mass and to a triangle mesh.
void readObject(const btCollisionObject& object, const std::string& name, Settings& out)
{
    out[name + " margin"] = object.getCollisionShape()->getMargin();
    out[name + " contact processing threshold"] = object.getContactProcessingThreshold();
    out[name + " collision flags"] = object.getCollisionFlags();
    out[name + " ccd motion threshold"] = object.getCcdMotionThreshold();
    out[name + " ccd swept sphere radius"] = object.getCcdSweptSphereRadius();
    out[name + " rolling friction"] = object.getRollingFriction();
    out[name + " spinning friction"] = object.getSpinningFriction();
    out[name + " contact stiffness"] = object.getContactStiffness();
    out[name + " contact damping"] = object.getContactDamping();
    // upcast gives null for an object that is no rigid body, and a static body has inverse mass 0.
    // Sleeping, damping and iteration settings are thus read for moving bodies only, where they
    // have an effect.
    if (const btRigidBody* body = btRigidBody::upcast(&object); body && body->getInvMass() > 0) {
        out[name + " linear sleep velocity"] = body->getLinearSleepingThreshold();
        out[name + " angular sleep velocity"] = body->getAngularSleepingThreshold();
        out[name + " linear damping"] = body->getLinearDamping();
        out[name + " angular damping"] = body->getAngularDamping();
        out[name + " solver iterations asked"] = nx::tuning::solverIterations(*body);
        out[name + " body flags"] = body->getFlags();
    }
    // The cast gives null for the plane and the box, and then neither branch below adds anything.
    const auto* mesh = dynamic_cast<const btBvhTriangleMeshShape*>(object.getCollisionShape());
    if (const btTriangleInfoMap* edges = mesh ? mesh->getTriangleInfoMap() : nullptr) {
        out[name + " edge distance threshold"] = edges->m_edgeDistanceThreshold;
        out[name + " edge convex epsilon"] = edges->m_convexEpsilon;
        out[name + " edge planar epsilon"] = edges->m_planarEpsilon;
        out[name + " edge equal vertex threshold"] = edges->m_equalVertexThreshold;
        out[name + " edge zero area threshold"] = edges->m_zeroAreaThreshold;
        out[name + " edge max angle"] = edges->m_maxEdgeAngleThreshold;
    } else if (mesh) {
        // A marker key, so a mesh without edge data is reported by name against one that has it,
        // instead of only through the absent thresholds.
        out[name + " without internal-edge data"] = 1;
    }
}

// Every setting the tuning may touch, read back from the world as Bullet will use it. The
// world holds the ground, the level mesh and one crate, in that order.
Settings settingsOf(btDiscreteDynamicsWorld& world)
{
    Settings out;
    // The world's dynamic class is part of the key, so a different subclass of
    // btDiscreteDynamicsWorld on either side fails the comparison too.
    out[std::string("world ") + typeid(world).name()] = 1;
    const btContactSolverInfo& solver = world.getSolverInfo();
    out["solver iterations"] = solver.m_numIterations;
    out["solver mode"] = solver.m_solverMode;
    out["solver tau"] = solver.m_tau;
    out["solver damping"] = solver.m_damping;
    out["solver sor"] = solver.m_sor;
    out["solver erp"] = solver.m_erp;
    out["solver erp2"] = solver.m_erp2;
    out["solver global cfm"] = solver.m_globalCfm;
    out["solver friction erp"] = solver.m_frictionERP;
    out["solver friction cfm"] = solver.m_frictionCFM;
    out["solver max error reduction"] = solver.m_maxErrorReduction;
    out["split impulse"] = solver.m_splitImpulse;
    out["split impulse penetration"] = solver.m_splitImpulsePenetrationThreshold;
    out["split impulse turn erp"] = solver.m_splitImpulseTurnErp;
    out["linear slop"] = solver.m_linearSlop;
    out["warm starting"] = solver.m_warmstartingFactor;
    out["solver batch size"] = solver.m_minimumSolverBatchSize;
    out["residual threshold"] = solver.m_leastSquaresResidualThreshold;
    out["restitution velocity threshold"] = solver.m_restitutionVelocityThreshold;
    const btDispatcherInfo& dispatch = world.getDispatchInfo();
    out["continuous"] = dispatch.m_useContinuous;
    out["allowed ccd penetration"] = dispatch.m_allowedCcdPenetration;
    out["sat convex"] = dispatch.m_enableSatConvex;
    out["conservative distance"] = dispatch.m_useConvexConservativeDistanceUtil;
    out["force update all aabbs"] = world.getForceUpdateAllAabbs();

    // The btDispatcher interface does not give access to the collision configuration, hence the
    // downcast. It holds only for a world built with a btCollisionDispatcher or a class derived
    // from it.
    auto& dispatcher = static_cast<btCollisionDispatcher&>(*world.getDispatcher());
    btCollisionConfiguration& config = *dispatcher.getCollisionConfiguration();
    // The box is named first in each pair. Bullet's lookup depends on the order of the two types,
    // so swapping them could read a different create function.
    readContactGeneration(config, BOX_SHAPE_PROXYTYPE, STATIC_PLANE_PROXYTYPE, "box-plane", out);
    readContactGeneration(config, BOX_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, "box-box", out);
    // A box on a mesh uses two algorithms: the box-mesh one finds the triangles near the box, and
    // the box-triangle one makes the contacts with each of them. Both are read.
    readContactGeneration(config, BOX_SHAPE_PROXYTYPE, TRIANGLE_SHAPE_PROXYTYPE, "box-triangle",
                          out);
    readContactGeneration(config, BOX_SHAPE_PROXYTYPE, TRIANGLE_MESH_SHAPE_PROXYTYPE,
                          "box-mesh", out);

    const btCollisionObjectArray& objects = world.getCollisionObjectArray();
    // A fatal ASSERT cannot be used in a function that returns a value, so a wrong count is
    // recorded here and the loop below limits itself to the names it has.
    EXPECT_EQ(objects.size(), 3);
    const char* names[] = {"ground", "level", "crate"};
    for (int i = 0; i < objects.size() && i < 3; ++i)
        readObject(*objects[i], names[i], out);
    return out;
}

} // namespace

// Builds the same ground, level and crate twice, once through the SDK and once as the baseline,
// reads both Bullet worlds into name-value maps and compares the maps in both directions. Nothing
// is stepped: only the settings count.
TEST(BaselineTuning, TheBaselineTunesBulletAsTheSdkDoes)
{
    // The scene's facts with one crate, over a small slab in place of the level: the same
    // triangles for both worlds.
    const SceneDescription scene = sceneWithCrates(1);
    // Half extents: the slab measures 600 by 40 by 600 units.
    const float h = 300, top = 20;
    irr::core::array<NxVec3> vertices;
    // The bits of i choose the corner: bit 0 the sign of x, bit 1 of y, bit 2 of z. Corner 5,
    // binary 101, is (300, -20, 300).
    for (int i = 0; i < 8; ++i)
        vertices.push_back(NxVec3(i & 1 ? h : -h, i & 2 ? top : -top, i & 4 ? h : -h));
    // Two triangles for each of the six faces, wound counter-clockwise seen from outside. For
    // example 0, 2, 1 lies on z = -300 and its right-hand normal points to -z. A changed order
    // would turn a face inward.
    const NxU32 triangles[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    irr::core::array<irr::u32> indices;
    for (NxU32 index : triangles)
        indices.push_back(index);

    NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION);
    ASSERT_NE(sdk, nullptr);
    NxSceneDesc sceneDesc;
    sceneDesc.gravity = scene.gravity;
    NxScene* sdkScene = sdk->createScene(sceneDesc);
    ASSERT_NE(sdkScene, nullptr);
    NxPlaneShapeDesc plane;
    NxActorDesc ground;
    ground.shapes.pushBack(&plane);
    // The actors must be created as ground, level, crate, because settingsOf names the collision
    // objects by their index.
    ASSERT_NE(sdkScene->createActor(ground), nullptr);
    // Cooking reads the NxVec3 array as packed floats, three to a point. The 12 is the triangle
    // count, a third of the 36 indices above.
    NxTriangleMesh* mesh = sdk->createTriangleMesh(ByteStream(
        cookPackedTriangles(vertices.const_pointer(), vertices.size(), triangles, 12)));
    ASSERT_NE(mesh, nullptr);
    NxTriangleMeshShapeDesc meshShape;
    meshShape.meshData = mesh;
    NxActorDesc level;
    level.shapes.pushBack(&meshShape);
    level.globalPose.t.set(scene.levelPosition.X, scene.levelPosition.Y, scene.levelPosition.Z);
    ASSERT_NE(sdkScene->createActor(level), nullptr);
    ASSERT_NE(createCrateActor(*sdkScene, scene, cratePositions(scene).front()), nullptr);

    BulletBaseline baseline(scene, vertices, indices);
    // The public NxScene does not show its Bullet world, so the test goes through the
    // implementation class to reach it.
    const Settings ours = settingsOf(static_cast<nx::SceneImpl*>(sdkScene)->world());
    const Settings bullet = settingsOf(baseline.bulletWorld());
    // Values are compared exactly, without tolerance: both sides should hold the same constants,
    // not results of a simulation. find is used so that a missing name is reported rather than
    // inserted as 0.
    for (const auto& [name, value] : ours) {
        const auto found = bullet.find(name);
        if (found == bullet.end())
            ADD_FAILURE() << "the baseline lacks: " << name;
        else
            EXPECT_EQ(found->second, value) << name;
    }
    // The first loop cannot notice a key that only the baseline has, such as another algorithm's
    // name, so the names are checked the other way as well.
    for (const auto& [name, value] : bullet)
        EXPECT_TRUE(ours.count(name)) << "only the baseline has: " << name;
    sdk->release();
}
