/*
 * Drives folder import pass by pass with times chosen by the test, against a real store and real
 * files in temporary folders. An importer is given its folder with begin and then scans it; a file
 * is imported once one version of it has stayed unchanged for 0.8 s and is a complete image. What
 * was seen or imported is recorded in the library's database, so a second importer on the same
 * store carries on from there. In screenshot mode the folder's copy is also removed after import,
 * provided the stored copy matches it.
 */
#include "core/import/FolderImportCoordinator.h"

#include "core/import/FileVersion.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageIngest.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ImageStoreTestFiles.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

using test::pngOf;
using test::writeFile;

// The file is closed on return, so the bytes are written out before the next scan looks at its
// size and time.
void appendFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Returns empty bytes when the file cannot be opened, so a missing file fails a comparison with
// image data instead of stopping the test.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FolderImportCoordinatorTest : public ::testing::Test {
protected:
    QString inbox() const { return m_inbox.path(); }
    QString libraryRoot() const { return m_library.file(QStringLiteral("Library")); }

    // The 0.8 is the time in seconds a version must stay unchanged. Importers made here share the
    // fixture's store, and so also its record of earlier imports.
    std::unique_ptr<FolderImportCoordinator> coordinator(FolderImportMode mode = FolderImportMode::images)
    {
        return std::make_unique<FolderImportCoordinator>(store, mode, 0.8, clock);
    }

    // Passes at t, t + 0.5 s, t + 1 s: enough for a version seen at t to be imported.
    std::vector<FolderImportResult> scanUntilStable(FolderImportCoordinator& coordinator)
    {
        std::vector<FolderImportResult> all;
        for (int pass = 0; pass < 3; ++pass) {
            for (FolderImportResult& result : coordinator.scan(now))
                all.push_back(std::move(result));
            // The time stays advanced after the call, so a further call starts 1.5 s later than
            // this one and behaves like continued watching.
            now = now + 0.5;
        }
        return all;
    }

    // Tells three states apart: no value when the file has no row, "none" when it was recorded
    // without being imported, and otherwise the id of the item made from it. The lookup uses the
    // file's identity, not its path.
    std::optional<QString> recordedItem(const QString& file)
    {
        const FileVersion version = FileVersion::read(file);
        return store.prepare().database().read([&](SqliteConnection& connection) {
            return connection.scalarText(
                QStringLiteral(
                    "SELECT coalesce(screenshotID, 'none') FROM import_sources WHERE fileIdentity = ?"),
                version.identity);
        });
    }

    test::TemporaryFolder m_library;
    test::TemporaryFolder m_inbox;
    ManualClock clock;
    // Must be declared after m_library, because its initializer calls libraryRoot(), which reads
    // that member.
    ImageStore store{libraryRoot()};
    Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);
};

TEST_F(FolderImportCoordinatorTest, FilesPresentWhenFirstWatchedAreRecordedButOnlyTheirNewVersionsImported)
{
    const QString present = inbox() + QStringLiteral("/present.png");
    writeFile(present, pngOf(4, 4));
    auto importer = coordinator();
    // The file exists before begin is called, which makes it part of the folder's baseline.
    importer->begin(inbox());

    EXPECT_TRUE(scanUntilStable(*importer).empty());
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_EQ(recordedItem(present), QStringLiteral("none"));

    // Watching the same folder again does not record the baseline a second time.
    const QString later = inbox() + QStringLiteral("/later.png");
    writeFile(later, pngOf(5, 5));
    auto again = coordinator();
    again->begin(inbox());
    // The single result is later.png. It was there before this importer began, but the folder's
    // baseline was taken earlier, so it counts as new; present.png is still at its recorded
    // version and stays out.
    ASSERT_EQ(scanUntilStable(*again).size(), 1u);

    // The file keeps its name but gets new content, which makes a new version. Being in the
    // baseline covers the old version, not the file for good.
    writeFile(present, pngOf(6, 6, qRgb(1, 2, 3)));
    const std::vector<FolderImportResult> results = scanUntilStable(*again);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(contents(results[0].image.url), contents(present));
    // In images mode a result carries no screenshot data; screenshot mode fills it in.
    EXPECT_FALSE(results[0].newScreenshotData);
}

