/*
 * Drives the recording service through the fixture and checks what a user or a listener would
 * notice: phases, messages, saved images and files left in the staging folder. Most tests follow
 * one path, from a selection over the options and the countdown to a recording and its save, and
 * break it at a chosen point with a cancel, a stop, a failure or an event of the system. To hit a
 * point between two steps, a test holds the store's executor or the screen stream, acts, and then
 * lets go. Checks for something absent come after a wait, since late work could still arrive.
 */
#include "app/recording/RecordingServiceFixture.h"

#include "app/recording/RecordingIntroduction.h"
#include "core/settings/SettingsStore.h"
#include "support/MovieTracks.h"
#include "support/QtPrinting.h"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

TEST(RecordingSizing, theLongestSideBecomesAtMost1920AndBothSidesEven)
{
    // Sides are scaled down only, then cut to a whole even number of at least 2. For 3024 x 1964
    // the height becomes 1964 x 1920 / 3024 = 1246.98, cut to 1246. For 1000 x 2999 the long side
    // comes out as 1919 and is evened to 1918, while 640.2 becomes 640.
    const struct {
        QSize chosen;
        QSize recorded;
    } cases[] = {
        {{3840, 2160}, {1920, 1080}},
        {{2560, 1600}, {1920, 1200}},
        {{3024, 1964}, {1920, 1246}},
        {{1366, 767}, {1366, 766}},
        {{1080, 1920}, {1080, 1920}},
        {{1, 1}, {2, 2}},
        {{3, 3}, {2, 2}},
        // 2999 x (1920 / 2999) falls just below 1920 in floating point.
        {{1000, 2999}, {640, 1918}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingService::evenedCaptureSize(c.chosen.width(), c.chosen.height()), c.recorded)
            << c.chosen.width() << "x" << c.chosen.height();
}

TEST_F(RecordingServiceTest, aDisplayRecordingGoesThroughEveryPhaseAndIsSavedIntoTheLibrary)
{
    makeService();
    RecordingSelector::Target target = displayTarget();
    // An odd height, so that the text below shows the evened size, 766, rather than the chosen
    // 767.
    target.capture.configuration.width = 1366;
    target.capture.configuration.height = 767;
    confirm(target);
    EXPECT_EQ(service->dimensions(), QStringLiteral("1366 \u00d7 766 \u2022 H.264 \u2022 30 fps target"));
    EXPECT_EQ(service->targetLabel(), QStringLiteral("Display"));
    countDown();
    ASSERT_TRUE(waitUntil([&] { return service->phase() == RecordingService::Phase::recording; }))
        << service->error().value_or(QString()).toStdString();
    EXPECT_EQ(sleepWatcher->reasons, QStringList{QStringLiteral("Saving a screen recording")});
    // The real wait gives the movie some length; the two ticks alone make the elapsed time 2,
    // however long the wait was.
    std::this_thread::sleep_for(2500ms);
    tick();
    tick();
    EXPECT_EQ(service->elapsed(), 2);
    // A start outside "idle" changes nothing.
    service->start(CaptureService::Mode::window);
    EXPECT_EQ(service->phase(), RecordingService::Phase::recording);

    bool stopped = false;
    // The callback plays the part of a return: it runs when the save has ended, while the phase is
    // already "saving" as soon as stop comes back.
    service->stop(std::nullopt, [&] { stopped = true; });
    EXPECT_EQ(service->phase(), RecordingService::Phase::saving);
    ASSERT_TRUE(waitUntil([&] { return stopped; }));

    // The fixture started listening before the selection, so this is the whole way from the first
    // change on, with each countdown second as an entry of its own.
    EXPECT_EQ(phases, (QStringList{"choosing", "preparing", "Starting in 3\u2026", "Starting in 2\u2026",
                                   "Starting in 1\u2026", "recording", "saving", "idle"}));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved[0].interruption.has_value());
    EXPECT_FALSE(service->error().has_value());
    EXPECT_TRUE(QFileInfo::exists(root() + "/Recordings/" + saved[0].id + ".mp4"));
    EXPECT_TRUE(journals().isEmpty());
    // The elapsed time survives the end of the recording; going idle does not reset it.
    EXPECT_EQ(service->elapsed(), 2);
    EXPECT_EQ(sleepWatcher->released, 1);
    EXPECT_EQ(selections.modes(), QList<CaptureService::Mode>{CaptureService::Mode::display});
}

