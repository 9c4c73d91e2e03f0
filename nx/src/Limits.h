// What Bullet can simulate, and the SDK's checks against it. Bullet removes a moving body
// from the simulation once its bounds' diagonal reaches 1e6 ("overflow in AABB"), and speeds
// or accelerations near the float range turn poses into infinities within a step or two: the
// SDK refuses or clamps such input at its door instead.
#pragma once

#include "nx/NxPhysics.h"

#include <LinearMath/btVector3.h>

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
/// Largest magnitude of a scene's gravity at the default sub-step of 1/60 s, in units per
/// second squared. Measured on ensembles of ten (gravity nudged by k x 1e-6): a demo crate
/// (40 units) resting on the plane and twenty dropped beside it all stay on it up to 1.5e5
/// and sink or fall through from 2e5 (at 1e6 a resting crate sank to y = -399 in 5 s).
constexpr NxReal kMaxGravity = 1e5f;
/// What decides whether a crate holds is how far gravity pulls it within one sub-step,
/// |g| x maxTimestep^2 (the same figures held at 0.1 s sub-steps with gravity scaled by
/// 36): a scene's gravity and sub-step are bounded together by kMaxGravity at 1/60 s.
constexpr double kMaxGravityPerSubStep = kMaxGravity / (60.0 * 60.0);
/// Sub-step bounds, in seconds. Below 1e-5 a float sub-step no longer adds to a clock of
/// hours (and below 1.2e-7 Bullet takes it for zero and moves nothing); above 0.1 a body
/// moves farther in one sub-step than contacts catch.
constexpr double kMinTimestep = 1e-5;
constexpr double kMaxTimestep = 0.1;
/// Most body sub-steps (sub-steps x moving bodies) one simulate runs: about a second of
/// stepping for awake crates here. More sub-steps than that are dropped like those past
/// maxIter; a simulate always runs at least one.
constexpr double kMaxBodySubSteps = 131072;
/// Largest value of an SDK parameter (scales and lengths of what is drawn).
constexpr NxReal kMaxParameter = 1e6f;
/// Farthest a plane may lie from the origin, in units, as for a pose's coordinates.
constexpr double kMaxPlaneDistance = 1e8;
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
/// Smallest mass of a dynamic body. Scaled for Bullet it stays far above the float range's
/// low end: measured, bodies of 1e-24 still rest and fall as they should, and one of 1e-28
/// turns its pose into NaN within a step.
constexpr NxReal kMinMass = 1e-20f;
/// Smallest moment of inertia about a principal axis, as a share of mass x the square of the
/// body's reach from that axis (a solid box has 1/3, a ball 1/5). Measured: a demo crate
/// with 0.003 of it still rests on the plane, with 0.001 it spins through the plane.
constexpr NxReal kMinInertiaShare = 0.01f;
/// Largest moment of inertia, mass x units^2: the heaviest body at the largest radius.
constexpr double kMaxInertia = double(kMaxMass) * kMaxBodyRadius * kMaxBodyRadius;

/// Whether the pose is finite, within kMaxCoordinate, and its M a proper rotation (a scaled,
/// sheared or mirrored matrix would corrupt the solver).
bool isRigidPose(const NxMat34& pose);

/// The plane normal . x = d with a unit normal, worked out in double (a float's square of
/// 1e20 or 1e-22 is out of range); false for a zero or non-finite normal, a non-finite d or
/// a plane farther than kMaxPlaneDistance from the origin.
bool normalisedPlane(const NxVec3& normal, NxReal d, NxPlane* unit = nullptr);

/// Whether a dynamic body of this mass and these principal moments is one the solver keeps
/// finite: mass within [kMinMass, kMaxMass], each moment at least kMinInertiaShare x mass x
/// reach^2 (`reach`: the body's extent along each principal axis, from its centre of mass)
/// and at most kMaxInertia.
bool isSimulableMass(btScalar mass, const btVector3& moments, const btVector3& reach);

/// How many of `steps` sub-steps one simulate runs with `bodies` moving bodies: at most
/// kMaxBodySubSteps body sub-steps, and at least one.
double boundedSubSteps(double steps, int bodies);

/// `v` if its magnitude is at most `most`, else `v` scaled down to `most`. `v` is finite.
NxVec3 clampedMagnitude(const NxVec3& v, NxReal most);

/// Whether the body's shapes lie within kMaxBodyRadius of its centre.
bool withinBodyBounds(const btRigidBody& body);

} // namespace nx
