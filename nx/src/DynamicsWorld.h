// Bullet's discrete world as this SDK steps it: predictive contacts that bounce, and sleep
// after a calm second.
#pragma once

#include <btBulletDynamicsCommon.h>

namespace nx {

/// A btDiscreteDynamicsWorld with three changes, used by the SDK's scenes and by the raw-Bullet
/// baseline alike:
/// - Predictive contacts (made for bodies with a CCD motion threshold that move faster than
///   it) meet their impact in the step where it happens: a contact the body will reach
///   within the step is resolved as touching, with the pair's restitution, so a fast crate
///   is stopped (and bounces) at its centre before any of its corners digs in. Bullet alone
///   lets the body arrive at full speed and leaves the impact to the next step's corner
///   contacts, which sink it and kick it into a spin.
/// - A body falls asleep after kCalmSeconds below its sleep thresholds, not Bullet's 2 s.
/// - Integration does not sweep fast bodies again to clamp their motion (see
///   integrateTransforms).
/// - The solver runs as many iterations as the awake bodies ask for (the largest count among
///   them, see tuning::setSolverIterations); with none asking, the world's own setting.
class DynamicsWorld final : public btDiscreteDynamicsWorld {
public:
    /// A crate slower than its sleep thresholds for this long is at rest. Bullet's 2 s keeps
    /// a pile awake through the long tail of crates that slide slowly to a stop: the demo's
    /// pile sleeps about 5 s sooner (28.3 s against 23.6 s at 300 crates), with no crate
    /// stopped while it still visibly moves (8 units/s is a fifth of a crate a second).
    static constexpr btScalar kCalmSeconds = 1;

    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

protected:
    void createPredictiveContacts(btScalar timeStep) override;
    void updateActivationState(btScalar timeStep) override;
    void integrateTransforms(btScalar timeStep) override;
    void solveConstraints(btContactSolverInfo& solverInfo) override;

private:
    /// Whether the pair has discrete contact points from the last step.
    bool touching(btCollisionObject* a, btCollisionObject* b);
};

} // namespace nx
