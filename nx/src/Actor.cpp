#include "nx/src/Actor.h"

#include "nx/src/BulletTuning.h"
#include "nx/src/Limits.h"
#include "nx/src/MassProperties.h"
#include "nx/src/PairCache.h"
#include "nx/src/Scene.h"
#include "nx/src/Sdk.h"
#include "nx/src/TriangleMesh.h"

#include <BulletCollision/Gimpact/btGImpactShape.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace nx {

// Both matrices are read by row and column, so the nine elements copy across without a transpose.
// Nothing here checks that the basis is a pure rotation.
btTransform toBullet(const NxMat34& pose)
{
    const NxMat33& m = pose.M;
    btMatrix3x3 basis(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1),
                      m(2, 2));
    return btTransform(basis, toBullet(pose.t));
}

NxMat34 toNx(const btTransform& transform)
{
    NxMat34 pose;
    const btMatrix3x3& basis = transform.getBasis();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.M(r, c) = basis[r][c];
    pose.t = toNx(transform.getOrigin());
    return pose;
}

// Gives back the use that MeshShapeImpl took in its constructor. Box and plane records leave mesh
// null and have nothing to return.
ShapeRecord::~ShapeRecord()
{
    if (mesh)
        mesh->removeShapeUser();
}

namespace {

// The public views of the three shape kinds over a common record.
template <class Interface, NxShapeType Type>
class ShapeView : public Interface, public ShapeRecord {
public:
    explicit ShapeView(const NxShapeDesc& desc)
        : material_(desc.materialIndex), localPose_(desc.localPose)
    {
    }
    // Converts between two unrelated bases: shapes_ owns the object as a ShapeRecord, while views_
    // holds the NxShape side of the same object.
    NxShape* view() override { return this; }
    NxShapeType getType() const override { return Type; }
    NxU16 getMaterial() const override { return material_; }
    NxMat34 getLocalPose() const override { return localPose_; }
    // Valid only once create has set owner, which happens after all shapes are built.
    NxActor& getActor() const override { return *owner; }

private:
    NxU16 material_;
    NxMat34 localPose_;
};

class BoxShapeImpl final : public ShapeView<NxBoxShape, NX_SHAPE_BOX> {
public:
    explicit BoxShapeImpl(const NxBoxShapeDesc& desc) : ShapeView(desc), dims_(desc.dimensions)
    {
    }
    NxVec3 getDimensions() const override { return dims_; }
    const NxBoxShape* isBox() const override { return this; }

private:
    // Half extents, since the same vector goes straight to btBoxShape: dimensions (1, 2, 3) make a
    // box 2 by 4 by 6.
    NxVec3 dims_;
};

class PlaneShapeImpl final : public ShapeView<NxPlaneShape, NX_SHAPE_PLANE> {
public:
    PlaneShapeImpl(const NxShapeDesc& desc, const NxPlane& plane)
        : ShapeView(desc), plane_(plane)
    {
    }
    NxPlane getPlane() const override { return plane_; }
    const NxPlaneShape* isPlane() const override { return this; }

private:
    NxPlane plane_;
};

// Counts as a user of the mesh for as long as the record lives. The mesh itself belongs elsewhere;
// the record keeps a plain pointer, so the mesh must outlive it.
class MeshShapeImpl final : public ShapeView<NxTriangleMeshShape, NX_SHAPE_MESH> {
public:
    MeshShapeImpl(const NxShapeDesc& desc, TriangleMeshImpl& used) : ShapeView(desc)
    {
        mesh = &used;
        used.addShapeUser();
    }
    NxTriangleMesh& getTriangleMesh() const override { return *mesh; }
    const NxTriangleMeshShape* isTriangleMesh() const override { return this; }
};

// One shape of a moving actor with its mass part; grows `lengthScale` to the shape's size.
// Null for a shape a body cannot have.
std::unique_ptr<ShapeRecord> makeDynamicShape(const NxShapeDesc& shapeDesc, PhysicsSdkImpl& sdk,
                                              btScalar density, const btTransform& local,
                                              MassProperties& part, btScalar& lengthScale)
{
    std::unique_ptr<ShapeRecord> record;
    if (auto* box = dynamic_cast<const NxBoxShapeDesc*>(&shapeDesc)) {
        record = std::make_unique<BoxShapeImpl>(*box);
        const NxVec3& h = box->dimensions;
        auto shape = std::make_unique<btBoxShape>(toBullet(h));
        tuning::configureBox(*shape);
        record->ownedShape = std::move(shape);
        part = MassProperties::ofBox(h, density, local);
        lengthScale = std::max({lengthScale, h.x, h.y, h.z});
    } else if (auto* meshDesc = dynamic_cast<const NxTriangleMeshShapeDesc*>(&shapeDesc)) {
        TriangleMeshImpl* mesh = sdk.findMesh(meshDesc->meshData);
        // A mesh that is not found, or has no triangle interface, makes the whole actor fail, not
        // just this shape.
        if (!mesh || !mesh->meshInterface())
            return nullptr;
        record = std::make_unique<MeshShapeImpl>(*meshDesc, *mesh);
        // Bullet's BVH mesh is static-only; a moving mesh collides as GImpact.
        auto shape = std::make_unique<btGImpactMeshShape>(mesh->meshInterface());
        // The margin is part of the GImpact bounds, so it is set before updateBound, and getAabb
        // below reads the box that updateBound computed.
        shape->setMargin(tuning::kConvexMargin);
        shape->updateBound();
        btVector3 lo, hi;
        shape->getAabb(btTransform::getIdentity(), lo, hi);
        // The diagonal of the mesh's bounding box: bounds of 3 by 4 by 0 give 5. The maximum keeps
        // the largest value seen over all shapes of the actor.
        lengthScale = std::max(lengthScale, (hi - lo).length());
        record->ownedShape = std::move(shape);
        part = MassProperties::ofMesh(mesh->vertices(), mesh->indices(), density, local);
    }
    // Anything else (a plane) is static only; the descriptor check refuses it.
    return record;
}

// Tells whether a shape sits so close to the body frame that no compound is needed. Rotation is
// compared row by row against a fixed tolerance, but the offset tolerance grows with the shapes:
// with a lengthScale of 10, an offset up to 0.0001 still passes.
bool nearlyIdentity(const btTransform& t, btScalar lengthScale)
{
    constexpr btScalar kTolerance = 1e-5f;
    const btMatrix3x3 d = t.getBasis() - btMatrix3x3::getIdentity();
    for (int i = 0; i < 3; ++i)
        if (d[i].length2() > kTolerance * kTolerance)
            return false;
    return t.getOrigin().length() <= kTolerance * lengthScale;
}

} // namespace

