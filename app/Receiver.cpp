#include "app/Receiver.h"

#include "app/Controls.h"
#include "base/Device.h"

#include <IrrlichtDevice.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

Receiver receiver;

namespace {

// Writes `text` as a line on standard error unless it was written before. A failed texture is
// asked for by every crate; one line says it. The lines remembered are bounded: past the
// bound, one line says so and later new lines are dropped. Only the program's own lines
// (which name a file and say what became of it) are written: the engine's own ("PNG fatal
// error: Write Error" after a failed screenshot, which the program reports itself) are not.
void writeLogLineOnce(const char* text)
{
    static const std::string kOurs = "cratefall: ";
    if (!text || std::strncmp(text, kOurs.c_str(), kOurs.size()) != 0)
        return;
    const std::size_t kMaxDistinctLines = 1000;
    static std::unordered_set<std::string> written;
    if (written.size() > kMaxDistinctLines)
        return;
    if (!written.insert(text ? text : "").second)
        return;
    if (written.size() > kMaxDistinctLines)
        std::fputs("cratefall: further engine messages are not shown\n", stderr);
    else
        std::fprintf(stderr, "%s\n", text ? text : "");
}

} // namespace

Receiver::~Receiver() = default;

bool Receiver::OnEvent(const irr::SEvent& event)
{
    // The engine prints its log on standard output unless the receiver takes it; the program
    // prints nothing there. Log lines also arrive while the device is being created.
    if (event.EventType == irr::EET_LOG_TEXT_EVENT) {
        writeLogLineOnce(event.LogEvent.Text);
        return true;
    }
    // The press and the release both count, so a release whose press went elsewhere
    // (another window had the focus) still ends the program.
    if (event.EventType == irr::EET_KEY_INPUT_EVENT && event.KeyInput.Key == irr::KEY_ESCAPE)
        device->closeDevice();
    else
        controlInput(event, device ? device->getTimer()->getRealTime() : 0);
    return false;
}
