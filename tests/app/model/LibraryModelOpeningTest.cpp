/*
 * Checks how a LibraryModel picks its library and what opening it does: loading, selecting the
 * newest capture, purging old trash, starting text recognition and reporting failures. Most tests
 * seed a library through a separate ImageStore, write settings, build the model and run start() to
 * its end before looking at the result. The restored root must be set before the model is built,
 * because the locations are settled at construction; the purge runs later, during start(). Time
 * comes from ManualClock, so ages in the trash are exact.
 */
#include "app/model/LibraryModelFixture.h"

#include "core/common/Uuid.h"
#include "core/library/ocr/OCRQueue.h"
#include "support/QtPrinting.h"
#include "support/TestValues.h"

#include <QFile>
#include <QFileInfo>

using namespace tessary;
using namespace tessary::test;

namespace {

// GoogleTest ties a suite name to one fixture class, so this empty subclass gives the tests below
// their own suite. Passes of a loop inside one test share its clock and settings.
class LibraryModelOpeningTest : public LibraryModelFixture {};

} // namespace

TEST(LibraryLocationsTest, FixtureThenRestoredRootThenDefault)
{
    const LibraryFolders standard{.applicationData = QStringLiteral("/data/Tessary"),
                                  .pictures = QStringLiteral("/home/u/Pictures")};
    LibraryFolders profiling = standard;
    profiling.fixtureRoot = QStringLiteral("/fixture");

    struct Case {
        const char* name;
        LibraryFolders folders;
        std::optional<QString> restored;
        LibraryLocations expected;
    };
    // Fields a row leaves out keep their defaults and are compared too, so a restored root that
    // also set protectedFolder would fail. The trailing slash in the second row must be gone from
    // imageRoot and must not double in databasePath.
    const Case cases[] = {
        {"fixture wins over a restored root", profiling, QStringLiteral("/media/backup/Library"),
         LibraryLocations{.imageRoot = QStringLiteral("/fixture"),
                          .databasePath = QStringLiteral("/fixture/library.sqlite"),
                          .protectedFolder = QStringLiteral("/fixture/Protected"),
                          .profiling = true}},
        {"restored root moves library and database, not Protected", standard,
         QStringLiteral("/media/backup/Library/"),
         LibraryLocations{.imageRoot = QStringLiteral("/media/backup/Library"),
                          .databasePath = QStringLiteral("/media/backup/Library/library.sqlite"),
                          .restored = true}},
        {"an empty text is no restored root", standard, QString(),
         LibraryLocations{.imageRoot = QStringLiteral("/home/u/Pictures/Tessary"),
                          .databasePath = QStringLiteral("/data/Tessary/library.sqlite")}},
        {"default", standard, std::nullopt,
         LibraryLocations{.imageRoot = QStringLiteral("/home/u/Pictures/Tessary"),
                          .databasePath = QStringLiteral("/data/Tessary/library.sqlite")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryLocations got = LibraryLocations::resolve(c.folders, c.restored);
        EXPECT_EQ(got.imageRoot, c.expected.imageRoot);
        EXPECT_EQ(got.databasePath, c.expected.databasePath);
        EXPECT_EQ(got.protectedFolder, c.expected.protectedFolder);
        EXPECT_EQ(got.restored, c.expected.restored);
        EXPECT_EQ(got.profiling, c.expected.profiling);
    }
}

// The constructor reads the setting and settles the locations, but leaves the store unprepared and
// does not create the restored folder. Opening waits for start().
TEST_F(LibraryModelOpeningTest, ConstructionOpensNothing)
{
    settings->setString(QStringLiteral("restoredLibraryRoot"), folder.file(QStringLiteral("Restored")));
    const auto model = makeModel();
    EXPECT_EQ(model->locations().imageRoot, folder.file(QStringLiteral("Restored")));
    EXPECT_TRUE(model->locations().restored);
    EXPECT_FALSE(model->store().isPrepared());
    EXPECT_FALSE(model->ocrQueue().isRunning());
    EXPECT_FALSE(model->didLoad());
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("Restored"))));
}