std::unique_ptr<ActorImpl> ActorImpl::create(SceneImpl& scene, const NxActorDesc& desc)
{
    std::unique_ptr<ActorImpl> actor(new ActorImpl(scene));
    actor->userData_ = desc.userData;
    actor->pose_ = desc.globalPose;
    const bool built = desc.body ? actor->buildDynamic(desc) : actor->buildStatic(desc);
    if (!built)
        return nullptr;
    for (const auto& shape : actor->shapes_)
        shape->owner = actor.get();
    const MaterialImpl& material = scene.material();
    actor->applyMaterial(material.friction(), material.restitution());
    btDiscreteDynamicsWorld& world = scene.world();
    for (const auto& object : actor->statics_)
        world.addCollisionObject(object.get(), btBroadphaseProxy::StaticFilter,
                                 btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    if (actor->body_) {
        world.addRigidBody(actor->body_.get());
        actor->bodySlot = world.getNonStaticRigidBodies().size() - 1;
        // A zero wake-up counter asks for a body that starts asleep.
        if (desc.body->wakeUpCounter <= 0)
            actor->body_->setActivationState(ISLAND_SLEEPING);
        actor->publishState();
    }
    return actor;
}

bool ActorImpl::buildStatic(const NxActorDesc& desc)
{
    // One collision object per shape, placed at actor pose x local pose: no compound, so a
    // static mesh keeps its BVH shape as the object's own shape (the internal-edge fix
    // needs that).
    const btTransform actorPose = toBullet(desc.globalPose);
    for (const NxShapeDesc* shapeDesc : desc.shapes) {
        std::unique_ptr<ShapeRecord> record;
        btCollisionShape* shape = nullptr;
        TriangleMeshImpl* mesh = nullptr;
        if (auto* plane = dynamic_cast<const NxPlaneShapeDesc*>(shapeDesc)) {
            NxPlane normalised;
            if (!normalisedPlane(plane->normal, plane->d, &normalised))
                return false;
            record = std::make_unique<PlaneShapeImpl>(*plane, normalised);
            record->ownedShape = std::make_unique<btStaticPlaneShape>(
                toBullet(normalised.normal), normalised.d);
        } else if (auto* box = dynamic_cast<const NxBoxShapeDesc*>(shapeDesc)) {
            record = std::make_unique<BoxShapeImpl>(*box);
            auto boxShape = std::make_unique<btBoxShape>(toBullet(box->dimensions));
            tuning::configureBox(*boxShape);
            record->ownedShape = std::move(boxShape);
        } else if (auto* meshDesc = dynamic_cast<const NxTriangleMeshShapeDesc*>(shapeDesc)) {
            mesh = scene_.sdk().findMesh(meshDesc->meshData);
            if (!mesh || !mesh->staticShape())
                return false;
            record = std::make_unique<MeshShapeImpl>(*meshDesc, *mesh);
            shape = mesh->staticShape();
        } else {
            return false;
        }
        if (record->ownedShape)
            shape = record->ownedShape.get();
        auto object = std::make_unique<btCollisionObject>();
        object->setCollisionShape(shape);
        object->setWorldTransform(actorPose * toBullet(shapeDesc->localPose));
        object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT |
                                  (mesh ? btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK : 0));
        object->setUserPointer(this);
        object->setUserIndex2(kNxObjectTag);
        // A plain collision object starts active, and Bullet collides any pair with an
        // active side: every crate asleep on the ground or the level would be collided
        // again each step. Static rigid bodies get this state from addRigidBody.
        object->setActivationState(ISLAND_SLEEPING);
        if (mesh)
            staticMeshes_.push_back({object.get(), mesh});
        statics_.push_back(std::move(object));
        views_.push_back(record->view());
        shapes_.push_back(std::move(record));
    }
    return true;
}

