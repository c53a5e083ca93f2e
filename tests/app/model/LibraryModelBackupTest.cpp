/*
 * Drives backup and restore through a launched model, with scripted answers in place of the folder
 * panels and a file manager that records what it was asked to show. Both operations report their
 * end through a callback, so the tests start one, wait for the callback, and then read the
 * feedback, the settings and the folders on disk. A restore does not switch the open library: it
 * stores the new root under restoredLibraryRoot, and the next launch opens it. Calling launch
 * again therefore stands for quitting and reopening, with settings and files carried over.
 */
#include "app/model/LibraryModelFixture.h"
#include "core/library/backup/BackupError.h"
#include "core/library/backup/LibraryBackup.h"
#include "support/LibraryAnswers.h"
#include "support/QtPrinting.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

const QString kBackupMessage = QStringLiteral("Choose a folder for a new, verified Tessary backup.");
const QString kBackupFolderMessage =
    QStringLiteral("Choose a Tessary backup folder. It will be verified before restoration.");
const QString kParentMessage = QStringLiteral(
    "Choose a parent folder for the restored library. Your current library will be preserved.");
const QString kRestored =
    QStringLiteral("Backup restored \u2022 quit and reopen to use the restored library");

class LibraryModelBackupTest : public LibraryModelFixture {
protected:
    // Both are declared ahead of the model, so they are destroyed after it. The model is made
    // while the fixture points at them, and they must outlive it.
    ScriptedLibraryDialogs answers;
    RecordingFileManager files;
    std::unique_ptr<LibraryModel> model;

    // A model as a launch makes it: with the settings as they are now.
    void launch()
    {
        // The old model goes first. Assigning the new one over it would keep two models on the
        // same library for a moment.
        model.reset();
        dialogs = &answers;
        fileManager = &files;
        model = makeModel();
        start(*model);
        model->ocrQueue().stop();
    }

