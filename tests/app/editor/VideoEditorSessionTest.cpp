/*
 * Tests the video editor's session without a window: loading, validation, trims, cuts, crops,
 * still frames, preview, saving and closing. The fixture opens a session on a movie written for
 * the test, with a clock that moves only when told to and an editor that passes calls on to the
 * system's one. Edits change the session's recipe, and its message, the length of its result and
 * the actions it allows follow from that. Saves go to a callback that a test can replace to hold
 * the answer back. Background results arrive through the event loop, so tests wait for them before
 * looking.
 */
#include "app/editor/VideoEditorSession.h"
#include "app/editor/VideoStillFrame.h"
#include "app/media/VideoEditPreview.h"
#include "core/editing/VideoEditError.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/MovieFixtures.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <QThreadPool>
#include <QTransform>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

using Component = VideoEditorSession::CropComponent;

// The wording is repeated here and not taken from the code under test, so a changed message fails
// a test.
const QString kTimeRange = u"Choose start and end times within the video, at least 0.05 seconds apart."_s;
const QString kEmpty = u"Keep at least 0.05 seconds of video after cutting."_s;
const QString kCrop = u"Choose a crop inside the video that is at least 2 × 2 pixels."_s;
const QString kExportFailed = u"The edited video could not be exported. Your original has been kept."_s;

// The system's editor, noting the source time of every single picture asked for (a still frame).
class CountingEditor final : public MovieEditor {
public:
    MovieSource inspect(const QString& path) const override { return test::movieEditor().inspect(path); }
    void exportMovie(const QString& source, const MovieEditPlan& plan, const QString& destination,
                     std::stop_token stop) const override
    {
        test::movieEditor().exportMovie(source, plan, destination, stop);
    }
    std::unique_ptr<PlannedMovieReader> openPlan(const QString& source,
                                                 const MovieEditPlan& plan) const override
    {
        // A still frame is a plan with one piece of video exactly one frame long. The longer plans
        // of a preview pass through without being noted.
        if (plan.video.size() == 1 && plan.length == plan.frameDuration) {
            // Plans may be opened on pool threads while the test reads the list on its own.
            const std::lock_guard lock(mutex);
            // Ticks divided by the timescale give seconds: a start of 2.5 × kMovieTimescale is
            // noted as 2.5. The note is made before the reader opens, so the count can rise before
            // the poster changes.
            stills.push_back(double(plan.video.first().sourceStart) / kMovieTimescale);
        }
        return test::movieEditor().openPlan(source, plan);
    }
    // Answers a copy made under the lock, so the caller can compare it while more frames are asked
    // for.
    std::vector<double> stillTimes() const
    {
        const std::lock_guard lock(mutex);
        return stills;
    }

private:
    // Mutable, as the overrides that write the list are const.
    mutable std::mutex mutex;
    mutable std::vector<double> stills;
};

// Colours after encoding and decoding differ a little from those drawn.
bool near(const QColor& seen, const QColor& expected)
{
    // Each channel has to be less than 24 away: 200 against 223 passes, 200 against 224 does not.
    return std::abs(seen.red() - expected.red()) < 24 && std::abs(seen.green() - expected.green()) < 24 &&
           std::abs(seen.blue() - expected.blue()) < 24;
}

class VideoEditorSessionTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    ManualClock clock;
    ApplicationActivity activity;
    CountingEditor editor;
    // Declared after the clock, the activity and the editor it is given, so those outlive it even
    // without the reset in TearDown.
    std::unique_ptr<VideoEditorSession> session;
    // Counts the calls of onFinish, so a test can tell closing once from closing twice.
    int finished = 0;
    // Saves answered so far, and how the next one ends.
    std::vector<VideoEditRecipe> saves;
    // Answers at once, and a null exception pointer means success. A test that needs to look at
    // the session in the middle of a save replaces this.
    std::function<void(std::function<void(std::exception_ptr)>)> answerSave = [](auto done) {
        done(nullptr);
    };

    QString movie(const QString& name, const movies::MovieSpec& spec)
    {
        const QString path = folder.file(name);
        movies::writeMovie(path, spec);
        return path;
    }

    // Loads, still frames and preview builds may outlive their session, never the editor they use.
    void TearDown() override
    {
        // The session goes first so that it starts no more work; only then is the pool's remaining
        // work waited for.
        session.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Returns while the session is still loading. A url of nullopt stands for a recording whose
    // file is not known, and libraryDuration is only what the library claims.
    void open(std::optional<QString> url, std::optional<double> libraryDuration = std::nullopt)
    {
        LibraryItem item;
        item.id = u"11111111-1111-4111-8111-111111111111"_s;
        item.mediaKind = MediaKind::video;
        item.url = std::move(url);
        item.revisionID = u"22222222-2222-4222-8222-222222222222"_s;
        item.duration = libraryDuration;
        // When a session is already open, the new one is made before the assignment destroys the
        // old, so for a moment both exist.
        session = std::make_unique<VideoEditorSession>(
            VideoEditorSession::Inputs{
                .item = item,
                .onFinish = [this] { ++finished; },
                .onSave =
                    [this](const VideoEditRecipe& recipe, std::function<void(std::exception_ptr)> done) {
                        // Noted before it is answered, so a save whose answer is held back counts
                        // too.
                        saves.push_back(recipe);
                        answerSave(std::move(done));
                    },
            },
            activity, clock, editor);
        session->appear();
    }

    // Only for movies that load without an error; tests of failing movies call open and wait
    // themselves.
    void openLoaded(const movies::MovieSpec& spec = {.size = {320, 240}, .seconds = 10})
    {
        open(movie(u"movie.mp4"_s, spec));
        ASSERT_TRUE(waitUntil([&] { return !session->loading(); }));
        ASSERT_EQ(session->error(), std::nullopt);
    }
};

TEST_F(VideoEditorSessionTest, LoadingReadsTheFileNotTheLibraryAndLeavesNothingEdited)
{
    // The library says 12 s; the file holds 4.
    open(movie(u"movie.mp4"_s, {.size = {320, 240}, .seconds = 4}), 12);
    // Looked at straight after opening, before anything has waited for the load to end.
    EXPECT_TRUE(session->loading());
    EXPECT_FALSE(session->canSave());
    EXPECT_FALSE(session->canPreview());
    EXPECT_EQ(session->validationMessage(), std::nullopt) << "no message while loading";
    ASSERT_TRUE(waitUntil([&] { return !session->loading(); }));

    EXPECT_NEAR(session->duration(), 4, 0.01);
    // Compared exactly: the end starts as the file's own duration, so any other end is an edit.
    EXPECT_EQ(session->recipe().end, session->duration());
    EXPECT_EQ(session->recipe().start, 0);
    EXPECT_FALSE(session->hasEdits());
    EXPECT_FALSE(session->canSave());
    EXPECT_TRUE(session->canPreview());
    // The suggested cut is the middle third, here from about 1.33 to 2.67 seconds.
    EXPECT_DOUBLE_EQ(session->cutStart(), session->duration() / 3);
    EXPECT_DOUBLE_EQ(session->cutEnd(), 2 * session->duration() / 3);
    EXPECT_EQ(session->sourceSize(), QSizeF(320, 240));
    ASSERT_TRUE(session->poster().has_value());
    EXPECT_EQ(session->poster()->size(), QSize(320, 240));
    EXPECT_TRUE(near(session->poster()->pixelColor(20, 20), movies::kCornerColor));
    // Loading asked for a single still frame, at the start; the poster is made from it.
    EXPECT_EQ(editor.stillTimes(), std::vector<double>{0});
    EXPECT_NEAR(session->resultLength(), 4, 0.01);

    // An end a hair before the file's own counts as an edit.
    session->setEnd(session->duration() - 0.0001);
    EXPECT_TRUE(session->hasEdits());
    EXPECT_TRUE(session->canSave());
    session->cancel();
    EXPECT_TRUE(session->discardPrompt());
    EXPECT_EQ(finished, 0);
}

