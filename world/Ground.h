// The floor: an unbounded static plane y = 0 and a flat textured mesh that shows it.
#pragma once

struct SceneDescription;

/// Builds the plane actor (when the physics scene exists) and the drawn floor of `scene`.
/// Needs `device`.
void createGround(const SceneDescription& scene);

/// createGround with the program's own scene.
void createGround();
