/*
 * Checks that ProcessFileLock gives a file or folder to one holder at a time, within this process
 * and between processes, and that the lock ends with its owner. An attempt has three results the
 * tests tell apart: a lock, an empty optional when someone else holds it, and a SystemError when
 * the path cannot be opened. Tests across processes use Child, a forked copy that reports its own
 * attempt as one byte through a pipe and waits for bytes to go on. Several tests also compare the
 * number of open descriptors before and after, to catch one left open.
 */
#include "platform/posix/ProcessFileLock.h"

#include "platform/common/Error.h"
#include "support/FileModes.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tessary;
using test::UmaskScope;

namespace {

// Useful only for comparing two moments: the process has other descriptors open, so the number
// itself means nothing. QDir::System brings in entries that are not regular files, such as pipes.
int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The mask strips the file type from st_mode and keeps the permission bits with set-id and sticky.
// On failure the result is mode_t(-1), which no masked mode can equal, so a missing file fails the
// comparison.
mode_t permissions(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return mode_t(-1);
    return status.st_mode & 07777;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// What a child reports about its own attempt to take the lock.
enum Outcome : char { held = 'H', none = 'N', failed = 'F' };

// Puts the result of an attempt into one byte that fits through Child's pipe. The lock goes into
// the caller's optional, so it stays held after the return until the caller resets it or leaves
// its scope.
char tryLock(const QString& path, std::optional<ProcessFileLock>& lock)
{
    try {
        lock = ProcessFileLock::acquire(path);
        return lock ? held : none;
    } catch (const SystemError&) {
        return failed;
    }
}

// A forked copy of this test process, stepped through two pipes one byte at a time. The child never
// returns into the test framework: it ends with _exit, so no destructors or exit handlers run twice.
class Child {
public:
    using Body = std::function<void(Child&)>;

    // In the child, body runs inside this constructor and _exit follows it, so the code after the
    // declaration runs only in the parent. The lambdas name their argument parent, but it is the
    // child's own Child object, whose send and receive reach the parent.
    explicit Child(const Body& body)
    {
        int toChild[2];
        int fromChild[2];
        // Keeps the pipe ends out of programs started later; fork itself still copies them, which
        // is how the child gets its ends.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork");
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            // Each side keeps one read end and one write end, crosswise, so the same send and
            // receive serve both. The unused ends must be closed: a reader that still held a write
            // end of its own pipe would never see the end of the stream.
            m_in = toChild[0];
            m_out = fromChild[1];
            body(*this);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_out = toChild[1];
        m_in = fromChild[0];
    }

    ~Child()
    {
        // After wait() m_pid is -1, so a child already reaped is not signalled again; its number
        // may belong to another process by then. Otherwise the child is killed, which also ends
        // one still blocked in receive.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        ::close(m_in);
        ::close(m_out);
    }

    // The negation uses the result of write, since a cast to void alone does not silence the
    // compiler's unused-result warning everywhere.
    void send(char byte) { (void)!::write(m_out, &byte, 1); }
    // '\0' when the other side has gone.
    char receive()
    {
        char byte = 0;
        // End of stream and a read error both give '\0', which equals none of the outcome letters,
        // so a child that died early fails the comparison.
        return ::read(m_in, &byte, 1) == 1 ? byte : '\0';
    }
    // Sends the signal only; wait() has to follow before the child is certain to be gone.
    void kill() { ::kill(m_pid, SIGKILL); }
    // Returns the raw status for macros such as WIFSIGNALED. Call it once: it gives up the process
    // number.
    int wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

} // namespace

TEST(ProcessFileLock, CreatesAMissingFileForTheOwnerOnlyAndLeavesItInPlace)
{
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // The creation mask still applies on top of the owner-only mode.
    const Case cases[] = {{0, 0600}, {022, 0600}, {0277, 0400}};
    // 0600 with the bits of 022 cleared stays 0600; with those of 0277 cleared it is 0400. In the
    // last case the lock must still be obtained, as the mode of a newly created file does not
    // limit the open that creates it.
    for (const Case& c : cases) {
        test::TemporaryFolder folder;
        const QString path = folder.file(QStringLiteral("application.lock"));
        {
            UmaskScope mask(c.umask);
            std::optional<ProcessFileLock> lock = ProcessFileLock::acquire(path);
            ASSERT_TRUE(lock);
        }
        EXPECT_EQ(permissions(path), c.mode) << "umask " << std::oct << c.umask;
        // The lock is gone by now, so this shows that releasing it does not remove the file.
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(QFileInfo(path).size(), 0);
    }
}

TEST(ProcessFileLock, AnExistingFileKeepsItsContentAndMode)
{
    test::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("capture.lock"));
    writeFile(path, "someone else's bytes");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    {
        // The temporary optional dies with this statement, so the lock is taken and released
        // before the checks.
        ASSERT_TRUE(ProcessFileLock::acquire(path));
    }

    EXPECT_EQ(contents(path), QByteArray("someone else's bytes"));
    EXPECT_EQ(permissions(path), mode_t(0644));
}

TEST(ProcessFileLock, ASecondLockInThisProcessAnswersNoneUntilTheFirstIsGone)
{
    test::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("application.lock"));
    std::optional<ProcessFileLock> first = ProcessFileLock::acquire(path);
    ASSERT_TRUE(first);
    EXPECT_GE(first->descriptor(), 0);

