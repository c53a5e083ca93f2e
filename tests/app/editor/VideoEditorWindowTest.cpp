/*
 * Drives the video editor with simulated keys and mouse drags, then checks the recipe it builds,
 * the texts it shows and the movie it writes. One fixture opens the editor inside the library
 * window's viewer and follows a recording from saving through export to playback, while the other
 * puts a bare editor over a generated movie. Both suites prime the video windows once before their
 * first test. Loading, saving and previewing finish some time after the call that starts them, so
 * the tests poll with waitUntil before they read a result or send the next input.
 */
#include "app/editor/VideoCropFrame.h"
#include "app/editor/VideoEditorView.h"
#include "app/editor/VideoNumberField.h"
#include "app/editor/VideoTrimControls.h"
#include "app/library/LibraryWindowFixture.h"
#include "app/media/MediaBackend.h"
#include "app/media/RecordingPlayer.h"
#include "app/viewer/ResizableViewerSheet.h"
#include "app/viewer/ScreenshotViewerView.h"
#include "core/editing/VideoEditor.h"
#include "core/recording/RecordingSession.h"
#include "support/LibraryAnswers.h"
#include "support/MovieFixtures.h"
#include "support/MovieProbe.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVideoWidget>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

// Replaces a field's text by typing, then commits it with Return.
void typeNumber(VideoNumberField* field, const QString& text)
{
    // Key events go to the field whether or not it was focused before. Ctrl+A selects the old text
    // so that the first typed character replaces it; without it "1" typed into "0.00" would be
    // added to the old digits.
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// A drag of the mouse on a widget, moving in steps as a hand would.
void drag(QWidget* widget, QPoint from, QPoint to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    // Multiplying before dividing keeps the steps even and makes step 8 land exactly on the end
    // point. Over a distance of 20 the first step is 20 * 1 / 8 = 2.5, rounded to 3, and the last
    // is 20.
    for (int step = 1; step <= 8; ++step)
        QTest::mouseMove(widget, from + (to - from) * step / 8);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// Under X11 the GL driver behind a video widget's window and the media backend's first movie keep a few
// blocks to the end of the process, allocated in libraries the leak check cannot unwind through (so its
// library suppressions cannot name them). They are made once per process, so a first player is shown
// here outside the check, and every later one is checked.
void primeVideoWindows()
{
    // Both test suites call this function, and whichever runs second finds the flag set and
    // returns at once. The flag is set before the work begins, so a priming that times out is not
    // tried again.
    static bool primed = false;
    if (std::exchange(primed, true))
        return;
    // The backend is chosen before the first player in this function is built.
    chooseMediaBackend();
#if defined(__SANITIZE_ADDRESS__)
    // Allocations made from here to __lsan_enable() are left out of the leak report. The two calls
    // must stay paired, since an early return between them would switch the check off for the
    // tests that follow.
    __lsan_disable();
#endif
    {
        // Declared before the player, so it is destroyed after it and the movie file is still
        // there while the player shuts down. The block ends before the leak check is switched on
        // again, which keeps the player's teardown outside the check too.
        TemporaryFolder folder;
        const QString movie = folder.file(QStringLiteral("prime.mp4"));
        movies::writeMovie(movie, {.size = {64, 48}, .seconds = 0.5});
        RecordingPlayer player;
        player.resize(64, 64);
        player.show();
        (void)QTest::qWaitForWindowExposed(&player);
        player.setFile(movie);
        (void)waitUntil([&] { return player.player()->mediaStatus() == QMediaPlayer::LoadedMedia; });
        // Playing to the end takes the backend through decoding and drawing as well as loading.
        // The results of the waits are dropped because this is only a warm-up: a timeout here
        // fails no test.
        player.player()->play();
        (void)waitUntil([&] { return player.player()->mediaStatus() == QMediaPlayer::EndOfMedia; });
    }
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

// Turns a position in video pixels into a point of the crop frame widget, for use with drag().
// With the picture's corner at (10, 20) and a scale of 0.5, pixel (100, 40) becomes (60, 40). The
// result is rounded to whole points, so a drag can miss the wanted pixel slightly.
QPoint framePoint(const VideoCropFrame* frame, QPointF videoPixel)
{
    return (frame->frameRect().topLeft() + videoPixel * frame->scale()).toPoint();
}

class VideoEditorWindowTest : public LibraryWindowFixture {
protected:
    // Keeps the paths it was asked to show in its shown list, which is how a test sees what "show
    // original" did.
    RecordingFileManager files;
    // The item as first saved by record(). Tests compare its revision and file with those found
    // after editing, so it must not be refreshed from the model.
    StoredImage recording;

    static void SetUpTestSuite() { primeVideoWindows(); }
    // Runs before the test body, so the recording file manager is in place by the time open() is
    // called.
    void SetUp() override { fileManager = &files; }

    // A recording saved the way the recorder saves one.
    void record(const movies::MovieSpec& spec)
    {
        // The session supplies the file path, so the movie has to be written between beginning and
        // saving: before that there is no path, and afterwards the library would have been given a
        // recording without its movie.
        const RecordingSession session = seed().beginRecording(false, false, std::nullopt);
        movies::writeMovie(session.url.toLocalFile(), spec);
        recording = seed().saveRecording(session);
    }

    // Finds the content of the first visible viewer sheet among the application's top-level
    // windows. It gives null while no sheet is visible, so callers poll it after asking for a
    // viewer. Hidden sheets are passed over.
    static ScreenshotViewerView* openViewer()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* sheet = qobject_cast<ResizableViewerSheet*>(widget);
            if (sheet && sheet->isVisible())
                return qobject_cast<ScreenshotViewerView*>(sheet->content());
        }
        return nullptr;
    }
};

TEST_F(VideoEditorWindowTest, ARecordingTrimmedCutAndCroppedInTheViewerIsSavedAsANewVersion)
{
    // Ten seconds at 10 frames a second, with a green stretch from 2 to 3 seconds that covers
    // exactly the first cut made below.
    record({.size = {640, 360},
            .seconds = 10,
            .framesPerSecond = 10,
            .keyframeInterval = 10,
            .audioTracks = 1,
            .greenSpans = {{2, 3}}});
    open();
    showWindow();
    window->openViewer(*model->item(recording.id), false);
    ASSERT_TRUE(waitUntil([&] { return openViewer() != nullptr; }));
    ScreenshotViewerView* viewer = openViewer();
    ASSERT_EQ(viewer->pane(), ScreenshotViewerView::Pane::recording);
    ASSERT_TRUE(viewer->parts().edit->isEnabled()) << "recordings can be edited";
    QTest::mouseClick(viewer->parts().edit, Qt::LeftButton);
    // The viewer's media widget changes with its mode: it is the editor while editing and a
    // RecordingPlayer after saving. It is therefore fetched again later rather than kept.
    auto* editor = qobject_cast<VideoEditorView*>(viewer->parts().media);
    ASSERT_NE(editor, nullptr);
    VideoEditorSession& session = editor->session();
    // Editing starts only once the movie has been read, and typing needs the window to be active
    // to reach the fields.
    ASSERT_TRUE(waitUntil([&] { return !session.loading(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
    EXPECT_EQ(editor->parts().title->text(), u"Edit video"_s);
    EXPECT_FALSE(editor->parts().save->isEnabled());
    // An open editor holds back quitting even before anything has been edited.
    EXPECT_EQ(activity.requestQuit(), u"Save or close the video editor before quitting."_s);

    const VideoTrimControls::Parts& controls = editor->parts().controls->parts();
    typeNumber(controls.start, u"1"_s);
    EXPECT_EQ(session.recipe().start, 1);
    EXPECT_FALSE(session.saving()) << "Return commits the field, it does not save";
    EXPECT_EQ(controls.start->text(), u"1.00"_s);
    typeNumber(controls.end, u"9"_s);
    EXPECT_EQ(session.recipe().end, 9);
    EXPECT_EQ(controls.result->text(), u"Result: 8.00 s"_s);

    // Cut times count from the start of the source movie, not from the trimmed start, so the rows
    // show them as typed. The kept length is 9 - 1 = 8 seconds, less 1 for the first cut and 0.5
    // for the second, which leaves 6.5.
    for (const auto& [from, to] : {std::pair{u"2"_s, u"3"_s}, std::pair{u"5.5"_s, u"6"_s}}) {
        typeNumber(controls.cutFrom, from);
        typeNumber(controls.cutTo, to);
        ASSERT_TRUE(controls.addCut->isEnabled());
        QTest::mouseClick(controls.addCut, Qt::LeftButton);
    }
    ASSERT_EQ(editor->parts().controls->parts().cuts.size(), 2);
    EXPECT_EQ(editor->parts().controls->parts().cuts[1].text->text(), u"Remove 5.50\u20136.00 s"_s);
    EXPECT_EQ(controls.result->text(), u"Result: 6.50 s"_s);

    VideoCropFrame* frame = editor->parts().cropFrameView;
    ASSERT_TRUE(frame->isVisible());
    // The drag spans about 320 × 260 video pixels. It goes through screen points, so the resulting
    // crop is read back from the recipe and used for the later checks in place of these numbers.
    drag(frame, framePoint(frame, {100, 40}), framePoint(frame, {420, 300}));
    ASSERT_TRUE(session.recipe().crop.has_value());
    const QRectF crop = *session.recipe().crop;
    // Whole pixels, even sides, where the drag went (a point of the screen is more than a pixel here).
    EXPECT_NEAR(crop.x(), 100, 2 / frame->scale());
    // Two points of the screen are allowed as error, converted to video pixels: at a scale of 0.5
    // that is 4 pixels.
    EXPECT_NEAR(crop.bottom(), 300, 2 / frame->scale());
    EXPECT_EQ(int(crop.width()) % 2, 0);
    EXPECT_EQ(controls.cropWidth->text(), QString::number(int(crop.width())));
    EXPECT_TRUE(editor->parts().clearCrop->isVisible());
    EXPECT_TRUE(session.hasEdits());
    // Copied, because the recipe is needed for the comparison export after editing has ended.
    const VideoEditRecipe recipe = session.recipe();

    ASSERT_TRUE(editor->parts().save->isEnabled());
    QTest::mouseClick(editor->parts().save, Qt::LeftButton);
    // Checked straight after the click, while the export is still under way.
    EXPECT_EQ(editor->parts().save->text(), u"Saving\u2026"_s);
    // The viewer drops its editing item when the save is done. The long limit leaves room for
    // encoding on a slow machine.
    ASSERT_TRUE(waitUntil([&] { return !viewer->editingItem().has_value(); }, std::chrono::seconds(180)));
    EXPECT_EQ(model->feedback().status(), u"Edited video saved \u00B7 Original retained"_s);
    EXPECT_EQ(viewer->savedMessage(), u"Edited video saved \u00B7 Original retained"_s);
    EXPECT_TRUE(activity.operations().isEmpty());
    EXPECT_EQ(model->selection().selectedID(), recording.id);

    // Saving keeps the item's ID, so the selection still holds, but gives it a new revision and a
    // new file.
    const LibraryItem saved = *model->item(recording.id);
    ASSERT_NE(saved.revisionID, recording.revisionID);
    ASSERT_TRUE(saved.url.has_value());
    EXPECT_NE(*saved.url, recording.url);
    // The same recipe exported by the editing core gives the same movie.
    const QString expected = folder.file(u"expected.mp4"_s);
    VideoEditor::exportMovie(recording.url, recipe, expected, {}, test::movieEditor());
    const movies::ProbedMovie got = movies::probe(*saved.url);
    const movies::ProbedMovie want = movies::probe(expected);
    // The tolerance is half a frame at 10 frames a second. The comparison with the core's own
    // export below is exact, since both come from one recipe.
    EXPECT_NEAR(got.duration, 6.5, 0.05);
    EXPECT_DOUBLE_EQ(got.duration, want.duration);
    EXPECT_EQ(got.videoSize, want.videoSize);
    EXPECT_EQ(got.videoSize, crop.size().toSize());
    EXPECT_EQ(got.videoFrames, want.videoFrames);
    EXPECT_EQ(got.audioTracks, 1);
    const auto samples = movies::frameSamples(*saved.url, {0.9, 0.9});
    const auto expectedSamples = movies::frameSamples(expected, {0.9, 0.9});
    // Stops here if the counts differ, because the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(samples.size(), expectedSamples.size());
    for (qsizetype i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].colour.name(), expectedSamples[i].colour.name()) << "frame " << i;

    // The viewer plays the new version.
    ASSERT_EQ(viewer->pane(), ScreenshotViewerView::Pane::recording);
    auto* player = qobject_cast<RecordingPlayer*>(viewer->parts().media);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->file(), *saved.url);
    ASSERT_TRUE(waitUntil([&] { return player->player()->mediaStatus() == QMediaPlayer::LoadedMedia; }));
    QTest::mouseClick(player->playButton(), Qt::LeftButton);
    // Positions and durations are in milliseconds. Passing 200 shows that playback really
    // advances, and 6500 is the kept 6.5 seconds.
    ASSERT_TRUE(waitUntil([&] { return player->player()->position() > 200; }));
    EXPECT_NEAR(player->player()->duration(), 6500, 100);

    // The original stays where it was, and is what "show original" shows.
    model->exports().revealOriginal(saved);
    ASSERT_TRUE(waitUntil([&] { return !files.shown.isEmpty(); }));
    EXPECT_EQ(files.shown, QStringList{recording.url});
    EXPECT_TRUE(QFile::exists(recording.url));
    viewer->parts().close->click();
}

TEST_F(VideoEditorWindowTest, TheInspectorOpensTheViewerEditingARecording)
{
    record({.size = {160, 120}, .seconds = 2});
    open();
    showWindow();
    // Emits the inspector's signal directly, so this covers the window's answer to it and not the
    // inspector's button.
    emit window->inspector()->editRequested(*model->item(recording.id));
    ASSERT_TRUE(waitUntil([&] { return openViewer() != nullptr; }));
    ScreenshotViewerView* viewer = openViewer();
    ASSERT_TRUE(viewer->editingItem().has_value());
    auto* editor = qobject_cast<VideoEditorView*>(viewer->parts().media);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->session().item().id, recording.id);
    EXPECT_EQ(viewer->parts().statusLeft->text(), u"Editing a new version \u00B7 Original retained"_s);
    ASSERT_TRUE(waitUntil([&] { return !editor->session().loading(); }));

    // Cancel without edits leaves editing for the recording, and the quit guard with it.
    QTest::mouseClick(editor->parts().cancel, Qt::LeftButton);
    // The viewer leaving its editing state and the activity list becoming empty are waited for
    // separately, as neither is assumed to happen first.
    ASSERT_TRUE(waitUntil([&] { return !viewer->editingItem().has_value(); }));
    EXPECT_EQ(viewer->pane(), ScreenshotViewerView::Pane::recording);
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));
    viewer->parts().close->click();
}

