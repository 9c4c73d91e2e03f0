// The level: a handful of closed, thick solids in level units, and their DirectX text form.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace media {

/// A point or direction in level units (y up, left-handed like the engine).
struct Vec3 {
    float x, y, z;
};

/// The axis along which a solid's profile is extruded.
enum class Axis { X, Y, Z };

/// A right prism: a simple polygon in the plane across `axis`, extruded from `from` to `to`.
/// Profile points are (z, y) for Axis::X, (x, z) for Axis::Y and (x, y) for Axis::Z.
struct Prism {
    std::string name;
    std::vector<std::array<float, 2>> profile;
    Axis axis;
    float from, to;
};

/// One flat face of the mesh: its own vertices (all with the face's normal) and triangles.
struct Face {
    std::vector<Vec3> corners;
    std::vector<std::array<int, 3>> triangles;
    Vec3 normal;
};

/// A closed solid made of faces whose triangles wind clockwise seen from outside.
struct Solid {
    std::string name;
    std::vector<Face> faces;
};

/// The level's solids, in the order they are written.
std::vector<Prism> levelPrisms();

/// Turns a prism into a closed solid; an invalid profile yields a solid without faces.
Solid buildSolid(const Prism& prism);

/// The whole level as DirectX text ("xof 0303txt 0032"): one mesh, one material.
std::string levelMeshText(const std::vector<Solid>& solids);

/// The number of triangles that levelMeshText writes for these solids.
int triangleCount(const std::vector<Solid>& solids);

} // namespace media