    const int descriptors = openDescriptorCount();
    // Classic fcntl record locks belong to the process and would grant this second attempt; the
    // refusal has to hold between two owners in one process as well.
    EXPECT_FALSE(ProcessFileLock::acquire(path));
    EXPECT_FALSE(ProcessFileLock::acquire(path));
    EXPECT_EQ(openDescriptorCount(), descriptors) << "a refused attempt must not leave its descriptor open";

    first.reset();
    std::optional<ProcessFileLock> again = ProcessFileLock::acquire(path);
    EXPECT_TRUE(again);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST(ProcessFileLock, AMovedLockStaysHeldUntilItsLastOwnerGoes)
{
    test::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("application.lock"));
    const QString otherPath = folder.file(QStringLiteral("capture.lock"));
    // Counted before any lock exists, for the sum at the end.
    const int descriptors = openDescriptorCount();

    std::optional<ProcessFileLock> original = ProcessFileLock::acquire(path);
    ASSERT_TRUE(original);
    const int descriptor = original->descriptor();
    ProcessFileLock moved = std::move(*original);
    original.reset(); // the moved-from object must not close the live descriptor
    EXPECT_EQ(moved.descriptor(), descriptor);
    EXPECT_FALSE(ProcessFileLock::acquire(path));

    // Assigning over a held lock releases that one and keeps the new one.
    std::optional<ProcessFileLock> other = ProcessFileLock::acquire(otherPath);
    ASSERT_TRUE(other);
    // Now path must be free and otherPath held. The checks below take temporary locks, so the one
    // on path is released again at once.
    moved = std::move(*other);
    other.reset();
    EXPECT_TRUE(ProcessFileLock::acquire(path));
    EXPECT_FALSE(ProcessFileLock::acquire(otherPath));
    // One more than at the start: the descriptor for otherPath, now in moved. The one for path was
    // closed by the assignment.
    EXPECT_EQ(openDescriptorCount(), descriptors + 1);
}

TEST(ProcessFileLock, ExcludesAnotherProcess)
{
    test::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("application.lock"));

    // This process holds it: the other one is refused, without an error.
    {
        std::optional<ProcessFileLock> lock = ProcessFileLock::acquire(path);
        ASSERT_TRUE(lock);
        // Declared after the lock, so the child is ended before the parent lets go.
        Child child([&](Child& parent) {
            std::optional<ProcessFileLock> attempt;
            parent.send(tryLock(path, attempt));
        });
        EXPECT_EQ(child.receive(), none);
    }

    // The other process holds it: this one is refused until the other lets go.
    Child holder([&](Child& parent) {
        // The exchange runs in fixed steps: the child reports its outcome, waits for 'r',
        // releases, answers 'R' and waits once more. That last receive keeps the process alive
        // while the parent takes the lock, so the release must come from reset and not from the
        // process ending. No byte arrives for it; the destructor kills the child there.
        std::optional<ProcessFileLock> lock;
        parent.send(tryLock(path, lock));
        parent.receive(); // hold until told
        lock.reset();
        parent.send('R');
        parent.receive();
    });
    ASSERT_EQ(holder.receive(), held);
    EXPECT_FALSE(ProcessFileLock::acquire(path));
    holder.send('r');
    ASSERT_EQ(holder.receive(), 'R');
    EXPECT_TRUE(ProcessFileLock::acquire(path)) << "the other process released it while still running";
}

TEST(ProcessFileLock, ALockLeftByAKilledProcessDoesNotBlock)
{
    test::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("application.lock"));
    Child holder([&](Child& parent) {
        std::optional<ProcessFileLock> lock;
        parent.send(tryLock(path, lock));
        parent.receive();
    });
    ASSERT_EQ(holder.receive(), held);
    // Proves that the lock really blocks before the kill; without it the last check could pass for
    // a lock never held.
    ASSERT_FALSE(ProcessFileLock::acquire(path));

    holder.kill();
    // A signal takes effect at some later moment, so the lock is tried again only after the child
    // has been reaped, when the kernel has closed its descriptors. SIGKILL lets no destructor run,
    // so nothing but the kernel can have released it.
    const int status = holder.wait();
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(ProcessFileLock::acquire(path));
}

