#include "BulletBaseline.h"

#include "nx/src/BulletTuning.h"
#include "nx/src/Collision.h"
#include "nx/src/DynamicsWorld.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <limits>

// The tuning is the SDK's own (nx/src/BulletTuning.h) and the scene the program's, so that
// the two worlds differ only in the layer around them.
namespace {

// The mean keeps a shared material unchanged: 0.3 against 0.3 stays 0.3, where Bullet's default
// product would give 0.09.
btScalar averageFriction(const btCollisionObject* a, const btCollisionObject* b)
{
    return (a->getFriction() + b->getFriction()) / 2;
}

// As for friction: two objects of restitution 0.1 meet with 0.1, not the product 0.01.
btScalar averageRestitution(const btCollisionObject* a, const btCollisionObject* b)
{
    return (a->getRestitution() + b->getRestitution()) / 2;
}

// Bullet's helper expects the triangle's object first, and either side may be the level, so it is
// called in both orders; the call whose first shape is no triangle changes nothing. Bullet calls
// this only for pairs in which an object carries the custom material flag, here the level.
bool adjustInternalEdges(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0,
                         int part0, int index0, const btCollisionObjectWrapper* wrap1,
                         int part1, int index1)
{
    btAdjustInternalEdgeContacts(point, wrap0, wrap1, part0, index0);
    btAdjustInternalEdgeContacts(point, wrap1, wrap0, part1, index1);
    return true;
}

// Bullet's callbacks are process-wide and our SDK installs its own; the baseline puts the
// plain equivalents in place only while it steps, and hands the SDK's back afterwards.
class CallbackSwap {
public:
    // The initialisers read the installed callbacks before the body overwrites them; saved any
    // later, the SDK's would be lost.
    CallbackSwap()
        : friction_(gCalculateCombinedFrictionCallback),
          restitution_(gCalculateCombinedRestitutionCallback), contact_(gContactAddedCallback)
    {
        gCalculateCombinedFrictionCallback = averageFriction;
        gCalculateCombinedRestitutionCallback = averageRestitution;
        gContactAddedCallback = adjustInternalEdges;
    }
    ~CallbackSwap()
    {
        gCalculateCombinedFrictionCallback = friction_;
        gCalculateCombinedRestitutionCallback = restitution_;
        gContactAddedCallback = contact_;
    }
    // A copy would restore the callbacks a second time, at the end of its own life.
    CallbackSwap(const CallbackSwap&) = delete;
    CallbackSwap& operator=(const CallbackSwap&) = delete;

private:
    CalculateCombinedCallback friction_;
    CalculateCombinedCallback restitution_;
    ContactAddedCallback contact_;
};


std::unique_ptr<btDefaultCollisionConfiguration> makeCollisionConfig(
    BulletBaseline::Algorithms algorithms)
{
    if (algorithms == BulletBaseline::Algorithms::Stock)
        return std::make_unique<btDefaultCollisionConfiguration>();
    return std::make_unique<nx::CollisionConfiguration>();
}

// Bullet keeps pointers to all four parts, so they must outlive the returned world.
std::unique_ptr<btDiscreteDynamicsWorld> makeWorld(BulletBaseline::Algorithms algorithms,
                                                   btDispatcher& dispatcher,
                                                   btBroadphaseInterface& broadphase,
                                                   btConstraintSolver& solver,
                                                   btCollisionConfiguration& config)
{
    if (algorithms == BulletBaseline::Algorithms::Stock)
        return std::make_unique<btDiscreteDynamicsWorld>(&dispatcher, &broadphase, &solver,
                                                         &config);
    return std::make_unique<nx::DynamicsWorld>(&dispatcher, &broadphase, &solver, &config);
}

} // namespace

struct BulletBaseline::World {
    explicit World(Algorithms algorithms)
        : collisionConfig(makeCollisionConfig(algorithms)), dispatcher(collisionConfig.get()),
          worldPtr(makeWorld(algorithms, dispatcher, broadphase, solver, *collisionConfig)),
          world(*worldPtr)
    {
    }

    // First, since the world's destructor below takes the crates out of the world: one
    // shape for each size of box the scene has.
    std::vector<std::unique_ptr<btBoxShape>> boxShapes;
    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfig;
    btCollisionDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    std::unique_ptr<btDiscreteDynamicsWorld> worldPtr;
    btDiscreteDynamicsWorld& world;

    // Normal +y and offset 0: the ground is the plane y = 0.
    btStaticPlaneShape groundShape{btVector3(0, 1, 0), 0};
    btCollisionObject ground;

    // The mesh points into these two vectors instead of copying them, so they must not grow or
    // shrink once it is built.
    std::vector<int> levelIndices;
    std::vector<btScalar> levelVertices;
    std::unique_ptr<btTriangleIndexVertexArray> levelMesh;
    std::unique_ptr<btBvhTriangleMeshShape> levelShape;
    btTriangleInfoMap levelEdges;
    btCollisionObject level;

    std::vector<std::unique_ptr<btRigidBody>> crates;

    ~World()
    {
        for (auto& crate : crates)
            world.removeRigidBody(crate.get());
        // A scene without triangles has no level shape, and its level object never entered the
        // world.
        if (levelShape)
            world.removeCollisionObject(&level);
        world.removeCollisionObject(&ground);
    }
};

namespace {

// The one material, averaged per contact pair: Bullet has one Coulomb coefficient, the
// SDK's dynamic friction.
void addStatic(btDiscreteDynamicsWorld& world, btCollisionObject& object, int extraFlags,
               const SceneDescription& scene)
{
    object.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | extraFlags);
    object.setActivationState(ISLAND_SLEEPING);
    object.setFriction(scene.dynamicFriction);
    object.setRestitution(scene.restitution);
    // Static objects collide with everything but each other, so ground and level form no pair.
    // Adding computes the bounds, so shape and transform must be set before this.
    world.addCollisionObject(&object, btBroadphaseProxy::StaticFilter,
                             btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
}

} // namespace

