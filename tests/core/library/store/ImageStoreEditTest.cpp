/*
 * Runs ImageStore's edit saves on a library in a temporary folder and checks the outcome from
 * several sides: SQL on the database, the files in Staging and Revisions, and the decoded pixels.
 * A save goes from a journal through a staged PNG and a promoted file to committed rows, and the
 * phase observer lets a test step in between. For crashes, a child process kills itself at a
 * chosen phase, and a new store opened on the same root then has to finish or drop the edit. The
 * child must be dead, and earlier stores closed, before that new store opens.
 */
#include "core/common/Uuid.h"
#include "core/editing/EditManifest.h"
#include "core/editing/ImageEditError.h"
#include "core/editing/ImageRenderer.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ChildProcess.h"
#include "support/ImageFixtures.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>

using namespace tessary;
using test::column;
using test::filesBelow;
using test::inChildProcess;
using test::kMay2024;
using test::pngOf;
using test::writeFile;
namespace images = tessary::test::images;

namespace {

using Kind = ImageAnnotation::Kind;

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// with the expected bytes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the smallest recipe that changes pixels: one redact annotation with empty text, and no
// crop.
ImageEditRecipe redaction(QPointF start, QPointF end)
{
    return ImageEditRecipe{{ImageAnnotation{Kind::redact, start, end, QString()}}, std::nullopt};
}

class ImageStoreEdit : public ::testing::Test {
protected:
    QString root() const { return folder.file("Library"); }
    // Without a name this is the Staging folder itself, with one it is the path of an entry in it.
    QString staging(const QString& name = {}) const
    {
        return root() + "/Staging" + (name.isEmpty() ? "" : "/" + name);
    }
    // Files and rows agree: each revision row has its file, each file in Revisions has its row.
    void expectRevisionFilesMatchRows(ImageStore& store)
    {
        QStringList rows =
            column(store, "SELECT relativePath FROM revisions WHERE relativePath LIKE 'Revisions/%'");
        // The query has no ORDER BY and list comparison depends on order, so the rows are sorted
        // before they meet the file list.
        rows.sort();
        QStringList files;
        // Names come back relative to Revisions, so the folder is put in front to match the form
        // of relativePath in the database.
        for (const QString& name : filesBelow(root() + "/Revisions"))
            files.append("Revisions/" + name);
        EXPECT_EQ(files, rows);
        for (const QString& path : rows) {
            // The path was just read from this table, so the result has at least one entry and
            // taking the first is valid.
            const QString digest =
                column(store, "SELECT sha256 FROM revisions WHERE relativePath = '" + path + "'")[0];
            // The digest is computed again from the bytes on disk, which also catches a file with
            // the right name and the wrong content.
            EXPECT_EQ(sha256Hex(readFile(root() + "/" + path)), digest) << path.toStdString();
        }
    }

