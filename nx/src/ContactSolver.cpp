#include "nx/src/ContactSolver.h"

#include "nx/src/Assert.h"
#include "nx/src/BulletTuning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace nx {
namespace {

// Restitution passes: several, so the points of a face landing flat share the bounce
// instead of the first one taking it all and setting the body spinning.
constexpr int kRestitutionPasses = 4;

// The most a sub-step may start from, as a multiple of the step's first impulse.
constexpr btScalar kWarmStartGrowth = 2;

// Waits between the stages of a spread group spin this many times between yields.
constexpr int kSpinsBeforeYield = 256;

bool solvable(const btRigidBody* body)
{
    return body->isActive() && !body->isStaticOrKinematicObject() && body->getInvMass() > 0;
}

// A body's solver index; `fixed` for what the solver holds still (static, kinematic or
// asleep). ContactSolver::step numbers the awake dynamic bodies in their companion ids.
int solverIndex(const btCollisionObject* object, int fixed)
{
    const btRigidBody* body = btRigidBody::upcast(object);
    return body && solvable(body) ? body->getCompanionId() : fixed;
}

btVector3 vector3(const float* f) { return btVector3(f[0], f[1], f[2]); }

void setVector3(float* f, const btVector3& v)
{
    f[0] = v.x();
    f[1] = v.y();
    f[2] = v.z();
}

// A contact point as the set-up reads it, from a manifold or the table test's points.
struct ContactInput {
    btVector3 normal, tangent[2], anchorA, anchorB;
    btScalar separation, friction, restitution;
    btScalar normalImpulse, tangentImpulse[2];
};

void setLane(float (*v)[lanes::kWidth], int lane, const btVector3& value)
{
    v[0][lane] = value.x();
    v[1][lane] = value.y();
    v[2][lane] = value.z();
}

} // namespace

ContactSolver::Softness ContactSolver::soft(btScalar hertz, btScalar dampingRatio, btScalar h)
{
    if (hertz <= 0)
        return {0, 1, 0};
    const btScalar omega = 2 * SIMD_PI * hertz;
    const btScalar a1 = 2 * dampingRatio + h * omega;
    const btScalar a2 = h * omega * a1;
    const btScalar a3 = 1 / (1 + a2);
    return {omega / a1, a2 * a3, a3};
}

bool ContactSolver::spreads(const Group& group) const
{
    return pool_ && pool_->threads() > 1 &&
           static_cast<std::size_t>(group.points) >=
               pool_->scaled(static_cast<std::size_t>(kSpreadFromPoints));
}

template <class Chunk>
void ContactSolver::forEach(bool spread, std::size_t items, std::size_t chunk,
                            const Chunk& run) const
{
    if (spread)
        pool_->parallelFor(items, pool_->scaled(chunk), run);
    else if (items > 0)
        run(std::size_t(0), items);
}

template <class Visit>
void ContactSolver::forEachSlot(std::size_t begin, std::size_t end, const Visit& visit) const
{
    for (std::size_t bi = begin; bi < end; ++bi) {
        const lanes::Block& block = blocks_[bi];
        for (int lane = 0; lane < lanes::kWidth; ++lane) {
            const int ci = blockConstraint_[bi * lanes::kWidth + static_cast<std::size_t>(lane)];
            if (ci < 0)
                continue;
            const Constraint& c = constraints_[static_cast<std::size_t>(ci)];
            for (int k = 0; k < c.count; ++k)
                visit(c, k, slots_[static_cast<std::size_t>(block.firstSlot + k)], lane);
        }
    }
}