TEST_F(FolderImportCoordinatorTest, FileWrittenInSeveralWritesIsImportedOnceAfterItStopsChanging)
{
    auto importer = coordinator();
    importer->begin(inbox());
    const QByteArray png = pngOf(32, 32);
    const QString file = inbox() + QStringLiteral("/shot.png");

    writeFile(file, png.left(20));
    EXPECT_TRUE(importer->scan(now).empty());
    // The half-written file is stable but not a complete image: skipped, never reported.
    EXPECT_TRUE(importer->scan(now + 1).empty());
    appendFile(file, png.mid(20));
    EXPECT_TRUE(importer->scan(now + 1.1).empty());
    EXPECT_TRUE(importer->scan(now + 1.8).empty()) << "the wait restarts with the new version";

    // The appended version was first seen at 1.1 s. It was 0.7 s old in the pass at 1.8 s, which
    // is too young, and reaches the required 0.8 s here.
    const std::vector<FolderImportResult> results = importer->scan(now + 1.9);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(contents(results[0].image.url), png);
    // The version is now recorded as imported, so an unchanged file is not taken again however
    // long it stays.
    EXPECT_TRUE(importer->scan(now + 5).empty());
    EXPECT_EQ(store.loadAll().size(), 1u);
    EXPECT_EQ(recordedItem(file), results[0].image.id);
}

TEST_F(FolderImportCoordinatorTest, VersionTextNamesDeviceInodeBirthSizeAndModification)
{
    const QString file = inbox() + QStringLiteral("/a.png");
    writeFile(file, QByteArray(123, 'x'));
    // Reads the attributes directly from the system, so the expected numbers do not depend on
    // FileVersion itself.
    struct stat attributes {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &attributes), 0);
    const FileVersion version = FileVersion::read(file);

    // The text is device, inode and birth time joined by colons, then size and modification time,
    // each after a bar. Both times must have a decimal point, even when they are whole seconds.
    const QRegularExpression form(QStringLiteral(R"(^(\d+):(\d+):(\d+\.\d+)\|(\d+)\|(\d+\.\d+)$)"));
    const QRegularExpressionMatch match = form.match(version.versionText());
    ASSERT_TRUE(match.hasMatch()) << version.versionText().toStdString();
    EXPECT_EQ(match.captured(1).toULongLong(), quint64(attributes.st_dev));
    EXPECT_EQ(match.captured(2).toULongLong(), quint64(attributes.st_ino));
    EXPECT_EQ(match.captured(3).toDouble(), version.created.unixSeconds);
    EXPECT_EQ(match.captured(4).toULongLong(), 123u);
    // The doubles are compared exactly, so the text must hold enough digits to give back the very
    // same value.
    EXPECT_EQ(match.captured(5).toDouble(),
              double(attributes.st_mtim.tv_sec) + double(attributes.st_mtim.tv_nsec) / 1e9);

    // Renaming keeps the identity; a new file under the same name gets another.
    const QString renamed = inbox() + QStringLiteral("/b.png");
    ASSERT_TRUE(QFile::rename(file, renamed));
    EXPECT_EQ(FileVersion::read(renamed).identity, version.identity);
    // The first file still exists as b.png and keeps its inode in use, so the new a.png cannot be
    // given the same one.
    writeFile(file, QByteArray(123, 'x'));
    EXPECT_NE(FileVersion::read(file).identity, version.identity);

    // Whole seconds keep ".0", and fractions are written without padding or rounding noise: 0.1
    // gives "0.1".
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0.0"}, {1714999987, "1714999987.0"}, {1714999987.25, "1714999987.25"}, {0.1, "0.1"}};
    for (const auto& c : cases)
        EXPECT_EQ(FileVersion::secondsText(c.seconds), QLatin1String(c.text));
}