TEST_F(RecordingServiceTest, aCancelDuringTheCountdownShowsCancellingThenIdleAndStagesNothing)
{
    makeService();
    confirm(displayTarget());
    // One second takes the countdown from 3 to 2, so the cancel falls in its middle.
    clock.advance(1s);
    ASSERT_EQ(service->phaseText(), QStringLiteral("Starting in 2\u2026"));

    service->cancel();
    EXPECT_EQ(service->phase(), RecordingService::Phase::cancelling);
    EXPECT_FALSE(service->showOptions());
    EXPECT_FALSE(service->target().has_value());
    ASSERT_TRUE(backToIdle());
    EXPECT_FALSE(service->error().has_value());
    // The countdown does not go on once the clock moves.
    countDown();
    // Delivers whatever the moved clock may have queued, so that a countdown still alive would
    // show itself here.
    QCoreApplication::processEvents();
    EXPECT_EQ(service->phase(), RecordingService::Phase::idle);
    EXPECT_TRUE(journals().isEmpty());
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(phases.mid(phases.size() - 2), (QStringList{"cancelling", "idle"}));
}

TEST_F(RecordingServiceTest, aCancelBeforeTheOptionsAreConfirmedEndsAtOnceAfterAnEarlierRecordingToo)
{
    makeService();
    // A finished recording comes first so that anything it left behind in the service would
    // disturb the cancel below.
    record(displayTarget());
    service->stop();
    ASSERT_TRUE(backToIdle());
    ASSERT_EQ(saved.size(), 1);

    // Nothing was staged yet, so there is nothing to wait for: no "cancelling" on the way.
    service->start(CaptureService::Mode::display);
    selections.choose(displayTarget());
    ASSERT_TRUE(waitUntil([&] { return service->showOptions(); }));
    QList<RecordingService::Phase> changes;
    const QObject listening;
    // The listening object is the connection's context and is declared after the list. It is
    // destroyed first, which cuts the connection before the list goes away; the service itself
    // lives until TearDown.
    QObject::connect(service.get(), &RecordingService::phaseChanged, &listening,
                     [&](RecordingService::Phase phase) { changes.append(phase); });
    service->cancel();
    // Exactly one change: straight to idle, within the call to cancel.
    EXPECT_EQ(changes, QList<RecordingService::Phase>{RecordingService::Phase::idle});
    // Confirming afterwards starts nothing.
    service->confirmOptions();
    QCoreApplication::processEvents();
    EXPECT_EQ(service->phase(), RecordingService::Phase::idle);
    EXPECT_TRUE(journals().isEmpty());
}

