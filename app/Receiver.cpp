#include "app/Receiver.h"

#include "base/Device.h"

#include <IrrlichtDevice.h>

Receiver receiver;

Receiver::~Receiver() = default;

bool Receiver::OnEvent(const irr::SEvent& event)
{
    // The press and the release both count, so a release whose press went elsewhere
    // (another window had the focus) still ends the program.
    if (event.EventType == irr::EET_KEY_INPUT_EVENT && event.KeyInput.Key == irr::KEY_ESCAPE)
        device->closeDevice();
    return false;
}
