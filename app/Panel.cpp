#include "app/Panel.h"

#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "world/Play.h"

#include <irrlicht.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

using namespace irr;

namespace {

using Clock = std::chrono::steady_clock;

struct PanelState {
    bool shown = false;
    double lastStepMs = 0;
    // The mean of the last whole second of frames, and the second being gathered; the
    // running one stands in until a second has passed.
    double meanStepMs = 0;
    bool haveMean = false;
    double windowSumMs = 0;
    long windowFrames = 0;
    Clock::time_point windowStart = Clock::now();
};

PanelState panel;

core::stringw line(const char* format, ...) __attribute__((format(printf, 1, 2)));

core::stringw line(const char* format, ...)
{
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return core::stringw(text);
}

} // namespace

void togglePanel() { panel.shown = !panel.shown; }

bool panelShown() { return panel.shown; }

void recordPhysicsStep(double milliseconds)
{
    panel.lastStepMs = milliseconds;
    panel.windowSumMs += milliseconds;
    ++panel.windowFrames;
    const Clock::time_point now = Clock::now();
    if (now - panel.windowStart >= std::chrono::seconds(1)) {
        panel.meanStepMs = panel.windowSumMs / panel.windowFrames;
        panel.haveMean = true;
        panel.windowSumMs = 0;
        panel.windowFrames = 0;
        panel.windowStart = now;
    }
}

core::stringw panelText()
{
    int awake = 0, inWorld = 0;
    for (u32 i = 0; i < physXNodes.size(); ++i)
        if (const NxActor* actor = physXNodes[i]->Actor) {
            ++inWorld;
            awake += !actor->isSleeping();
        }
    const double meanMs = panel.haveMean || panel.windowFrames == 0
                              ? panel.meanStepMs
                              : panel.windowSumMs / panel.windowFrames;
    const int fps = device ? device->getVideoDriver()->getFPS() : 0;

    core::stringw text(L"Space or left button: throw   R: restart\n");
    text += physicsPaused() ? L"P: resume (paused)   N: one step\n"
                            : L"P: pause   N: one step while paused\n";
    text += L"F1: hide this panel   Esc: quit\n";
    text += line("FPS: %d\n", fps);
    text += line("physics step: %.3f ms, mean over 1 s: %.3f ms\n", panel.lastStepMs, meanMs);
    text += line("crates awake: %d / %d\n", awake, inWorld);
    text += line("thrown crates: %zu (at most %zu)", thrownCratesInWorld(), kMaxThrownCrates);
    return text;
}

void drawPanel()
{
    if (!panel.shown)
        return;
    gui::IGUIFont* font = device->getGUIEnvironment()->getBuiltInFont();
    if (!font)
        return;
    const core::stringw text = panelText();
    const core::dimension2d<u32> size = font->getDimension(text.c_str());
    const s32 kMargin = 8, kPadding = 6;
    const core::rect<s32> box(kMargin, kMargin,
                              kMargin + 2 * kPadding + static_cast<s32>(size.Width),
                              kMargin + 2 * kPadding + static_cast<s32>(size.Height));
    // A dark backing keeps the text readable over the bright floor and crates.
    device->getVideoDriver()->draw2DRectangle(video::SColor(160, 0, 0, 0), box);
    font->draw(text, core::rect<s32>(box.UpperLeftCorner + core::vector2di(kPadding, kPadding),
                                     box.LowerRightCorner),
               video::SColor(255, 255, 255, 255));
}

void resetPanel() { panel = PanelState(); }