TEST_F(RecordingServiceTest, aStopBeforeTheRecordingBeganReturnsOnlyOnceTheCancelHasEnded)
{
    makeService();
    // The store is busy with other work while the countdown ends, so the staging is still to come.
    std::promise<void> storeFree;
    // Occupies the serial executor, so the store's later work queues behind it. The shared future
    // can be copied along with the task. If an ASSERT leaves the test early, the promise's
    // destructor ends the wait too, so the executor does not hang.
    run(storeExecutor, [free = storeFree.get_future().share()] {
        free.wait();
    }).then(service.get(), [](Outcome<void>) {});
    confirm(displayTarget());
    clock.advance(1s);
    ASSERT_EQ(service->phaseText(), QStringLiteral("Starting in 2\u2026"));

    // One stop while a second of the countdown runs, one after the countdown has ended and the start
    // waits for the store.
    QStringList returnedIn;
    // Notes the phase at the moment the stop returns, not merely that it returned.
    service->stop(std::nullopt, [&] { returnedIn.append(service->phaseText()); });
    EXPECT_EQ(service->phase(), RecordingService::Phase::cancelling);
    EXPECT_TRUE(returnedIn.isEmpty());
    // The store is still held here, so a cancel during the countdown must end without waiting for
    // it.
    ASSERT_TRUE(backToIdle());
    EXPECT_EQ(returnedIn, QStringList{QStringLiteral("idle")});

    confirm(displayTarget());
    countDown();
    // The countdown is over, but the start sits behind the blocked task, so the last second's text
    // stays.
    ASSERT_EQ(service->phaseText(), QStringLiteral("Starting in 1\u2026"));
    service->stop(std::nullopt, [&] { returnedIn.append(service->phaseText()); });
    EXPECT_EQ(service->phase(), RecordingService::Phase::cancelling);
    QCoreApplication::processEvents();
    // Still the one entry from the first stop: the second must not return before the start it
    // calls off has come to its end.
    EXPECT_EQ(returnedIn.size(), 1) << "returned while the start was still being called off";
    storeFree.set_value();
    ASSERT_TRUE(waitUntil([&] { return returnedIn.size() == 2; }));
    EXPECT_EQ(returnedIn.last(), QStringLiteral("idle"));
    // Polled rather than checked once, since the removal may finish a little after the phase is
    // idle.
    EXPECT_TRUE(waitUntil([&] { return journals().isEmpty(); }));
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(RecordingServiceTest, theSelectionsAnswersEndTheChoosingPhase)
{
    makeService();
    // A failure shows its text; nothing chosen shows nothing.
    service->start(CaptureService::Mode::display);
    // The selector's failure travels as an exception pointer, and the service turns it into the
    // message checked below.
    selections.answer(ScriptedSelections::Answer::failure(std::make_exception_ptr(
        RecordingSelector::Failure(RecordingSelector::Failure::Code::invalidSelection))));
    ASSERT_TRUE(backToIdle());
    EXPECT_EQ(service->error(),
              QStringLiteral("The selected content is unavailable. Choose what to record again."));

    service->start(CaptureService::Mode::window);
    // A new start clears the message of the one before.
    EXPECT_FALSE(service->error().has_value());
    // An empty answer means that the user chose nothing, which is no failure.
    selections.answer(ScriptedSelections::Answer::success(std::nullopt));
    ASSERT_TRUE(backToIdle());
    EXPECT_FALSE(service->error().has_value());

    // A selection answered after a cancel and a new start is dropped.
    service->start(CaptureService::Mode::region);
    ASSERT_TRUE(waitUntil([&] { return selections.waiting(); }));
    // Before anything is staged a stop acts as a cancel and is idle at once.
    service->stop();
    EXPECT_EQ(service->phase(), RecordingService::Phase::idle);
    selections.choose(displayTarget());
    // The dropped answer leaves no trace to wait for, so this gives it time to arrive before the
    // checks that nothing came of it.
    QTest::qWait(50);
    EXPECT_FALSE(service->showOptions());
    EXPECT_FALSE(service->target().has_value());
}

TEST_F(RecordingServiceTest, aCancelWhileTheRecordingIsStagedEndsIdleAndRemovesTheStaging)
{
    makeService();
    // The store is busy with other work while the countdown ends.
    std::promise<void> storeFree;
    run(storeExecutor, [free = storeFree.get_future().share()] {
        free.wait();
    }).then(service.get(), [](Outcome<void>) {});
    confirm(displayTarget());
    countDown();
    // The countdown has ended and the staging waits behind the blocked task, so the cancel meets a
    // start that can no longer simply be dropped.
    ASSERT_EQ(service->phaseText(), QStringLiteral("Starting in 1\u2026"));

    service->cancel();
    EXPECT_EQ(service->phase(), RecordingService::Phase::cancelling);
    // Only now can the queued staging run, and it runs for a start already cancelled.
    storeFree.set_value();
    ASSERT_TRUE(backToIdle());
    EXPECT_FALSE(service->error().has_value());
    EXPECT_TRUE(waitUntil([&] { return journals().isEmpty(); }));
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(RecordingServiceTest, aCancelWhileTheStreamOpensShowsTheCancelAndKeepsNothing)
{
    auto gated = std::make_unique<GatedScreenStreams>(
        std::make_unique<X11ScreenStreams>(XServer::shared()->display()));
    // Taken before the move, as the platform owns the streams afterwards.
    GatedScreenStreams& gate = *gated;
    makeService({}, std::move(gated));
    confirm(displayTarget());
    countDown();
    // From here on the recording is staged and the stream's start is blocked inside the gate,
    // which is the moment the cancel has to hit.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting(); }));

    service->cancel();
    EXPECT_EQ(service->phase(), RecordingService::Phase::cancelling);
    // The real stream opens after the cancel, so the service has to give up a stream it no longer
    // wants.
    gate.open();
    ASSERT_TRUE(backToIdle());
    // Settle: a stop of the opened stream would save or fail after this.
    QTest::qWait(1500);
    EXPECT_EQ(service->phase(), RecordingService::Phase::idle);
    EXPECT_FALSE(service->error().has_value()) << service->error()->toStdString();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return journals().isEmpty(); }));
    // The movie file has to go as well as its journal.
    EXPECT_TRUE(QDir(root() + "/Staging").entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}

