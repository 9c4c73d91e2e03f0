/*
 * Defines the one Irrlicht device pointer, null until something assigns it.
 */
#include "app/Device.h"

irr::IrrlichtDevice* device = nullptr;
