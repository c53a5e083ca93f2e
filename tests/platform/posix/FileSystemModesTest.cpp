/*
 * Checks the permission bits that FileSystem and FileDescriptor leave on disk, for new files and
 * folders and for ones narrowed later. Each test works in a temporary folder, gives its starting
 * items exact modes with chmod, runs the operation and compares the resulting mode with a literal
 * octal value.
 */
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/FileSystem.h"

#include "support/FileModes.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

using test::modeOf;
using test::UmaskScope;

// The chmod at the end sets the mode exactly, whereas the mode of a file created by open also
// depends on the umask. A failed ASSERT here returns from this helper only, and the calling test
// goes on.
void writeWithMode(const QString& path, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("contents"), 8);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

TEST(FileSystemModesTest, NewFilesAndFoldersAreTheOwnersOnlyWhateverTheUmaskLeaves)
{
    struct Case {
        mode_t umask;
        mode_t file;
        mode_t folder;
    };
    // The mask still takes bits away; it can never give any to others.
    const Case cases[] = {
        {0, 0600, 0700}, {022, 0600, 0700}, {002, 0600, 0700}, {077, 0600, 0700}, {0277, 0400, 0500}};
    // The expected modes are 0600 and 0700 with the mask's bits cleared. Mask 022 touches no owner
    // bit and changes nothing; 0277 removes owner write, so 0600 becomes 0400 and 0700 becomes
    // 0500.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
        test::TemporaryFolder folder;
        const QString source = folder.file("source.png");
        // Readable by group and others on purpose: a copy that took over this mode would show 0644
        // instead of the owner-only one.
        writeWithMode(source, 0644);
        {
            UmaskScope mask(c.umask);
            ASSERT_EQ(FileSystem::makeFolder(folder.file("made")), 0);
            FileDescriptor created =
                FileDescriptor::open(folder.file("created"), FileDescriptor::Access::createNew);
            ASSERT_TRUE(created.isOpen());
            FileSystem::copyToNewFile(source, folder.file("copied.png"));
        }
        EXPECT_EQ(modeOf(folder.file("made")), c.folder);
        EXPECT_EQ(modeOf(folder.file("created")), c.file);
        EXPECT_EQ(modeOf(folder.file("copied.png")), c.file) << "a copy never takes its source's mode";
    }
}

TEST(FileSystemModesTest, NarrowingTakesOnlyGroupAndOtherAccessAway)
{
    test::TemporaryFolder folder;
    struct Case {
        const char* name;
        bool isFolder;
        mode_t before;
        mode_t after;
    };
    // The result is the old mode with the group and other bits cleared, not a fixed 0600 or 0700:
    // 0444 becomes 0400 without gaining owner write, and 0755 on a file keeps the owner's execute
    // bit.
    const Case cases[] = {
        {"shared folder", true, 0755, 0700},   {"group folder", true, 0770, 0700},
        {"private folder", true, 0700, 0700},  {"shared file", false, 0644, 0600},
        {"read-only file", false, 0444, 0400}, {"executable", false, 0755, 0700},
    };
    for (const Case& c : cases) {
        const QString path = folder.file(c.name);
        if (c.isFolder) {
            ASSERT_TRUE(QDir().mkdir(path));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.before), 0);
        } else {
            writeWithMode(path, c.before);
        }
        EXPECT_EQ(FileSystem::narrowToOwner(path, FileSystem::Links::noFollow), 0) << c.name;
        EXPECT_EQ(modeOf(path), c.after) << c.name;
    }
    // Nothing to narrow counts as success, so a missing path returns 0 and no ENOENT.
    EXPECT_EQ(FileSystem::narrowToOwner(folder.file("missing"), FileSystem::Links::follow), 0);
}

TEST(FileSystemModesTest, NarrowingFollowsALinkOnlyWhenAsked)
{
    test::TemporaryFolder folder;
    const QString target = folder.file("target");
    ASSERT_TRUE(QDir().mkdir(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString link = folder.file("link");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

    // Skipping the link is reported as success too, so only the target's mode tells the two calls
    // apart.
    EXPECT_EQ(FileSystem::narrowToOwner(link, FileSystem::Links::noFollow), 0);
    EXPECT_EQ(modeOf(target), 0755u) << "a link met inside a folder is not followed";
    EXPECT_EQ(FileSystem::narrowToOwner(link, FileSystem::Links::follow), 0);
    EXPECT_EQ(modeOf(target), 0700u);
}

} // namespace
} // namespace tessary
