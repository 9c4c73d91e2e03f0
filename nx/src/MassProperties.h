// Mass properties as a value: what a shape weighs and how it resists turning, worked out
// from its geometry and density, combined over an actor's shapes, and turned into the
// principal frame and moments a Bullet body takes.
#pragma once

#include "nx/NxPhysics.h"

#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace nx {

/// Mass, centre of mass and inertia tensor about that centre, in the actor frame.
struct MassProperties {
    btScalar mass = 0;
    btVector3 centre{0, 0, 0};
    btMatrix3x3 inertia{0, 0, 0, 0, 0, 0, 0, 0, 0};

    /// A solid box of half extents `halfExtents`, placed in the actor frame by `local`.
    static MassProperties ofBox(const NxVec3& halfExtents, btScalar density,
                                const btTransform& local);
    /// The solid a closed triangle mesh encloses (x, y, z per vertex; three indices per
    /// triangle), of either winding, placed by `local`. Zero mass when it encloses nothing.
    static MassProperties ofMesh(const std::vector<float>& vertices,
                                 const std::vector<std::uint32_t>& indices, btScalar density,
                                 const btTransform& local);
    /// The parts as one body: the masses summed, the tensors moved to the common centre
    /// (parallel axis theorem). Without a positive mass only `mass` is meaningful.
    static MassProperties combined(const std::vector<MassProperties>& parts);

    /// The same distribution with the mass `newMass`.
    void scaleToMass(btScalar newMass);
};

/// What a Bullet body takes: its mass, its frame in the actor frame (at the centre of mass,
/// on the principal axes) and the principal moments of inertia about those axes.
struct BodyMass {
    btScalar mass = 0;
    btTransform frame = btTransform::getIdentity();
    btVector3 inertia{0, 0, 0};

    /// The principal frame and moments of `properties`.
    static BodyMass principalOf(const MassProperties& properties);
};

/// The body's mass from its shapes' parts and the body descriptor: an explicit mass with
/// an explicit inertia is taken as given (with massLocalPose); an explicit mass alone
/// scales the shapes' distribution; otherwise the shapes' densities decide. Empty when no
/// positive finite mass results, or the moments are neither all positive nor all zero.
std::optional<BodyMass> bodyMassOf(const std::vector<MassProperties>& parts,
                                   const NxBodyDesc& body);

} // namespace nx
