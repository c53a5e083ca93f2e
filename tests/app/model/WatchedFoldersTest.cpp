/*
 * Starts, stops and retries folder watches on a real model and checks the state it reports, the
 * stored settings and the messages shown. A start answers later, through the event loop, so the
 * tests read some state straight after a call and the rest after waitUntil. Several tests issue a
 * second call before the first has been answered, to show which of the two decides the outcome.
 * The chosen folder and the automatic screenshot import are separate watches, each with its own
 * state in the imports.
 */
#include "app/model/WatchedFolders.h"
#include "app/model/LibraryModelFixture.h"
#include "core/common/UserMessage.h"
#include "core/import/FolderWatcher.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/common/Error.h"
#include "platform/inotify/InotifyFolderEventSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <tuple>

namespace tessary::test {
namespace {

// The model's watched folders over the kernel's folder events, on a real library; the system's screenshot
// folder is Screenshots in the test's pictures folder.
class WatchedFoldersTest : public LibraryModelFixture {
protected:
    // Models get a plain pointer to this. They are locals of the test bodies, so they are gone
    // before the fixture destroys it.
    InotifyFolderEventSource events;

    std::unique_ptr<LibraryModel> makeWatchingModel() { return makeModel(&events); }

    QString folderAt(const QString& name)
    {
        const QString path = folder.file(name);
        EXPECT_TRUE(QDir().mkpath(path));
        // The model's folder is compared with this text, so links in the temporary path are
        // resolved. The folder must exist first, as canonicalFilePath() is empty for a missing
        // one.
        return QFileInfo(path).canonicalFilePath();
    }

