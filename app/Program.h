// What the running program keeps beyond the process-wide handles, in one value that the shell owns.
#pragma once

#include "app/Controls.h"
#include "app/DebugView.h"
#include "app/Panel.h"
#include "app/Settings.h"
#include "world/World.h"

/// The world buildWorld returned, with its play, the scene it is (0 to 6, see scenes/), and
/// the state of the panel, the settings, the controls and the debug view. startUp fills the
/// program's one Program; each frame and each input event act on it (the receiver keeps no
/// data, so the engine's events reach it through program()). A headless world for tests
/// fills it the same way and empties it after.
struct Program {
    BuiltWorld world;
    int scene = 0;
    PanelState panel;
    SettingsState settings;
    ControlState controls;
    DebugViewState debugView;
};

/// The program's one Program, owned by the shell.
Program& program();
