#include "nx/src/DynamicsWorld.h"

#include "nx/src/Broadphase.h"
#include "nx/src/BulletTuning.h"
#include "nx/src/SpreadNarrowphase.h"
#include "nx/src/Step.h"

#include <LinearMath/btTransformUtil.h>

#include <algorithm>

namespace nx {
namespace {

btVector3 velocityAt(const btCollisionObject* object, const btVector3& point)
{
    const btRigidBody* body = btRigidBody::upcast(object);
    if (!body || body->getInvMass() == 0)
        return btVector3(0, 0, 0);
    return body->getVelocityInLocalPoint(point - body->getCenterOfMassPosition());
}

} // namespace

// The stage table: one sub-step of fixed length, without interpolation. With the SDK's own
// dynamics, Bullet finds the pairs and their contacts, the SDK's islands decide what sleeps
// and the solver moves the bodies. Without them (kept to measure against), every stage's
// work is Bullet's own, in stepSimulation's order.
void DynamicsWorld::subStep(btScalar timeStep, StageClock& clock)
{
    // With nothing awake, gravity, the sweeps, the narrowphase (Bullet collides no pair of
    // two sleeping objects), the islands, the solver and the sleep stage change nothing: a
    // sleeping body's velocities are zero and its pose stays. The last step's predictive
    // manifolds still go, the broadphase still takes in what the SDK's calls moved, and the
    // solver's record of what it solved is emptied, as the whole stages would leave them.
    const bool resting = ownDynamics_ && !anyAwake();
    if (!ownDynamics_)
        startProfiling(timeStep);
    m_fixedTimeStep = 0;
    m_localTime = ownDynamics_ || m_latencyMotionStateInterpolation ? 0 : timeStep;
    if (!ownDynamics_)
        saveKinematicState(timeStep);
    if (!resting)
        applyGravity();
    // The sweeps look ahead along the velocities gravity would give; the own solver then
    // starts from the velocities as they were.
    if (ownDynamics_ && !resting) {
        savedVelocities_.resize(2 * m_nonStaticRigidBodies.size());
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
            savedVelocities_[2 * i] = m_nonStaticRigidBodies[i]->getLinearVelocity();
            savedVelocities_[2 * i + 1] = m_nonStaticRigidBodies[i]->getAngularVelocity();
        }
    }
    if (!resting)
        predictUnconstraintMotion(timeStep);
    clock.end(NX_STAGE_VELOCITIES);

    btDispatcherInfo& dispatchInfo = getDispatchInfo();
    dispatchInfo.m_timeStep = timeStep;
    dispatchInfo.m_stepCount = 0;
    dispatchInfo.m_debugDraw = getDebugDrawer();
    createPredictiveContacts(timeStep);
    if (ownDynamics_ && !resting) {
        for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            if (body->isStaticOrKinematicObject())
                continue;
            body->setLinearVelocity(savedVelocities_[2 * i]);
            body->setAngularVelocity(savedVelocities_[2 * i + 1]);
        }
    }
    clock.end(NX_STAGE_PREDICTIVE);

    // The SDK's grid refreshes the bounds and finds the pairs over the pool; any other
    // broadphase (or every object's bounds asked for) is Bullet's loop.
    if (auto* grid = dynamic_cast<GridBroadphase*>(getBroadphase());
        grid && !getForceUpdateAllAabbs()) {
        grid->updateBounds(m_collisionObjects.size() > 0 ? &m_collisionObjects[0] : nullptr,
                           m_collisionObjects.size(), awakeAfterSleep_,
                           dispatchInfo.m_useContinuous, pool_, getDebugDrawer());
        grid->findPairs(getDispatcher(), pool_);
    } else {
        updateAabbs();
        computeOverlappingPairs();
    }
    clock.end(NX_STAGE_PAIRS);

    if (!resting)
        dispatchPairs(*static_cast<btCollisionDispatcher*>(getDispatcher()), *getPairCache(),
                      dispatchInfo, pool_, leftOverPairs_);
    clock.end(NX_STAGE_NARROWPHASE);

    // Which groups sleep, and which sleeping bodies wake because an awake one touches them;
    // the own solver makes its own islands of the awake bodies. Bullet's solver builds its
    // islands from the pairs inside solveConstraints.
    if (ownDynamics_ && !resting) {
        btDispatcher& dispatcher = *getDispatcher();
        islands_.update(m_nonStaticRigidBodies.size() > 0 ? &m_nonStaticRigidBodies[0] : nullptr,
                        m_nonStaticRigidBodies.size(), dispatcher.getInternalManifoldPointer(),
                        dispatcher.getNumManifolds());
    } else if (!ownDynamics_) {
        calculateSimulationIslands();
    }
    clock.end(NX_STAGE_ISLANDS);

    if (resting) {
        solver_.step(nullptr, 0, nullptr, 0, timeStep);
    } else if (ownDynamics_) {
        btDispatcher& dispatcher = *getDispatcher();
        solver_.step(m_nonStaticRigidBodies.size() > 0 ? &m_nonStaticRigidBodies[0] : nullptr,
                     m_nonStaticRigidBodies.size(), dispatcher.getInternalManifoldPointer(),
                     dispatcher.getNumManifolds(), timeStep);
    } else {
        getSolverInfo().m_timeStep = timeStep;
        solveConstraints(getSolverInfo());
    }
    clock.end(NX_STAGE_SOLVE);

    // The own solver has written the poses already.
    if (!ownDynamics_)
        integrateTransforms(timeStep);
    updateActions(timeStep);
    clock.end(NX_STAGE_INTEGRATE);

    if (!resting)
        updateActivationState(timeStep);
    clock.end(NX_STAGE_SLEEP);

    if (m_internalTickCallback)
        m_internalTickCallback(this, timeStep);
    if (!ownDynamics_)
        synchronizeMotionStates();
    clearForces();
    clock.end(NX_STAGE_PUSH_OUT);
}

