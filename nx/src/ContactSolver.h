// The SDK's contact solver: soft contacts solved over sub-steps of the scene's step, with
// warm starting, a relax pass and restitution as a pass of its own; it also integrates the
// bodies it solves. Why this method: docs/solver.md.
#pragma once

#include "nx/src/Colouring.h"
#include "nx/src/ContactSolverLanes.h"
#include "nx/src/UnionFind.h"
#include "nx/src/WorkerPool.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <atomic>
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

    /// A contact point as the solver's table test gives it (the fields up to `source`) and
    /// reads it back (the impulses).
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
    };

    /// A body as the solver's table test gives it and reads it back: velocities and this
    /// step's change of pose.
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

    /// How the coloured constraints are solved: four at a time in SSE2 (the default), or
    /// the same four one lane after the other in plain floats, bit for bit the same (tests).
    enum class Lanes { Sse2, Scalar };

    ContactSolver() = default;
    explicit ContactSolver(const Settings& settings) : settings_(settings) {}

    /// Solves the contacts of `manifolds` among the awake dynamic bodies of `bodies` for one
    /// step of `timeStep` seconds and moves those bodies: new poses and velocities. Each
    /// island (bodies joined by contacts) runs as many solver sub-steps as the largest
    /// solverIterationCount among its bodies; islands of the same count are solved together.
    /// Forces (gravity included) are read from the bodies and not cleared.
    void step(btRigidBody* const* bodies, int bodyCount, btPersistentManifold* const* manifolds,
              int manifoldCount, btScalar timeStep);

    /// Spreads the colours' constraints, their set-up, the integration and the copies back
    /// over `pool`'s threads when there is enough work; null, the default, keeps it all on
    /// the stepping thread. The results are the same bit for bit.
    void setWorkerPool(WorkerPool* pool) { pool_ = pool; }
    /// Which lanes the passes and the set-up run on; the same poses either way.
    void setLanes(Lanes lanes) { lanes_ = lanes; }
    /// Contact points of one sub-step count below which the group is solved on the stepping
    /// thread. A spread group's threads meet between stages (about ten colours, five
    /// passes, five sub-steps: some 300 a step), which costs more than it shares out below
    /// this: measured on a loaded machine, 4 threads took the 3000-crate pile's solve stage
    /// (up to about 16000 points) from 2.0 to 2.2-2.8 ms, the 10000-crate one's (30000 to
    /// 56000) from 8.4 to 5.8.
    static constexpr int kSpreadFromPoints = 16384;
    /// Constraint blocks per chunk of a colour when spread.
    static constexpr int kBlocksPerChunk = 16;
    /// Bodies or blocks per chunk of the set-up, integration and copies back when spread.
    static constexpr int kCopiesPerChunk = 256;

    /// The sub-steps `body` was solved with in the last step; 0 when it was not solved.
    int subStepsOf(const btRigidBody& body) const;

    /// What the last step's colouring made, for tests and figures.
    struct ColouringStats {
        int constraints = 0, colours = 0, overflow = 0, blocks = 0, slots = 0;
    };
    const ColouringStats& colouringStats() const { return stats_; }

    /// The solver alone, for tests: `points` (anchors, normals, tangents, friction and
    /// restitution set, impulses from the last step) between `bodyList` (velocities, inverse
    /// masses and inertias, forces set) over one step of `timeStep` in `subSteps` sub-steps.
    /// Consecutive points between the same two bodies, up to four, make one manifold. Leaves
    /// the new velocities, pose changes and impulses in them.
    void solveIsland(std::vector<Body>& bodyList, std::vector<Point>& points,
                     btScalar timeStep, int subSteps);