bool ActorImpl::buildDynamic(const NxActorDesc& desc)
{
    const NxBodyDesc& bodyDesc = *desc.body;
    std::vector<MassProperties> parts;
    std::vector<btTransform> locals;
    btScalar lengthScale = 1;
    for (const NxShapeDesc* shapeDesc : desc.shapes) {
        const btTransform local = toBullet(shapeDesc->localPose);
        const btScalar density = desc.density > 0 ? desc.density : shapeDesc->density;
        MassProperties part;
        std::unique_ptr<ShapeRecord> record =
            makeDynamicShape(*shapeDesc, scene_.sdk(), density, local, part, lengthScale);
        if (!record)
            return false;
        parts.push_back(part);
        locals.push_back(local);
        views_.push_back(record->view());
        shapes_.push_back(std::move(record));
    }

    const std::optional<BodyMass> bodyMass = bodyMassOf(parts, bodyDesc);
    if (!bodyMass)
        return false;
    const btScalar mass = bodyMass->mass;
    const btVector3 principal = bodyMass->inertia;
    btTransform bodyInActor = bodyMass->frame;

    // The body sits at the centre of mass on the principal axes; a compound places the
    // shapes around it only when a shape is off that frame.
    const btTransform actorInBody = bodyInActor.inverse();
    btCollisionShape* shape = shapes_.front()->ownedShape.get();
    if (shapes_.size() > 1 || !nearlyIdentity(actorInBody * locals.front(), lengthScale)) {
        compound_ = std::make_unique<btCompoundShape>(false, static_cast<int>(shapes_.size()));
        for (std::size_t i = 0; i < shapes_.size(); ++i)
            compound_->addChildShape(actorInBody * locals[i], shapes_[i]->ownedShape.get());
        shape = compound_.get();
    } else {
        bodyInActor = locals.front();
    }
    actorFromBody_ = bodyInActor.inverse();
    // Mass and moments the solver would lose to rounding or overflow are refused, the
    // moments against the shapes' reach from each principal axis.
    btVector3 lo, hi;
    shape->getAabb(btTransform::getIdentity(), lo, hi);
    const btVector3 reach(std::max(std::fabs(lo.x()), std::fabs(hi.x())),
                          std::max(std::fabs(lo.y()), std::fabs(hi.y())),
                          std::max(std::fabs(lo.z()), std::fabs(hi.z())));
    if (!isSimulableMass(mass, principal, reach))
        return false;

    btRigidBody::btRigidBodyConstructionInfo info(mass * kBulletMassScale, nullptr, shape,
                                                  principal * kBulletMassScale);
    info.m_startWorldTransform = toBullet(desc.globalPose) * bodyInActor;
    info.m_linearDamping = tuning::bulletDamping(bodyDesc.linearDamping);
    info.m_angularDamping = tuning::bulletDamping(bodyDesc.angularDamping);
    info.m_linearSleepingThreshold = bodyDesc.sleepLinearVelocity >= 0
                                         ? bodyDesc.sleepLinearVelocity
                                         : tuning::kLinearSleepVelocity;
    info.m_angularSleepingThreshold = bodyDesc.sleepAngularVelocity >= 0
                                          ? bodyDesc.sleepAngularVelocity
                                          : tuning::kAngularSleepVelocity;
    body_ = std::make_unique<btRigidBody>(info);
    tuning::configureBody(*body_);
    tuning::configureDynamics(*body_);
    tuning::setSolverIterations(*body_, bodyDesc.solverIterationCount);
    body_->setUserPointer(this);
    body_->setUserIndex2(kNxObjectTag);
    body_->setLinearVelocity(toBullet(bodyDesc.linearVelocity));
    body_->setAngularVelocity(toBullet(bodyDesc.angularVelocity));

    mass_ = mass;
    inertia_ = toNx(principal);
    linearDamping_ = bodyDesc.linearDamping;
    angularDamping_ = bodyDesc.angularDamping;
    return true;
}

