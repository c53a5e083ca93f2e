/*
 * Drives an ImageStore over a library in a temporary folder and checks each call from up to three
 * sides: the StoredImage or error it answers with, the files found below the library root, and the
 * rows read back with plain SQL. Images arrive through saveImage, ingestImage or
 * saveWebpageCapture, and are then looked up, edited, trashed, searched or offered again. Refused
 * input is checked for its message and for what it left on disk or in the tables. Several tests
 * write to the database behind the store's back to reach states its own calls would not produce.
 */
#include "core/library/store/ImageStore.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/WebpageCaptureRequest.h"
#include "core/capture/CaptureSource.h"
#include "core/common/Uuid.h"
#include "core/image/ImageCodec.h"
#include "core/library/ImportSourceVersion.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/store/ImageIngest.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ImageStoreTestFiles.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessary;
using test::column;
using test::filesBelow;
using test::kMay2024;
using test::pngOf;
using test::writeFile;

namespace {

// GoogleTest builds a fresh fixture for every test, so each one starts with its own folder and no
// library from an earlier test.
class ImageStoreTest : public ::testing::Test {
protected:
    // Only a path: the undecodable-data test expects nothing to exist here after a refused save,
    // so the folder must not be created ahead of the store.
    QString root() const { return folder.file("Library"); }

    test::TemporaryFolder folder;
};

} // namespace

TEST_F(ImageStoreTest, IngestStoresTheBytesUnchangedUnderTheirId)
{
    ImageStore store(root());
    const QByteArray png = pngOf(64, 48);
    const StoredImage item = store.saveImage(png, "PNG", kMay2024, std::nullopt);

    // Names come back relative to the listed folder, so the "Originals/" prefix is put back before
    // comparing with the path held in the database.
    const QStringList files = filesBelow(root() + "/Originals");
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    const QString relativePath = "Originals/" + files[0];
    // The folders are the capture's year and month, and the name is 36 characters of upper-case
    // hex and dashes, the length of a UUID in text form.
    EXPECT_TRUE(QRegularExpression("^Originals/2024/05/[0-9A-F-]{36}\\.png$").match(relativePath).hasMatch())
        << relativePath.toStdString();
    // The file carries the item's id, not the revision's; the row checked further down holds both.
    EXPECT_EQ(QFileInfo(relativePath).completeBaseName(), item.id);
    EXPECT_EQ(item.url, root() + "/" + relativePath);
    EXPECT_EQ(item.width, 64);
    EXPECT_EQ(item.ocrState, OCRState::queued);

    QFile stored(item.url);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), png);

    // The digest comes from the system's sha256sum, so the stored value is compared with something
    // the store did not compute. The tool prints the digest, then spaces and the path, and
    // section(' ', 0, 0) keeps what stands before the first space.
    QProcess sha256sum;
    sha256sum.start("sha256sum", {item.url});
    ASSERT_TRUE(sha256sum.waitForFinished());
    const QString expectedDigest = QString::fromLatin1(sha256sum.readAllStandardOutput()).section(' ', 0, 0);
    // Comparing with a list of one entry also proves that a single save made exactly one revision.
    EXPECT_EQ(column(store, "SELECT id || ' ' || relativePath || ' ' || sha256 FROM revisions"),
              QStringList{item.revisionID.text() + " " + relativePath + " " + expectedDigest});
    EXPECT_EQ(column(store, "SELECT id FROM screenshots"), QStringList{item.id});
    EXPECT_EQ(filesBelow(root() + "/Staging"), QStringList{});
}

