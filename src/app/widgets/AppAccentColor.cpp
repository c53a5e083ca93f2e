/*
 * Chooses a light green accent for dark window backgrounds and a dark green one otherwise.
 */
#include "app/widgets/AppAccentColor.h"

#include <QApplication>
#include <QPalette>

namespace tessary {

bool isDarkAppearance(const QPalette& palette)
{
    // Closer to black than to white.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

QColor appAccentColor(const QPalette& palette)
{
    if (isDarkAppearance(palette))
        return QColor::fromRgbF(0.54f, 0.80f, 0.69f, 1.0f);
    return QColor::fromRgbF(0.16f, 0.42f, 0.33f, 1.0f);
}

// Uses the application's default palette, so a palette set on a single widget has no effect.
QColor appAccentColor()
{
    return appAccentColor(QApplication::palette());
}

} // namespace tessary
