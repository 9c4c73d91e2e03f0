#include "nx/src/DynamicsWorld.h"

#include "nx/src/BulletTuning.h"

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

bool DynamicsWorld::touching(btCollisionObject* a, btCollisionObject* b)
{
    btBroadphasePair* pair =
        getPairCache()->findPair(a->getBroadphaseHandle(), b->getBroadphaseHandle());
    if (!pair || !pair->m_algorithm)
        return false;
    btManifoldArray manifolds;
    pair->m_algorithm->getAllContactManifolds(manifolds);
    for (int i = 0; i < manifolds.size(); ++i)
        if (manifolds[i]->getNumContacts() > 0)
            return true;
    return false;
}

void DynamicsWorld::createPredictiveContacts(btScalar timeStep)
{
    btDiscreteDynamicsWorld::createPredictiveContacts(timeStep);
    for (int i = 0; i < m_predictiveManifolds.size(); ++i) {
        btPersistentManifold& manifold = *m_predictiveManifolds[i];
        const btCollisionObject* body = manifold.getBody0();
        const btCollisionObject* other = manifold.getBody1();
        // A body already touching what the sweep hit is held by the discrete contacts.
        if (touching(const_cast<btCollisionObject*>(body), const_cast<btCollisionObject*>(other))) {
            manifold.clearManifold();
            continue;
        }
        for (int j = manifold.getNumContacts() - 1; j >= 0; --j) {
            btManifoldPoint& point = manifold.getContactPoint(j);
            const btVector3 relative = velocityAt(body, point.m_positionWorldOnA) -
                                       velocityAt(other, point.m_positionWorldOnB);
            const btScalar approach = -relative.dot(point.m_normalWorldOnB) * timeStep;
            // The sweep fires on the body's whole motion; only a fast approach toward the
            // surface needs it. A crate sliding fast over a mesh grazes the triangles'
            // shared edges, whose sweep normals lean against the motion and would make it
            // hop: the discrete contacts, which know the internal edges, keep those.
            if (approach <= body->getCcdMotionThreshold()) {
                manifold.removeContactPoint(j);
                continue;
            }
            if (approach <= point.getDistance())
                continue; // not reached this step: Bullet's speculative contact stays
            point.setDistance(0);
            point.m_combinedRestitution = gCalculateCombinedRestitutionCallback(body, other);
        }
    }
}

void DynamicsWorld::updateActivationState(btScalar timeStep)
{
    // Bullet counts each body's calm time against the global gDeactivationTime; counting it
    // faster here shortens the wait for this world alone.
    btDiscreteDynamicsWorld::updateActivationState(timeStep * gDeactivationTime / kCalmSeconds);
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
    // stopped such a body at its impact, and the second sweep cost about a tenth of the
    // pile's step. Without CCD this is Bullet's integration exactly.
    btTransform predicted;
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
        btRigidBody* body = m_nonStaticRigidBodies[i];
        body->setHitFraction(1);
        if (body->isActive() && !body->isStaticOrKinematicObject()) {
            body->predictIntegratedTransform(timeStep, predicted);
            body->proceedToTransform(predicted);
        }
    }
}

} // namespace nx
