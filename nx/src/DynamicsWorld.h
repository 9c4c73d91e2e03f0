// Bullet's discrete world as this SDK steps it: predictive contacts that bounce.
#pragma once

#include <btBulletDynamicsCommon.h>

namespace nx {

/// A btDiscreteDynamicsWorld, used by the SDK's scenes and by the raw-Bullet baseline alike,
/// whose predictive contacts (made for bodies with a CCD motion threshold that move faster
/// than it) meet their impact in the step where it happens: a contact the body will reach
/// within the step is resolved as touching, with the pair's restitution, so a fast crate is
/// stopped (and bounces) at its centre before any of its corners digs in. Bullet alone lets
/// the body arrive at full speed and leaves the impact to the next step's corner contacts,
/// which sink it and kick it into a spin.
class DynamicsWorld final : public btDiscreteDynamicsWorld {
public:
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

protected:
    void createPredictiveContacts(btScalar timeStep) override;

private:
    /// Whether the pair has discrete contact points from the last step.
    bool touching(btCollisionObject* a, btCollisionObject* b);
};

} // namespace nx