private:
    struct Softness {
        btScalar biasRate, massScale, impulseScale;
    };
    static Softness soft(btScalar hertz, btScalar dampingRatio, btScalar h);

    /// A manifold to solve: its two body states (fixed() for a still body) and its points,
    /// `count` of them from `firstContact` in contacts_ (or the test's points).
    struct Constraint {
        int a, b;
        int firstContact, count;
        btPersistentManifold* manifold; ///< null for the test's points
    };
    /// A colour's blocks [first, end); an overflow's are solved one after the other.
    struct ColourRange {
        int firstBlock, endBlock;
        bool serial;
    };
    /// Bodies of one sub-step count, their constraints' colours, and the count.
    struct Group {
        int subSteps;
        int firstBody, endBody;
        int firstConstraint, endConstraint;
        int firstColour = 0, endColour = 0;
        int points = 0;
    };
    /// What the passes do not change: integration terms, the start pose's inertia, the
    /// rotation this step.
    struct BodyMotion {
        btMatrix3x3 invInertia{0, 0, 0, 0, 0, 0, 0, 0, 0};
        btScalar invMass = 0;
        btVector3 force{0, 0, 0}, torque{0, 0, 0};
        btVector3 linearGain{0, 0, 0}, angularGain{0, 0, 0}; ///< per sub-step
        btScalar linearDampingPerSubStep = 1, angularDampingPerSubStep = 1;
        btQuaternion deltaRotation = btQuaternion::getIdentity();
        int subSteps = 0;
        btRigidBody* rigid = nullptr;
    };
    enum class Pass { WarmStart, CappedWarmStart, Solve, Relax, Friction, Restitution };

    int fixed() const { return static_cast<int>(motions_.size()); }
    bool spreads(const Group& group) const;
    template <class Chunk>
    void forEach(bool spread, std::size_t items, std::size_t chunk, const Chunk& run) const;
    // Colours the group's constraints into blocks and colour ranges.
    void colourGroup(Group& group);
    // Fills the group's blocks from their constraints' contacts.
    template <class Contact>
    void setUpGroup(const Group& group, btScalar h, const Contact& contactOf);
    // Calls visit(constraint, k, slot, lane) for the k-th contact of every constraint laid
    // out in blocks [begin, end), with the lane of the slot that holds its results.
    template <class Visit>
    void forEachSlot(std::size_t begin, std::size_t end, const Visit& visit) const;
    /// A step of a group's work: bodies [first, first + count) integrated, or blocks
    /// [first, first + count) of a colour given a pass, in chunks of `chunk` that may run
    /// side by side (a serial one in its order, in one chunk).
    struct Stage {
        enum Kind { Velocities, Positions, Blocks } kind;
        Pass pass;
        bool reverse, serial;
        int first, count, chunk;
    };
    /// A spread stage's chunks handed out and finished.
    struct StageProgress {
        std::atomic<int> claimed{0}, done{0};
    };
    void runGroup(const Group& group, btScalar timeStep);
    void addPass(const Group& group, Pass pass, bool reverse);
    void runStage(const Stage& stage, int begin, int end, btScalar h);
    void runBlock(const lanes::Block& block, Pass pass, bool reverse, btScalar inverseH,
                  bool serial);
    void integrateVelocities(int first, int end);
    void integratePositions(int first, int end, btScalar h);

    Settings settings_;
    Lanes lanes_ = Lanes::Sse2;
    WorkerPool* pool_ = nullptr;
    ColouringStats stats_;
    // Flat arrays, reused from step to step: the awake bodies grouped by sub-step count (and
    // the still body's state last), the constraints the same way, their blocks and points.
    std::vector<lanes::BodyState> states_;
    std::vector<BodyMotion> motions_;
    std::vector<Group> groups_;
    std::vector<Constraint> constraints_;
    std::vector<btManifoldPoint*> contacts_;
    std::vector<lanes::Block> blocks_;
    std::vector<lanes::PointSlot> slots_;
    std::vector<int> blockConstraint_; ///< per block lane; -1 for an empty lane
    std::vector<ColourRange> colours_;
    std::vector<Stage> stages_;
    std::vector<StageProgress> stageProgress_;
    GraphColouring colouring_;
    std::vector<int> colourA_, colourB_, colourOf_, colourCount_, byColour_;
    UnionFind sets_;
    std::vector<int> order_, islandOf_, islandOfRoot_, islandSubSteps_, stepsOf_;
    std::vector<char> islandTouches_;
    std::vector<int> manifoldBodies_;
    std::vector<btRigidBody*> solvedBodies_;
};

} // namespace nx
