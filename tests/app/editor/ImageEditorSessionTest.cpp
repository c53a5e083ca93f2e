/*
 * Checks the image editor's session without any widgets: drags become marks or crops in a recipe,
 * undo and redo move between recipes, and saving, cancelling and rendering act on the current one.
 * Fixture helpers build a session on a small file and record what it asks of its owner: recipes to
 * save, and calls to finish or dismiss. appear() starts the loading and must come before any edit,
 * since drags are ignored until the image is loaded. Loading and rendering end later through the
 * event loop, so the tests wait for them, while edits and save answers take effect at once.
 */
#include "app/editor/ImageEditorSession.h"
#include "core/editing/ImageEditError.h"
#include "core/editing/ImageRenderer.h"
#include "core/image/ImageCodec.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "support/EventLoop.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QImage>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

constexpr int kWidth = 100;
constexpr int kHeight = 80;
// A single known colour, so a pixel that differs from it in the preview shows that a mark has been
// rendered there.
const QRgb kBackground = qRgb(40, 120, 200);

// Geometry at one point per source pixel, or at the given scale.
ImageViewportGeometry geometryAt(qreal zoom = 1, qreal displayScale = 1)
{
    // Points per source pixel are zoom divided by display scale. geometryAt(2, 1) gives 2, so view
    // point (5, 5) is source (2.5, 2.5); geometryAt(4, 2) gives 2 as well.
    return ImageViewportGeometry(QSizeF(kWidth, kHeight), zoom, QSizeF(800, 600), displayScale);
}

class ImageEditorSessionTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    ApplicationActivity activity;
    // Two separate counters, because a session closes by calling onFinish when it was given one,
    // and dismiss otherwise.
    int finished = 0;
    int dismissed = 0;
    // The recipe of each save attempt in order, including attempts that are then answered with a
    // failure.
    QList<ImageEditRecipe> saves;
    // What the next save answers; the save hangs while it is unset.
    std::function<void(std::function<void(std::exception_ptr)>)> answerSave;

    std::unique_ptr<ImageEditorSession>
    makeSession(std::optional<QByteArray> file = pngOf(kWidth, kHeight, kBackground), bool withFinish = false)
    {
        LibraryItem item{.id = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"),
                         .title = QStringLiteral("shot")};
        // Without a file the item has no URL, so the session has nothing to load and stays
        // unloaded.
        if (file) {
            item.url = folder.file(QStringLiteral("shot.png"));
            writeFile(*item.url, *file);
        }
        item.width = kWidth;
        item.height = kHeight;
        // withFinish sets two things together, the embedded flag and the onFinish callback, as for
        // an editor inside another view.
        ImageEditorSession::Inputs inputs{.item = item, .embedded = withFinish};
        if (withFinish)
            inputs.onFinish = [this] { ++finished; };
        // The recipe is noted before the answer is given, so a save that hangs is counted too.
        inputs.onSave = [this](const ImageEditRecipe& recipe, std::function<void(std::exception_ptr)> done) {
            saves.append(recipe);
            if (answerSave)
                answerSave(std::move(done));
        };
        auto session = std::make_unique<ImageEditorSession>(std::move(inputs), activity);
        session->dismiss = [this] { ++dismissed; };
        return session;
    }

    std::unique_ptr<ImageEditorSession> loadedSession()
    {
        auto session = makeSession();
        session->appear();
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value; a test
        // goes on even if loading failed.
        EXPECT_TRUE(waitUntil([&] { return session->isLoaded(); }));
        return session;
    }

    static void drag(ImageEditorSession& session, QPointF from, QPointF to,
                     const ImageViewportGeometry& geometry = geometryAt())
    {
        // Follows a real drag: a press without movement, then the move, then the release. For a
        // click, from and to are equal and the same calls are made.
        session.updateDrag(from, from, geometry);
        session.updateDrag(from, to, geometry);
        session.finishDrag(from, to, geometry);
    }
};

// The points from and to are view points as the mouse gives them, while the expected mark and crop
// are in source pixels. The geometry links the two.
struct DragCase {
    const char* name;
    ImageEditTool tool;
    QString text;
    QPointF from;
    QPointF to;
    // The mark or crop the drag makes, as source pixels; nothing when it must make none.
    std::optional<ImageAnnotation> mark;
    // The defaults let a case without a crop or a zoom leave these out.
    std::optional<QRectF> crop = std::nullopt;
    ImageViewportGeometry geometry = geometryAt();
};

