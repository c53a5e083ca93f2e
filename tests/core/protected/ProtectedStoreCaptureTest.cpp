/*
 * Exercises taking images into the protected store: decoding, turning upright, thumbnails,
 * sealing, and moving items of the older inline layout to separate asset files. The fixture opens
 * a store whose clock and free space the tests control, and captures go through saveCapture with
 * the open token. Results are read back with loadBundle and imageData. Where a capture is refused
 * or repeated, a snapshot of the folder's contents from before is compared with one from after, to
 * prove that nothing was written.
 */
#include "ProtectedStoreFixture.h"

#include "core/bridge/ChromeBridgeError.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/ImageStoreError.h"
#include "support/FileModes.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"

#include <QImage>

namespace tessary::test {
namespace {

using Code = ProtectedError::Code;

// Differs from the date in pageRequest, so a test can tell whether an item took its time from the
// clock or from the request.
const Timestamp kCaptureClock = Timestamp::fromUnixSeconds(1'750'000'000);

// The format is forced to PNG, so other data leaves a null image of size 0 by 0 and the size
// checks fail.
QImage decodedOf(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes, "PNG");
    return image;
}

bool isPngData(const QByteArray& bytes)
{
    return bytes.startsWith("\x89PNG\r\n\x1a\n");
}

// The id is plain text, not a QUuid, so that tests can also pass ids the store must refuse.
WebpageCaptureRequest pageRequest(const QString& id)
{
    return WebpageCaptureRequest{.id = id,
                                 .title = "Quarterly report",
                                 .url = "https://example.com/report?q=1",
                                 .createdAt = Timestamp::fromUnixSeconds(1'710'000'000)};
}

class ProtectedStoreCapture : public ProtectedStoreTest {
protected:
    void SetUp() override
    {
        // The capacity function reads the member on every call, so a test can change the free
        // space after the store has been opened.
        setUpAndOpen({.volumeCapacity = [this](const QString&) { return available; }, .clock = &clock});
    }

    // Passes no capture source. For a page capture the store has to fill that in from the request.
    ProtectedScreenshot capture(const QByteArray& image,
                                const std::optional<WebpageCaptureRequest>& request = {})
    {
        return store->saveCapture(image, *token, request, std::nullopt);
    }

    // Large enough that the space check stays out of the way until a test lowers it.
    std::optional<qint64> available = 50'000'000'000;
    ManualClock clock{kCaptureClock};
};

TEST_F(ProtectedStoreCapture, AScreenCaptureIsStoredAsSealedPngAssetsWithAThumbnailOfAtMost640Pixels)
{
    struct Case {
        int width, height;
        QSize thumbnail;
    };
    // The longer side is brought down to 640 and the other follows: 2000 * 640 / 3000 is 426.67,
    // rounded to 427. The 300 by 200 image is already small enough and must not be enlarged.
    for (const Case c :
         {Case{3000, 2000, {640, 427}}, Case{4000, 3000, {640, 480}}, Case{300, 200, {300, 200}}}) {
        SCOPED_TRACE(c.width);
        // Given without a page request, so the source is stored as passed while sourceURL stays
        // empty.
        const CaptureSource source = CaptureSource::chromeWebpage();
        const ProtectedScreenshot saved =
            store->saveCapture(pngOf(c.width, c.height, qRgb(200, 30, 60)), *token, std::nullopt, source);
        EXPECT_EQ(saved.title, "Protected screenshot");
        EXPECT_EQ(saved.createdAt, kCaptureClock);
        EXPECT_EQ(saved.width, c.width);
        EXPECT_EQ(saved.height, c.height);
        EXPECT_EQ(saved.ocrState, "queued");
        EXPECT_EQ(saved.captureSource, source);
        EXPECT_EQ(saved.sourceURL, std::nullopt);

        const ProtectedBundle bundle = store->loadBundle(saved.id, *token);
        ASSERT_TRUE(bundle.assetID.has_value());
        EXPECT_TRUE(bundle.image.isEmpty() && bundle.thumbnail.isEmpty());
        EXPECT_EQ(bundle.generation, 0);
        EXPECT_EQ(bundle.parentRevisionID, std::nullopt);
        EXPECT_EQ(bundle.metadata, saved);

        // The flag picks the thumbnail when true and the full image when false.
        const QByteArray image = store->imageData(saved.id, false, *token);
        const QByteArray thumbnail = store->imageData(saved.id, true, *token);
        EXPECT_TRUE(isPngData(image) && isPngData(thumbnail));
        EXPECT_EQ(decodedOf(image).size(), QSize(c.width, c.height));
        EXPECT_EQ(decodedOf(thumbnail).size(), c.thumbnail);
        EXPECT_EQ(decodedOf(thumbnail).pixel(5, 5), qRgb(200, 30, 60));
        // On disk the pixels are sealed, 28 bytes longer than what they hold.
        EXPECT_EQ(QFileInfo(store->assetURL(*bundle.assetID, false)).size(), image.size() + 28);
        // Compares whole files, so it shows that no file consists of just the plain PNG.
        EXPECT_FALSE(snapshotBelow(root()).values().contains(image));
    }
    EXPECT_TRUE(entriesNotPrivate(root()).isEmpty()) << entriesNotPrivate(root()).join(", ").toStdString();
}

TEST_F(ProtectedStoreCapture, ACameraTurnedJpegIsStoredUpright)
{
    // Stored sideways: red on the left, blue on the right; orientation 6 turns it a quarter clockwise, so
    // the upright picture is red on top.
    QImage sideways(60, 40, QImage::Format_RGB888);
    // Blue everywhere first, then the left 30 of 60 columns are painted red.
    sideways.fill(Qt::blue);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x)
            sideways.setPixel(x, y, qRgb(255, 0, 0));
    const QByteArray jpeg = images::jpegBytes(sideways, 95, images::exifWithOrientation(6, false));

    const ProtectedScreenshot saved = capture(jpeg);
    EXPECT_EQ(saved.width, 40);
    EXPECT_EQ(saved.height, 60);
    const QImage upright = decodedOf(store->imageData(saved.id, false, *token));
    ASSERT_EQ(upright.size(), QSize(40, 60));
    // After the turn the colours meet at row 30, so rows 10 and 50 lie well inside each half. JPEG
    // loses some colour, hence limits of 200 and 60 instead of exact values.
    EXPECT_GT(qRed(upright.pixel(20, 10)), 200);
    EXPECT_LT(qBlue(upright.pixel(20, 10)), 60);
    EXPECT_GT(qBlue(upright.pixel(20, 50)), 200);
    EXPECT_LT(qRed(upright.pixel(20, 50)), 60);
}

TEST_F(ProtectedStoreCapture, ImagesThatCannotBeTakenInWriteNothing)
{
    const QMap<QString, QByteArray> before = snapshotBelow(root());
    // One byte over the limit is refused with the store's own code, whereas data within the limit
    // that cannot be decoded raises ImageStoreError.
    EXPECT_EQ(protectedCodeOf([&] { capture(QByteArray(100'000'001, '\0')); }), Code::invalidImage);
    // Written as try and catch because the message is checked, not only the type.
    try {
        capture({});
        ADD_FAILURE() << "empty data was taken in";
    } catch (const ImageStoreError& error) {
        EXPECT_EQ(error.message(), "The file is incomplete or could not be decoded as an image.");
    }
    // The first 60 bytes still carry the PNG signature, so recognising the format is not enough;
    // the data must decode.
    EXPECT_THROW(capture(pngOf(40, 30).first(60)), ImageStoreError);

    // Exactly the limit reaches the decoder, which refuses what is not an image.
    EXPECT_THROW(capture(QByteArray(100'000'000, '\0')), ImageStoreError);
    EXPECT_EQ(snapshotBelow(root()), before);
}

TEST_F(ProtectedStoreCapture, TooLittleSpaceGivesTheMaintenanceErrorAndWritesNothing)
{
    const QMap<QString, QByteArray> before = snapshotBelow(root());
    // This equals the fixed reserve alone, so even a tiny image needs more than there is.
    available = 4'000'000;
    EXPECT_THROW(capture(pngOf(64, 64)), LibraryMaintenanceError);
    EXPECT_EQ(snapshotBelow(root()), before);

    // Both files twice over and 4,000,000 bytes more: 26,000,000 for 10,000,000 and 1,000,000.
    const QByteArray image(10'000'000, 'i');
    const QByteArray thumbnail(1'000'000, 't');
    // One byte short of the need: 2 * (10,000,000 + 1,000,000) + 4,000,000 is 26,000,000. Having
    // exactly that much, as below, must suffice.
    available = 25'999'999;
    // writeAssets does not decode what it is given, which allows filler bytes of exact sizes here.
    EXPECT_THROW(store->writeAssets(image, thumbnail, QUuid::createUuid(), *token), LibraryMaintenanceError);
    EXPECT_EQ(snapshotBelow(root()), before);
    available = 26'000'000;
    const QUuid assetID = QUuid::createUuid();
    store->writeAssets(image, thumbnail, assetID, *token);
    EXPECT_EQ(QFileInfo(store->assetURL(assetID, false)).size(), 10'000'028);
    EXPECT_EQ(QFileInfo(store->assetURL(assetID, true)).size(), 1'000'028);
}

TEST_F(ProtectedStoreCapture, APageCaptureTakesItsRequestAndARepeatAnswersTheStoredItem)
{
    const QUuid id = QUuid::createUuid();
    // The lower-case id must lead to the same item and file name as the usual spelling.
    const ProtectedScreenshot saved = capture(pngOf(80, 60), pageRequest(Uuid::text(id).toLower()));
    EXPECT_EQ(saved.id, id);
    EXPECT_EQ(saved.title, "Quarterly report");
    EXPECT_EQ(saved.createdAt, Timestamp::fromUnixSeconds(1'710'000'000));
    EXPECT_EQ(saved.sourceURL, "https://example.com/report?q=1");
    EXPECT_EQ(saved.captureSource, CaptureSource::chromeWebpage());
    EXPECT_TRUE(QFileInfo::exists(at(itemName(id))));

    const QMap<QString, QByteArray> before = snapshotBelow(root());
    // The repeat brings other pixels, 10 by 10 instead of 80 by 60. The stored item is still
    // returned and the new image is dropped.
    EXPECT_EQ(capture(pngOf(10, 10), pageRequest(Uuid::text(id))), saved);
    EXPECT_EQ(snapshotBelow(root()), before);
}

TEST_F(ProtectedStoreCapture, ARepeatedPageOfAnOlderLayoutItemIsMovedToAssetsFirst)
{
    const ProtectedBundle older = inlineBundle(QUuid::createUuid(), 3);
    // Written straight to disk, so that the store meets a record of the older layout.
    writeSealedRecord(older, itemName(older.metadata.id));
    const ProtectedScreenshot answered = capture(pngOf(10, 10), pageRequest(Uuid::text(older.metadata.id)));
    EXPECT_EQ(answered, older.metadata);

    const ProtectedBundle migrated = store->loadBundle(older.metadata.id, *token);
    ASSERT_TRUE(migrated.assetID.has_value());
    // Migration counts as a new revision: the generation goes from 3 to 4 and the former revision
    // becomes the parent.
    EXPECT_EQ(migrated.generation, 4);
    EXPECT_EQ(migrated.parentRevisionID, older.revisionID);
    EXPECT_TRUE(migrated.image.isEmpty() && migrated.thumbnail.isEmpty());
    // The pixels are those of the older record, not the 10 by 10 image that came with the repeated
    // request.
    EXPECT_EQ(store->imageData(older.metadata.id, false, *token), older.image);
    EXPECT_EQ(store->imageData(older.metadata.id, true, *token), older.thumbnail);
    EXPECT_TRUE(store->referencedAssetIDs().contains(*migrated.assetID));
}

TEST_F(ProtectedStoreCapture, PageRequestsThatCannotNameAFileAreRefused)
{
    const QMap<QString, QByteArray> before = snapshotBelow(root());
    // The id becomes part of a file name, so anything that is not a UUID is refused before a path
    // is built from it.
    for (const QString& id : {QString("../../Items/x"), QString("not-a-uuid"), QString()}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_THROW(capture(pngOf(10, 10), pageRequest(id)), ChromeBridgeError);
    }
    // The id is valid here, leaving the address as the only reason to refuse.
    WebpageCaptureRequest local = pageRequest(Uuid::newText());
    local.url = "file:///etc/passwd";
    EXPECT_THROW(capture(pngOf(10, 10), local), ChromeBridgeError);
    EXPECT_EQ(snapshotBelow(root()), before);

    // An unreadable record under the requested id refuses the capture and saves nothing new.
    const QUuid damaged = QUuid::createUuid();
    writeFile(at(itemName(damaged)), QByteArray(64, 'x'));
    // Taken after the damaged file is planted, so the comparison also shows that the file is
    // neither repaired nor removed.
    const QMap<QString, QByteArray> withDamaged = snapshotBelow(root());
    EXPECT_EQ(protectedCodeOf([&] { capture(pngOf(10, 10), pageRequest(Uuid::text(damaged))); }),
              Code::invalidStore);
    EXPECT_EQ(snapshotBelow(root()), withDamaged);
}

TEST_F(ProtectedStoreCapture, OlderLayoutPixelsAreReadInlineAndMigratedOnce)
{
    const ProtectedBundle older = inlineBundle(QUuid::createUuid());
    writeSealedRecord(older, itemName(older.metadata.id));
    EXPECT_EQ(store->imageData(older.metadata.id, false, *token), older.image);
    EXPECT_EQ(store->imageData(older.metadata.id, true, *token), older.thumbnail);
    // With false as the last argument the item is returned but stays inline, so no Assets folder
    // appears.
    EXPECT_EQ(store->migrateScreenshot(older.metadata.id, *token, false), older.metadata);
    EXPECT_FALSE(QFileInfo::exists(at("Assets")));

    EXPECT_EQ(store->migrateScreenshot(older.metadata.id, *token, true), older.metadata);
    const QMap<QString, QByteArray> migrated = snapshotBelow(root());
    EXPECT_EQ(QDir(at("Assets")).entryList(QDir::Files).size(), 2);
    // A second migration must change nothing on disk, so it may not add a revision or write new
    // assets.
    EXPECT_EQ(store->migrateScreenshot(older.metadata.id, *token, true), older.metadata);
    EXPECT_EQ(snapshotBelow(root()), migrated);
}

TEST_F(ProtectedStoreCapture, AnAssetSealedForAnotherKindOrAssetDoesNotOpen)
{
    const ProtectedScreenshot saved = capture(pngOf(30, 20));
    const QUuid assetID = *store->loadBundle(saved.id, *token).assetID;
    // QFile::copy does not overwrite an existing file, so the thumbnail has to go first.
    QFile::remove(store->assetURL(assetID, true));
    QFile::copy(store->assetURL(assetID, false), store->assetURL(assetID, true));
    // The copied file is a complete, undamaged seal, but it was made for the full image. It must
    // fail to open as a thumbnail, which shows that the kind is bound into the seal.
    EXPECT_EQ(protectedCodeOf([&] { store->imageData(saved.id, true, *token); }), Code::invalidStore);
    EXPECT_FALSE(store->imageData(saved.id, false, *token).isEmpty());
}

} // namespace
} // namespace tessary::test
