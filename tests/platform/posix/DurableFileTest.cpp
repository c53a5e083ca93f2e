/*
 * Checks writes that must leave files in a known state after an error or a crash: creating a new
 * file, renaming over an old one, and creating a file whose name appears only with its whole
 * contents. A FailingPosixCall makes a chosen system call fail with a given error for as long as
 * it lives, or ends the process at that call. The tests then compare the error number through
 * systemErrorOf and look at the names and bytes left on disk. Those that crash on purpose do so in
 * a forked child, and the parent inspects the result.
 */
#include "platform/posix/DurableFile.h"

#include "FailingPosixCalls.h"
#include "platform/common/Error.h"
#include "support/FileModes.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary {
namespace {

using test::FailingPosixCall;
using test::PosixCall;

// A file that cannot be opened is recorded as a failure and gives an empty array, so the calling
// test goes on.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writePlain(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(contents), contents.size());
}

// The error number of the SystemError that work throws; nullopt (and a test failure) otherwise.
template <class Work> std::optional<int> systemErrorOf(Work&& work)
{
    try {
        work();
        ADD_FAILURE() << "did not fail";
    } catch (const SystemError& error) {
        return error.errorNumber();
    } catch (...) {
        ADD_FAILURE() << "threw something other than SystemError";
    }
    return std::nullopt;
}