// The editor on its own over a movie of 1920 × 1080.
class VideoEditorAloneTest : public ::testing::Test {
protected:
    // The folder, clock and activity are declared before the view, so the view is destroyed first
    // and they outlast it.
    TemporaryFolder folder;
    ManualClock clock;
    ApplicationActivity activity;
    std::unique_ptr<VideoEditorView> view;
    // Counts calls of the editor's onFinish. A test that opens a second editor sets it back to 0
    // first.
    int finished = 0;

    static void SetUpTestSuite() { primeVideoWindows(); }
    void SetUp() override { openView(); }

    // Can be called again within a test to get a fresh editor over the same movie, which is
    // written only the first time. It must return void, because the ASSERT macros leave the
    // function with a plain return.
    void openView()
    {
        LibraryItem item;
        item.id = u"11111111-1111-4111-8111-111111111111"_s;
        item.mediaKind = MediaKind::video;
        item.url = folder.file(u"wide.mp4"_s);
        if (!QFile::exists(*item.url))
            movies::writeMovie(*item.url, {.size = {1920, 1080}, .seconds = 3, .framesPerSecond = 2});
        // Destroys the old editor before the new one is built. With the assignment alone both
        // would exist for a moment and share one activity.
        view.reset();
        view = std::make_unique<VideoEditorView>(
            VideoEditorSession::Inputs{.item = item, .onFinish = [this] { ++finished; }, .onSave = {}},
            activity, clock, test::movieEditor());
        view->resize(900, 760);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        ASSERT_TRUE(waitUntil([&] { return !view->session().loading(); }));
    }

