// Playing with the pile on the null driver: throwing, restarting, pausing and single steps,
// the keys that do them, and the panel.
#include "support/Events.h"
#include "support/HeadlessWorld.h"

#include "app/Panel.h"
#include "app/Program.h"
#include "app/Receiver.h"
#include "app/Shell.h"
#include "base/SceneDescription.h"
#include "base/Device.h"
#include "base/Vectors.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "world/Play.h"

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

using namespace irr;

namespace {

constexpr float kSubStep = 1.0f / 60;
// One notch of the wheel, as the controls move the grab point.
constexpr float kGrabStepForTest = 50;
// Speed a crate in free fall gains in one sub-step (gravity 100).
constexpr float kOneSubStepOfFall = 100 * kSubStep;

// The program's world and camera (at its start position, looking where it starts looking).
class PlayTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // A fresh world (the one before, if any, torn down first).
    void start()
    {
        headless.reset();
        headless.emplace();
        setUpView();
        built = &headless->build();
        ASSERT_NE(physicsScene, nullptr);
        ASSERT_EQ(built->crates.size(), 300u);
        camera = device->getSceneManager()->getActiveCamera();
        ASSERT_NE(camera, nullptr);
        camera->updateAbsolutePosition();
    }

    static void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            advancePhysics(kSubStep);
    }

    core::vector3df view() const
    {
        return (camera->getTarget() - camera->getAbsolutePosition()).normalize();
    }

    RunFolder folder;
    std::optional<HeadlessWorld> headless;
    BuiltWorld* built = nullptr;
    scene::ICameraSceneNode* camera = nullptr;
};

core::vector3df position(const NxActor& actor)
{
    const NxVec3 t = actor.getGlobalPosition();
    return toIrr(t);
}

bool samePose(const NxMat34& a, const NxMat34& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.M(r, c) != b.M(r, c))
                return false;
    return a.t == b.t;
}

TEST_F(PlayTest, AThrowAddsOneBoundMovingCrateInFrontOfTheCamera)
{
    const u32 before = physXNodes.size();
    const NxU32 actorsBefore = physicsScene->getNbActors();
    PhysXNode* thrown = throwCrate(built->play);
    ASSERT_NE(thrown, nullptr);
    ASSERT_EQ(physXNodes.size(), before + 1);
    EXPECT_EQ(physXNodes.getLast(), thrown);
    EXPECT_EQ(physicsScene->getNbActors(), actorsBefore + 1);
    ASSERT_NE(thrown->Actor, nullptr);
    ASSERT_NE(thrown->SceneNode, nullptr);
    EXPECT_EQ(thrownCrates(built->play).size(), 1u);
    EXPECT_EQ(thrownCratesInWorld(built->play), 1u);

    // Like the column crates: mass, damping, texture.
    const PhysXNode& column = *built->crates.front();
    EXPECT_EQ(thrown->Actor->getMass(), column.Actor->getMass());
    EXPECT_EQ(thrown->Actor->getAngularDamping(), column.Actor->getAngularDamping());
    EXPECT_EQ(thrown->SceneNode->getMaterial(0).getTexture(0),
              column.SceneNode->getMaterial(0).getTexture(0));
    EXPECT_NE(thrown->SceneNode->getMaterial(0).getTexture(0), nullptr);

    // In front of the camera on its view axis, moving along it, spinning a little; the node
    // is there already, so the next frame draws it.
    const core::vector3df eye = camera->getAbsolutePosition();
    const core::vector3df offset = position(*thrown->Actor) - eye;
    EXPECT_NEAR(offset.dotProduct(view()), kThrowStartDistance, 1e-3f);
    EXPECT_NEAR(offset.getLength(), kThrowStartDistance, 1e-3f);
    const NxVec3 v = thrown->Actor->getLinearVelocity();
    EXPECT_NEAR(toIrr(v).dotProduct(view()), kThrowSpeed, 1e-2f);
    const NxVec3 w = thrown->Actor->getAngularVelocity();
    EXPECT_NEAR(std::sqrt(w.dot(w)), kThrowSpin, 1e-4f);
    EXPECT_FALSE(thrown->Actor->isSleeping());
    EXPECT_TRUE(thrown->SceneNode->isVisible());
    EXPECT_EQ(thrown->SceneNode->getPosition(), position(*thrown->Actor));

    const core::vector3df start = position(*thrown->Actor);
    frames(1);
    const float travelled = (position(*thrown->Actor) - start).dotProduct(view());
    EXPECT_NEAR(travelled, kThrowSpeed * kSubStep, 1.0f);
    EXPECT_EQ(thrown->SceneNode->getPosition(), position(*thrown->Actor));
}