QStringList namesIn(const QString& folder)
{
    // Hidden has to be among the filters: the temporary files start with a dot, and without it a
    // folder with such a leftover would look empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

TEST(DurableFile, ANewFileHoldsExactlyTheBytesAndOnlyItsOwnerMayReadIt)
{
    test::TemporaryFolder folder;
    // With a umask of 0 the system takes no permission away, so the 0600 checked below must come
    // from the write itself.
    const test::UmaskScope openUmask(0);
    QByteArray contents(300'000, '\0');
    // 7 and 256 share no factor, so the pattern runs through all 256 byte values, zero and newline
    // included, before it repeats. A write that stopped at a zero byte or changed line ends would
    // show.
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7);
    writeFileDurably(contents, folder.file("record.sealed"));
    EXPECT_EQ(contentsOf(folder.file("record.sealed")), contents);
    EXPECT_EQ(test::modeOf(folder.file("record.sealed")), mode_t(0600));

    writeFileDurably({}, folder.file("empty"));
    EXPECT_EQ(QFileInfo(folder.file("empty")).size(), 0);
}

TEST(DurableFile, ExclusiveCreateRefusesWhatIsAlreadyThereAndLeavesItAsItWas)
{
    test::TemporaryFolder folder;
    writePlain(folder.file("target"), "original");
    struct Case {
        const char* name;
        // Makes what is at the path before the write.
        void (*prepare)(const test::TemporaryFolder&);
    };
    const Case cases[] = {
        {"a regular file", [](const test::TemporaryFolder& f) { writePlain(f.file("taken"), "earlier"); }},
        {"a link to a file",
         [](const test::TemporaryFolder& f) { test::symlink(f.file("target"), f.file("taken")); }},
        {"a link to nothing",
         [](const test::TemporaryFolder& f) { test::symlink(f.file("nowhere"), f.file("taken")); }},
        {"a folder", [](const test::TemporaryFolder& f) { ASSERT_TRUE(QDir(f.path()).mkdir("taken")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString taken = folder.file("taken");
        c.prepare(folder);
        const QFileInfo before(taken);
        const QString linkTarget = before.symLinkTarget();
        // isFile() follows links, so for the link to a file these are the target's bytes. A folder
        // and a link to nothing leave the array empty.
        const QByteArray contents = before.isFile() ? contentsOf(taken) : QByteArray();

        // The same error for all four, the link to nothing included: what counts is that the name
        // is taken, not what it leads to.
        EXPECT_EQ(systemErrorOf([&] { writeFileDurably("replacement", taken); }), EEXIST);

        const QFileInfo after(taken);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.symLinkTarget(), linkTarget);
        EXPECT_EQ(after.isDir(), before.isDir());
        if (before.isFile()) {
            EXPECT_EQ(contentsOf(taken), contents);
        }
        EXPECT_EQ(contentsOf(folder.file("target")), QByteArray("original"));
        // A write that followed the link to nothing would have created this file.
        EXPECT_FALSE(QFileInfo::exists(folder.file("nowhere")));

        // Every case uses the same name, so it has to be free again. Removing a link takes the
        // link alone, which keeps target for the cases that follow.
        if (after.isDir() && !after.isSymLink())
            QDir(taken).removeRecursively();
        else
            QFile::remove(taken);
    }
}

TEST(DurableFile, AFailedFlushOrMissingFolderLeavesNoFileBehind)
{
    test::TemporaryFolder folder;
    {
        const FailingPosixCall failingFlush(PosixCall::fsync, EIO);
        EXPECT_EQ(systemErrorOf([&] { writeFileDurably("sealed bytes", folder.file("record.sealed")); }),
                  EIO);
        // Shows that the error came from the flush and not from an earlier step.
        EXPECT_EQ(failingFlush.failures(), 1);
    }
    // A flush needs an open file, so one had been created by then; the empty folder means it was
    // deleted again.
    EXPECT_EQ(namesIn(folder.path()), QStringList());
    EXPECT_EQ(systemErrorOf([&] { writeFileDurably("bytes", folder.file("Missing/record.sealed")); }),
              ENOENT);
    EXPECT_EQ(namesIn(folder.path()), QStringList());
}

TEST(DurableFile, FolderFlushRefusesALinkAndAMissingFolder)
{
    test::TemporaryFolder folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("Items"));
    EXPECT_NO_THROW(syncDirectory(folder.file("Items")));
    test::symlink(folder.file("Items"), folder.file("Linked"));
    // The callers see EIO whatever went wrong: here for a link, next for a missing folder, and at
    // the end for a flush that itself failed with EROFS.
    EXPECT_EQ(systemErrorOf([&] { syncDirectory(folder.file("Linked")); }), EIO);
    EXPECT_EQ(systemErrorOf([&] { syncDirectory(folder.file("Gone")); }), EIO);
    const FailingPosixCall failingFlush(PosixCall::fsync, EROFS);
    EXPECT_EQ(systemErrorOf([&] { syncDirectory(folder.file("Items")); }), EIO);
}

TEST(DurableFile, RenameReplacesTheDestinationAndAFailedRenameLeavesBothNames)
{
    test::TemporaryFolder folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("Staging"));
    ASSERT_TRUE(QDir(folder.path()).mkdir("Items"));
    const QString staged = folder.file("Staging/item.pending");
    const QString item = folder.file("Items/item.sealed");
    writePlain(staged, "new version");
    writePlain(item, "old version");

    {
        // The error of a rename between file systems. It reaches the caller as it is, and no copy
        // is made in place of the rename, as the unchanged contents below show.
        const FailingPosixCall failingRename(PosixCall::rename, EXDEV);
        EXPECT_EQ(systemErrorOf([&] { renameDurably(staged, item); }), EXDEV);
        EXPECT_EQ(failingRename.failures(), 1);
    }
    EXPECT_EQ(contentsOf(staged), QByteArray("new version"));
    EXPECT_EQ(contentsOf(item), QByteArray("old version"));

    renameDurably(staged, item);
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_EQ(contentsOf(item), QByteArray("new version"));

    // The first rename used up the source. Repeating it is an error that leaves the destination
    // alone.
    EXPECT_EQ(systemErrorOf([&] { renameDurably(staged, item); }), ENOENT);
    EXPECT_EQ(contentsOf(item), QByteArray("new version"));
}

TEST(DurableFile, AFolderFlushFailingAfterTheRenameIsReportedWithTheRenameDone)
{
    test::TemporaryFolder folder;
    writePlain(folder.file("a.pending"), "record");
    {
        const FailingPosixCall failingFlush(PosixCall::fsync, EIO);
        // The folder is flushed after the rename, so an error here does not mean that nothing
        // happened: a caller has to expect the file under its new name.
        EXPECT_EQ(systemErrorOf([&] { renameDurably(folder.file("a.pending"), folder.file("a.sealed")); }),
                  EIO);
    }
    EXPECT_FALSE(QFileInfo::exists(folder.file("a.pending")));
    EXPECT_EQ(contentsOf(folder.file("a.sealed")), QByteArray("record"));
}

// The target lies in a folder inside the one that takes the temporary files. That keeps both on
// one file system, which a rename or a hard link between them needs, and lets leftovers be told
// from the target.
class CompleteCreation : public testing::Test {
protected:
    // A constructor cannot use ASSERT, which returns from the function it is in, so a failure here
    // is only recorded.
    CompleteCreation() { EXPECT_TRUE(QDir(m_folder.path()).mkdir("Protected")); }

    QString target() const { return m_folder.file("Protected/tessary.json"); }
    QString parent() const { return m_folder.path(); }
    // Everything in the parent but the protected folder: temporary files left behind.
    QStringList leftovers() const
    {
        QStringList names = namesIn(parent());
        names.removeAll(QStringLiteral("Protected"));
        return names;
    }

private:
    test::TemporaryFolder m_folder;
};

TEST_F(CompleteCreation, TheFileAppearsWholeAndNoTemporaryIsLeft)
{
    createFileCompletely(R"({"version":1})", target(), parent());
    EXPECT_EQ(contentsOf(target()), QByteArray(R"({"version":1})"));
    // 077 selects the rights of the group and of others: 0600 & 077 is 0, while 0644 & 077 would
    // be 044.
    EXPECT_EQ(test::modeOf(target()) & 077, mode_t(0));
    EXPECT_EQ(leftovers(), QStringList());
}

// Runs work in a forked copy of this process that ends at the given fsync, as at a power cut, and answers
// whether it ended there.
template <class Work> bool crashesAtFlush(int flushesBefore, Work&& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Made in the child only, so the parent's flushes keep working. flushesBefore is how many
        // are let through first: 0 ends the child at the first fsync, 1 at the second.
        const FailingPosixCall crash(PosixCall::fsync, FailingPosixCall::kCrash, flushesBefore);
        // No exception may leave the child, or it would go on as a second copy of the test run.
        // The _exit after this skips exit handlers and buffered output inherited from the parent,
        // and its status 0 tells that the crash point was not reached.
        try {
            work();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to compare, so it does not count as the
    // expected crash.
    return WIFEXITED(status) && WEXITSTATUS(status) == FailingPosixCall::kCrashStatus;
}

TEST_F(CompleteCreation, ACrashLeavesTheFileWholeOrAbsentNeverPartlyWritten)
{
    // At the flush of the new contents: the name is not there yet.
    ASSERT_TRUE(crashesAtFlush(0, [&] { createFileCompletely(R"({"version":1})", target(), parent()); }));
    EXPECT_FALSE(QFileInfo::exists(target()));
    // What is left is a temporary file by the name every clean-up of the program knows.
    const QStringList left = leftovers();
    ASSERT_EQ(left.size(), 1);
    // A dot, the target's name, .tmp- and a UUID in capital hexadecimal digits: groups of 8, three
    // times 4, and 12.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\.tessary\\.json\\.tmp-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(left.first())
                    .hasMatch())
        << left.first().toStdString();
    // Lets the second run start from the same empty place as the first.
    QFile::remove(parent() + "/" + left.first());

    // At the flush of the folder that now names it: the file is whole.
    ASSERT_TRUE(crashesAtFlush(1, [&] { createFileCompletely(R"({"version":1})", target(), parent()); }));
    EXPECT_EQ(contentsOf(target()), QByteArray(R"({"version":1})"));
}

TEST_F(CompleteCreation, WhereRenamingWithoutReplacingIsUnsupportedAHardLinkDoesIt)
{
    // EINVAL is how renameat2 tells that the file system does not support the flag. A hard link
    // can stand in because it too fails with EEXIST when the name is taken, and so never replaces
    // a file.
    const FailingPosixCall unsupported(PosixCall::renameat2, EINVAL);
    createFileCompletely("key check", target(), parent());
    EXPECT_EQ(unsupported.failures(), 1);
    EXPECT_EQ(contentsOf(target()), QByteArray("key check"));
    // Linking leaves the temporary name beside the new one, so this path has to remove it as a
    // step of its own.
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(CompleteCreation, ATakenNameOrAFailedStepLeavesThePlaceAsItWasAndNoTemporary)
{
    // An errorNumber of 0 means that no call is made to fail, and call is then not used. taken
    // puts a file at the target before the attempt.
    struct Case {
        const char* name;
        PosixCall call;
        int errorNumber;
        bool taken;
        int expected;
    };
    const Case cases[] = {
        {"taken", PosixCall::link, 0, true, EEXIST},
        {"taken, no rename without replacing", PosixCall::renameat2, EINVAL, true, EEXIST},
        {"flush of the temporary fails", PosixCall::fsync, EIO, false, EIO},
        {"move fails", PosixCall::renameat2, EACCES, false, EACCES},
        {"link of the fallback fails", PosixCall::link, EMLINK, false, EMLINK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case put there; when there is nothing, the false it returns does
        // not matter.
        QFile::remove(target());
        if (c.taken)
            writePlain(target(), "first");
        // The fallback's link is reached only when renaming without replacing is unsupported.
        std::optional<FailingPosixCall> unsupported;
        if (c.call == PosixCall::link && c.errorNumber != 0)
            unsupported.emplace(PosixCall::renameat2, EINVAL);
        // Both optionals end with the round, so no failure set up for one case reaches the next.
        std::optional<FailingPosixCall> failing;
        if (c.errorNumber != 0)
            failing.emplace(c.call, c.errorNumber);

        // A taken name gives EEXIST on both ways, from the rename in the first case and from the
        // fallback's link in the second, so a caller need not know which was used.
        EXPECT_EQ(systemErrorOf([&] { createFileCompletely("second", target(), parent()); }), c.expected);

        if (c.taken) {
            EXPECT_EQ(contentsOf(target()), QByteArray("first"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(target()));
        }
        EXPECT_EQ(leftovers(), QStringList());
    }
}

} // namespace
} // namespace tessary
