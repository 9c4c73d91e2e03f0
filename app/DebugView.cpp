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
// Each contact point is a cross this wide at kContactMarkDistance from the eye, wider
// farther away, so it keeps its size on screen (about 12 pixels), never narrower than kContactMark.
constexpr f32 kContactMark = 6;
constexpr f32 kContactMarkDistance = 300;
// Lines are drawn this fraction of their distance nearer the eye (at least 0.5 units), so
// they win the depth test against the faces they lie on instead of taking turns with them.
constexpr f32 kLinePull = 0.004f;


DebugViewState& view() { return program().debugView; }

// Unpacks 0xRRGGBB into an opaque colour: 0xff8000 gives red 255, green 128, blue 0.
video::SColor colour(NxU32 rgb)
{
    return video::SColor(255, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// `p` moved toward `eye` by kLinePull of its distance.
core::vector3df pulled(const NxVec3& p, const core::vector3df& eye)
{
    const core::vector3df at(p.x, p.y, p.z);
    const core::vector3df toEye = eye - at;
    const f32 distance = toEye.getLength();
    if (distance <= 0)
        return at;
    return at + toEye * (core::max_(kLinePull * distance, 0.5f) / distance);
}

void addLine(const NxVec3& a, const NxVec3& b, video::SColor c, const core::vector3df& eye)
{
    const u32 first = static_cast<u32>(view().vertices.size());
    const core::vector3df pa = pulled(a, eye), pb = pulled(b, eye);
    view().vertices.emplace_back(pa, core::vector3df(0, 0, 0), c, core::vector2df(0, 0));
    view().vertices.emplace_back(pb, core::vector3df(0, 0, 0), c, core::vector2df(0, 0));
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
        view().tinted.push_back({crate.SceneNode, material});
        material.Lighting = true;
        // The scene's light must not brighten it through the vertices' white.
        material.ColorMaterial = video::ECM_NONE;
        material.AmbientColor = video::SColor(255, 0, 0, 0);
        material.DiffuseColor = video::SColor(255, 0, 0, 0);
        material.EmissiveColor = colour(NX_DEBUG_SLEEPING_SHAPE);
    }
}

void endDebugView()
{
    for (const DebugViewTint& t : view().tinted)
        t.node->getMaterial(0) = t.material;
    view().tinted.clear();
    if (!view().shown || !physicsScene)
        return;
    if (!physicsSDK->getParameter(NX_VISUALIZATION_SCALE))
        setVisualisation(true); // the world was built after F2
    const NxDebugRenderable& drawn = *physicsScene->getDebugRenderable();
    scene::ICameraSceneNode* camera = device->getSceneManager()->getActiveCamera();
    if (camera)
        camera->updateAbsolutePosition();
    const core::vector3df eye = camera ? camera->getAbsolutePosition() : core::vector3df();
    view().vertices.clear();
    view().indices.clear();
    for (NxU32 i = 0; i < drawn.getNbLines(); ++i) {
        const NxDebugLine& line = drawn.getLines()[i];
        addLine(line.p0, line.p1, colour(line.color), eye);
    }
    for (NxU32 i = 0; i < drawn.getNbPoints(); ++i) {
        const NxDebugPoint& point = drawn.getPoints()[i];
        const video::SColor c = colour(point.color);
        const f32 distance = eye.getDistanceFrom(core::vector3df(point.p.x, point.p.y, point.p.z));
        const f32 mark = core::max_(kContactMark, kContactMark * distance / kContactMarkDistance);
        for (int axis = 0; axis < 3; ++axis) {
            NxVec3 half;
            (axis == 0 ? half.x : axis == 1 ? half.y : half.z) = mark / 2;
            addLine(point.p - half, point.p + half, c, eye);
        }
    }
    if (view().indices.empty())
        return;
    video::IVideoDriver* driver = device->getVideoDriver();
    video::SMaterial lines;
    lines.Lighting = false;
    lines.Thickness = 1;
    driver->setMaterial(lines);
    driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
    const DebugViewState& lineList = view();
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