void ContactSolver::colourGroup(Group& group)
{
    const int n = group.endConstraint - group.firstConstraint;
    colourA_.resize(static_cast<std::size_t>(n));
    colourB_.resize(static_cast<std::size_t>(n));
    colourOf_.resize(static_cast<std::size_t>(n));
    const int still = fixed();
    for (int i = 0; i < n; ++i) {
        const Constraint& c = constraints_[static_cast<std::size_t>(group.firstConstraint + i)];
        colourA_[static_cast<std::size_t>(i)] = c.a == still ? -1 : c.a;
        colourB_[static_cast<std::size_t>(i)] = c.b == still ? -1 : c.b;
    }
    const int colours = colouring_.colour(colourA_.data(), colourB_.data(), n, still,
                                          colourOf_.data());
    // Bucketed by colour (the overflow last), and within a colour by falling point count so
    // that a block's lanes have about as many points: counted, then placed in order.
    constexpr int kCounts = 4;
    const int buckets = (colours + 1) * kCounts;
    colourCount_.assign(static_cast<std::size_t>(buckets) + 1, 0);
    const auto bucketOf = [&](int i) {
        const int colour = colourOf_[static_cast<std::size_t>(i)];
        const int count =
            std::min(constraints_[static_cast<std::size_t>(group.firstConstraint + i)].count,
                     kCounts);
        return (colour == GraphColouring::kOverflow ? colours : colour) * kCounts +
               (kCounts - count);
    };
    for (int i = 0; i < n; ++i)
        ++colourCount_[static_cast<std::size_t>(bucketOf(i)) + 1];
    for (int k = 0; k < buckets; ++k)
        colourCount_[static_cast<std::size_t>(k) + 1] += colourCount_[static_cast<std::size_t>(k)];
    byColour_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        byColour_[static_cast<std::size_t>(colourCount_[static_cast<std::size_t>(bucketOf(i))]++)] =
            group.firstConstraint + i;
    // colourCount_[k] is now the end of bucket k; colour c's constraints end at bucket
    // (c + 1) * kCounts - 1's end.
    group.firstColour = static_cast<int>(colours_.size());
    int begin = 0;
    int slots = static_cast<int>(slots_.size());
    for (int c = 0; c <= colours; ++c) {
        const int end = colourCount_[static_cast<std::size_t>((c + 1) * kCounts - 1)];
        if (end == begin)
            continue;
        const bool serial = c == colours;
        const int lanesUsed = serial ? 1 : lanes::kWidth;
        ColourRange range{static_cast<int>(blocks_.size()), 0, serial};
        for (int i = begin; i < end; i += lanesUsed) {
            lanes::Block block;
            block.firstSlot = slots;
            block.slotCount =
                constraints_[static_cast<std::size_t>(byColour_[static_cast<std::size_t>(i)])].count;
            for (int lane = 0; lane < lanes::kWidth; ++lane)
                blockConstraint_.push_back(
                    lane < lanesUsed && i + lane < end ? byColour_[static_cast<std::size_t>(i + lane)] : -1);
            slots += block.slotCount;
            blocks_.push_back(block);
        }
        range.endBlock = static_cast<int>(blocks_.size());
        colours_.push_back(range);
        stats_.colours += serial ? 0 : 1;
        stats_.overflow += serial ? end - begin : 0;
        begin = end;
    }
    group.endColour = static_cast<int>(colours_.size());
    slots_.resize(static_cast<std::size_t>(slots));
}