TEST_F(ImageEditorSessionTest, EachToolTurnsADragIntoItsEditOnlyPastItsThreshold)
{
    using Kind = ImageAnnotation::Kind;
    // Sizes count in source pixels, not view points: at two points per pixel a 3.9 point arrow is
    // 1.95 pixels and makes nothing, while 4 points are 2 pixels and make one. A rectangle of 1.5
    // × 1.5 has a diagonal of about 2.12 and is kept; 1.4 × 1.4 gives about 1.98 and is not, nor
    // is a flat one. Points outside the image are pinned to it, so (-30, 200) becomes (0, 80).
    // Marks keep the drag's direction, whereas a crop dragged backwards is turned into a normal
    // rectangle.
    const std::vector<DragCase> cases{
        {"a click places text",
         ImageEditTool::text,
         u"Hi"_s,
         {10, 12},
         {10, 12},
         ImageAnnotation{Kind::text, {10, 12}, {10, 12}, u"Hi"_s}},
        {"no text, no mark", ImageEditTool::text, {}, {10, 12}, {10, 12}, std::nullopt},
        {"a space is text",
         ImageEditTool::text,
         u" "_s,
         {3, 4},
         {3, 4},
         ImageAnnotation{Kind::text, {3, 4}, {3, 4}, u" "_s}},
        {"an arrow needs length", ImageEditTool::arrow, {}, {10, 10}, {10, 10}, std::nullopt},
        {"a 10 pixel arrow",
         ImageEditTool::arrow,
         {},
         {10, 10},
         {20, 10},
         ImageAnnotation{Kind::arrow, {10, 10}, {20, 10}, {}}},
        {"an arrow carries the text",
         ImageEditTool::arrow,
         u"note"_s,
         {10, 10},
         {20, 10},
         ImageAnnotation{Kind::arrow, {10, 10}, {20, 10}, u"note"_s}},
        {"a flat rectangle", ImageEditTool::rectangle, {}, {10, 10}, {20, 10}, std::nullopt},
        {"a flat redaction", ImageEditTool::redact, {}, {10, 10}, {20, 10}, std::nullopt},
        {"a small rectangle",
         ImageEditTool::rectangle,
         {},
         {10, 10},
         {11.5, 11.5},
         ImageAnnotation{Kind::rectangle, {10, 10}, {11.5, 11.5}, {}}},
        {"a small redaction",
         ImageEditTool::redact,
         {},
         {10, 10},
         {11.5, 11.5},
         ImageAnnotation{Kind::redact, {10, 10}, {11.5, 11.5}, {}}},
        {"a short diagonal", ImageEditTool::rectangle, {}, {10, 10}, {11.4, 11.4}, std::nullopt},
        {"pinned to the corner",
         ImageEditTool::rectangle,
         {},
         {50, 40},
         {-30, 200},
         ImageAnnotation{Kind::rectangle, {50, 40}, {0, kHeight}, {}}},
        {"a narrow crop", ImageEditTool::crop, {}, {10, 10}, {11.9, 30}, std::nullopt},
        {"a crop", ImageEditTool::crop, {}, {30, 40}, {10, 10}, std::nullopt, QRectF(10, 10, 20, 30)},
        // At zoom 4 on a display of scale 2 a source pixel is two points.
        {"a short zoomed arrow",
         ImageEditTool::arrow,
         {},
         {20, 20},
         {23.9, 20},
         std::nullopt,
         std::nullopt,
         geometryAt(4, 2)},
        {"a zoomed arrow",
         ImageEditTool::arrow,
         {},
         {20, 20},
         {24, 20},
         ImageAnnotation{Kind::arrow, {10, 10}, {12, 10}, {}},
         std::nullopt,
         geometryAt(4, 2)},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so the undo stack and the recipe hold the result of that
        // one drag.
        auto session = loadedSession();
        session->setTool(c.tool);
        session->setAnnotationText(c.text);
        drag(*session, c.from, c.to, c.geometry);
        EXPECT_FALSE(session->dragStart().has_value());
        EXPECT_EQ(session->recipe().crop, c.crop);
        const bool edited = c.mark || c.crop;
        if (c.mark) {
            // Checked before constFirst(), which must not be called on an empty list.
            ASSERT_EQ(session->recipe().annotations.size(), 1);
            EXPECT_EQ(session->recipe().annotations.constFirst(), *c.mark);
        } else {
            EXPECT_TRUE(session->recipe().annotations.isEmpty());
        }
        // A drag that makes nothing must not leave an undo step either, or Undo would seem to do
        // nothing.
        EXPECT_EQ(session->undoStack().size(), edited ? 1 : 0);
        EXPECT_EQ(session->canSave(), edited);
    }
}

