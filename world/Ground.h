// The floor: an unbounded static plane y = 0 and a flat textured mesh that shows it.
#pragma once

/// Builds the plane actor (when the physics scene exists) and the drawn floor. Needs `device`.
void createGround();
