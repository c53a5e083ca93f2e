#pragma once

#include <QIcon>

namespace tessary {

// The application's own picture for its windows (title bars, task bars, window switchers): a white
// viewfinder on a tile of the accent colour, readable on any desktop.
QIcon appWindowIcon();

} // namespace tessary
