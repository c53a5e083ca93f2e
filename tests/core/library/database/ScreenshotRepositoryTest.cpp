/*
 * Tests how captures are written to the library and read back as StoredImage values. Most tests
 * build an IngestManifest, commit it through insertIngestedImage, change rows through the
 * repository or with raw SQL, and then compare both the loaded item and the stored columns. Raw
 * SQL sets up states that the repository calls here would not produce, such as undecodable JSON or
 * an unknown media kind. The tests also cover repeated commits, imports, the trash and edits made
 * on an outdated revision, where a statement has to write nothing or repeat its earlier answer.
 */
#include "core/common/DateFormatting.h"
#include "core/editing/EditManifest.h"
#include "core/library/ImportSourceVersion.h"
#include "core/library/IngestManifest.h"
#include "core/library/StoredImage.h"
#include "support/LibraryDatabaseFixture.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace tessary;
using test::kRoot;

namespace {

// Manifests with different numbers get different ids, paths and times. Time grows by one second
// with n, so a higher number is a newer capture. The base, 1715000000, is 12:53:20 UTC on May 6,
// 2024.
IngestManifest manifest(int n, std::optional<ImportSourceVersion> source = std::nullopt)
{
    IngestManifest m;
    m.id = QStringLiteral("A0000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.revisionID = QStringLiteral("B0000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.relativePath = QStringLiteral("Originals/2024/05/") + m.id + QStringLiteral(".png");
    m.sha256 = QString(64, QLatin1Char('a'));
    m.width = 640;
    m.height = 480;
    m.createdAt = Timestamp::fromUnixSeconds(1715000000 + n);
    m.title = QStringLiteral("Capture %1").arg(n);
    m.source = std::move(source);
    return m;
}

// Gives each test its own library at the final schema. Statements that take a connection go
// through write(), while whole operations go through the repository.
class ScreenshotRows : public ::testing::Test {
protected:
    void SetUp() override { repository = &library.open(); }

    void ingest(const IngestManifest& m)
    {
        library.db().write([&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, m); });
    }
    template <class F> auto write(F&& body) { return library.db().write(std::forward<F>(body)); }
    // The result is dereferenced unchecked, so the capture must have been ingested before.
    StoredImage fetch(const IngestManifest& m) { return *repository->fetchImage(m.id, kRoot); }

    test::LibraryDatabase library;
    // Borrowed from library.open() and not owned. Tests in this fixture do not open the library
    // again, so it stays usable to the end.
    ScreenshotRepository* repository = nullptr;
};

} // namespace

TEST(NormalizeStoredTags, TrimsCutsAndDropsRepeats)
{
    // Repeats are found without regard to case, and the first spelling wins. Accents do count, so
    // Cafe and café are two tags.
    EXPECT_EQ(ScreenshotRepository::normalizeStoredTags({"  Work ", "work", "", "Cafe", "café"}),
              (QStringList{"Work", "Cafe", "café"}));
    // Ignoring case does not go as far as full case folding, under which ß and SS would be one
    // tag.
    EXPECT_EQ(ScreenshotRepository::normalizeStoredTags({"\n\t", " ", "A", "a", "ß", "SS"}),
              (QStringList{"A", "ß", "SS"}));

    QStringList many;
    // One more than the limit of 30, so exactly the last tag is dropped.
    for (int i = 0; i < 31; ++i)
        many.append(QStringLiteral("tag%1").arg(i));
    EXPECT_EQ(ScreenshotRepository::normalizeStoredTags(many), many.mid(0, 30));

    // 100 user-perceived characters, each two code units (e + combining acute): 80 are kept.
    QString accented;
    for (int i = 0; i < 100; ++i)
        accented += QStringLiteral("e\u0301");
    const QStringList cut = ScreenshotRepository::normalizeStoredTags({accented});
    ASSERT_EQ(cut.size(), 1);
    // 80 characters of two code units make 160. Counting code units instead would keep 40
    // characters.
    EXPECT_EQ(cut[0], accented.left(160));

    // The cut is not trimmed again.
    const QString spaced = QString(79, QLatin1Char('x')) + QStringLiteral(" tail");
    // Trimming happens before the cut. The 80th character is the space before tail, so the stored
    // tag ends in a space.
    EXPECT_EQ(ScreenshotRepository::normalizeStoredTags({spaced}),
              QStringList{QString(79, QLatin1Char('x')) + " "});
}

