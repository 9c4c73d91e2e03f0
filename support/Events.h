// Input events as the engine posts them, for tests that feed the program's receiver.
#pragma once

#include <IEventReceiver.h>
#include <Keycodes.h>

/// A key going down (`pressed`) or up, without character or modifiers.
irr::SEvent keyEvent(irr::EKEY_CODE key, bool pressed);

/// A mouse event at the 800 x 600 window's centre, without modifiers; the left button counts
/// as held when `what` presses it.
irr::SEvent mouseEvent(irr::EMOUSE_INPUT_EVENT what);
