// The one conversion between the engine's vectors and the SDK's: both share axes (y up) and
// units, so a vector passes unchanged.
#pragma once

#include "nx/NxPhysics.h"

#include <vector3d.h>

/// The engine's vector as the SDK's.
inline NxVec3 toNx(const irr::core::vector3df& v) { return NxVec3(v.X, v.Y, v.Z); }

/// The SDK's vector as the engine's.
inline irr::core::vector3df toIrr(const NxVec3& v) { return irr::core::vector3df(v.x, v.y, v.z); }
