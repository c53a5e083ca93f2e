/*
 * Kills child processes with SIGKILL during a save and again during the recovery that follows,
 * then checks how later starts treat the leftover. Each test gets a journal and payload from
 * killedSave, lets one start die through openInChild, and opens the library again. Processes share
 * only what is on disk, the library folder and a warnings report, besides the wait status. The
 * item is expected to move to Staging/Quarantine on the start after the crash, or to stay in
 * Staging with a warning while that folder cannot be made.
 */
#include "core/editing/ImageEditRecipe.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/IngestPhase.h"
#include "core/library/store/RecordingPhase.h"
#include "core/library/store/VideoEditPhase.h"
#include "core/recording/RecordingSession.h"
#include "platform/MovieReader.h"
#include "support/ChildProcess.h"
#include "support/ImageStoreTestFiles.h"
#include "support/MovieFixtures.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>

using namespace tessary;
using namespace tessary::test::movies;
using test::filesBelow;
using test::inChildProcess;
using test::pngOf;
using test::writeFile;

namespace {

const Timestamp kSavedAt = Timestamp::fromUnixSeconds(1715000000);
// Compared as the exact end of the warning, so a change of wording in the store has to be made
// here too.
const QString kSetAsideReason = QStringLiteral("the app stopped while recovering it at the last start.");

// A decoder that brings the process down on the first frame of any staged movie, as a movie that
// crashes the real one does.
class CrashingOnStagedMovies final : public MovieReader {
public:
    MovieSummary read(const QString& path, QSize limit) const override
    {
        // Movies outside Staging go to the real reader. Staging/Quarantine matches as well, so a
        // start that read a movie already set aside would die too.
        if (path.contains("/Staging/"))
            ::raise(SIGKILL);
        return test::movieReader().read(path, limit);
    }
};

// An observer that ends the process with SIGKILL when the save reaches phase.
template <class Phase> std::function<void(Phase)> killAt(Phase phase)
{
    // The phase is captured by value because the observer outlives this call. SIGKILL cannot be
    // caught, so no destructor or cleanup runs after it, as in a real crash.
    return [phase](Phase reached) {
        if (reached == phase)
            ::raise(SIGKILL);
    };
}

// The journal of one interrupted save and the payload beside it, both in Staging.
struct Leftover {
    // Both names are relative to Staging, as filesBelow lists them, and both are empty when
    // killedSave did not find exactly one journal and one payload.
    QString journal;
    QString payload;
};

class ImageStoreCrashedRecovery : public ::testing::Test {
protected:
    QString root() const { return folder.file("Library"); }
    // Without a name this is the Staging folder itself.
    QString staging(const QString& name = {}) const
    {
        return root() + "/Staging" + (name.isEmpty() ? "" : "/" + name);
    }

