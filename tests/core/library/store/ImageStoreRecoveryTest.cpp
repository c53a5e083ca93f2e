/*
 * Puts an image library into half-finished or damaged states and checks what the next
 * ImageStore::prepare() makes of them. A state comes from killing a real ingest in a child
 * process, from throwing inside one, or from writing files and database rows by hand; a store is
 * then opened on the same folder and its items, warnings and files are compared with what is
 * expected. Order matters throughout: recovery runs inside prepare(), so leftovers must be in
 * place before it, and rows are added through ScreenshotRepository where a prepare() would act on
 * the leftovers too early. Permission cases prepare in a child without root rights.
 */
#include "core/common/Uuid.h"
#include "core/image/ImageCodec.h"
#include "core/library/IngestManifest.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStore.h"
#include "core/recording/RecordingSession.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ChildProcess.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessary;
using test::column;
using test::filesBelow;
using test::inChildProcess;
using test::kMay2024;
using test::pngOf;
using test::writeFile;

namespace {

// Ingests in a child process that is killed with SIGKILL the moment the ingest reaches `phase`.
void ingestAndDieAt(const QString& root, IngestPhase phase, const QByteArray& png)
{
    // The kill has to hit a separate process: SIGKILL runs no destructors or handlers, so only
    // what already reached the disk is left for the parent to recover.
    const int status = inChildProcess([&] {
        ImageStore::Options options;
        // The other phases pass through untouched, so the ingest stops with the work before
        // `phase` done and nothing after it.
        options.ingestPhaseObserver = [phase](IngestPhase reached) {
            if (reached == phase)
                ::raise(SIGKILL);
        };
        ImageStore store(root, options);
        store.saveImage(png, "png", kMay2024, std::nullopt);
        // Reached only when the phase was never reported; the child then ends normally and the
        // check below fails.
        return 0;
    });
    // An ASSERT in a helper returns from the helper alone, so the calling test records the failure
    // but runs on.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// The library sits one level below the temporary folder, which lets tests place files outside the
// library, such as the target of an escaping path, and still have them in the same temporary
// folder.
class ImageStoreRecovery : public ::testing::Test {
protected:
    QString root() const { return folder.file("Library"); }
    // Without a name this is the Staging folder itself; with one, the path of an entry in it.
    QString staging(const QString& name = {}) const
    {
        return root() + "/Staging" + (name.isEmpty() ? "" : "/" + name);
    }

    test::TemporaryFolder folder;
};

} // namespace

// Walks through the ingest phases in order, killing once at each, and expects either no item or
// one complete item with its file, revision and OCR job.
TEST_F(ImageStoreRecovery, KilledIngestLeavesTheWholeCaptureOrNothing)
{
    struct Case {
        IngestPhase phase;
        int items;
    };
    // The journal alone holds no pixels, so that case must end with 0 items. Once the pixels are
    // staged, journal and image together are enough to finish the save, hence 1 from there on.
    const Case cases[] = {{IngestPhase::journalWritten, 0},
                          {IngestPhase::pixelsStaged, 1},
                          {IngestPhase::pixelsPromoted, 1},
                          {IngestPhase::metadataCommitted, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.phase));
        // Each case needs an empty library, or the item recovered by the case before would be
        // counted again.
        QDir(root()).removeRecursively();
        const QByteArray png = pngOf(30, 20);
        ingestAndDieAt(root(), c.phase, png);
        // One journal is expected even after metadataCommitted, so the ingest may remove it only
        // after that phase.
        EXPECT_EQ(filesBelow(staging()).filter(".json").size(), 1) << "the journal outlives the crash";

        ImageStore store(root());
        store.prepare();
        // Staging must be empty including its Quarantine subfolder: an interrupted save is
        // finished or dropped, not set aside as damaged.
        EXPECT_EQ(filesBelow(staging()), QStringList{});
        EXPECT_TRUE(store.recoveryWarnings().isEmpty()) << store.recoveryWarnings().join("; ").toStdString();
        const std::vector<StoredImage> items = store.prepare().fetchAllImages(root());
        // Must be an ASSERT, because items[0] is read below when one item is expected.
        ASSERT_EQ(int(items.size()), c.items);
        EXPECT_EQ(filesBelow(root() + "/Originals").size(), c.items);
        if (c.items == 1) {
            QFile file(items[0].url);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Compared byte for byte: recovery has to keep the original encoding, not write the
            // image anew.
            EXPECT_EQ(file.readAll(), png);
            EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"1"});
            EXPECT_EQ(column(store, "SELECT state FROM ocr_jobs"), QStringList{"pending"});
        }
        // A second opening finds nothing left to do.
        ImageStore again(root());
        // The count must stay the same, which would fail if recovery had left something that adds
        // the item a second time.
        EXPECT_EQ(again.prepare().fetchAllImages(root()).size(), size_t(c.items));
    }
}