TEST_F(RecordingServiceTest, theIntroductionsCancelEndsTheStartAndALateAnswerIsDropped)
{
    SettingsStore settings(folder.file(QStringLiteral("defaults.json")));
    std::function<void(bool)> answer;
    // Showing the alert only stores its answer callback, so the test decides when and how the user
    // replies.
    RecordingIntroduction alert(settings,
                                [&](std::function<void(bool)> answered) { answer = std::move(answered); });
    // Set before makeService, which copies the pointer into the service.
    introduction = &alert;
    makeService();

    service->start(CaptureService::Mode::display);
    ASSERT_TRUE(waitUntil([&] { return bool(answer); }));
    // Emptied before it is called, so the next wait for an answer can be met only by a newly shown
    // alert.
    std::exchange(answer, {})(false);
    EXPECT_EQ(service->phase(), RecordingService::Phase::idle);
    EXPECT_EQ(selections.selections(), 0);

    // Cancelled and started again while the alert is open: the first answer belongs to a stale start.
    service->start(CaptureService::Mode::display);
    ASSERT_TRUE(waitUntil([&] { return bool(answer); }));
    std::function<void(bool)> stale = std::exchange(answer, {});
    service->cancel();
    service->start(CaptureService::Mode::window);
    ASSERT_TRUE(waitUntil([&] { return bool(answer); }));
    // The old alert says yes while the second start still waits for its own answer. Without
    // telling the two apart, the selector would open for a start that was cancelled.
    stale(true);
    EXPECT_EQ(selections.selections(), 0);
    EXPECT_EQ(service->phase(), RecordingService::Phase::choosing);
    answer(true);
    ASSERT_TRUE(waitUntil([&] { return selections.waiting(); }));
    // One mode only: neither of the display starts reached the selector.
    EXPECT_EQ(selections.modes(), QList<CaptureService::Mode>{CaptureService::Mode::window});
}

TEST_F(RecordingServiceTest, aMovieThatCannotBeFinishedLeavesTheFailureAndKeepsTheStagingForRecovery)
{
    makeService();
    XClient client(XServer::shared()->display());
    // Never shown, so the stream gets no frame of it.
    const xcb_window_t window = client.createWindow({.geometry = QRect(40, 40, 320, 200)});
    client.unmap(window);
    // The start succeeds without a frame and the recording phase is reached; the lack shows only
    // when the movie is finished.
    record(RecordingSelector::Target{
        .capture = RecordingTarget{.window = window, .configuration = {.width = 320, .height = 200}},
        .label = QStringLiteral("Window")});
    service->stop();
    ASSERT_TRUE(backToIdle());
    EXPECT_TRUE(saved.isEmpty());
    ASSERT_TRUE(service->error().has_value());
    EXPECT_EQ(*service->error(),
              QStringLiteral("Could not finish recording: ") +
                  RecordingStorageError(RecordingStorageError::Code::invalidMovie).message() +
                  QStringLiteral(" Staging files were kept for recovery."));
    // Unlike after a cancel or a failed start, the journal stays, because the message promises
    // that recovery is still possible.
    EXPECT_EQ(journals().size(), 1);
}

