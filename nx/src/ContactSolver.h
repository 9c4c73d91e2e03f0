// The SDK's contact solver: soft contacts solved over sub-steps of the scene's step, with
// warm starting, a relax pass and restitution as a pass of its own; it also integrates the
// bodies it solves. Why this method: docs/solver.md.
#pragma once

#include "nx/src/WorkerPool.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <vector>

namespace nx {

class ContactSolver {
public:
    /// Tuning in scene units (about ten to a metre, as BulletTuning.h explains).
    struct Settings {
        /// Stiffness of a contact, in Hz, at most a quarter of the solver's sub-step rate;
        /// twice this against a static body.
        btScalar contactHertz = 60;
        /// Damping ratio of a contact's spring: well over 1, so pushing out never bounces.
        btScalar dampingRatio = 10;
        /// The fastest a penetration between two moving bodies is pushed apart, in units/s.
        btScalar pushOutSpeed = 30;
        /// ... and out of a static body. A crate that lands at 600 units/s on an edge the
        /// contacts did not see coming starts up to 8 units deep; at 30 units/s it took a
        /// quarter of a second to come out, long enough for the next crate to land on it
        /// and drive it deeper (a centre at 15.5, where resting is 20). At the demo's five
        /// sub-steps the spring pushes at 34 units/s per unit of depth, so this bites only
        /// below 6 units.
        btScalar fixedPushOutSpeed = 200;
        /// ... and at most this far in one sub-step (units): a scene stepped at 0.1 s under
        /// a gravity of 2700 (the limits test) sank a crate 6 units with the full speed in
        /// its sub-steps of 0.05 s. At the demo's sub-steps the speed above binds first.
        btScalar fixedPushOutPerSubStep = 0.7f;
        /// Approach speeds below this (units/s) do not bounce: a resting crate's jitter
        /// would otherwise never settle.
        btScalar restitutionThreshold = 10;
        /// The most a body turns in one solver sub-step, in radians.
        btScalar maxRotation = 0.25f * SIMD_PI;
    };

    /// A contact point as the solver sees it. Public for the solver's table test, which
    /// sets the fields up to `source` and reads the impulses.
    struct Point {
        int a = -1, b = -1;          ///< body indices; -1 for a static (or resting) body
        btVector3 normal;            ///< unit, from b toward a
        btVector3 tangent[2];        ///< unit, spanning the contact plane
        btVector3 anchorA, anchorB;  ///< the contact point from each body's centre
        btScalar separation = 0;     ///< along the normal; negative while they overlap
        btScalar friction = 0, restitution = 0;
        btScalar normalImpulse = 0, tangentImpulse[2] = {0, 0}; ///< from the last step
        btScalar maxNormalImpulse = 0;
        btScalar relativeVelocity = 0; ///< normal velocity before the step, for restitution
        btManifoldPoint* source = nullptr; ///< where the impulses are kept between steps
        // Prepared from the above: for the normal and the two tangents, each body's lever
        // (anchor x direction), its turn per unit impulse (inverse inertia x lever) and the
        // direction's effective mass.
        btVector3 leverA[3], leverB[3], turnA[3], turnB[3];
        btScalar mass[3];
        btScalar startImpulse; ///< the normal impulse the step started from
    };

    /// A body as the solver sees it: velocities and this step's change of pose.
    struct Body {
        btVector3 linear{0, 0, 0}, angular{0, 0, 0};
        btVector3 deltaPosition{0, 0, 0};
        /// The rotation this step, and the same as a sum of angular velocity x time (for
        /// the separations, which follow small turns to first order).
        btQuaternion deltaRotation = btQuaternion::getIdentity();
        btVector3 deltaTurn{0, 0, 0};
        btMatrix3x3 invInertia{0, 0, 0, 0, 0, 0, 0, 0, 0}; ///< world frame, at the start
        btScalar invMass = 0;
        btVector3 force{0, 0, 0}, torque{0, 0, 0}; ///< including gravity
        btScalar linearDampingPerSubStep = 1, angularDampingPerSubStep = 1;
        int subSteps = 0;
        btRigidBody* rigid = nullptr;
    };