    test::TemporaryFolder folder;
};

// Saves an edit in a child process killed with SIGKILL the moment the save reaches `phase`, or right
// after it returns when there is no phase.
void editAndDieAt(const QString& root, std::optional<IngestPhase> phase, const QString& id,
                  const QString& base, const ImageEditRecipe& recipe)
{
    const int status = inChildProcess([&] {
        ImageStore::Options options;
        // The phase is captured by value. An empty optional equals no phase, so without one the
        // observer lets the save run through and the raise after it ends the process.
        options.imageEditPhaseObserver = [phase](IngestPhase reached) {
            // SIGKILL cannot be caught, so no destructor or cleanup runs and the library stays
            // exactly as it was at this phase.
            if (reached == phase)
                ::raise(SIGKILL);
        };
        ImageStore store(root, options);
        store.saveEditedImage(id, base, recipe);
        ::raise(SIGKILL);
        // Not reached, because the raise above ends the process; the lambda still needs its int
        // result.
        return 0;
    });
    // In a helper, ASSERT leaves the helper and not the calling test, which goes on with its own
    // checks.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

} // namespace

TEST_F(ImageStoreEdit, RedactionBecomesTheActiveRevisionAndTheOriginalStays)
{
    ImageStore store(root());
    const QByteArray original = pngOf(100, 80, qRgb(200, 180, 20));
    const StoredImage item = store.saveImage(original, "png", kMay2024, std::nullopt);
    const ImageEditRecipe recipe = redaction({10.5, 20.2}, {40.1, 30});

    // The base revision is passed in lower case on purpose: the save has to match it with the
    // active revision whatever its letter case.
    const StoredImage saved = store.saveEditedImage(item.id, item.revisionID.text().toLower(), recipe);
    const QString rev = saved.revisionID.text();
    EXPECT_NE(rev, item.revisionID);
    EXPECT_TRUE(Uuid::isCanonicalText(rev));
    EXPECT_EQ(saved.id, item.id);
    // The file is named after the new revision and not after the item, so revisions of one item do
    // not overwrite each other.
    EXPECT_EQ(saved.url, root() + "/Revisions/" + rev + ".png");
    EXPECT_EQ(QSize(int(saved.width), int(saved.height)), QSize(100, 80));
    EXPECT_EQ(column(store, "SELECT activeRevisionID FROM screenshots"), QStringList{rev});
    // In SQL, joining with a NULL gives NULL, so a missing parent or size would spoil the whole
    // string and fail the comparison.
    EXPECT_EQ(column(store, "SELECT relativePath || ' ' || parentRevisionID || ' ' || width || 'x' || height "
                            "FROM revisions WHERE id = '" +
                                rev + "'"),
              QStringList{"Revisions/" + rev + ".png " + item.revisionID.text() + " 100x80"});
    // The recipe is kept with the fractions it was given, not rounded to pixels, and an absent
    // crop leaves no key in the JSON.
    EXPECT_EQ(
        column(store, "SELECT editRecipe FROM revisions WHERE id = '" + rev + "'"),
        QStringList{R"({"annotations":[{"kind":"redact","start":[10.5,20.2],"end":[40.1,30],"text":""}]})"});
    // An edit changes what text can be read in the picture, so the new revision gets a recognition
    // job of its own.
    EXPECT_EQ(column(store, "SELECT state FROM ocr_jobs WHERE revisionID = '" + rev + "'"),
              QStringList{"pending"});
    EXPECT_EQ(readFile(item.url), original) << "the original is untouched";
    EXPECT_EQ(filesBelow(staging()), QStringList{});
    expectRevisionFilesMatchRows(store);

    // A fixed pixel format makes the comparison with QRgb values below exact, whatever format the
    // decoder chose.
    const QImage pixels = ImageCodec::decode(readFile(saved.url)).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            // Edges are rounded outwards so that no partly covered pixel shows through: 10.5 to
            // 40.1 covers columns 10 to 40, and 20.2 to 30 covers rows 20 to 29. Row 30 stays
            // clear because the rectangle ends exactly on its upper edge.
            const bool covered = x >= 10 && x <= 40 && y >= 20 && y <= 29;
            // ASSERT stops at the first wrong pixel instead of reporting up to 8000 of them.
            ASSERT_EQ(pixels.pixel(x, y), covered ? 0xff000000 : qRgb(200, 180, 20)) << x << "," << y;
        }

    // A second edit starts from the first one's pixels and names it as its parent.
    const StoredImage again = store.saveEditedImage(item.id, rev, {{}, QRectF(-10, -10, 50, 50)});
    // The crop runs from -10 to 40 both ways and is cut to the picture, which leaves 0 to 40, so
    // 40 by 40 pixels.
    EXPECT_EQ(QSize(int(again.width), int(again.height)), QSize(40, 40));
    EXPECT_EQ(
        column(store, "SELECT parentRevisionID FROM revisions WHERE id = '" + again.revisionID.text() + "'"),
        QStringList{rev});
    const QImage cropped = ImageCodec::decode(readFile(again.url)).convertToFormat(QImage::Format_ARGB32);
    // The second recipe has no annotations, so black here can only come from the first edit's
    // pixels. The clipped crop starts at 0,0, so the point has the same coordinates in both
    // pictures.
    EXPECT_EQ(cropped.pixel(15, 25), 0xff000000u);
    EXPECT_EQ(cropped.pixel(5, 5), qRgb(200, 180, 20));
    // The stored crop is the one asked for, as origin and size, not the clipped 40 by 40 area.
    EXPECT_EQ(column(store, "SELECT editRecipe FROM revisions WHERE id = '" + again.revisionID.text() + "'"),
              QStringList{R"({"annotations":[],"crop":[[-10,-10],[50,50]]})"});
}