TEST_F(VideoEditorSessionTest, AQuarterTurnedMovieIsEditedUpright)
{
    openLoaded({.size = {320, 240}, .seconds = 1, .transform = QTransform().rotate(90)});
    // The turned size also decides the fit below: 1000 / 240 is about 4.17 and 640 / 320 is 2, and
    // the smaller counts. The stored shape would have given 2.67.
    EXPECT_EQ(session->sourceSize(), QSizeF(240, 320));
    ASSERT_TRUE(session->poster().has_value());
    EXPECT_EQ(session->poster()->size(), QSize(240, 320));
    // Turned a quarter clockwise, the red top-left quarter of the stored picture is at the top right.
    EXPECT_TRUE(near(session->poster()->pixelColor(240 - 20, 20), movies::kCornerColor));
    // The turn brings the stored picture's bottom-left quarter, which is plain field, to the top
    // left.
    EXPECT_TRUE(near(session->poster()->pixelColor(20, 20), movies::kFieldColor));
    // The frame fits an area by its upright shape.
    EXPECT_DOUBLE_EQ(session->fitScale(QSizeF(1000, 640)), 2.0);
}

TEST_F(VideoEditorSessionTest, AStillFrameIsNeverLargerThan1920OnASide)
{
    const QString path = movie(u"wide.mp4"_s, {.size = {3840, 960}, .seconds = 0.2});
    const QImage frame = VideoStillFrame::at(path, 0, test::movieEditor());
    // 3840 is twice the limit, so both sides are halved and the shape is kept.
    EXPECT_EQ(frame.size(), QSize(1920, 480));
}