    const VideoTrimControls::Parts& controls() const { return view->parts().controls->parts(); }
};

TEST_F(VideoEditorAloneTest, InvalidTimesOrCropsAreExplainedAndBlockSaving)
{
    typeNumber(controls().start, u"2"_s);
    // In floating point 2.05 - 2 comes out just under 0.05, so this pair falls below the smallest
    // gap. An invalid range shows a kept length of zero.
    typeNumber(controls().end, u"2.05"_s);
    EXPECT_TRUE(view->parts().message->isVisible());
    EXPECT_EQ(view->parts().message->text(),
              u"Choose start and end times within the video, at least 0.05 seconds apart."_s);
    EXPECT_FALSE(view->parts().save->isEnabled());
    EXPECT_FALSE(view->parts().preview->isEnabled());
    EXPECT_EQ(controls().result->text(), u"Result: 0.00 s"_s);

    QTest::mouseClick(view->parts().resetAll, Qt::LeftButton);
    EXPECT_FALSE(view->parts().message->isVisible());
    EXPECT_EQ(controls().cropWidth->text(), u"1,920"_s.replace(u',', QLocale().groupSeparator()));
    // The crop ends at 1900 + 40 = 1940, past the width of 1920. The recipe keeps these numbers as
    // typed instead of moving them inside, and it is the message and the disabled Save button that
    // stop them.
    typeNumber(controls().cropX, u"1900"_s);
    typeNumber(controls().cropWidth, u"40"_s);
    typeNumber(controls().cropHeight, u"40"_s);
    EXPECT_EQ(view->session().recipe().crop, QRectF(1900, 0, 40, 40));
    EXPECT_EQ(view->parts().message->text(),
              u"Choose a crop inside the video that is at least 2 × 2 pixels."_s);
    EXPECT_FALSE(view->parts().save->isEnabled());

    // Text that is no number is dropped; the value stays.
    typeNumber(controls().cropX, u"left"_s);
    EXPECT_EQ(view->session().recipe().crop->x(), 1900);
    EXPECT_EQ(controls().cropX->text(), QLocale().toString(1900.0, 'f', 0));

    QTest::mouseClick(view->parts().clearCrop, Qt::LeftButton);
    EXPECT_FALSE(view->session().recipe().crop.has_value());
    EXPECT_FALSE(view->parts().clearCrop->isVisible());
}

