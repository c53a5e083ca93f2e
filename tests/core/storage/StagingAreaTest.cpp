/*
 * Tests the folder in which files wait before they reach their final place: its permissions, what
 * happens when something else occupies its path, and how leftovers move into a quarantine folder
 * inside it. Failure is reported differently by each operation: makePrivate throws SystemError,
 * moveAsideIfNotFolder puts an error number in its result, and quarantine answers a message, with
 * nullopt for success. The last two tests cover reading a journal within a size limit and removing
 * one.
 */
#include "core/storage/StagingArea.h"
#include "StagingTestFiles.h"
#include "core/storage/StagedJournal.h"
#include "platform/common/Error.h"
#include "support/FileModes.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <optional>

using namespace tessary;
using test::modeOf;
using test::staging::contentsOf;
using test::staging::filesBelow;
using test::staging::writeFile;

// Screen content waits here: whatever the umask allows, nobody else may read or list it.
TEST(StagingAreaTest, WhatItCreatesAndWritesIsTheOwnersOnly)
{
    test::TemporaryFolder folder;
    // Under 022 a folder made with mode 0777 would end up as 0755, readable by everyone. The
    // private modes checked below therefore cannot come from the umask.
    test::UmaskScope mask(022);
    // Library does not exist yet, so create has to make the parent as well, and that parent must
    // be private too.
    const StagingArea staging(folder.file("Library/Staging"));

    staging.create();
    staging.write("item.json", "{}", AtomicFile::FolderFlush::byCaller);
    staging.write("item.image", "pixels", AtomicFile::FolderFlush::byCaller);
    staging.sync();
    // Quarantining comes before the permission check, so the check covers the quarantine folder
    // and the moved file as well.
    ASSERT_EQ(staging.quarantine({"item.image"}), std::nullopt);

    EXPECT_EQ(test::entriesNotPrivate(staging.path()), QStringList());
    EXPECT_EQ(modeOf(folder.file("Library")), 0700u);
    EXPECT_TRUE(staging.contains("item.json"));
    EXPECT_FALSE(staging.contains("item.image"));
    EXPECT_EQ(contentsOf(staging.quarantinePath() + "/item.image"), "pixels");
}

TEST(StagingAreaTest, MakePrivateNarrowsAnOpenFolderAndRefusesALink)
{
    test::TemporaryFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.file("Open")));
    // These bits make 0705: the owner has full access and others may list and enter. Narrowing
    // must bring it to 0700.
    ASSERT_TRUE(QFile::setPermissions(folder.file("Open"), QFile::ReadOwner | QFile::WriteOwner |
                                                               QFile::ExeOwner | QFile::ReadOther |
                                                               QFile::ExeOther));
    StagingArea(folder.file("Open")).makePrivate();
    EXPECT_EQ(modeOf(folder.file("Open")), 0700u);

    // The link leads to a real folder, so a check that followed links would accept it and change
    // the permissions of a folder elsewhere.
    ASSERT_TRUE(QDir().mkpath(folder.file("Elsewhere")));
    ASSERT_TRUE(QFile::link(folder.file("Elsewhere"), folder.file("Linked")));
    EXPECT_THROW(StagingArea(folder.file("Linked")).makePrivate(), SystemError);
}

// A file or a link where the folder belongs is renamed beside it, never over an earlier one.
TEST(StagingAreaTest, SomethingElseInTheFoldersPlaceIsMovedAside)
{
    // The arrange step puts something, or nothing, at Staging below root. movedTo is the name it
    // should have afterwards, with nullopt when nothing should move.
    struct Case {
        const char* name;
        std::function<void(const QString& root)> arrange;
        std::optional<QString> movedTo;
    };
    const std::vector<Case> cases{
        {"nothing there", [](const QString&) {}, std::nullopt},
        {"a folder", [](const QString& root) { ASSERT_TRUE(QDir().mkpath(root + "/Staging")); },
         std::nullopt},
        {"a file", [](const QString& root) { writeFile(root + "/Staging", "a note"); },
         "Staging (moved aside)"},
        {"a dangling link",
         [](const QString& root) { ASSERT_TRUE(QFile::link(root + "/gone", root + "/Staging")); },
         "Staging (moved aside)"},
        {"a file, with the first name taken",
         [](const QString& root) {
             writeFile(root + "/Staging", "a note");
             writeFile(root + "/Staging (moved aside)", "an earlier one");
         },
         "Staging (moved aside 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder folder;
        const QString root = folder.path();
        c.arrange(root);
        // Compared only when nothing was moved: the call must then leave the entries as they were,
        // and must not create a missing Staging either.
        const QStringList before =
            QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

        const std::optional<StagingArea::MovedAside> moved =
            StagingArea(root + "/Staging").moveAsideIfNotFolder();

        // This has to stop the test on a mismatch, because the lines below dereference both
        // optionals.
        ASSERT_EQ(moved.has_value(), c.movedTo.has_value());
        if (!moved) {
            EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
            continue;
        }
        EXPECT_EQ(moved->error, 0);
        EXPECT_EQ(moved->name, *c.movedTo);
        // QFileInfo::exists follows links and answers false for a dangling one, so isSymLink is
        // asked as well; otherwise a link still in place would pass as gone.
        EXPECT_FALSE(QFileInfo::exists(root + "/Staging") || QFileInfo(root + "/Staging").isSymLink());
        EXPECT_TRUE(QFileInfo(root + "/" + *c.movedTo).isSymLink() ||
                    QFileInfo::exists(root + "/" + *c.movedTo));
        // With the first name taken, the file must get the number 2 and the earlier file must keep
        // its content.
        if (*c.movedTo == "Staging (moved aside 2)") {
            EXPECT_EQ(contentsOf(root + "/Staging (moved aside)"), "an earlier one");
        }
    }
}

// The folder is left where it is when no name beside it can be had; here the longer name is too long.
TEST(StagingAreaTest, AMoveAsideThatFailsAnswersItsError)
{
    test::TemporaryFolder folder;
    // 250 characters fit the usual limit of 255 for a file name, but the 14 of " (moved aside)"
    // would make 264.
    const QString name(250, QLatin1Char('s'));
    writeFile(folder.file(name), "a note");

    const std::optional<StagingArea::MovedAside> moved =
        StagingArea(folder.file(name)).moveAsideIfNotFolder();

    // A value with an error set means the move failed; nullopt would mean there was nothing to
    // move.
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->error, ENAMETOOLONG);
    EXPECT_TRUE(moved->name.isEmpty());
    EXPECT_EQ(contentsOf(folder.file(name)), "a note");
}

