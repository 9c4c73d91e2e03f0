/*
 * Builds events by value: each function sets the type tag and then fills the union member that the
 * tag selects.
 */
#include "support/Events.h"

irr::SEvent keyEvent(irr::EKEY_CODE key, bool pressed)
{
    irr::SEvent event;
    event.EventType = irr::EET_KEY_INPUT_EVENT;
    event.KeyInput.Key = key;
    event.KeyInput.PressedDown = pressed;
    event.KeyInput.Char = 0;
    event.KeyInput.Shift = false;
    event.KeyInput.Control = false;
    return event;
}

irr::SEvent mouseEvent(irr::EMOUSE_INPUT_EVENT what)
{
    irr::SEvent event;
    event.EventType = irr::EET_MOUSE_INPUT_EVENT;
    event.MouseInput.Event = what;
    event.MouseInput.X = 400;
    event.MouseInput.Y = 300;
    event.MouseInput.Wheel = 0.0f;
    event.MouseInput.Shift = false;
    event.MouseInput.Control = false;
    // A move, a release or a right press gives an empty mask, so this helper cannot express a
    // drag.
    event.MouseInput.ButtonStates = what == irr::EMIE_LMOUSE_PRESSED_DOWN ? irr::EMBSM_LEFT : 0;
    return event;
}