ActorImpl::~ActorImpl()
{
    btDiscreteDynamicsWorld& world = scene_.world();
    if (body_)
        removeBody();
    for (const auto& object : statics_)
        world.removeCollisionObject(object.get());
    body_.reset();
    statics_.clear();
    compound_.reset();
    views_.clear();
    shapes_.clear();
}

NxScene& ActorImpl::getScene() const { return scene_; }

// What a step changes is read under the scene's lock; what the descriptor fixed needs none.
NxMat34 ActorImpl::getGlobalPose() const
{
    const SceneLock lock = scene_.lockCalls();
    return pose_;
}

NxVec3 ActorImpl::getGlobalPosition() const
{
    const SceneLock lock = scene_.lockCalls();
    return pose_.t;
}

NxVec3 ActorImpl::getLinearVelocity() const
{
    const SceneLock lock = scene_.lockCalls();
    return linearVelocity_;
}

NxVec3 ActorImpl::getAngularVelocity() const
{
    const SceneLock lock = scene_.lockCalls();
    return angularVelocity_;
}

bool ActorImpl::isSleeping() const
{
    const SceneLock lock = scene_.lockCalls();
    return sleeping_;
}

void ActorImpl::setLinearVelocity(const NxVec3& wanted)
{
    if (!body_ || !wanted.isFinite())
        return;
    const NxVec3 velocity = clampedMagnitude(wanted, kMaxLinearSpeed);
    SceneLock lock = scene_.lockCalls();
    scene_.waitIdle(lock);
    body_->setLinearVelocity(toBullet(velocity));
    body_->activate();
    linearVelocity_ = velocity;
    sleeping_ = false;
    scene_.markMoved(*this);
}

void ActorImpl::setAngularVelocity(const NxVec3& wanted)
{
    if (!body_ || !wanted.isFinite())
        return;
    const NxVec3 velocity = clampedMagnitude(wanted, kMaxAngularSpeed);
    SceneLock lock = scene_.lockCalls();
    scene_.waitIdle(lock);
    body_->setAngularVelocity(toBullet(velocity));
    body_->activate();
    angularVelocity_ = velocity;
    sleeping_ = false;
    scene_.markMoved(*this);
}

void ActorImpl::setGlobalPose(const NxMat34& pose)
{
    // As createActor refuses them: a scaled, sheared or far-off pose would corrupt the solver.
    if (!isRigidPose(pose))
        return;
    SceneLock lock = scene_.lockCalls();
    scene_.waitIdle(lock);
    // What rested on the actor where it was must fall, not sleep on in mid-air.
    wakeTouching();
    btDiscreteDynamicsWorld& world = scene_.world();
    const btTransform actorPose = toBullet(pose);
    if (body_) {
        const btTransform bodyPose = actorPose * actorFromBody_.inverse();
        body_->setWorldTransform(bodyPose);
        body_->setInterpolationWorldTransform(bodyPose);
        body_->activate(true);
        sleeping_ = false;
        // The broadphase sees the new place at once, not only once a step refreshes it.
        world.updateSingleAabb(body_.get());
        scene_.markMoved(*this);
    }
    for (std::size_t i = 0; i < statics_.size(); ++i) {
        statics_[i]->setWorldTransform(actorPose * toBullet(views_[i]->getLocalPose()));
        world.updateSingleAabb(statics_[i].get());
    }
    if (!staticMeshes_.empty())
        scene_.rebuildPushOutMeshes();
    if (!body_)
        wakeOverlapping();
    // Read back exactly as given until the next step moves the actor.
    pose_ = pose;
}