bool DynamicsWorld::anyAwake() const
{
    for (int i = 0; i < m_collisionObjects.size(); ++i)
        if (m_collisionObjects[i]->isActive())
            return true;
    return false;
}

void DynamicsWorld::Calm::start(const btRigidBody* of)
{
    body = of;
    marks = 0;
    elapsed = 0;
}

bool DynamicsWorld::Calm::speedingUp(const btTransform& now, btScalar linearLimit,
                                     btScalar angularLimit) const
{
    // Mean speeds from the displacement over each span: a resting body's jitter (up to a
    // sub-step's gravity, 0.4 units/s, in single samples) cancels out in it.
    const btScalar earlyTime = at[1] - at[0], lateTime = elapsed - at[1];
    const btScalar earlyLinear = (pose[1].getOrigin() - pose[0].getOrigin()).length() / earlyTime;
    const btScalar lateLinear = (now.getOrigin() - pose[1].getOrigin()).length() / lateTime;
    const btScalar earlyAngular =
        pose[1].getRotation().angleShortestPath(pose[0].getRotation()) / earlyTime;
    const btScalar lateAngular =
        now.getRotation().angleShortestPath(pose[1].getRotation()) / lateTime;
    return (lateLinear > earlyLinear + kSpeedingUpShare * linearLimit &&
            lateLinear > kMovingShare * linearLimit) ||
           (lateAngular > earlyAngular + kSpeedingUpShare * angularLimit &&
            lateAngular > kMovingShare * angularLimit) ||
           (lateAngular > kTippingShare * angularLimit &&
            lateAngular > kTippingGrowth * earlyAngular);
}

bool DynamicsWorld::heldAlong(const btCollisionObject* body, const btCollisionObject* other,
                              const btVector3& normal)
{
    // Within about 25 degrees a discrete contact stops the same approach.
    constexpr btScalar kSameNormalCosine = 0.9f;
    btBroadphasePair* pair =
        getPairCache()->findPair(const_cast<btCollisionObject*>(body)->getBroadphaseHandle(),
                                 const_cast<btCollisionObject*>(other)->getBroadphaseHandle());
    if (!pair || !pair->m_algorithm)
        return false;
    btManifoldArray manifolds;
    pair->m_algorithm->getAllContactManifolds(manifolds);
    for (int i = 0; i < manifolds.size(); ++i) {
        const btPersistentManifold& manifold = *manifolds[i];
        // The manifold's normals point at its body 0.
        const btScalar towardBody = manifold.getBody0() == body ? 1 : -1;
        // A speculative point (still apart beyond the pair's threshold at rest) holds
        // nothing yet.
        const btScalar touching = std::min(manifold.getContactBreakingThreshold(),
                                           body->getCollisionShape()->getContactBreakingThreshold(
                                               gContactBreakingThreshold));
        for (int j = 0; j < manifold.getNumContacts(); ++j) {
            const btManifoldPoint& point = manifold.getContactPoint(j);
            if (point.getDistance() <= touching &&
                towardBody * point.m_normalWorldOnB.dot(normal) > kSameNormalCosine)
                return true;
        }
    }
    return false;
}