TEST_F(VideoEditorSessionTest, AMovieThatCannotBeEditedEndsLoadingWithItsReason)
{
    QFile junk(folder.file(u"junk.mp4"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a movie at all");
    junk.close();
    struct Case {
        const char* name;
        std::optional<QString> url;
        QString error;
    };
    // At 25 pictures a second, 0.04 seconds is a single frame. The file is a proper movie, and
    // only its length makes it unfit.
    const std::vector<Case> cases{
        {"no file", std::nullopt, u"The recording file could not be found."_s},
        {"shorter than 0.05 s",
         movie(u"short.mp4"_s, {.size = {64, 48}, .seconds = 0.04, .framesPerSecond = 25}), kExportFailed},
        {"no video track", movie(u"sound.mp4"_s, {.seconds = 1, .video = false, .audioTracks = 1}),
         kExportFailed},
        {"not a movie", junk.fileName(), kExportFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count goes back to zero because the case before has closed its session through
        // Cancel.
        finished = 0;
        open(c.url);
        ASSERT_TRUE(waitUntil([&] { return !session->loading(); }));
        EXPECT_EQ(session->error(), c.error);
        // A validation message exists as well, as checked further down; the load error takes its
        // place in what is shown.
        EXPECT_EQ(session->message(), c.error);
        EXPECT_FALSE(session->poster().has_value());
        // Loading is over, so the controls are free again although there is nothing to preview or
        // save.
        EXPECT_TRUE(session->controlsEnabled());
        EXPECT_FALSE(session->canPreview());
        EXPECT_FALSE(session->canSave());
        EXPECT_FALSE(session->canResetAll());
        // The frame size is unknown, so even the whole frame is no valid crop.
        EXPECT_TRUE(session->validationMessage().has_value());
        session->cancel();
        EXPECT_EQ(finished, 1) << "nothing to lose: Cancel closes at once";
        EXPECT_FALSE(session->discardPrompt());
    }
}

TEST_F(VideoEditorSessionTest, TheMessageAndTheResultFollowTheRecipe)
{
    openLoaded({.size = {1920, 1080}, .seconds = 10, .framesPerSecond = 2, .keyframeInterval = 4});
    struct Case {
        const char* name;
        std::function<void()> edit;
        std::optional<QString> message;
        // The expected length in seconds. A bad time range makes it 0, whereas a bad crop leaves
        // it at the full 10.
        double result;
    };
    // In doubles 2.05 − 2 comes out just under 0.05, so that trim is refused. The crop past the
    // right edge ends at 1900 + 40 = 1940 in a frame 1920 wide.
    const std::vector<Case> cases{
        {"trimmed", [&] { session->setStart(1), session->setEnd(9); }, std::nullopt, 8},
        {"start 2, end 2.05", [&] { session->setStart(2), session->setEnd(2.05); }, kTimeRange, 0},
        {"start after end", [&] { session->setStart(6), session->setEnd(5); }, kTimeRange, 0},
        {"negative start", [&] { session->setStart(-1); }, kTimeRange, 0},
        {"end past the file", [&] { session->setEnd(10.5); }, kTimeRange, 0},
        {"crop past the right edge",
         [&] {
             session->setCropComponent(Component::x, 1900);
             session->setCropComponent(Component::width, 40);
             session->setCropComponent(Component::height, 40);
         },
         kCrop, 10},
        {"crop of one pixel", [&] { session->setCropComponent(Component::width, 1); }, kCrop, 10},
        {"everything cut",
         [&] {
             // Each cut alone leaves four seconds and can be added. Together they cover 0 to 10,
             // which only the validation message catches.
             session->setCutStart(0), session->setCutEnd(6), session->addCut();
             session->setCutStart(4), session->setCutEnd(10), session->addCut();
         },
         kEmpty, 0},
    };
    const auto restore = [&] {
        session->setStart(0);
        // The session's own duration and not 10, as an end that differs from it by a fraction
        // would still count as an edit.
        session->setEnd(session->duration());
        session->clearCrop();
        while (!session->recipe().cuts.isEmpty())
            session->removeCut(0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restore();
        // Makes sure that no case inherits an edit from the one before.
        ASSERT_FALSE(session->hasEdits());
        c.edit();
        EXPECT_EQ(session->validationMessage(), c.message);
        EXPECT_EQ(session->message(), c.message);
        EXPECT_NEAR(session->resultLength(), c.result, 0.01);
        // Each case has made an edit, so saving depends on the message alone.
        EXPECT_EQ(session->canSave(), !c.message.has_value());
        EXPECT_EQ(session->canPreview(), !c.message.has_value());
    }
    // Values are kept as typed, never clamped.
    restore();
    session->setStart(-1);
    EXPECT_EQ(session->recipe().start, -1);
}

TEST_F(VideoEditorSessionTest, AddCutNeedsACutInsideTheTrimThatLeavesSomeOfIt)
{
    openLoaded();
    session->setStart(1);
    session->setEnd(9);
    struct Case {
        double from;
        double to;
        bool enabled;
    };
    // The trim is 8 seconds long. Cutting 1 to 8.99 leaves 0.01 and is still allowed: the 0.05
    // second minimum is not applied when a cut is added. NaN compares false with every number and
    // has to be refused too.
    const std::vector<Case> cases{
        {2, 3, true},        {1, 8.99, true},   {1, 9, false}, // as long as the whole trim
        {3, 3, false},       {4, 3, false},                    // empty or backwards
        {0.999, 3, false},   {2, 9.001, false},                // a fraction outside
        {qQNaN(), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "–" << c.to);
        session->setCutStart(c.from);
        session->setCutEnd(c.to);
        EXPECT_EQ(session->canAddCut(), c.enabled);
        // Counted anew each time, because accepted cuts stay in the recipe. They do not affect the
        // answer for the next one, which is judged against the trim.
        const qsizetype before = session->recipe().cuts.size();
        session->addCut();
        EXPECT_EQ(session->recipe().cuts.size(), before + (c.enabled ? 1 : 0))
            << "a refused cut adds nothing";
    }
}

TEST_F(VideoEditorSessionTest, CutsStayAsAddedAndAreRemovedByTheirPlace)
{
    openLoaded();
    const auto add = [&](double from, double to) {
        session->setCutStart(from);
        session->setCutEnd(to);
        session->addCut();
    };
    add(4, 6);
    add(5, 7);
    // Overlapping: both stay in the order added, the union is what goes.
    EXPECT_EQ(session->recipe().cuts, (QList<VideoTimeSpan>{{4, 6}, {5, 7}}));
    // 4 to 6 and 5 to 7 together cover 4 to 7, so 3 of the 10 seconds go. Adding up their lengths
    // would wrongly take 4.
    EXPECT_NEAR(session->resultLength(), 7, 0.01);
    // The same cut twice changes nothing kept.
    add(5, 7);
    EXPECT_EQ(session->recipe().cuts.size(), 3);
    EXPECT_NEAR(session->resultLength(), 7, 0.01);
    EXPECT_EQ(session->cutStart(), 5) << "From and To keep their values";

    session->removeCut(0);
    // Added last and kept last, though it is the earliest in time: the list is not sorted.
    add(1, 2);
    ASSERT_EQ(session->recipe().cuts, (QList<VideoTimeSpan>{{5, 7}, {5, 7}, {1, 2}}));
    // The first two cuts are equal. Removing by place takes one of them and leaves the other.
    session->removeCut(1);
    EXPECT_EQ(session->recipe().cuts, (QList<VideoTimeSpan>{{5, 7}, {1, 2}}));
    session->removeCut(1);
    EXPECT_EQ(session->recipe().cuts, (QList<VideoTimeSpan>{{5, 7}}));
    // There is no sixth cut, so this changes nothing.
    session->removeCut(5);
    EXPECT_EQ(session->recipe().cuts.size(), 1);
}

TEST_F(VideoEditorSessionTest, CropFieldsEditOneSideOfTheCropOrOfTheWholeFrame)
{
    openLoaded({.size = {320, 240}, .seconds = 1});
    // Without a crop the fields show the whole frame, while the recipe itself stays empty.
    EXPECT_EQ(session->cropRect(), QRectF(0, 0, 320, 240));
    EXPECT_FALSE(session->recipe().crop.has_value());
    // The first change starts from the whole frame, so the three other sides take their values
    // from it.
    session->setCropComponent(Component::width, 100);
    EXPECT_EQ(session->recipe().crop, QRectF(0, 0, 100, 240));
    // The crop now runs from 10.4 to 110.4. The whole pixels inside go from 11 to 110, which is 99
    // wide, and an even width makes that 98.
    session->setCropComponent(Component::x, 10.4);
    EXPECT_EQ(session->recipe().crop, QRectF(10.4, 0, 100, 240)) << "stored unrounded";
    // Drawn as the renderer will cut it: origin up, size down to even.
    EXPECT_EQ(session->shownCrop(), QRect(11, 0, 98, 240));
    session->setCropComponent(Component::width, 5000);
    EXPECT_EQ(session->shownCrop(), std::nullopt) << "a refused crop is not drawn";
    session->clearCrop();
    EXPECT_FALSE(session->recipe().crop.has_value());
    EXPECT_EQ(session->cropRect(), QRectF(0, 0, 320, 240));
}

TEST_F(VideoEditorSessionTest, ADragOnTheFrameSetsTheRoundedCrop)
{
    openLoaded({.size = {320, 240}, .seconds = 1});
    // 640 / 320 is 2 and 1000 / 240 is about 4.17; the smaller one fits both ways.
    EXPECT_DOUBLE_EQ(session->fitScale(QSizeF(640, 1000)), 2.0) << "small videos are enlarged";

    // Half a point per pixel: (10, 10)–(30.5, 20) is (20, 20)–(61, 40), kept as (20, 20, 40, 20).
    session->updateCropDrag({10, 10}, {30.5, 20}, 0.5);
    EXPECT_EQ(session->dragStart(), QPointF(20, 20));
    // The live rectangle is not rounded to even sizes: its width of 41 becomes 40 only when the
    // drag ends.
    EXPECT_EQ(session->dragEnd(), QPointF(61, 40));
    session->finishCropDrag({10, 10}, {30.5, 20}, 0.5);
    EXPECT_EQ(session->recipe().crop, QRectF(20, 20, 40, 20));
    EXPECT_EQ(session->dragStart(), std::nullopt);

    struct Case {
        const char* name;
        QPointF from;
        QPointF to;
        std::optional<QRectF> crop;
    };
    // Dividing by the scale of 0.5 doubles the points. (−50, −50) to (900, 900) becomes −100 to
    // 1800 and is clamped to the frame; 10 to 10.5 becomes one pixel, too narrow to be kept as a
    // crop.
    const std::vector<Case> cases{
        {"bottom-right to top-left", {30.5, 20}, {10, 10}, QRectF(20, 20, 40, 20)},
        {"past the frame's edges", {-50, -50}, {900, 900}, QRectF(0, 0, 320, 240)},
        {"one pixel wide", {10, 10}, {10.5, 60}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->clearCrop();
        session->updateCropDrag(c.from, c.to, 0.5);
        EXPECT_TRUE(session->dragStart() && session->dragEnd()) << "the live rectangle shows";
        session->finishCropDrag(c.from, c.to, 0.5);
        EXPECT_EQ(session->recipe().crop, c.crop);
        EXPECT_FALSE(session->dragStart() || session->dragEnd());
    }
    // NaN has no place in the frame and becomes 0; the huge value is clamped to the height of 240.
    EXPECT_EQ(session->videoPoint({qQNaN(), 1e9}, 1), QPointF(0, 240));
}

TEST_F(VideoEditorSessionTest, AStillFrameIsMadeOnceTheFirstKeptMomentHasStayedPut)
{
    // The span from 2 to 3 seconds has its own colour, so a poster taken at 2.5 can be told from
    // one taken at the start.
    openLoaded({.size = {64, 48}, .seconds = 6, .greenSpans = {{2, 3}}});
    ASSERT_EQ(editor.stillTimes(), std::vector<double>{0});
    // Trimming the end keeps the first moment: no new frame.
    session->setEnd(5);
    EXPECT_TRUE(clock.pendingTimers().empty());

    session->setStart(1);
    clock.advance(std::chrono::milliseconds(100));
    // Each change of the first kept moment starts the wait of 200 milliseconds again. By the next
    // change 200 have passed in all, but only 100 since this one.
    session->setStart(1.5);
    clock.advance(std::chrono::milliseconds(100));
    session->setStart(2.5);
    clock.advance(std::chrono::milliseconds(199));
    EXPECT_EQ(editor.stillTimes().size(), 1u) << "still waiting";
    clock.advance(std::chrono::milliseconds(1));
    // Waits for the colour and not for the count, which rises before the picture has arrived.
    ASSERT_TRUE(
        waitUntil([&] { return near(session->poster()->pixelColor(40, 40), movies::kMarkedFieldColor); }));
    // Neither 1 nor 1.5 was ever fetched: they were replaced while the wait was running.
    EXPECT_EQ(editor.stillTimes(), (std::vector<double>{0, 2.5}));

    // A cut from the start moves the first kept moment too.
    session->setStart(0);
    session->setCutStart(0);
    session->setCutEnd(2);
    session->addCut();
    // The start at 0 and the cut up to 2 were both set before the clock moved, so one frame is
    // made, at 2.
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return editor.stillTimes().size() == 3; }));
    EXPECT_EQ(editor.stillTimes().back(), 2);

    // Gone from the screen, nothing more is fetched.
    session->setStart(3);
    // The new start has begun a wait, which this must end. The second that follows is five times
    // as long as the wait would have been.
    session->disappear();
    clock.advance(std::chrono::seconds(1));
    // Delivers whatever might still be queued, so that a late request would be seen by the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.stillTimes().size(), 3u);
}

TEST_F(VideoEditorSessionTest, SavingHandsTheRecipeOverAndFinishesOnceOnSuccess)
{
    openLoaded();
    session->save();
    EXPECT_TRUE(saves.empty()) << "nothing to save without edits";

    // Holds the session's callback, so the save stays open until the test calls it with an
    // outcome.
    std::function<void(std::exception_ptr)> pending;
    answerSave = [&](auto done) { pending = std::move(done); };
    session->setStart(1);
    session->setCutStart(2);
    session->setCutEnd(3);
    session->addCut();
    session->save();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0],
              (VideoEditRecipe{.start = 1, .end = session->duration(), .cuts = {{2, 3}}, .crop = {}}));
    EXPECT_TRUE(session->saving());
    EXPECT_FALSE(session->canCancel());
    EXPECT_FALSE(session->controlsEnabled());
    session->cancel();
    EXPECT_FALSE(session->discardPrompt()) << "Escape while saving does nothing";
    // A second save while the first is under way is not handed over.
    session->save();
    EXPECT_EQ(saves.size(), 1u);

    // The failure is passed as an exception pointer, and the session turns its code into the
    // message for the user.
    pending(std::make_exception_ptr(VideoEditError(VideoEditError::Code::staleRevision)));
    EXPECT_FALSE(session->saving());
    EXPECT_EQ(session->message(), u"This video changed or was moved to Trash. Reopen it before editing."_s);
    EXPECT_EQ(session->recipe().start, 1) << "the edit is kept for another try";
    EXPECT_EQ(finished, 0);
    // The next edit clears the failure.
    session->setStart(1.5);
    EXPECT_EQ(session->error(), std::nullopt);

    session->save();
    // The second save has put a new callback in pending; the first has been used up by the
    // failure.
    pending(nullptr);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(session->saving()) << "until the host removes the editor";
}

