// Cratefall: crates falling onto a level, in one window, until Escape, the window closes or
// a stop signal (SIGTERM, SIGINT, SIGHUP) arrives.
#include "base/Device.h"
#include "app/Shell.h"
#include "app/Signals.h"

#include <IrrlichtDevice.h>

int main()
{
    catchStopSignals();
    if (!startUp())
        return 1;
    while (device->run()) {
        closeDeviceOnStop();
        runFrame();
    }
    shutDown();
    return 0;
}