TEST_F(ImageStoreRecovery, FailedCommitIsRecoveredByTheNextOperation)
{
    ImageStore::Options options;
    bool failCommit = true;
    // Throws once the pixels are promoted but before the metadata is committed. The flag is
    // captured by reference, so clearing it later also reaches the copy of this observer held by
    // the store.
    options.ingestPhaseObserver = [&](IngestPhase phase) {
        if (phase == IngestPhase::pixelsPromoted && failCommit)
            throw std::runtime_error("disk went away");
    };
    ImageStore store(root(), options);
    EXPECT_THROW(store.saveImage(pngOf(5, 5), "png", kMay2024, std::nullopt), std::runtime_error);
    // A failed save leaves the store unprepared, which is what makes the next prepare() on the
    // same object run recovery again instead of carrying on with a file that has no record.
    EXPECT_FALSE(store.isPrepared());
    failCommit = false;
    EXPECT_EQ(store.prepare().fetchAllImages(root()).size(), 1u);
    EXPECT_EQ(filesBelow(staging()), QStringList{});
}

TEST_F(ImageStoreRecovery, BadLeftoversAreSetAsideAndTheLibraryStaysUsable)
{
    // A staged image whose bytes no longer match its journal.
    ingestAndDieAt(root(), IngestPhase::pixelsStaged, pngOf(30, 20));
    // The name is relative to Staging and has the form id plus ".image"; the journal name is
    // derived from it below by chopping those 6 characters.
    const QString mismatched = filesBelow(staging()).filter(".image").first();
    // Same 30 by 20 size but another colour, so a check of the dimensions alone would not notice
    // the swap.
    writeFile(staging(mismatched), pngOf(30, 20, qRgb(1, 2, 3)));
    // A journal that no longer decodes, with a payload beside it.
    const QString damagedID = Uuid::newText();
    writeFile(staging(damagedID + ".json"), "{\"id\": \"truncated");
    writeFile(staging(damagedID + ".image"), pngOf(4, 4));
    // A journal whose destination climbs out of Originals.
    IngestManifest escaping;
    escaping.id = Uuid::newText();
    escaping.revisionID = Uuid::newText();
    // Seen from the library root, this enters Originals, climbs back to the root and then to the
    // temporary folder, which is exactly where the file written below lies. Recovery must neither
    // adopt nor move that file.
    escaping.relativePath = "Originals/../../" + escaping.id + ".png";
    // Has the length of a SHA-256 in hex, so the journal is well formed in this respect and the
    // path is what stands out.
    escaping.sha256 = QString(64, 'a');
    escaping.width = escaping.height = 4;
    writeFile(staging(escaping.id + ".json"), escaping.toJsonText());
    writeFile(folder.file(escaping.id + ".png"), pngOf(4, 4));

    ImageStore store(root());
    ASSERT_NO_THROW(store.prepare());
    const QString warnings = store.recoveryWarnings().join('\n');
    // One warning for each bad journal, not for each file: the payloads beside two of them add
    // none.
    EXPECT_EQ(store.recoveryWarnings().size(), 3) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(mismatched.chopped(6) + ".json")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(damagedID + ".json")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(escaping.id + ".json")) << warnings.toStdString();

    // Nothing was deleted: each journal and payload now sits in the quarantine folder.
    QStringList quarantined = filesBelow(staging("Quarantine"));
    // Two files from the mismatched ingest, two from the damaged journal, and one from the
    // escaping journal, whose payload lay outside Staging: 2 + 2 + 1 = 5.
    EXPECT_EQ(quarantined.size(), 5) << quarantined.join(", ").toStdString();
    EXPECT_TRUE(quarantined.contains(mismatched));
    EXPECT_TRUE(quarantined.contains(damagedID + ".image"));
    // Names from filesBelow contain a slash when they lie in a subfolder, so this pattern picks
    // the files directly in Staging, of which none may remain.
    EXPECT_EQ(filesBelow(staging()).filter(QRegularExpression("^[^/]+$")), QStringList{});
    EXPECT_TRUE(QFile::exists(folder.file(escaping.id + ".png")));
    EXPECT_EQ(store.prepare().fetchAllImages(root()).size(), 0u);

    // Later work goes on as usual.
    const StoredImage item = store.saveImage(pngOf(9, 9), "png", kMay2024, std::nullopt);
    EXPECT_EQ(store.prepare().fetchImage(item.id, root())->id, item.id);
}

