/*
 * Reads files through a function with a byte limit and checks the outcome it reports beside the
 * bytes. A missing path, a file over the limit and anything that is not a regular file are
 * ordinary outcomes, while another system error is thrown. Each test builds the paths it needs in
 * a temporary folder of its own.
 */
#include "platform/posix/BoundedFileRead.h"

#include "platform/common/Error.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tessary {
namespace {

using Outcome = BoundedFileRead::Outcome;

// A failed ASSERT in here returns only from this helper; the calling test is marked as failed but
// goes on.
void writeBytes(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(contents), contents.size());
}

TEST(BoundedFileRead, ReadsARegularFileUpToTheLimitAndRefusesOneByteMore)
{
    test::TemporaryFolder folder;
    writeBytes(folder.file("empty"), {});
    // 64 and 65 bytes lie on either side of the limit of 64, which is itself still allowed.
    writeBytes(folder.file("at-limit"), QByteArray(64, 'a'));
    writeBytes(folder.file("over-limit"), QByteArray(65, 'b'));

    const BoundedFileRead empty = BoundedFileRead::fromPath(folder.file("empty"), 64);
    EXPECT_EQ(empty.outcome, Outcome::read);
    EXPECT_TRUE(empty.bytes.isEmpty());
    const BoundedFileRead atLimit = BoundedFileRead::fromPath(folder.file("at-limit"), 64);
    EXPECT_EQ(atLimit.outcome, Outcome::read);
    EXPECT_EQ(atLimit.bytes, QByteArray(64, 'a'));
    const BoundedFileRead overLimit = BoundedFileRead::fromPath(folder.file("over-limit"), 64);
    EXPECT_EQ(overLimit.outcome, Outcome::tooLarge);
    // Too large means no bytes at all, not the first 64.
    EXPECT_TRUE(overLimit.bytes.isEmpty());
    EXPECT_EQ(BoundedFileRead::fromPath(folder.file("absent"), 64).outcome, Outcome::missing);
}

TEST(BoundedFileRead, NeverFollowsALinkNorReadsAnythingButARegularFile)
{
    test::TemporaryFolder folder;
    writeBytes(folder.file("record"), "sealed");
    test::symlink(folder.file("record"), folder.file("link"));
    test::symlink(QStringLiteral("/dev/zero"), folder.file("device-link"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder"));

    const struct {
        QString path;
        const char* what;
    } cases[] = {
        {folder.file("link"), "a link to a regular file"},
        {folder.file("device-link"), "a link to an endless device"},
        // Opening a pipe with no writer would wait for one, and reading a device would never end.
        {folder.file("pipe"), "a pipe with no writer"},
        {QStringLiteral("/dev/zero"), "an endless device"},
        {folder.file("folder"), "a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit of 1,048,576 bytes is far above the 6 bytes of the record, so its size cannot
        // be why the link to it is refused.
        const BoundedFileRead read = BoundedFileRead::fromPath(c.path, 1 << 20);
        EXPECT_EQ(read.outcome, Outcome::notRegularFile);
        EXPECT_TRUE(read.bytes.isEmpty());
    }
}

TEST(BoundedFileRead, AnUnreadablePathIsTheSystemsError)
{
    test::TemporaryFolder folder;
    writeBytes(folder.file("file"), "x");
    try {
        // A regular file used as a folder gives ENOTDIR. That must not be mixed up with a name
        // that does not exist, which is the outcome missing and throws nothing.
        BoundedFileRead::fromPath(folder.file("file/inside"), 10);
        ADD_FAILURE() << "read through a file";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOTDIR);
    }
}

} // namespace
} // namespace tessary