template <class Contact>
void ContactSolver::setUpGroup(const Group& group, btScalar h, const Contact& contactOf)
{
    const btScalar inverseH = 1 / h;
    const Softness contact = soft(std::min(settings_.contactHertz, btScalar(0.25) / h),
                                  settings_.dampingRatio, h);
    const Softness still = soft(2 * settings_.contactHertz, settings_.dampingRatio, h);
    // Out of a static body at most fixedPushOutSpeed and fixedPushOutPerSubStep, never
    // slower than between moving bodies.
    const btScalar fixedPushOut =
        std::max(settings_.pushOutSpeed,
                 std::min(settings_.fixedPushOutSpeed, settings_.fixedPushOutPerSubStep * inverseH));
    const bool spread = spreads(group);
    const int fixedIndex = fixed();
    const btMatrix3x3 noInertia(0, 0, 0, 0, 0, 0, 0, 0, 0);

    // A body's per sub-step terms.
    forEach(spread, static_cast<std::size_t>(group.endBody - group.firstBody), kCopiesPerChunk,
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    BodyMotion& m = motions_[static_cast<std::size_t>(group.firstBody) + i];
                    m.linearGain = (h * m.invMass) * m.force;
                    m.angularGain = h * (m.invInertia * m.torque);
                    // Bullet's damping per second d, as (1 - d)^dt.
                    m.linearDampingPerSubStep = std::pow(1 - m.rigid->getLinearDamping(), h);
                    m.angularDampingPerSubStep = std::pow(1 - m.rigid->getAngularDamping(), h);
                    m.subSteps = group.subSteps;
                }
            });
    if (group.firstColour == group.endColour)
        return;
    const int firstBlock = colours_[static_cast<std::size_t>(group.firstColour)].firstBlock;
    const int endBlock = colours_[static_cast<std::size_t>(group.endColour) - 1].endBlock;
    forEach(spread, static_cast<std::size_t>(endBlock - firstBlock), kCopiesPerChunk,
            [&](std::size_t begin, std::size_t end) {
        for (std::size_t bi = begin; bi < end; ++bi) {
            const std::size_t blockIndex = static_cast<std::size_t>(firstBlock) + bi;
            lanes::Block& block = blocks_[blockIndex];
            // Each lane's contacts as they come, then the products four lanes at a time.
            constexpr int kMostSlots = 4;
            NX_ASSERT(block.slotCount <= kMostSlots);
            alignas(16) float anchors[kMostSlots][2][3][lanes::kWidth] = {};
            alignas(16) float inertias[2][9][lanes::kWidth] = {};
            int filled[lanes::kWidth] = {0, 0, 0, 0};
            for (int k = 0; k < block.slotCount; ++k)
                slots_[static_cast<std::size_t>(block.firstSlot + k)] = lanes::PointSlot{};
            block.bounces = false;
            for (int lane = 0; lane < lanes::kWidth; ++lane) {
                const int ci = blockConstraint_[blockIndex * lanes::kWidth + static_cast<std::size_t>(lane)];
                if (ci < 0) {
                    block.a[lane] = block.b[lane] = fixedIndex;
                    block.invMassA[lane] = block.invMassB[lane] = 0;
                    block.biasRate[lane] = block.impulseScale[lane] = block.pushOut[lane] = 0;
                    block.massScale[lane] = 1;
                    continue;
                }
                const Constraint& c = constraints_[static_cast<std::size_t>(ci)];
                const bool movesA = c.a != fixedIndex, movesB = c.b != fixedIndex;
                const BodyMotion* motionA = movesA ? &motions_[static_cast<std::size_t>(c.a)] : nullptr;
                const BodyMotion* motionB = movesB ? &motions_[static_cast<std::size_t>(c.b)] : nullptr;
                const btMatrix3x3& inertiaA = motionA ? motionA->invInertia : noInertia;
                const btMatrix3x3& inertiaB = motionB ? motionB->invInertia : noInertia;
                for (int r = 0; r < 9; ++r) {
                    inertias[0][r][lane] = inertiaA[r / 3][r % 3];
                    inertias[1][r][lane] = inertiaB[r / 3][r % 3];
                }
                const bool bothMove = movesA && movesB;
                const Softness& softness = bothMove ? contact : still;
                block.a[lane] = c.a;
                block.b[lane] = c.b;
                block.invMassA[lane] = motionA ? motionA->invMass : 0;
                block.invMassB[lane] = motionB ? motionB->invMass : 0;
                block.biasRate[lane] = softness.biasRate;
                block.massScale[lane] = softness.massScale;
                block.impulseScale[lane] = softness.impulseScale;
                block.pushOut[lane] = bothMove ? -settings_.pushOutSpeed : -fixedPushOut;
                filled[lane] = c.count;
                for (int k = 0; k < c.count; ++k) {
                    const ContactInput in = contactOf(c, k);
                    lanes::PointSlot& s = slots_[static_cast<std::size_t>(block.firstSlot + k)];
                    setLane(s.direction[0], lane, in.normal);
                    setLane(s.direction[1], lane, in.tangent[0]);
                    setLane(s.direction[2], lane, in.tangent[1]);
                    setLane(anchors[k][0], lane, in.anchorA);
                    setLane(anchors[k][1], lane, in.anchorB);
                    s.separation[lane] = in.separation;
                    s.friction[lane] = in.friction;
                    s.restitution[lane] = in.restitution;
                    s.normalImpulse[lane] = in.normalImpulse;
                    s.startImpulse[lane] = in.normalImpulse;
                    s.tangentImpulse[0][lane] = in.tangentImpulse[0];
                    s.tangentImpulse[1][lane] = in.tangentImpulse[1];
                }
            }
            for (int k = 0; k < block.slotCount; ++k) {
                lanes::PointSlot& s = slots_[static_cast<std::size_t>(block.firstSlot + k)];
                const auto prepare = [&](const auto& l) {
                    lanes::prepareSlot(l, block, s, anchors[k][0], anchors[k][1], inertias[0],
                                       inertias[1], states_.data());
                };
                if (lanes_ == Lanes::Sse2) {
                    prepare(lanes::SseLanes{});
                } else {
                    for (int lane = 0; lane < lanes::kWidth; ++lane)
                        prepare(lanes::ScalarLane{lane});
                }
                for (int lane = 0; lane < lanes::kWidth; ++lane) {
                    if (k >= filled[lane])
                        lanes::clearLane(s, lane);
                    else if (s.restitution[lane] != 0 &&
                             s.relativeVelocity[lane] <= -settings_.restitutionThreshold)
                        block.bounces = true;
                }
            }
        }
    });
}

