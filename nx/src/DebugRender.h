// A scene's debug renderable: the lines and points it draws of itself.
#pragma once

#include "nx/NxPhysics.h"

#include <vector>

namespace nx {

class DebugRenderableImpl final : public NxDebugRenderable {
public:
    NxU32 getNbPoints() const override { return static_cast<NxU32>(points.size()); }
    const NxDebugPoint* getPoints() const override { return points.data(); }
    NxU32 getNbLines() const override { return static_cast<NxU32>(lines.size()); }
    const NxDebugLine* getLines() const override { return lines.data(); }
    NxU32 getNbTriangles() const override { return 0; }
    const NxDebugTriangle* getTriangles() const override { return nullptr; }

    /// Empties both lists, keeping their storage for the next frame.
    void clear()
    {
        points.clear();
        lines.clear();
    }
    void line(const NxVec3& a, const NxVec3& b, NxU32 color) { lines.push_back({a, b, color}); }

    std::vector<NxDebugPoint> points;
    std::vector<NxDebugLine> lines;
};

} // namespace nx
