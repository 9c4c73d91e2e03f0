// What Bullet can simulate, and the SDK's checks against it. Bullet removes a moving body
// from the simulation once its bounds' diagonal reaches 1e6 ("overflow in AABB"), and speeds
// or accelerations near the float range turn poses into infinities within a step or two: the
// SDK refuses or clamps such input at its door instead.
#pragma once

#include "nx/NxPhysics.h"

class btRigidBody;

namespace nx {

/// Largest radius, about its centre of mass, of the sphere holding a dynamic body's shapes.
/// Turned any way, its bounds' diagonal stays below 2 sqrt(3) times this, 3.5e5: well inside
/// Bullet's 1e6 with room for a step's motion at the largest speed.
constexpr NxReal kMaxBodyRadius = 1e5f;
/// Largest speed of a body, in units per second; faster ones are clamped to it.
constexpr NxReal kMaxLinearSpeed = 1e6f;
/// Largest angular speed of a body, in radians per second; faster ones are clamped to it.
constexpr NxReal kMaxAngularSpeed = 1e5f;
/// Largest magnitude of a scene's gravity, in units per second squared.
constexpr NxReal kMaxGravity = 1e6f;
/// Largest magnitude of each coordinate of a pose's translation, in units.
constexpr NxReal kMaxCoordinate = 1e8f;

/// Bullet's masses and moments are the SDK's times this. Its solver skips a contact whose two
/// bodies both have an inverse mass below its float epsilon (meant for pairs of static
/// objects), so in the SDK's units a body above 1.45e7 (a crate of the demo's at density 230)
/// fell through the floor. Scaled, that bound lies past kMaxMass, and the demo's crate still
/// weighs 6e-6 in Bullet, far above the float range's low end. A power of two scales every
/// mass, moment and impulse in the solver exactly, so bodies that moved right before move
/// bit for bit as they did.
constexpr NxReal kBulletMassScale = 1.0f / (1ull << 40);
/// Largest mass of a dynamic body: scaled, it stays below the 1.45e7 at which Bullet's solver
/// stops seeing the body's contacts with static objects. The largest body the bounds allow
/// (radius 1e5) reaches it only above a density of about 6000.
constexpr NxReal kMaxMass = 1e19f;

/// Whether the pose is finite, within kMaxCoordinate, and its M a rotation (a scaled or
/// sheared matrix would corrupt the solver).
bool isRigidPose(const NxMat34& pose);

/// `v` if its magnitude is at most `most`, else `v` scaled down to `most`. `v` is finite.
NxVec3 clampedMagnitude(const NxVec3& v, NxReal most);

/// Whether the body's shapes lie within kMaxBodyRadius of its centre.
bool withinBodyBounds(const btRigidBody& body);

} // namespace nx
