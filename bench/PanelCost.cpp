#include "PanelCost.h"

#include "app/Panel.h"
#include "app/Shell.h"
#include "base/Device.h"

#include <IrrlichtDevice.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

void measurePanelCost(int pairs, Report& report)
{
    std::vector<double> hidden, shown, drawing;
    const auto frame = [](bool withPanel, std::vector<double>& into) {
        if (panelShown() != withPanel)
            togglePanel();
        const Clock::time_point start = Clock::now();
        runFrame();
        into.push_back(millisecondsSince(start));
    };
    for (int pair = 0; pair < pairs && device->run(); ++pair) {
        frame(pair % 2 != 0, pair % 2 ? shown : hidden);
        frame(pair % 2 == 0, pair % 2 ? hidden : shown);
        // The drawing alone, shown, once more outside the frame (it changes nothing).
        if (!panelShown())
            togglePanel();
        const Clock::time_point start = Clock::now();
        drawPanel();
        drawing.push_back(millisecondsSince(start));
    }
    if (panelShown())
        togglePanel();
    const double hiddenMs = stepStats(hidden, 0, hidden.size()).median;
    const double shownMs = stepStats(shown, 0, shown.size()).median;
    report.add("panel_frame_hidden_median_ms", hiddenMs, "ms", 4);
    report.add("panel_frame_shown_median_ms", shownMs, "ms", 4);
    report.add("panel_frame_cost_ms", shownMs - hiddenMs, "ms", 4);
    report.add("panel_draw_median_ms", stepStats(drawing, 0, drawing.size()).median, "ms", 4);
}
