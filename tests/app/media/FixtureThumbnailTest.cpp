#include "app/media/FixtureThumbnail.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

TEST(FixtureThumbnail, TakesItsGroundColourByStyleModuloSix)
{
    const QColor blue(0, 122, 255), purple(175, 82, 222), gray(142, 142, 147), brown(162, 132, 94);
    const std::pair<int, QColor> cases[] = {{0, blue},  {1, purple}, {2, gray},
                                            {5, brown}, {6, blue},   {7, purple}};
    for (const auto& [style, colour] : cases) {
        const QColor ground = FixtureThumbnail::groundColour(style);
        EXPECT_EQ(ground.rgb(), colour.rgb()) << style;
        EXPECT_NEAR(ground.alphaF(), 0.13, 0.005) << style;
    }
}

TEST(FixtureThumbnail, StyleZeroIsADarkCardWithWhiteTextAndTheOthersFollowThePalette)
{
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(250, 250, 250));
    palette.setColor(QPalette::Text, QColor(20, 20, 20));
    EXPECT_EQ(FixtureThumbnail::cardColour(0, palette), QColor::fromRgbF(0.13f, 0.19f, 0.16f));
    EXPECT_EQ(FixtureThumbnail::foregroundColour(0, palette), QColor(Qt::white));
    for (int style : {1, 2, 3, 6}) {
        EXPECT_EQ(FixtureThumbnail::cardColour(style, palette), palette.color(QPalette::Base)) << style;
        EXPECT_EQ(FixtureThumbnail::foregroundColour(style, palette), palette.color(QPalette::Text)) << style;
    }
}

// Counts the pixels of a region close to a colour.
int pixelsNear(const QImage& image, const QRect& region, QColor colour, int tolerance = 40)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

QImage rendered(int style, const QString& text, QSize size = {240, 180})
{
    FixtureThumbnail art;
    QPalette palette = art.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    art.setPalette(palette);
    art.setFixture(style, text);
    art.resize(size);
    return art.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(FixtureThumbnail, DrawsTheStylesCardAndBody)
{
    const QString text = QStringLiteral("let total = items.reduce(0, +) // sample text on the card");
    const QImage code = rendered(0, text);
    const QImage document = rendered(6, text);
    const QImage chart = rendered(3, text);

    // The ground: blue at 0.13 over white for styles 0 and 6.
    for (const QImage* image : {&code, &document}) {
        const QColor ground = image->pixelColor(5, 5);
        EXPECT_GT(ground.blue(), 250);
        EXPECT_LT(ground.red(), 235);
        EXPECT_GT(ground.blue() - ground.red(), 20);
    }
    // The card, inset by 15.
    const QRect card(20, 20, 200, 140);
    EXPECT_EQ(code.pixelColor(QPoint(card.center().x(), card.bottom() - 3)).rgb(),
              QColor::fromRgbF(0.13f, 0.19f, 0.16f).rgb());
    EXPECT_EQ(document.pixelColor(QPoint(card.center().x(), card.bottom() - 3)).rgb(),
              QColor(Qt::white).rgb());

    // Style 0 writes in white on the dark card, header and body alike; style 6 in black on white.
    const QRect header(120, 25, 95, 14);
    const QRect body(25, 55, 190, 60);
    // The header is white at opacity 0.6: light gray on the dark card.
    EXPECT_GT(pixelsNear(code, header, QColor(200, 200, 200), 70), 5);
    EXPECT_GT(pixelsNear(code, body, Qt::white, 60), 30);
    EXPECT_EQ(pixelsNear(code, body, Qt::black, 20), 0);
    EXPECT_GT(pixelsNear(document, body, Qt::black, 60), 30);

    // Style 3 draws bars, not the text: accent-coloured pixels and no black ones in the body.
    EXPECT_EQ(pixelsNear(chart, body, Qt::black, 20), 0);
    EXPECT_GT(pixelsNear(chart, QRect(25, 100, 190, 50), QColor(104, 152, 137), 50), 200);
}

// The bands of rows of the region that hold dark pixels, each a line of text.
int textBands(const QImage& image, const QRect& region)
{
    int bands = 0;
    bool inBand = false;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const bool dark = pixelsNear(image, QRect(region.left(), y, region.width(), 1), Qt::black, 100) > 0;
        if (dark && !inBand)
            ++bands;
        inBand = dark;
    }
    return bands;
}

TEST(FixtureThumbnail, EachLineOfTheSampleTextStartsALineOfItsOwn)
{
    // Wide enough for the whole text on one line: only its line feeds break it.
    const QImage art = rendered(6, QStringLiteral("FIELDWORK\nMONTHLY TOTAL\nRECEIVED"), QSize(900, 200));
    // The body, below the header and its divider.
    const QRect body(25, 58, 850, 125);
    EXPECT_EQ(textBands(art, body), 3);
}

} // namespace