// The rectangle of the view that a crate's eight corners cover, in pixels.
core::dimension2df screenSize(const PhysXNode& crate, scene::ICameraSceneNode* camera)
{
    scene::ISceneCollisionManager* pick = device->getSceneManager()->getSceneCollisionManager();
    // The camera's view matrix is made when it renders.
    camera->updateAbsolutePosition();
    camera->render();
    const NxMat34 pose = crate.Actor->getGlobalPose();
    const float h = SceneDescription().crateHalfExtent;
    core::rect<s32> box;
    for (int i = 0; i < 8; ++i) {
        const NxVec3 c = pose * NxVec3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h);
        const core::position2di p =
            pick->getScreenCoordinatesFrom3DPosition(toIrr(c), camera);
        if (i == 0)
            box = core::rect<s32>(p, p);
        else
            box.addInternalPoint(p);
    }
    return core::dimension2df(box.getWidth(), box.getHeight());
}

// Throws made before the physics moves (a burst within one frame, or while paused) start
// apart, in front of whatever the eye looks at and never inside the level; a lone throw
// starts on the view's axis, small in the view.
TEST_F(PlayTest, ThrowsOfOneFrameStartApartInFrontOfWhatTheEyeSees)
{
    const float clearance = 2 * std::sqrt(3.0f) * SceneDescription().crateHalfExtent;
    // Where the start view meets the level, to stand the camera close in front of it.
    const core::vector3df home = camera->getAbsolutePosition();
    const core::vector3df homeView = view();
    NxRaycastHit wall;
    ASSERT_NE(physicsScene->raycastClosestShape(NxRay(toNx(home), toNx(homeView)),
                                                NX_STATIC_SHAPES, wall),
              nullptr);
    ASSERT_EQ(&wall.shape->getActor(), built->level) << "the start view looks at the level";
    const core::vector3df wallPoint(wall.worldImpact.x, wall.worldImpact.y, wall.worldImpact.z);

    const struct {
        const char* what;
        core::vector3df eye, dir;
        bool paused;
    } cases[] = {
        {"the start view, a burst in one frame", home, homeView, false},
        {"the start view, paused between throws", home, homeView, true},
        {"90 units before the level's face", wallPoint - homeView * 90, homeView, false},
        {"60 units above the floor, looking down", core::vector3df(-600, 60, -600),
         core::vector3df(0.3f, -1, 0.2f).normalize(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        const NxTriangleMesh& level =
            built->level->getShapes()[0]->isTriangleMesh()->getTriangleMesh();
        ASSERT_TRUE(level.hasPMap());
        camera->setPosition(c.eye);
        camera->setTarget(c.eye + c.dir * 100);
        camera->updateAbsolutePosition();
        const NxVec3 eye(c.eye.X, c.eye.Y, c.eye.Z);
        if (c.paused)
            togglePause(built->play);
        std::vector<PhysXNode*> burst;
        for (int i = 0; i < 12; ++i) {
            burst.push_back(throwCrate(built->play));
            ASSERT_NE(burst.back(), nullptr);
            if (c.paused)
                holdPhysics();
        }
        for (std::size_t i = 0; i < burst.size(); ++i) {
            const NxVec3 centre = burst[i]->Actor->getGlobalPosition();
            for (std::size_t j = 0; j < i; ++j) {
                const NxVec3 apart = centre - burst[j]->Actor->getGlobalPosition();
                EXPECT_GE(std::sqrt(apart.dot(apart)), clearance) << i << " and " << j;
            }
            const NxVec3 local = centre - built->level->getGlobalPosition();
            EXPECT_FALSE(level.isPointInside(local)) << "throw " << i << " inside the level";
            // Nothing static between the eye and the crate, nor within half its clearance
            // behind the centre.
            NxVec3 toCentre = centre - eye;
            const float distance = std::sqrt(toCentre.dot(toCentre));
            NxRaycastHit hit;
            EXPECT_EQ(physicsScene->raycastClosestShape(
                          NxRay(eye, toCentre), NX_STATIC_SHAPES, hit, 0xffffffffu,
                          distance + clearance / 2 - 0.01f),
                      nullptr)
                << "throw " << i << " lies behind or in a wall, " << hit.distance;
        }
        core::vector3df first = position(*burst[0]->Actor) - c.eye;
        EXPECT_GT(first.normalize().dotProduct(c.dir), 0.999f) << "the first on the view's axis";
        if (c.eye == home) {
            const core::dimension2df size = screenSize(*burst[0], camera);
            EXPECT_GT(size.Width, 40) << "in the view";
            EXPECT_LE(size.Width, 120) << "of 800";
            EXPECT_LE(size.Height, 120) << "of 600";
        }
    }
}


float length(const NxVec3& v) { return std::sqrt(v.dot(v)); }

NxVec3 unit(const NxVec3& v) { return v * (1 / length(v)); }

// A crate thrown in `play`, put at rest at `centre`.
PhysXNode* restingCrate(PlayState& play, const NxVec3& centre)
{
    PhysXNode* crate = throwCrate(play);
    NxMat34 pose;
    pose.t = centre;
    crate->Actor->setGlobalPose(pose);
    crate->Actor->setLinearVelocity(NxVec3());
    crate->Actor->setAngularVelocity(NxVec3());
    return crate;
}

TEST_F(PlayTest, TheRightButtonGrabsOnlyACrateTheRayMeetsFirst)
{
    const NxVec3 home = toNx(camera->getAbsolutePosition());
    PhysXNode* crate = restingCrate(built->play, NxVec3(-650, 20, -650));
    const NxVec3 eye(-650, 150, -950);
    const struct {
        const char* what;
        NxVec3 eye, dir;
        bool grabs;
    } cases[] = {
        {"the crate", eye, unit(NxVec3(-650, 30, -650) - eye), true},
        {"the start view: the level's face", home, toNx(view()), false},
        {"the sky", eye, NxVec3(0, 1, 0), false},
        {"the floor beside the crate", eye, unit(NxVec3(-500, 0, -650) - eye), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhysXNode* grabbed = grabCrate(built->play, c.eye, c.dir);
        EXPECT_EQ(grabbed, c.grabs ? crate : nullptr);
        EXPECT_EQ(grabbedCrate(built->play), grabbed);
    }

    // The wheel's grab point stays within its bounds, and never beyond the level.
    const float centreDistance = length(NxVec3(-650, 20, -650) - eye);
    ASSERT_EQ(grabCrate(built->play, eye, cases[0].dir), crate);
    const float grabbedAt = grabDistance(built->play);
    EXPECT_NEAR(grabbedAt, centreDistance - 20, 15) << "where the ray met the crate";
    moveGrabPoint(built->play, kGrabStepForTest);
    EXPECT_FLOAT_EQ(grabDistance(built->play), grabbedAt + kGrabStepForTest);
    moveGrabPoint(built->play, -1e6f);
    EXPECT_FLOAT_EQ(grabDistance(built->play), kMinGrabDistance);
    moveGrabPoint(built->play, 1e6f);
    EXPECT_FLOAT_EQ(grabDistance(built->play), kMaxGrabDistance);
    aimGrab(built->play, home, toNx(view()));
    NxRaycastHit wall;
    ASSERT_NE(physicsScene->raycastClosestShape(NxRay(home, toNx(view())), NX_STATIC_SHAPES, wall),
              nullptr);
    EXPECT_LE(length(grabTarget(built->play) - home),
              wall.distance - SceneDescription().crateHalfExtent)
        << "the grab point stays in front of the level";
    releaseGrab(built->play);
    EXPECT_EQ(grabbedCrate(built->play), nullptr);
    EXPECT_FLOAT_EQ(grabDistance(built->play), 0);
}

// Lifted 120 units and dragged 500 across the floor, the crate keeps up with its grab point
// within a frame and stays out of the floor and the level; let go, it flies on and lands
// where a crate set free with the same motion lands.
TEST_F(PlayTest, ADraggedCrateFollowsAndFliesOnWhenLetGo)
{
    const NxVec3 place(-650, 20, -650);
    NxRaycastHit below;
    ASSERT_NE(physicsScene->raycastClosestShape(NxRay(place + NxVec3(0, 2000, 0), NxVec3(0, -1, 0)),
                                                NX_STATIC_SHAPES, below),
              nullptr);
    ASSERT_NE(&below.shape->getActor(), built->level) << "the floor there, not the level";
    PhysXNode* crate = restingCrate(built->play, place);
    frames(30);
    NxVec3 eye(-650, 150, -950);
    const NxVec3 dir = unit(NxVec3(-650, 30, -650) - eye);
    ASSERT_EQ(grabCrate(built->play, eye, dir), crate);
    const NxTriangleMesh& level = built->level->getShapes()[0]->isTriangleMesh()->getTriangleMesh();

    const NxVec3 lift(0, 6, 0), sweep(500.0f / 60, 0, 0);
    float worstLag = 0;
    for (int frame = 0; frame < 80; ++frame) {
        const NxVec3 move = frame < 20 ? lift : sweep;
        eye = eye + move;
        aimGrab(built->play, eye, dir);
        const NxVec3 wanted = crate->Actor->getGlobalPosition() + move;
        stepPlayBy(built->play, kSubStep);
        const NxVec3 centre = crate->Actor->getGlobalPosition();
        worstLag = std::max(worstLag, length(centre - wanted));
        ASSERT_GE(centre.y, 19) << "frame " << frame << ": into the floor";
        ASSERT_FALSE(level.isPointInside(centre - built->level->getGlobalPosition()));
    }
    EXPECT_LT(worstLag, length(sweep)) << "more than a frame's movement behind";
    const NxMat34 releasePose = crate->Actor->getGlobalPose();
    const NxVec3 releaseVelocity = crate->Actor->getLinearVelocity();
    const NxVec3 releaseSpin = crate->Actor->getAngularVelocity();
    EXPECT_NEAR(releaseVelocity.x, 500, 25) << "moving with the drag";
    releaseGrab(built->play);

    // Where it first comes down to the floor.
    const auto landing = [&](PhysXNode* c) {
        for (int frame = 0; frame < 300; ++frame) {
            stepPlayBy(built->play, kSubStep);
            if (c->Actor->getGlobalPosition().y < 25)
                return c->Actor->getGlobalPosition();
        }
        return NxVec3(0, 1e9f, 0);
    };
    const NxVec3 dragged = landing(crate);
    start();
    PhysXNode* free = throwCrate(built->play);
    free->Actor->setGlobalPose(releasePose);
    free->Actor->setLinearVelocity(releaseVelocity);
    free->Actor->setAngularVelocity(releaseSpin);
    const NxVec3 thrown = landing(free);
    EXPECT_GT(length(dragged - place), 600) << "it flew on";
    EXPECT_LT(length(dragged - thrown), 20);
}

TEST_F(PlayTest, TheThrowAfterTwoHundredReusesTheOldest)
{
    std::vector<PhysXNode*> first;
    for (std::size_t i = 0; i < kMaxThrownCrates; ++i) {
        first.push_back(throwCrate(built->play));
        frames(2); // 50 units along the line: the next one starts beside it
    }
    const u32 registered = physXNodes.size();
    const NxU32 actors = physicsScene->getNbActors();
    ASSERT_EQ(registered, 300 + kMaxThrownCrates);
    ASSERT_EQ(thrownCrates(built->play), first);
    const core::vector3df oldestLanded = position(*first[0]->Actor);

    PhysXNode* again = throwCrate(built->play);
    EXPECT_EQ(again, first[0]);
    EXPECT_EQ(physXNodes.size(), registered) << "nothing new registered";
    EXPECT_EQ(physicsScene->getNbActors(), actors) << "no actor made";
    EXPECT_EQ(thrownCratesInWorld(built->play), kMaxThrownCrates);
    const core::vector3df offset = position(*again->Actor) - camera->getAbsolutePosition();
    EXPECT_NEAR(offset.dotProduct(view()), kThrowStartDistance, 1e-3f);
    EXPECT_GT(oldestLanded.getDistanceFrom(position(*again->Actor)), 100) << "it was moved";
    const NxVec3 v = again->Actor->getLinearVelocity();
    EXPECT_NEAR(toIrr(v).dotProduct(view()), kThrowSpeed, 1e-2f);
    EXPECT_EQ(throwCrate(built->play), first[1]) << "then the next oldest";
}

TEST_F(PlayTest, RestartPutsTheColumnsBackExactlyAndTheyFallAgain)
{
    const std::filesystem::path cache(SceneDescription().pmapCacheFile);
    const auto cacheTime = std::filesystem::last_write_time(cache);
    const auto cacheSize = std::filesystem::file_size(cache);
    const NxU32 actorsBefore = physicsScene->getNbActors();
    std::vector<NxMat34> start;
    for (const PhysXNode* crate : built->crates)
        start.push_back(crate->Actor->getGlobalPose());
    for (int i = 0; i < 3; ++i) {
        throwCrate(built->play);
        frames(2);
    }
    frames(150);
    const u32 registered = physXNodes.size();

    restartPile(built->play);
    for (std::size_t i = 0; i < built->crates.size(); ++i) {
        const NxActor& actor = *built->crates[i]->Actor;
        ASSERT_TRUE(samePose(actor.getGlobalPose(), start[i])) << "crate " << i;
        EXPECT_EQ(actor.getLinearVelocity(), NxVec3(0, 0, 0)) << "crate " << i;
        EXPECT_EQ(actor.getAngularVelocity(), NxVec3(0, 0, 0)) << "crate " << i;
        EXPECT_FALSE(actor.isSleeping()) << "crate " << i;
        EXPECT_EQ(built->crates[i]->SceneNode->getPosition(), position(actor)) << "crate " << i;
    }
    EXPECT_EQ(physXNodes.size(), registered) << "the thrown crates stay registered";
    EXPECT_EQ(thrownCrates(built->play).size(), 3u);
    EXPECT_EQ(thrownCratesInWorld(built->play), 0u);
    for (const PhysXNode* crate : thrownCrates(built->play)) {
        EXPECT_EQ(crate->Actor, nullptr);
        EXPECT_FALSE(crate->SceneNode->isVisible());
    }
    EXPECT_EQ(physicsScene->getNbActors(), actorsBefore);
    EXPECT_EQ(physicsScene->getActors()[1], built->level) << "the level is the same actor";
    EXPECT_EQ(std::filesystem::last_write_time(cache), cacheTime);
    EXPECT_EQ(std::filesystem::file_size(cache), cacheSize);

    frames(30);
    for (std::size_t i = 0; i < built->crates.size(); ++i)
        EXPECT_LT(built->crates[i]->Actor->getGlobalPosition().y, start[i].t.y - 10)
            << "crate " << i << " does not fall";

    // A throw after the restart takes the first hidden crate back into the world.
    PhysXNode* back = throwCrate(built->play);
    EXPECT_EQ(back, thrownCrates(built->play).front());
    EXPECT_NE(back->Actor, nullptr);
    EXPECT_TRUE(back->SceneNode->isVisible());
    EXPECT_EQ(physXNodes.size(), registered);
    EXPECT_EQ(thrownCratesInWorld(built->play), 1u);
}

// The crate at the bottom of the first column falls freely for the first second.
const NxActor& fallingCrate(const BuiltWorld& built) { return *built.crates.front()->Actor; }

TEST_F(PlayTest, PausedFramesSimulateNothingAndNAdvancesExactlyOneSubStep)
{
    // Whatever time the scene carries over from earlier frames (less than a sub-step, on
    // top of the start-up step's millisecond or so), N is one sub-step.
    for (float carried : {0.0f, 0.008f, 0.015f}) {
        SCOPED_TRACE(carried);
        if (carried > 0)
            start();
        advancePhysics(carried);
        ASSERT_EQ(fallingCrate(*built).getLinearVelocity().y, 0) << "carried, not simulated";

        togglePause(built->play);
        ASSERT_TRUE(physicsPaused(built->play));
        const std::uint64_t before = cratePoseHash();
        for (int i = 0; i < 5; ++i)
            holdPhysics();
        EXPECT_EQ(cratePoseHash(), before) << "a paused frame moved the pile";

        const float y = fallingCrate(*built).getGlobalPosition().y;
        stepOnce(built->play);
        EXPECT_NEAR(fallingCrate(*built).getLinearVelocity().y, -kOneSubStepOfFall, 1e-4f);
        EXPECT_NEAR(fallingCrate(*built).getGlobalPosition().y, y - kOneSubStepOfFall * kSubStep,
                    1e-4f);
        EXPECT_EQ(built->crates.front()->SceneNode->getPosition().Y,
                  fallingCrate(*built).getGlobalPosition().y) << "the poses are copied";
        stepOnce(built->play);
        EXPECT_NEAR(fallingCrate(*built).getLinearVelocity().y, -2 * kOneSubStepOfFall, 1e-4f);

        togglePause(built->play);
        const std::uint64_t running = cratePoseHash();
        stepOnce(built->play);
        EXPECT_EQ(cratePoseHash(), running) << "N does nothing unless paused";
    }
}

TEST_F(PlayTest, ResumingAfterALongPauseOwesNoTime)
{
    togglePause(built->play);
    holdPhysics();
    const std::uint64_t before = cratePoseHash();
    // As if the last paused frame had been a minute ago, twice: a paused frame simulates
    // none of it, and resuming owes none of it.
    lastFrameTime -= 60000;
    holdPhysics();
    EXPECT_EQ(cratePoseHash(), before);
    lastFrameTime -= 60000;
    togglePause(built->play);
    ASSERT_FALSE(physicsPaused(built->play));
    stepPhysics();
    // Without the pause's rule eight sub-steps (the most one step takes) would run here.
    EXPECT_GE(fallingCrate(*built).getLinearVelocity().y, -kOneSubStepOfFall - 1e-4f);
}

// The keys act on the press only and pass every event on.
TEST_F(PlayTest, TheReceiverActsOnPressesAndAbsorbsNothing)
{
    const struct {
        const char* what;
        SEvent event;
        std::size_t thrown;
        bool paused, panel;
    } steps[] = {
        {"Space pressed", keyEvent(KEY_SPACE, true), 1, false, false},
        {"Space released", keyEvent(KEY_SPACE, false), 1, false, false},
        {"left button down", mouseEvent(EMIE_LMOUSE_PRESSED_DOWN), 2, false, false},
        {"left button up", mouseEvent(EMIE_LMOUSE_LEFT_UP), 2, false, false},
        {"P pressed", keyEvent(KEY_KEY_P, true), 2, true, false},
        {"P released", keyEvent(KEY_KEY_P, false), 2, true, false},
        {"F1 pressed", keyEvent(KEY_F1, true), 2, true, true},
        {"F1 released", keyEvent(KEY_F1, false), 2, true, true},
        {"R pressed", keyEvent(KEY_KEY_R, true), 0, true, true},
        {"F1 pressed again", keyEvent(KEY_F1, true), 0, true, false},
        {"P pressed again", keyEvent(KEY_KEY_P, true), 0, false, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_FALSE(receiver.OnEvent(s.event));
        EXPECT_EQ(thrownCratesInWorld(built->play), s.thrown);
        EXPECT_EQ(physicsPaused(built->play), s.paused);
        EXPECT_EQ(panelShown(), s.panel);
        EXPECT_TRUE(device->run());
    }

    // N while paused, pressed then released: one sub-step.
    togglePause(built->play);
    EXPECT_FALSE(receiver.OnEvent(keyEvent(KEY_KEY_N, true)));
    EXPECT_FALSE(receiver.OnEvent(keyEvent(KEY_KEY_N, false)));
    EXPECT_NEAR(fallingCrate(*built).getLinearVelocity().y, -kOneSubStepOfFall, 1e-4f);
}

TEST_F(PlayTest, ThePanelIsHiddenAtStartAndShowsTheFigures)
{
    EXPECT_FALSE(panelShown());
    runFrame(); // hidden: draws nothing
    program().panel = PanelState(); // forgets that frame's step

    togglePanel();
    ASSERT_TRUE(panelShown());
    recordPhysicsStep(0.75);
    recordPhysicsStep(0.25);
    throwCrate(built->play);
    const std::wstring text = panelText().c_str();
    ASSERT_NE(physicsScene, nullptr);
    const std::wstring threads =
        L"physics threads: " + std::to_wstring(physicsScene->getThreadCount()) + L"\n";
    EXPECT_NE(text.find(threads), std::wstring::npos) << text;
    for (const wchar_t* expected :
         {L"Space or left button: throw", L"R: restart", L"P: pause", L"N: one step", L"F1",
          L"Esc: quit", L"FPS: ", L"physics step: 0.250 ms, mean over 1 s: 0.500 ms",
          L"crates awake: 301 / 301", L"thrown crates: 1 (at most 200)"})
        EXPECT_NE(text.find(expected), std::wstring::npos) << "no \"" << expected << "\" in:\n"
                                                           << text;
    // The scene's profile by stage, each stage named.
    for (NxU32 stage = 0; stage < NX_STAGE_COUNT; ++stage) {
        const std::string name = std::string(NxStepProfile::stageName(stage)) + " ";
        EXPECT_NE(text.find(std::wstring(name.begin(), name.end())), std::wstring::npos)
            << "no stage \"" << name << "\" in:\n" << text;
    }
    togglePause(built->play);
    EXPECT_NE(std::wstring(panelText().c_str()).find(L"paused"), std::wstring::npos);
    runFrame(); // shown: draws on the null driver without complaint
    togglePanel();
    EXPECT_FALSE(panelShown());
}

} // namespace
