#include "ProtectedStoreFixture.h"

#include "core/protected/ProtectedCommitPhase.h"
#include "support/ChildProcess.h"
#include "support/FileModes.h"

#include <QDir>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

namespace tessary::test {
namespace {

// Where the child process is killed.
enum class KillPoint {
    // Halfway through writing the staged record: the file system then holds a torn file.
    insideStagedWrite,
    staged,
    promoted,
};

// Files may grow only to this size in a child killed inside the staged write: the small assets fit, the
// staged record (with its long address or notes) does not.
constexpr rlim_t kTornSize = 8192;

void killOnFileSizeLimit(int)
{
    ::raise(SIGKILL);
}

class ProtectedStoreCrash : public ProtectedStoreTest, public ::testing::WithParamInterface<KillPoint> {
protected:
    void SetUp() override
    {
        setUpAndOpen();
        bystander = inlineBundle(QUuid::createUuid());
        store->writeBundle(bystander, *token);
        edited = inlineBundle(QUuid::createUuid());
        store->writeBundle(edited, *token);
        store->lock();
    }

    // Runs work on a store opened in a child process that is killed at the point under test.
    void killedWhile(const std::function<void(ProtectedStore&, const ProtectedAuthorization&)>& work)
    {
        const KillPoint point = GetParam();
        const int status = inChildProcess([&] {
            ProtectedStore child(root());
            const auto childToken = std::make_shared<ProtectedAuthorization>();
            child.open(protectedKeyBytes(), childToken, false);
            child.setCommitObserver([point](ProtectedCommitPhase phase) {
                if ((point == KillPoint::staged && phase == ProtectedCommitPhase::ciphertextStaged) ||
                    (point == KillPoint::promoted && phase == ProtectedCommitPhase::promoted))
                    ::raise(SIGKILL);
            });
            if (point == KillPoint::insideStagedWrite) {
                // The write that passes the limit is stopped by SIGXFSZ after a short write.
                std::signal(SIGXFSZ, killOnFileSizeLimit);
                const rlimit limit{kTornSize, kTornSize};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            work(child, *childToken);
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        if (point == KillPoint::insideStagedWrite) {
            const QFileInfoList staged = QDir(at("Staging")).entryInfoList(QDir::Files);
            ASSERT_EQ(staged.size(), 1);
            EXPECT_EQ(staged.first().size(), qint64(kTornSize));
        }
    }

    // What the next start sees: it opens, lists, and the bystander is as it was.
    QList<ProtectedScreenshot> nextStart()
    {
        restart();
        const QList<ProtectedScreenshot> listed = store->listScreenshots(*token);
        EXPECT_EQ(store->loadBundle(bystander.metadata.id, *token), bystander);
        EXPECT_TRUE(QDir(at("Staging")).isEmpty());
        const bool torn = GetParam() == KillPoint::insideStagedWrite;
        EXPECT_EQ(QDir(at("Quarantine")).entryList(QDir::Files).size(), torn ? 1 : 0);
        EXPECT_EQ(store->damagedItemCount(), torn ? 1 : 0);
        if (torn) {
            EXPECT_TRUE(entriesNotPrivate(at("Quarantine")).isEmpty());
        }
        return listed;
    }

    ProtectedBundle bystander;
    ProtectedBundle edited;
};

TEST_P(ProtectedStoreCrash, ACaptureKilledMidCommitIsWhollyThereOrAbsent)
{
    const QUuid id = QUuid::createUuid();
    const WebpageCaptureRequest request{.id = Uuid::text(id),
                                        .title = "Long address",
                                        .url = "https://example.com/?q=" + QString("a").repeated(16'000),
                                        .createdAt = Timestamp::fromUnixSeconds(1'720'000'000)};
    killedWhile([&](ProtectedStore& child, const ProtectedAuthorization& childToken) {
        child.saveCapture(pngOf(12, 9), childToken, request, std::nullopt);
    });

    const QList<ProtectedScreenshot> listed = nextStart();
    if (GetParam() == KillPoint::insideStagedWrite) {
        EXPECT_EQ(listed.size(), 2);
        EXPECT_FALSE(QFileInfo::exists(at(itemName(id))));
        // The capture's assets stay: Quarantine may hold the only record that names them.
        EXPECT_EQ(QDir(at("Assets")).entryList(QDir::Files).size(), 2);
        return;
    }
    ASSERT_EQ(listed.size(), 3);
    const ProtectedBundle saved = store->loadBundle(id, *token);
    EXPECT_EQ(saved.metadata.sourceURL, request.url);
    EXPECT_EQ(saved.generation, 0);
    EXPECT_EQ(store->imageData(id, false, *token).isEmpty(), false);
}

TEST_P(ProtectedStoreCrash, AnEditKilledMidCommitLeavesTheOldOrTheNewVersion)
{
    const QString notes = QString("n").repeated(20'000);
    killedWhile([&](ProtectedStore& child, const ProtectedAuthorization& childToken) {
        child.updateDetails(edited.metadata.id, "Edited", {"tag"}, true, std::nullopt, notes, childToken);
    });

    nextStart();
    const ProtectedBundle after = store->loadBundle(edited.metadata.id, *token);
    if (GetParam() == KillPoint::insideStagedWrite) {
        EXPECT_EQ(after, edited);
        return;
    }
    EXPECT_EQ(after.generation, 1);
    EXPECT_EQ(after.parentRevisionID, edited.revisionID);
    EXPECT_EQ(after.metadata.title, "Edited");
    EXPECT_EQ(after.metadata.notes, notes);
}

INSTANTIATE_TEST_SUITE_P(EveryKillPoint, ProtectedStoreCrash,
                         ::testing::Values(KillPoint::insideStagedWrite, KillPoint::staged,
                                           KillPoint::promoted),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                             switch (info.param) {
                             case KillPoint::insideStagedWrite:
                                 return std::string("InsideStagedWrite");
                             case KillPoint::staged:
                                 return std::string("Staged");
                             case KillPoint::promoted:
                                 return std::string("Promoted");
                             }
                             return std::string();
                         });

} // namespace
} // namespace tessary::test