TEST_F(RecordingServiceTest, aRecordingWithBothKindsOfAudioIsSavedWithThemMixedIntoOneTrack)
{
    makeService();
    // Set before the start, which is when the recording's options are needed.
    service->setOptions({.cursor = true, .systemAudio = true, .microphone = true});
    // Gives the system audio something to capture. The tone has to be stopped below because the
    // server is shared by the suite.
    const int tone = sound->playTone(PulseServer::kSpeakers, 440);
    record(displayTarget());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    service->stop();
    ASSERT_TRUE(backToIdle());
    sound->stopTone(tone);
    ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
    EXPECT_FALSE(saved[0].interruption.has_value()) << saved[0].interruption->toStdString();
    int audioTracks = 0;
    // Counts the audio streams of the saved file itself; two sources left unmixed would give 2.
    for (const movies::ProbedStream& stream :
         movies::probeStreams(root() + "/Recordings/" + saved[0].id + ".mp4"))
        audioTracks += stream.kind == "audio";
    EXPECT_EQ(audioTracks, 1);
}

TEST_F(RecordingServiceTest, aDisplayGoneBeforeTheStartFailsWithTheSelectorsTextAndStagesNothing)
{
    makeService();
    RecordingSelector::Target target = displayTarget();
    // Only the name is wrong; the area is that of a real display. The options and the countdown
    // therefore go through, and the missing display is noticed when the recording starts.
    target.displayID = QStringLiteral("HDMI-9");
    confirm(target);
    countDown();
    ASSERT_TRUE(backToIdle());
    EXPECT_EQ(service->error(),
              QStringLiteral("The selected display is no longer connected. Choose what to record again."));
    EXPECT_TRUE(journals().isEmpty());
}

TEST_F(RecordingServiceTest, aStartThatFailsAfterStagingRemovesTheStagingAndReportsOnlyTheStartFailure)
{
    // A sound server without a microphone: the stream cannot open once the recording is staged.
    makeService(std::make_unique<SilentAudio>());
    // The microphone is asked for although the list of devices is empty.
    service->setOptions({.cursor = true, .microphone = true});
    confirm(displayTarget());
    countDown();
    ASSERT_TRUE(backToIdle());
    // Equal to the one message, so nothing about removing the staging may be added to it.
    EXPECT_EQ(service->error(), QString(kNoMicrophoneMessage));
    EXPECT_TRUE(waitUntil([&] { return journals().isEmpty(); }));
    EXPECT_TRUE(QDir(root() + "/Staging").entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}

TEST_F(RecordingServiceTest, aScreenLockSavesTheRecordingWithItsReasonAheadOfTheMissingSystemAudio)
{
    // The user's own stop shows the note that the lock's reason must win over.
    const struct {
        bool lock;
        QString interruption;
    } cases[] = {
        {false, QStringLiteral("System audio was unavailable")},
        {true, QStringLiteral("Stopped when the screen locked")},
    };
    // Both cases run on one service. Its system audio stream opens but stays silent, which is what
    // brings the note about missing audio.
    makeService(std::make_unique<SilentAudio>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock ? "locked" : "stopped");
        // Makes the first entry belong to this case and not to the one before.
        saved.clear();
        service->setOptions({.cursor = true, .systemAudio = true});
        record(displayTarget());
        if (c.lock)
            emit platform->screenLock().locked();
        else
            service->stop();
        ASSERT_TRUE(backToIdle());
        ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
        EXPECT_EQ(saved[0].interruption, c.interruption);
        // Read back from the store, to show that the reason was written and not only announced by
        // the signal.
        EXPECT_EQ(store->loadImage(saved[0].id)->interruption, c.interruption);
    }
    // Locked while idle: nothing happens.
    emit platform->screenLock().locked();
    EXPECT_EQ(service->phase(), RecordingService::Phase::idle);
}