void ContactSolver::runBlock(const lanes::Block& block, Pass pass, bool reverse,
                             btScalar inverseH, bool serial)
{
    lanes::PointSlot* slots = slots_.data();
    lanes::BodyState* states = states_.data();
    const int still = fixed();
    const auto run = [&](const auto& l) {
        using Kernel = lanes::Passes<std::decay_t<decltype(l)>>;
        switch (pass) {
        case Pass::WarmStart:
        case Pass::CappedWarmStart:
            Kernel::warmStart(l, block, slots, states, still, pass == Pass::CappedWarmStart,
                              kWarmStartGrowth);
            break;
        case Pass::Solve:
        case Pass::Relax:
            Kernel::solveNormal(l, block, slots, states, still, inverseH, pass == Pass::Solve,
                                reverse);
            break;
        case Pass::Friction:
            Kernel::solveFriction(l, block, slots, states, still, reverse);
            break;
        case Pass::Restitution:
            Kernel::restitute(l, block, slots, states, still, settings_.restitutionThreshold,
                              reverse);
            break;
        }
    };
    if (pass == Pass::Restitution && !block.bounces)
        return;
    if (serial) {
        run(lanes::ScalarLane{0});
    } else if (lanes_ == Lanes::Sse2) {
        run(lanes::SseLanes{});
    } else {
        for (int lane = 0; lane < lanes::kWidth; ++lane)
            run(lanes::ScalarLane{lane});
    }
}

void ContactSolver::addPass(const Group& group, Pass pass, bool reverse)
{
    const int colours = group.endColour - group.firstColour;
    // Gauss-Seidel favours what it meets first: the order alternates from pass to pass, so a
    // face that lands flat is not tipped toward its first corner. Within a colour the order
    // does not matter (no two of its constraints share a moving body), but from colour to
    // colour, and along an overflow, it does.
    for (int n = 0; n < colours; ++n) {
        const ColourRange& range =
            colours_[static_cast<std::size_t>(group.firstColour + (reverse ? colours - 1 - n : n))];
        const int blocks = range.endBlock - range.firstBlock;
        // An overflow is one chunk, run in its order.
        stages_.push_back(Stage{Stage::Blocks, pass, reverse, range.serial, range.firstBlock,
                                blocks, range.serial ? blocks : kBlocksPerChunk});
    }
}

void ContactSolver::runStage(const Stage& stage, int begin, int end, btScalar h)
{
    switch (stage.kind) {
    case Stage::Velocities:
        integrateVelocities(stage.first + begin, stage.first + end);
        break;
    case Stage::Positions:
        integratePositions(stage.first + begin, stage.first + end, h);
        break;
    case Stage::Blocks:
        for (int k = begin; k < end; ++k) {
            const int index = stage.serial && stage.reverse ? end - 1 - (k - begin) : k;
            runBlock(blocks_[static_cast<std::size_t>(stage.first + index)], stage.pass,
                     stage.reverse, 1 / h, stage.serial);
        }
        break;
    }
}

void ContactSolver::integrateVelocities(int first, int end)
{
    for (int i = first; i < end; ++i) {
        lanes::BodyState& s = states_[static_cast<std::size_t>(i)];
        const BodyMotion& m = motions_[static_cast<std::size_t>(i)];
        setVector3(s.linear, (vector3(s.linear) + m.linearGain) * m.linearDampingPerSubStep);
        setVector3(s.angular, (vector3(s.angular) + m.angularGain) * m.angularDampingPerSubStep);
    }
}

void ContactSolver::integratePositions(int first, int end, btScalar h)
{
    for (int i = first; i < end; ++i) {
        lanes::BodyState& s = states_[static_cast<std::size_t>(i)];
        BodyMotion& m = motions_[static_cast<std::size_t>(i)];
        btVector3 w = vector3(s.angular);
        const btScalar turn = w.length() * h;
        if (turn > settings_.maxRotation) {
            w *= settings_.maxRotation / turn;
            setVector3(s.angular, w);
        }
        setVector3(s.deltaPosition, vector3(s.deltaPosition) + h * vector3(s.linear));
        setVector3(s.deltaTurn, vector3(s.deltaTurn) + h * w);
        m.deltaRotation += btQuaternion(w.x(), w.y(), w.z(), 0) * m.deltaRotation *
                           (btScalar(0.5) * h);
        m.deltaRotation.normalize();
    }
}

