#include "PanelCost.h"

#include "app/Controls.h"
#include "app/DebugView.h"
#include "app/Panel.h"
#include "app/Shell.h"
#include "base/Device.h"

#include <IrrlichtDevice.h>

#include <chrono>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Something drawn over the frame that can be switched on and off.
struct Overlay {
    std::function<bool()> shown;
    std::function<void()> toggle;
    std::function<void()> drawAlone; // its drawing outside a frame; may be empty
};

// Pairs of frames, one with the overlay and one without (the order alternating), and its
// drawing alone once more with it shown: medians under `name`_frame_hidden/shown_median_ms,
// their difference `name`_frame_cost_ms and `name`_draw_median_ms. Leaves it hidden.
void measureOverlayCost(const char* name, const Overlay& overlay, int pairs, Report& report)
{
    std::vector<double> hidden, shown, drawing;
    const auto frame = [&](bool with, std::vector<double>& into) {
        if (overlay.shown() != with)
            overlay.toggle();
        const Clock::time_point start = Clock::now();
        runFrame();
        into.push_back(millisecondsSince(start));
    };
    for (int pair = 0; pair < pairs && device->run(); ++pair) {
        frame(pair % 2 != 0, pair % 2 ? shown : hidden);
        frame(pair % 2 == 0, pair % 2 ? hidden : shown);
        if (!overlay.drawAlone)
            continue;
        if (!overlay.shown())
            overlay.toggle();
        const Clock::time_point start = Clock::now();
        overlay.drawAlone();
        drawing.push_back(millisecondsSince(start));
    }
    if (overlay.shown())
        overlay.toggle();
    const std::string prefix(name);
    const double hiddenMs = stepStats(hidden, 0, hidden.size()).median;
    const double shownMs = stepStats(shown, 0, shown.size()).median;
    report.add(prefix + "_frame_hidden_median_ms", hiddenMs, "ms", 4);
    report.add(prefix + "_frame_shown_median_ms", shownMs, "ms", 4);
    report.add(prefix + "_frame_cost_ms", shownMs - hiddenMs, "ms", 4);
    if (!drawing.empty())
        report.add(prefix + "_draw_median_ms", stepStats(drawing, 0, drawing.size()).median, "ms",
                   4);
}

} // namespace

void measurePanelCost(int pairs, Report& report)
{
    measureOverlayCost("panel", {panelShown, togglePanel, drawPanel}, pairs, report);
}

void measureViewCosts(int pairs, Report& report)
{
    // The debug view's drawing alone: the scene's renderable and the lines, around nothing.
    const auto debugAlone = [] {
        beginDebugView();
        endDebugView();
    };
    measureOverlayCost("debug_view", {debugViewShown, toggleDebugView, debugAlone}, pairs,
                       report);
    // The crosshair shows while the mouse is captured (the program's start state).
    const bool captured = mouseCaptured();
    measureOverlayCost("crosshair", {mouseCaptured, toggleMouseCapture, drawCrosshair}, pairs,
                       report);
    if (mouseCaptured() != captured)
        toggleMouseCapture();
}
