/*
 * Defines the process-wide device pointer, null until start-up assigns it.
 */
#include "base/Device.h"

irr::IrrlichtDevice* device = nullptr;