TEST_F(ImageStoreEdit, OriginalsOfEveryFormatAreEditedUpright)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* extension;
    };
    std::vector<Case> cases = {
        {"PNG", images::pngOf(images::quadrants()), "png"},
        // Stored 48 × 32, shown turned a quarter clockwise: 32 × 48 upright.
        {"rotated JPEG", images::jpegBytes(images::quadrants(), 95, images::exifWithOrientation(6, false)),
         "jpg"},
    };
    // Without a HEIC writer the test fails rather than passing with less coverage, but the failure
    // is not fatal, so the other formats are still checked.
    if (images::canWriteHeic())
        cases.push_back({"rotated HEIC", images::heicBytes({images::quadrants()}, 6), "heic"});
    else
        ADD_FAILURE() << "libheif cannot write HEIC here";

    ImageStore store(root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredImage item = store.saveImage(c.bytes, c.extension, kMay2024, std::nullopt);
        // The decoded original serves as the reference for both the size and the colours of the
        // edited picture.
        const QImage upright = ImageCodec::decode(c.bytes).convertToFormat(QImage::Format_ARGB32);
        // The redaction covers the upright picture's top-left quarter, in upright coordinates.
        const QRect quarter(0, 0, upright.width() / 2, upright.height() / 2);
        // QRect::right() and bottom() name the last pixel inside, so one is added to reach the
        // edge. For 32 by 48 the quarter is 16 by 24 and right() is 15, while the redaction has to
        // end at 16,24.
        const StoredImage saved = store.saveEditedImage(
            item.id, item.revisionID.text(),
            redaction(quarter.topLeft(), QPointF(quarter.right() + 1, quarter.bottom() + 1)));
        EXPECT_EQ(QSize(int(saved.width), int(saved.height)), upright.size());
        const QImage pixels = ImageCodec::decode(readFile(saved.url)).convertToFormat(QImage::Format_ARGB32);
        // Colours are sampled by position, so the comparison makes sense only if the sizes agree.
        ASSERT_EQ(pixels.size(), upright.size());
        const std::array<QRgb, 4> expected = images::quadrantColours(upright);
        const std::array<QRgb, 4> actual = images::quadrantColours(pixels);
        // The first entry is the top-left quarter. It must be exactly black, which also shows that
        // the redaction was placed after the picture was turned.
        EXPECT_EQ(actual[0], 0xff000000u);
        // The three quarters outside the redaction are compared with a tolerance of 2 instead of
        // exactly.
        for (int i = 1; i < 4; ++i)
            EXPECT_TRUE(images::closeTo(actual[i], expected[i], 2)) << i;
        EXPECT_EQ(readFile(item.url), c.bytes);
        // An edit is stored as PNG whatever the format of the original, which keeps its own bytes
        // as checked above.
        EXPECT_TRUE(saved.url.toString().endsWith(".png"));
    }
}

TEST_F(ImageStoreEdit, StaleItemsAreRefusedBeforeAnythingIsWritten)
{
    ImageStore store(root());
    const StoredImage item = store.saveImage(pngOf(20, 20), "png", kMay2024, std::nullopt);
    // The same picture is saved three times and still makes three items with a revision apiece,
    // which is where the count of 3 below comes from.
    const StoredImage trashed = store.saveImage(pngOf(20, 20), "png", kMay2024, std::nullopt);
    store.setTrashed(trashed.id, true);
    const StoredImage video = store.saveImage(pngOf(20, 20), "png", kMay2024, std::nullopt);
    // The kind is changed directly in the database, which gives a video item without needing a
    // real movie.
    store.prepare().database().write([&](SqliteConnection& c) {
        c.run("UPDATE screenshots SET mediaKind = 'video' WHERE id = ?", video.id);
    });
    // Each case breaks one condition and keeps the rest valid: the first pairs a real item with an
    // unknown revision, the last an unknown item with a real revision.
    const struct {
        const char* name;
        QString id, base;
    } cases[] = {
        {"another revision is active", item.id, Uuid::newText()},
        {"in the trash", trashed.id, trashed.revisionID.text()},
        {"a recording", video.id, video.revisionID.text()},
        {"no such item", Uuid::newText(), item.revisionID.text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            store.saveEditedImage(c.id, c.base, redaction({1, 1}, {5, 5}));
            // Reached only if the save did not throw. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "saved";
        } catch (const ImageEditError& error) {
            EXPECT_EQ(error.code(), ImageEditError::Code::staleRevision);
        }
        EXPECT_EQ(filesBelow(staging()), QStringList{});
        // Still the three originals: a refused edit adds no row.
        EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"3"});
        // A refusal before writing leaves nothing to recover, so the store stays prepared, unlike
        // after a failure late in a save.
        EXPECT_TRUE(store.isPrepared());
    }

    // The renderer's refusal also comes before any write.
    EXPECT_THROW(store.saveEditedImage(item.id, item.revisionID.text(), redaction({30, 30}, {40, 40})),
                 ImageEditError);
    // The annotation from 30 to 40 lay wholly outside the 20 by 20 picture. Refusing it has to
    // leave Staging empty as well.
    EXPECT_EQ(filesBelow(staging()), QStringList{});
}