    /// Sub-steps of an island for a solverIterationCount: each sub-step passes over the
    /// island's contacts twice (solve, relax), as many passes as the iterations asked.
    static int subStepsFor(int iterations) { return std::max(1, (iterations + 1) / 2); }
    /// The iteration count of an island none of whose bodies asks for one.
    static constexpr int kDefaultIterations = 4;

    ContactSolver() = default;
    explicit ContactSolver(const Settings& settings) : settings_(settings) {}

    /// Solves the contacts of `manifolds` among the awake dynamic bodies of `bodies` for one
    /// step of `timeStep` seconds and moves those bodies: new poses and velocities. Each
    /// island (bodies joined by contacts) runs as many solver sub-steps as the largest
    /// solverIterationCount among its bodies. Forces (gravity included) are read from the
    /// bodies and not cleared.
    void step(btRigidBody* const* bodies, int bodyCount, btPersistentManifold* const* manifolds,
              int manifoldCount, btScalar timeStep);

    /// Solves the islands, and copies the results back, over `pool`'s threads when there is
    /// enough work (islands share no body, each with a still body of its own); null, the
    /// default, keeps it all on the stepping thread. The results are the same bit for bit.
    void setWorkerPool(WorkerPool* pool) { pool_ = pool; }
    /// Contact points below which the islands are solved on the stepping thread: a 300-crate
    /// pile (about 1500 points once it rests) does not pay for the hand-off.
    static constexpr int kSpreadFromPoints = 4096;
    /// Islands per chunk when spread: many crates falling alone are many islands of one.
    static constexpr int kIslandsPerChunk = 16;
    /// Points or bodies per chunk of the copy back when spread.
    static constexpr int kCopiesPerChunk = 512;

    /// The sub-steps `body` was solved with in the last step; 0 when it was not solved.
    int subStepsOf(const btRigidBody& body) const;

    /// The solver alone, for tests: `points` (anchors, normals, friction and restitution
    /// set, impulses from the last step) between `bodyList` (velocities, inverse masses and
    /// inertias, forces set) over one step of `timeStep` in `subSteps` sub-steps. Leaves the
    /// new velocities, pose changes and impulses in them.
    void solveIsland(std::vector<Body>& bodyList, std::vector<Point>& points,
                     btScalar timeStep, int subSteps) const;

private:
    struct Softness {
        btScalar biasRate, massScale, impulseScale;
    };
    static Softness soft(btScalar hertz, btScalar dampingRatio, btScalar h);

    void prepare(Point* points, int count, const Body* bodyList) const;
    void solve(Point* points, int count, Body* bodyList, btScalar h, bool useBias,
               const Softness& contact, const Softness& fixed, bool reverse) const;
    void restitute(Point* points, int count, Body* bodyList, bool reverse) const;
    static void warmStart(const Point* points, int count, Body* bodyList);
    static void integrateVelocities(Body* bodyList, int count, btScalar h);
    void integratePositions(Body* bodyList, int count, btScalar h) const;
    // Bodies [first, first + count) of `bodyList` and their points; the points' indices
    // are into the whole list, which ends with the islands' still bodies (one each).
    void runIsland(Body* bodyList, int first, int count, Point* points, int pointCount,
                   btScalar timeStep, int subSteps) const;

    Settings settings_;
    WorkerPool* pool_ = nullptr;
    // Flat arrays, reused from step to step: the awake bodies grouped by island, their
    // contact points grouped the same way, and each island's first body and point.
    std::vector<Body> bodies_;
    std::vector<Point> points_;
    std::vector<int> islandBodyStart_, islandPointStart_, islandSubSteps_;
    std::vector<int> parent_, order_, islandOf_, islandOfRoot_, manifoldIsland_, next_;
    std::vector<btRigidBody*> solvedBodies_;
};

} // namespace nx
