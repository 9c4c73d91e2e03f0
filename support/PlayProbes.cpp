#include "support/PlayProbes.h"

#include "support/ByteStream.h"
#include "support/CookedBytes.h"
#include "support/SdkScene.h"
#include "nx/NxPhysics.h"
#include "scenes/Scenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60;
constexpr float kRadiansPerDegree = 0.0174532925f;
constexpr float kDegreesPerRadian = 57.2957795f;

// One SDK and one scene with the demo's gravity and material, stepped on the calling thread
// one 1/60 s frame at a time.
class ProbeScene {
public:
    explicit ProbeScene(const SceneDescription& scene)
        : description_(scene), world_(scene), sdk_(world_.sdk), scene_(world_.scene)
    {
    }

    // The methods that add, release or step use scene_ unchecked, so a probe must ask this first.
    bool ready() const { return scene_ != nullptr; }
    float half() const { return description_.crateHalfExtent; }

    /// The static plane normal.p = 0.
    bool addPlane(const NxVec3& normal = NxVec3(0, 1, 0))
    {
        return SdkScene::addPlane(*scene_, normal) != nullptr;
    }

    /// A static actor of one cooked mesh, placed as cooked.
    bool addMesh(const std::vector<NxU8>& cooked)
    {
        if (cooked.empty())
            return false;
        NxTriangleMeshShapeDesc mesh;
        mesh.meshData = sdk_->createTriangleMesh(ByteStream(cooked));
        if (!mesh.meshData)
            return false;
        NxActorDesc desc;
        desc.shapes.pushBack(&mesh);
        return scene_->createActor(desc) != nullptr;
    }

    /// One of the demo's crates, awake.
    NxActor* addCrate(const NxMat34& pose, const NxVec3& velocity = NxVec3(),
                      const NxVec3& spin = NxVec3())
    {
        return world_.addCrate(pose, velocity, spin);
    }

    void release(NxActor& actor) { scene_->releaseActor(actor); }

    // simulate starts the step, flushStream sends it on its way, and fetchResults waits for its
    // end because of the true, so poses read afterwards belong to the finished frame.
    void frame()
    {
        scene_->simulate(kFrame);
        scene_->flushStream();
        scene_->fetchResults(NX_RIGID_BODY_FINISHED, true);
    }

    /// Frames until every listed crate sleeps, for at most `seconds`.
    void settle(std::initializer_list<NxActor*> crates, float seconds = 5)
    {
        // Sleep is tested before stepping, so crates already asleep cost no frame. Running out of
        // time is not reported: the crates may still be awake on return.
        for (int f = 0; f < static_cast<int>(seconds / kFrame); ++f) {
            if (std::all_of(crates.begin(), crates.end(),
                            [](NxActor* c) { return c->isSleeping(); }))
                return;
            frame();
        }
    }

private:
    SceneDescription description_;
    SdkScene world_; // the SDK and its scene, released with the probe
    // Borrowed from world_ and declared after it, because members are initialised in declaration
    // order.
    NxPhysicsSDK* sdk_;
    NxScene* scene_;
};

/// A level slab of the floor's own kind, its top at y = 0, wide enough for any slide here.
const std::vector<NxU8>& cookedSlab()
{
    // Cooked once per process. An empty result would be kept as well, and addMesh then refuses it
    // each time.
    static const std::vector<NxU8> slab =
        cookBoxTriangles(NxVec3(-4000, -40, -4000), NxVec3(4000, 0, 4000));
    return slab;
}

NxMat34 placed(const NxVec3& position, const NxMat33& rotation = NxMat33())
{
    NxMat34 pose;
    pose.M = rotation;
    pose.t = position;
    return pose;
}