TEST_F(ImageStoreEdit, NeedsTwiceThePngAndFourMegabytesFree)
{
    // Captured by reference below, so each assignment takes effect at the next save. It starts
    // empty, meaning the capacity is unknown, and the original is still saved.
    std::optional<qint64> capacity;
    ImageStore::Options options;
    options.volumeCapacity = [&](const QString&) { return capacity; };
    ImageStore store(root(), options);
    const QByteArray original = ImageCodec::encodePNG(images::distinctPixels(60, 40));
    const StoredImage item = store.saveImage(original, "png", kMay2024, std::nullopt);
    const ImageEditRecipe recipe = redaction({1, 1}, {9, 9});
    // Rendering the same recipe here gives the size of the PNG the save will write, provided that
    // rendering is repeatable. A PNG of 5,000 bytes, for example, would need 4,010,000 bytes free.
    const qint64 needed = 2 * ImageRenderer::render(original, recipe).size() + 4'000'000;

    // One byte too few must be refused, and the exact amount further down must be enough, so the
    // limit itself is allowed.
    capacity = needed - 1;
    EXPECT_THROW(store.saveEditedImage(item.id, item.revisionID.text(), recipe), LibraryMaintenanceError);
    EXPECT_EQ(filesBelow(staging()), QStringList{});
    // Saving the original did not make this folder either, so its absence shows that the refused
    // edit got no further than the space check.
    EXPECT_FALSE(QDir(root() + "/Revisions").exists());
    capacity = needed;
    EXPECT_NO_THROW(store.saveEditedImage(item.id, item.revisionID.text(), recipe));
}

TEST_F(ImageStoreEdit, ItemTrashedDuringTheSaveKeepsItsShownRevision)
{
    // Empty at first, so the observer does nothing until the test fills it in. It is declared
    // before the store, whose options refer to it.
    std::function<void()> beforeCommit;
    ImageStore::Options options;
    options.imageEditPhaseObserver = [&](IngestPhase phase) {
        // At this phase the PNG is already in Revisions but its rows are not committed, the last
        // point at which another writer can still change the item.
        if (phase == IngestPhase::pixelsPromoted && beforeCommit)
            beforeCommit();
    };
    ImageStore store(root(), options);
    const StoredImage item = store.saveImage(pngOf(20, 20), "png", kMay2024, std::nullopt);
    // Another writer trashes the item between the checks and the commit.
    beforeCommit = [&] {
        // The change goes through a connection of its own, as from another process. SQLite allows
        // one writer at a time, so this relies on the save holding no write transaction at this
        // phase.
        ScreenshotRepository(root() + "/library.sqlite").database().write([&](SqliteConnection& c) {
            c.run("UPDATE screenshots SET trashedAt = 1 WHERE id = ?", item.id);
        });
    };
    try {
        store.saveEditedImage(item.id, item.revisionID.text(), redaction({1, 1}, {5, 5}));
        ADD_FAILURE() << "saved";
    } catch (const ImageEditError& error) {
        EXPECT_EQ(error.code(), ImageEditError::Code::staleRevision);
    }
    // The save failed after it had written files, so the store no longer counts as prepared.
    EXPECT_FALSE(store.isPrepared());
    // Cleared so that no later phase report trashes the item again.
    beforeCommit = nullptr;
    EXPECT_EQ(column(store, "SELECT activeRevisionID FROM screenshots"), QStringList{item.revisionID.text()});
    EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"2"})
        << "the new row stays, inactive";
    // The caller never received the new revision's id, so its job is found as the one that does
    // not belong to the original.
    EXPECT_EQ(
        column(store, "SELECT state FROM ocr_jobs WHERE revisionID <> '" + item.revisionID.text() + "'"),
        QStringList{"cancelled"});
    EXPECT_EQ(filesBelow(staging()), QStringList{});
    // The promoted PNG stays together with its inactive row, so files and rows still agree.
    expectRevisionFilesMatchRows(store);
}