TEST_F(RecordingServiceTest, goingToSleepSavesTheRecordingBeforeTheSuspendMayGoOn)
{
    makeService();
    record(displayTarget());
    ASSERT_EQ(sleepWatcher->held, 1);
    // Stays -1 if the release never comes, which differs from a release before the save, 0.
    int savedWhenReleased = -1;
    // Counts the saved images at the moment of release. The suspend may go on from then, so the
    // save has to be complete by that time.
    sleepWatcher->onRelease = [&] { savedWhenReleased = int(saved.size()); };

    emit platform->sleepWatcher().aboutToSleep();
    EXPECT_EQ(service->phase(), RecordingService::Phase::saving);
    // Saving has begun, but the hold on the sleep is kept until it ends.
    EXPECT_EQ(sleepWatcher->released, 0);
    ASSERT_TRUE(backToIdle());
    EXPECT_EQ(sleepWatcher->released, 1);
    EXPECT_EQ(savedWhenReleased, 1);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].interruption, QStringLiteral("Stopped when this computer went to sleep"));
}

TEST_F(RecordingServiceTest, aRecordedWindowThatIsDestroyedStopsTheRecordingOnTheNextEvenSecond)
{
    makeService();
    XClient client(XServer::shared()->display());
    const xcb_window_t window = client.createWindow(
        {.geometry = QRect(40, 40, 320, 200), .content = solid(QSize(320, 200), QColor(0, 128, 255))});
    // The window has to be on the screen before the recording starts, so that the stream gets
    // frames of it.
    client.waitViewable(window, true);
    record(RecordingSelector::Target{
        .capture = RecordingTarget{.window = window, .configuration = {.width = 320, .height = 200}},
        .label = QStringLiteral("Window")});

    // Shown or not, the window still exists.
    client.unmap(window);
    // Seconds 1 and 2. The second is even, so the window is looked for here, and an unmapped one
    // still counts as present.
    tick();
    tick();
    EXPECT_EQ(service->phase(), RecordingService::Phase::recording);

    client.destroy(window);
    // Second 3 is odd: the window is already gone, but the recording goes on. Second 4, the next
    // tick, finds it missing.
    tick();
    EXPECT_EQ(service->elapsed(), 3);
    EXPECT_EQ(service->phase(), RecordingService::Phase::recording);
    tick();
    ASSERT_TRUE(backToIdle());
    ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
    EXPECT_EQ(saved[0].interruption, QStringLiteral("The selected window closed or became unavailable"));
}

TEST_F(RecordingServiceTest, twoStopsWhileSavingGiveOneSaveAndBothReturnWhenItEnds)
{
    makeService();
    record(displayTarget());
    // The store is held until both stops have been made and refused their second save.
    std::promise<void> storeFree;
    // Keeps the save from ending between the two stops, so the second surely meets a save under
    // way.
    run(storeExecutor, [free = storeFree.get_future().share()] {
        free.wait();
    }).then(service.get(), [](Outcome<void>) {});
    int returned = 0;
    service->stop(std::nullopt, [&] { ++returned; });
    // This reason comes too late: the save already runs with none, so the image ends up without an
    // interruption.
    service->stop(QStringLiteral("a second reason"), [&] { ++returned; });
    EXPECT_EQ(service->phase(), RecordingService::Phase::saving);
    EXPECT_EQ(returned, 0);
    // Cancel and start are ignored while saving.
    service->cancel();
    service->start(CaptureService::Mode::display);
    EXPECT_EQ(service->phase(), RecordingService::Phase::saving);

    storeFree.set_value();
    ASSERT_TRUE(backToIdle());
    // Each stop's callback runs once, though there was only one save.
    EXPECT_EQ(returned, 2);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved[0].interruption.has_value());
}