void ActorImpl::wakeUp()
{
    if (!body_)
        return;
    SceneLock lock = scene_.lockCalls();
    scene_.waitIdle(lock);
    body_->activate(true);
    sleeping_ = false;
    scene_.markMoved(*this);
}

// Refreshes the cache from Bullet. Needs a body, which callers must check first.
void ActorImpl::publishState()
{
    pose_ = toNx(body_->getWorldTransform() * actorFromBody_);
    linearVelocity_ = toNx(body_->getLinearVelocity());
    angularVelocity_ = toNx(body_->getAngularVelocity());
    sleeping_ = !body_->isActive();
}

void ActorImpl::removeBody()
{
    btDiscreteDynamicsWorld& world = scene_.world();
    btAlignedObjectArray<btRigidBody*>& bodies = world.getNonStaticRigidBodies();
    const int last = bodies.size() - 1;
    if (bodySlot < 0 || bodySlot > last || bodies[bodySlot] != body_.get()) {
        world.removeRigidBody(body_.get());
        return;
    }
    // What btDiscreteDynamicsWorld::removeRigidBody does (the last body takes this one's
    // place), without its search through every body.
    bodies.swap(bodySlot, last);
    bodies.pop_back();
    if (bodySlot < last && isOurs(bodies[bodySlot]))
        static_cast<ActorImpl*>(bodies[bodySlot]->getUserPointer())->bodySlot = bodySlot;
    world.btCollisionWorld::removeCollisionObject(body_.get());
    bodySlot = -1;
}

void ActorImpl::wakeTouching()
{
    // Sleeping pairs keep their manifolds and contacts, so these say who rests on the actor;
    // the actor's own pairs are asked, not every manifold in the world.
    IndexedPairCache& pairs = scene_.pairCache();
    btManifoldArray manifolds;
    const auto wakeTouchingOf = [&](btCollisionObject& object) {
        btBroadphaseProxy* proxy = object.getBroadphaseHandle();
        if (!proxy)
            return;
        for (btBroadphasePair* pair : pairs.pairsOf(proxy)) {
            if (!pair->m_algorithm)
                continue;
            manifolds.resize(0);
            pair->m_algorithm->getAllContactManifolds(manifolds);
            bool touching = false;
            for (int i = 0; i < manifolds.size() && !touching; ++i)
                touching = manifolds[i]->getNumContacts() > 0;
            btBroadphaseProxy* otherProxy =
                pair->m_pProxy0 == proxy ? pair->m_pProxy1 : pair->m_pProxy0;
            auto* other = static_cast<btCollisionObject*>(otherProxy->m_clientObject);
            if (touching && other->getUserPointer() != this && !other->isStaticOrKinematicObject())
                other->activate();
        }
    };
    if (body_)
        wakeTouchingOf(*body_);
    for (const auto& object : statics_)
        wakeTouchingOf(*object);
}

// Queries the world directly for each static object, which finds contacts even with sleeping
// bodies.
void ActorImpl::wakeOverlapping()
{
    // A static object and a sleeping body are never collided, so a body that a static actor
    // was moved into would sleep on inside it.
    struct Waker final : btCollisionWorld::ContactResultCallback {
        btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* a, int, int,
                                 const btCollisionObjectWrapper* b, int, int) override
        {
            // Either side may be the object under test, so both are checked; the moved object is
            // static and drops out by itself.
            for (const btCollisionObjectWrapper* side : {a, b})
                if (!side->getCollisionObject()->isStaticOrKinematicObject())
                    side->getCollisionObject()->activate();
            return 0;
        }
    } waker;
    // Bodies up to this distance away count as touching, so one that merely rests against the
    // surface wakes as well.
    waker.m_closestDistanceThreshold = tuning::kConvexMargin;
    for (const auto& object : statics_)
        scene_.world().contactTest(object.get(), waker);
}

// Gives the body, or each static object, the same friction and restitution, whatever shapes the
// actor has. It changes the Bullet objects only and wakes nothing.
void ActorImpl::applyMaterial(NxReal friction, NxReal restitution)
{
    if (body_) {
        body_->setFriction(friction);
        body_->setRestitution(restitution);
    }
    for (const auto& object : statics_) {
        object->setFriction(friction);
        object->setRestitution(restitution);
    }
}

} // namespace nx
