// The SDK's islands alone: which of a few touching crates sleep and which wake, from how
// each moves and which touch.
#include "nx/src/Islands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Ready: slower than its thresholds for a calm second (DynamicsWorld's rule); Creeping:
// slower, its calm second not yet over; Moving: at its thresholds or above.
enum class Motion { Asleep, Ready, Creeping, Moving };

struct Crate {
    Motion motion;
    bool awakeAfter;
};

// A contact between crates `a` and `b` (-1: the static ground); without points it holds
// none, as a manifold whose points have all gone.
struct Touch {
    int a, b;
    bool withPoints = true;
};

struct Case {
    const char* what;
    std::vector<Crate> crates;
    std::vector<Touch> touches;
};

class World {
public:
    explicit World(const Case& c)
        : shape_(btVector3(20, 20, 20)), ground_(0, nullptr, &shape_)
    {
        for (const Crate& crate : c.crates) {
            auto body = std::make_unique<btRigidBody>(1, nullptr, &shape_);
            body->setSleepingThresholds(8, 1);
            switch (crate.motion) {
            case Motion::Asleep:
                body->setActivationState(ISLAND_SLEEPING);
                break;
            case Motion::Ready:
                body->setActivationState(WANTS_DEACTIVATION);
                body->setDeactivationTime(2);
                break;
            case Motion::Creeping:
                body->setLinearVelocity(btVector3(0.5f, 0, 0));
                body->setDeactivationTime(0.5f);
                break;
            case Motion::Moving:
                body->setLinearVelocity(btVector3(30, 0, 0));
                break;
            }
            pointers_.push_back(body.get());
            bodies_.push_back(std::move(body));
        }
        for (const Touch& touch : c.touches) {
            auto manifold = std::make_unique<btPersistentManifold>(
                bodies_[static_cast<std::size_t>(touch.a)].get(),
                touch.b < 0 ? &ground_ : bodies_[static_cast<std::size_t>(touch.b)].get(), 0,
                0.1f, 0.1f);
            if (touch.withPoints)
                manifold->addManifoldPoint(btManifoldPoint(
                    btVector3(0, 0, 0), btVector3(0, 0, 0), btVector3(0, 1, 0), 0));
            manifoldPointers_.push_back(manifold.get());
            manifolds_.push_back(std::move(manifold));
        }
    }

    void update(nx::Islands& islands)
    {
        islands.update(pointers_.data(), static_cast<int>(pointers_.size()),
                       manifoldPointers_.data(), static_cast<int>(manifoldPointers_.size()));
    }

    const btRigidBody& body(std::size_t i) const { return *bodies_[i]; }

private:
    btBoxShape shape_;
    btRigidBody ground_;
    std::vector<std::unique_ptr<btRigidBody>> bodies_;
    std::vector<btRigidBody*> pointers_;
    std::vector<std::unique_ptr<btPersistentManifold>> manifolds_;
    std::vector<btPersistentManifold*> manifoldPointers_;
};

TEST(NxIslands, AnIslandSleepsWhenEveryCrateIsReadyAndWakesWholeWhenOneIsNot)
{
    using M = Motion;
    const Case cases[] = {
        {"a resting pile sleeps",
         {{M::Ready, false}, {M::Ready, false}, {M::Asleep, false}},
         {{0, 1}, {1, 2}, {0, -1}}},
        {"a creeping crate keeps its island awake and wakes its sleeping crates",
         {{M::Asleep, true}, {M::Ready, true}, {M::Creeping, true}},
         {{0, 1}, {1, 2}}},
        {"a moving crate wakes a sleeping pile it touches",
         {{M::Asleep, true}, {M::Asleep, true}, {M::Moving, true}},
         {{2, 1}, {1, 0}}},
        {"crates on the same ground are islands of their own",
         {{M::Moving, true}, {M::Ready, false}, {M::Asleep, false}},
         {{0, -1}, {1, -1}, {2, -1}, {1, 2}}},
        {"a manifold without points joins nothing",
         {{M::Moving, true}, {M::Asleep, false}}, {{0, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world(c);
        nx::Islands islands;
        world.update(islands);
        for (std::size_t i = 0; i < c.crates.size(); ++i) {
            SCOPED_TRACE("crate " + std::to_string(i));
            const btRigidBody& body = world.body(i);
            EXPECT_EQ(body.getActivationState() != ISLAND_SLEEPING, c.crates[i].awakeAfter);
            // A sleeping crate that wakes starts a whole calm period before it may sleep.
            if (c.crates[i].motion == Motion::Asleep && c.crates[i].awakeAfter) {
                EXPECT_EQ(body.getActivationState(), WANTS_DEACTIVATION);
                EXPECT_EQ(body.getDeactivationTime(), 0);
            }
        }
    }
}

TEST(NxIslands, IslandsAreNumberedByTheirFirstBodyWhateverTheOrderOfTheirContacts)
{
    using M = Motion;
    const Case c{"",
                 {{M::Ready, false}, {M::Ready, false}, {M::Ready, false}, {M::Ready, false}},
                 {{3, 1}, {2, 0}, {1, 3}}};
    World world(c);
    nx::Islands islands;
    world.update(islands);
    EXPECT_EQ(islands.count(), 2);
    EXPECT_EQ(islands.islandOf(0), 0);
    EXPECT_EQ(islands.islandOf(1), 1);
    EXPECT_EQ(islands.islandOf(2), 0);
    EXPECT_EQ(islands.islandOf(3), 1);
}

} // namespace