TEST_F(ImageStoreTest, ExtensionAndMonthFollowTheCaptureAndTheGivenName)
{
    ImageStore store(root());
    // Each pair is the extension handed in and the one expected on disk. JPG and Tiff are only
    // lower-cased, while gif and an empty name fall back to png. The data is a PNG in every case,
    // so the extension follows the given name and not the bytes.
    struct Case {
        const char* extension;
        const char* stored;
    };
    for (const Case c : {Case{"JPG", "jpg"}, Case{"gif", "png"}, Case{"", "png"}, Case{"Tiff", "tiff"}}) {
        // The red value is the length of the extension, so JPG and gif (both 3) produce the same
        // picture. The second save must still get a file of its own ending in .png, which shows
        // that saveImage does not merge equal images.
        const QByteArray png = pngOf(8, 8, qRgb(std::strlen(c.extension), 0, 0));
        const StoredImage item = store.saveImage(png, c.extension, kMay2024, std::nullopt);
        EXPECT_TRUE(item.url.toString().endsWith(QStringLiteral(".") + c.stored)) << c.extension;
        QFile file(item.url);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), png) << "bytes are never converted";
    }

    // 23:30 on the last day of a month, in the user's time zone, files under that month.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    // 1714534200 is 03:30 on 1 May in UTC and 23:30 on 30 April in New York, so a folder picked
    // from UTC would be 2024/05 and fail the check.
    const StoredImage late =
        store.saveImage(pngOf(8, 8), "png", Timestamp::fromUnixSeconds(1714534200), std::nullopt);
    // The zone belongs to the whole process, so it is put back right after the one save that needs
    // it, and tzset makes the C library read it again.
    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    tzset();
    EXPECT_TRUE(late.url.toString().contains("/Originals/2024/04/"))
        << late.url.toString().toStdString(); // 2024-04-30 23:30 EDT
}

TEST_F(ImageStoreTest, ImportedSourceVersionIsStoredOnce)
{
    ImageStore store(root());
    // The three parts are the folder's identity, the file's identity and the file's version.
    // Together they are the key under which an import counts as already done.
    const ImportSourceVersion source{"folder-identity", "file-7", "3"};
    const StoredImage first = store.ingestImage({.data = pngOf(10, 10),
                                                 .fileExtension = "png",
                                                 .capturedAt = kMay2024,
                                                 .source = source,
                                                 .title = "First"});
    // Picture and title differ from the first import but the key is the same, so the first item is
    // answered unchanged and the new bytes are not kept.
    const StoredImage second = store.ingestImage({.data = pngOf(11, 11),
                                                  .fileExtension = "png",
                                                  .capturedAt = kMay2024,
                                                  .source = source,
                                                  .title = "Second"});
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.title, "First");
    EXPECT_EQ(filesBelow(root() + "/Originals").size(), 1);
    EXPECT_EQ(store.importedOriginalURL(source), first.url);
    // Another version of the same file is a different key, so it counts as not imported yet.
    EXPECT_EQ(store.importedOriginalURL({"folder-identity", "file-7", "4"}), std::nullopt);

    // A damaged row that points outside the library is refused with the store's own words.
    store.prepare().database().write([&](SqliteConnection& c) {
        c.run("UPDATE revisions SET relativePath = '../elsewhere.png' WHERE screenshotID = ?", first.id);
    });
    try {
        store.importedOriginalURL(source);
        ADD_FAILURE() << "a path outside the library was answered";
    } catch (const ImageStoreError& error) {
        EXPECT_EQ(error.code(), ImageStoreError::Code::fileOutsideLibrary);
    }
}