TEST_F(ImageStoreRecovery, UnsafeQueuedDeletionIsDroppedWithoutTouchingAFile)
{
    {
        // The inner scope closes this store before the second one opens the same library and finds
        // the queued rows.
        ImageStore first(root());
        first.prepare().database().write([](SqliteConnection& c) {
            // Two kinds of entry: one path that leaves the library and one inside it whose file
            // does not exist. Both rows must go, but only the first is worth a warning.
            c.run(
                "INSERT INTO pending_file_deletions(path) VALUES ('../victim.txt'), ('Revisions/gone.png')");
        });
    }
    // The queued "../victim.txt" resolves to this file when taken from the library root.
    writeFile(folder.file("victim.txt"), "keep me");
    ImageStore store(root());
    ASSERT_NO_THROW(store.prepare());
    EXPECT_TRUE(QFile::exists(folder.file("victim.txt")));
    EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"0"});
    ASSERT_EQ(store.recoveryWarnings().size(), 1);
    EXPECT_TRUE(store.recoveryWarnings()[0].contains("../victim.txt"));
}

TEST_F(ImageStoreRecovery, DeletedItemIsNeverBroughtBackFromItsJournal)
{
    // Dying at this phase normally yields one recovered item, so a count of 0 below can only come
    // from the deletion record.
    ingestAndDieAt(root(), IngestPhase::pixelsStaged, pngOf(6, 6));
    const QString id = filesBelow(staging()).filter(".json").first().chopped(5);
    // Opens the database directly, since preparing a store here would recover the journal before
    // the deletion is recorded.
    ScreenshotRepository(root() + "/library.sqlite").database().write([&](SqliteConnection& c) {
        c.run("INSERT INTO deleted_records(id, kind) VALUES (?, 'screenshot')", id);
    });
    ImageStore store(root());
    EXPECT_EQ(store.prepare().fetchAllImages(root()).size(), 0u);
    // The leftovers are removed outright; a quarantined copy would show up in this list too.
    EXPECT_EQ(filesBelow(staging()), QStringList{});
}