TEST_F(VideoEditorAloneTest, EachCutRowRemovesItsOwnCut)
{
    // The second and third cuts touch at 2 seconds, yet they stay separate rows.
    for (const auto& [from, to] :
         {std::pair{u"0.5"_s, u"1"_s}, std::pair{u"1.5"_s, u"2"_s}, std::pair{u"2"_s, u"2.5"_s}}) {
        typeNumber(controls().cutFrom, from);
        typeNumber(controls().cutTo, to);
        QTest::mouseClick(controls().addCut, Qt::LeftButton);
    }
    ASSERT_EQ(controls().cuts.size(), 3);
    EXPECT_EQ(controls().cuts[1].remove->accessibleName(), u"Undo cut from 1.500000 to 2.000000 seconds"_s);
    // Removing the middle row moves the third one up to index 1, so the same index is clicked
    // twice to remove both. The rows are read afresh through controls() each time.
    QTest::mouseClick(controls().cuts[1].remove, Qt::LeftButton);
    ASSERT_EQ(controls().cuts.size(), 2);
    EXPECT_EQ(controls().cuts[1].text->text(), u"Remove 2.00\u20132.50 s"_s);
    QTest::mouseClick(controls().cuts[1].remove, Qt::LeftButton);
    EXPECT_EQ(view->session().recipe().cuts, (QList<VideoTimeSpan>{{0.5, 1}}));
}

