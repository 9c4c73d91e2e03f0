// Cratefall: crates falling onto a level, in one window, until Escape or the window closes.
#include "base/Device.h"
#include "app/Shell.h"

#include <IrrlichtDevice.h>

int main()
{
    if (!startUp())
        return 1;
    while (device->run())
        runFrame();
    shutDown();
    return 0;
}