TEST_F(ImageEditorSessionTest, DragsShowTheLiveRectangleOnlyOnALoadedImageOutsideASave)
{
    // This session has no file, so it stands for an image that has not loaded; neither the update
    // nor the finish of a drag may have an effect.
    auto loading = makeSession(std::nullopt);
    loading->appear();
    loading->updateDrag({5, 5}, {40, 40}, geometryAt());
    EXPECT_FALSE(loading->dragStart().has_value());
    loading->finishDrag({5, 5}, {40, 40}, geometryAt());
    EXPECT_TRUE(loading->undoStack().isEmpty());

    auto session = loadedSession();
    session->updateDrag({5, 5}, {40, 30}, geometryAt(2, 1));
    // At two view points per source pixel, (5, 5) becomes (2.5, 2.5) and (40, 30) becomes (20,
    // 15). The live rectangle is held in source pixels.
    EXPECT_EQ(session->dragStart(), QPointF(2.5, 2.5));
    EXPECT_EQ(session->dragEnd(), QPointF(20, 15));
    session->finishDrag({5, 5}, {40, 30}, geometryAt(2, 1));
    EXPECT_FALSE(session->dragEnd().has_value());
    ASSERT_EQ(session->recipe().annotations.size(), 1);

    // Drops the callback, so the save stays under way for the rest of the test.
    answerSave = [](auto) {};
    session->save();
    ASSERT_TRUE(session->saving());
    session->updateDrag({5, 5}, {60, 60}, geometryAt());
    EXPECT_FALSE(session->dragStart().has_value());
    session->finishDrag({5, 5}, {60, 60}, geometryAt());
    // Still the one mark from before the save: the recipe must not change while it is being saved.
    EXPECT_EQ(session->recipe().annotations.size(), 1);
    // Undo and Cancel are ignored during a save too, so neither is the mark removed nor does the
    // discard question appear.
    session->undoEdit();
    session->cancel();
    EXPECT_EQ(session->recipe().annotations.size(), 1);
    EXPECT_FALSE(session->discardPrompt());
}

TEST_F(ImageEditorSessionTest, UndoAndRedoWalkWholeRecipesAndANewEditDropsTheRedoList)
{
    auto session = loadedSession();
    session->setTool(ImageEditTool::rectangle);
    drag(*session, {10, 10}, {30, 30});
    drag(*session, {40, 40}, {60, 60});
    const ImageEditRecipe both = session->recipe();
    session->undoEdit();
    session->undoEdit();
    EXPECT_TRUE(session->recipe().annotations.isEmpty());
    EXPECT_FALSE(session->canUndo());
    // With all edits undone the recipe is empty again, and there is nothing to save even though
    // redo steps exist.
    EXPECT_FALSE(session->canSave());
    session->redoEdit();
    session->redoEdit();
    // The recipes are compared as a whole, so the order and the content of both marks must come
    // back.
    EXPECT_EQ(session->recipe(), both);
    EXPECT_FALSE(session->canRedo());

    // One mark stays and one goes to the redo list. The new drag adds a second mark, starting at
    // (5, 50), and the undone one can no longer be brought back.
    session->undoEdit();
    drag(*session, {5, 50}, {20, 70});
    EXPECT_FALSE(session->canRedo());
    ASSERT_EQ(session->recipe().annotations.size(), 2);
    EXPECT_EQ(session->recipe().annotations.at(1).start, QPointF(5, 50));

    // A second crop replaces the first; Undo brings the first back, and Clear Crop is undone the same way.
    session->setTool(ImageEditTool::crop);
    drag(*session, {0, 0}, {50, 50});
    drag(*session, {10, 10}, {20, 20});
    EXPECT_EQ(session->recipe().crop, QRectF(10, 10, 10, 10));
    session->undoEdit();
    EXPECT_EQ(session->recipe().crop, QRectF(0, 0, 50, 50));
    session->clearCrop();
    EXPECT_EQ(session->recipe().crop, std::nullopt);
    // Clearing the crop leaves the marks alone, as both live side by side in the recipe.
    EXPECT_EQ(session->recipe().annotations.size(), 2);
    session->undoEdit();
    EXPECT_EQ(session->recipe().crop, QRectF(0, 0, 50, 50));
}

