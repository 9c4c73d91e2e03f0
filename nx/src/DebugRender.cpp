// The debug picture a scene gives of itself: its shapes' outlines and its contacts, as the
// SDK's visualisation parameters ask.
#include "nx/src/DebugRender.h"

#include "nx/src/Actor.h"
#include "nx/src/Limits.h"
#include "nx/src/Scene.h"
#include "nx/src/Sdk.h"
#include "nx/src/TriangleMesh.h"

#include <cmath>

namespace nx {
namespace {

// Rebuilds a scene's debug lines and points each time they are asked for. getDebugRenderable
// empties the scene's own buffer, then reads the SDK parameters to decide whether to walk the
// actors' shapes, the contact manifolds, both or neither. For each shape, compose applies the
// local pose first and the actor's pose second, and the draw helpers use the result to append
// world-space segments. The caller receives a pointer to that same buffer, so the next call
// replaces what it shows.
NxMat34 compose(const NxMat34& outer, const NxMat34& inner)
{
    NxMat34 result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result.M(r, c) = outer.M(r, 0) * inner.M(0, c) + outer.M(r, 1) * inner.M(1, c) +
                             outer.M(r, 2) * inner.M(2, c);
    result.t = outer * inner.t;
    return result;
}

// `h` holds half extents. The bits of a corner's number pick its signs: corner 5 (binary 101) is
// (+x, -y, +z). Each edge is drawn only from the end whose bit is clear, which gives 12 lines
// instead of 24.
void drawBox(DebugRenderableImpl& out, const NxMat34& pose, const NxVec3& h, NxU32 color)
{
    NxVec3 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = pose * NxVec3(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z);
    // The edges join corners that differ in one bit.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                out.line(corners[i], corners[i | bit], color);
}

void drawMesh(DebugRenderableImpl& out, const NxMat34& pose, const TriangleMeshImpl& mesh,
              NxU32 color)
{
    const std::vector<float>& v = mesh.vertices();
    const std::vector<std::uint32_t>& idx = mesh.indices();
    // Written as t + 2 < size because size() - 2 would wrap to a huge unsigned value for an empty
    // list.
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        NxVec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const float* q = &v[3 * idx[t + k]];
            p[k] = pose * NxVec3(q[0], q[1], q[2]);
        }
        out.line(p[0], p[1], color);
        out.line(p[1], p[2], color);
        out.line(p[2], p[0], color);
    }
}

// An infinite plane as a grid of 11 x 11 lines 2000 units across, around the plane's point
// nearest the origin.
void drawPlane(DebugRenderableImpl& out, const NxMat34& pose, const NxPlane& plane, NxU32 color)
{
    // Only the rotation applies to a direction; adding the translation would bend the normal.
    const NxVec3 n = pose.M * plane.normal;
    const NxVec3 centre = pose * (plane.normal * plane.d);
    // The helper axis must not be parallel to the normal, or the cross product is zero and the
    // normalisation below divides by zero. For a normal of (0, 1, 0) the x axis is chosen, giving
    // u = (0, 0, 1) and w = (1, 0, 0).
    const NxVec3 helper = std::fabs(n.y) < 0.9f ? NxVec3(0, 1, 0) : NxVec3(1, 0, 0);
    NxVec3 u(helper.y * n.z - helper.z * n.y, helper.z * n.x - helper.x * n.z,
             helper.x * n.y - helper.y * n.x);
    u = u * (1 / std::sqrt(u.dot(u)));
    const NxVec3 w(n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x);
    constexpr float kHalf = 1000;
    constexpr int kLines = 11;
    for (int i = 0; i < kLines; ++i) {
        // Eleven lines leave ten gaps, so the offsets run -1000, -800 and so on up to 1000.
        const float along = -kHalf + 2 * kHalf * i / (kLines - 1);
        out.line(centre + u * along - w * kHalf, centre + u * along + w * kHalf, color);
        out.line(centre + w * along - u * kHalf, centre + w * along + u * kHalf, color);
    }
}

bool usable(NxParameter parameter, NxReal value)
{
    // Past kMaxParameter the lengths drawn would leave the float range.
    return parameter < NX_PARAMS_NUM_VALUES && std::isfinite(value) && value >= 0 &&
           value <= nx::kMaxParameter;
}

} // namespace

bool PhysicsSdkImpl::setParameter(NxParameter parameter, NxReal value)
{
    if (!usable(parameter, value))
        return false;
    parameters_[parameter] = value;
    return true;
}

NxReal PhysicsSdkImpl::getParameter(NxParameter parameter) const
{
    // An out-of-range parameter reads as 0, the same value that getDebugRenderable treats as
    // switched off.
    return parameter < NX_PARAMS_NUM_VALUES ? parameters_[parameter] : 0;
}

const NxDebugRenderable* SceneImpl::getDebugRenderable()
{
    SceneLock lock = lockCalls();
    waitIdle(lock);
    debug_.clear();
    const NxReal scale = sdk_.getParameter(NX_VISUALIZATION_SCALE);
    if (scale <= 0)
        return &debug_;
    if (sdk_.getParameter(NX_VISUALIZE_COLLISION_SHAPES) > 0) {
        for (const auto& actor : actors_) {
            const NxU32 color = !actor->isDynamic() ? NX_DEBUG_STATIC_SHAPE
                                : actor->sleeping() ? NX_DEBUG_SLEEPING_SHAPE
                                                    : NX_DEBUG_AWAKE_SHAPE;
            const NxMat34 actorPose = actor->pose();
            for (NxU32 i = 0; i < actor->getNbShapes(); ++i) {
                const NxShape& shape = *actor->getShapes()[i];
                const NxMat34 pose = compose(actorPose, shape.getLocalPose());
                if (const NxBoxShape* box = shape.isBox())
                    drawBox(debug_, pose, box->getDimensions(), color);
                else if (const NxPlaneShape* plane = shape.isPlane())
                    drawPlane(debug_, pose, plane->getPlane(), NX_DEBUG_PLANE_SHAPE);
                else if (const auto* record = dynamic_cast<const ShapeRecord*>(&shape);
                         record && record->mesh)
                    drawMesh(debug_, pose, *record->mesh, color);
            }
        }
    }
    if (sdk_.getParameter(NX_VISUALIZE_CONTACT_POINT) > 0) {
        const NxReal normalLength = sdk_.getParameter(NX_VISUALIZE_CONTACT_NORMAL) * scale;
        btDispatcher& dispatcher = *world_->getDispatcher();
        for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
            const btPersistentManifold& manifold = *dispatcher.getManifoldByIndexInternal(m);
            for (int c = 0; c < manifold.getNumContacts(); ++c) {
                const btManifoldPoint& point = manifold.getContactPoint(c);
                // Predictive points ahead of a fast body are not touching yet.
                constexpr btScalar kTouching = 1;
                if (point.getDistance() > kTouching)
                    continue;
                const NxVec3 at = toNx(point.getPositionWorldOnB());
                debug_.points.push_back({at, NX_DEBUG_CONTACT_POINT});
                if (normalLength > 0)
                    debug_.line(at, at + toNx(point.m_normalWorldOnB) * normalLength,
                                NX_DEBUG_CONTACT_NORMAL);
            }
        }
    }
    return &debug_;
}

} // namespace nx