TEST_F(ScreenshotRows, IngestCommitIsIdempotentAndIndexed)
{
    const ImportSourceVersion source{"folder-1", "inode-7", "v1"};
    IngestManifest m = manifest(1, source);
    m.sourceURL = QStringLiteral("https://example.com/page");
    m.captureSource =
        CaptureSource(CaptureSource::Kind::window, {{"Editor", QStringLiteral("org.example.Editor")}});
    ingest(m);
    // The same manifest is committed again, as after an interrupted ingest. It must neither fail
    // on the existing ids nor add rows.
    ingest(m);

    EXPECT_EQ(library.count("SELECT count(*) FROM screenshots"), 1);
    EXPECT_EQ(library.count("SELECT count(*) FROM revisions"), 1);
    EXPECT_EQ(library.count("SELECT count(*) FROM import_sources"), 1);
    EXPECT_EQ(library.column("SELECT state FROM ocr_jobs"), QStringList{"pending"});
    // Derived from captureSource for searching: the application's name, a space, then its
    // identifier.
    EXPECT_EQ(library.column("SELECT sourceApps FROM screenshots"), QStringList{"Editor org.example.Editor"});

    const StoredImage item = fetch(m);
    EXPECT_EQ(item.url, "/library/" + m.relativePath);
    EXPECT_EQ(item.revisionID, m.revisionID);
    EXPECT_EQ(item.createdAt, m.createdAt);
    EXPECT_EQ(item.ocrState, OCRState::queued);
    EXPECT_EQ(item.captureSource, m.captureSource);
    EXPECT_EQ(item.sourceURL, m.sourceURL);
    EXPECT_EQ(item.category, "Other");
    EXPECT_EQ(item.mediaKind, MediaKind::image);

    EXPECT_EQ(repository->importedImage(source, kRoot)->id, m.id);
    // The version is part of the match, so a file that has changed since its import counts as not
    // imported.
    EXPECT_FALSE(repository->importedImage({"folder-1", "inode-7", "v2"}, kRoot).has_value());
    EXPECT_EQ(library.db().read(
                  [&](SqliteConnection& c) { return ScreenshotRepository::importedOriginalPath(c, source); }),
              m.relativePath);
}

TEST_F(ScreenshotRows, BaselineRecordsFilesOnceAndAnIngestTakesOverItsRow)
{
    const QHash<QString, QString> first{{"inode-1", "v1"}, {"inode-2", "v1"}};
    EXPECT_EQ(write([&](SqliteConnection& c) {
                  return ScreenshotRepository::importFolderBaseline(c, "folder", first);
              }),
              first);
    // The second call names a different file, but the folder already has a baseline. The recorded
    // files come back and inode-3 is not added.
    EXPECT_EQ(write([&](SqliteConnection& c) {
                  return ScreenshotRepository::importFolderBaseline(c, "folder", {{"inode-3", "v9"}});
              }),
              first);
    EXPECT_EQ(write([&](SqliteConnection& c) {
                  return ScreenshotRepository::importFolderBaseline(c, "empty", {});
              }),
              (QHash<QString, QString>{}));
    // An empty folder leaves no rows in import_sources, so this row is what shows that its
    // baseline was taken.
    EXPECT_EQ(library.count("SELECT count(*) FROM import_folders WHERE identity = 'empty'"), 1);

    // A file the baseline saw, changed since: the ingest moves its row to the new version and capture.
    const ImportSourceVersion changed{"folder", "inode-2", "v2"};
    const IngestManifest m = manifest(2, changed);
    ingest(m);
    // Folder and file identity form the primary key, so the ingest has to update the baseline's
    // row; a second row for inode-2 could not exist.
    EXPECT_EQ(
        library.column(
            "SELECT version || ' ' || coalesce(screenshotID, '-') FROM import_sources WHERE fileIdentity = "
            "'inode-2'"),
        QStringList{"v2 " + m.id});
    // The row for inode-1 matches in all three fields, but its screenshotID is null, and that
    // reads as no import.
    EXPECT_FALSE(library.db()
                     .read([](SqliteConnection& c) {
                         return ScreenshotRepository::importedScreenshotID(c, {"folder", "inode-1", "v1"});
                     })
                     .has_value())
        << "a baseline row names no capture";
}