void ContactSolver::runGroup(const Group& group, btScalar timeStep)
{
    const btScalar h = timeStep / static_cast<btScalar>(group.subSteps);
    // The group's work as a list of stages, each of items that may run side by side.
    stages_.clear();
    const int bodies = group.endBody - group.firstBody;
    for (int i = 0; i < group.subSteps; ++i) {
        stages_.push_back(Stage{Stage::Velocities, Pass::WarmStart, false, false,
                                group.firstBody, bodies, kCopiesPerChunk});
        // Each sub-step starts from the last one's impulses, but from no more than twice
        // what the step started from: an impact's impulse belongs to the sub-step that met
        // it, and given again to a stack it overshoots (a heavy crate landing on light ones
        // threw them up) faster than one pass can take it back.
        addPass(group, i > 0 ? Pass::CappedWarmStart : Pass::WarmStart, false);
        // Friction after all the normal impulses, within each point's cone: solved between
        // them, it would answer the passing spin of a half-solved landing and keep it as a
        // slide.
        addPass(group, Pass::Solve, i % 2 == 1);
        addPass(group, Pass::Friction, i % 2 == 1);
        stages_.push_back(Stage{Stage::Positions, Pass::WarmStart, false, false,
                                group.firstBody, bodies, kCopiesPerChunk});
        // Relax: the push-out's velocity is taken back out, so it moves but does not fling.
        addPass(group, Pass::Relax, i % 2 == 0);
        addPass(group, Pass::Friction, i % 2 == 0);
    }
    // Several restitution passes, so the points of a face landing flat share the bounce
    // instead of the first one taking it all and setting the body spinning.
    for (int i = 0; i < kRestitutionPasses; ++i)
        addPass(group, Pass::Restitution, i % 2 == 1);

    if (!spreads(group)) {
        for (const Stage& stage : stages_)
            if (stage.count > 0)
                runStage(stage, 0, stage.count, h);
        return;
    }
    // Spread: the pool's threads go through the stages together. Each claims a stage's
    // chunks until none is left, then waits until all of them are done before the next
    // stage; a thread that starts late finds the earlier stages done. One thread alone
    // does all the work, so none ever waits for a thread that is not there.
    const std::size_t stageCount = stages_.size();
    if (stageProgress_.size() < stageCount)
        stageProgress_ = std::vector<StageProgress>(stageCount);
    for (std::size_t s = 0; s < stageCount; ++s) {
        stageProgress_[s].claimed.store(0, std::memory_order_relaxed);
        stageProgress_[s].done.store(0, std::memory_order_relaxed);
    }
    pool_->parallelFor(pool_->threads(), 1, [&](std::size_t, std::size_t) {
        for (std::size_t s = 0; s < stageCount; ++s) {
            const Stage& stage = stages_[s];
            StageProgress& progress = stageProgress_[s];
            const int chunk = std::max(1, static_cast<int>(pool_->scaled(
                                              static_cast<std::size_t>(std::max(stage.chunk, 1)))));
            const int chunks = stage.serial ? (stage.count > 0 ? 1 : 0)
                                            : (stage.count + chunk - 1) / chunk;
            for (;;) {
                const int c = progress.claimed.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks)
                    break;
                const int begin = stage.serial ? 0 : c * chunk;
                const int end = stage.serial ? stage.count : std::min(stage.count, begin + chunk);
                runStage(stage, begin, end, h);
                progress.done.fetch_add(1, std::memory_order_release);
            }
            // A stage's chunks take microseconds: spin, but give the core up now and then, so
            // a thread that holds the last chunk and lost its core gets it back.
            for (int spins = 1; progress.done.load(std::memory_order_acquire) < chunks; ++spins) {
                _mm_pause();
                if (spins % kSpinsBeforeYield == 0)
                    std::this_thread::yield();
            }
        }
    });
}