TEST_F(ImageStoreTest, UndecodableDataWritesNothing)
{
    ImageStore store(root());
    try {
        store.saveImage("definitely not an image", "png", kMay2024, std::nullopt);
        FAIL() << "must be refused";
    } catch (const ImageStoreError& error) {
        EXPECT_EQ(error.message(), "The file is incomplete or could not be decoded as an image.");
    }
    // Neither the constructor nor a refused save creates the library folder, so decoding has to
    // come before the store prepares itself.
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(ImageStoreTest, FreeSpaceIsCheckedBeforeAnythingIsWritten)
{
    const QByteArray png = pngOf(32, 32);
    // The save asks for twice the size of the image plus 4,000,000 bytes; a PNG of 1,000 bytes
    // would need 4,002,000. The test tries one byte less and then exactly this amount.
    const qint64 needed = 2 * png.size() + 4'000'000;
    qint64 available = needed - 1;
    ImageStore::Options options;
    // Captured by reference, so raising the variable later changes what the store that is already
    // built sees.
    options.volumeCapacity = [&](const QString&) -> std::optional<qint64> { return available; };
    ImageStore store(root(), options);
    // Preparing first makes the isPrepared check below meaningful: it then shows that the failed
    // save did not throw the prepared state away.
    store.prepare();

    try {
        store.saveImage(png, "png", kMay2024, std::nullopt);
        FAIL() << "one byte short must fail";
    } catch (const LibraryMaintenanceError& error) {
        EXPECT_EQ(error.message(), "There is not enough free disk space to complete this operation.");
    }
    EXPECT_EQ(filesBelow(root() + "/Staging"), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(root() + "/Originals"));
    EXPECT_TRUE(store.isPrepared()) << "nothing was written, so nothing needs recovering";

    available = needed;
    EXPECT_NO_THROW(store.saveImage(png, "png", kMay2024, std::nullopt));
}

TEST_F(ImageStoreTest, WebpageCaptureIsCheckedAndStoredOnce)
{
    ImageStore store(root());
    // The id is given in lower case, and the import_sources row below holds it in upper case.
    const WebpageCaptureRequest request = WebpageCaptureRequest::make(
        "5d3c0b0e-1111-4222-8333-944455556666", "Docs", "https://example.com/docs", kMay2024);
    const StoredImage first = store.saveWebpageCapture(pngOf(20, 10), request);
    // The request's id serves as the file identity under "chrome-webpages" with version 1, so
    // sending the same request again finds the first item, just as a repeated import does.
    const StoredImage again = store.saveWebpageCapture(pngOf(20, 10), request);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(first.title, "Docs");
    EXPECT_EQ(first.sourceURL, "https://example.com/docs");
    EXPECT_EQ(first.captureSource, CaptureSource::chromeWebpage());
    EXPECT_EQ(
        column(store, "SELECT folderIdentity || ' ' || fileIdentity || ' ' || version FROM import_sources"),
        QStringList{"chrome-webpages 5D3C0B0E-1111-4222-8333-944455556666 1"});

    // A PNG header that declares 60,000 × 60,000 pixels, complete in structure.
    QByteArray oversized = pngOf(4, 4);
    // In a PNG the width and height are two four-byte big-endian numbers at offset 16, after the
    // 8-byte signature and the length and type of the first chunk. 0xea60 is 60,000, which breaks
    // both limits: the edge passes 50,000 and the area is 3.6 billion pixels.
    oversized.replace(16, 8, QByteArray::fromHex("0000ea600000ea60"));
    struct Case {
        WebpageCaptureRequest request;
        QByteArray png;
        const char* message;
    };
    const char* pageMessage =
        "The webpage title or URL is invalid. Open a normal HTTP or HTTPS webpage and try again.";
    const char* pngMessage = "Chrome returned an invalid or oversized PNG. The limit is 100 million pixels "
                             "and 50,000 pixels per edge.";
    // The title is set on a finished copy, so its 501 characters reach the store without passing
    // through make.
    WebpageCaptureRequest longTitle = request;
    longTitle.title = QString(501, QLatin1Char('t'));
    // The page cases reuse the id that is already stored, so they also prove that a request is
    // checked before an existing capture is answered. The PNG cases take new ids. Forty bytes hold
    // the signature and the whole 25-byte header chunk but only the start of the next one, so a
    // check of the header alone would accept them.
    const Case cases[] = {
        {WebpageCaptureRequest::make(request.id, "Page", "file:///etc/passwd", kMay2024), pngOf(4, 4),
         pageMessage},
        {WebpageCaptureRequest::make(request.id, "Page", "https://", kMay2024), pngOf(4, 4), pageMessage},
        {longTitle, pngOf(4, 4), pageMessage},
        {WebpageCaptureRequest::make(Uuid::newText(), "Page", "http://example.org", kMay2024), oversized,
         pngMessage},
        {WebpageCaptureRequest::make(Uuid::newText(), "Page", "http://example.org", kMay2024),
         pngOf(4, 4).left(40), pngMessage},
    };
    for (const Case& c : cases) {
        try {
            store.saveWebpageCapture(c.png, c.request);
            ADD_FAILURE() << "accepted " << c.request.url.toStdString();
        } catch (const ChromeBridgeError& error) {
            EXPECT_EQ(error.message(), c.message) << c.request.url.toStdString();
        }
    }
    // Only the capture saved at the top remains; none of the five refused cases added an item.
    EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"1"});
}

