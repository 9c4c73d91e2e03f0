// What the running program keeps beyond the Parts' handles, in one value that the shell owns.
#pragma once

#include "world/World.h"

/// The world buildWorld returned, with its play. startUp fills the program's one Program;
/// each frame and each input event act on it (the receiver keeps no data, so the engine's
/// events reach it through program()). A headless world for tests fills it the same way.
struct Program {
    BuiltWorld world;
};

/// The program's one Program, owned by the shell.
Program& program();
