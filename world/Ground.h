// The floor: an unbounded static plane y = 0, a flat textured mesh that shows it and, around
// the eye, a wide ground below that mesh that shows the plane beyond it.
#pragma once

struct SceneDescription;

/// Builds the plane actor (when the physics scene exists), the drawn floor of `scene` and the
/// ground beyond it. Needs `device`.
void createGround(const SceneDescription& scene);

/// createGround with the program's own scene.
void createGround();

/// Whether drawn ground lies under the point (x, z) of the plane: the floor of `scene` or the
/// ground beyond it where it is now. Needs `device`.
bool groundDrawnUnder(const SceneDescription& scene, float x, float z);
