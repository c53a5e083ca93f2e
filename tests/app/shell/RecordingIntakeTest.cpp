/*
 * Takes recordings from the start command to the saved library item, with a real recorder filming
 * the test X server and only the choice of target scripted. A test builds everything with
 * makeRecordingModel, starts the model, then lets the recorder go through choosing, options,
 * countdown, recording and back to idle. Two kinds of time are in play: the countdown follows the
 * fixture's clock, moved by hand, while the frames need real time. Capture and recording intakes
 * count their library requests in one shared counter, so the tests judge its changes around a
 * step.
 */
#include "app/intake/RecordingIntake.h"
#include "app/recording/RecordingService.h"
#include "app/shell/CaptureIntakeFixture.h"
#include "support/RecordingDoubles.h"

#include <thread>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

// The recording intake over a model of a real library, its recorder on the test server's screen,
// with a scripted selector.
class RecordingIntakeTest : public CaptureIntakeFixture {
protected:
    ScriptedSelections selections;
    std::unique_ptr<RecordingIntake> recordings;

    // The order of construction is fixed by what each part borrows: the model uses the platform's
    // movie reader and editor, both intakes refer to model and platform, and the recording intake
    // also uses the capture intake's preview.
    void makeRecordingModel()
    {
        platform = std::make_unique<PlatformServices>(PlatformServices::Parts{
            .clipboard = std::move(ownClipboard),
            .screenLock = std::make_unique<ScreenLockWatcher>(),
        });
        // The model exists before the recording intake, so recorderActive looks through the
        // fixture's pointer at each call and answers false while that pointer is null.
        model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .recorderActive = [this] { return recordings && recordings->recorder().isActive(); },
            .timeZone = [] { return QTimeZone::utc(); },
            .movies = {.reader = &platform->movieReader(), .editor = &platform->movieEditor()},
        });
        intake = std::make_unique<CaptureIntake>(*model, *platform);
        QObject::connect(intake.get(), &CaptureIntake::libraryRequested, [this] { ++libraryOpened; });
        recordings = std::make_unique<RecordingIntake>(
            *model, RecordingIntake::Parts{.platform = *platform,
                                           .selectors = selections.factory(),
                                           .preview = &intake->preview()});
        QObject::connect(recordings.get(), &RecordingIntake::libraryRequested, [this] { ++libraryOpened; });
    }

    void TearDown() override
    {
        // The recorder saves through the model's storage.
        recordings.reset();
        CaptureIntakeFixture::TearDown();
    }

    RecordingService& recorder() { return recordings->recorder(); }

    RecordingSelector::Target wholeScreen() const
    {
        return RecordingSelector::Target{
            .capture = RecordingTarget{.area = QRect(0, 0, server.width(), server.height()),
                                       .configuration = {.width = server.width(), .height = server.height()}},
            .label = QStringLiteral("Screen")};
    }

    // From the recording row to a recording under way with some frames written.
    void recordWholeScreen()
    {
        // A failed ASSERT in this helper returns only from the helper; the calling test goes on to
        // its own checks.
        recordings->start(CaptureService::Mode::display);
        selections.choose(wholeScreen());
        ASSERT_TRUE(waitUntil([&] { return recorder().showOptions(); }));
        recorder().confirmOptions();
        // The clock may move only once the countdown shows 3; a second added earlier would not
        // count towards it.
        ASSERT_TRUE(waitUntil([&] { return recorder().phaseText() == RecordingService::countdownPhase(3); }));
        for (int second = 0; second < 3; ++second)
            clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] { return recorder().phase() == RecordingService::Phase::recording; }))
            << recorder().error().value_or(QString()).toStdString();
        // A real pause, since advancing the test clock would not give the screen recorder time to
        // write frames.
        std::this_thread::sleep_for(700ms);
    }
};

} // namespace

TEST_F(RecordingIntakeTest, AStartIsRefusedWhileTheModelIsBusyAndOtherwiseOpensTheLibraryFirst)
{
    makeRecordingModel();
    start(*model);
    model->feedback().setBusy(true);
    recordings->start(CaptureService::Mode::window);
    EXPECT_EQ(recorder().phase(), RecordingService::Phase::idle);
    EXPECT_EQ(libraryOpened, 0);
    model->feedback().setBusy(false);

    recordings->start(CaptureService::Mode::window);
    // Phase and counter are read without waiting, so start must change both before it returns.
    EXPECT_EQ(recorder().phase(), RecordingService::Phase::choosing);
    EXPECT_EQ(libraryOpened, 1);
    // Every capture is refused while the recorder is active.
    EXPECT_TRUE(model->captureBlocked());
    intake->capture(CaptureService::Mode::display);
    EXPECT_FALSE(model->feedback().busy());
    ASSERT_TRUE(waitUntil([&] { return selections.waiting(); }));
    // One entry although window was started twice: the refused start never reached a selector.
    EXPECT_EQ(selections.modes(), QList<CaptureService::Mode>{CaptureService::Mode::window});
    recorder().cancel();
    EXPECT_FALSE(model->captureBlocked());
}

TEST_F(RecordingIntakeTest, ASavedRecordingIsShownSelectedInTheWholeLibraryWithItsStatus)
{
    makeRecordingModel();
    start(*model);
    const struct {
        bool lock;
        QString status;
    } cases[] = {
        {false, QStringLiteral("Recording saved \u2022 clipboard unchanged")},
        {true, QStringLiteral("Interrupted recording saved: Stopped when the screen locked")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock ? "locked" : "stopped");
        // A section and a search that would hide the new recording, so the checks below prove that
        // saving resets both.
        model->query().setSection(QStringLiteral("Trash"));
        model->query().setQuery(QStringLiteral("invoice"));
        recordWholeScreen();
        // Read only now because starting already opened the library once. In the first case the
        // start makes the count 1 and the save 2.
        const int opened = libraryOpened;
        if (c.lock)
            emit platform->screenLock().locked();
        else
            recorder().stop();
        ASSERT_TRUE(waitUntil([&] { return recorder().phase() == RecordingService::Phase::idle; }));
        // A screen lock ends the recording early but still saves it, so it shows in the status and
        // not as an error.
        EXPECT_EQ(recorder().error(), std::nullopt);
        EXPECT_EQ(model->feedback().status(), c.status);
        EXPECT_EQ(model->query().section(), QStringLiteral("All captures"));
        EXPECT_EQ(model->query().query(), QString());
        ASSERT_TRUE(model->selection().selectedID().has_value());
        const std::optional<LibraryItem> item = model->item(*model->selection().selectedID());
        ASSERT_TRUE(item.has_value());
        EXPECT_TRUE(item->isVideo());
        EXPECT_EQ(libraryOpened, opened + 1);
    }
}
