#include "tools/LevelMesh.h"

#include "base/SceneDescription.h"

#include <cmath>
#include <cstdio>

namespace media {

namespace {

using Point2 = std::array<float, 2>;

float cross2(const Point2& o, const Point2& a, const Point2& b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

float signedArea(const std::vector<Point2>& polygon)
{
    float twice = 0.0f;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Point2& a = polygon[i];
        const Point2& b = polygon[(i + 1) % polygon.size()];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    return twice / 2.0f;
}

bool insideTriangle(const Point2& p, const Point2& a, const Point2& b, const Point2& c)
{
    return cross2(a, b, p) >= 0.0f && cross2(b, c, p) >= 0.0f && cross2(c, a, p) >= 0.0f;
}

// Ear clipping of a counter-clockwise simple polygon; uses only the polygon's own corners, so
// the cap meets the side faces edge to edge. Returns nothing for a degenerate polygon.
std::vector<std::array<int, 3>> triangulate(const std::vector<Point2>& polygon)
{
    std::vector<int> remaining;
    for (int i = 0; i < static_cast<int>(polygon.size()); ++i)
        remaining.push_back(i);
    std::vector<std::array<int, 3>> triangles;
    while (remaining.size() > 3) {
        const int n = static_cast<int>(remaining.size());
        bool clipped = false;
        for (int i = 0; i < n && !clipped; ++i) {
            const int prev = remaining[(i + n - 1) % n];
            const int cur = remaining[i];
            const int next = remaining[(i + 1) % n];
            if (cross2(polygon[prev], polygon[cur], polygon[next]) <= 0.0f)
                continue;
            bool blocked = false;
            for (int other : remaining) {
                if (other == prev || other == cur || other == next)
                    continue;
                if (insideTriangle(polygon[other], polygon[prev], polygon[cur], polygon[next]))
                    blocked = true;
            }
            if (blocked)
                continue;
            triangles.push_back({prev, cur, next});
            remaining.erase(remaining.begin() + i);
            clipped = true;
        }
        if (!clipped)
            return {};
    }
    if (remaining.size() == 3)
        triangles.push_back({remaining[0], remaining[1], remaining[2]});
    return triangles;
}

Vec3 placeOnAxis(Axis axis, const Point2& p, float w)
{
    switch (axis) {
    case Axis::X:
        return {w, p[1], p[0]};
    case Axis::Y:
        return {p[0], w, p[1]};
    case Axis::Z:
        break;
    }
    return {p[0], p[1], w};
}

Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// With the engine's clockwise front faces in its left-handed frame, (b - a) x (c - a) of a
// front face points towards the viewer, so outward faces make this volume positive.
float signedVolume(const Solid& solid)
{
    float volume = 0.0f;
    for (const Face& face : solid.faces)
        for (const auto& t : face.triangles)
            volume += dot(face.corners[t[0]],
                          cross(face.corners[t[1]], face.corners[t[2]])) / 6.0f;
    return volume;
}

Vec3 faceNormal(const Face& face)
{
    const auto& t = face.triangles.front();
    const Vec3 n = cross(sub(face.corners[t[1]], face.corners[t[0]]),
                         sub(face.corners[t[2]], face.corners[t[0]]));
    const float length = std::sqrt(dot(n, n));
    // Adding 0 turns a negative zero into a plain one, so the text never says "-0.000000".
    return {n.x / length + 0.0f, n.y / length + 0.0f, n.z / length + 0.0f};
}

void appendFloat(std::string& out, float value, const char* after)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f%s", static_cast<double>(value), after);
    out += text;
}

void appendVec3(std::string& out, const Vec3& v, bool last)
{
    out += "  ";
    appendFloat(out, v.x, ";");
    appendFloat(out, v.y, ";");
    appendFloat(out, v.z, last ? ";;\n" : ";,\n");
}

} // namespace

std::vector<Prism> levelPrisms()
{
    // The solids stand on the world's floor, y 0, under the level's scale and position.
    const float f = SceneDescription().levelFloorY();
    return {
        // Under the crate columns: a flat platform whose right side falls away as a 22 degree
        // ramp (steeper than the friction angle of 16.7) and ends in a drop to the floor.
        {"platform", {{-6, f}, {50, f}, {50, -17}, {18, -4}, {-6, -4}}, Axis::Z, -6, 18},
        // A gate over the ramp's foot, wide enough for sliding crates to pass under it.
        {"gate", {{-20, f}, {-14, f}, {-14, 8}, {26, 8}, {26, f}, {32, f}, {32, 12}, {-20, 12}},
         Axis::X, 42, 48},
        {"leftWall", {{-34, f}, {-28, f}, {-28, -10}, {-34, -10}}, Axis::Z, -12, 40},
        // Three steps behind the platform, going down away from it.
        {"backSteps", {{30, f}, {48, f}, {48, -26}, {42, -26}, {42, -19}, {36, -19},
                       {36, -12}, {30, -12}},
         Axis::X, -12, 30},
        {"backLeftPillar", {{-40, 54}, {-34, 54}, {-34, 60}, {-40, 60}}, Axis::Y, f, 20},
        {"backRightPillar", {{46, 54}, {52, 54}, {52, 60}, {46, 60}}, Axis::Y, f, 20},
    };
}

Solid buildSolid(const Prism& prism)
{
    Solid solid{prism.name, {}};
    std::vector<Point2> profile = prism.profile;
    const float area = signedArea(profile);
    if (profile.size() < 3 || !(std::fabs(area) > 0.0f) || !(prism.to > prism.from))
        return solid;
    if (area < 0.0f)
        profile.assign(prism.profile.rbegin(), prism.profile.rend());
    const std::vector<std::array<int, 3>> cap = triangulate(profile);
    if (cap.empty())
        return solid;

    // Both caps and the sides are wound the same way round; one flip below makes them all
    // face outward.
    const int n = static_cast<int>(profile.size());
    Face top, bottom;
    for (const Point2& p : profile) {
        top.corners.push_back(placeOnAxis(prism.axis, p, prism.to));
        bottom.corners.push_back(placeOnAxis(prism.axis, p, prism.from));
    }
    for (const auto& t : cap) {
        top.triangles.push_back(t);
        bottom.triangles.push_back({t[0], t[2], t[1]});
    }
    solid.faces.push_back(top);
    solid.faces.push_back(bottom);
    for (int i = 0; i < n; ++i) {
        const Point2& a = profile[i];
        const Point2& b = profile[(i + 1) % n];
        Face side;
        side.corners = {placeOnAxis(prism.axis, a, prism.from),
                        placeOnAxis(prism.axis, b, prism.from),
                        placeOnAxis(prism.axis, b, prism.to),
                        placeOnAxis(prism.axis, a, prism.to)};
        side.triangles = {{0, 1, 2}, {0, 2, 3}};
        solid.faces.push_back(side);
    }
    if (signedVolume(solid) < 0.0f)
        for (Face& face : solid.faces)
            for (auto& t : face.triangles)
                std::swap(t[1], t[2]);
    for (Face& face : solid.faces)
        face.normal = faceNormal(face);
    return solid;
}

int triangleCount(const std::vector<Solid>& solids)
{
    int count = 0;
    for (const Solid& solid : solids)
        for (const Face& face : solid.faces)
            count += static_cast<int>(face.triangles.size());
    return count;
}

std::string levelMeshText(const std::vector<Solid>& solids)
{
    // Same planar mapping as the program applies, so the file looks right on its own too.
    const float kTexelsPerUnit = SceneDescription().levelTexelsPerUnit;
    std::vector<Vec3> positions, normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<int, 3>> triangles;
    for (const Solid& solid : solids) {
        for (const Face& face : solid.faces) {
            const int base = static_cast<int>(positions.size());
            const Vec3 a{std::fabs(face.normal.x), std::fabs(face.normal.y),
                         std::fabs(face.normal.z)};
            for (const Vec3& p : face.corners) {
                positions.push_back(p);
                normals.push_back(face.normal);
                if (a.x > a.y && a.x > a.z)
                    uvs.push_back({p.y * kTexelsPerUnit, p.z * kTexelsPerUnit});
                else if (a.y > a.x && a.y > a.z)
                    uvs.push_back({p.x * kTexelsPerUnit, p.z * kTexelsPerUnit});
                else
                    uvs.push_back({p.x * kTexelsPerUnit, p.y * kTexelsPerUnit});
            }
            for (const auto& t : face.triangles)
                triangles.push_back({base + t[0], base + t[1], base + t[2]});
        }
    }

    const size_t vertexCount = positions.size();
    const size_t faceCount = triangles.size();
    auto appendFaces = [&](std::string& out) {
        out += "  " + std::to_string(faceCount) + ";\n";
        for (size_t i = 0; i < faceCount; ++i) {
            const auto& t = triangles[i];
            out += "  3;" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," +
                   std::to_string(t[2]) + (i + 1 == faceCount ? ";;\n" : ";,\n");
        }
    };

    std::string out = "xof 0303txt 0032\n\n";
    out += "// Cratefall level in level units: closed solids, separate vertices per flat face.\n";
    out += "Mesh Level {\n";
    out += "  " + std::to_string(vertexCount) + ";\n";
    for (size_t i = 0; i < vertexCount; ++i)
        appendVec3(out, positions[i], i + 1 == vertexCount);
    appendFaces(out);

    out += "  MeshNormals {\n";
    out += "  " + std::to_string(vertexCount) + ";\n";
    for (size_t i = 0; i < vertexCount; ++i)
        appendVec3(out, normals[i], i + 1 == vertexCount);
    appendFaces(out);
    out += "  }\n";

    out += "  MeshTextureCoords {\n";
    out += "  " + std::to_string(vertexCount) + ";\n";
    for (size_t i = 0; i < vertexCount; ++i) {
        out += "  ";
        appendFloat(out, uvs[i][0], ";");
        appendFloat(out, uvs[i][1], i + 1 == vertexCount ? ";;\n" : ";,\n");
    }
    out += "  }\n";

    // One white material: the program draws the level unlit, so the texture shows unchanged.
    out += "  MeshMaterialList {\n";
    out += "  1;\n";
    out += "  " + std::to_string(faceCount) + ";\n";
    for (size_t i = 0; i < faceCount; ++i)
        out += i + 1 == faceCount ? "  0;\n" : "  0,\n";
    out += "  Material Stone {\n";
    out += "    1.000000;1.000000;1.000000;1.000000;;\n";
    out += "    0.000000;\n";
    out += "    0.000000;0.000000;0.000000;;\n";
    out += "    0.000000;0.000000;0.000000;;\n";
    out += "  }\n";
    out += "  }\n";
    out += "}\n";
    return out;
}

} // namespace media
