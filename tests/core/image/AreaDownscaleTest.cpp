/*
 * Checks that downscaling averages the whole source area under each target pixel, keeps the format
 * and colour space, and answers a null image for requests it does not handle. The inputs are small
 * or regular enough for the expected means to be worked out by hand.
 */
#include "core/image/AreaDownscale.h"

#include <QColorSpace>

#include <gtest/gtest.h>

using namespace tessary;

TEST(AreaDownscale, EachTargetPixelIsTheMeanOfTheAreaItCovers)
{
    // Three columns into two: the middle one is shared half and half.
    QImage gray(3, 1, QImage::Format_Grayscale8);
    // Grayscale8 holds one byte a pixel, so the index into the row is the column.
    gray.scanLine(0)[0] = 0;
    gray.scanLine(0)[1] = 90;
    gray.scanLine(0)[2] = 180;

    const QImage scaled = AreaDownscale::scaled(gray, 2, 1);

    ASSERT_EQ(scaled.size(), QSize(2, 1));
    EXPECT_EQ(scaled.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(scaled.constScanLine(0)[0], 30);  // (0 + 90 / 2) / 1.5
    EXPECT_EQ(scaled.constScanLine(0)[1], 150); // (90 / 2 + 180) / 1.5
}

TEST(AreaDownscale, AFinePatternBecomesItsAverageNotASampleOfIt)
{
    // One-pixel black and white stripes, which sampling would turn all black or all white.
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBX8888,
                                        QImage::Format_RGBA8888, QImage::Format_Grayscale8}) {
        QImage stripes(400, 300, format);
        for (int y = 0; y < stripes.height(); ++y)
            for (int x = 0; x < stripes.width(); ++x)
                stripes.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
        stripes.setColorSpace(QColorSpace(QColorSpace::DisplayP3));

        // Each target pixel covers 4 × 4 source pixels, 8 black and 8 white, so its mean is 255 /
        // 2 = 127.5.
        const QImage scaled = AreaDownscale::scaled(stripes, 100, 75);

        ASSERT_EQ(scaled.size(), QSize(100, 75)) << format;
        EXPECT_EQ(scaled.format(), format);
        EXPECT_EQ(scaled.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
        for (const QPoint point : {QPoint(0, 0), QPoint(50, 40), QPoint(99, 74)}) {
            const QColor colour = scaled.pixelColor(point);
            // A tolerance of 1 admits rounding either way, to 127 or 128. The mean is of the
            // stored values; averaging in linear light would give about 188.
            EXPECT_NEAR(colour.red(), 127.5, 1) << format << " at " << point.x();
            EXPECT_NEAR(colour.blue(), 127.5, 1) << format << " at " << point.x();
        }
    }
}

TEST(AreaDownscale, LeavesOtherFormatsAndLargerSizesToTheCaller)
{
    // The pixels stay unset, since only whether the result is null matters.
    const QImage wide(8, 8, QImage::Format_RGBA64);
    const QImage rgb(8, 8, QImage::Format_RGB888);

    EXPECT_TRUE(AreaDownscale::scaled(wide, 4, 4).isNull());
    // One side larger than the source is enough, though the height shrinks from 8 to 4.
    EXPECT_TRUE(AreaDownscale::scaled(rgb, 9, 4).isNull());
    EXPECT_TRUE(AreaDownscale::scaled(rgb, 4, 0).isNull());
}