void DynamicsWorld::noteImpact(const btCollisionObject* object, btScalar fraction)
{
    btRigidBody* body = btRigidBody::upcast(const_cast<btCollisionObject*>(object));
    if (!body || body->isStaticOrKinematicObject())
        return;
    for (int i = 0; i < impacts_.size(); ++i) {
        if (impacts_[i].body == body) {
            impacts_[i].fraction = std::min(impacts_[i].fraction, fraction);
            return;
        }
    }
    impacts_.push_back({body, body->getLinearVelocity(), body->getAngularVelocity(), fraction});
}

void DynamicsWorld::createPredictiveContacts(btScalar timeStep)
{
    impacts_.resize(0);
    btDiscreteDynamicsWorld::createPredictiveContacts(timeStep);
    for (int i = 0; i < m_predictiveManifolds.size(); ++i) {
        btPersistentManifold& manifold = *m_predictiveManifolds[i];
        const btCollisionObject* body = manifold.getBody0();
        const btCollisionObject* other = manifold.getBody1();
        for (int j = manifold.getNumContacts() - 1; j >= 0; --j) {
            btManifoldPoint& point = manifold.getContactPoint(j);
            const btVector3 relative = velocityAt(body, point.m_positionWorldOnA) -
                                       velocityAt(other, point.m_positionWorldOnB);
            const btScalar approach = -relative.dot(point.m_normalWorldOnB) * timeStep;
            // The sweep fires on the body's whole motion; only a fast approach toward the
            // surface needs it. A crate sliding fast over a mesh grazes the triangles'
            // shared edges, whose sweep normals lean against the motion and would make it
            // hop: the discrete contacts, which know the internal edges, keep those. A body
            // already touching the surface along this normal is held by its discrete
            // contacts; a wall of the mesh it slides on is not, and keeps the sweep's.
            if (approach <= body->getCcdMotionThreshold() ||
                heldAlong(body, other, point.m_normalWorldOnB)) {
                manifold.removeContactPoint(j);
                continue;
            }
            // The SDK's own solver keeps the gap: its speculative contact closes it exactly.
            if (ownDynamics_) {
                point.m_combinedRestitution = gCalculateCombinedRestitutionCallback(body, other);
                continue;
            }
            if (approach <= point.getDistance())
                continue; // not reached this step: Bullet's speculative contact stays
            const btScalar fraction = std::max(point.getDistance(), btScalar(0)) / approach;
            noteImpact(body, fraction);
            noteImpact(other, fraction);
            point.setDistance(0);
            point.m_combinedRestitution = gCalculateCombinedRestitutionCallback(body, other);
        }
    }
}

// Bullet lets a body sleep after a calm time below its sleep thresholds, and a body woken by
// its island (a neighbour that moves) starts in "wants to sleep": with nothing awake beside
// it, it sleeps at once, in mid-air if its support has just gone. Here a body that starts
// anew (woken by its island, a contact or the SDK's calls, all of which reset its calm time)
// stays awake for a whole calm period, and a period only ends in sleep when the body did not
// move faster over its late span than over its early one: a crate that starts to slide down
// a slope or to tip off an edge is slower than the thresholds for a long while, but it speeds
// up, so it is not at rest. The early span starts an eighth into the period, after the
// landing that began it (judged from the period's first instant, a crate that touched down
// with a little speed on a slope seemed to be slowing, slept and stayed on the slope). The
// speeds are mean speeds from the displacement over each span, so a resting body's jitter
// does not look like speeding up, and a body must also move faster than a small floor over
// the late span (the crates of a stack sway, and would keep each other awake for ever); a
// body coming to rest only gets slower, and the pile still settles.
void DynamicsWorld::updateActivationState(btScalar timeStep)
{
    calm_.resize(m_nonStaticRigidBodies.size());
    const std::size_t chunk = bodiesPerChunk();
    awakeInChunk_.assign(static_cast<std::size_t>(m_nonStaticRigidBodies.size()) / chunk + 1, 0);
    forEachBodyRange([&](std::size_t begin, std::size_t end) {
        int awake = 0;
        for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            updateBodyActivation(body, calm_[i], timeStep);
            awake += body->isActive();
        }
        awakeInChunk_[begin / chunk] = awake;
    });
    awakeAfterSleep_ = 0;
    for (int awake : awakeInChunk_)
        awakeAfterSleep_ += awake;
}