TEST_F(ImageStoreRecovery, StrayOriginalsAreAdoptedInPlaceOnce)
{
    // The ids differ in letter case on purpose: the stored id must be upper case while
    // relativePath keeps the spelling of the file on disk.
    const QString upper = Uuid::newText(), lower = Uuid::newText().toLower(), deleted = Uuid::newText();
    const QString linked = Uuid::newText(), hidden = Uuid::newText(), text = Uuid::newText();
    writeFile(root() + "/Originals/2024/05/" + upper + ".png", pngOf(12, 8));
    writeFile(root() + "/Originals/2023/01/" + lower + ".jpg", pngOf(3, 3));
    writeFile(root() + "/Originals/2024/05/" + deleted + ".png", pngOf(2, 2));
    writeFile(folder.file("elsewhere.png"), pngOf(2, 2));
    // A link named like an original must not be adopted, even though it leads to a readable image.
    ASSERT_EQ(::symlink(QFile::encodeName(folder.file("elsewhere.png")).constData(),
                        QFile::encodeName(root() + "/Originals/2024/05/" + linked + ".png").constData()),
              0);
    // Hidden entries are left out both ways: here by the file's own name, on the next line by a
    // folder above it.
    writeFile(root() + "/Originals/2024/05/." + hidden + ".png", pngOf(2, 2));
    writeFile(root() + "/Originals/.cache/" + hidden.toLower() + ".png", pngOf(2, 2));
    // A valid id as name is not enough, the content must be an image; the file after it is the
    // reverse, an image without an id as name.
    writeFile(root() + "/Originals/2024/05/" + text + ".png", "just some text");
    writeFile(root() + "/Originals/2024/05/holiday.png", pngOf(2, 2));
    ScreenshotRepository(root() + "/library.sqlite").database().write([&](SqliteConnection& c) {
        c.run("INSERT INTO deleted_records(id, kind) VALUES (?, 'screenshot')", deleted);
    });

    ImageStore store(root());
    // Of the eight entries placed below Originals only two qualify. Sorting by path puts the 2023
    // file first, which fixes the order of the expected list.
    EXPECT_EQ(
        column(store,
               "SELECT s.id || ' ' || r.relativePath FROM screenshots s JOIN revisions r ON r.screenshotID = "
               "s.id ORDER BY r.relativePath"),
        (QStringList{lower.toUpper() + " Originals/2023/01/" + lower + ".jpg",
                     upper + " Originals/2024/05/" + upper + ".png"}));
    EXPECT_TRUE(QFile::exists(root() + "/Originals/2024/05/" + upper + ".png")) << "adopted where it lies";
    EXPECT_TRUE(column(store, "SELECT title FROM screenshots").first().startsWith("Screenshot "));

    // Adoption ran once: a new stray file waits for an explicit reconciliation.
    const QString later = Uuid::newText();
    writeFile(root() + "/Originals/2024/06/" + later + ".png", pngOf(2, 2));
    ImageStore reopened(root());
    EXPECT_EQ(reopened.prepare().fetchAllImages(root()).size(), 2u);
    // Called twice to show that reconciling is repeatable: the count goes from 2 to 3 and not to
    // 4.
    reopened.reconcileOriginals();
    reopened.reconcileOriginals();
    EXPECT_EQ(reopened.prepare().fetchAllImages(root()).size(), 3u);
}

