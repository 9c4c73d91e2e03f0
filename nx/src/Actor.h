// Actors and their shapes: what createActor builds from a descriptor, in Bullet terms.
#pragma once

#include "nx/NxPhysics.h"

#include <btBulletDynamicsCommon.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace nx {

class SceneImpl;
class TriangleMeshImpl;

/// Marks collision objects made by this SDK (user index 2), so that Bullet's global
/// callbacks treat objects of other Bullet worlds in the process as Bullet would.
constexpr int kNxObjectTag = 0x4e58;
inline bool isOurs(const btCollisionObject* object)
{
    return object->getUserIndex2() == kNxObjectTag;
}

btTransform toBullet(const NxMat34& pose);
NxMat34 toNx(const btTransform& transform);
inline btVector3 toBullet(const NxVec3& v) { return btVector3(v.x, v.y, v.z); }
inline NxVec3 toNx(const btVector3& v) { return NxVec3(v.x(), v.y(), v.z()); }

/// One shape of an actor: the public view plus the Bullet shape it owns (if any).
class ShapeRecord {
public:
    virtual ~ShapeRecord();
    virtual NxShape* view() = 0;

    /// Owned collision shape; null when the shape uses a mesh's shared static shape.
    std::unique_ptr<btCollisionShape> ownedShape;
    /// The mesh this shape uses, whose user count it holds.
    TriangleMeshImpl* mesh = nullptr;
    /// The actor the shape belongs to; set once the actor is built.
    NxActor* owner = nullptr;
};

/// A rigid body or a set of static collision objects, owned by its scene.
class ActorImpl final : public NxActor {
public:
    /// Builds the actor and adds it to the scene's world; null when the descriptor cannot
    /// give a body (for example a dynamic mesh without volume). The descriptor is valid.
    static std::unique_ptr<ActorImpl> create(SceneImpl& scene, const NxActorDesc& desc);
    ~ActorImpl() override;

    NxScene& getScene() const override;
    NxMat34 getGlobalPose() const override;
    NxVec3 getGlobalPosition() const override;
    bool isDynamic() const override { return body_ != nullptr; }
    NxU32 getNbShapes() const override { return static_cast<NxU32>(views_.size()); }
    NxShape* const* getShapes() const override { return views_.data(); }
    NxReal getMass() const override { return mass_; }
    NxVec3 getMassSpaceInertiaTensor() const override { return inertia_; }
    NxReal getLinearDamping() const override { return linearDamping_; }
    NxReal getAngularDamping() const override { return angularDamping_; }
    NxVec3 getLinearVelocity() const override;
    NxVec3 getAngularVelocity() const override;
    void setLinearVelocity(const NxVec3& velocity) override;
    void setAngularVelocity(const NxVec3& velocity) override;
    void setGlobalPose(const NxMat34& pose) override;
    void wakeUp() override;
    bool isSleeping() const override;
    void* getUserData() const override { return userData_; }

    /// The published pose and sleep state without taking the scene's lock, for a call
    /// that holds it.
    const NxMat34& pose() const { return pose_; }
    bool sleeping() const { return sleeping_; }

    /// Copies the body's state after a step; only while no step runs.
    void publishState();
    /// Wakes every body in contact with one of the actor's collision objects; only while no
    /// step runs.
    void wakeTouching();
    /// Wakes every body that one of the actor's static collision objects touches or
    /// overlaps where it is now; only while no step runs.
    void wakeOverlapping();
    /// Gives every collision object the material's coefficients.
    void applyMaterial(NxReal friction, NxReal restitution);
    /// Takes the body out of the world by its slot, where Bullet would search every body.
    void removeBody();
    btRigidBody* body() const { return body_.get(); }
    /// Static triangle-mesh collision objects with their meshes (for pmap push-out).
    struct StaticMesh {
        btCollisionObject* object;
        TriangleMeshImpl* mesh;
    };
    const std::vector<StaticMesh>& staticMeshes() const { return staticMeshes_; }
    /// Whether the scene has the actor in its list of states due at the next publish.
    bool markedMoved = false;
    /// Where the scene keeps the actor, so that releasing it costs no search: its place in
    /// the scene's own list, in the public one, and (while there) in the lists of states due
    /// at the next publish.
    std::size_t ownerSlot = 0;
    std::size_t viewSlot = 0;
    std::size_t movedSlot = 0;
    std::size_t awakeSlot = 0;
    /// The body's place among the world's moving bodies; -1 for a static actor.
    int bodySlot = -1;

private:
    explicit ActorImpl(SceneImpl& scene) : scene_(scene) {}
    bool buildStatic(const NxActorDesc& desc);
    bool buildDynamic(const NxActorDesc& desc);

    SceneImpl& scene_;
    std::vector<std::unique_ptr<ShapeRecord>> shapes_;
    std::vector<NxShape*> views_;
    std::vector<std::unique_ptr<btCollisionObject>> statics_;
    std::vector<StaticMesh> staticMeshes_;
    std::unique_ptr<btCompoundShape> compound_;
    std::unique_ptr<btRigidBody> body_;
    // Actor frame seen from the body frame (the body sits at the centre of mass).
    btTransform actorFromBody_ = btTransform::getIdentity();

    NxMat34 pose_;
    NxVec3 linearVelocity_, angularVelocity_, inertia_;
    NxReal mass_ = 0, linearDamping_ = 0, angularDamping_ = 0;
    bool sleeping_ = true;
    void* userData_ = nullptr;
};

} // namespace nx
