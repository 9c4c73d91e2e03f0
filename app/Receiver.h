// The program's event receiver: Escape ends the program, the play keys act on the world,
// every input event passes on, and the engine's log lines go to standard error.
#pragma once

#include <IEventReceiver.h>

/// Closes `device` on an Escape key event, pressed or released; hands every other input
/// event to controlInput (app/Controls.h), which acts on the play keys and buttons. Absorbs
/// no input event. Takes the engine's
/// log lines (which the engine would print on standard output) and writes each distinct one
/// once to standard error.
class Receiver : public irr::IEventReceiver {
public:
    /// Releases nothing: the receiver owns nothing of either engine.
    ~Receiver() override;

    /// Returns false for every input event, so the camera still sees all input, Escape
    /// included; true for a log line, which it has written.
    bool OnEvent(const irr::SEvent& event) override;
};

/// The one receiver of the process, handed to the device at creation.
extern Receiver receiver;