// A name taken in the quarantine by an earlier leftover gets a number; nothing there is replaced, and a
// name with nothing behind it is passed over.
TEST(StagingAreaTest, QuarantineKeepsEveryLeftoverUnderItsOwnName)
{
    test::TemporaryFolder folder;
    const StagingArea staging(folder.file("Staging"));
    // Three rounds put "first", "second" and "third" under a.json, a.json.2 and a.json.3. Numbers
    // are counted for each name alone: a.image first turns up in round two and keeps its plain
    // name, although the a.json handed over with it becomes a.json.2.
    writeFile(staging.filePath("a.json"), "first");
    ASSERT_EQ(staging.quarantine({"a.json", "a.image"}), std::nullopt);
    writeFile(staging.filePath("a.json"), "second");
    writeFile(staging.filePath("a.image"), "pixels");
    ASSERT_EQ(staging.quarantine({"a.json", "a.image"}), std::nullopt);
    writeFile(staging.filePath("a.json"), "third");
    ASSERT_EQ(staging.quarantine({"a.json"}), std::nullopt);

    EXPECT_EQ(filesBelow(staging.path()), QStringList({"Quarantine/a.image", "Quarantine/a.json",
                                                       "Quarantine/a.json.2", "Quarantine/a.json.3"}));
    EXPECT_EQ(contentsOf(staging.quarantinePath() + "/a.json"), "first");
    EXPECT_EQ(contentsOf(staging.quarantinePath() + "/a.json.2"), "second");
    EXPECT_EQ(contentsOf(staging.quarantinePath() + "/a.json.3"), "third");
}

TEST(StagingAreaTest, AQuarantineThatCannotBeMadeSaysWhyAndLeavesTheFiles)
{
    test::TemporaryFolder folder;
    const StagingArea staging(folder.file("Staging"));
    // A file at the quarantine path keeps the folder from being made. writeFile also creates the
    // staging folder around it.
    writeFile(staging.quarantinePath(), "a file where the folder belongs");
    writeFile(staging.filePath("a.json"), "journal");

    const std::optional<QString> failure = staging.quarantine({"a.json"});

    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
    // A failed quarantine must leave the file where it was, so that its content is not lost.
    EXPECT_EQ(contentsOf(staging.filePath("a.json")), "journal");
}

// A journal is small: anything over the limit is refused with the file's own error, unread.
TEST(StagedJournalTest, ReadsWholeJournalsAndRefusesOthers)
{
    test::TemporaryFolder folder;
    writeFile(folder.file("small.json"), "{\"id\":1}");
    // One byte over the limit is the smallest size that must be refused.
    writeFile(folder.file("large.json"), QByteArray(StagedJournal::kSizeLimit + 1, ' '));
    EXPECT_EQ(StagedJournal::read(folder.file("small.json")), "{\"id\":1}");

    // Answers 0 when the read succeeds, which matches neither error number expected below.
    const auto errorReading = [](const QString& path) {
        try {
            StagedJournal::read(path);
        } catch (const SystemError& error) {
            return error.errorNumber();
        }
        return 0;
    };
    EXPECT_EQ(errorReading(folder.file("large.json")), EFBIG);
    EXPECT_EQ(errorReading(folder.file("missing.json")), ENOENT);
}

TEST(StagedJournalTest, RemovingOneAlreadyGoneIsNoFailure)
{
    test::TemporaryFolder folder;
    writeFile(folder.file("a.json"), "{}");
    StagedJournal::remove(folder.file("a.json"));
    EXPECT_FALSE(QFileInfo::exists(folder.file("a.json")));
    EXPECT_NO_THROW(StagedJournal::remove(folder.file("a.json")));

    // Only absence is tolerated: a folder under the journal's name cannot be removed as a file,
    // and that failure must be thrown.
    ASSERT_TRUE(QDir().mkpath(folder.file("folder.json")));
    EXPECT_THROW(StagedJournal::remove(folder.file("folder.json")), SystemError);
}