void ContactSolver::solveIsland(std::vector<Body>& bodyList, std::vector<Point>& points,
                                btScalar timeStep, int subSteps)
{
    const int count = static_cast<int>(bodyList.size());
    motions_.assign(bodyList.size(), BodyMotion());
    states_.assign(bodyList.size() + 1, lanes::BodyState());
    for (int i = 0; i < count; ++i) {
        const Body& body = bodyList[static_cast<std::size_t>(i)];
        lanes::BodyState& s = states_[static_cast<std::size_t>(i)];
        BodyMotion& m = motions_[static_cast<std::size_t>(i)];
        setVector3(s.linear, body.linear);
        setVector3(s.angular, body.angular);
        m.invInertia = body.invInertia;
        m.invMass = body.invMass;
        m.force = body.force;
        m.torque = body.torque;
        m.linearDampingPerSubStep = body.linearDampingPerSubStep;
        m.angularDampingPerSubStep = body.angularDampingPerSubStep;
    }
    // Consecutive points between the same bodies, up to four, make a manifold.
    constraints_.clear();
    const int fixedIndex = count;
    for (int j = 0; j < static_cast<int>(points.size()); ++j) {
        const Point& p = points[static_cast<std::size_t>(j)];
        const int a = p.a < 0 ? fixedIndex : p.a, b = p.b < 0 ? fixedIndex : p.b;
        if (!constraints_.empty()) {
            Constraint& last = constraints_.back();
            if (last.a == a && last.b == b && last.count < 4) {
                ++last.count;
                continue;
            }
        }
        constraints_.push_back({a, b, j, 1, nullptr});
    }
    groups_.assign(1, Group{subSteps, 0, count, 0, static_cast<int>(constraints_.size())});
    for (const Constraint& c : constraints_)
        groups_[0].points += c.count;
    blocks_.clear();
    slots_.clear();
    blockConstraint_.clear();
    colours_.clear();
    stats_ = ColouringStats();
    colourGroup(groups_[0]);
    // The table test's bodies have no rigid body to read damping from: their terms are set
    // here, and the set-up is left only the contacts.
    const btScalar h = timeStep / static_cast<btScalar>(subSteps);
    for (BodyMotion& m : motions_) {
        m.linearGain = (h * m.invMass) * m.force;
        m.angularGain = h * (m.invInertia * m.torque);
        m.subSteps = subSteps;
    }
    Group noBodies = groups_[0];
    noBodies.endBody = noBodies.firstBody;
    setUpGroup(noBodies, h, [&](const Constraint& c, int k) {
        const Point& p = points[static_cast<std::size_t>(c.firstContact + k)];
        return ContactInput{p.normal, {p.tangent[0], p.tangent[1]}, p.anchorA, p.anchorB,
                            p.separation, p.friction, p.restitution, p.normalImpulse,
                            {p.tangentImpulse[0], p.tangentImpulse[1]}};
    });
    runGroup(groups_[0], timeStep);
    forEachSlot(0, blocks_.size(),
                [&](const Constraint& c, int k, const lanes::PointSlot& s, int lane) {
                    Point& p = points[static_cast<std::size_t>(c.firstContact + k)];
                    p.normalImpulse = s.normalImpulse[lane];
                    p.tangentImpulse[0] = s.tangentImpulse[0][lane];
                    p.tangentImpulse[1] = s.tangentImpulse[1][lane];
                    p.maxNormalImpulse = s.maxNormalImpulse[lane];
                    p.relativeVelocity = s.relativeVelocity[lane];
                });
    for (int i = 0; i < count; ++i) {
        Body& body = bodyList[static_cast<std::size_t>(i)];
        const lanes::BodyState& s = states_[static_cast<std::size_t>(i)];
        body.linear = vector3(s.linear);
        body.angular = vector3(s.angular);
        body.deltaPosition = vector3(s.deltaPosition);
        body.deltaTurn = vector3(s.deltaTurn);
        body.deltaRotation = motions_[static_cast<std::size_t>(i)].deltaRotation;
        body.subSteps = subSteps;
    }
}

