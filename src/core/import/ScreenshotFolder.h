#pragma once

#include <QString>

namespace tessary {

// The folder the desktop's screenshot tools save into: "Screenshots" in the user's pictures folder
// (xdg-user-dir PICTURES, else ~/Pictures). Watched in the system-screenshot mode.
QString systemScreenshotFolder();

} // namespace tessary