// The crate's corners in the world, for a crate of half extent `h`.
std::vector<NxVec3> cornersOf(const NxMat34& pose, float h)
{
    std::vector<NxVec3> corners;
    // The three low bits of i pick the signs of x, y and z: i = 5 gives (h, -h, h).
    for (int i = 0; i < 8; ++i)
        corners.push_back(pose * NxVec3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
    return corners;
}

float lowestY(const NxMat34& pose, float h)
{
    float lowest = std::numeric_limits<float>::infinity();
    for (const NxVec3& c : cornersOf(pose, h))
        lowest = std::min(lowest, c.y);
    return lowest;
}

float extentX(const NxMat34& pose, float h, bool highest)
{
    // Starting from the opposite infinity lets the first corner replace it.
    float best = highest ? -std::numeric_limits<float>::infinity()
                         : std::numeric_limits<float>::infinity();
    for (const NxVec3& c : cornersOf(pose, h))
        best = highest ? std::max(best, c.x) : std::min(best, c.x);
    return best;
}

// The angle of the crate's face closest to flat.
float faceTiltDegrees(const NxMat34& pose)
{
    // Row 1 of M holds the vertical parts of the crate's three axes, and the largest magnitude
    // belongs to the axis nearest the vertical. Lying on any face gives 0, and standing on a
    // corner gives the most, acos(1 / sqrt(3)) or about 54.7 degrees.
    float best = 0;
    for (int k = 0; k < 3; ++k)
        best = std::max(best, std::fabs(pose.M(1, k)));
    return std::acos(std::min(best, 1.0f)) * kDegreesPerRadian;
}

float length(const NxVec3& v) { return std::sqrt(v.dot(v)); }

} // namespace

const char* knockOutName(KnockOut how)
{
    switch (how) {
    case KnockOut::Push300:
        return "pushed at 300";
    case KnockOut::Push1000:
        return "pushed at 1000";
    case KnockOut::ThrownCrate:
        return "hit by a thrown crate";
    case KnockOut::Released:
        return "released";
    case KnockOut::MovedAway:
        return "moved away";
    }
    return "?";
}

FallOutcome knockOutSupport(KnockOut how, const SceneDescription& description)
{
    FallOutcome outcome;
    ProbeScene probe(description);
    if (!probe.ready() || !probe.addPlane())
        return outcome;
    const float h = probe.half();
    NxActor* below = probe.addCrate(placed(NxVec3(0, h, 0)));
    // Centres at h and 3h stack the crates face to face without a gap: 20 and 60 for a half extent
    // of 20.
    NxActor* above = probe.addCrate(placed(NxVec3(0, 3 * h, 0)));
    if (!below || !above)
        return outcome;
    // The pair falls asleep first, so the probe also covers whether the upper crate wakes when its
    // support goes.
    probe.settle({below, above});
    switch (how) {
    case KnockOut::Push300:
        below->setLinearVelocity(NxVec3(300, 0, 0));
        break;
    case KnockOut::Push1000:
        below->setLinearVelocity(NxVec3(1000, 0, 0));
        break;
    case KnockOut::ThrownCrate:
        // The faces start 8h apart, so the hit comes some frames later; this is why the clock
        // below waits for the support to move.
        probe.addCrate(placed(NxVec3(-10 * h, h, 0)), NxVec3(1500, 0, 0));
        break;
    case KnockOut::Released:
        probe.release(*below);
        // The actor must not be touched after its release. The null also tells the loop that the
        // support is already gone.
        below = nullptr;
        break;
    case KnockOut::MovedAway:
        below->setGlobalPose(placed(NxVec3(20 * h, h, 0)));
        break;
    }
    // On the floor: its centre within two units of a crate's rest height. The time counts
    // from the frame where the support starts to move.
    constexpr float kOnFloor = 2;
    constexpr float kFollowSeconds = 3;
    int knockedAt = -1;
    for (int f = 1; f <= static_cast<int>(kFollowSeconds / kFrame); ++f) {
        probe.frame();
        // The step that first shows the support awake counts in full, hence f - 1. Seen at f = 1
        // with the upper crate down at f = 19, this gives 19 frames, about 0.32 s.
        if (knockedAt < 0 && (!below || !below->isSleeping()))
            knockedAt = f - 1;
        if (knockedAt < 0)
            continue;
        const float y = above->getGlobalPosition().y;
        // A negative time means not landed yet, so only the first arrival is kept.
        if (y <= h + kOnFloor && outcome.secondsToFloor < 0)
            outcome.secondsToFloor = static_cast<float>(f - knockedAt) * kFrame;
        // Asleep while still above floor height means that the crate hangs where its support used
        // to be.
        if (above->isSleeping() && y > h + kOnFloor)
            outcome.sleptInAir = true;
    }
    return outcome;
}