BulletBaseline::BulletBaseline(const SceneDescription& scene,
                               const irr::core::array<NxVec3>& levelVertices,
                               const irr::core::array<irr::u32>& levelIndices,
                               Algorithms algorithms)
    : world_(std::make_unique<World>(algorithms))
{
    World& w = *world_;
    w.world.setGravity(btVector3(scene.gravity.x, scene.gravity.y, scene.gravity.z));
    nx::tuning::configureWorld(w.world);
    const bool sdk = algorithms == Algorithms::Sdk;

    // Same insertion order as the program: ground, level, crates.
    w.ground.setCollisionShape(&w.groundShape);
    addStatic(w.world, w.ground, 0, scene);

    const irr::u32 triangleCount = levelIndices.size() / 3;
    if (triangleCount > 0) {
        w.levelVertices.reserve(levelVertices.size() * 3);
        for (irr::u32 i = 0; i < levelVertices.size(); ++i) {
            w.levelVertices.push_back(levelVertices[i].x);
            w.levelVertices.push_back(levelVertices[i].y);
            w.levelVertices.push_back(levelVertices[i].z);
        }
        for (irr::u32 i = 0; i < triangleCount * 3; ++i)
            w.levelIndices.push_back(static_cast<int>(levelIndices[i]));
        w.levelMesh = std::make_unique<btTriangleIndexVertexArray>(
            static_cast<int>(triangleCount), w.levelIndices.data(), 3 * sizeof(int),
            static_cast<int>(levelVertices.size()), w.levelVertices.data(),
            3 * sizeof(btScalar));
        w.levelShape = std::make_unique<btBvhTriangleMeshShape>(w.levelMesh.get(), true, true);
        nx::tuning::configureEdges(w.levelEdges);
        btGenerateInternalEdgeInfo(w.levelShape.get(), &w.levelEdges);
        w.level.setCollisionShape(w.levelShape.get());
        w.level.setWorldTransform(btTransform(
            btQuaternion::getIdentity(),
            btVector3(scene.levelPosition.X, scene.levelPosition.Y, scene.levelPosition.Z)));
        addStatic(w.world, w.level, btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK, scene);
    }

    // The scene's boxes in the program's order, each of its size, pose and density.
    for (const SceneBox& box : sceneBoxes(scene)) {
        const btVector3 half(box.halfExtents.x, box.halfExtents.y, box.halfExtents.z);
        btBoxShape* shape = nullptr;
        for (const auto& existing : w.boxShapes)
            if (existing->getHalfExtentsWithoutMargin() == half)
                shape = existing.get();
        if (!shape) {
            w.boxShapes.push_back(std::make_unique<btBoxShape>(half));
            shape = w.boxShapes.back().get();
            nx::tuning::configureBox(*shape);
        }
        const btScalar mass = box.density * 8 * half.x() * half.y() * half.z();
        const btVector3 squared = half * half;
        const btVector3 inertia(mass / 3 * (squared.y() + squared.z()),
                                mass / 3 * (squared.x() + squared.z()),
                                mass / 3 * (squared.x() + squared.y()));
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        const NxMat34& pose = box.pose;
        info.m_startWorldTransform = btTransform(
            btMatrix3x3(pose.M(0, 0), pose.M(0, 1), pose.M(0, 2), pose.M(1, 0), pose.M(1, 1),
                        pose.M(1, 2), pose.M(2, 0), pose.M(2, 1), pose.M(2, 2)),
            btVector3(pose.t.x, pose.t.y, pose.t.z));
        info.m_angularDamping = nx::tuning::bulletDamping(scene.crateAngularDamping);
        info.m_linearSleepingThreshold = nx::tuning::kLinearSleepVelocity;
        info.m_angularSleepingThreshold = nx::tuning::kAngularSleepVelocity;
        info.m_friction = box.friction;
        info.m_restitution = box.restitution;
        w.crates.push_back(std::make_unique<btRigidBody>(info));
        nx::tuning::configureBody(*w.crates.back());
        if (sdk)
            nx::tuning::configureDynamics(*w.crates.back());
        nx::tuning::setSolverIterations(*w.crates.back(), scene.crateSolverIterations);
        w.world.addRigidBody(w.crates.back().get());
    }
}

// Defined here because unique_ptr can delete World only where the type is complete.
BulletBaseline::~BulletBaseline() = default;

void BulletBaseline::step(float seconds)
{
    const int kMaxSubSteps = 8;
    const btScalar kSubStep = 1.0f / 60.0f;
    // Lives until the step returns, so the callbacks are in place for every sub-step and restored
    // afterwards.
    CallbackSwap swap;
    world_->world.stepSimulation(seconds, kMaxSubSteps, kSubStep);
}

// A crate that is merely ready to sleep still counts as active. With no crates the answer is true.
bool BulletBaseline::allAsleep() const
{
    for (const auto& crate : world_->crates)
        if (crate->isActive())
            return false;
    return true;
}

// Infinity is the starting value, and the result when there are no crates.
float BulletBaseline::lowestCrateY() const
{
    float lowest = std::numeric_limits<float>::infinity();
    for (const auto& crate : world_->crates)
        lowest = std::fmin(lowest, crate->getWorldTransform().getOrigin().y());
    return lowest;
}

btDiscreteDynamicsWorld& BulletBaseline::bulletWorld() { return world_->world; }
