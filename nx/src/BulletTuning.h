// How this SDK tunes Bullet, in one place. The scene (Scene.cpp), the actors (Actor.cpp), the
// triangle meshes (TriangleMesh.cpp) and the benchmark's raw-Bullet baseline all take their
// settings from here, so the baseline mirrors the SDK by construction.
//
// Bullet's absolute tolerances assume metres. This scene's unit is about a centimetre (crates
// of 40, gravity 100), so every length and speed below is Bullet's default scaled up by ten
// unless its comment says otherwise.
#pragma once

#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

namespace nx::tuning {

/// Convex margin, in scene units. Bullet's 0.04 is a hair at this scale. A box's margin
/// lies inside its extents, so it rounds the corners and never makes the box bigger.
constexpr btScalar kConvexMargin = 0.4f;

/// Sleep thresholds. Bullet's are absolute: 0.8 units/s keeps a pile of 300 crates of 40
/// twitching awake for ages, ten times that lets it settle. Angular velocity does not
/// depend on the unit, so Bullet's 1 rad/s stays.
constexpr btScalar kLinearSleepVelocity = 8.0f;   ///< units/s
constexpr btScalar kAngularSleepVelocity = 1.0f;  ///< rad/s

/// How far from a triangle edge a contact counts as on that edge, for the internal-edge
/// fix that keeps sliding crates from bumping on the shared edges of a flat face.
constexpr btScalar kEdgeDistanceThreshold = 1.0f;

/// Penetration deeper than this is corrected by split impulse (position only, adding no
/// velocity); shallower penetration by the contact's own bias.
constexpr btScalar kSplitImpulsePenetration = -0.4f;

/// A box that moves more than this in one sub-step (300 units/s at 1/60 s) gets Bullet's
/// predictive contact where Bullet's solver steps the world (the raw-Bullet baseline, and
/// the SDK with tuning::kOwnDynamics off): a sweep finds what it would hit within the step,
/// and the contact stops it there. A falling crate reaches 800 units/s, 13 units a sub-step;
/// without this it sinks up to that far into the floor or the crate below in its first
/// contact step. Slower boxes, which sink at most 5 units, keep to the discrete contacts: a
/// threshold of 2 units costs far more sweeps in the pile (see cratefall_bench's step
/// figures with it) and sleeps later, for landings no flatter. The SDK's own dynamics run no
/// sweeps: its box contacts look ahead instead (speculativeDistance, Collision.h).
constexpr btScalar kCcdMotionThreshold = 5.0f;

/// The margin of a box with half extents `h`: kConvexMargin, or a quarter of the smallest
/// half extent for boxes too thin to carry it.
inline btScalar boxMargin(const btVector3& h)
{
    return std::min({kConvexMargin, h.x() / 4, h.y() / 4, h.z() / 4});
}

/// Bullet's per-second damping factor d, applied as (1 - d)^dt, for the rate c of
/// dw/dt = -c*w: d = 1 - exp(-c), so that Bullet's clamp to [0, 1] never bites.
inline btScalar bulletDamping(btScalar rate)
{
    return static_cast<btScalar>(1 - std::exp(-rate));
}

/// Solver and stepping settings of a world. Contact generation is CollisionConfiguration's
/// (Collision.h), the step DynamicsWorld's.
inline void configureWorld(btDiscreteDynamicsWorld& world)
{
    world.getSolverInfo().m_splitImpulsePenetrationThreshold = kSplitImpulsePenetration;
    // Only awake bodies move, so only their bounds need refreshing each sub-step: a settled
    // pile then costs almost nothing.
    world.setForceUpdateAllAabbs(false);
}

/// A dynamic body's integration beyond the scale, which the stock comparison leaves at
/// Bullet's own: no gyroscopic term. The PhysX-shaped interface has none, and for the demo's
/// cubes (equal principal moments) it is zero while Bullet's implicit form still costs a
/// matrix solve per body and sub-step.
inline void configureDynamics(btRigidBody& body)
{
    body.setFlags(body.getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY);
}

/// A box shape, made with its full half extents.
inline void configureBox(btBoxShape& box)
{
    box.setMargin(boxMargin(box.getHalfExtentsWithMargin()));
}

/// A dynamic body, once its shape is set. A box body gets Bullet's predictive contact (with
/// Bullet's solver), swept as its inscribed sphere: the sphere touches a surface when a flat
/// face does and never reaches past the box, so the sweep never stops a box before it
/// arrives.
inline void configureBody(btRigidBody& body)
{
    if (const auto* box = dynamic_cast<const btBoxShape*>(body.getCollisionShape())) {
        const btVector3 h = box->getHalfExtentsWithMargin();
        body.setCcdMotionThreshold(kCcdMotionThreshold);
        body.setCcdSweptSphereRadius(std::min({h.x(), h.y(), h.z()}));
    }
}

/// Whether the SDK's scenes solve, integrate and sleep their bodies with the SDK's own
/// contact solver (ContactSolver) rather than Bullet's; the raw-Bullet baseline always
/// uses Bullet's.
constexpr bool kOwnDynamics = true;

/// The most solver iterations a body may ask for: each costs a pass over its island's
/// contacts every sub-step, and a count in the thousands would stall the step.
constexpr int kMaxSolverIterations = 255;

/// Records how many solver iterations `body` asks for (clamped to 1..kMaxSolverIterations),
/// for DynamicsWorld, which solves with the largest count among the awake bodies. Kept in
/// the body's third user index, which nothing else here uses.
inline void setSolverIterations(btRigidBody& body, unsigned count)
{
    body.setUserIndex3(static_cast<int>(
        std::clamp<unsigned>(count, 1, static_cast<unsigned>(kMaxSolverIterations))));
}

/// The count `body` asks for; 0 when it asks for none (Bullet's world setting applies).
inline int solverIterations(const btCollisionObject& body)
{
    const int count = body.getUserIndex3();
    return count >= 1 && count <= kMaxSolverIterations ? count : 0;
}

/// Internal-edge data for a static triangle mesh shape, for btAdjustInternalEdgeContacts.
inline void configureEdges(btTriangleInfoMap& edges)
{
    edges.m_edgeDistanceThreshold = kEdgeDistanceThreshold;
}

} // namespace nx::tuning
