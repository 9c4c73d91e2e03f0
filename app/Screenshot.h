// F12's screenshot: the frame just drawn, as a PNG file in the working folder.
#pragma once

#include <string>

/// The file name of screenshot `number`: "cratefall-0001.png" for 1, four digits at least.
std::string screenshotName(int number);

/// Writes the frame just drawn (call it before endScene) as the PNG file of the lowest number whose name is free in
/// the working folder (up to 9999; a name taken by anything, even a dangling link, is not
/// free) and writes one line on stderr naming it, or saying why there is none. Never
/// overwrites a file and never follows a link. Returns the name, or "" on failure. Needs
/// `device`.
std::string saveScreenshot();
