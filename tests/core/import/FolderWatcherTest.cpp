/*
 * Runs a folder watcher against real folders and real inotify events, mostly with a clock the test
 * moves by hand. Starting a session begins a loop that scans, sleeps for a fixed pause and scans
 * again; it ends after a number of idle passes, and a folder event starts it anew. The tests step
 * the loop by waiting until it sleeps and then advancing the clock. Imported images and failures
 * arrive as signals, which the fixture collects, so the event loop must run before they are
 * counted.
 */
#include "core/import/FolderWatcher.h"

#include "core/common/Clock.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/inotify/InotifyFolderEventSource.h"
#include "support/EventLoop.h"
#include "support/ImageStoreTestFiles.h"
#include "support/ManualClock.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;
using test::pngOf;
using test::waitUntil;
using test::writeFile;

class FolderWatcherTest : public ::testing::Test {
protected:
    // Collects both signals for the life of the fixture, so results from several sessions in one
    // test add up unless the test clears them.
    FolderWatcherTest()
    {
        QObject::connect(&watcher, &FolderWatcher::imported,
                         [this](const StoredImage& image) { imported.push_back(image); });
        QObject::connect(&watcher, &FolderWatcher::failed,
                         [this](const QString& message) { errors << message; });
    }

    QString inbox() const { return m_folders.file(QStringLiteral("Inbox")); }

    // Starts watching and waits for the answer; null when watching runs.
    std::exception_ptr start(const QString& folder)
    {
        QDir().mkpath(folder);
        // The outer optional separates "not answered yet" from an answer of null, which means
        // success. If no answer comes, null is returned too, but the expectation below has then
        // already failed the test.
        std::optional<std::exception_ptr> answer;
        watcher.start(folder, FolderImportMode::images, [&](std::exception_ptr error) { answer = error; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(nullptr);
    }

    // Lets the scan loop make one more pass.
    void nextPass()
    {
        // The loop must be asleep before time moves: an advance made earlier would find no sleep
        // to end, and the next sleep would count from the later time.
        ASSERT_TRUE(clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses));
        clock.advance(FolderWatcher::kPauseBetweenPasses);
    }

    test::TemporaryFolder m_folders;
    ImageStore store{m_folders.file(QStringLiteral("Library"))};
    InotifyFolderEventSource events;
    ManualClock clock;
    // Built from the store, the event source and the clock, so it must be declared after them; it
    // is then also destroyed before them.
    FolderWatcher watcher{store, events, clock};
    std::vector<StoredImage> imported;
    QStringList errors;
};

TEST_F(FolderWatcherTest, PresentFileStaysNewFileIsImportedOnceAfterItStopsChanging)
{
    writeFile(inbox() + QStringLiteral("/present.png"), pngOf(3, 3));
    ASSERT_EQ(start(inbox()), nullptr);
    EXPECT_TRUE(watcher.isRunning());

    const QByteArray png = pngOf(30, 30);
    const QString file = inbox() + QStringLiteral("/new.png");
    writeFile(file, png.left(10));
    // The rest arrives in two writes, 40 bytes and then everything from byte 50 on, so several
    // change events reach the watcher for one file.
    QFile output(file);
    ASSERT_TRUE(output.open(QIODevice::Append));
    output.write(png.mid(10, 40));
    output.flush();
    output.write(png.mid(50));
    output.close();

    // Seen at 0.4 s, unchanged at 0.8 s, imported at 1.2 s.
    for (int pass = 0; pass < 3; ++pass)
        nextPass();
    ASSERT_TRUE(waitUntil([&] { return imported.size() == 1; }));
    // Five more passes give a repeated import the chance to show itself.
    for (int pass = 0; pass < 5; ++pass)
        nextPass();
    EXPECT_TRUE(waitUntil([&] { return store.loadAll().size() == 1; }));
    // Delivers signals that are still queued, so a second import would be counted here.
    QCoreApplication::processEvents();
    EXPECT_EQ(imported.size(), 1u);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(FolderWatcherTest, LoopEndsAfterIdlePassesAndAnEventStartsItAgain)
{
    ASSERT_EQ(start(inbox()), nullptr);
    // Makes all idle passes but the last. The advance further down triggers the last one, after
    // which no new sleep may begin.
    for (int pass = 1; pass < FolderWatcher::kIdlePasses; ++pass)
        nextPass();
    ASSERT_TRUE(clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses));
    // The count of sleeps is taken while the loop is in its last one, so an equal count later
    // proves that it did not go to sleep again.
    const std::size_t sleepsBefore = clock.sleeps().size();
    clock.advance(FolderWatcher::kPauseBetweenPasses);
    EXPECT_FALSE(clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses, 300ms))
        << "the loop should have ended";
    EXPECT_EQ(clock.sleeps().size(), sleepsBefore);

    // A new file's events start a new loop, which imports it without any further event.
    writeFile(inbox() + QStringLiteral("/late.png"), pngOf(7, 7));
    // The short 10 ms waits let waitUntil return to the event loop between tries; one long
    // blocking wait would hold up the folder events that start the loop.
    ASSERT_TRUE(waitUntil([&] { return clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses, 10ms); }));
    for (int pass = 0; pass < 3; ++pass)
        nextPass();
    EXPECT_TRUE(waitUntil([&] { return imported.size() == 1; }));
}