TEST_F(ImageStoreEdit, KilledSaveLeavesTheCaptureUnchangedOrWithExactlyTheNewRevision)
{
    struct Case {
        const char* name;
        std::optional<IngestPhase> phase;
        // Whether the edit must be there after the next open.
        bool saved;
    };
    // The staged PNG is the turning point. With the journal alone there are no pixels to restore,
    // so the edit is dropped; from pixelsStaged on, the next open can finish it.
    const Case cases[] = {
        {"journal written", IngestPhase::journalWritten, false},
        {"pixels staged", IngestPhase::pixelsStaged, true},
        {"pixels promoted", IngestPhase::pixelsPromoted, true},
        {"rows committed", IngestPhase::metadataCommitted, true},
        {"returned", std::nullopt, true},
    };
    const QByteArray original = pngOf(64, 48, qRgb(9, 99, 199));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same root, so each one starts by removing what the last one left.
        QDir(root()).removeRecursively();
        StoredImage item;
        {
            // The scope closes this store before the child process opens the same library.
            ImageStore first(root());
            item = first.saveImage(original, "png", kMay2024, std::nullopt);
        }
        editAndDieAt(root(), c.phase, item.id, item.revisionID.text(), redaction({2, 2}, {30, 20}));
        // A save that returned is not expected to leave a journal, so the check covers just the
        // interrupted ones.
        if (c.phase) {
            EXPECT_EQ(filesBelow(staging()).filter(".edit.json").size(), 1)
                << "the journal outlives the crash";
        }

        ImageStore store(root());
        // Loading comes before the checks so that recovery has run by the time the warnings and
        // Staging are looked at.
        const std::optional<StoredImage> after = store.loadImage(item.id);
        EXPECT_TRUE(store.recoveryWarnings().isEmpty()) << store.recoveryWarnings().join("; ").toStdString();
        EXPECT_EQ(filesBelow(staging()), QStringList{});
        ASSERT_TRUE(after);
        EXPECT_EQ(readFile(item.url), original);
        expectRevisionFilesMatchRows(store);
        // An original has no parent, so this query finds the edits alone.
        const QStringList edits =
            column(store, "SELECT id FROM revisions WHERE parentRevisionID IS NOT NULL");
        if (c.saved) {
            // Exactly one, since finishing the edit must not record it twice. ASSERT also guards
            // the access to the first entry below.
            ASSERT_EQ(edits.size(), 1);
            EXPECT_EQ(after->revisionID, edits[0]);
            const QImage pixels =
                ImageCodec::decode(readFile(after->url)).convertToFormat(QImage::Format_ARGB32);
            // The point 10,10 lies inside the redaction from 2,2 to 30,20.
            EXPECT_EQ(pixels.pixel(10, 10), 0xff000000u);
        } else {
            EXPECT_EQ(edits, QStringList{});
            EXPECT_EQ(after->revisionID, item.revisionID);
        }
        // Opening again finds nothing left to do.
        ImageStore again(root());
        EXPECT_EQ(again.loadImage(item.id)->revisionID, after->revisionID);
    }
}

TEST_F(ImageStoreEdit, JournalOfADeletedItemOrRevisionIsDroppedWithoutRecordingIt)
{
    // A deletion may name the whole item or just the new revision, and either one must stop
    // recovery from bringing the edit back.
    for (const char* kind : {"screenshot", "revision"}) {
        SCOPED_TRACE(kind);
        QDir(root()).removeRecursively();
        StoredImage item;
        {
            ImageStore first(root());
            item = first.saveImage(pngOf(20, 20), "png", kMay2024, std::nullopt);
        }
        editAndDieAt(root(), IngestPhase::pixelsStaged, item.id, item.revisionID.text(),
                     redaction({1, 1}, {5, 5}));
        // The journal is named after the new revision. Its ending .edit.json has 10 characters, so
        // cutting those leaves the id.
        const QString rev = filesBelow(staging()).filter(".edit.json")[0].chopped(10);
        // The deletion is recorded after the crash and before the next store opens, so recovery
        // meets both the journal and the deletion.
        ScreenshotRepository(root() + "/library.sqlite").database().write([&](SqliteConnection& c) {
            c.run("INSERT INTO deleted_records(id, kind) VALUES (?, ?)",
                  QString(kind) == "screenshot" ? item.id : rev, QString(kind));
        });
        ImageStore store(root());
        store.prepare();
        EXPECT_EQ(filesBelow(staging()), QStringList{});
        EXPECT_EQ(column(store, "SELECT count(*) FROM revisions WHERE id = '" + rev + "'"), QStringList{"0"});
        // Only a deletion record was added and the item's own row was left in place, so its active
        // revision can be checked in both cases.
        EXPECT_EQ(column(store, "SELECT activeRevisionID FROM screenshots"),
                  QStringList{item.revisionID.text()});
    }
}

