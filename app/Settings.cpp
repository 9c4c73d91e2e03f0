#include "app/Settings.h"

#include "app/Panel.h"
#include "app/Program.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace irr;

namespace {

SettingsState& settings() { return program().settings; }

struct SettingRow {
    const char* name;
    const char* unit;
    std::vector<float> values;
    bool atOnce; // acts without a new build
};

// The values each setting steps through; the defaults (SettingsState) are the demo's own.
const SettingRow& row(int setting)
{
    static const SettingRow rows[kSettingCount] = {
        {"gravity", "units/s^2", {0, 25, 50, 100, 200, 400, 1000}, false},
        {"solver iterations", "", {1, 2, 4, 8, 10, 20, 50}, false},
        {"sub-steps per frame", "", {1, 2, 4, 8}, false},
        {"sleeping", "", {1, 0}, false},
        {"throw speed", "units/s", {500, 1000, 1500, 3000, 6000}, true},
        // A small box, the crate's size and a large one, as half extents.
        {"throw size", "", {10, 20, 40}, true},
    };
    return rows[setting];
}

int clampChoice(int setting, int choice)
{
    const int last = static_cast<int>(row(setting).values.size()) - 1;
    return choice < 0 ? 0 : choice > last ? last : choice;
}

std::string valueText(int setting)
{
    const float value = settingValue(static_cast<Setting>(setting));
    char text[64];
    if (setting == kSettingSleeping)
        std::snprintf(text, sizeof text, "%s", value != 0 ? "on" : "off");
    else if (setting == kSettingThrowSize)
        std::snprintf(text, sizeof text, "%s, %g units",
                      value < 20 ? "small" : value > 20 ? "large" : "a crate's", 2 * value);
    else
        std::snprintf(text, sizeof text, "%g%s%s", value, *row(setting).unit ? " " : "",
                      row(setting).unit);
    return text;
}

} // namespace

void toggleSettings() { settings().shown = !settings().shown; }

bool settingsShown() { return settings().shown; }

void selectSetting(int steps)
{
    settings().selected = ((settings().selected + steps) % kSettingCount + kSettingCount) %
                          kSettingCount;
}

void changeSetting(int steps)
{
    const int s = settings().selected;
    settings().chosen[s] = clampChoice(s, settings().chosen[s] + steps);
    // At once where the world allows it: the next throw takes the new speed or size.
    if (row(s).atOnce)
        settings().built[s] = settings().chosen[s];
    if (s == kSettingThrowSpeed)
        program().world.play.throwSpeed = settingValue(kSettingThrowSpeed);
    if (s == kSettingThrowSize)
        program().world.play.scene.crateHalfExtent = settingValue(kSettingThrowSize);
}

float settingValue(Setting setting)
{
    return row(setting).values[clampChoice(setting, settings().chosen[setting])];
}

bool settingPending(Setting setting)
{
    return settings().chosen[setting] != settings().built[setting];
}

SceneDescription withSettings(SceneDescription scene)
{
    scene.gravity.set(0, -settingValue(kSettingGravity), 0);
    scene.crateSolverIterations = static_cast<NxU32>(settingValue(kSettingSolverIterations));
    scene.subStepsPerFrame = static_cast<NxU32>(settingValue(kSettingSubSteps));
    scene.sleeping = settingValue(kSettingSleeping) != 0;
    return scene;
}

void settingsBuilt()
{
    for (int s = 0; s < kSettingCount; ++s)
        settings().built[s] = settings().chosen[s];
}

core::stringw settingsText()
{
    core::stringw text(L"Settings   F3: close\n");
    text += L"PgUp/PgDn: choose   -/+: change\n";
    bool pending = false;
    for (int s = 0; s < kSettingCount; ++s) {
        const bool waits = settingPending(static_cast<Setting>(s));
        pending = pending || waits;
        char line[128];
        std::snprintf(line, sizeof line, "%s %s: %s%s\n", s == settings().selected ? ">" : " ",
                      row(s).name, valueText(s).c_str(), waits ? " *" : "");
        text += line;
    }
    text += pending ? L"* at R (restart) or a scene key\n" : L"R: restart, 1-7: scene\n";
    text += stageLines();
    return text;
}

void drawSettings()
{
    if (!settings().shown)
        return;
    const s32 kMargin = 8;
    drawBackedText(settingsText(), core::position2di(kMargin, kMargin));
}