void DynamicsWorld::updateBodyActivation(btRigidBody* body, Calm& calm, btScalar timeStep)
{
    const int state = body->getActivationState();
    if (state == DISABLE_DEACTIVATION)
        return;
    if (state == ISLAND_SLEEPING) {
        if (!body->isStaticOrKinematicObject()) {
            body->setLinearVelocity(btVector3(0, 0, 0));
            body->setAngularVelocity(btVector3(0, 0, 0));
        }
        return;
    }
    const btScalar linear = body->getLinearVelocity().length();
    const btScalar angular = body->getAngularVelocity().length();
    const btScalar linearLimit = body->getLinearSleepingThreshold();
    const btScalar angularLimit = body->getAngularSleepingThreshold();
    if (gDisableDeactivation || !(linear < linearLimit && angular < angularLimit)) {
        body->setDeactivationTime(0);
        body->setActivationState(ACTIVE_TAG);
        return;
    }
    const btTransform& pose = body->getCenterOfMassTransform();
    if (calm.body != body)
        body->setDeactivationTime(0);
    if (body->getDeactivationTime() == 0)
        calm.start(body);
    body->setDeactivationTime(body->getDeactivationTime() + timeStep);
    calm.elapsed += timeStep;
    // The spans skip the period's first eighth, which may still hold the landing (a
    // body is calm below 8 units/s, so the last 0.08 s of a fall count as calm).
    constexpr btScalar kMarks[2] = {kCalmSeconds / 8, kCalmSeconds * 9 / 16};
    if (calm.marks < 2 && calm.elapsed >= kMarks[calm.marks]) {
        calm.pose[calm.marks] = pose;
        calm.at[calm.marks] = calm.elapsed;
        ++calm.marks;
    }
    if (calm.marks == 2 && calm.elapsed > kCalmSeconds) {
        if (calm.speedingUp(pose, linearLimit, angularLimit))
            body->setDeactivationTime(0);
        calm.start(body);
    }
    if (body->getDeactivationTime() <= kCalmSeconds)
        body->setActivationState(ACTIVE_TAG);
    else if (body->isStaticOrKinematicObject())
        body->setActivationState(ISLAND_SLEEPING);
    else if (state == ACTIVE_TAG)
        body->setActivationState(WANTS_DEACTIVATION);
}

void DynamicsWorld::solveConstraints(btContactSolverInfo& solverInfo)
{
    // One count for every island: Bullet batches small islands into one solve, and a sleeping
    // body is in no island solved this sub-step, so it asks for nothing.
    int asked = 0;
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
        const btRigidBody* body = m_nonStaticRigidBodies[i];
        if (body->isActive())
            asked = std::max(asked, tuning::solverIterations(*body));
    }
    if (asked > 0)
        solverInfo.m_numIterations = asked;
    btDiscreteDynamicsWorld::solveConstraints(solverInfo);
}

void DynamicsWorld::integrateTransforms(btScalar timeStep)
{
    // Bullet's own integration sweeps every body faster than its CCD threshold a second
    // time and clamps its motion at the first hit; the predictive contacts have already
    // stopped such a body at its impact, and the second sweep is a share of the pile's step
    // worth saving (cratefall_bench's step figures, with and without it). Without CCD and
    // impacts this is Bullet's integration exactly.
    forEachBodyRange([&](std::size_t begin, std::size_t end) {
        btTransform predicted, atImpact;
        for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            body->setHitFraction(1);
            if (!body->isActive() || body->isStaticOrKinematicObject())
                continue;
            const Impact* impact = nullptr;
            for (int k = 0; k < impacts_.size() && !impact; ++k)
                if (impacts_[k].body == body)
                    impact = &impacts_[k];
            if (impact) {
                // Up to the impact at the old velocities, from there at the solved ones.
                const btScalar before = timeStep * impact->fraction;
                btTransformUtil::integrateTransform(body->getWorldTransform(), impact->linear,
                                                    impact->angular, before, atImpact);
                btTransformUtil::integrateTransform(atImpact, body->getLinearVelocity(),
                                                    body->getAngularVelocity(),
                                                    timeStep - before, predicted);
            } else {
                body->predictIntegratedTransform(timeStep, predicted);
            }
            body->proceedToTransform(predicted);
        }
    });
}

void DynamicsWorld::predictUnconstraintMotion(btScalar timeStep)
{
    // Bullet's own loop, body by body: damping, then the pose the velocities lead to. With
    // the own dynamics a sleeping body is left out: its velocities are zero, and its predicted
    // pose is read only while it is awake (the sweeps, its bounds), and made afresh in the
    // first step it starts awake.
    forEachBodyRange([&](std::size_t begin, std::size_t end) {
        for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            if (body->isStaticOrKinematicObject() || (ownDynamics_ && !body->isActive()))
                continue;
            body->applyDamping(timeStep);
            body->predictIntegratedTransform(timeStep, body->getInterpolationWorldTransform());
        }
    });
}

} // namespace nx