TEST_F(LibraryModelOpeningTest, StartLoadsTheLibraryAndSelectsTheNewestOnce)
{
    const StoredImage older = addCapture(kStart + -2 * kDay);
    const StoredImage newest = addCapture(kStart + -kDay);
    // The newest capture is in the trash, and recent enough to stay there.
    seed().setTrashed(newest.id, true);
    // The seeding store shares the model's clock, so the capture was trashed at kStart and has
    // spent no time in the trash against a limit of 30 days.
    settings->setInteger(QStringLiteral("trashRetentionDays"), 30);

    const auto model = makeModel();
    start(*model);
    EXPECT_TRUE(model->didLoad());
    EXPECT_EQ(idsOf(model->items()), (QStringList{newest.id, older.id}));
    EXPECT_EQ(model->selection().selectedID(), newest.id);
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{newest.id});
    EXPECT_TRUE(model->ocrQueue().isRunning());
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_EQ(model->feedback().status(), "Ready \u2022 captures stay on this computer");
    EXPECT_TRUE(activity.operations().isEmpty());

    // A second opening registers and ends its operation and changes nothing.
    addCapture(kStart);
    // Connected after the first opening, so only the second is counted. The capture added just
    // above is a probe: had the library been read again, three items would be listed instead of
    // two.
    int published = 0;
    QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] { ++published; });
    start(*model);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(model->items().size(), 2);
    EXPECT_TRUE(activity.operations().isEmpty());
}

TEST_F(LibraryModelOpeningTest, LeftoversSetAsideWhileTheLibraryOpensAreShownByName)
{
    const StoredImage kept = addCapture(kStart + -kDay);
    // An interrupted save whose journal no longer decodes: set aside, not deleted, when the store opens.
    const QString damaged = Uuid::newText();
    // The seeding store is already open, so it is the model's store that meets these files on
    // opening. QFile creates no folders: Staging must exist from the capture saved before.
    for (const auto& [suffix, bytes] : {std::pair{".json", QByteArray("{\"id\": \"truncated")},
                                        std::pair{".image", QByteArray("not a picture")}}) {
        QFile file(imageRoot() + QStringLiteral("/Staging/") + damaged + QLatin1String(suffix));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    const auto model = makeModel();
    start(*model);
    ASSERT_TRUE(model->feedback().error().has_value());
    const QString error = *model->feedback().error();
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Some files left by an interrupted save could not be taken into "
                                        "the library. Nothing was deleted.\n")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(damaged + QStringLiteral(".json"))) << error.toStdString();
    EXPECT_TRUE(QFile::exists(imageRoot() + QStringLiteral("/Staging/Quarantine/") + damaged +
                              QStringLiteral(".json")));
    EXPECT_EQ(idsOf(model->items()), QStringList{kept.id});
}

TEST_F(LibraryModelOpeningTest, TheOpeningHoldsQuittingOffUntilItEnds)
{
    addCapture(kStart);
    const auto model = makeModel();
    bool done = false;
    model->start([&] { done = true; });
    // start() returns before the opening has ended, with its operation already registered, so the
    // quit is answered with a reason. No reason means the quit was accepted; that check comes last
    // because nothing opens after an accepted quit.
    EXPECT_EQ(activity.requestQuit(), "Wait for the library to finish opening.");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(activity.requestQuit(), std::nullopt);
}