TEST(ProcessFileLock, ProgramsStartedWhileHeldDoNotKeepIt)
{
    test::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("application.lock"));
    std::optional<ProcessFileLock> lock = ProcessFileLock::acquire(path);
    ASSERT_TRUE(lock);

    // Arrays and not string literals, because the argument list takes pointers to non-const char.
    char program[] = "sleep";
    char seconds[] = "60";
    char* arguments[] = {program, seconds, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawnp(&pid, program, nullptr, nullptr, arguments, environ), 0);
    // A spawn may return before the new program replaced the copy of this process (the sanitizers'
    // spawn does): wait until it runs the new program: the kernel renames it only after closing its
    // close-on-exec files.
    const auto runsNewProgram = [pid] {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "sleep")
            return false;
        const QFileInfo exe(QStringLiteral("/proc/%1/exe").arg(pid));
        return exe.symLinkTarget().endsWith(QStringLiteral("/sleep"));
    };
    // Waits at most about five seconds, 500 times 10 ms, then goes on in any case and leaves the
    // verdict to the lock check below.
    for (int tries = 0; tries < 500 && !runsNewProgram(); ++tries)
        QThread::msleep(10);

    // The started program is still running here, so a descriptor it had inherited would keep the
    // lock alive beyond this reset.
    lock.reset();
    EXPECT_TRUE(ProcessFileLock::acquire(path)) << "the started program inherited the lock";

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(ProcessFileLock, PathsThatCannotBeOpenedThrowTheirErrorAndLeaveNothingOpen)
{
    test::TemporaryFolder folder;
    const QString target = folder.file(QStringLiteral("target"));
    writeFile(target, "target");
    ASSERT_TRUE(QFile::link(target, folder.file(QStringLiteral("link.lock"))));
    ASSERT_TRUE(
        QFile::link(folder.file(QStringLiteral("absent")), folder.file(QStringLiteral("dangling.lock"))));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.lock")));

    struct Case {
        const char* name;
        int error;
    };
    // Both links give ELOOP whether or not their target exists, since the link itself is refused.
    // The last entry uses a regular file as if it were a folder, hence ENOTDIR where a missing
    // folder gives ENOENT.
    const Case cases[] = {
        {"link.lock", ELOOP},
        {"dangling.lock", ELOOP},
        {"missing/application.lock", ENOENT},
        {"folder.lock", EISDIR},
        {"target/application.lock", ENOTDIR},
    };
    for (const Case& c : cases) {
        const QString path = folder.file(QString::fromLatin1(c.name));
        // Counted anew for each case, so a descriptor left open is blamed on the path that caused
        // it.
        const int descriptors = openDescriptorCount();
        try {
            ProcessFileLock::acquire(path);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.errorNumber(), c.error) << c.name;
            // Start-up writes its own sentence around it, so nothing else may be in it.
            EXPECT_EQ(error.message(), QString::fromLocal8Bit(std::strerror(c.error))) << c.name;
        }
        EXPECT_EQ(openDescriptorCount(), descriptors) << c.name;
    }

    // A link is never followed: its target is neither created nor touched.
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("absent"))));
    EXPECT_EQ(contents(target), QByteArray("target"));
    // The target is an ordinary file that was only refused through its link, so it can be locked
    // directly.
    EXPECT_TRUE(ProcessFileLock::acquire(target)) << "the failed attempts left the target locked";
}

TEST(ProcessFileLock, AFolderLockExcludesASecondHolderAndNeverFollowsOrCreates)
{
    test::TemporaryFolder folder;
    const QString work = folder.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("work")));
    std::optional<ProcessFileLock> first = ProcessFileLock::acquireFolder(work);
    ASSERT_TRUE(first);
    // Taken while first is held, so the refused attempt has to bring the count back to this
    // number.
    const int descriptors = openDescriptorCount();
    EXPECT_FALSE(ProcessFileLock::acquireFolder(work));
    EXPECT_EQ(openDescriptorCount(), descriptors) << "a refused attempt must not leave its descriptor open";
    first.reset();
    EXPECT_TRUE(ProcessFileLock::acquireFolder(work));

    ASSERT_TRUE(QFile::link(work, folder.file(QStringLiteral("link"))));
    writeFile(folder.file(QStringLiteral("file")), "file");
    struct Case {
        const char* name;
        int error;
    };
    const Case cases[] = {
        {"link", ENOTDIR}, // the link itself, not followed, is no folder
        {"missing", ENOENT},
        {"file", ENOTDIR},
    };
    for (const Case& c : cases) {
        try {
            ProcessFileLock::acquireFolder(folder.file(QString::fromLatin1(c.name)));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.errorNumber(), c.error) << c.name;
        }
    }
    // Unlike acquire, which creates a missing file, acquireFolder must leave a missing folder
    // missing.
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("missing"))));
}
