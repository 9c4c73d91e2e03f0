// The ray from the camera's eye that play acts along: a throw flies along it, a grab takes
// the crate it meets.
#pragma once

#include "nx/NxPhysics.h"

#include <position2d.h>

/// The active camera's ray as the last frame placed the camera: from its eye along its view
/// axis, or, given `pointer` (a pixel of the screen), through that pixel. `dir` is of unit
/// length. False, leaving both as they were, without a camera or with a zero view. Needs
/// `device`.
bool cameraRay(NxVec3& eye, NxVec3& dir, const irr::core::position2di* pointer = nullptr);