TEST_F(ImageStoreTest, ItemOperationsPrepareAndUseTheStoreClock)
{
    ManualClock clock(Timestamp::fromUnixSeconds(1'800'000'000));
    ImageStore::Options options;
    options.clock = &clock;
    ImageStore store(root(), options);
    // A lookup is the first call here, with no prepare before it: it prepares the library itself
    // and answers an unknown id with nullopt, not an error.
    EXPECT_EQ(store.loadImage("A0000000-0000-0000-0000-000000000000"), std::nullopt);
    EXPECT_TRUE(store.isPrepared());

    const StoredImage item = store.saveImage(pngOf(6, 6), "png", kMay2024, std::nullopt);
    store.updateMetadata(item.id, "Kept", true, QStringList{"one"}, QString("Code"), QString("note"));
    // The title and the flag are always written, while nullopt leaves a field as it was, so the
    // tags and the note from the call before survive.
    store.updateMetadata(item.id, "Renamed", false, std::nullopt, std::nullopt, std::nullopt);
    StoredImage loaded = *store.loadImage(item.id);
    EXPECT_EQ(loaded.title, "Renamed");
    EXPECT_EQ(loaded.tags, QStringList{"one"});
    EXPECT_EQ(loaded.notes, "note");

    store.setTrashed(item.id, true);
    // The time comes from the injected clock, which stands still unless moved, so it can be
    // compared exactly. It also shows that loadAll includes items in the Trash.
    EXPECT_EQ(store.loadAll().at(0).trashedAt, clock.now());
    // A text result for a trashed item is turned down with false, not an exception; the same call
    // is accepted once the item is restored.
    EXPECT_FALSE(store.recordOCRResult(item.id, item.revisionID.text(), "text", std::nullopt));
    store.setTrashed(item.id, false);
    EXPECT_TRUE(store.recordOCRResult(item.id, item.revisionID.text(), "recognised words", std::nullopt));
    EXPECT_EQ(store.loadImage(item.id)->ocrText, "recognised words");

    // Emptying the full-text table by hand leaves the item and its text in place, so a match
    // afterwards can only come from the rebuild.
    store.prepare().database().write([](SqliteConnection& c) { c.execute("DELETE FROM screenshot_fts"); });
    store.rebuildSearchIndex();
    EXPECT_EQ(column(store, "SELECT count(*) FROM screenshot_fts WHERE screenshot_fts MATCH 'recognised'"),
              QStringList{"1"});
}

TEST_F(ImageStoreTest, SearchRunsBesideTheStoreAndHonoursAStopRequest)
{
    ImageStore store(root());
    const StoredImage item = store.ingestImage(
        {.data = pngOf(6, 6), .fileExtension = "png", .capturedAt = kMay2024, .title = "Budget review"});
    const LibrarySearchRequest request{.query = "budget", .limit = 50};

    // The stop is requested before the search begins, so the outcome does not depend on timing.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(store.search(request, stopped.get_token()), CancelledError);

    // Without a token the same request runs to its end, and the lower-case query finds the
    // capitalised title.
    const QList<LibrarySearchResult> results = store.search(request);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].id(), item.id);
}
