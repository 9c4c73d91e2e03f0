// Cratefall: crates falling onto a level, in one window, until Escape, the window closes or
// a stop signal (SIGTERM, SIGINT, SIGHUP) arrives.
#include "base/Device.h"
#include "app/Shell.h"
#include "app/Signals.h"

#include <IrrlichtDevice.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Started with standard input, output or error closed, the next file opened would take that
// number (the X connection, a texture), and a warning would then be written into it: each
// closed one is opened on /dev/null before anything else opens a file.
void openClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free number, which is this one (the lower ones are open).
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd && opened != -1)
            close(opened);
    }
}

} // namespace

int main()
{
    openClosedStandardDescriptors();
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
