// What the on-screen panel adds to a frame of the program's own loop on the null driver.
#pragma once

#include "Figures.h"

/// Runs `pairs` pairs of frames of the built world, one with the panel hidden and one with it
/// shown (the order alternating), and reports both medians, their difference and the median
/// of the panel's drawing alone. Needs the world and the view; leaves the panel hidden.
void measurePanelCost(int pairs, Report& report);
