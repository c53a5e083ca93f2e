#include "core/library/backup/LibraryBackup.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/ImageStore.h"

#include "BackupTestLibrary.h"

#include <QDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

using namespace tessary;
using namespace tessary::test;

namespace {

constexpr int kNoTmpfs = 77;
constexpr int kRefusedLeavingNothing = 10;

bool writeText(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return written;
}

// Runs body in a child process that sees a tmpfs of the given size at mountPoint, in a mount
// namespace of its own (so the mount ends with the child, whatever happens). Answers the child's wait
// status; exit code kNoTmpfs when this machine lets no tmpfs be mounted.
int withTmpfs(const QString& mountPoint, qint64 bytes, const std::function<int()>& body)
{
    return inChildProcess([&] {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (uid == 0) {
            if (::unshare(CLONE_NEWNS) != 0)
                return kNoTmpfs;
        } else {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeText("/proc/self/setgroups", "deny") ||
                !writeText("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
                !writeText("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
                return kNoTmpfs;
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kNoTmpfs;
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, options.constData()) != 0)
            return kNoTmpfs;
        return body();
    });
}

// A real small volume: a backup or restore that does not fit is refused before anything is written.
class BackupVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(volume());
        ImageStore store(library.root);
        library.fill(store);
        // Ten megabytes that do not compress, so the volume's own accounting is what it seems.
        library.addRevision(store, library.addImage(store, 20), QString(), randomBytes(10'000'000), false);
    }

    QString volume() const { return folder.file("Volume"); }

    // The outcome of operation on a volume of `megabytes`: 0 when it worked and its result verifies
    // there, kRefusedLeavingNothing when refused for space before its folder was made and with the
    // volume still empty. The operation gets the destination and the observer of its phases.
    using Operation = std::function<void(const QString&, const std::function<void(BackupPhase)>&)>;
    int onVolume(qint64 megabytes, const Operation& operation)
    {
        const int status = withTmpfs(volume(), megabytes * 1'000'000, [&] {
            const QString destination = volume() + "/Library";
            bool wrote = false;
            try {
                operation(destination, [&](BackupPhase) { wrote = true; });
            } catch (const LibraryMaintenanceError& error) {
                if (error.code() != LibraryMaintenanceError::Code::insufficientSpace)
                    return 2;
                return !wrote &&
                               QDir(volume()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                           ? kRefusedLeavingNothing
                           : 1;
            }
            LibraryBackup::verify(destination);
            return workFoldersIn(volume()).isEmpty() ? 0 : 1;
        });
        if (!WIFEXITED(status))
            ADD_FAILURE() << "child ended by signal " << WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TemporaryFolder folder;
    BackupTestLibrary library{folder.file("Library")};
};

TEST_F(BackupVolume, BackupThatDoesNotFitIsRefusedBeforeWritingAndOneThatFitsIsWritten)
{
    const auto backup = [&](const QString& destination, const std::function<void(BackupPhase)>& observer) {
        ImageStore::Options options;
        options.backupPhaseObserver = observer;
        ImageStore store(library.root, options);
        store.backup(destination);
    };
    // About 10 MB of files and a 16 MB margin.
    const int small = onVolume(20, backup);
    if (small == kNoTmpfs)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(small, kRefusedLeavingNothing);
    EXPECT_EQ(onVolume(40, backup), 0);
}

TEST_F(BackupVolume, RestoreThatDoesNotFitIsRefusedBeforeWritingAndOneThatFitsIsWritten)
{
    {
        ImageStore store(library.root);
        store.backup(folder.file("Backup"));
    }
    const auto restore = [&](const QString& destination, const std::function<void(BackupPhase)>& observer) {
        LibraryBackup::restore(folder.file("Backup"), destination, {.phaseObserver = observer});
    };
    // About 10 MB of files and a 4 MB margin.
    const int small = onVolume(12, restore);
    if (small == kNoTmpfs)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(small, kRefusedLeavingNothing);
    EXPECT_EQ(onVolume(24, restore), 0);
}

} // namespace