TEST_F(ScreenshotRows, TitleDefaultsToTheLocalisedCaptureTime)
{
    // The default locale is shared by the whole process. It is needed just around the two ingests,
    // because the title is composed then and stored as text.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    IngestManifest untitled = manifest(3);
    untitled.title.reset();
    IngestManifest empty = manifest(4);
    // A title that is present but empty is kept as it is. Only the missing one above gets the
    // default.
    empty.title = QString();
    ingest(untitled);
    ingest(empty);
    QLocale::setDefault(QLocale::system());

    const QString title = fetch(untitled).title;
    EXPECT_TRUE(title.startsWith("Screenshot May 6, 2024, ")) << title.toStdString();
    // The hour depends on the machine's time zone, so the check accepts both AM and PM.
    EXPECT_TRUE(title.endsWith("M")) << "the short time with its AM/PM mark: " << title.toStdString();
    EXPECT_EQ(fetch(empty).title, "");
}

TEST_F(ScreenshotRows, LoadingSurvivesStoredJsonThatNoLongerDecodes)
{
    const IngestManifest older = manifest(5), newer = manifest(6);
    IngestManifest sameTime = manifest(7);
    // Capture 7 now has the same time as capture 6, so their order rests on the id alone, lowest
    // first.
    sameTime.createdAt = newer.createdAt;
    ingest(older);
    ingest(newer);
    ingest(sameTime);
    // Valid JSON of the wrong shape: an object where a list belongs, and a kind that CaptureSource
    // does not know. The row has to load with these fields empty instead of failing the whole
    // read.
    library.run(
        "UPDATE screenshots SET tags = '{\"not\":\"a list\"}', captureSource = '{\"kind\":\"sideways\"}', "
        "trashedAt = 10 WHERE id = ?",
        older.id);
    library.run("UPDATE revisions SET aiJSON = '[1,2]' WHERE screenshotID = ?", older.id);
    library.run("UPDATE screenshots SET tags = '[\"x\", 3]' WHERE id = ?", newer.id);

    const std::vector<StoredImage> items = repository->fetchAllImages(kRoot);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, newer.id) << "newest first, equal times by id";
    EXPECT_EQ(items[1].id, sameTime.id);
    EXPECT_EQ(items[2].id, older.id);
    EXPECT_EQ(items[2].trashedAt, Timestamp::fromUnixSeconds(10)) << "trashed items load too";
    EXPECT_TRUE(items[2].tags.isEmpty());
    EXPECT_FALSE(items[2].captureSource.has_value());
    EXPECT_FALSE(items[2].analysis.has_value());
    // One element that is not a string discards the whole list; the valid x is not kept.
    EXPECT_TRUE(items[0].tags.isEmpty());
}

TEST_F(ScreenshotRows, StoredKindAndRecognitionStateReadAsTheirValues)
{
    const IngestManifest video = manifest(10), unknown = manifest(11);
    ingest(video);
    ingest(unknown);
    library.run("UPDATE screenshots SET mediaKind = 'video' WHERE id = ?", video.id);
    library.run("UPDATE revisions SET ocrState = 'failed', ocrError = 'unreadable' WHERE screenshotID = ?",
                video.id);
    // A kind only a later version knows: anything that is not a video is shown as an image.
    library.run("UPDATE screenshots SET mediaKind = 'audio' WHERE id = ?", unknown.id);
    library.run("UPDATE revisions SET ocrState = 'complete' WHERE screenshotID = ?", unknown.id);

    EXPECT_EQ(fetch(video).mediaKind, MediaKind::video);
    EXPECT_EQ(fetch(video).ocrState, OCRState::failed);
    EXPECT_EQ(fetch(video).ocrError, "unreadable");
    EXPECT_EQ(fetch(unknown).mediaKind, MediaKind::image);
    EXPECT_EQ(fetch(unknown).ocrState, OCRState::complete);
}

