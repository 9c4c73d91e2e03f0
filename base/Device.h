// The one Irrlicht device of the process. Every part of the program reaches the scene
// manager, video driver, file system and timer through it, at each use.
#pragma once

namespace irr {
class IrrlichtDevice;
}

/// Set once at start-up, before anything else runs; never replaced or cleared.
extern irr::IrrlichtDevice* device;
