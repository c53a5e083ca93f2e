/*
 * Checks that preparePrivateFolder leaves a folder with mode 0700, whether it has to create it or
 * narrow it, and that it throws a SystemError for a path it will not accept. The refusal tests go
 * through one helper that turns the exception into its error number, so they can compare it with
 * the errno value expected.
 */
#include "platform/posix/PrivateFolder.h"

#include "platform/common/Error.h"
#include "support/FileModes.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

using test::modeOf;

// Returns the error number of the SystemError thrown, or 0 when the folder was accepted, so a
// missing refusal shows up as a plain mismatch. It also checks that the message is the system's
// text for that number and nothing more.
int refusal(const QString& path)
{
    try {
        preparePrivateFolder(path);
    } catch (const SystemError& error) {
        EXPECT_EQ(error.message(), QString::fromLocal8Bit(std::strerror(error.errorNumber())));
        return error.errorNumber();
    }
    return 0;
}

TEST(PrivateFolderTest, MissingFoldersAreCreatedPrivateParentsIncluded)
{
    const test::TemporaryFolder root;
    const QString folder = root.file(QStringLiteral("a/b/Tessary"));
    // With no mask at all, the 0700 expected below can come only from the code under test; a usual
    // mask could hide a folder created too wide.
    const mode_t previous = ::umask(0);
    preparePrivateFolder(folder);
    ::umask(previous);
    EXPECT_EQ(modeOf(root.file(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(root.file(QStringLiteral("a/b"))), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // Again: an existing private folder is accepted as it is.
    preparePrivateFolder(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(PrivateFolderTest, AnExistingWiderFolderIsNarrowedKeepingItsContents)
{
    const test::TemporaryFolder root;
    const QString folder = root.file(QStringLiteral("Tessary"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    // A file inside shows that the folder was narrowed in place, not removed and made again.
    QFile kept(folder + QStringLiteral("/application.lock"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    preparePrivateFolder(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(QFile::exists(kept.fileName()));
}

TEST(PrivateFolderTest, WhatIsNotThisUsersOwnFolderIsRefusedUntouched)
{
    const test::TemporaryFolder root;
    const QString target = root.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString link = root.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString file = root.file(QStringLiteral("file"));
    QFile regular(file);
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();

    // The link leads to a folder this user owns, so ELOOP shows that the link itself is the reason
    // for the refusal.
    EXPECT_EQ(refusal(link), ELOOP);
    EXPECT_EQ(modeOf(target), 0755u) << "the link's target keeps its permissions";
    EXPECT_EQ(refusal(file), ENOTDIR);
    // Here the regular file stands in the place of a parent folder, so nothing can be created
    // below it.
    EXPECT_EQ(refusal(file + QStringLiteral("/Tessary")), ENOTDIR);
}

TEST(PrivateFolderTest, AFolderOwnedByAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const test::TemporaryFolder root;
    const QString folder = root.file(QStringLiteral("Tessary"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Mode and type are left as they were; the foreign owner alone has to cause the EPERM.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    EXPECT_EQ(refusal(folder), EPERM);
}

} // namespace
} // namespace tessary
