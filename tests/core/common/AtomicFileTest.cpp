#include "core/common/AtomicFile.h"
#include "platform/common/Error.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("journal.json");
    AtomicFile::write(path, "first");
    AtomicFile::write(path, "second, longer");

    EXPECT_EQ(readAll(path), "second, longer");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"journal.json"});
}

TEST(AtomicFile, FailureLeavesTargetUntouched)
{
    test::TemporaryFolder folder;
    const QString missingFolder = folder.file("missing/journal.json");
    try {
        AtomicFile::write(missingFolder, "data");
        FAIL() << "writing into a missing folder must fail";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_TRUE(error.message().contains("missing/.journal.json.tmp-"));
    }

    // Renaming onto a folder fails after the data was written: the temporary file must go.
    QDir(folder.path()).mkdir("occupied");
    EXPECT_THROW(AtomicFile::write(folder.file("occupied"), "data"), SystemError);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}