SlideOutcome slideOnSlope(float degrees, LandingSurface surface, float gap,
                          const SceneDescription& description)
{
    SlideOutcome outcome;
    const float theta = degrees * kRadiansPerDegree;
    const float g = length(description.gravity);
    // Gravity along the slope less sliding friction. At 30 degrees with a friction of 0.3 this is
    // g * (0.5 - 0.26), about 0.24 g. It turns negative on a slope shallow enough for friction to
    // hold the crate.
    outcome.expected = g * (std::sin(theta) - description.dynamicFriction * std::cos(theta));
    // The slab lies level and gravity leans instead: the same slope, seen turned by theta.
    SceneDescription leaning = description;
    // The pull along the slab is g sin(theta) and the press into it g cos(theta), the same pair
    // that the tilted plane produces. Only the length of the given gravity is used, which takes
    // its direction to be straight down.
    if (surface == LandingSurface::CookedSlab)
        leaning.gravity.set(g * std::sin(theta), -g * std::cos(theta), 0);
    ProbeScene probe(leaning);
    const bool slab = surface == LandingSurface::CookedSlab;
    const NxVec3 normal = slab ? NxVec3(0, 1, 0) : NxVec3(std::sin(theta), std::cos(theta), 0);
    if (!probe.ready() || !(slab ? probe.addMesh(cookedSlab()) : probe.addPlane(normal)))
        return outcome;
    // A unit vector at right angles to the normal, so its dot product with the velocity is the
    // speed downhill.
    const NxVec3 down = slab ? NxVec3(1, 0, 0) : NxVec3(std::cos(theta), -std::sin(theta), 0);
    // Turning by -theta about z carries the crate's y axis onto the plane's normal, so the bottom
    // face starts parallel to the slope, with the gap measured along the normal.
    NxActor* crate = probe.addCrate(placed(
        normal * (probe.half() + gap),
        slab ? NxMat33() : NxMat33::fromAxisAngle(NxVec3(0, 0, 1), -theta)));
    if (!crate)
        return outcome;
    // The first second is left out so that landing from the gap does not count. The result is the
    // mean over the four seconds after it: speeds of 100 and then 500 units/s give 100 units/s per
    // second.
    constexpr float kFrom = 1, kTo = 5;
    float speedFrom = 0;
    for (int f = 1; f <= static_cast<int>(std::lround(kTo / kFrame)); ++f) {
        probe.frame();
        if (f == static_cast<int>(std::lround(kFrom / kFrame)))
            speedFrom = crate->getLinearVelocity().dot(down);
    }
    outcome.acceleration = (crate->getLinearVelocity().dot(down) - speedFrom) / (kTo - kFrom);
    return outcome;
}

float tiltAfterEdgeRelease(float degrees, LandingSurface surface, float gap,
                           const SceneDescription& description)
{
    ProbeScene probe(description);
    const bool slab = surface == LandingSurface::CookedSlab;
    // 90 stands for a failed set-up. faceTiltDegrees cannot return it for a real pose, as its
    // largest value is about 54.7.
    if (!probe.ready() || !(slab ? probe.addMesh(cookedSlab()) : probe.addPlane()))
        return 90;
    const float theta = degrees * kRadiansPerDegree;
    const float h = probe.half();
    // A square turned by theta reaches h * (cos + sin) below its centre, so its lowest edge starts
    // `gap` above the ground. For h = 20 and 45 degrees the centre is at 28.3 plus the gap. This
    // holds from 0 to 90 degrees.
    NxActor* crate =
        probe.addCrate(placed(NxVec3(0, h * (std::cos(theta) + std::sin(theta)) + gap, 0),
                              NxMat33::fromAxisAngle(NxVec3(0, 0, 1), theta)));
    if (!crate)
        return 90;
    constexpr float kSeconds = 10;
    for (int f = 0; f < static_cast<int>(std::lround(kSeconds / kFrame)); ++f)
        probe.frame();
    return faceTiltDegrees(crate->getGlobalPose());
}