TEST_F(FolderImportCoordinatorTest, OnlyCompleteSupportedImagesDirectlyInTheFolderAreImported)
{
    auto importer = coordinator();
    importer->begin(inbox());
    const QByteArray png = pngOf(8, 8);
    writeFile(inbox() + QStringLiteral("/empty.png"), {});
    // The content is a valid PNG, so it is the extension that rules this file out.
    writeFile(inbox() + QStringLiteral("/animation.gif"), png);
    writeFile(inbox() + QStringLiteral("/.hidden.png"), png);
    writeFile(inbox() + QStringLiteral("/nested/inside.png"), png);
    // The last 12 bytes of a PNG are its closing IEND chunk, so this file lacks nothing but its
    // end.
    writeFile(inbox() + QStringLiteral("/broken.png"), png.left(png.size() - 12));
    writeFile(m_library.file(QStringLiteral("elsewhere.png")), png);
    ASSERT_TRUE(
        QFile::link(m_library.file(QStringLiteral("elsewhere.png")), inbox() + QStringLiteral("/link.png")));
    // The one file that should be imported: extensions are matched without regard to case.
    writeFile(inbox() + QStringLiteral("/UPPER.PNG"), png);

    // Larger than any image the library takes: refused before it is read whole.
    const QString huge = inbox() + QStringLiteral("/huge.png");
    writeFile(huge, png);
    // Growing the file to 65 MiB this way leaves the valid PNG at its start, so the size is what
    // must get it refused.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), 65 * 1024 * 1024), 0);

    const std::vector<FolderImportResult> results = scanUntilStable(*importer);
    ASSERT_EQ(results.size(), 1u);
    // The stored file gets a lower-case extension although the source was named UPPER.PNG.
    EXPECT_TRUE(results[0].image.url.toString().endsWith(QStringLiteral(".png")))
        << results[0].image.url.toString().toStdString();
    // Files that were refused stay refused in later passes and do not turn up as late results.
    EXPECT_TRUE(scanUntilStable(*importer).empty());
    EXPECT_EQ(store.loadAll().size(), 1u);
}

// Names are bytes here; one that is not valid UTF-8 cannot be reached through its decoded text, so it
// is named in the pass's note instead of being passed over in silence.
TEST_F(FolderImportCoordinatorTest, ImagesWhoseNamesAreNotValidUtf8AreNamedInTheNote)
{
    auto importer = coordinator();
    importer->begin(inbox());
    const QByteArray png = pngOf(8, 8);
    // Writes through C file calls with a byte path, because a name with invalid UTF-8 would not
    // survive the trip through QString.
    const auto writeRaw = [&](const QByteArray& name) {
        const QByteArray path = QFile::encodeName(inbox()) + '/' + name;
        FILE* out = ::fopen(path.constData(), "wb");
        ASSERT_NE(out, nullptr) << path.constData();
        ASSERT_EQ(::fwrite(png.constData(), 1, size_t(png.size()), out), size_t(png.size()));
        ::fclose(out);
    };
    // The flag says whether the name belongs in the note: it must be undecodable, have an image
    // extension and not be hidden. The last name is valid and must be imported as usual.
    const struct {
        QByteArray name;
        bool named;
    } cases[] = {
        {"bad\xff.png", true},        // stray byte
        {"caf\xe9.PNG", true},        // Latin-1
        {"\xc3\x28 shot.jpeg", true}, // broken two-byte sequence
        {"notes\xff.txt", false},     // not an image
        {".\xffhidden.png", false},   // hidden
        {"Caf\xc3\xa9.png", false},   // valid UTF-8: imported
    };
    for (const auto& c : cases)
        writeRaw(c.name);

    const std::vector<FolderImportResult> results = scanUntilStable(*importer);
    EXPECT_EQ(results.size(), 1u);
    QStringList named;
    for (const auto& c : cases) {
        if (c.named)
            named.append(QFile::decodeName(c.name));
    }
    // The order in which a folder lists its files is not defined, so the expected names are
    // sorted, and the note must list them sorted too.
    named.sort();
    EXPECT_EQ(
        importer->unreadableNamesWarning(),
        std::optional(FolderImportCoordinator::kUnreadableNamesWarning + "“" + named.join("”, “") + "”"));

    // Once they are gone, so is the note.
    for (const auto& c : cases) {
        if (c.named) {
            // Removed by raw bytes for the same reason they were created that way: the decoded
            // text does not lead back to the file.
            ASSERT_EQ(::unlink((QFile::encodeName(inbox()) + '/' + c.name).constData()), 0);
        }
    }
    EXPECT_TRUE(scanUntilStable(*importer).empty());
    EXPECT_EQ(importer->unreadableNamesWarning(), std::nullopt);
}