    // Starts the watch and waits for its answer: null, or the failure's message.
    static std::optional<QString> startAndWait(LibraryModel& model, const QString& inbox)
    {
        bool answered = false;
        std::exception_ptr failure;
        // The callback writes to locals of this function, so the function waits for the answer
        // before it returns.
        model.watchedFolders().startWatchingFolder(inbox, [&](std::exception_ptr error) {
            answered = true;
            failure = error;
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        if (!failure)
            return std::nullopt;
        // Can be an empty string, for a failure with nothing to show, which differs from the null
        // of a success.
        return userMessage(failure);
    }

    // Lets whatever was under way answer.
    static void settle()
    {
        // For checks that nothing happens there is no condition to wait for, so events are handled
        // for a fixed time instead.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }

    bool bookmarkStored() const { return settings->contains(LibraryImports::kWatchedFolderBookmarkKey); }
};

TEST_F(WatchedFoldersTest, OnlyTheLastOfOverlappingStartsAndStopsTakesEffect)
{
    auto model = makeWatchingModel();
    const QString first = folderAt(QStringLiteral("first"));
    const QString second = folderAt(QStringLiteral("second"));
    const QString status = model->feedback().status();

    // A stop while the start is under way: nothing of the start remains.
    int answers = 0;
    model->watchedFolders().startWatchingFolder(first, [&](std::exception_ptr) { ++answers; });
    // No events have been handled since the start, so its answer is still to come. The stopped
    // start is answered all the same, exactly once, and waiting for that makes the checks below
    // meaningful.
    model->watchedFolders().stopWatchingFolder();
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    EXPECT_FALSE(model->imports().watching());
    EXPECT_FALSE(model->imports().watchedFolder());
    EXPECT_FALSE(bookmarkStored());
    EXPECT_EQ(model->feedback().status(), status);
    EXPECT_TRUE(activity.operations().isEmpty());

    // Two starts in quick succession: the later one wins.
    model->watchedFolders().startWatchingFolder(first, [&](std::exception_ptr) { ++answers; });
    model->watchedFolders().startWatchingFolder(second, [&](std::exception_ptr) { ++answers; });
    // One answer from the first part and two from here: the start that lost is answered as well.
    ASSERT_TRUE(waitUntil([&] { return answers == 3; }));
    EXPECT_TRUE(model->imports().watching());
    EXPECT_EQ(model->imports().watchedFolder(), second);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Watching new images in second"));
    EXPECT_TRUE(model->watchedFolders().watcher().isRunning());
}

TEST_F(WatchedFoldersTest, AFolderThatCannotBeWatchedKeepsTheLastGoodOneShown)
{
    auto model = makeWatchingModel();
    const QString good = folderAt(QStringLiteral("good"));
    ASSERT_EQ(startAndWait(*model, good), std::nullopt);
    const QString status = model->feedback().status();

    // The failure ends the watch, but the folder shown, the status and the stored bookmark remain
    // those of the good folder.
    const std::optional<QString> failure = startAndWait(*model, folder.file(QStringLiteral("missing")));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_FALSE(model->imports().watching());
    EXPECT_EQ(model->imports().watchedFolder(), good);
    EXPECT_EQ(model->feedback().status(), status);
    EXPECT_TRUE(bookmarkStored());

    // While quitting nothing starts.
    ASSERT_FALSE(activity.requestQuit(std::nullopt));
    EXPECT_EQ(startAndWait(*model, good), QString()) << "a cancellation, which shows nothing";
    EXPECT_FALSE(model->imports().watching());
}

TEST_F(WatchedFoldersTest, TheAutomaticImportGoesThroughItsStatesAndASwitchOffCancelsAStart)
{
    auto model = makeWatchingModel();
    WatchedFolders& folders = model->watchedFolders();
    LibraryImports& imports = model->imports();
    // In order: the setting, starting, running, and whether there is an error.
    const auto state = [&] {
        return std::tuple(model->preferences().automaticScreenshotImport(),
                          imports.startingScreenshotImport(), imports.screenshotImportRunning(),
                          imports.screenshotImportError().has_value());
    };

    // Without the folder the start fails, and says why.
    folders.startAutomaticScreenshotImport(true);
    // Read before any event is handled: the setting and the starting flag change within the call
    // itself, the failure comes later.
    EXPECT_EQ(state(), std::tuple(true, true, false, false));
    ASSERT_TRUE(waitUntil([&] { return !imports.startingScreenshotImport(); }));
    EXPECT_EQ(state(), std::tuple(true, false, false, true));
    EXPECT_EQ(
        imports.screenshotImportError(),
        QStringLiteral("The Screenshots folder \u201c%1\u201d does not exist. Create it, then save your "
                       "screenshots there.")
            .arg(folders.screenshotFolder()));
    EXPECT_TRUE(folders.screenshotFolderMissing());
    // A second store reads the file, so this proves the setting was written. It stays on despite
    // the failed start, which is what lets waking retry it.
    EXPECT_TRUE(SettingsStore(settings->filePath())
                    .boolValue(LibraryPreferences::kAutomaticScreenshotImportKey, false));

    // Waking retries it; now the folder is there.
    ASSERT_TRUE(QDir().mkpath(folders.screenshotFolder()));
    model->didWake();
    // The earlier error is cleared as soon as the retry begins, not when it succeeds.
    EXPECT_EQ(state(), std::tuple(true, true, false, false));
    ASSERT_TRUE(waitUntil([&] { return imports.screenshotImportRunning(); }));
    EXPECT_EQ(state(), std::tuple(true, false, true, false));
    EXPECT_EQ(model->feedback().status(),
              QStringLiteral("New system screenshots will move from the Screenshots folder to the library"));

    // Switched off while starting: the start's answer changes nothing.
    folders.startAutomaticScreenshotImport(true);
    // Follows at once, so the start has not been answered. All four values must be off immediately
    // and still be off after a late answer had time to arrive.
    folders.startAutomaticScreenshotImport(false);
    EXPECT_EQ(state(), std::tuple(false, false, false, false));
    settle();
    EXPECT_EQ(state(), std::tuple(false, false, false, false));
    EXPECT_FALSE(folders.screenshotWatcher().isRunning());

    // During a quit not even the setting changes.
    ASSERT_FALSE(activity.requestQuit(std::nullopt));
    folders.startAutomaticScreenshotImport(true);
    EXPECT_EQ(state(), std::tuple(false, false, false, false));
    // The default is true, so this passes only if false is really stored.
    EXPECT_FALSE(SettingsStore(settings->filePath())
                     .boolValue(LibraryPreferences::kAutomaticScreenshotImportKey, true));
}

TEST_F(WatchedFoldersTest, AMissingScreenshotFolderIsCreatedOnRequestAndAnUnwatchableOneAsksForAccess)
{
    auto model = makeWatchingModel();
    WatchedFolders& folders = model->watchedFolders();
    LibraryImports& imports = model->imports();
    const QString screenshots = folders.screenshotFolder();

    // Something in the folder's place that is not a folder: it exists, so the text is not about creating it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(screenshots).path()));
    {
        QFile blocker(screenshots);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    folders.startAutomaticScreenshotImport(true);
    ASSERT_TRUE(waitUntil([&] { return !imports.startingScreenshotImport(); }));
    ASSERT_TRUE(imports.screenshotImportError());
    EXPECT_TRUE(imports.screenshotImportError()->startsWith(
        QStringLiteral("Could not watch the Screenshots folder. Allow Tessary in your desktop's privacy "
                       "settings, then retry. ")))
        << imports.screenshotImportError()->toStdString();
    // The flag is about existence, not about whether watching works: a file of that name is enough
    // to make it false.
    EXPECT_FALSE(folders.screenshotFolderMissing());
    // Creating cannot replace the file, and says so; nothing starts.
    folders.createScreenshotFolder();
    EXPECT_EQ(imports.screenshotImportError(),
              QStringLiteral("Could not create the Screenshots folder \u201c%1\u201d.").arg(screenshots));
    EXPECT_FALSE(imports.startingScreenshotImport());

    ASSERT_TRUE(QFile::remove(screenshots));
    // With the file gone, this start fails for want of the folder, which sets the missing flag
    // again.
    folders.startAutomaticScreenshotImport(true);
    ASSERT_TRUE(waitUntil([&] { return folders.screenshotFolderMissing(); }));
    // Creating the folder also starts the import: the test makes no further start call, yet waits
    // for it to run.
    folders.createScreenshotFolder();
    EXPECT_TRUE(QFileInfo(screenshots).isDir());
    EXPECT_FALSE(folders.screenshotFolderMissing());
    ASSERT_TRUE(waitUntil([&] { return imports.screenshotImportRunning(); }));
    EXPECT_EQ(imports.screenshotImportError(), std::nullopt);
}

TEST_F(WatchedFoldersTest, AFolderChosenWhileTheLibraryOpensIsNotReplacedByTheStoredOne)
{
    const QString stored = folderAt(QStringLiteral("stored"));
    const QString chosen = folderAt(QStringLiteral("chosen"));
    {
        // The first model stores its folder and is destroyed at the end of this block, so the
        // second finds a bookmark but no watch under way.
        auto earlier = makeWatchingModel();
        ASSERT_EQ(startAndWait(*earlier, stored), std::nullopt);
    }
    auto model = makeWatchingModel();
    bool opened = false;
    model->start([&] { opened = true; });
    bool answered = false;
    // Called before the library has finished opening, when the stored folder could still be taken
    // up.
    model->watchedFolders().startWatchingFolder(chosen, [&](std::exception_ptr) { answered = true; });
    // Waits for both, since the stored folder could replace the chosen one only once the opening
    // is through.
    ASSERT_TRUE(waitUntil([&] { return opened && answered; }));
    EXPECT_EQ(model->imports().watchedFolder(), chosen);
    EXPECT_TRUE(model->imports().watching());
}

} // namespace
} // namespace tessary::test
