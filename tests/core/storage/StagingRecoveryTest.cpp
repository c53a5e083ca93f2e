/*
 * Tests what recovery makes of saves that stopped midway. BlobStore combines the staging area,
 * journal, promotion and recovery into a small store, with save writing in a fixed order and
 * recover picking up from whichever files remain. Two tests run a store in a child process that
 * kills itself at a chosen point, then open another store on the same folder in the parent and
 * check the outcome. The other tests plant files by hand, or drive StagingRecovery and
 * StagedPromotion directly.
 */
#include "core/storage/StagingRecovery.h"
#include "StagingTestFiles.h"
#include "core/storage/StagedJournal.h"
#include "core/storage/StagedPromotion.h"
#include "core/storage/StagingArea.h"
#include "platform/common/Error.h"
#include "support/ChildProcess.h"
#include "support/FileModes.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tessary;
using test::inChildProcess;
using test::staging::contentsOf;
using test::staging::filesBelow;
using test::staging::writeFile;

namespace {

// SIGKILL cannot be caught, so the process ends without running destructors or other cleanup.
// WIFSIGNALED is asked first because WTERMSIG has a meaning only for a process ended by a signal.
bool killedBySignal(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A store of named blobs made of the building blocks alone, as a second store would be. A save journals
// where its blob goes and how long it is, stages the blob, promotes it and drops the journal; after each
// step it tells step, so that a test can end the process there.
class BlobStore {
public:
    explicit BlobStore(const QString& root, std::function<void(const QString&)> recoveryObserver = {})
        : m_root(root)
        , m_staging(root + "/Staging")
        , m_recovery(m_staging, std::move(recoveryObserver))
    {}

    // Tests replace this hook; the default does nothing, so save can call it without checking for
    // an empty function.
    std::function<void(const QString& step)> step = [](const QString&) {};

    QString blobPath(const QString& id) const { return m_root + "/Blobs/" + id; }
    const StagingArea& staging() const { return m_staging; }

    void save(const QString& id, const QByteArray& bytes)
    {
        m_staging.create();
        // The journal holds just the length in decimal, such as "5000". It is written before the
        // blob, because recover treats a staged blob without a journal as a stray and quarantines
        // it.
        m_staging.write(id + ".json", QByteArray::number(bytes.size()), AtomicFile::FolderFlush::byCaller);
        step("journal written");
        m_staging.write(id + ".blob", bytes, AtomicFile::FolderFlush::byCaller);
        // Both writes leave flushing the folder to the caller, so this one call covers them. It
        // has to come before the promotion, which relies on the journal to survive a stop.
        m_staging.sync();
        step("blob staged");
        StagedPromotion::promote(m_staging.filePath(id + ".blob"), blobPath(id),
                                 AtomicFile::FolderFlush::now);
        step("blob promoted");
        // The journal goes last. Were it dropped before the promotion, a stop in between would
        // leave a complete blob that recovery could no longer tell from a stray.
        StagedJournal::remove(m_staging.filePath(id + ".json"));
        step("journal removed");
    }

    // Finishes what interrupted saves left, sets aside a blob whose journal is lost, one that is not what
    // its journal says, and the items of a recovery that ended its process.
    void recover()
    {
        // Marked items are dealt with before any replay, so that one which ended an earlier
        // process is out of the way. quarantine answers nullopt on success, so the negation gives
        // true for "set aside" and false for "keep the mark".
        m_recovery.setAsideInterrupted(
            [&](const QStringList& files) { return !m_staging.quarantine(files); });
        if (!m_staging.isFolder())
            return;
        for (const QString& name : m_staging.names()) {
            if (!name.endsWith(".json"))
                continue;
            // Both suffixes are five characters long, so chopped(5) turns "one.json" into "one",
            // and does the same for a blob below.
            const QString id = name.chopped(5);
            // The journal comes first in the list because the mark is named after it. When replay
            // refuses a marked item it answers false, and the item simply stays for a later
            // recovery.
            m_recovery.replay({name, id + ".blob"}, [&] { recoverOne(id); });
        }
        // This pass has to follow the replays: a blob with a journal would otherwise not yet have
        // been promoted. A journal held back by its mark is still present here and so keeps its
        // blob from being taken for a stray.
        for (const QString& name : m_staging.names()) {
            if (name.endsWith(".blob") && !m_staging.contains(name.chopped(5) + ".json"))
                m_staging.quarantine({name});
        }
    }

private:
    void recoverOne(const QString& id)
    {
        const QString journal = m_staging.filePath(id + ".json");
        // toLongLong gives 0 for text that is not a number, so with such a journal any blob that
        // is not empty is refused by the size check.
        const qint64 size = StagedJournal::read(journal).toLongLong();
        // With neither copy present the save stopped right after writing the journal; there is
        // nothing to finish and the journal is just dropped.
        if (m_staging.contains(id + ".blob") || QFileInfo::exists(blobPath(id))) {
            try {
                // The check runs on whichever copy exists, and throwing from it prevents the move.
                StagedPromotion::finish(m_staging.filePath(id + ".blob"), blobPath(id),
                                        [&](const QString& file) {
                                            if (QFileInfo(file).size() != size)
                                                throw std::runtime_error("not the blob the journal names");
                                        });
            } catch (const std::runtime_error&) {
                // Journal and blob are set aside together, so the length the blob should have had
                // stays with it. Returning here skips the removal below, which is meant for
                // finished items.
                m_staging.quarantine({id + ".json", id + ".blob"});
                return;
            }
        }
        StagedJournal::remove(journal);
    }

    // Members are initialised in the order they are declared, and m_recovery is built from
    // m_staging, so m_staging must stay above it.
    QString m_root;
    StagingArea m_staging;
    StagingRecovery m_recovery;
};

} // namespace

// Whichever step a save stops after, the next recovery leaves either the whole blob in place or nothing,
// and no journal behind.
TEST(StagingRecoveryTest, ASaveStoppedAfterAnyStepIsFinishedOrDropped)
{
    const QByteArray bytes(5000, 'b');
    struct Case {
        const char* step;
        bool saved;
    };
    // The outcome turns at "blob staged": before it recovery has only a length and no bytes, from
    // then on it can deliver the whole blob.
    for (const Case& c : {Case{"journal written", false}, Case{"blob staged", true},
                          Case{"blob promoted", true}, Case{"journal removed", true}}) {
        SCOPED_TRACE(c.step);
        test::TemporaryFolder folder;
        const int status = inChildProcess([&] {
            BlobStore store(folder.path());
            // The signal ends the child inside the hook. If no step matched, the child would
            // return 0 and the check on its status would stop the test.
            store.step = [&](const QString& reached) {
                if (reached == c.step)
                    ::raise(SIGKILL);
            };
            store.save("one", bytes);
            return 0;
        });
        ASSERT_TRUE(killedBySignal(status));

        BlobStore store(folder.path());
        store.recover();

        // Hidden files and the quarantine are part of this list, so an empty one also shows that
        // no mark stayed and nothing was set aside.
        EXPECT_EQ(filesBelow(store.staging().path()), QStringList());
        if (c.saved) {
            EXPECT_EQ(contentsOf(store.blobPath("one")), bytes);
        } else {
            EXPECT_FALSE(QFileInfo::exists(store.blobPath("one")));
        }
    }
}

TEST(StagingRecoveryTest, ALeftoverNoJournalNamesAndOneThatIsNotItsJournalsBlobAreSetAside)
{
    test::TemporaryFolder folder;
    BlobStore store(folder.path());
    writeFile(store.staging().filePath("stray.blob"), "nobody's");
    // The journal announces 100 bytes but the blob has 11, so the size check refuses it and both
    // files are quarantined. The stray blob has no journal and is caught by the second pass.
    writeFile(store.staging().filePath("short.json"), "100");
    writeFile(store.staging().filePath("short.blob"), "only a part");

    store.recover();

    EXPECT_EQ(filesBelow(store.staging().path()),
              QStringList({"Quarantine/short.blob", "Quarantine/short.json", "Quarantine/stray.blob"}));
    EXPECT_FALSE(QFileInfo::exists(store.blobPath("short")));
    EXPECT_EQ(contentsOf(store.staging().quarantinePath() + "/stray.blob"), "nobody's");
}

// A recovery that ends its process leaves its mark: the next start sets the item aside instead of
// replaying it again (and ending that start the same way), and clears the mark.
TEST(StagingRecoveryTest, AnItemWhoseRecoveryEndedTheProcessIsSetAsideOnce)
{
    test::TemporaryFolder folder;
    // The first child leaves a journal and a complete staged blob, an item that recovery could
    // normally finish.
    ASSERT_TRUE(killedBySignal(inChildProcess([&] {
        BlobStore store(folder.path());
        store.step = [](const QString& reached) {
            if (reached == "blob staged")
                ::raise(SIGKILL);
        };
        store.save("one", "bytes");
        return 0;
    })));
    ASSERT_TRUE(killedBySignal(inChildProcess([&] {
        // The observer runs once the mark is written and before the item is recovered, so killing
        // the process there stands in for an item that ends its own recovery.
        BlobStore store(folder.path(), [](const QString&) { ::raise(SIGKILL); });
        store.recover();
        return 0;
    })));
    BlobStore store(folder.path());
    ASSERT_TRUE(store.staging().contains(".one.json.recovering"));

    store.recover();

    EXPECT_EQ(filesBelow(store.staging().path()),
              QStringList({"Quarantine/one.blob", "Quarantine/one.json"}));
    EXPECT_FALSE(QFileInfo::exists(store.blobPath("one")));
    // A second recovery must change nothing: the mark is gone, and files already in the quarantine
    // are not picked up again.
    store.recover();
    EXPECT_EQ(filesBelow(store.staging().path()),
              QStringList({"Quarantine/one.blob", "Quarantine/one.json"}));
}

TEST(StagingRecoveryTest, ReplayMarksTheItemOnlyWhileItRuns)
{
    test::TemporaryFolder folder;
    const StagingArea staging(folder.file("Staging"));
    writeFile(staging.filePath("a.json"), "{}");
    QStringList observed;
    const StagingRecovery recovery(staging, [&](const QString& journal) { observed.append(journal); });

    bool markedDuring = false;
    EXPECT_TRUE(recovery.replay({"a.json", "a.blob"},
                                [&] { markedDuring = staging.contains(".a.json.recovering"); }));
    EXPECT_TRUE(markedDuring);
    EXPECT_EQ(observed, QStringList({"a.json"}));
    EXPECT_FALSE(staging.contains(".a.json.recovering"));

    // A failure that is thrown passes through replay to the caller and clears the mark. Only a
    // process that ended leaves one behind, so a refused item can be replayed later.
    EXPECT_THROW(recovery.replay({"a.json", "a.blob"}, [] { throw std::runtime_error("refused"); }),
                 std::runtime_error);
    EXPECT_FALSE(staging.contains(".a.json.recovering"));
}

// Until the item can be set aside, its mark stays and holds it back from every replay.
TEST(StagingRecoveryTest, AMarkStaysWhileItsItemCannotBeSetAside)
{
    test::TemporaryFolder folder;
    const StagingArea staging(folder.file("Staging"));
    writeFile(staging.filePath("a.json"), "{}");
    // A mark is named after the journal and lists the item's files one per line, which is how the
    // next start knows what to set aside.
    writeFile(staging.filePath(".a.json.recovering"), "a.json\na.blob\n");
    // Neither file named in this mark exists, so the mark is cleared without handing anything
    // over.
    writeFile(staging.filePath(".gone.json.recovering"), "gone.json\ngone.blob\n");
    const StagingRecovery recovery(staging);

    QList<QStringList> handed;
    recovery.setAsideInterrupted([&](const QStringList& files) {
        handed.append(files);
        // Answering false says the item could not be set aside, which must keep its mark.
        return false;
    });
    EXPECT_EQ(handed, QList<QStringList>({{"a.json", "a.blob"}}));
    EXPECT_TRUE(staging.contains(".a.json.recovering"));
    EXPECT_FALSE(staging.contains(".gone.json.recovering"));

    bool replayed = false;
    // The refusal shows in two ways: replay answers false, and the work passed to it is not run.
    EXPECT_FALSE(recovery.replay({"a.json", "a.blob"}, [&] { replayed = true; }));
    EXPECT_FALSE(replayed);
    EXPECT_TRUE(staging.contains(".a.json.recovering"));
}

TEST(StagingRecoveryTest, NoStagingFolderIsNothingToRecover)
{
    test::TemporaryFolder folder;
    const StagingArea staging(folder.file("Staging"));
    bool called = false;
    // The assignment records the call and its value, true, is also the answer.
    StagingRecovery(staging).setAsideInterrupted([&](const QStringList&) { return called = true; });
    EXPECT_FALSE(called);
    EXPECT_FALSE(QFileInfo::exists(staging.path()));
}

// The promotion of recovery verifies the file in place when an earlier attempt moved it, the staged one
// otherwise, and moves nothing that verify refuses.
TEST(StagedPromotionTest, FinishVerifiesWhicheverCopyExistsAndMovesOnlyAStagedOne)
{
    // The verified field is the path the check should be given and after lists all files that
    // should remain, both relative to the temporary folder.
    struct Case {
        const char* name;
        bool staged;
        bool inPlace;
        bool refuse;
        QString verified;
        QStringList after;
    };
    const std::vector<Case> cases{
        {"staged only", true, false, false, "Staging/a.blob", {"Blobs/deep/a"}},
        {"moved already", false, true, false, "Blobs/deep/a", {"Blobs/deep/a"}},
        {"staged, refused", true, false, true, "Staging/a.blob", {"Staging/a.blob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder folder;
        if (c.staged)
            writeFile(folder.file("Staging/a.blob"), "blob");
        if (c.inPlace)
            writeFile(folder.file("Blobs/deep/a"), "blob");
        QStringList verified;
        const auto finish = [&] {
            StagedPromotion::finish(folder.file("Staging/a.blob"), folder.file("Blobs/deep/a"),
                                    [&](const QString& file) {
                                        // Cuts off the temporary folder's path and the slash after
                                        // it, leaving a name such as "Staging/a.blob".
                                        verified.append(file.mid(folder.path().size() + 1));
                                        if (c.refuse)
                                            throw std::runtime_error("refused");
                                    });
        };
        if (c.refuse)
            EXPECT_THROW(finish(), std::runtime_error);
        else
            finish();
        // Comparing the whole list also shows that the check ran exactly once.
        EXPECT_EQ(verified, QStringList({c.verified}));
        EXPECT_EQ(filesBelow(folder.path()), c.after);
    }
}

// The folders a promotion makes are the owner's alone, whatever the umask; the file keeps its mode.
TEST(StagedPromotionTest, PromoteMakesPrivateFoldersAndMovesTheFileAsWritten)
{
    test::TemporaryFolder folder;
    test::UmaskScope mask(022);
    const StagingArea staging(folder.file("Staging"));
    staging.create();
    staging.write("a.blob", "blob", AtomicFile::FolderFlush::now);

    // Blobs, 2024 and 05 are all missing, so the promotion has to make three levels, and each must
    // be private under a umask that would allow more.
    StagedPromotion::promote(staging.filePath("a.blob"), folder.file("Blobs/2024/05/a"),
                             AtomicFile::FolderFlush::byCaller);

    EXPECT_EQ(filesBelow(folder.path()), QStringList({"Blobs/2024/05/a"}));
    EXPECT_EQ(contentsOf(folder.file("Blobs/2024/05/a")), "blob");
    EXPECT_EQ(test::entriesNotPrivate(folder.file("Blobs")), QStringList());
    // The first promotion moved the staged file away, so a second one has no source and must
    // throw.
    EXPECT_THROW(StagedPromotion::promote(staging.filePath("a.blob"), folder.file("Blobs/b"),
                                          AtomicFile::FolderFlush::now),
                 SystemError);
}
