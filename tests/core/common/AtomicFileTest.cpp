/*
 * Checks that AtomicFile replaces a file as a whole or leaves it as it was. Data goes into a
 * temporary file beside the target, which is then renamed onto it; its name is a dot, the target's
 * name, ".tmp-" and a UUID. The tests work in a temporary folder of their own and list it with
 * hidden files included, since the leading dot would otherwise keep leftovers out of sight.
 * Leftovers of broken-off writes are cleared by removeStaleTemporaries, which spares names held by
 * a TemporaryClaim.
 */
#include "core/common/AtomicFile.h"
#include "platform/common/Error.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

// If the file cannot be opened, the failure is recorded and an empty array comes back.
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
    // Caught by hand and not with EXPECT_THROW because the error number and message are checked
    // too. The message names the temporary file, as creating that is the step that fails.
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

TEST(AtomicFile, StaleTemporariesAreRemovedAndLiveOnesAndOtherFilesKept)
{
    test::TemporaryFolder folder;
    const QString uuid = QStringLiteral("0E1B5C5A-7D61-4D2B-9A43-3C1F0F5E8E21");
    const QString otherUuid = QStringLiteral("6A0B5B8E-2C1D-4C7B-8E1F-9D0A2B3C4D5E");
    // Near misses are included because a wrong match would delete a user's file: a name without
    // the leading dot, without a target name before ".tmp-", without a real UUID, or with
    // something after it.
    const struct {
        QString name;
        bool temporary;
    } files[] = {
        {".4F3C.json.tmp-" + uuid, true},
        {".4F3C.png.tmp-" + otherUuid, true},
        {"4F3C.json", false},
        {".4F3C.json", false},
        {".4F3C.json.tmp-not-a-uuid", false},
        {".4F3C.json.tmp-" + uuid + ".png", false},
        {"x.tmp-" + uuid, false},
        {".tmp-" + uuid, false},
    };
    for (const auto& file : files) {
        QFile created(folder.file(file.name));
        ASSERT_TRUE(created.open(QIODevice::WriteOnly)) << file.name.toStdString();
        EXPECT_EQ(AtomicFile::isTemporaryName(file.name), file.temporary) << file.name.toStdString();
    }
    // By its name alone this file would count as stale; the claim below is what saves it.
    const QString live = ".journal.json.tmp-" + uuid;
    {
        QFile created(folder.file(live));
        ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    }

    // The claim has to be a named object that outlives the cleanup call; an unnamed one would end
    // with its own statement.
    const AtomicFile::TemporaryClaim claim(folder.file(live));
    QStringList removed = AtomicFile::removeStaleTemporaries(folder.path());
    // Sorted because the order in which files are removed is not part of what is checked.
    removed.sort();
    EXPECT_EQ(removed, (QStringList{".4F3C.json.tmp-" + uuid, ".4F3C.png.tmp-" + otherUuid}));
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.contains(live)) << "a write under way keeps its temporary file";
    // Eight files from the table and the live one make nine, less the two removed.
    EXPECT_EQ(left.size(), 7);
    EXPECT_EQ(AtomicFile::removeStaleTemporaries(folder.file("missing")), QStringList{});
}

TEST(AtomicFile, ACopyReplacesTheTargetWholeOrNotAtAll)
{
    test::TemporaryFolder folder;
    // The odd 17 bytes keep the size off any round block size, so a copy made in blocks also has
    // to get a short last piece right.
    QByteArray content(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 251);
    // The pattern repeats every 251 bytes, a prime, so a block of a power-of-two size that is
    // repeated or misplaced does not match by chance.
    const QString source = folder.file("source.mov");
    AtomicFile::write(source, content);
    const QString target = folder.file("copy.mov");
    AtomicFile::write(target, "older export");

    AtomicFile::copy(source, target);
    EXPECT_EQ(readAll(target), content);
    EXPECT_EQ(readAll(source), content);

    // A source that is gone or a folder fails before anything replaces the target, and leaves no
    // temporary file.
    for (const QString& bad : {folder.file("gone.mov"), folder.path()}) {
        // The target already holds the copied content, so a failing copy that emptied or cut it
        // would show in the next line.
        EXPECT_THROW(AtomicFile::copy(bad, target), SystemError) << bad.toStdString();
        EXPECT_EQ(readAll(target), content);
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"copy.mov", "source.mov"}));
}