TEST_F(FolderImportCoordinatorTest, FileRenamedIntoTheFolderMidWriteIsImportedOnceComplete)
{
    auto importer = coordinator();
    importer->begin(inbox());
    const QByteArray png = pngOf(40, 40);
    const QString outside = m_library.file(QStringLiteral("download.png"));
    writeFile(outside, png.left(30));
    const QString inside = inbox() + QStringLiteral("/download.png");
    ASSERT_TRUE(QFile::rename(outside, inside));

    EXPECT_TRUE(importer->scan(now).empty());
    // The partial file has been unchanged for a full second here, so it is its incomplete content,
    // not its age, that holds it back.
    EXPECT_TRUE(importer->scan(now + 1).empty());
    appendFile(inside, png.mid(30));
    // The two passes above did not move the fixture's time, so these passes start again at that
    // time. The completed version is first seen there and is 1 s old in the third pass.
    const std::vector<FolderImportResult> results = scanUntilStable(*importer);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(contents(results[0].image.url), png);
}

TEST_F(FolderImportCoordinatorTest, FoldersOverlappingTheLibraryAreRefused)
{
    // The library and its subfolder are put in place first, so that the link and the nested path
    // point at folders that exist.
    store.prepare();
    QDir().mkpath(libraryRoot() + QStringLiteral("/Inbox"));
    const QString link = m_inbox.file(QStringLiteral("library-link"));
    ASSERT_TRUE(QFile::link(libraryRoot(), link));
    // Four ways to overlap: the library itself, a folder inside it, a link that leads to it and a
    // folder that contains it. The link shows that paths must be resolved before they are
    // compared.
    for (const QString& folder :
         {libraryRoot(), libraryRoot() + QStringLiteral("/Inbox"), link, m_library.path()}) {
        auto importer = coordinator();
        try {
            importer->begin(folder);
            ADD_FAILURE() << "accepted " << folder.toStdString();
        } catch (const ImageStoreError& error) {
            EXPECT_EQ(error.code(), ImageStoreError::Code::overlappingFolders);
            EXPECT_EQ(
                error.message(),
                QStringLiteral(
                    "Choose an input folder outside the Tessary image folder to prevent import loops."));
        }
    }
}

// Adds what the screenshot tests need: paths in the watched folder and a way to record an import
// without running a scan.
class ScreenshotModeTest : public FolderImportCoordinatorTest {
protected:
    QString screenshot(const QString& name) const { return inbox() + QLatin1Char('/') + name; }

    // Stores bytes as if imported from the file's current version.
    ImportSourceVersion importAs(const QString& file, const QByteArray& bytes)
    {
        const FileVersion version = FileVersion::read(file);
        // The source is keyed by the folder's identity with the mode appended, then the file's
        // identity and its version text. The key has to match what the importer uses for this
        // folder and mode, or the file would look new to it.
        const ImportSourceVersion source{FileVersion::read(inbox()).identity +
                                             QStringLiteral("|macOSScreenshots"),
                                         version.identity, version.versionText()};
        // The bytes are passed separately from the file, so a test can store a copy that differs
        // from what the folder holds.
        store.ingestImage(
            ImageIngest{.data = bytes, .fileExtension = QStringLiteral("png"), .source = source});
        return source;
    }
};

