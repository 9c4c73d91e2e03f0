// The settings panel (F3): the world's gravity, solver iterations, sub-steps per frame and
// sleeping, and the throws' speed and size. Page Up and Page Down choose a setting, - and +
// change it. The throw's speed and size act at once, on the next throw; the others change
// the world and act when it is built next (R, or a scene key), since the physics scene takes
// them when it is created.
#pragma once

#include "base/SceneDescription.h"

#include <irrString.h>

/// The settings, in the panel's order.
enum Setting : int {
    kSettingGravity,
    kSettingSolverIterations,
    kSettingSubSteps,
    kSettingSleeping,
    kSettingThrowSpeed,
    kSettingThrowSize,
    kSettingCount,
};

/// What the panel shows and the choices made, each an index into its setting's values. The
/// program keeps it in its Program.
struct SettingsState {
    bool shown = false;
    int selected = 0;
    /// The choices now, and those the world was built with (the defaults: the demo's scene).
    int chosen[kSettingCount] = {3, 4, 0, 0, 2, 1};
    int built[kSettingCount] = {3, 4, 0, 0, 2, 1};
};

/// Shows the settings panel when it is hidden, hides it when it is shown.
void toggleSettings();

/// Whether the settings panel is shown.
bool settingsShown();

/// Moves the choice of setting `steps` lines down (up when negative), wrapping around.
void selectSetting(int steps);

/// Changes the chosen setting by `steps` values (back when negative), within its values.
void changeSetting(int steps);

/// The value of `setting` as chosen now: gravity in units/s^2 downward, iterations and
/// sub-steps as counts, sleeping 1 or 0, the throw speed in units/s, the throw size as the
/// thrown box's half extent in units.
float settingValue(Setting setting);

/// Whether a setting differs from what the world was built with and waits for the next build.
bool settingPending(Setting setting);

/// `scene` with the settings as chosen now: gravity, solver iterations, sub-steps, sleeping.
SceneDescription withSettings(SceneDescription scene);

/// Records that the world has just been built with the settings as chosen now.
void settingsBuilt();

/// The panel's lines as they are drawn ('\n' between them).
irr::core::stringw settingsText();

/// Draws the settings panel over the frame in the panel's place; nothing while hidden.
/// Needs `device`.
void drawSettings();