TEST_F(ScreenshotRows, MetadataUpdateKeepsWhatIsNotGiven)
{
    const IngestManifest m = manifest(8);
    ingest(m);
    repository->updateMetadata(m.id, "Renamed", true, QStringList{"  Work ", "work", "", "Cafe", "café"},
                               QString("Code"), QString("remember"));
    // Title and favorite are written on every call. The three optional values left out here keep
    // what the first call stored.
    repository->updateMetadata(m.id, "Renamed again", false, std::nullopt, std::nullopt, std::nullopt);
    // An unknown id is not an error. The single row that the tags query returns below shows that
    // none was created for it either.
    repository->updateMetadata("A0000000-0000-0000-0000-999999999999", "Nobody", true, {}, {}, {});

    const StoredImage item = fetch(m);
    EXPECT_EQ(item.title, "Renamed again");
    EXPECT_FALSE(item.favorite);
    EXPECT_EQ(item.tags, (QStringList{"Work", "Cafe", "café"}));
    EXPECT_EQ(item.category, "Code");
    EXPECT_EQ(item.notes, "remember");
    // Stored as compact JSON after normalizing, with é written as itself and not as an escape.
    EXPECT_EQ(library.column("SELECT tags FROM screenshots"), QStringList{"[\"Work\",\"Cafe\",\"café\"]"});
    EXPECT_EQ(library.count("SELECT count(*) FROM screenshot_fts WHERE screenshot_fts MATCH 'remember'"), 1);
}

TEST_F(ScreenshotRows, RecognitionResultLandsOnlyOnTheActiveRevisionOfAnImageOutsideTheTrash)
{
    const IngestManifest m = manifest(9);
    ingest(m);
    // The returned flag tells whether the result was written, which lets a worker learn that its
    // capture has moved on.
    const auto store = [&](const QString& revision, const std::optional<QString>& error = std::nullopt) {
        return write([&](SqliteConnection& c) {
            return ScreenshotRepository::writeOCRResult(c, "hello world", error, m.id, revision);
        });
    };

    EXPECT_FALSE(store("B0000000-0000-0000-0000-999999999999"));
    library.run("UPDATE screenshots SET trashedAt = 1");
    EXPECT_FALSE(store(m.revisionID));
    library.run("UPDATE screenshots SET trashedAt = NULL, mediaKind = 'video'");
    EXPECT_FALSE(store(m.revisionID));
    library.run("UPDATE screenshots SET mediaKind = 'image'");
    // All three refusals left the row untouched: a foreign revision, a trashed capture and a
    // video.
    EXPECT_EQ(library.column("SELECT ocrState FROM revisions"), QStringList{"queued"});

    EXPECT_TRUE(store(m.revisionID, QString("engine failed")));
    // With an error given, the text passed along is not stored, which is why nothing stands
    // between the slashes.
    EXPECT_EQ(library.column("SELECT ocrState || '/' || ocrText || '/' || ocrError FROM revisions"),
              QStringList{"failed//engine failed"});
    // A later success replaces the failure and also closes the queue's job, with no error left in
    // it.
    EXPECT_TRUE(store(m.revisionID));
    EXPECT_EQ(library.column("SELECT state || '/' || coalesce(error, '-') FROM ocr_jobs"),
              QStringList{"complete/-"});
    EXPECT_EQ(library.count("SELECT count(*) FROM screenshot_fts WHERE screenshot_fts MATCH 'hello'"), 1);
}

TEST_F(ScreenshotRows, RestoringRequeuesOnlyWhatTrashingCancelled)
{
    const IngestManifest pending = manifest(10), done = manifest(11);
    ingest(pending);
    ingest(done);
    write([&](SqliteConnection& c) {
        ScreenshotRepository::writeOCRResult(c, "text", std::nullopt, done.id, done.revisionID);
    });
    // Values that differ from the defaults, so the check at the end can tell a job that was reset
    // from one that was left alone.
    library.run("UPDATE ocr_jobs SET attempt = 2, availableAt = 50 WHERE revisionID = ?", pending.revisionID);

    for (const IngestManifest* m : {&pending, &done})
        write([&](SqliteConnection& c) {
            ScreenshotRepository::setScreenshotTrashed(c, m->id, true, Timestamp::fromUnixSeconds(77));
        });
    EXPECT_EQ(library.column("SELECT trashedAt FROM screenshots"), (QStringList{"77.0", "77.0"}));
    // The timestamp has no meaning when restoring: trashedAt goes back to NULL whatever is passed.
    for (const IngestManifest* m : {&pending, &done})
        write([&](SqliteConnection& c) {
            ScreenshotRepository::setScreenshotTrashed(c, m->id, false, Timestamp{});
        });

    EXPECT_EQ(library.column("SELECT coalesce(trashedAt, 'none') FROM screenshots"),
              (QStringList{"none", "none"}));
    // The pending job comes back with its attempts and delay cleared, from 2 and 50 to 0 and 0.
    // The complete one was not cancelled, so the capture is not recognised a second time.
    EXPECT_EQ(library.column(
                  "SELECT state || ' ' || attempt || ' ' || availableAt FROM ocr_jobs ORDER BY revisionID"),
              (QStringList{"pending 0 0.0", "complete 0 0.0"}));
}

