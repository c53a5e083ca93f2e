#pragma once

#include <QColor>

class QPalette;

namespace tessary {

// The application's accent colour, a deep green on light windows and a pale one on dark windows. Qt has
// no colour-scheme hint here, so the window colour's lightness decides which appearance applies.
QColor appAccentColor(const QPalette& palette);
// For the application's current palette.
QColor appAccentColor();

// Whether a palette's windows are dark.
bool isDarkAppearance(const QPalette& palette);

} // namespace tessary
