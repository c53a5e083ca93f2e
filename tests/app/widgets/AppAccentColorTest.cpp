/*
 * Checks that the accent colour follows the lightness of a palette's window colour, first with
 * palettes passed in directly, then through the application-wide palette that appAccentColor()
 * reads when called without an argument.
 */
#include "app/widgets/AppAccentColor.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

QPalette withWindow(QColor window)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

TEST(AppAccentColor, FollowsTheLightnessOfTheWindowColour)
{
    const QColor dark = QColor::fromRgbF(0.54f, 0.80f, 0.69f);
    const QColor light = QColor::fromRgbF(0.16f, 0.42f, 0.33f);
    struct Case {
        QColor window;
        QColor accent;
    };
    // Greys up to 0x70 (112 of 255) expect the paler accent and greys from 0x90 (144) the deeper
    // one, so the switch may lie anywhere between the two.
    const Case cases[] = {
        {QColor(0x1e, 0x1e, 0x1e), dark},  {QColor(0x35, 0x35, 0x35), dark},
        {QColor(0x70, 0x70, 0x70), dark},  {QColor(0x90, 0x90, 0x90), light},
        {QColor(0xef, 0xef, 0xef), light}, {Qt::white, light},
    };
    for (const Case& c : cases) {
        const QColor accent = appAccentColor(withWindow(c.window));
        EXPECT_EQ(accent, c.accent) << c.window.name().toStdString();
        EXPECT_EQ(accent.alphaF(), 1.0f);
    }
}

TEST(AppAccentColor, ResolvesAgainstTheApplicationPaletteAtEachUse)
{
    // The palette is shared by the whole process, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette original = QApplication::palette();
    QApplication::setPalette(withWindow(QColor(0x20, 0x20, 0x20)));
    EXPECT_EQ(appAccentColor(), QColor::fromRgbF(0.54f, 0.80f, 0.69f));
    QApplication::setPalette(withWindow(QColor(0xf0, 0xf0, 0xf0)));
    EXPECT_EQ(appAccentColor(), QColor::fromRgbF(0.16f, 0.42f, 0.33f));
    QApplication::setPalette(original);
}

} // namespace
