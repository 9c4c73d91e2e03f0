#include "app/Signals.h"

#include "base/Device.h"

#include <IrrlichtDevice.h>

#include <csignal>
#include <initializer_list>

#include <signal.h>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

// Async-signal-safe: it only records the signal.
extern "C" void noteStop(int signal) { stopSignal = signal; }

} // namespace

void catchStopSignals()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction note = {};
    note.sa_handler = noteStop;
    sigemptyset(&note.sa_mask);
    // Interrupted system calls resume: a read or write of the program's files goes on.
    note.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &note, nullptr);
}

bool stopRequested() { return stopSignal != 0; }

void closeDeviceOnStop()
{
    if (stopRequested() && device)
        device->closeDevice();
}