TEST_F(FolderWatcherTest, RemovingOrRenamingTheFolderStopsTheSessionAndWatchingAgainWorks)
{
    // The folder is deleted in the first round and renamed in the second. Each start creates it
    // again, so the second round also shows that a stopped watcher can be restarted.
    for (const bool rename : {false, true}) {
        errors.clear();
        ASSERT_EQ(start(inbox()), nullptr);
        // After the first pass, so that only the watch can tell.
        ASSERT_TRUE(clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses));
        if (rename)
            ASSERT_TRUE(QDir().rename(inbox(), inbox() + QStringLiteral(" moved")));
        else
            ASSERT_TRUE(QDir(inbox()).removeRecursively());
        ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
        EXPECT_EQ(errors, QStringList{FolderWatcher::kFolderGoneMessage});
        EXPECT_FALSE(watcher.isRunning());
        // The stopped loop's sleep must end before the next session's sleep can be told apart from it.
        ASSERT_TRUE(clock.waitUntilNoneAsleep());
    }

    ASSERT_EQ(start(inbox()), nullptr);
    writeFile(inbox() + QStringLiteral("/again.png"), pngOf(5, 5));
    ASSERT_TRUE(waitUntil([&] { return clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses, 10ms); }));
    for (int pass = 0; pass < 3; ++pass)
        nextPass();
    EXPECT_TRUE(waitUntil([&] { return imported.size() == 1; }));
    // The one message is left from the rename round; the session started afterwards added none.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(FolderWatcherTest, FolderRemovedBeforeAPassListsItGivesOnlyTheFolderGoneMessage)
{
    ASSERT_EQ(start(inbox()), nullptr);
    ASSERT_TRUE(clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses));
    ASSERT_TRUE(QDir(inbox()).removeRecursively());
    // The pass runs at once; the watch reports the removal only after its gathering pause.
    clock.advance(FolderWatcher::kPauseBetweenPasses);
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    // Whatever the watch reports next changes nothing.
    waitUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(errors, QStringList{FolderWatcher::kFolderGoneMessage});
    EXPECT_FALSE(watcher.isRunning());
}

TEST_F(FolderWatcherTest, StartOnTheLibraryFolderFailsAndLeavesTheWatcherStopped)
{
    // A working session comes first, so the failed start must also leave that one stopped, not
    // merely refuse the new folder.
    ASSERT_EQ(start(inbox()), nullptr);
    const std::exception_ptr failure = start(store.root());
    ASSERT_NE(failure, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const ImageStoreError& error) {
        EXPECT_EQ(error.code(), ImageStoreError::Code::overlappingFolders);
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    EXPECT_FALSE(watcher.isRunning());
}

TEST_F(FolderWatcherTest, StopDuringAPassHandsNothingOver)
{
    ASSERT_EQ(start(inbox()), nullptr);
    writeFile(inbox() + QStringLiteral("/file.png"), pngOf(9, 9));
    // Two passes see the new file and find it unchanged; the third, released by the advance below,
    // is old enough to import it.
    nextPass();
    nextPass();
    ASSERT_TRUE(clock.waitUntilAsleep(FolderWatcher::kPauseBetweenPasses));
    clock.advance(FolderWatcher::kPauseBetweenPasses);
    // The importing pass's results are queued for the main thread, which stops first.
    watcher.stop();
    watcher.shutdown();
    // Runs whatever the pass had queued. Results that were ready before the stop must be dropped
    // here instead of being announced.
    QCoreApplication::processEvents();
    EXPECT_TRUE(imported.empty());
    EXPECT_FALSE(watcher.isRunning());
}

TEST(FolderWatcherRealTimeTest, NewFileIsImportedWithTheRealClock)
{
    test::TemporaryFolder folders;
    const QString inbox = folders.file(QStringLiteral("Inbox"));
    QDir().mkpath(inbox);
    ImageStore store(folders.file(QStringLiteral("Library")));
    InotifyFolderEventSource events;
    FolderWatcher watcher(store, events, Clock::system());
    int imported = 0;
    QObject::connect(&watcher, &FolderWatcher::imported, [&] { ++imported; });
    bool started = false;
    // With an error the flag stays false, so a failed start shows up as a timeout in the next
    // line.
    watcher.start(inbox, FolderImportMode::images, [&](std::exception_ptr error) { started = !error; });
    ASSERT_TRUE(waitUntil([&] { return started; }));

    writeFile(inbox + QStringLiteral("/real.png"), pngOf(12, 12));
    // Nothing moves the clock here, so the real pauses must pass before the file counts as stable.
    EXPECT_TRUE(waitUntil([&] { return imported == 1; }));
    // The callbacks refer to locals declared after the watcher, which go out of scope before it
    // does, so the watcher is shut down first.
    watcher.shutdown();
}

} // namespace
} // namespace tessary