TEST_F(LibraryModelOpeningTest, NothingOpensAfterAQuitWasAccepted)
{
    addCapture(kStart);
    const auto model = makeModel();
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    // No event loop runs between start() and the check, so the callback must run before start()
    // returns. A caller waiting for it is released even though nothing was opened.
    bool done = false;
    model->start([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(model->didLoad());
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_FALSE(model->ocrQueue().isRunning());
}

TEST_F(LibraryModelOpeningTest, SamplesStayBesideTheLoadedCaptures)
{
    const StoredImage capture = addCapture(kStart);
    settings->setBool(QStringLiteral("showSamples"), true);
    const auto model = makeModel();
    // The six samples are there from construction, before anything is read. The opening adds the
    // one capture to them, 6 + 1 = 7, in library order, instead of replacing them.
    EXPECT_EQ(model->items().size(), 6);
    start(*model);
    EXPECT_EQ(model->items().size(), 7);
    EXPECT_EQ(model->catalog().fixtureCount(), 6);
    EXPECT_TRUE(model->item(capture.id).has_value());
    EXPECT_TRUE(std::is_sorted(model->items().begin(), model->items().end(), &LibraryItem::libraryOrder));
}

// The model's clock stands at kStart, so the old capture has been in the trash for 31 days and the
// young one for 29. A retention of 30 deletes the old one; 90 is not yet reached, and 0 deletes
// nothing although 31 is more than 0.
TEST_F(LibraryModelOpeningTest, TheTrashIsEmptiedByAgeOnlyForThirtyOrNinetyDays)
{
    struct Case {
        qint64 retention;
        bool oldOneKept;
    };
    for (const Case c : {Case{0, true}, Case{30, false}, Case{45, true}, Case{90, true}}) {
        SCOPED_TRACE(c.retention);
        // Declared ahead of the stores and the model, so it is destroyed after them and the folder
        // outlives their use of the database.
        TemporaryFolder library;
        ManualClock past(kStart + -31 * kDay);
        ManualClock recent(kStart + -29 * kDay);
        ImageStore::Options options;
        options.databasePath = library.file(QStringLiteral("library.sqlite"));
        StoredImage old, young;
        {
            // setTrashed() takes no date; the store stamps the time of its own clock. Two dates
            // therefore need two stores, one after the other on the same library, both gone before
            // the model opens it.
            options.clock = &past;
            ImageStore store(library.path(), options);
            old = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -40 * kDay, std::nullopt);
            young = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -40 * kDay, std::nullopt);
            store.setTrashed(old.id, true);
        }
        {
            options.clock = &recent;
            ImageStore store(library.path(), options);
            store.setTrashed(young.id, true);
        }
        // Points the model at this library. A restored root is expected to hold its database as
        // library.sqlite, which is why the stores above were given that path.
        settings->setString(QStringLiteral("restoredLibraryRoot"), library.path());
        settings->setInteger(QStringLiteral("trashRetentionDays"), c.retention);

        const auto model = makeModel();
        start(*model);
        EXPECT_EQ(model->feedback().error(), std::nullopt);
        EXPECT_EQ(model->item(old.id).has_value(), c.oldOneKept);
        EXPECT_TRUE(model->item(young.id).has_value());
        EXPECT_EQ(model->store().loadImage(old.id).has_value(), c.oldOneKept);
        EXPECT_EQ(QFile::exists(old.url), c.oldOneKept);
        EXPECT_TRUE(QFile::exists(young.url));
    }
}

// Loading publishes the list once. A purge that deleted something makes that list stale, so the
// library is read and published a second time, hence 2.
TEST_F(LibraryModelOpeningTest, TheLaunchPurgeReadsTheLibraryAgainOnlyWhenItDeletedSomething)
{
    struct Case {
        const char* name;
        bool oneOldEnough;
        int publications;
    };
    for (const Case c : {Case{"nothing old enough", false, 1}, Case{"one old enough", true, 2}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder library;
        ManualClock past(kStart + -31 * kDay);
        ImageStore::Options options;
        options.databasePath = library.file(QStringLiteral("library.sqlite"));
        options.clock = &past;
        StoredImage old, young;
        {
            ImageStore store(library.path(), options);
            old = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -40 * kDay, std::nullopt);
            young = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -40 * kDay, std::nullopt);
            if (c.oneOldEnough)
                store.setTrashed(old.id, true);
            // The store reads the clock through a pointer, so moving it two days dates the next
            // trashing 29 days before kStart instead of 31, one day under the limit. In the first
            // row the old capture is not trashed at all, which leaves nothing to purge.
            past.advance(std::chrono::hours(24 * 2));
            store.setTrashed(young.id, true);
            // No recognition result changes the list while it opens.
            store.prepare().database().write([](SqliteConnection& connection) {
                connection.execute(QStringLiteral("UPDATE ocr_jobs SET state = 'complete';"
                                                  "UPDATE revisions SET ocrState = 'complete'"));
            });
        }
        settings->setString(QStringLiteral("restoredLibraryRoot"), library.path());
        settings->setInteger(QStringLiteral("trashRetentionDays"), 30);

        const auto model = makeModel();
        int published = 0;
        QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] { ++published; });
        start(*model);
        EXPECT_EQ(model->feedback().error(), std::nullopt);
        EXPECT_EQ(published, c.publications);
        EXPECT_EQ(model->item(old.id).has_value(), !c.oneOldEnough);
        EXPECT_EQ(model->store().loadImage(old.id).has_value(), !c.oneOldEnough);
        ASSERT_TRUE(model->item(young.id));
        EXPECT_TRUE(model->item(young.id)->trashedAt);
    }
}

