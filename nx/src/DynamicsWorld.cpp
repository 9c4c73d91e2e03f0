#include "nx/src/DynamicsWorld.h"

#include "nx/src/Broadphase.h"
#include "nx/src/BulletTuning.h"
#include "nx/src/SpreadNarrowphase.h"
#include "nx/src/Step.h"

#include <algorithm>

namespace nx {

// The stage table: one sub-step of fixed length, without interpolation. With the SDK's own
// dynamics, Bullet finds the pairs and their contacts, the SDK's islands decide what sleeps
// and the solver moves the bodies. Without them (kept to measure against), every stage's
// work is Bullet's own, in stepSimulation's order.
void DynamicsWorld::subStep(btScalar timeStep, StageClock& clock)
{
    // With nothing awake, gravity, the narrowphase (Bullet collides no pair of two sleeping
    // objects), the islands, the solver and the sleep stage change nothing: a sleeping
    // body's velocities are zero and its pose stays. The broadphase still takes in what the
    // SDK's calls moved, and the solver's record of what it solved is emptied, as the whole
    // stages would leave them.
    const bool resting = ownDynamics_ && !anyAwake();
    if (!ownDynamics_)
        startProfiling(timeStep);
    m_fixedTimeStep = 0;
    m_localTime = ownDynamics_ || m_latencyMotionStateInterpolation ? 0 : timeStep;
    if (!ownDynamics_)
        saveKinematicState(timeStep);
    if (!resting) {
        applyGravity();
        predictUnconstraintMotion(timeStep);
    }
    clock.end(NX_STAGE_VELOCITIES);

    btDispatcherInfo& dispatchInfo = getDispatchInfo();
    dispatchInfo.m_timeStep = timeStep;
    dispatchInfo.m_stepCount = 0;
    dispatchInfo.m_debugDraw = getDebugDrawer();
    createPredictiveContacts(timeStep);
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

// With the SDK's own dynamics there are no sweeps: each box pair's narrowphase keeps the
// points a fast body may reach within the step (speculativeDistance, Collision.h), and the
// solver's speculative contacts stop it there, along the motion it has by then. With
// Bullet's solver (kept to measure against), Bullet's own sweeps.
void DynamicsWorld::createPredictiveContacts(btScalar timeStep)
{
    if (ownDynamics_)
        releasePredictiveContacts();
    else
        btDiscreteDynamicsWorld::createPredictiveContacts(timeStep);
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
    // stopped such a body, and the second sweep is a share of the pile's step worth saving
    // (cratefall_bench's step figures, with and without it). Without CCD this is Bullet's
    // integration exactly.
    forEachBodyRange([&](std::size_t begin, std::size_t end) {
        btTransform predicted;
        for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            body->setHitFraction(1);
            if (!body->isActive() || body->isStaticOrKinematicObject())
                continue;
            body->predictIntegratedTransform(timeStep, predicted);
            body->proceedToTransform(predicted);
        }
    });
}

void DynamicsWorld::predictUnconstraintMotion(btScalar timeStep)
{
    // Bullet's own loop, body by body: damping, then the pose the velocities lead to, which
    // the bounds take in. With the own dynamics the solver damps the velocities itself, sub-
    // step by sub-step, and a sleeping body is left out: its velocities are zero, and its
    // predicted pose is read only while it is awake (its bounds), and made afresh in the
    // first step it starts awake.
    forEachBodyRange([&](std::size_t begin, std::size_t end) {
        for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
            btRigidBody* body = m_nonStaticRigidBodies[i];
            if (body->isStaticOrKinematicObject() || (ownDynamics_ && !body->isActive()))
                continue;
            if (!ownDynamics_)
                body->applyDamping(timeStep);
            body->predictIntegratedTransform(timeStep, body->getInterpolationWorldTransform());
        }
    });
}

} // namespace nx