    // Returns once the callback has run, which happens for a failed backup as well. The caller has
    // to read the feedback to learn how it went.
    void backUp(const QString& into)
    {
        answers.folders = {into};
        bool done = false;
        model->backups().backUpLibrary([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    void restore(const QString& backup, const QString& parent)
    {
        answers.folders = {backup, parent};
        bool done = false;
        model->backups().restoreBackup([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // The one folder in parent whose name begins with prefix and ends in eight hexadecimal digits.
    QString madeFolder(const QString& parent, const QString& prefix)
    {
        // The checks here are EXPECT and not ASSERT, because ASSERT cannot be used in a function
        // that returns a value. With no folder at all, value(0) gives an empty name instead of
        // reading past the end, and the form check then fails too.
        const QStringList names = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(names.size(), 1) << names.join(QLatin1Char(',')).toStdString();
        // The prefix is escaped so that its characters count literally. "Tessary Backup 0123ABCD"
        // fits; lower-case digits or a ninth digit do not.
        const QRegularExpression form(QLatin1Char('^') + QRegularExpression::escape(prefix) + "[0-9A-F]{8}$");
        EXPECT_TRUE(form.match(names.value(0)).hasMatch()) << names.value(0).toStdString();
        return QDir(parent).filePath(names.value(0));
    }

    QSet<QString> searchFor(const QString& text)
    {
        // Counted before the query is set, because setting it begins a new pause. If one search
        // pause has been counted already, this search has to end the second.
        const size_t pauses = pausesOf(LibrarySearch::kSearchDelay);
        model->query().setQuery(text);
        endPause(LibrarySearch::kSearchDelay, pauses + 1);
        EXPECT_TRUE(waitUntil([&] { return !model->search().searching(); }));
        QSet<QString> ids;
        for (const LibrarySearchResult& hit : model->search().searchResults())
            ids.insert(hit.id());
        return ids;
    }
};

} // namespace

TEST_F(LibraryModelBackupTest, ABackupRestoredIsTheLibraryOfTheNextLaunchWithEverythingSearchable)
{
    const StoredImage invoice = addCapture(kStart, QStringLiteral("invoice March"));
    const StoredImage holiday = addCapture(kStart + -60.0, QStringLiteral("holiday beach"));
    const StoredImage trashed = addCapture(kStart + -120.0, QStringLiteral("invoice draft"));
    // A trashed capture belongs to the library as well, so it has to come through the backup and
    // still be in the trash afterwards.
    seed().setTrashed(trashed.id, true);
    markRecognised();
    launch();
    // A title typed just before the backup is in it.
    model->updateItem(*model->item(holiday.id),
                      [](LibraryItem& item) { item.title = QStringLiteral("holiday lake"); });

    const QString backups = folder.file(QStringLiteral("Backups"));
    QDir().mkpath(backups);
    answers.folders = {backups};
    bool done = false;
    model->backups().backUpLibrary([&] { done = true; });
    // Read straight after the call: the flag is up before backUpLibrary returns, while the work
    // itself is still to finish.
    EXPECT_TRUE(model->feedback().backingUp());
    EXPECT_TRUE(activity.operations().isEmpty()) << "a backup is not one of the gate's operations";
    EXPECT_FALSE(model->feedback().busy()) << "captures go on meanwhile";
    // The new title is still waiting out its write delay on the test's clock. Ending that pause
    // lets the write go ahead, and the search for "lake" further down shows that the backup holds
    // the new title.
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(model->feedback().backingUp());
    EXPECT_EQ(answers.folderMessages, QStringList{kBackupMessage});
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Backup saved and verified"));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    const QString backup = madeFolder(backups, QStringLiteral("Tessary Backup "));
    EXPECT_EQ(files.shown, QStringList{backup});
    // verify throws for a backup it does not accept, so returning normally is the whole check.
    EXPECT_NO_THROW(LibraryBackup::verify(backup));

    const QString parent = folder.file(QStringLiteral("Restores"));
    QDir().mkpath(parent);
    // Both records only grow, so they are emptied to leave just what the restore asks and shows.
    answers.folderMessages.clear();
    files.shown.clear();
    // Answered in the order the panels open: first the backup to read, then the folder that
    // receives the restored library.
    answers.folders = {backup, parent};
    done = false;
    model->backups().restoreBackup([&] { done = true; });
    // Unlike a backup, a restore marks the model as busy while it runs.
    EXPECT_TRUE(model->feedback().busy());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(model->feedback().busy());
    EXPECT_EQ(answers.folderMessages, (QStringList{kBackupFolderMessage, kParentMessage}));
    EXPECT_EQ(model->feedback().status(), kRestored);
    const QString restored = madeFolder(parent, QStringLiteral("Restored Tessary "));
    EXPECT_EQ(settings->stringValue(QStringLiteral("restoredLibraryRoot")), restored);
    EXPECT_EQ(files.shown, QStringList{restored});
    // The open library is still the one in use.
    EXPECT_EQ(model->store().root(), imageRoot());

    launch();
    EXPECT_EQ(model->store().root(), restored);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    // Sorted on both sides because only membership matters here. Lists are compared rather than
    // sets, so a capture restored twice would show.
    QStringList ids = idsOf(model->items());
    ids.sort();
    QStringList expected{invoice.id, holiday.id, trashed.id};
    expected.sort();
    EXPECT_EQ(ids, expected);
    // "invoice draft" matches the word too, but it is in the trash, which the section shown at
    // launch leaves out. It is found only after the section changes.
    EXPECT_EQ(searchFor(QStringLiteral("invoice")), QSet<QString>{invoice.id});
    EXPECT_EQ(searchFor(QStringLiteral("lake")), QSet<QString>{holiday.id});
    model->query().setSection(QStringLiteral("Trash"));
    EXPECT_EQ(searchFor(QStringLiteral("draft")), QSet<QString>{trashed.id});

    // The restored library's folder removed (a drive taken away): the next launch says so and makes
    // nothing in its place.
    model.reset();
    ASSERT_TRUE(QDir(restored).removeRecursively());
    answers.asked.clear();
    // The launch asks whether to use the default library; false declines.
    answers.confirmations = {false};
    launch();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0].message, QStringLiteral("The restored library is not available"));
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(restored));
    // An empty parent also rules out a replacement made under another name.
    EXPECT_TRUE(QDir(parent).isEmpty());
}

TEST_F(LibraryModelBackupTest, ARestoredLibraryThatIsGoneIsReportedAndTheDefaultOffered)
{
    const QString restored = folder.file(QStringLiteral("Drive/Restored Tessary 0123ABCD"));
    // Written directly, as a completed restore would leave it. Neither the folder nor the Drive
    // folder above it is ever created.
    settings->setString(QStringLiteral("restoredLibraryRoot"), restored);

    // Declined: the library stays chosen and the reason shows; nothing is made on the missing drive.
    answers.confirmations = {false};
    launch();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0].message, QStringLiteral("The restored library is not available"));
    EXPECT_TRUE(answers.asked[0].informativeText.contains(restored));
    EXPECT_EQ(answers.asked[0].action, QStringLiteral("Use Default Library"));
    // After declining, the reason given in the question stays on show as the error.
    EXPECT_EQ(model->feedback().error(), std::optional<QString>(answers.asked[0].informativeText));
    EXPECT_EQ(settings->stringValue(QStringLiteral("restoredLibraryRoot")), restored);
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("Drive"))));

    // Accepted: the next launch opens the default library.
    answers.asked.clear();
    answers.confirmations = {true};
    launch();
    ASSERT_EQ(answers.asked.size(), 1);
    // Accepting forgets the chosen root, so the launch after this one has nothing left to ask
    // about.
    EXPECT_FALSE(settings->contains(QStringLiteral("restoredLibraryRoot")));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("Drive"))));
    launch();
    EXPECT_EQ(model->store().root(), imageRoot());
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    // The record was not cleared between the two launches, so a count of one means the second
    // launch asked nothing.
    EXPECT_EQ(answers.asked.size(), 1) << "asked only while the restored library was chosen";
}