// Trashed 60 days ago against a limit of 30, the capture is due, so only the running backup keeps
// it. The refusal shows as an error, yet the list is still loaded and the capture selected.
TEST_F(LibraryModelOpeningTest, APurgeRefusedDuringABackupShowsItsErrorAndTheRestGoesOn)
{
    TemporaryFolder library;
    ManualClock past(kStart + -60 * kDay);
    ImageStore::Options options;
    options.databasePath = library.file(QStringLiteral("library.sqlite"));
    options.clock = &past;
    StoredImage old;
    {
        ImageStore store(library.path(), options);
        old = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -70 * kDay, std::nullopt);
        store.setTrashed(old.id, true);
    }
    settings->setString(QStringLiteral("restoredLibraryRoot"), library.path());
    settings->setInteger(QStringLiteral("trashRetentionDays"), 30);
    const auto model = makeModel();
    // A backup of the store runs (the flag of the model's own backup is not set).
    const ImageStore::OperationHold backup = model->store().beginBackup();
    start(*model);
    ASSERT_TRUE(model->feedback().error());
    EXPECT_FALSE(model->feedback().error()->isEmpty());
    EXPECT_TRUE(model->item(old.id).has_value());
    EXPECT_EQ(model->selection().selectedID(), old.id);
}

TEST_F(LibraryModelOpeningTest, WhileTheModelBacksUpNoPurgeIsTried)
{
    TemporaryFolder library;
    ManualClock past(kStart + -60 * kDay);
    ImageStore::Options options;
    options.databasePath = library.file(QStringLiteral("library.sqlite"));
    options.clock = &past;
    StoredImage old;
    {
        ImageStore store(library.path(), options);
        old = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -70 * kDay, std::nullopt);
        store.setTrashed(old.id, true);
    }
    settings->setString(QStringLiteral("restoredLibraryRoot"), library.path());
    settings->setInteger(QStringLiteral("trashRetentionDays"), 90);
    // The launch now falls 60 days after kStart, so the capture has been in the trash for 120
    // days, more than the 90 allowed. Only the flag set below keeps it from being purged.
    clock.advance(std::chrono::hours(24 * 60));
    const auto model = makeModel();
    // Must be set before start(), as the purge is part of the opening. No purge is attempted under
    // this flag, so no error appears, unlike one that the store refuses.
    model->feedback().setBackingUp(true);
    start(*model);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_TRUE(model->item(old.id).has_value());
}