TEST_F(ScreenshotRows, EditedRevisionSwitchesOnlyFromTheCurrentBase)
{
    const IngestManifest m = manifest(12);
    ingest(m);
    EditManifest edit;
    edit.screenshotID = m.id;
    edit.baseRevisionID = m.revisionID;
    edit.revisionID = QStringLiteral("C0000000-0000-0000-0000-000000000001");
    edit.sha256 = QString(64, QLatin1Char('b'));
    edit.width = 320;
    edit.height = 240;
    const auto commit = [&](const EditManifest& e) {
        return write([&](SqliteConnection& c) { return ScreenshotRepository::insertEditedRevision(c, e); });
    };

    EXPECT_TRUE(commit(edit));
    EXPECT_TRUE(commit(edit)) << "a repeated commit reports what the first achieved";
    EXPECT_EQ(fetch(m).revisionID, edit.revisionID);
    // The manifest carries no path here. It follows from the revision id, and the base revision is
    // recorded as the parent.
    EXPECT_EQ(library.column("SELECT relativePath || ' ' || parentRevisionID FROM revisions WHERE id = ?",
                             edit.revisionID),
              QStringList{"Revisions/" + edit.revisionID + ".png " + m.revisionID});

    // A second edit made on the original, which is no longer active: stale.
    EditManifest stale = edit;
    stale.revisionID = QStringLiteral("C0000000-0000-0000-0000-000000000002");
    EXPECT_FALSE(commit(stale));
    // Repeating a stale commit must not turn into success merely because its revision row now
    // exists.
    EXPECT_FALSE(commit(stale));
    EXPECT_EQ(fetch(m).revisionID, edit.revisionID);
    // The stale edit is recorded with its revision and job, but the job is cancelled because the
    // revision never became active.
    EXPECT_EQ(library.column("SELECT state FROM ocr_jobs WHERE revisionID = ?", stale.revisionID),
              QStringList{"cancelled"});
}