SweepOutcome sweepIntoWall(WallKind wall, Approach approach, float speed, float phase)
{
    SweepOutcome outcome;
    // The braces matter: with parentheses this line would declare a function.
    ProbeScene probe{SceneDescription()};
    const float h = probe.half();
    // The wall's near face at x = 0, standing on a long floor slab of the same mesh.
    const float thickness = wall == WallKind::Thin ? 10.0f : 200.0f;
    // The thin wall is 10 units thick, while a crate at 1500 units/s covers 25 in one frame and
    // could step across it between two poses.
    const float wallHalfDepth = wall == WallKind::Thin ? 2000.0f : 200.0f;
    constexpr float kWallHeight = 200;
    const std::vector<NxU8> cooked = cookBoxesTriangles(
        {{NxVec3(-6000, -40, -2000), NxVec3(2000, 0, 2000)},
         {NxVec3(0, 0, -wallHalfDepth), NxVec3(thickness, kWallHeight, wallHalfDepth)}});
    if (!probe.ready() || !probe.addMesh(cooked))
        return outcome;

    NxMat33 rotation;
    NxVec3 spin;
    // The negative z part rolls the crate forward, toward +x, and the x part adds a sideways turn.
    if (approach == Approach::Tumbling)
        spin.set(3, 0, -15);
    if (approach == Approach::CornerFirst) {
        // Turns the body diagonal (1, 1, 1) onto the direction of travel.
        const float half = 1 / std::sqrt(2.0f);
        // The axis is the cross product of (1, 1, 1) and (1, 0, 0) at unit length, and the angle
        // is the one between those two, about 54.7 degrees.
        rotation = NxMat33::fromAxisAngle(NxVec3(0, half, -half), std::acos(1 / std::sqrt(3.0f)));
    }
    // The crate rests on the floor and reaches the wall after ten sub-steps and `phase`.
    constexpr float kStepsToWall = 10;
    const float travel = speed * kFrame;
    // Posed at the origin first, so that the turned crate's reach can be measured before it is
    // shifted. At 600 units/s a step covers 10 units, so a phase of 0.5 puts the foremost corner
    // at x = -105.
    NxMat34 pose = placed(NxVec3(0, 0, 0), rotation);
    pose.t.x = -extentX(pose, h, true) - (kStepsToWall + phase) * travel;
    pose.t.y = -lowestY(pose, h);
    NxActor* crate = probe.addCrate(pose, NxVec3(speed, 0, 0), spin);
    if (!crate)
        return outcome;
    constexpr float kSeconds = 1;
    for (int f = 0; f < static_cast<int>(std::lround(kSeconds / kFrame)); ++f) {
        probe.frame();
        // One frame with the centre beyond the far face is enough, even if the crate comes back
        // later.
        if (crate->getGlobalPosition().x > thickness)
            outcome.passed = true;
    }
    // Inside: the centre in the solid, or a corner more than five units into it.
    constexpr float kMostSink = 5;
    const NxMat34 end = crate->getGlobalPose();
    // The x tests below would also match a crate lying on top of the wall or past its ends, so
    // these two cases are ruled out.
    const bool overWall = lowestY(end, h) > kWallHeight;
    const bool beside = std::fabs(end.t.z) > wallHalfDepth + h;
    const bool centreIn = end.t.x >= 0 && end.t.x <= thickness;
    outcome.endedInside = !overWall && !beside &&
                          (centreIn || (end.t.x < 0 && extentX(end, h, true) > kMostSink));
    return outcome;
}

float largestHopOverSlab(float speed)
{
    ProbeScene probe{SceneDescription()};
    const float h = probe.half();
    // The top face's inner edge runs corner to corner, from (-4000, -2000) to (4000, 2000):
    // the crate crosses it at x = 0.
    if (!probe.ready() ||
        !probe.addMesh(cookBoxTriangles(NxVec3(-4000, -40, -2000), NxVec3(4000, 0, 2000))))
        return std::numeric_limits<float>::infinity();
    NxActor* crate = probe.addCrate(placed(NxVec3(-0.5f * speed, h, 0)), NxVec3(speed, 0, 0));
    if (!crate)
        return std::numeric_limits<float>::infinity();
    float highest = 0;
    // A second at most, and off before the slab's far end.
    for (int f = 0; f < static_cast<int>(std::lround(1 / kFrame)); ++f) {
        probe.frame();
        const NxMat34 pose = crate->getGlobalPose();
        if (pose.t.x > 4000 - 4 * h)
            break;
        highest = std::max(highest, lowestY(pose, h));
    }
    return highest;
}