TEST_F(ImageStoreEdit, UnusableLeftoversAreSetAsideAndEditsGoOn)
{
    StoredImage item;
    {
        ImageStore first(root());
        item = first.saveImage(pngOf(20, 20), "png", kMay2024, std::nullopt);
    }
    // A staged PNG whose digest is not the journal's.
    editAndDieAt(root(), IngestPhase::pixelsStaged, item.id, item.revisionID.text(),
                 redaction({1, 1}, {5, 5}));
    const QString mismatched = filesBelow(staging()).filter(".edit.json")[0].chopped(10);
    // The replacement is a valid PNG of the same 20 by 20 size, so its digest is the one thing
    // that gives it away.
    writeFile(staging(mismatched + ".image"), pngOf(20, 20, qRgb(1, 2, 3)));
    // A journal cut to nothing, with its staged PNG.
    const QString empty = Uuid::newText();
    writeFile(staging(empty + ".edit.json"), QByteArray());
    writeFile(staging(empty + ".image"), pngOf(4, 4));
    // A journal without its width.
    const QString widthless = Uuid::newText();
    // The other fields are filled in, so the missing width is what makes this journal unreadable.
    // It gets no staged PNG, which is why five files and not six end up in Quarantine.
    writeFile(staging(widthless + ".edit.json"),
              QByteArray(R"({"screenshotID":")") + item.id.toUtf8() + R"(","baseRevisionID":")" +
                  item.revisionID.text().toUtf8() + R"(","revisionID":")" + widthless.toUtf8() +
                  R"(","sha256":"00","height":4,"recipe":{"annotations":[]}})");

    ImageStore store(root());
    // Leftovers that cannot be used are reported as warnings and must not keep the library from
    // opening.
    ASSERT_NO_THROW(store.prepare());
    QStringList warnings = store.recoveryWarnings();
    warnings.sort();
    // Two journals fail while being read. The third reads well and fails on its image, so it
    // carries the text for an invalid image.
    QStringList expected{empty + ".edit.json: The journal could not be read.",
                         widthless + ".edit.json: The journal could not be read.",
                         mismatched +
                             ".edit.json: The file is incomplete or could not be decoded as an image."};
    // The ids are random, so the order of the names differs from run to run and both sides are
    // sorted.
    expected.sort();
    EXPECT_EQ(warnings, expected);
    // A staged PNG moves along with its journal even if that journal could not be read, since the
    // two share the id in their names.
    QStringList quarantined{empty + ".edit.json", empty + ".image", mismatched + ".edit.json",
                            mismatched + ".image", widthless + ".edit.json"};
    quarantined.sort();
    EXPECT_EQ(filesBelow(staging("Quarantine")), quarantined);
    EXPECT_EQ(store.loadImage(item.id)->revisionID, item.revisionID);
    expectRevisionFilesMatchRows(store);

    // A capture taken afterwards saves, and so does its edit.
    const StoredImage later = store.saveImage(pngOf(30, 30), "png", kMay2024, std::nullopt);
    const StoredImage edited =
        store.saveEditedImage(later.id, later.revisionID.text(), redaction({1, 1}, {5, 5}));
    EXPECT_EQ(store.loadImage(later.id)->revisionID, edited.revisionID);
    // The item whose edit was set aside still has its original as the active revision, so that
    // revision is accepted as the base of a new edit.
    EXPECT_EQ(store.saveEditedImage(item.id, item.revisionID.text(), redaction({1, 1}, {5, 5})).id, item.id);
}