void ContactSolver::step(btRigidBody* const* bodies, int bodyCount,
                         btPersistentManifold* const* manifolds, int manifoldCount,
                         btScalar timeStep)
{
    // Number the awake dynamic bodies in their given order.
    solvedBodies_.clear();
    for (int i = 0; i < bodyCount; ++i) {
        btRigidBody* body = bodies[i];
        if (solvable(body)) {
            body->setCompanionId(static_cast<int>(solvedBodies_.size()));
            solvedBodies_.push_back(body);
        } else {
            body->setCompanionId(-1);
        }
    }
    const int count = static_cast<int>(solvedBodies_.size());
    const auto at = [](auto& list, int i) -> auto& { return list[static_cast<std::size_t>(i)]; };

    // Islands: union-find over the manifolds between two solved bodies. The smaller index
    // is the root, so the numbering does not depend on the order of the unions.
    sets_.reset(count);
    // Each manifold's two solver indices (-1 for a still body), read once; a manifold
    // without points or between two still bodies is left out (both -1).
    manifoldBodies_.resize(2 * static_cast<std::size_t>(manifoldCount));
    for (int m = 0; m < manifoldCount; ++m) {
        const btPersistentManifold& manifold = *manifolds[m];
        const bool touches = manifold.getNumContacts() > 0;
        at(manifoldBodies_, 2 * m) = touches ? solverIndex(manifold.getBody0(), -1) : -1;
        at(manifoldBodies_, 2 * m + 1) = touches ? solverIndex(manifold.getBody1(), -1) : -1;
    }
    for (int m = 0; m < manifoldCount; ++m) {
        const int a = at(manifoldBodies_, 2 * m), b = at(manifoldBodies_, 2 * m + 1);
        if (a >= 0 && b >= 0)
            sets_.join(a, b);
    }
    // Islands numbered by their first body, each asking the largest count of its bodies.
    islandOf_.resize(static_cast<std::size_t>(count));
    islandOfRoot_.assign(static_cast<std::size_t>(count), -1);
    islandSubSteps_.clear();
    for (int i = 0; i < count; ++i) {
        int& island = at(islandOfRoot_, sets_.root(i));
        if (island < 0) {
            island = static_cast<int>(islandSubSteps_.size());
            islandSubSteps_.push_back(0);
        }
        at(islandOf_, i) = island;
        const int asked = tuning::solverIterations(*at(solvedBodies_, i));
        int& steps = at(islandSubSteps_, island);
        steps = std::max(steps, subStepsFor(asked > 0 ? asked : kDefaultIterations));
    }
    const int islands = static_cast<int>(islandSubSteps_.size());
    islandTouches_.assign(static_cast<std::size_t>(islands), 0);
    for (int m = 0; m < manifoldCount; ++m) {
        const int a = at(manifoldBodies_, 2 * m), b = at(manifoldBodies_, 2 * m + 1);
        if (a >= 0 || b >= 0)
            at(islandTouches_, at(islandOf_, a >= 0 ? a : b)) = 1;
    }

    // A body without contacts moves on its own: one sub-step is exact for it, and it keeps
    // the scene's ballistic path (each scene sub-step's velocity, then its pose). Islands of
    // the same count are solved together, a group for each count, the fewest first.
    groups_.clear();
    stepsOf_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int island = at(islandOf_, i);
        const int steps = at(islandTouches_, island) ? at(islandSubSteps_, island) : 1;
        at(stepsOf_, i) = steps;
        if (std::none_of(groups_.begin(), groups_.end(),
                         [&](const Group& g) { return g.subSteps == steps; }))
            groups_.push_back(Group{steps, 0, 0, 0, 0});
    }
    std::sort(groups_.begin(), groups_.end(),
              [](const Group& x, const Group& y) { return x.subSteps < y.subSteps; });
    const auto groupOf = [&](int body) {
        const int steps = at(stepsOf_, body);
        int g = 0;
        while (at(groups_, g).subSteps != steps)
            ++g;
        return g;
    };
    // Bodies group by group, in their order within each; the still body's state last.
    order_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ++at(groups_, groupOf(i)).endBody;
    int placed = 0;
    for (Group& g : groups_) {
        g.firstBody = placed;
        placed += g.endBody;
        g.endBody = g.firstBody;
    }
    for (int i = 0; i < count; ++i)
        at(order_, i) = at(groups_, groupOf(i)).endBody++;
    motions_.assign(static_cast<std::size_t>(count), BodyMotion());
    states_.assign(static_cast<std::size_t>(count) + 1, lanes::BodyState());
    const int still = count;
    for (int i = 0; i < count; ++i) {
        btRigidBody* rigid = at(solvedBodies_, i);
        lanes::BodyState& s = at(states_, at(order_, i));
        BodyMotion& m = at(motions_, at(order_, i));
        setVector3(s.linear, rigid->getLinearVelocity());
        setVector3(s.angular, rigid->getAngularVelocity());
        m.invInertia = rigid->getInvInertiaTensorWorld();
        m.invMass = rigid->getInvMass();
        m.force = rigid->getTotalForce();
        m.torque = rigid->getTotalTorque();
        m.rigid = rigid;
    }

    // The manifolds as constraints, group by group, in their order within each: counted
    // first, then placed.
    const auto stateOf = [&](int index) { return index >= 0 ? at(order_, index) : still; };
    const auto groupOfManifold = [&](int m) {
        const int a = at(manifoldBodies_, 2 * m), b = at(manifoldBodies_, 2 * m + 1);
        return a < 0 && b < 0 ? -1 : groupOf(a >= 0 ? a : b);
    };
    for (Group& g : groups_)
        g.firstConstraint = g.endConstraint = g.points = 0;
    for (int m = 0; m < manifoldCount; ++m) {
        const int g = groupOfManifold(m);
        if (g >= 0) {
            ++at(groups_, g).endConstraint;
            at(groups_, g).points += manifolds[m]->getNumContacts();
        }
    }
    placed = 0;
    for (Group& g : groups_) {
        g.firstConstraint = placed;
        placed += g.endConstraint;
        g.endConstraint = g.firstConstraint;
    }
    constraints_.resize(static_cast<std::size_t>(placed));
    for (int m = 0; m < manifoldCount; ++m) {
        const int g = groupOfManifold(m);
        if (g < 0)
            continue;
        btPersistentManifold* manifold = manifolds[m];
        at(constraints_, at(groups_, g).endConstraint++) =
            Constraint{stateOf(at(manifoldBodies_, 2 * m)), stateOf(at(manifoldBodies_, 2 * m + 1)),
                       0, manifold->getNumContacts(), manifold};
    }

    // Colours and blocks for every group, then each group set up and solved.
    blocks_.clear();
    slots_.clear();
    blockConstraint_.clear();
    colours_.clear();
    stats_ = ColouringStats();
    for (Group& g : groups_)
        colourGroup(g);
    stats_.constraints = static_cast<int>(constraints_.size());
    stats_.blocks = static_cast<int>(blocks_.size());
    stats_.slots = static_cast<int>(slots_.size());
    for (const Group& g : groups_) {
        const btScalar h = timeStep / static_cast<btScalar>(g.subSteps);
        setUpGroup(g, h, [](const Constraint& c, int k) {
            const btManifoldPoint& source = c.manifold->getContactPoint(k);
            const btVector3 centreA = c.manifold->getBody0()->getWorldTransform().getOrigin();
            const btVector3 centreB = c.manifold->getBody1()->getWorldTransform().getOrigin();
            ContactInput in;
            in.normal = source.m_normalWorldOnB;
            btPlaneSpace1(in.normal, in.tangent[0], in.tangent[1]);
            in.anchorA = source.m_positionWorldOnA - centreA;
            in.anchorB = source.m_positionWorldOnB - centreB;
            in.separation = source.getDistance();
            in.friction = source.m_combinedFriction;
            in.restitution = source.m_combinedRestitution;
            in.normalImpulse = source.m_appliedImpulse;
            in.tangentImpulse[0] = source.m_appliedImpulseLateral1;
            in.tangentImpulse[1] = source.m_appliedImpulseLateral2;
            return in;
        });
        runGroup(g, timeStep);
    }

    const bool spread = std::any_of(groups_.begin(), groups_.end(),
                                    [&](const Group& g) { return spreads(g); });
    // The impulses stay with their manifold points, to start the next step from.
    forEach(spread, blocks_.size(), kCopiesPerChunk, [&](std::size_t begin, std::size_t end) {
        forEachSlot(begin, end,
                    [&](const Constraint& c, int k, const lanes::PointSlot& s, int lane) {
                        btManifoldPoint& point = c.manifold->getContactPoint(k);
                        point.m_appliedImpulse = s.normalImpulse[lane];
                        point.m_appliedImpulseLateral1 = s.tangentImpulse[0][lane];
                        point.m_appliedImpulseLateral2 = s.tangentImpulse[1][lane];
                    });
    });
    // New poses and velocities.
    forEach(spread, static_cast<std::size_t>(count), kCopiesPerChunk,
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const lanes::BodyState& s = states_[i];
                    const BodyMotion& m = motions_[i];
                    btRigidBody& rigid = *m.rigid;
                    const btVector3 linear = vector3(s.linear), angular = vector3(s.angular);
                    btTransform pose = rigid.getWorldTransform();
                    pose.setOrigin(pose.getOrigin() + vector3(s.deltaPosition));
                    pose.setRotation((m.deltaRotation * pose.getRotation()).normalized());
                    NX_ASSERT(std::isfinite(pose.getOrigin().length2()) &&
                              std::isfinite(pose.getRotation().length2()) &&
                              std::isfinite(linear.length2()) && std::isfinite(angular.length2()));
                    rigid.setLinearVelocity(linear);
                    rigid.setAngularVelocity(angular);
                    rigid.proceedToTransform(pose);
                    rigid.setHitFraction(1);
                }
            });
}

int ContactSolver::subStepsOf(const btRigidBody& body) const
{
    for (const BodyMotion& solved : motions_)
        if (solved.rigid == &body)
            return solved.subSteps;
    return 0;
}

} // namespace nx
