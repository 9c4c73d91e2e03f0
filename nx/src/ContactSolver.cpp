#include "nx/src/ContactSolver.h"

#include "nx/src/Assert.h"
#include "nx/src/BulletTuning.h"

#include <algorithm>
#include <cmath>

namespace nx {
namespace {

// Restitution passes: several, so the points of a face landing flat share the bounce
// instead of the first one taking it all and setting the body spinning.
constexpr int kRestitutionPasses = 4;

// The most a sub-step may start from, as a multiple of the step's first impulse.
constexpr btScalar kWarmStartGrowth = 2;

// Scales the point's impulses down, its friction with its normal, to a normal of `cap`.
void capImpulse(ContactSolver::Point& p, btScalar cap)
{
    if (p.normalImpulse <= cap)
        return;
    const btScalar scale = cap / p.normalImpulse;
    p.normalImpulse = cap;
    p.tangentImpulse[0] *= scale;
    p.tangentImpulse[1] *= scale;
}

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

int findRoot(std::vector<int>& parent, int i)
{
    while (parent[static_cast<std::size_t>(i)] != i) {
        parent[static_cast<std::size_t>(i)] =
            parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
        i = parent[static_cast<std::size_t>(i)];
    }
    return i;
}

// The velocity of a's anchor relative to b's along direction d of the point.
[[gnu::always_inline]] inline btScalar relativeSpeed(const ContactSolver::Point& p, int d, const ContactSolver::Body& a,
                       const ContactSolver::Body& b, const btVector3& direction)
{
    return direction.dot(a.linear - b.linear) + a.angular.dot(p.leverA[d]) -
           b.angular.dot(p.leverB[d]);
}

[[gnu::always_inline]] inline void applyImpulse(const ContactSolver::Point& p, int d, ContactSolver::Body& a,
                  ContactSolver::Body& b, const btVector3& direction, btScalar impulse)
{
    a.linear += (a.invMass * impulse) * direction;
    a.angular += impulse * p.turnA[d];
    b.linear -= (b.invMass * impulse) * direction;
    b.angular -= impulse * p.turnB[d];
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

void ContactSolver::prepare(Point* points, int count, const Body* bodyList) const
{
    for (int i = 0; i < count; ++i) {
        Point& p = points[i];
        const Body& a = bodyList[p.a];
        const Body& b = bodyList[p.b];
        const btVector3* directions[3] = {&p.normal, &p.tangent[0], &p.tangent[1]};
        for (int d = 0; d < 3; ++d) {
            const btVector3& direction = *directions[d];
            p.leverA[d] = p.anchorA.cross(direction);
            p.leverB[d] = p.anchorB.cross(direction);
            p.turnA[d] = a.invInertia * p.leverA[d];
            p.turnB[d] = b.invInertia * p.leverB[d];
            const btScalar k = a.invMass + b.invMass + p.leverA[d].dot(p.turnA[d]) +
                               p.leverB[d].dot(p.turnB[d]);
            p.mass[d] = k > 0 ? 1 / k : 0;
        }
        p.relativeVelocity = relativeSpeed(p, 0, a, b, p.normal);
        p.maxNormalImpulse = 0;
    }
}

void ContactSolver::warmStart(const Point* points, int count, Body* bodyList)
{
    for (int i = 0; i < count; ++i) {
        const Point& p = points[i];
        Body& a = bodyList[p.a];
        Body& b = bodyList[p.b];
        applyImpulse(p, 0, a, b, p.normal, p.normalImpulse);
        applyImpulse(p, 1, a, b, p.tangent[0], p.tangentImpulse[0]);
        applyImpulse(p, 2, a, b, p.tangent[1], p.tangentImpulse[1]);
    }
}

void ContactSolver::solve(Point* points, int count, Body* bodyList, btScalar h, bool useBias,
                          const Softness& contact, const Softness& fixed, bool reverse) const
{
    const btScalar inverseH = 1 / h;
    // Out of a static body at most fixedPushOutSpeed and fixedPushOutPerSubStep, never
    // slower than between moving bodies.
    const btScalar fixedPushOut =
        std::max(settings_.pushOutSpeed,
                 std::min(settings_.fixedPushOutSpeed, settings_.fixedPushOutPerSubStep * inverseH));
    // Gauss-Seidel favours the points it meets first: the direction alternates from pass
    // to pass, so a face that lands flat is not tipped toward its first corner.
    for (int n = 0; n < count; ++n) {
        Point& p = points[reverse ? count - 1 - n : n];
        Body& a = bodyList[p.a];
        Body& b = bodyList[p.b];
        // The separation now, from how far the anchors have moved with their bodies.
        const btScalar separation = p.separation +
                                    p.normal.dot(a.deltaPosition - b.deltaPosition) +
                                    a.deltaTurn.dot(p.leverA[0]) - b.deltaTurn.dot(p.leverB[0]);
        btScalar bias = 0, massScale = 1, impulseScale = 0;
        if (separation > 0) {
            // Still apart: the approach may close the gap within this sub-step, no more.
            bias = separation * inverseH;
        } else if (useBias) {
            const bool bothMove = a.invMass > 0 && b.invMass > 0;
            const Softness& softness = bothMove ? contact : fixed;
            bias = std::max(softness.biasRate * separation,
                            bothMove ? -settings_.pushOutSpeed : -fixedPushOut);
            massScale = softness.massScale;
            impulseScale = softness.impulseScale;
        }
        const btScalar vn = relativeSpeed(p, 0, a, b, p.normal);
        const btScalar change =
            -p.mass[0] * massScale * (vn + bias) - impulseScale * p.normalImpulse;
        const btScalar total = std::max(p.normalImpulse + change, btScalar(0));
        const btScalar applied = total - p.normalImpulse;
        p.normalImpulse = total;
        p.maxNormalImpulse = std::max(p.maxNormalImpulse, applied);
        applyImpulse(p, 0, a, b, p.normal, applied);
    }
    // Friction after all the normal impulses, within each point's cone: solved between
    // them, it would answer the passing spin of a half-solved landing and keep it as a slide.
    for (int n = 0; n < count; ++n) {
        Point& p = points[reverse ? count - 1 - n : n];
        Body& a = bodyList[p.a];
        Body& b = bodyList[p.b];
        btScalar wanted[2];
        for (int t = 0; t < 2; ++t)
            wanted[t] = p.tangentImpulse[t] -
                        p.mass[t + 1] * relativeSpeed(p, t + 1, a, b, p.tangent[t]);
        const btScalar limit = p.friction * p.normalImpulse;
        const btScalar squared = wanted[0] * wanted[0] + wanted[1] * wanted[1];
        if (squared > limit * limit) {
            const btScalar scale = limit / std::sqrt(squared);
            wanted[0] *= scale;
            wanted[1] *= scale;
        }
        for (int t = 0; t < 2; ++t) {
            applyImpulse(p, t + 1, a, b, p.tangent[t], wanted[t] - p.tangentImpulse[t]);
            p.tangentImpulse[t] = wanted[t];
        }
    }
}

void ContactSolver::restitute(Point* points, int count, Body* bodyList, bool reverse) const
{
    for (int n = 0; n < count; ++n) {
        Point& p = points[reverse ? count - 1 - n : n];
        if (p.restitution == 0 || p.relativeVelocity > -settings_.restitutionThreshold ||
            p.maxNormalImpulse == 0)
            continue;
        Body& a = bodyList[p.a];
        Body& b = bodyList[p.b];
        const btScalar vn = relativeSpeed(p, 0, a, b, p.normal);
        const btScalar change = -p.mass[0] * (vn + p.restitution * p.relativeVelocity);
        const btScalar total = std::max(p.normalImpulse + change, btScalar(0));
        applyImpulse(p, 0, a, b, p.normal, total - p.normalImpulse);
        p.normalImpulse = total;
    }
}

void ContactSolver::integrateVelocities(Body* bodyList, int count, btScalar h)
{
    for (int i = 0; i < count; ++i) {
        Body& body = bodyList[i];
        body.linear = (body.linear + (h * body.invMass) * body.force) *
                      body.linearDampingPerSubStep;
        body.angular = (body.angular + h * (body.invInertia * body.torque)) *
                       body.angularDampingPerSubStep;
    }
}

void ContactSolver::integratePositions(Body* bodyList, int count, btScalar h) const
{
    for (int i = 0; i < count; ++i) {
        Body& body = bodyList[i];
        const btScalar turn = body.angular.length() * h;
        if (turn > settings_.maxRotation)
            body.angular *= settings_.maxRotation / turn;
        body.deltaPosition += h * body.linear;
        body.deltaTurn += h * body.angular;
        const btVector3& w = body.angular;
        body.deltaRotation += btQuaternion(w.x(), w.y(), w.z(), 0) * body.deltaRotation *
                              (btScalar(0.5) * h);
        body.deltaRotation.normalize();
    }
}

void ContactSolver::runIsland(Body* bodyList, int first, int count, Point* points,
                              int pointCount, btScalar timeStep, int subSteps) const
{
    const btScalar h = timeStep / static_cast<btScalar>(subSteps);
    const Softness contact = soft(std::min(settings_.contactHertz, btScalar(0.25) / h),
                                  settings_.dampingRatio, h);
    const Softness fixed = soft(2 * settings_.contactHertz, settings_.dampingRatio, h);
    prepare(points, pointCount, bodyList);
    for (int j = 0; j < pointCount; ++j)
        points[j].startImpulse = points[j].normalImpulse;
    Body* island = bodyList + first;
    for (int i = 0; i < subSteps; ++i) {
        // Each sub-step starts from the last one's impulses, but from no more than twice
        // what the step started from: an impact's impulse belongs to the sub-step that met
        // it, and given again to a stack it overshoots (a heavy crate landing on light ones
        // threw them up) faster than one pass can take it back.
        if (i > 0)
            for (int j = 0; j < pointCount; ++j)
                capImpulse(points[j], kWarmStartGrowth * points[j].startImpulse);
        integrateVelocities(island, count, h);
        warmStart(points, pointCount, bodyList);
        solve(points, pointCount, bodyList, h, true, contact, fixed, i % 2 == 1);
        integratePositions(island, count, h);
        // Relax: the push-out's velocity is taken back out, so it moves but does not fling.
        solve(points, pointCount, bodyList, h, false, contact, fixed, i % 2 == 0);
    }
    for (int i = 0; i < kRestitutionPasses; ++i)
        restitute(points, pointCount, bodyList, i % 2 == 1);
}

void ContactSolver::solveIsland(std::vector<Body>& bodyList, std::vector<Point>& points,
                                btScalar timeStep, int subSteps) const
{
    // The static body goes last, as in step().
    std::vector<Body> withFixed = bodyList;
    withFixed.emplace_back();
    const int fixed = static_cast<int>(bodyList.size());
    for (Point& p : points) {
        p.a = p.a < 0 ? fixed : p.a;
        p.b = p.b < 0 ? fixed : p.b;
    }
    runIsland(withFixed.data(), 0, fixed, points.data(), static_cast<int>(points.size()),
              timeStep, subSteps);
    for (Point& p : points) {
        p.a = p.a == fixed ? -1 : p.a;
        p.b = p.b == fixed ? -1 : p.b;
    }
    withFixed.pop_back();
    bodyList.swap(withFixed);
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
    parent_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        at(parent_, i) = i;
    for (int m = 0; m < manifoldCount; ++m) {
        const btPersistentManifold& manifold = *manifolds[m];
        if (manifold.getNumContacts() == 0)
            continue;
        const int a = solverIndex(manifold.getBody0(), -1);
        const int b = solverIndex(manifold.getBody1(), -1);
        if (a >= 0 && b >= 0) {
            const int ra = findRoot(parent_, a), rb = findRoot(parent_, b);
            if (ra != rb)
                at(parent_, std::max(ra, rb)) = std::min(ra, rb);
        }
    }
    // Islands numbered by their first body, each asking the largest count of its bodies.
    islandOf_.resize(static_cast<std::size_t>(count));
    islandOfRoot_.assign(static_cast<std::size_t>(count), -1);
    islandSubSteps_.clear();
    for (int i = 0; i < count; ++i) {
        int& island = at(islandOfRoot_, findRoot(parent_, i));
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

    // Bodies island by island, in their order within each; the static body last.
    islandBodyStart_.assign(static_cast<std::size_t>(islands) + 1, 0);
    for (int i = 0; i < count; ++i)
        ++at(islandBodyStart_, at(islandOf_, i) + 1);
    for (int k = 0; k < islands; ++k)
        at(islandBodyStart_, k + 1) += at(islandBodyStart_, k);
    next_.assign(islandBodyStart_.begin(), islandBodyStart_.end() - 1);
    order_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        at(order_, i) = at(next_, at(islandOf_, i))++;
    // Every island has a still body of its own after the moving ones, so that islands
    // solved on different threads write to no body in common.
    const int fixed = count;
    bodies_.assign(static_cast<std::size_t>(count) + static_cast<std::size_t>(islands), Body());
    for (int i = 0; i < count; ++i) {
        btRigidBody* rigid = at(solvedBodies_, i);
        Body& body = at(bodies_, at(order_, i));
        body.linear = rigid->getLinearVelocity();
        body.angular = rigid->getAngularVelocity();
        body.invInertia = rigid->getInvInertiaTensorWorld();
        body.invMass = rigid->getInvMass();
        body.force = rigid->getTotalForce();
        body.torque = rigid->getTotalTorque();
        body.rigid = rigid;
    }

    // Contact points island by island, each manifold's in its order: counted first, then
    // made in their places.
    islandPointStart_.assign(static_cast<std::size_t>(islands) + 1, 0);
    manifoldIsland_.assign(static_cast<std::size_t>(manifoldCount), -1);
    for (int m = 0; m < manifoldCount; ++m) {
        const btPersistentManifold& manifold = *manifolds[m];
        const int a = solverIndex(manifold.getBody0(), fixed);
        const int b = solverIndex(manifold.getBody1(), fixed);
        if ((a == fixed && b == fixed) || manifold.getNumContacts() == 0)
            continue;
        const int island = at(islandOf_, a != fixed ? a : b);
        at(manifoldIsland_, m) = island;
        at(islandPointStart_, island + 1) += manifold.getNumContacts();
    }
    for (int k = 0; k < islands; ++k)
        at(islandPointStart_, k + 1) += at(islandPointStart_, k);
    next_.assign(islandPointStart_.begin(), islandPointStart_.end() - 1);
    points_.resize(static_cast<std::size_t>(at(islandPointStart_, islands)));
    for (int m = 0; m < manifoldCount; ++m) {
        const int island = at(manifoldIsland_, m);
        if (island < 0)
            continue;
        btPersistentManifold& manifold = *manifolds[m];
        const int a = solverIndex(manifold.getBody0(), fixed);
        const int b = solverIndex(manifold.getBody1(), fixed);
        const btVector3 centreA = manifold.getBody0()->getWorldTransform().getOrigin();
        const btVector3 centreB = manifold.getBody1()->getWorldTransform().getOrigin();
        for (int j = 0; j < manifold.getNumContacts(); ++j) {
            btManifoldPoint& source = manifold.getContactPoint(j);
            Point& p = at(points_, at(next_, island)++);
            p.a = a == fixed ? fixed + island : at(order_, a);
            p.b = b == fixed ? fixed + island : at(order_, b);
            p.normal = source.m_normalWorldOnB;
            btPlaneSpace1(p.normal, p.tangent[0], p.tangent[1]);
            p.anchorA = source.m_positionWorldOnA - centreA;
            p.anchorB = source.m_positionWorldOnB - centreB;
            p.separation = source.getDistance();
            p.friction = source.m_combinedFriction;
            p.restitution = source.m_combinedRestitution;
            p.normalImpulse = source.m_appliedImpulse;
            p.tangentImpulse[0] = source.m_appliedImpulseLateral1;
            p.tangentImpulse[1] = source.m_appliedImpulseLateral2;
            p.source = &source;
        }
    }

    // A body without contacts moves on its own: one sub-step is exact for it, and it keeps
    // the scene's ballistic path (each scene sub-step's velocity, then its pose).
    for (int k = 0; k < islands; ++k) {
        if (at(islandPointStart_, k) == at(islandPointStart_, k + 1))
            at(islandSubSteps_, k) = 1;
        const int steps = at(islandSubSteps_, k);
        const btScalar h = timeStep / static_cast<btScalar>(steps);
        for (int i = at(islandBodyStart_, k); i < at(islandBodyStart_, k + 1); ++i) {
            Body& body = at(bodies_, i);
            // Bullet's damping per second d, as (1 - d)^dt.
            body.linearDampingPerSubStep = std::pow(1 - body.rigid->getLinearDamping(), h);
            body.angularDampingPerSubStep = std::pow(1 - body.rigid->getAngularDamping(), h);
            body.subSteps = steps;
        }
    }
    // Enough points to share out: the islands, and then the copies back, over the pool.
    const bool spread =
        pool_ && points_.size() >= pool_->scaled(static_cast<std::size_t>(kSpreadFromPoints));
    const auto forEach = [&](std::size_t items, std::size_t chunk, const auto& body) {
        if (spread)
            pool_->parallelFor(items, pool_->scaled(chunk), body);
        else if (items > 0)
            body(std::size_t(0), items);
    };
    forEach(static_cast<std::size_t>(islands), kIslandsPerChunk,
            [&](std::size_t begin, std::size_t end) {
                for (int k = static_cast<int>(begin); k < static_cast<int>(end); ++k) {
                    const int firstBody = at(islandBodyStart_, k);
                    const int firstPoint = at(islandPointStart_, k);
                    runIsland(bodies_.data(), firstBody, at(islandBodyStart_, k + 1) - firstBody,
                              points_.data() + firstPoint,
                              at(islandPointStart_, k + 1) - firstPoint, timeStep,
                              at(islandSubSteps_, k));
                }
            });

    // The impulses stay with their manifold points, to start the next step from.
    forEach(points_.size(), kCopiesPerChunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Point& p = points_[i];
            p.source->m_appliedImpulse = p.normalImpulse;
            p.source->m_appliedImpulseLateral1 = p.tangentImpulse[0];
            p.source->m_appliedImpulseLateral2 = p.tangentImpulse[1];
        }
    });
    // New poses and velocities.
    forEach(static_cast<std::size_t>(count), kCopiesPerChunk,
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const Body& body = bodies_[i];
                    btRigidBody& rigid = *body.rigid;
                    btTransform pose = rigid.getWorldTransform();
                    pose.setOrigin(pose.getOrigin() + body.deltaPosition);
                    pose.setRotation((body.deltaRotation * pose.getRotation()).normalized());
                    NX_ASSERT(std::isfinite(pose.getOrigin().length2()) &&
                              std::isfinite(pose.getRotation().length2()) &&
                              std::isfinite(body.linear.length2()) &&
                              std::isfinite(body.angular.length2()));
                    rigid.setLinearVelocity(body.linear);
                    rigid.setAngularVelocity(body.angular);
                    rigid.proceedToTransform(pose);
                    rigid.setHitFraction(1);
                }
            });
}

int ContactSolver::subStepsOf(const btRigidBody& body) const
{
    for (const Body& solved : bodies_)
        if (solved.rigid == &body)
            return solved.subSteps;
    return 0;
}

} // namespace nx