TEST_F(VideoEditorAloneTest, NumbersAreTypedInTheUsersLocale)
{
    // The default locale belongs to the whole process, so it is saved here and put back at the
    // end. The checks between are EXPECT and not ASSERT, so a failure still reaches that last
    // line.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The field was filled under the old locale, so its text is written anew before typing.
    view->parts().controls->parts().start->reformat();
    typeNumber(controls().start, u"1,5"_s);
    EXPECT_EQ(view->session().recipe().start, 1.5);
    EXPECT_EQ(controls().start->text(), u"1,50"_s);
    // The kept length is the system's own text, in the same form everywhere.
    EXPECT_EQ(controls().result->text(),
              QStringLiteral("Result: %1 s").arg(view->session().duration() - 1.5, 0, 'f', 2));
    QLocale::setDefault(before);
}

TEST_F(VideoEditorAloneTest, EscapeAsksBeforeDiscardingAndClosesAtOnceWithoutEdits)
{
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // The button's shortcut presses it as a click would, a moment later.
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));

    // Another editor, with an edit.
    finished = 0;
    openView();
    typeNumber(controls().end, u"2"_s);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // The alert may not exist yet just after the key press, so the pointer is tested before its
    // visibility.
    ASSERT_TRUE(waitUntil([&] { return view->discardAlert() && view->discardAlert()->isVisible(); }));
    EXPECT_EQ(view->discardAlert()->text(), u"Discard unsaved video edits?"_s);
    EXPECT_EQ(view->discardAlert()->informativeText(), u"Your original video will be kept."_s);
    for (QAbstractButton* button : view->discardAlert()->buttons()) {
        if (button->text() == u"Discard Edits"_s)
            QTest::mouseClick(button, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
}

TEST_F(VideoEditorAloneTest, PreviewEditsReplacesTheFrameWithThePlayerUntilCropFrame)
{
    typeNumber(controls().start, u"1"_s);
    QTest::mouseClick(view->parts().preview, Qt::LeftButton);
    EXPECT_EQ(view->parts().preview->text(), u"Preparing\u2026"_s);
    EXPECT_FALSE(view->parts().controls->isEnabled());
    // A player in the session marks the preview as ready. Until then the button reads "Preparing…"
    // and the controls are disabled, so the recipe cannot be changed through them meanwhile.
    ASSERT_TRUE(waitUntil([&] { return view->session().player() != nullptr; }));
    EXPECT_TRUE(view->parts().playerPage->isVisible());
    EXPECT_EQ(view->parts().hint->text(),
              u"Playing edited preview \u00B7 Choose Crop Frame to adjust the crop."_s);
    EXPECT_FALSE(view->parts().playPause->icon().isNull());
    ASSERT_TRUE(view->parts().cropFrame->isVisible());
    QTest::mouseClick(view->parts().cropFrame, Qt::LeftButton);
    EXPECT_TRUE(view->parts().cropFrameView->isVisible());
    EXPECT_EQ(view->parts().hint->text(), u"Drag on the frame to crop. Preview edits to watch the result."_s);
}

} // namespace
} // namespace tessary::test
