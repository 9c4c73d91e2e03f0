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

/// Whether the pose is finite, within kMaxCoordinate, and its M a rotation (a scaled or
/// sheared matrix would corrupt the solver).
bool isRigidPose(const NxMat34& pose);

/// `v` if its magnitude is at most `most`, else `v` scaled down to `most`. `v` is finite.
NxVec3 clampedMagnitude(const NxVec3& v, NxReal most);

/// Whether the body's shapes lie within kMaxBodyRadius of its centre.
bool withinBodyBounds(const btRigidBody& body);

} // namespace nx