TEST_F(ImageEditorSessionTest, CancelAsksOnlyWhileTheRecipeOnScreenHasEdits)
{
    // Made with onFinish, so closing is expected to raise finished and not dismissed.
    auto session = makeSession(pngOf(kWidth, kHeight), true);
    session->appear();
    ASSERT_TRUE(waitUntil([&] { return session->isLoaded(); }));
    session->setTool(ImageEditTool::arrow);
    drag(*session, {10, 10}, {50, 50});

    session->cancel();
    EXPECT_TRUE(session->discardPrompt());
    session->keepEditing();
    EXPECT_FALSE(session->discardPrompt());
    // Answering with Keep Editing changes neither the recipe nor the history, and the editor stays
    // open.
    EXPECT_EQ(session->recipe().annotations.size(), 1);
    EXPECT_EQ(session->undoStack().size(), 1);
    EXPECT_EQ(finished, 0);

    // Undone back to nothing: the history does not count.
    session->undoEdit();
    // A redo step still exists here, but the recipe on screen is empty, so Cancel closes without
    // asking.
    session->cancel();
    EXPECT_FALSE(session->discardPrompt());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(saves.isEmpty());

    // A session without onFinish closes through dismiss instead. Here Cancel only asks, and
    // discardEdits() then closes without saving.
    auto sheet = loadedSession();
    sheet->setTool(ImageEditTool::arrow);
    drag(*sheet, {10, 10}, {50, 50});
    sheet->cancel();
    sheet->discardEdits();
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(saves.isEmpty());
}

TEST_F(ImageEditorSessionTest, AFailedSaveKeepsEverythingAndAnotherSaveClosesTheEditor)
{
    auto session = loadedSession();
    session->setTool(ImageEditTool::text);
    session->setAnnotationText(u"label"_s);
    // With the text tool a click is enough, so from and to are the same point. Together with the
    // crop below this makes two undo steps.
    drag(*session, {10, 10}, {10, 10});
    session->setTool(ImageEditTool::crop);
    drag(*session, {0, 0}, {60, 60});
    const ImageEditRecipe recipe = session->recipe();

    // Answers from inside save(), so the failure has already been handled when save() returns and
    // no waiting is needed.
    answerSave = [](std::function<void(std::exception_ptr)> done) {
        done(std::make_exception_ptr(ImageEditError(ImageEditError::Code::staleRevision)));
    };
    session->save();
    EXPECT_FALSE(session->saving());
    EXPECT_EQ(session->error(), u"This image changed or was moved to Trash. Reopen it before editing."_s);
    EXPECT_EQ(session->recipe(), recipe);
    // After a failure the edits, history, tool and text are as before, so the user can simply save
    // again.
    EXPECT_EQ(session->undoStack().size(), 2);
    EXPECT_EQ(session->tool(), ImageEditTool::crop);
    EXPECT_EQ(session->annotationText(), u"label"_s);
    EXPECT_TRUE(session->canSave());
    EXPECT_EQ(dismissed, 0);

    // Keeps the callback so the test can look at the session during the save and then end it by
    // hand.
    std::function<void(std::exception_ptr)> pending;
    answerSave = [&](std::function<void(std::exception_ptr)> done) { pending = std::move(done); };
    session->save();
    EXPECT_TRUE(session->saving());
    EXPECT_FALSE(session->canSave());
    EXPECT_FALSE(session->canUndo());
    // The message of the first failure stays while the second save runs and is cleared when that
    // save succeeds.
    EXPECT_TRUE(session->error().has_value());
    // A null pointer is the answer for success, which closes the editor.
    pending(nullptr);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(session->error().has_value());
    ASSERT_EQ(saves.size(), 2);
    EXPECT_EQ(saves.at(0), recipe);
    // The second attempt sends the same recipe as the first, so the failure lost nothing.
    EXPECT_EQ(saves.at(1), recipe);
}