// The whole-library read decodes its rows' stored bytes in place and shares the values many rows have
// alike; each row must still read exactly as it does on its own.
TEST_F(ScreenshotRows, RowsReadTogetherDecodeAsEachReadAlone)
{
    const CaptureSource editor(CaptureSource::Kind::window,
                               {{"Editor", QStringLiteral("org.example.Editor")}});
    const CaptureSource shell(CaptureSource::Kind::region,
                              {{"Shell", std::nullopt}, {"Viewer", std::nullopt}});
    std::vector<IngestManifest> manifests;
    for (int n = 20; n < 26; ++n)
        manifests.push_back(manifest(n));
    // Two rows with the same source exercise the shared value, and the third, with two
    // applications and no identifiers, checks that a different one is not mixed up with it.
    manifests[0].captureSource = editor;
    manifests[1].captureSource = editor;
    manifests[2].captureSource = shell;
    manifests[1].relativePath = QStringLiteral("Originals/2024/05/Caf\u00e9 \u65e5\u672c.png");
    // The doubled slash and the dot folder are dropped when the location is built, so this path
    // ends up in the same folder as the plain ones.
    manifests[2].relativePath = QStringLiteral("Originals//2024/./05/B.png");
    manifests[3].relativePath = QStringLiteral("Originals/../../outside.png");
    for (const IngestManifest& m : manifests)
        ingest(m);
    for (int i : {0, 1, 4})
        repository->updateMetadata(manifests[size_t(i)].id, QStringLiteral("Tagged"), false,
                                   QStringList{"Work", "2024"}, QString("Code"), std::nullopt);
    library.run(
        "UPDATE screenshots SET mediaKind = 'video', posterPath = 'Posters/P\u00f6ster.png' WHERE id = ?",
        manifests[4].id);
    library.run(
        "UPDATE screenshots SET mediaKind = 'audio', captureSource = '{\"kind\":\"sideways\"}' WHERE id = ?",
        manifests[5].id);
    library.run("UPDATE revisions SET ocrState = 'failed', ocrError = 'unreadable' WHERE screenshotID = ?",
                manifests[4].id);

    const std::vector<StoredImage> together = repository->fetchAllImages(kRoot);
    ASSERT_EQ(together.size(), manifests.size());
    // The read of a single row is the reference: each field that the whole read may share or
    // decode in place is compared with it.
    for (const StoredImage& item : together) {
        SCOPED_TRACE(item.id.toStdString());
        const StoredImage alone = *repository->fetchImage(item.id, kRoot);
        EXPECT_EQ(item.url, alone.url);
        EXPECT_EQ(item.posterURL, alone.posterURL);
        EXPECT_EQ(item.tags, alone.tags);
        EXPECT_EQ(item.category, alone.category);
        EXPECT_EQ(item.captureSource, alone.captureSource);
        EXPECT_EQ(item.mediaKind, alone.mediaKind);
        EXPECT_EQ(item.ocrState, alone.ocrState);
    }
    // Dereferences the search result directly, so it relies on every manifest having been loaded.
    // It returns a copy, and copies of a QString share its text, so the pointer check below still
    // works.
    const auto byID = [&](const IngestManifest& m) {
        return *std::find_if(together.cbegin(), together.cend(),
                             [&](const StoredImage& s) { return s.id == m.id; });
    };
    EXPECT_EQ(byID(manifests[0]).captureSource, editor);
    EXPECT_EQ(byID(manifests[1]).captureSource, editor);
    EXPECT_EQ(byID(manifests[2]).captureSource, shell);
    EXPECT_FALSE(byID(manifests[3]).captureSource.has_value());
    EXPECT_FALSE(byID(manifests[5]).captureSource.has_value()) << "a source that no longer decodes";
    EXPECT_EQ(byID(manifests[1]).url,
              QStringLiteral("/library/Originals/2024/05/Caf\u00e9 \u65e5\u672c.png"));
    EXPECT_EQ(byID(manifests[2]).url, "/library/Originals/2024/05/B.png");
    EXPECT_EQ(byID(manifests[3]).url, "") << "a path that leaves the root has no location";
    // The paths of one folder share the folder's text instead of each holding a whole path.
    EXPECT_EQ(byID(manifests[0]).url.folder(), "/library/Originals/2024/05/");
    // Compares addresses, not characters. Equal folder texts in separate buffers would pass an
    // ordinary comparison but fail this one.
    for (int i : {4, 5})
        EXPECT_EQ(byID(manifests[size_t(i)]).url.folder().constData(),
                  byID(manifests[0]).url.folder().constData());
    EXPECT_EQ(byID(manifests[4]).posterURL, QStringLiteral("/library/Posters/P\u00f6ster.png"));
    EXPECT_EQ(byID(manifests[0]).tags, (QStringList{"Work", "2024"}));
    EXPECT_EQ(byID(manifests[4]).tags, (QStringList{"Work", "2024"}));
    EXPECT_TRUE(byID(manifests[2]).tags.isEmpty());
    EXPECT_EQ(byID(manifests[4]).category, "Code");
    EXPECT_EQ(byID(manifests[2]).category, "Other");
    EXPECT_EQ(byID(manifests[4]).mediaKind, MediaKind::video);
    EXPECT_EQ(byID(manifests[5]).mediaKind, MediaKind::image);
    EXPECT_EQ(byID(manifests[4]).ocrState, OCRState::failed);
}

TEST_F(ScreenshotRows, TheWholeReadLeavesTheReadersCacheAsItWas)
{
    for (int n = 30; n < 33; ++n)
        ingest(manifest(n));
    // The cache size belongs to a connection, so a change made for the whole read and not undone
    // would stay in force for later reads on it.
    const auto cacheSize = [&] {
        return library.db().read(
            [](SqliteConnection& c) { return c.scalarInt64(QStringLiteral("PRAGMA cache_size")); });
    };
    // A negative cache_size is in KiB, so this is 32 MiB. Asserting it first keeps the final check
    // from passing on a wrong starting value.
    ASSERT_EQ(cacheSize(), -32768) << "the reader searches use";
    EXPECT_EQ(repository->fetchAllImages(kRoot).size(), 3u);
    EXPECT_EQ(cacheSize(), -32768);
}