    ImageStore::Options options() const
    {
        ImageStore::Options o = test::withMovies();
        // A fixed answer for any path, so the tests do not depend on how full the disk is.
        o.volumeCapacity = [](const QString&) { return std::optional<qint64>(20'000'000'000); };
        return o;
    }

    // Runs save in a child process killed with SIGKILL at the phase its options stop it at; answers the
    // one journal and payload it leaves in Staging.
    Leftover killedSave(const std::function<void(ImageStore::Options&)>& stopping,
                        const std::function<void(ImageStore&)>& save)
    {
        // The store is built inside the child, so the kill takes it down with everything it holds
        // in memory. Returning 0 means the save never met its phase, which the signal check below
        // reports.
        const int status = inChildProcess([&] {
            ImageStore::Options o = options();
            stopping(o);
            ImageStore store(root(), o);
            save(store);
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        const QStringList staged = filesBelow(staging());
        EXPECT_EQ(staged.size(), 2) << staged.join(", ").toStdString();
        const QStringList journals = staged.filter(QRegularExpression("\\.json$"));
        // The expectation above does not leave the function, so this guard keeps first() from
        // being called on an empty list.
        if (journals.size() != 1 || staged.size() != 2)
            return {};
        QStringList payload = staged;
        payload.removeAll(journals.first());
        return {journals.first(), payload.first()};
    }

    // Opens the library in a child process; answers its exit status and writes both warning lists, one
    // line each, to the report.
    int openInChild(ImageStore::Options o, QStringList& warnings)
    {
        const QString report = folder.file("warnings.txt");
        // A child that is killed writes no report, and one left by an earlier start would
        // otherwise be read as its warnings.
        QFile::remove(report);
        const int status = inChildProcess([&] {
            ImageStore store(root(), o);
            store.loadAll();
            QFile out(report);
            // Any status but 0 makes endedNormally false, so an unwritten report is not mistaken
            // for a start without warnings.
            if (!out.open(QIODevice::WriteOnly))
                return 5;
            out.write((store.recoveryWarnings() + store.recordingRecoveryWarnings()).join('\n').toUtf8());
            return 0;
        });
        QFile in(report);
        warnings.clear();
        // Splitting an empty string gives a list with one empty entry, so an empty report has to
        // be skipped for warnings to stay empty.
        if (in.open(QIODevice::ReadOnly) && in.size() > 0)
            warnings = QString::fromUtf8(in.readAll()).split('\n');
        // This is the raw wait status; callers take it apart with the WIF macros or endedNormally.
        return status;
    }

    // A start whose recovery of the journal ends the process the moment it begins.
    ImageStore::Options dyingAt(const QString& journal) const
    {
        ImageStore::Options o = options();
        // Other journals pass through, so only the recovery of this one ends the process.
        o.recoveryObserver = [journal](const QString& name) {
            if (name == journal)
                ::raise(SIGKILL);
        };
        return o;
    }

    test::TemporaryFolder folder;
};

bool endedNormally(int status)
{
    // WEXITSTATUS has a meaning only once WIFEXITED holds, hence the order; a killed process gives
    // false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Runs the same sequence for four kinds of save: leave an interrupted one, let a start die on it,
// see the next start set it aside, then open the library normally in this process.
TEST_F(ImageStoreCrashedRecovery, anItemWhoseRecoveryEndedTheStartIsSetAsideAndTheNextStartGoesOn)
{
    struct Family {
        const char* name;
        // Leaves one interrupted save in Staging; answers the item the library holds meanwhile, if any.
        std::function<std::optional<StoredImage>(Leftover&)> leave;
    };
    const Family families[] = {
        {"ingest",
         [&](Leftover& left) -> std::optional<StoredImage> {
             left = killedSave(
                 [](ImageStore::Options& o) { o.ingestPhaseObserver = killAt(IngestPhase::pixelsStaged); },
                 [](ImageStore& s) { s.saveImage(pngOf(12, 8), "png", kSavedAt, std::nullopt); });
             return std::nullopt;
         }},
        {"image edit",
         [&](Leftover& left) -> std::optional<StoredImage> {
             // The temporary store is destroyed at the end of this statement, before the child
             // opens the same library.
             const StoredImage item =
                 ImageStore(root()).saveImage(pngOf(20, 20), "png", kSavedAt, std::nullopt);
             left = killedSave(
                 [](ImageStore::Options& o) { o.imageEditPhaseObserver = killAt(IngestPhase::pixelsStaged); },
                 [&](ImageStore& s) {
                     s.saveEditedImage(
                         item.id, item.revisionID.text(),
                         ImageEditRecipe{
                             {ImageAnnotation{ImageAnnotation::Kind::redact, {1, 1}, {8, 8}, QString()}},
                             std::nullopt});
                 });
             return item;
         }},
        {"recording",
         [&](Leftover& left) -> std::optional<StoredImage> {
             left = killedSave(
                 [](ImageStore::Options& o) {
                     o.recordingPhaseObserver = killAt(RecordingPhase::journalRewritten);
                 },
                 [](ImageStore& s) {
                     // The movie has to be at the session's path before saveRecording runs; it
                     // becomes the payload found in Staging.
                     const RecordingSession session = s.beginRecording(false, false, std::nullopt);
                     writeMovie(session.url.toLocalFile(), {});
                     s.saveRecording(session);
                 });
             return std::nullopt;
         }},
        {"video edit",
         [&](Leftover& left) -> std::optional<StoredImage> {
             StoredImage item;
             {
                 // The block closes this store before the child opens the library. Its recording
                 // is saved completely, so the interrupted edit has an item to work on.
                 ImageStore store(root(), options());
                 const RecordingSession session = store.beginRecording(false, false, std::nullopt);
                 writeMovie(session.url.toLocalFile(), {.seconds = 2});
                 item = store.saveRecording(session);
             }
             left = killedSave(
                 [](ImageStore::Options& o) {
                     o.videoEditPhaseObserver = killAt(VideoEditPhase::journalWritten);
                 },
                 [&](ImageStore& s) {
                     s.saveEditedVideo(item.id, item.revisionID.text(), {0, 1, {}, {}});
                 });
             return item;
         }},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        // All families share one fixture and so one root. Without this, items and quarantined
        // files of the previous family would upset the counts below.
        QDir(root()).removeRecursively();
        Leftover left;
        const std::optional<StoredImage> before = family.leave(left);
        ASSERT_FALSE(left.journal.isEmpty());

        // The start that dies while recovering the item.
        QStringList warnings;
        const int crashed = openInChild(dyingAt(left.journal), warnings);
        ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGKILL) << "status " << crashed;

        // The next start would die the same way; it sets the item aside instead and opens.
        const int next = openInChild(dyingAt(left.journal), warnings);
        ASSERT_TRUE(endedNormally(next)) << "status " << next;
        // Both warning lists are joined in the report, so this holds whichever of them names the
        // item, and it proves there is no second warning.
        EXPECT_EQ(warnings,
                  QStringList{"Set aside “" + left.journal + "” in Staging/Quarantine: " + kSetAsideReason});
        QStringList quarantined{"Quarantine/" + left.journal, "Quarantine/" + left.payload};
        // Which of the two names comes first depends on the names themselves, so the expected list
        // is sorted to match the listing.
        quarantined.sort();
        EXPECT_EQ(filesBelow(staging()), quarantined);

        // Once set aside, it is gone from later starts, and the library is as before the save.
        ImageStore store(root(), options());
        // These options stop nothing, so an item that was still up for recovery could be completed
        // here and would show in the items or in Staging.
        const std::vector<StoredImage> items = store.loadAll();
        EXPECT_TRUE(store.recoveryWarnings().isEmpty()) << store.recoveryWarnings().join("; ").toStdString();
        EXPECT_TRUE(store.recordingRecoveryWarnings().isEmpty());
        // An interrupted edit leaves the one item saved before it, still at its old revision; an
        // interrupted ingest or recording leaves none.
        ASSERT_EQ(items.size(), before ? 1u : 0u);
        if (before) {
            EXPECT_EQ(items.front().revisionID, before->revisionID);
        }
        EXPECT_EQ(filesBelow(staging()), quarantined);
    }
}

// Here the decoder ends the start, not the recovery observer, so the death comes from within the
// work on the item.
TEST_F(ImageStoreCrashedRecovery, aStagedMovieThatCrashesTheDecoderStopsOneStartOnly)
{
    const Leftover left = killedSave(
        [](ImageStore::Options& o) { o.recordingPhaseObserver = killAt(RecordingPhase::journalRewritten); },
        [](ImageStore& s) {
            const RecordingSession session = s.beginRecording(false, false, std::nullopt);
            writeMovie(session.url.toLocalFile(), {});
            s.saveRecording(session);
        });
    ASSERT_EQ(left.payload.right(4), ".mp4");
    // The options keep only a pointer to this reader, so it is declared before them and outlives
    // each store that uses it.
    const CrashingOnStagedMovies crashing;
    ImageStore::Options o = options();
    o.movieReader = &crashing;

    QStringList warnings;
    const int crashed = openInChild(o, warnings);
    ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGKILL) << "status " << crashed;
    // The same reader is still in place, so a normal end shows that the staged movie was not read
    // again.
    const int next = openInChild(o, warnings);
    ASSERT_TRUE(endedNormally(next)) << "status " << next;
    EXPECT_EQ(warnings,
              QStringList{"Set aside “" + left.journal + "” in Staging/Quarantine: " + kSetAsideReason});

    // The library is usable: a later save goes through, and the movie waits aside, whole.
    ImageStore store(root(), o);
    store.saveImage(pngOf(4, 4), "png", kSavedAt, std::nullopt);
    // The one item is the image just saved; the recording set aside does not count.
    EXPECT_EQ(store.loadAll().size(), 1u);
    EXPECT_TRUE(store.recoveryWarnings().isEmpty());
    // QFileInfo gives size 0 for a missing file, so this checks both that the movie is there and
    // that it has content.
    EXPECT_GT(QFileInfo(staging("Quarantine/" + left.payload)).size(), 0);
}

TEST_F(ImageStoreCrashedRecovery, anItemThatCannotBeSetAsideIsHeldBackUntilItCan)
{
    const Leftover left =
        killedSave([](ImageStore::Options& o) { o.ingestPhaseObserver = killAt(IngestPhase::pixelsStaged); },
                   [](ImageStore& s) { s.saveImage(pngOf(12, 8), "png", kSavedAt, std::nullopt); });
    QStringList warnings;
    // This start dies in recovery, which is what makes the following ones try to set the item
    // aside.
    ASSERT_TRUE(WIFSIGNALED(openInChild(dyingAt(left.journal), warnings)));
    // A file where the quarantine folder goes.
    writeFile(staging("Quarantine"), "in the way");

    // Two rounds show that a failed attempt changes nothing: the second start warns again, and
    // journal and payload are still in place.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const int status = openInChild(dyingAt(left.journal), warnings);
        ASSERT_TRUE(endedNormally(status)) << "status " << status;
        // Has to stop the test on a mismatch, since first() below needs an entry.
        ASSERT_EQ(warnings.size(), 1) << warnings.join("; ").toStdString();
        EXPECT_TRUE(warnings.first().startsWith("Could not set aside “" + left.journal + "”"))
            << warnings.first().toStdString();
        EXPECT_TRUE(QFile::exists(staging(left.journal)));
        EXPECT_TRUE(QFile::exists(staging(left.payload)));
    }

    ASSERT_TRUE(QFile::remove(staging("Quarantine")));
    // Nothing in these default options would interrupt a recovery, yet the item is expected to be
    // set aside and not retried: the earlier crash still counts after two starts that held it
    // back.
    ImageStore store(root());
    store.prepare();
    EXPECT_EQ(store.recoveryWarnings(),
              QStringList{"Set aside “" + left.journal + "” in Staging/Quarantine: " + kSetAsideReason});
    QStringList quarantined{"Quarantine/" + left.journal, "Quarantine/" + left.payload};
    quarantined.sort();
    EXPECT_EQ(filesBelow(staging()), quarantined);
}
