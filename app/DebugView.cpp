/*
 * Overlays the physics engine's debug geometry on the scene and tints sleeping crates by changing
 * their materials for one draw. beginDebugView must run before the scene is drawn and endDebugView
 * after it: the first saves each material it changes in the tinted list, the second restores them
 * and then turns the SDK's lines and points into one line list. The saved node pointers are used
 * again at the end, so those nodes must live until then.
 */
#include "app/DebugView.h"

#include "app/Program.h"

#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"

#include <irrlicht.h>

#include <vector>

using namespace irr;

namespace {

// Contact normals are drawn this long, in scene units.
constexpr NxReal kContactNormalLength = 25;
// Each contact point is a small cross this wide.
constexpr f32 kContactMark = 6;


DebugViewState& view() { return program().debugView; }

// Unpacks 0xRRGGBB into an opaque colour: 0xff8000 gives red 255, green 128, blue 0.
video::SColor colour(NxU32 rgb)
{
    return video::SColor(255, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

void addLine(const NxVec3& a, const NxVec3& b, video::SColor c)
{
    // The index the next vertex will get: with 4 vertices present the line uses 4 and 5.
    const u32 first = static_cast<u32>(view().vertices.size());
    view().vertices.emplace_back(a.x, a.y, a.z, 0, 0, 0, c, 0, 0);
    view().vertices.emplace_back(b.x, b.y, b.z, 0, 0, 0, c, 0, 0);
    view().indices.push_back(first);
    view().indices.push_back(first + 1);
}

void setVisualisation(bool on)
{
    if (!physicsSDK)
        return;
    // The scale multiplies the other settings, so 0 here turns all visualisation off.
    physicsSDK->setParameter(NX_VISUALIZATION_SCALE, on ? 1.0f : 0.0f);
    physicsSDK->setParameter(NX_VISUALIZE_COLLISION_SHAPES, on ? 1.0f : 0.0f);
    physicsSDK->setParameter(NX_VISUALIZE_CONTACT_POINT, on ? 1.0f : 0.0f);
    physicsSDK->setParameter(NX_VISUALIZE_CONTACT_NORMAL, on ? kContactNormalLength : 0.0f);
}

} // namespace

void toggleDebugView()
{
    view().shown = !view().shown;
    setVisualisation(view().shown);
}

bool debugViewShown() { return view().shown; }

void beginDebugView()
{
    view().tinted.clear();
    if (!view().shown)
        return;
    // With lighting on and no light in the scene, a surface shows its emissive colour times
    // its texture: the crate's own picture, in blue.
    for (u32 i = 0; i < physXNodes.size(); ++i) {
        const PhysXNode& crate = *physXNodes[i];
        if (!crate.Actor || !crate.Actor->isDynamic() || !crate.Actor->isSleeping() ||
            !crate.SceneNode || crate.SceneNode->getMaterialCount() == 0)
            continue;
        video::SMaterial& material = crate.SceneNode->getMaterial(0);
        // Saved before the changes below; afterwards it would be the tint that gets restored.
        view().tinted.push_back({crate.SceneNode, material});
        material.Lighting = true;
        material.AmbientColor = video::SColor(255, 0, 0, 0);
        material.DiffuseColor = video::SColor(255, 0, 0, 0);
        material.EmissiveColor = colour(NX_DEBUG_SLEEPING_SHAPE);
    }
}

void endDebugView()
{
    // Runs before the test of shown, so crates get their look back even if the view was switched
    // off since beginDebugView.
    for (const DebugViewTint& t : view().tinted)
        t.node->getMaterial(0) = t.material;
    view().tinted.clear();
    if (!view().shown || !physicsScene)
        return;
    if (!physicsSDK->getParameter(NX_VISUALIZATION_SCALE))
        setVisualisation(true); // the world was built after F2
    const NxDebugRenderable& drawn = *physicsScene->getDebugRenderable();
    view().vertices.clear();
    view().indices.clear();
    for (NxU32 i = 0; i < drawn.getNbLines(); ++i) {
        const NxDebugLine& line = drawn.getLines()[i];
        addLine(line.p0, line.p1, colour(line.color));
    }
    for (NxU32 i = 0; i < drawn.getNbPoints(); ++i) {
        const NxDebugPoint& point = drawn.getPoints()[i];
        const video::SColor c = colour(point.color);
        for (int axis = 0; axis < 3; ++axis) {
            NxVec3 half;
            (axis == 0 ? half.x : axis == 1 ? half.y : half.z) = kContactMark / 2;
            addLine(point.p - half, point.p + half, c);
        }
    }
    if (view().indices.empty())
        return;
    video::IVideoDriver* driver = device->getVideoDriver();
    video::SMaterial lines;
    lines.Lighting = false;
    lines.Thickness = 1;
    driver->setMaterial(lines);
    // The SDK gives world coordinates, so the transform left by the last node drawn must not
    // apply.
    driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
    const DebugViewState& lineList = view();
    // Each line takes two indices, so 6 indices make 3 lines. EIT_32BIT has to match the u32 index
    // buffer.
    driver->drawVertexPrimitiveList(
        lineList.vertices.data(), static_cast<u32>(lineList.vertices.size()),
        lineList.indices.data(), static_cast<u32>(lineList.indices.size() / 2),
        video::EVT_STANDARD, scene::EPT_LINES, video::EIT_32BIT);
}

void resetDebugView()
{
    // First, because it needs the tinted list that the next line throws away.
    endDebugView();
    view() = DebugViewState();
    setVisualisation(false);
}
