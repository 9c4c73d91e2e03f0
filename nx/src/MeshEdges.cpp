#include "nx/src/MeshEdges.h"

#include "nx/src/Assert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace nx {
namespace {

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A position's exact bits, with -0 read as 0, so that equal positions weld.
struct PositionKey {
    std::uint32_t bits[3];
    bool operator==(const PositionKey& o) const
    {
        return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
    }
};
struct PositionHash {
    std::size_t operator()(const PositionKey& k) const
    {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t b : k.bits)
            h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// Who shares one welded edge: the first two triangle edges (3 * triangle + edge) and how many.
struct Sharers {
    std::uint32_t first = 0, second = 0;
    int count = 0;
};

} // namespace

MeshEdges classifyEdges(const std::vector<float>& vertices,
                        const std::vector<std::uint32_t>& indices)
{
    const std::size_t numVertices = vertices.size() / 3;
    const std::size_t numTriangles = indices.size() / 3;
    NX_ASSERT(vertices.size() % 3 == 0 && indices.size() % 3 == 0);
    NX_ASSERT(std::all_of(indices.begin(), indices.end(),
                          [&](std::uint32_t i) { return i < numVertices; }));
    MeshEdges result;
    std::vector<EdgeKind>& kinds = result.kinds;
    kinds.assign(3 * numTriangles, EdgeKind::Open);
    result.neighbourNormals.assign(9 * numTriangles, 0.0f);

    std::vector<std::uint32_t> weld(numVertices);
    std::unordered_map<PositionKey, std::uint32_t, PositionHash> firstAt;
    firstAt.reserve(numVertices);
    for (std::size_t v = 0; v < numVertices; ++v) {
        PositionKey key{};
        for (int k = 0; k < 3; ++k) {
            const float c = vertices[3 * v + k] == 0 ? 0.0f : vertices[3 * v + k];
            std::memcpy(&key.bits[k], &c, sizeof c);
        }
        weld[v] = firstAt.emplace(key, static_cast<std::uint32_t>(v)).first->second;
    }

    auto position = [&](std::uint32_t v) {
        return Vec{vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]};
    };
    auto corner = [&](std::size_t t, int i) { return indices[3 * t + i]; };
    std::vector<Vec> normals(numTriangles);
    std::vector<bool> degenerate(numTriangles, false);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        const Vec a = position(corner(t, 0));
        Vec n = cross(sub(position(corner(t, 1)), a), sub(position(corner(t, 2)), a));
        const double length = std::sqrt(dot(n, n));
        degenerate[t] = !(length > 0);
        if (!degenerate[t])
            n = {n[0] / length, n[1] / length, n[2] / length};
        normals[t] = n;
    }

    std::unordered_map<std::uint64_t, Sharers> edges;
    edges.reserve(3 * numTriangles);
    auto edgeKey = [&](std::size_t t, int e) {
        std::uint64_t a = weld[corner(t, e)], b = weld[corner(t, (e + 1) % 3)];
        if (a > b)
            std::swap(a, b);
        return a << 32 | b;
    };
    for (std::size_t t = 0; t < numTriangles; ++t)
        for (int e = 0; e < 3; ++e) {
            Sharers& s = edges[edgeKey(t, e)];
            const auto id = static_cast<std::uint32_t>(3 * t + e);
            if (s.count == 0)
                s.first = id;
            else if (s.count == 1)
                s.second = id;
            ++s.count;
        }

    // Closed and outward: every edge used twice, once each way, and a positive volume.
    bool closed = numTriangles > 0;
    double volume6 = 0;
    for (std::size_t t = 0; t < numTriangles && closed; ++t) {
        volume6 += dot(position(corner(t, 0)),
                       cross(position(corner(t, 1)), position(corner(t, 2))));
        for (int e = 0; e < 3 && closed; ++e) {
            const Sharers& s = edges[edgeKey(t, e)];
            if (s.count != 2) {
                closed = false;
                break;
            }
            const std::uint32_t other = s.first == 3 * t + e ? s.second : s.first;
            const std::size_t u = other / 3;
            const int f = static_cast<int>(other % 3);
            closed = weld[corner(t, e)] == weld[corner(u, (f + 1) % 3)] &&
                     weld[corner(t, (e + 1) % 3)] == weld[corner(u, f)];
        }
    }
    result.closedOutward = closed && volume6 > 0;

    const double flatCosine = std::cos(kFlatEdgeDegrees * 3.14159265358979 / 180);
    for (std::size_t t = 0; t < numTriangles; ++t)
        for (int e = 0; e < 3; ++e) {
            const Sharers& s = edges[edgeKey(t, e)];
            if (s.count != 2)
                continue; // open or shared by more than two: a real edge
            const std::uint32_t other = s.first == 3 * t + e ? s.second : s.first;
            const std::size_t u = other / 3;
            if (u == t || degenerate[t] || degenerate[u])
                continue;
            // The neighbour's corner off the shared edge.
            const std::uint32_t lo = weld[corner(t, e)], hi = weld[corner(t, (e + 1) % 3)];
            std::uint32_t off = corner(u, 0);
            for (int i = 0; i < 3; ++i)
                if (weld[corner(u, i)] != lo && weld[corner(u, i)] != hi)
                    off = corner(u, i);
            const Vec p = position(corner(t, e));
            const Vec edge = sub(position(corner(t, (e + 1) % 3)), p);
            const double side = dot(normals[t], sub(position(off), p));
            const double cosine = dot(normals[t], normals[u]);
            const double tolerance = 1e-6 * std::sqrt(dot(edge, edge));
            if (cosine >= flatCosine)
                kinds[3 * t + e] = EdgeKind::Flat;
            else if (std::fabs(side) <= tolerance)
                continue; // a fin: both faces of a thin sheet, open
            else
                kinds[3 * t + e] = side < 0 ? EdgeKind::Convex : EdgeKind::Concave;
            for (int k = 0; k < 3; ++k)
                result.neighbourNormals[9 * t + 3 * e + k] = static_cast<float>(normals[u][k]);
        }

    std::vector<std::uint8_t> atVertex(numVertices, 0);
    for (std::size_t t = 0; t < numTriangles; ++t)
        for (int e = 0; e < 3; ++e) {
            const auto bit = static_cast<std::uint8_t>(1u << static_cast<int>(kinds[3 * t + e]));
            atVertex[weld[corner(t, e)]] |= bit;
            atVertex[weld[corner(t, (e + 1) % 3)]] |= bit;
        }
    result.cornerKinds.resize(3 * numTriangles);
    for (std::size_t t = 0; t < numTriangles; ++t)
        for (int i = 0; i < 3; ++i)
            result.cornerKinds[3 * t + i] = atVertex[weld[corner(t, i)]];
    return result;
}

} // namespace nx