float largestImpactGap(ImpactTarget target, float speed)
{
    constexpr int kPhases = 8;
    constexpr float kStepsToImpact = 10;
    constexpr float kFollowSeconds = 1;
    const float travel = speed * kFrame;
    float largest = 0;
    // Each run starts an eighth of a step's travel further away, so that contact falls at
    // different moments within a step. At 600 units/s the clear distances are 100, 101.25 and so
    // on up to 108.75.
    for (int k = 0; k < kPhases; ++k) {
        const float phase = static_cast<float>(k) / kPhases;
        ProbeScene probe{SceneDescription()};
        if (!probe.ready() || !probe.addPlane())
            return std::numeric_limits<float>::infinity();
        const float h = probe.half();
        const float approach = (kStepsToImpact + phase) * travel;
        NxActor* resting = nullptr;
        NxActor* fast = nullptr;
        if (target == ImpactTarget::Plane) {
            fast = probe.addCrate(placed(NxVec3(0, h + approach, 0)), NxVec3(0, -speed, 0));
        } else {
            resting = probe.addCrate(placed(NxVec3(0, h, 0)));
            if (resting)
                probe.settle({resting});
            // Crates whose centres are 2h apart touch, so `approach` is the clear distance between
            // the faces.
            fast = probe.addCrate(placed(NxVec3(-2 * h - approach, h, 0)), NxVec3(speed, 0, 0));
        }
        if (!fast || (target == ImpactTarget::RestingCrate && !resting))
            return std::numeric_limits<float>::infinity();
        // The gap at the first frame where the impact shows: the fast crate turned back off
        // the plane, or the resting crate set moving (faster than a crate's sleep speed).
        constexpr float kSetMoving = 8;
        // Stays infinite if no impact shows within the second, and the maximum then carries that
        // to the caller like a failed set-up.
        float gap = std::numeric_limits<float>::infinity();
        for (int f = 0; f < static_cast<int>(std::lround(kFollowSeconds / kFrame)); ++f) {
            probe.frame();
            const NxMat34 pose = fast->getGlobalPose();
            if (target == ImpactTarget::Plane && fast->getLinearVelocity().y > 0) {
                gap = lowestY(pose, h);
                break;
            }
            if (target == ImpactTarget::RestingCrate &&
                length(resting->getLinearVelocity()) > kSetMoving) {
                // The resting crate's near side less the fast crate's front: positive when it was
                // set moving across empty space, negative when the two overlap.
                gap = extentX(resting->getGlobalPose(), h, false) - extentX(pose, h, true);
                break;
            }
        }
        largest = std::max(largest, gap);
    }
    return largest;
}

TowerOutcome standTower(int levels, float seconds, const SceneDescription& scene,
                        LandingSurface surface)
{
    TowerOutcome outcome;
    // The tower scene's own recipe at the origin: built by the scenes' builder on its plane,
    // or box by box (the same recipe) on a cooked slab.
    const SceneDescription tower = towerScene(levels, 0, 0, scene);
    SdkScene world(tower);
    std::vector<NxActor*> crates;
    if (world.scene) {
        std::vector<NxActor*> built;
        if (surface == LandingSurface::Plane) {
            built = buildSceneActors(*world.scene, tower);
        } else {
            NxTriangleMeshShapeDesc slab;
            slab.meshData = world.sdk->createTriangleMesh(ByteStream(cookedSlab()));
            NxActorDesc floor;
            floor.shapes.pushBack(&slab);
            if (slab.meshData && world.scene->createActor(floor))
                for (const SceneBox& box : sceneBoxes(tower))
                    built.push_back(createBoxActor(*world.scene, tower, box));
        }
        for (NxActor* crate : built)
            if (crate)
                crates.push_back(crate);
    }
    if (!crates.empty()) {
        const int frames = static_cast<int>(std::lround(seconds / kFrame));
        for (int frame = 0; frame < frames; ++frame) {
            world.run(1);
            for (const NxActor* crate : crates) {
                const NxMat34 pose = crate->getGlobalPose();
                outcome.largestSway =
                    std::max(outcome.largestSway, std::hypot(pose.t.x, pose.t.z));
                const float up = std::clamp(pose.M(1, 1), -1.0f, 1.0f);
                outcome.largestTilt =
                    std::max(outcome.largestTilt, std::acos(up) * kDegreesPerRadian);
            }
        }
        outcome.topY = crates.back()->getGlobalPosition().y;
        outcome.asleep = std::all_of(crates.begin(), crates.end(),
                                     [](const NxActor* crate) { return crate->isSleeping(); });
    }
    return outcome;
}
