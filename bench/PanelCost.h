// What the on-screen panel, the debug view and the crosshair add to a frame of the program's
// own loop on the null driver.
#pragma once

#include "Figures.h"

/// The same for the debug view (F2; its drawing alone: the scene's renderable and the lines)
/// and for the crosshair (shown while the mouse is captured; the mouse is left as it was).
void measureViewCosts(int pairs, Report& report);

/// Runs `pairs` pairs of frames of the built world, one with the panel hidden and one with it
/// shown (the order alternating), and reports both medians, their difference and the median
/// of the panel's drawing alone. Needs the world and the view; leaves the panel hidden.
void measurePanelCost(int pairs, Report& report);