TEST_F(ImageStoreRecovery, UnreadableStrayOriginalIsSkippedWithAWarning)
{
    // Root reads any file, so the store runs as an ordinary user in a child process.
    const QString unreadable = Uuid::newText();
    const QString path = root() + "/Originals/2024/05/" + unreadable + ".png";
    writeFile(path, pngOf(4, 4));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    if (::geteuid() == 0) {
        QDirIterator it(folder.path(), QDirIterator::Subdirectories);
        ASSERT_EQ(::chown(QFile::encodeName(folder.path()).constData(), 65534, 65534), 0);
        while (it.hasNext())
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
    }
    const int status = inChildProcess([&] {
        // The group has to change first, because a process that has given up the root user may no
        // longer change its group. Each failure has its own exit code, so the status printed below
        // tells which step went wrong.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 4;
        ImageStore store(root());
        store.prepare();
        const QStringList warnings = store.recoveryWarnings();
        if (warnings.size() != 1 || !warnings[0].contains(unreadable)) {
            std::fprintf(stderr, "warnings: %s\n", qPrintable(warnings.join("; ")));
            return 5;
        }
        // A skipped file must not block later saves; the count of 1 is this new item alone,
        // without the unreadable one.
        store.saveImage(pngOf(3, 3), "png", kMay2024, std::nullopt);
        return store.prepare().fetchAllImages(root()).size() == 1 ? 0 : 6;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

namespace {

// Hands the whole tree to the unprivileged user the store then runs as: root reads and deletes any
// file, so permissions only show as an ordinary user.
void giveToOrdinaryUser(const QString& folder)
{
    // Without root rights the process is already bound by file permissions, and it could not
    // change owners anyway.
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    // Hidden covers names with a leading dot, such as the temporary file of a cut-off write, and
    // System covers dangling links; both are skipped by a plain listing.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
}

// Prepares the library once as the ordinary user in a child process; answers the recovery warnings,
// or nullopt when the preparation failed.
std::optional<QStringList> prepareAsOrdinaryUser(const QString& root, const QString& report)
{
    // A child hands back no more than an exit status, so the warnings travel through the file
    // `report`. It must lie where the ordinary user may write.
    const int status = inChildProcess([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 4;
        ImageStore store(root);
        store.prepare();
        QFile out(report);
        if (!out.open(QIODevice::WriteOnly))
            return 5;
        out.write(store.recoveryWarnings().join(QLatin1Char('\n')).toUtf8());
        return 0;
    });
    // Covers a child that was killed as well as one that returned 4 or 5.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    QFile in(report);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(in.readAll());
    // Splitting an empty text would give a list with one empty string, which would count as one
    // warning. A warning that held a line break would likewise count as two.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The queued deletions, read without preparing (which would carry them out as root).
QStringList queuedDeletions(const QString& root)
{
    return ScreenshotRepository(root + "/library.sqlite").database().read([](SqliteConnection& c) {
        QStringList paths;
        SqliteStatement s = c.prepare("SELECT path FROM pending_file_deletions");
        while (s.step())
            paths.append(s.text(0));
        return paths;
    });
}

void queueDeletion(const QString& root, const QString& path)
{
    ScreenshotRepository(root + "/library.sqlite").database().write([&](SqliteConnection& c) {
        c.run("INSERT INTO pending_file_deletions(path) VALUES (?)", path);
    });
}

} // namespace

// Each case arranges a leftover, hands the tree to the ordinary user, prepares there, and then
// checks the single warning or its absence and the state of the files.
TEST_F(ImageStoreRecovery, LeftoversThatCannotBeUsedNeverStopThePreparation)
{
    const QString id = QStringLiteral("5D1E6C0B-8F2A-4C3D-9E4F-0A1B2C3D4E5F");
    const QString stale = ".4A0B.json.tmp-" + Uuid::newText();
    struct Case {
        const char* name;
        std::function<void(const QString& root)> arrange;
        // Text the one warning must hold; empty when there must be none.
        QString warning;
        std::function<void(const QString& root)> check;
    };
    // Leaves a journal and its image in Staging and answers the journal's name relative to that
    // folder.
    const auto stagedIngest = [&](const QString& root) {
        ingestAndDieAt(root, IngestPhase::pixelsStaged, pngOf(12, 8));
        return filesBelow(root + "/Staging").filter(".json").first();
    };
    const Case cases[] = {
        {"unreadable journal",
         [&](const QString& root) {
             const QString journal = stagedIngest(root);
             ASSERT_EQ(::chmod(QFile::encodeName(root + "/Staging/" + journal).constData(), 0), 0);
         },
         QString::fromLocal8Bit(std::strerror(EACCES)),
         [](const QString& root) {
             // Journal and image are both set aside. Moving a file needs rights on its folders,
             // not on the file, so this works although the journal cannot be read.
             EXPECT_EQ(filesBelow(root + "/Staging/Quarantine").size(), 2);
             EXPECT_EQ(filesBelow(root + "/Originals").size(), 0);
         }},
        {"unreadable staged image",
         [&](const QString& root) {
             const QString journal = stagedIngest(root);
             const QString image = root + "/Staging/" + journal.chopped(5) + ".image";
             ASSERT_EQ(::chmod(QFile::encodeName(image).constData(), 0), 0);
         },
         QString::fromLocal8Bit(std::strerror(EACCES)),
         [](const QString& root) { EXPECT_EQ(filesBelow(root + "/Staging/Quarantine").size(), 2); }},
        {"queued file that cannot be deleted",
         [&](const QString& root) {
             writeFile(root + "/Originals/2024/05/" + id + ".png", pngOf(2, 2));
             ImageStore(root).prepare();
             // Queued only after the preparation above, which would otherwise carry out the
             // deletion itself.
             queueDeletion(root, "Originals/2024/05/" + id + ".png");
             // Removing a file takes write permission on its folder, so the read-only folder, not
             // the file's own mode, is what makes the deletion fail.
             ASSERT_EQ(::chmod(QFile::encodeName(root + "/Originals/2024/05").constData(), 0555), 0);
         },
         "Originals/2024/05/" + id + ".png",
         [&](const QString& root) {
             EXPECT_TRUE(QFile::exists(root + "/Originals/2024/05/" + id + ".png"));
             EXPECT_EQ(queuedDeletions(root), QStringList{"Originals/2024/05/" + id + ".png"})
                 << "it is tried again at the next start";
         }},
        {"queued folder",
         [&](const QString& root) {
             writeFile(root + "/Originals/2024/05/" + id + ".png", pngOf(2, 2));
             ImageStore(root).prepare();
             // A folder is not an acceptable entry: the row is dropped with a warning and the
             // contents stay, whereas the failed deletion in the case before keeps its row.
             queueDeletion(root, "Originals/2024");
         },
         "Originals/2024",
         [&](const QString& root) {
             EXPECT_TRUE(QFile::exists(root + "/Originals/2024/05/" + id + ".png"));
             EXPECT_EQ(queuedDeletions(root), QStringList());
         }},
        {"staged image whose journal a crash lost",
         [&](const QString& root) {
             const QString journal = stagedIngest(root);
             // With the journal gone, the image alone cannot be turned into an item and is kept in
             // quarantine.
             ASSERT_TRUE(QFile::remove(root + "/Staging/" + journal));
         },
         QStringLiteral("its journal was lost"),
         [](const QString& root) {
             EXPECT_EQ(filesBelow(root + "/Staging/Quarantine").filter(".image").size(), 1);
             EXPECT_EQ(filesBelow(root + "/Originals").size(), 0);
         }},
        {"temporary file of a write cut off by a crash",
         [&](const QString& root) {
             ImageStore(root).prepare();
             writeFile(root + "/Staging/" + stale, QByteArray(4096, 'x'));
         },
         QString(), [&](const QString& root) { EXPECT_FALSE(QFile::exists(root + "/Staging/" + stale)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own folder, because arranging changes owners and permissions that
        // would spoil the next one.
        test::TemporaryFolder place;
        const QString root = place.file("Library");
        c.arrange(root);
        // Must follow the arranging, so that files made by this process also change owner, and
        // come before the child, which needs to write to the library.
        giveToOrdinaryUser(place.path());
        const std::optional<QStringList> warnings = prepareAsOrdinaryUser(root, place.file("warnings.txt"));
        ASSERT_TRUE(warnings) << "the preparation failed";
        if (c.warning.isEmpty()) {
            EXPECT_EQ(*warnings, QStringList());
        } else {
            ASSERT_EQ(warnings->size(), 1) << warnings->join("; ").toStdString();
            EXPECT_TRUE(warnings->first().contains(c.warning)) << warnings->first().toStdString();
        }
        c.check(root);
        // Undo the read-only folder so the temporary folder can be removed.
        ::chmod(QFile::encodeName(root + "/Originals/2024/05").constData(), 0755);
    }
}

TEST_F(ImageStoreRecovery, PosterTemporariesOfAKilledWriteAreRemovedAndNothingElse)
{
    ImageStore(root()).prepare();
    const QString poster = Uuid::newText() + ".png";
    // What a write cut off by a kill leaves, beside a finished poster and files that only look alike.
    const QStringList stale{"." + poster + ".tmp-" + Uuid::newText()};
    // Each name misses one part of the pattern dot, poster name, ".tmp-", id: a finished poster, a
    // suffix that is no id, a missing leading dot, and an unrelated file.
    const QStringList kept{poster, "." + poster + ".tmp-copy", poster + ".tmp-" + Uuid::newText(),
                           "notes.txt"};
    for (const QString& name : stale + kept)
        writeFile(root() + "/Posters/" + name, "bytes");

    ImageStore store(root());
    store.prepare();
    EXPECT_TRUE(store.recoveryWarnings().isEmpty());
    QStringList expected = kept;
    // Sorted to match the order in which filesBelow lists the names.
    expected.sort();
    EXPECT_EQ(filesBelow(root() + "/Posters"), expected);
}

TEST_F(ImageStoreRecovery, SomethingElseWhereStagingBelongsIsMovedAsideAndSavesWork)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // What must be found in the library under the name it was moved to.
        std::function<void(const QString& moved)> check;
    };
    // symlink() fails when the name is taken, so this relies on the preparation before it leaving
    // no Staging entry behind.
    const auto linkTo = [&](const QString& target) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(staging()).constData()),
                  0);
    };
    const Case cases[] = {
        {"file", [&] { writeFile(staging(), "a file of the user's"); },
         [&](const QString& moved) {
             QFile file(moved);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             EXPECT_EQ(file.readAll(), "a file of the user's");
         }},
        {"link to a folder elsewhere",
         [&] {
             writeFile(folder.file("elsewhere/kept.txt"), "kept");
             linkTo(folder.file("elsewhere"));
         },
         [&](const QString& moved) {
             // The link itself was moved and still points to its target; the folder behind it was
             // neither emptied nor used for staging.
             EXPECT_EQ(QFileInfo(moved).symLinkTarget(), folder.file("elsewhere"));
             EXPECT_EQ(filesBelow(folder.file("elsewhere")), QStringList{"kept.txt"});
         }},
        {"dangling link", [&] { linkTo(folder.file("nowhere")); },
         [&](const QString& moved) { EXPECT_TRUE(QFileInfo(moved).isSymLink()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root()).removeRecursively();
        ImageStore(root()).prepare();
        // A name taken already is not replaced.
        writeFile(root() + "/Staging (moved aside)", "an earlier one");
        c.arrange();

        ImageStore::Options options;
        // Reports a fixed amount of free space for any path, so the outcome does not depend on the
        // disk the tests run on.
        options.volumeCapacity = [](const QString&) { return std::optional<qint64>(20'000'000'000); };
        ImageStore store(root(), options);
        store.prepare();
        // The name without a number is taken by the file written above, so the next free one ends
        // in 2.
        EXPECT_EQ(store.recoveryWarnings(),
                  QStringList{"Moved “Staging”, which was not a folder, to “Staging (moved aside 2)”: the "
                              "library keeps unfinished saves in a folder of that name."});
        c.check(root() + "/Staging (moved aside 2)");
        const StoredImage saved = store.saveImage(pngOf(6, 6), "png", kMay2024, std::nullopt);
        EXPECT_TRUE(QFileInfo(saved.url).isFile());
        // isDir() follows links, so a link to a folder would pass without the second check.
        EXPECT_TRUE(QFileInfo(staging()).isDir() && !QFileInfo(staging()).isSymLink());
        // Recordings have to work after the move as well as image saves.
        store.abandonRecording(store.beginRecording(false, false, std::nullopt));

        // The move is reported once: a later start finds a proper folder, and the abandoned
        // recording leaves nothing to warn about.
        ImageStore next(root());
        next.prepare();
        EXPECT_TRUE(next.recoveryWarnings().isEmpty());
    }
}
