/*
 * Checks the JPEG that is made from a screenshot before analysis: its size, orientation, colours
 * and the error for unusable input. Tests build image bytes in memory, have them prepared, mostly
 * on a worker thread through preparedOnWorker, and decode the result to look at its pixels.
 * expectIncompleteFile covers the refusals, which share one code and one message whatever was
 * wrong with the input. Colours are compared with a tolerance because JPEG is lossy.
 */
#include "core/ai/AnalysisImage.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"
#include "support/CraftedImages.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <future>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::images;

namespace {

// One opaque colour throughout, so scaling cannot change it and any pixel will do for a check.
QImage solidImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(30, 120, 200));
    return image;
}

// As the callers run it: on a worker thread.
QImage preparedOnWorker(const QByteArray& bytes)
{
    // get() waits for the task, so capturing bytes by reference holds, and it rethrows on the
    // test's thread whatever the preparation threw.
    const QByteArray jpeg = std::async(std::launch::async, [&] {
                                return AnalysisImage::prepareAnalysisImage(QByteArrayView(bytes));
                            }).get();
    // FF D8 FF is how a JPEG file starts; this checks the output format for every test that uses
    // this helper.
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8\xff"));
    return ImageCodec::decode(jpeg);
}

// Needs an ImageCodecError with this exact code and text. An exception of another type is not
// caught and fails the test on its own.
void expectIncompleteFile(const std::function<void()>& prepare, const char* label)
{
    try {
        prepare();
        ADD_FAILURE() << label << " was prepared";
    } catch (const ImageCodecError& error) {
        EXPECT_EQ(error.code(), ImageCodecError::Code::invalidImage) << label;
        EXPECT_EQ(error.message(),
                  QStringLiteral("The file is incomplete or could not be decoded as an image."))
            << label;
    }
}

} // namespace

TEST(AnalysisImage, BringsTheLongerSideDownTo1600AndNeverEnlarges)
{
    struct Case {
        QSize source;
        QSize prepared;
    };
    // The shorter side follows the ratio and is rounded: 1000 × 1600 / 3000 = 533.3 gives 533, in
    // either orientation. 1601 is just over the limit and shrinks, while 1600 is allowed and
    // stays; smaller images keep their size.
    const Case cases[] = {
        {{4000, 3000}, {1600, 1200}},
        {{3000, 1000}, {1600, 533}},
        {{1000, 3000}, {533, 1600}},
        {{1601, 1601}, {1600, 1600}},
        {{1600, 900}, {1600, 900}},
        {{1200, 800}, {1200, 800}},
        {{3, 2}, {3, 2}},
    };
    for (const Case& c : cases) {
        const QImage prepared = preparedOnWorker(pngOf(solidImage(c.source.width(), c.source.height())));
        EXPECT_EQ(prepared.size(), c.prepared) << c.source.width() << "x" << c.source.height();
        EXPECT_TRUE(
            closeTo(prepared.pixel(prepared.width() / 2, prepared.height() / 2), qRgb(30, 120, 200), 4));
    }
}

TEST(AnalysisImage, TurnsTheImageUprightBeforeScaling)
{
    // Stored 48 × 32 with EXIF orientation 6: seen turned a quarter clockwise, 32 × 48.
    const QImage prepared = preparedOnWorker(jpegBytes(quadrants(), 95, exifWithOrientation(6, false)));

    // The swapped sides show that the orientation was applied to the pixels. Fatal, since the
    // quadrants would mean nothing at another size.
    ASSERT_EQ(prepared.size(), QSize(32, 48));
    const auto found = quadrantColours(prepared);
    // A quarter turn clockwise moves the stored bottom left to the top left and the stored top
    // left to the top right, so the colours have to appear in this new order. The tolerance of 32
    // allows for two rounds of JPEG, one in the source and one in the result.
    const QRgb seen[] = {qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(255, 255, 255), qRgb(0, 255, 0)};
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_TRUE(closeTo(found[i], seen[i], 32)) << "quadrant " << i;
}

TEST(AnalysisImage, ALargeJpegComesDownWholeAndATruncatedOneIsRefused)
{
    // Large enough to be decoded at a fraction of its size before the averaging.
    const QImage large = quadrants(QImage::Format_RGB888).scaled(4000, 3000);
    const QByteArray jpeg = jpegBytes(large, 90);

    const QImage prepared = preparedOnWorker(jpeg);

    ASSERT_EQ(prepared.size(), QSize(1600, 1200));
    const auto found = quadrantColours(prepared);
    // The expected colours come from the small original, as enlarging it leaves the middle of each
    // quadrant unchanged.
    const auto expected = quadrantColours(quadrants());
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_TRUE(closeTo(found[i], expected[i], 24)) << "quadrant " << i;
    // Cuts the same JPEG that was just prepared successfully, so the cut alone accounts for the
    // refusal.
    expectIncompleteFile(
        [&] { AnalysisImage::prepareAnalysisImage(QByteArrayView(cutAndClosed(jpeg, 0.6))); },
        "truncated JPEG");
}

TEST(AnalysisImage, TakesTheFirstImageOfAFileOfSeveral)
{
    // The sizes tell which page was taken. The second is larger, so choosing the biggest page
    // would show, and both are below the limit, so neither is scaled.
    const QImage first = solidImage(40, 20);
    const QImage second = solidImage(300, 100);
    const QByteArray tiff = tiffBytes({TiffPage{.width = 40, .height = 20, .pixels = tiffPixels(first)},
                                       TiffPage{.width = 300, .height = 100, .pixels = tiffPixels(second)}});

    EXPECT_EQ(preparedOnWorker(tiff).size(), QSize(40, 20));
}

TEST(AnalysisImage, ReadsAFileLikeTheSameBytesInMemory)
{
    TemporaryFolder folder;
    // Wider than 1600, so both ways in have to scale as well as encode before their results are
    // compared.
    const QByteArray png = pngOf(solidImage(2400, 1200));
    QFile file(folder.file(QStringLiteral("capture.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    // Closing writes out what QFile still buffers; without it the path could lead to a partial
    // file.
    file.close();

    // Compares the JPEG bytes themselves, so both overloads must encode with the same settings.
    EXPECT_EQ(AnalysisImage::prepareAnalysisImage(file.fileName()),
              AnalysisImage::prepareAnalysisImage(QByteArrayView(png)));
}

TEST(AnalysisImage, AnythingButOneWholeImageIsAnIncompleteFile)
{
    TemporaryFolder folder;
    const QByteArray png = pngOf(solidImage(64, 64));
    // A PNG ends with a 12-byte IEND chunk, so cutting 30 bytes also removes 18 bytes before it.
    // The start is intact and the data still looks like a PNG.
    const QByteArray truncated = png.left(png.size() - 30);
    const QByteArray text("not an image at all");

    expectIncompleteFile([] { AnalysisImage::prepareAnalysisImage(QByteArrayView()); }, "empty bytes");
    expectIncompleteFile([&] { AnalysisImage::prepareAnalysisImage(QByteArrayView(truncated)); },
                         "truncated PNG");
    expectIncompleteFile([&] { AnalysisImage::prepareAnalysisImage(QByteArrayView(text)); }, "text");
    // The path overload reports a file that is not there, and a folder further down, with the same
    // error as damaged bytes, so callers have one case to handle.
    expectIncompleteFile(
        [&] { AnalysisImage::prepareAnalysisImage(folder.file(QStringLiteral("gone.png"))); },
        "missing file");
    expectIncompleteFile([&] { AnalysisImage::prepareAnalysisImage(folder.path()); }, "folder");
}