TEST_F(LibraryModelOpeningTest, AMissingRestoredLibraryIsReportedAndNothingIsCreated)
{
    struct Case {
        const char* name;
        bool folderExists;
    };
    for (const Case c : {Case{"folder gone", false}, Case{"database gone", true}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder parent;
        const QString root = parent.file(QStringLiteral("Library"));
        if (c.folderExists) {
            ASSERT_TRUE(QDir().mkpath(root));
        }
        settings->setString(QStringLiteral("restoredLibraryRoot"), root);
        const auto model = makeModel();
        start(*model);
        ASSERT_TRUE(model->feedback().error());
        EXPECT_TRUE(
            model->feedback().error()->startsWith(QStringLiteral("The restored library in \"") + root));
        EXPECT_TRUE(model->feedback().error()->contains(QStringLiteral("or use the default library.")));
        EXPECT_TRUE(model->items().isEmpty());
        EXPECT_FALSE(model->ocrQueue().isRunning());

        // Later work reaches no store either: a search fails instead of making a library.
        const size_t searchPauses = pausesOf(LibrarySearch::kSearchDelay);
        model->query().setQuery(QStringLiteral("receipt"));
        endPause(LibrarySearch::kSearchDelay, searchPauses + 1);
        ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
        ASSERT_TRUE(model->search().searchError());
        EXPECT_TRUE(model->search().searchError()->contains(QStringLiteral("is not available")));
        EXPECT_EQ(QFileInfo::exists(root), c.folderExists);
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/library.sqlite")));
        EXPECT_TRUE(filesBelow(parent.path()).isEmpty());
    }
}

TEST_F(LibraryModelOpeningTest, ALibraryThatCannotOpenShowsWhyAndLoadsNothing)
{
    // The database is a folder: it cannot be opened.
    ASSERT_TRUE(QDir().mkpath(databasePath()));
    const auto model = makeModel();
    start(*model);
    ASSERT_TRUE(model->feedback().error());
    EXPECT_FALSE(model->feedback().error()->isEmpty());
    // didLoad() tells that the attempt has ended, not that it succeeded: it is true here with
    // nothing loaded, but stays false when an accepted quit kept the opening from starting.
    EXPECT_TRUE(model->didLoad());
    EXPECT_FALSE(model->ocrQueue().isRunning());
    EXPECT_TRUE(activity.operations().isEmpty());
}

TEST_F(LibraryModelOpeningTest, TheDefaultDatabaseFolderIsMadePrivate)
{
    // Nothing is seeded first, because seed() creates the data folder itself and the check would
    // then look at a folder the model did not make.
    const auto model = makeModel();
    start(*model);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(databasePath()));
    // Qt's permission flags give each class of user one hexadecimal digit, so 0x0077 covers read,
    // write and execute for group and others. Octal 077 would test different bits.
    EXPECT_EQ(QFileInfo(folder.file(QStringLiteral("data"))).permissions() & 0x0077, 0);
}

// The old capture has been in the trash for 60 days against a limit of 30, so an ordinary opening
// would purge it. Here it stays listed with its file on disk, and text recognition is not started.
TEST_F(LibraryModelOpeningTest, ProfilingOnlyLoadsAndSelects)
{
    TemporaryFolder fixture;
    ManualClock past(kStart + -60 * kDay);
    ImageStore::Options options;
    options.clock = &past;
    StoredImage old, newest;
    {
        ImageStore store(fixture.path(), options);
        old = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -70 * kDay, std::nullopt);
        newest = store.saveImage(pngOf(4, 4), QStringLiteral("png"), kStart + -65 * kDay, std::nullopt);
        store.setTrashed(old.id, true);
    }
    settings->setString(QStringLiteral("restoredLibraryRoot"), folder.file(QStringLiteral("Restored")));
    settings->setInteger(QStringLiteral("trashRetentionDays"), 30);
    LibraryFolders profiling = folders();
    profiling.fixtureRoot = fixture.path();
    // Built directly because makeModel() passes folders(), which sets no fixture root. That root
    // wins over the restored one set above.
    const auto model = std::make_unique<LibraryModel>(LibraryModel::Services{
        .settings = *settings, .activity = activity, .clock = clock, .folders = profiling});
    EXPECT_EQ(model->locations().protectedFolder, fixture.file(QStringLiteral("Protected")));

    start(*model);
    // The order follows creation, 65 days ago before 70; the later trashing of the old capture
    // does not move it up.
    EXPECT_EQ(idsOf(model->items()), (QStringList{newest.id, old.id}));
    EXPECT_EQ(model->selection().selectedID(), newest.id);
    EXPECT_FALSE(model->ocrQueue().isRunning());
    EXPECT_TRUE(QFile::exists(old.url));
}