TEST_F(VideoEditorSessionTest, CancelAsksBeforeDiscardingEdits)
{
    openLoaded();
    session->setCropComponent(Component::width, 100);
    session->cancel();
    EXPECT_TRUE(session->discardPrompt());
    session->keepEditing();
    EXPECT_FALSE(session->discardPrompt());
    EXPECT_EQ(finished, 0);
    session->cancel();
    // Keeping the edits withdrew the question, so Cancel had to ask again before they could be
    // discarded.
    session->discardEdits();
    EXPECT_FALSE(session->discardPrompt());
    EXPECT_EQ(finished, 1);
    session->resetAll();
    EXPECT_FALSE(session->hasEdits());
}

TEST_F(VideoEditorSessionTest, AnOpenEditorHoldsOffQuitting)
{
    openLoaded();
    EXPECT_EQ(activity.operations().values(),
              QStringList{u"Save or close the video editor before quitting."_s});
    // The answer is the reason for a refusal, or nullopt once quitting may go ahead.
    EXPECT_EQ(activity.requestQuit(), u"Save or close the video editor before quitting."_s);
    session->disappear();
    EXPECT_TRUE(activity.operations().isEmpty());
    // This request is granted and leaves the activity quitting, which is the state the next
    // session is opened in.
    EXPECT_EQ(activity.requestQuit(), std::nullopt);

    // Opened while quitting: nothing is registered, and closing ends nothing.
    open(movie(u"late.mp4"_s, {.size = {64, 48}, .seconds = 1}));
    EXPECT_EQ(session->activityToken(), std::nullopt);
    EXPECT_TRUE(activity.operations().isEmpty());
    // With no token there is nothing to end, and closing must cope with that.
    session.reset();
    EXPECT_TRUE(activity.operations().isEmpty());
}

