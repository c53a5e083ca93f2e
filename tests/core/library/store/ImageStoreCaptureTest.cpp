/*
 * Saves captures through ImageStore and checks both outcomes. The accepted path follows one
 * capture from saveImage to its file under Originals, its row in revisions and a reload by id. The
 * refused path hands over captures whose pixels, size and PNG do not fit together or exceed the
 * limits, and expects invalidImage before the library folder exists. Both start from a library
 * path inside a temporary folder.
 */
#include "core/capture/CaptureSource.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/store/CapturedImage.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "support/ImageFixtures.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace tessary;
using test::column;
using test::filesBelow;
using test::kMay2024;

namespace {

// Size and PNG are both derived from pixels, so the three parts agree.
CapturedImage captureOf(const QImage& pixels)
{
    return CapturedImage{.pixels = pixels, .size = pixels.size(), .png = ImageCodec::encodePNG(pixels)};
}

class ImageStoreCaptureTest : public ::testing::Test {
protected:
    // A path below the temporary folder, not the folder itself, so a test can check that the
    // library was never created.
    QString root() const { return folder.file("Library"); }

    test::TemporaryFolder folder;
};

} // namespace

TEST_F(ImageStoreCaptureTest, ACaptureIsStoredAsItsPngAndItsFileDecodesToThePixelsHandedOver)
{
    ImageStore store(root());
    // The image is not square, so swapped width and height would show up in the checks below.
    const QImage pixels = test::images::distinctPixels(301, 97).convertToFormat(QImage::Format_RGB32);
    const CapturedImage capture = captureOf(pixels);
    const CaptureSource source(CaptureSource::Kind::display, {});
    const StoredImage item = store.saveImage(capture, kMay2024, source);

    EXPECT_TRUE(item.url.toString().startsWith(root() + "/Originals/2024/05/"))
        << item.url.toString().toStdString();
    EXPECT_TRUE(item.url.toString().endsWith(".png")) << item.url.toString().toStdString();
    EXPECT_EQ(QSize(item.width, item.height), pixels.size());
    EXPECT_EQ(item.captureSource, source);
    QFile stored(item.url);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    EXPECT_EQ(bytes, capture.png) << "the bytes are kept as handed over";
    test::images::expectSamePixels(ImageCodec::decode(bytes), pixels, "stored file", QImage::Format_RGB32);

    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // The list has one entry per row, so equality also proves that the save made a single
    // revision.
    EXPECT_EQ(column(store, "SELECT width || 'x' || height || ' ' || sha256 FROM revisions"),
              QStringList{"301x97 " + digest});
    EXPECT_EQ(store.loadImage(item.id)->captureSource, source);
    EXPECT_EQ(filesBelow(root() + "/Staging"), QStringList{});
}

TEST_F(ImageStoreCaptureTest, BytesThatAreNotAWholePngOfThePixelsAreRefusedAndNothingIsWritten)
{
    const QImage pixels = test::images::distinctPixels(64, 40).convertToFormat(QImage::Format_RGB32);
    const QByteArray png = ImageCodec::encodePNG(pixels);
    // Writing to the copy detaches it, so png stays intact for the other cases. The XOR flips one
    // bit, so the byte is sure to change.
    QByteArray damaged = png;
    // A byte in the middle of the image data: the chunk's checksum no longer matches.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x20);
    // One row more than pixels has, 41 against 40; QImage::copy fills the part outside the source
    // with zero.
    QImage taller = pixels.copy(0, 0, 64, 41);
    // Wider than the codec's limit on an edge, though small in memory.
    QImage overlong(ImageCodec::maximumEdge + 1, 1, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so they need a value before encoding.
    overlong.fill(Qt::gray);
    struct Case {
        const char* label;
        CapturedImage capture;
    };
    // Cutting 20 bytes takes the 12-byte IEND chunk and the last 8 bytes of the chunk before it.
    const Case cases[] = {
        {"not an image", {.pixels = pixels, .size = pixels.size(), .png = "definitely not an image"}},
        {"no bytes", {.pixels = pixels, .size = pixels.size(), .png = {}}},
        {"cut short", {.pixels = pixels, .size = pixels.size(), .png = png.left(png.size() - 20)}},
        {"damaged", {.pixels = pixels, .size = pixels.size(), .png = damaged}},
        {"bytes after the end", {.pixels = pixels, .size = pixels.size(), .png = png + "tail"}},
        {"a PNG of other pixels",
         {.pixels = pixels, .size = pixels.size(), .png = ImageCodec::encodePNG(taller)}},
        {"a size not the pixels' own", {.pixels = pixels, .size = taller.size(), .png = png}},
        {"no pixels", {.pixels = QImage(), .size = QSize(), .png = png}},
        {"beyond the limits", captureOf(overlong)},
    };
    ImageStore store(root());
    for (const Case& c : cases) {
        try {
            // Getting past this call is the failure; ADD_FAILURE does not stop the loop, so the
            // remaining cases still run.
            store.saveImage(c.capture, kMay2024, std::nullopt);
            ADD_FAILURE() << c.label << " was stored";
        } catch (const ImageStoreError& error) {
            EXPECT_EQ(error.code(), ImageStoreError::Code::invalidImage) << c.label;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(root())) << "refused before the library was touched";
}
