/*
 * Sets three creation parameters and leaves the rest, window size included, at Irrlicht's own
 * defaults.
 */
#include "support/NullDevice.h"

irr::IrrlichtDevice* createNullDevice(irr::ELOG_LEVEL level, irr::IEventReceiver* receiver)
{
    irr::SIrrlichtCreationParameters params;
    params.DriverType = irr::video::EDT_NULL;
    params.LoggingLevel = level;
    params.EventReceiver = receiver;
    return irr::createDeviceEx(params);
}