TEST_F(VideoEditorSessionTest, PreviewPlaysTheEditUntilTheNextChange)
{
    openLoaded({.size = {64, 48}, .seconds = 3});
    session->setStart(1);
    session->startPreview();
    // Previewing begins at once, while the player exists only when the build has ended; until then
    // Cancel and the controls are locked.
    EXPECT_TRUE(session->previewing());
    EXPECT_FALSE(session->canCancel());
    EXPECT_FALSE(session->controlsEnabled());
    ASSERT_TRUE(waitUntil([&] { return !session->previewing(); }));
    ASSERT_NE(session->player(), nullptr);
    EXPECT_TRUE(session->player()->isPlaying());
    EXPECT_EQ(session->error(), std::nullopt);

    // Crop Frame returns to the still frame; so does any edit.
    session->showCropFrame();
    EXPECT_EQ(session->player(), nullptr);
    session->startPreview();
    // Waits for the player itself, as the edit below is there to show that an edit removes it.
    ASSERT_TRUE(waitUntil([&] { return session->player() != nullptr; }));
    session->setCropComponent(Component::width, 32);
    EXPECT_EQ(session->player(), nullptr);

    // A build that fails shows why and keeps the still frame.
    session->startPreview();
    ASSERT_TRUE(waitUntil([&] { return session->player() != nullptr; }));
    // This plain pointer stays valid only because a failed build keeps the player, which the
    // comparison further down confirms.
    VideoEditPreview* earlier = session->player();
    // The session has loaded already, so removing the file harms only the next build.
    ASSERT_TRUE(QFile::remove(*session->item().url));
    session->startPreview();
    EXPECT_FALSE(earlier->isPlaying()) << "the earlier preview waits, paused";
    ASSERT_TRUE(waitUntil([&] { return !session->previewing(); }));
    EXPECT_EQ(session->error(), kExportFailed);
    // The earlier preview is kept, but the session shows the reason for the failure.
    EXPECT_EQ(session->player(), earlier);
    EXPECT_TRUE(session->poster().has_value());
}

TEST_F(VideoEditorSessionTest, PreviewWithoutAFileDoesNothing)
{
    open(std::nullopt);
    // Called without waiting for the load. With no file there is nothing to build, so previewing
    // does not even begin.
    session->startPreview();
    EXPECT_FALSE(session->previewing());
    EXPECT_EQ(session->player(), nullptr);
}

} // namespace
} // namespace tessary::test