TEST_F(RecordingServiceTest, aStartWithTooLittleSpaceIsRefusedWithTheStoresText)
{
    // Mounted before makeService so that the store works on the small file system. Mounting needs
    // privileges, so the test is skipped where they are lacking.
    if (!mountLibrary(QStringLiteral("400m")))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    makeService();
    confirm(displayTarget());
    countDown();
    ASSERT_TRUE(backToIdle());
    EXPECT_EQ(
        service->error(),
        QStringLiteral("There is not enough free disk space to record safely. Free space and try again."));
    EXPECT_TRUE(journals().isEmpty());
}

TEST_F(RecordingServiceTest, lessThan100MegabytesFreeWhileRecordingStopsItAndSavesWhatWasRecorded)
{
    // Enough for the start to be accepted, unlike the 400 MB of the test above, and little enough
    // to fill quickly.
    if (!mountLibrary(QStringLiteral("600m")))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    makeService();
    record(displayTarget());
    tick();
    EXPECT_EQ(service->phase(), RecordingService::Phase::recording);

    // Leave about 80 MB free.
    const QString filler = root() + "/filler";
    const int fd = ::open(filler.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    std::optional<qint64> free = FileSystem::availableBytes(root());
    ASSERT_TRUE(free.has_value());
    // Reserves real blocks, where merely setting the file's length would leave the space free.
    // With 500,000,000 bytes free the file takes 420,000,000 and leaves 80,000,000. The function
    // returns its error instead of setting errno, hence the comparison with 0.
    ASSERT_EQ(::posix_fallocate(fd, 0, *free - 80'000'000), 0);
    ::close(fd);

    // Free space is looked at as the clock moves, so the full disk is noticed on this tick.
    tick();
    ASSERT_TRUE(backToIdle());
    ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
    EXPECT_EQ(saved[0].interruption, QStringLiteral("Stopped because disk space is low"));
}

} // namespace

TEST_F(RecordingServiceTest, itsSignalsTellEachPhaseTheOptionsSheetTheSaveAndTheFailure)
{
    makeService();
    using Phase = RecordingService::Phase;
    QList<Phase> changes;
    int optionsRequested = 0;
    QStringList failures;
    std::optional<Phase> phaseWhenSaved;
    QObject::connect(service.get(), &RecordingService::phaseChanged, [&](Phase phase) {
        // The phase has already changed when its signal is sent, so a listener may ask the service
        // itself.
        EXPECT_EQ(phase, service->phase());
        changes.append(phase);
    });
    QObject::connect(service.get(), &RecordingService::optionsRequested, [&] { ++optionsRequested; });
    QObject::connect(service.get(), &RecordingService::failed,
                     [&](const QString& message) { failures.append(message); });
    QObject::connect(service.get(), &RecordingService::saved,
                     [&](const StoredImage&) { phaseWhenSaved = service->phase(); });

    // A selection that fails tells its message once and asks for no options.
    service->start(CaptureService::Mode::display);
    selections.answer(ScriptedSelections::Answer::failure(std::make_exception_ptr(
        RecordingSelector::Failure(RecordingSelector::Failure::Code::invalidSelection))));
    ASSERT_TRUE(backToIdle());
    EXPECT_EQ(changes, (QList<Phase>{Phase::choosing, Phase::idle}));
    // One message exactly, the same text that the service keeps as its error.
    EXPECT_EQ(failures, QStringList{service->error().value_or(QString())});
    EXPECT_EQ(optionsRequested, 0);

    // Starts the lists afresh, so the second half sees only the recording that succeeds.
    changes.clear();
    failures.clear();
    service->clearError();
    record(displayTarget());
    EXPECT_EQ(optionsRequested, 1);
    service->stop();
    ASSERT_TRUE(backToIdle());
    // The countdown appears three times because the signal is sent for each second, though the
    // phase stays the same; the fixture's list tells those seconds apart by their text.
    EXPECT_EQ(changes, (QList<Phase>{Phase::choosing, Phase::preparing, Phase::countdown, Phase::countdown,
                                     Phase::countdown, Phase::recording, Phase::saving, Phase::idle}));
    // Those who hear of the save still see it under way.
    EXPECT_EQ(phaseWhenSaved, Phase::saving);
    EXPECT_EQ(saved.size(), 1);
    EXPECT_TRUE(failures.isEmpty());
}