TEST_F(ImageEditorSessionTest, AFileThatDoesNotDecodeLeavesNothingToEdit)
{
    // The file exists but its bytes are no image, so the test waits for the error; isLoaded()
    // would never turn true.
    auto session = makeSession(QByteArray("not an image at all"));
    session->appear();
    ASSERT_TRUE(waitUntil([&] { return session->error().has_value(); }));
    EXPECT_EQ(session->error(), u"The file is incomplete or could not be decoded as an image."_s);
    EXPECT_FALSE(session->isLoaded());
    EXPECT_FALSE(session->preview().has_value());
    // The drag is ignored as before loading, so there is no edit, and Cancel below closes without
    // a question.
    drag(*session, {10, 10}, {50, 50});
    EXPECT_FALSE(session->canSave());
    session->cancel();
    EXPECT_EQ(dismissed, 1);
}

TEST_F(ImageEditorSessionTest, OnlyTheNewestRenderIsShownAndAFailedOneKeepsTheLastPicture)
{
    auto session = loadedSession();
    drag(*session, {0, 0}, {20, 20});
    // Waits until the mark over pixel (5, 5) is visible, so the colour coming back later proves
    // that a newer render was shown.
    ASSERT_TRUE(
        waitUntil([&] { return session->preview() && session->preview()->pixel(5, 5) != kBackground; }));

    // The render of one mark is held until the render of none has been shown.
    auto held = std::make_shared<QSemaphore>();
    // The number of marks picks the outcome: none renders normally, one waits for the semaphore,
    // two fail. The wait must not happen on the test's own thread, which is the one that later
    // releases it.
    session->setRenderer([held](QByteArrayView bytes, const ImageEditRecipe& recipe) {
        if (recipe.annotations.size() == 1)
            held->acquire();
        if (recipe.annotations.size() == 2)
            throw ImageEditError(ImageEditError::Code::invalidGeometry);
        return ImageRenderer::render(bytes, recipe);
    });
    // The session goes from one mark to two, then back to one and to none. The last render must be
    // shown although the one for a single mark may still be held.
    drag(*session, {40, 40}, {60, 60});
    session->undoEdit();
    session->undoEdit();
    ASSERT_TRUE(waitUntil([&] { return session->preview()->pixel(5, 5) == kBackground; }));
    // Lets the older render finish. The wait below is meant to time out: within a second its
    // marked picture must not replace the newer one.
    held->release();
    EXPECT_FALSE(
        waitUntil([&] { return session->preview()->pixel(5, 5) != kBackground; }, std::chrono::seconds(1)));

    // The two-mark render fails: its message shows, the last picture stays.
    session->redoEdit();
    session->redoEdit();
    // The first redo asks for another render of one mark, which needs a permit of its own.
    held->release();
    ASSERT_TRUE(waitUntil([&] { return session->error().has_value(); }));
    EXPECT_EQ(session->error(), u"Choose an edit or crop within the image."_s);
    // A failed render reports its error but does not empty the preview.
    EXPECT_TRUE(session->preview().has_value());
}

TEST_F(ImageEditorSessionTest, HoldsTheQuitGuardWhileOnScreen)
{
    const QString text = u"Save or close the screenshot editor before quitting."_s;
    auto session = makeSession();
    session->appear();
    // A second appear() must not register the operation again, which the single entry below shows.
    session->appear();
    EXPECT_EQ(activity.operations().values(), QStringList{text});
    EXPECT_EQ(activity.requestQuit(), text);
    // Leaving the screen releases the guard, so the next quit request is granted.
    session->disappear();
    EXPECT_TRUE(activity.operations().isEmpty());

    EXPECT_EQ(activity.requestQuit(), std::nullopt);
    // Appears after a quit was granted: it gets no token and registers no operation, so it cannot
    // hold up the quit under way.
    auto late = makeSession();
    late->appear();
    EXPECT_FALSE(late->activityToken().has_value());
    EXPECT_TRUE(activity.operations().isEmpty());
    // Withdraws the granted quit, so the activity is not left in its quitting state.
    activity.cancelQuit();
}

} // namespace
} // namespace tessary::test
