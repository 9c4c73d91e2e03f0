// The program's event receiver: Escape ends the program, every event passes on.
#pragma once

#include <IEventReceiver.h>

/// Closes `device` on an Escape key event, pressed or released; absorbs no event.
class Receiver : public irr::IEventReceiver {
public:
    /// Releases nothing: the receiver owns nothing of either engine.
    ~Receiver() override;

    /// Returns false for every event, so the camera still sees all input, Escape included.
    bool OnEvent(const irr::SEvent& event) override;
};

/// The one receiver of the process, handed to the device at creation.
extern Receiver receiver;