TEST_F(LibraryModelBackupTest, ASecondBackupWhileOneRunsIsDroppedAfterItsFolderIsChosen)
{
    addCapture(kStart, QStringLiteral("one"));
    markRecognised();
    launch();
    const QString first = folder.file(QStringLiteral("First"));
    const QString second = folder.file(QStringLiteral("Second"));
    QDir().mkpath(first);
    QDir().mkpath(second);
    answers.folders = {first, second};
    bool firstDone = false;
    bool secondDone = false;
    model->backups().backUpLibrary([&] { firstDone = true; });
    model->backups().backUpLibrary([&] { secondDone = true; });
    // The dropped request still calls back, and does so before backUpLibrary returns. A caller
    // waiting on the callback is never left hanging.
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(answers.folderMessages.size(), 2) << "the second folder is still asked for";
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    // Called for its checks: the first folder holds exactly one backup, so the second request left
    // nothing there either.
    madeFolder(first, QStringLiteral("Tessary Backup "));
    EXPECT_TRUE(QDir(second).isEmpty());
}

TEST_F(LibraryModelBackupTest, CancelledOrFailedRestoresAndBackupsChangeNothing)
{
    addCapture(kStart);
    markRecognised();
    launch();
    model->feedback().setStatus(QStringLiteral("before"));
    // A real backup, one of whose files changed since.
    const QString notABackup = folder.file(QStringLiteral("Modified"));
    seed().backup(notABackup);
    const QStringList copied = filesBelow(notABackup + QStringLiteral("/Originals"));
    ASSERT_FALSE(copied.isEmpty());
    // The file stays in its place with other contents, so only a check of the contents can tell
    // that the backup was altered.
    writeFile(notABackup + QStringLiteral("/Originals/") + copied.first(), pngOf(2, 2));
    const QString parent = folder.file(QStringLiteral("Restores"));
    QDir().mkpath(parent);

    struct Case {
        const char* name;
        // One answer for each panel in turn; nullopt stands for a cancelled one.
        std::deque<std::optional<QString>> folders;
        bool fails;
    };
    // The second case picks the altered backup and then cancels. It expects no error, so a fault
    // in the backup must not be reported before both folders are chosen.
    const Case cases[] = {
        {"first panel cancelled", {std::nullopt}, false},
        {"second panel cancelled", {notABackup, std::nullopt}, false},
        {"not a backup", {notABackup, parent}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, so that an error seen below comes from this case.
        model->feedback().setError(std::nullopt);
        answers.folders = c.folders;
        bool done = false;
        model->backups().restoreBackup([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(settings->contains(QStringLiteral("restoredLibraryRoot")));
        EXPECT_EQ(model->feedback().status(), QStringLiteral("before"));
        EXPECT_FALSE(model->feedback().busy());
        EXPECT_TRUE(QDir(parent).isEmpty());
        if (c.fails)
            EXPECT_EQ(model->feedback().error(),
                      std::optional<QString>(BackupError(BackupError::Code::invalidBackup).message()));
        else
            EXPECT_EQ(model->feedback().error(), std::nullopt);
    }

    // A backup into a folder that cannot be written reports the store's error and clears the flag.
    model->feedback().setError(std::nullopt);
    const QString file = folder.file(QStringLiteral("a file"));
    writeFile(file, "not a folder");
    // The chosen path is an ordinary file, so no backup folder can be made inside it.
    backUp(file);
    EXPECT_FALSE(model->feedback().backingUp());
    EXPECT_TRUE(model->feedback().error().has_value());
    EXPECT_EQ(model->feedback().status(), QStringLiteral("before"));
    // Nothing was cleared during this test, so this covers the restores above as well as the
    // failed backup.
    EXPECT_TRUE(files.shown.isEmpty());
}