TEST_F(ScreenshotModeTest, RecognisedScreenshotIsImportedAndItsFolderCopyRemovedOthersStay)
{
    const QByteArray png = pngOf(16, 16);
    const QString before = screenshot(QStringLiteral("Screenshot from 2024-05-06 12-50-00.png"));
    writeFile(before, png);
    auto importer = coordinator(FolderImportMode::macOSScreenshots);
    importer->begin(inbox());

    const QString taken = screenshot(QStringLiteral("Screenshot_20240506_125307.png"));
    const QString other = screenshot(QStringLiteral("holiday.png"));
    writeFile(taken, png);
    writeFile(other, png);
    const std::vector<FolderImportResult> results = scanUntilStable(*importer);

    ASSERT_EQ(results.size(), 1u);
    // In this mode the result also carries the image bytes, which remain available after the
    // folder's file has been removed.
    EXPECT_EQ(results[0].newScreenshotData, png);
    EXPECT_EQ(contents(results[0].image.url), png);
    EXPECT_FALSE(QFile::exists(taken));
    EXPECT_TRUE(QFile::exists(before))
        << "a screenshot there before watching is neither imported nor removed";
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_EQ(importer->cleanupWarning(), std::nullopt);
}

TEST_F(ScreenshotModeTest, CopyThatDoesNotVerifyStaysWithTheWarning)
{
    const QString file = screenshot(QStringLiteral("Screenshot_2024-05-06_12-53-07.png"));
    writeFile(file, pngOf(16, 16));
    // Records the file's current version as imported but stores a different picture, so comparing
    // the two copies must fail.
    importAs(file, pngOf(16, 16, qRgb(200, 0, 0)));
    auto importer = coordinator(FolderImportMode::macOSScreenshots);
    importer->begin(inbox());

    // Nothing is imported because the version is already recorded. The cleanup is still tried, in
    // the very first pass, and leaves the file and a warning behind.
    EXPECT_TRUE(importer->scan(now).empty());
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(
        importer->cleanupWarning(),
        QStringLiteral(
            "A screenshot was kept in the Screenshots folder because its saved copy could not be verified."));
    // A pass clears the warning it starts with.
    ASSERT_TRUE(QFile::remove(file));
    importer->scan(now + 1);
    EXPECT_EQ(importer->cleanupWarning(), std::nullopt);
}

TEST_F(ScreenshotModeTest, ScreenshotChangedAfterItsImportStaysWithoutWarning)
{
    const QString file = screenshot(QStringLiteral("Screenshot from 2024-05-06 12-53-07.png"));
    const QByteArray png = pngOf(16, 16);
    writeFile(file, png);
    const FileVersion imported = FileVersion::read(file);
    const ImportSourceVersion source = importAs(file, png);
    auto importer = coordinator(FolderImportMode::macOSScreenshots);
    importer->begin(inbox());

    // Both the version and the source were read before this edit, so they describe a file that no
    // longer exists in that form.
    appendFile(file, "edited");
    // Called directly with the old version: the file has moved on since then, so it must stay, and
    // as this is an ordinary event there is no warning.
    importer->cleanUpDesktopCopy(file, imported, source);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(importer->cleanupWarning(), std::nullopt);
}

TEST(ScreenshotMarkProbeTest, RecognisesTheNamesTheScreenshotToolsWrite)
{
    // The rejected names include a known name with something after it or before it and one that
    // lacks the time, so a pattern must match the whole name.
    const struct {
        const char* name;
        bool screenshot;
    } cases[] = {
        {"Screenshot from 2024-05-06 12-53-07.png", true},
        {"Screenshot from 2024-05-06 12:53:07.png", true},
        {"Screenshot_20240506_125307.png", true},
        {"Screenshot_2024-05-06_12-53-07.png", true},
        {"2024-05-06_12-53.png", true},
        {"2024-05-06-125307_1920x1080_scrot.png", true},
        {"20240506_12h53m07s_grim.png", true},
        {"Screenshot at 2024-05-06 12-53-07.png", true},
        {"holiday.png", false},
        {"Screenshot from 2024-05-06 12-53-07.png.part", false},
        {"My Screenshot_20240506_125307.png", false},
        {"Screenshot_20240506.png", false},
    };
    // Nothing exists under these paths, so the answer has to come from the file name alone.
    for (const auto& c : cases)
        EXPECT_EQ(FolderImportCoordinator::hasScreenCaptureAttribute(QStringLiteral("/any/") +
                                                                     QLatin1String(c.name)),
                  c.screenshot)
            << c.name;
}

} // namespace
} // namespace tessary
