/*
 * Drives the screenshot editor's window with mouse and key events over an image stored in a
 * library, then checks the recipe it builds, the pixels it saves and what the clipboard holds. A
 * test calls openLibrary, which stores the capture and starts the model, and then openEditor,
 * whose save callback hands the recipe to that model. Tool clicks and drags change the session's
 * recipe, and the saved file is compared with what ImageRenderer makes of the untouched original
 * bytes. Work that ends later is waited for with waitUntil before the next step builds on it. A
 * second fixture fills a small file system to make a save fail.
 */
#include "app/capture/ClipboardPrograms.h"
#include "app/editor/ImageEditorCanvas.h"
#include "app/editor/ImageEditorSheet.h"
#include "app/editor/ImageEditorView.h"
#include "app/model/LibraryModelFixture.h"
#include "app/shell/QuitFlow.h"
#include "core/capture/ClipboardService.h"
#include "core/editing/ImageRenderer.h"
#include "core/image/ImageCodec.h"
#include "platform/qt/SystemClipboard.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

// All drags below are given in these source pixels; the furthest reaches 180 across and 140 down,
// so a smaller picture would no longer hold them.
constexpr int kCaptureWidth = 200;
constexpr int kCaptureHeight = 150;

// A file that cannot be opened reads as empty bytes, so it shows up as a failed comparison with
// the original.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A button's text as shown: "&&" is one ampersand, a single one marks the mnemonic and is not drawn.
QString shownText(const QAbstractButton* button)
{
    QString shown;
    const QString text = button->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // In "Save && Copy" the first ampersand is skipped and the second appended. One that ends
        // the text has nothing after it to step to and is kept, which also keeps the index in
        // range.
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    return shown;
}

// Two PNG files of one picture may differ in their bytes, so pictures are compared decoded, and in
// one format because QImage's comparison looks at the format too.
QImage pixelsOf(const QByteArray& bytes)
{
    return ImageCodec::decode(bytes).convertToFormat(QImage::Format_ARGB32);
}

// The editor over a capture of the real library, saving through the model into the real clipboard.
class ImageEditorWindowTest : public LibraryModelFixture {
protected:
    // Members are destroyed in reverse order: the sheet goes first, while the clipboard and the
    // model that its save callback uses still exist.
    std::unique_ptr<LibraryModel> model;
    SystemClipboard clipboard;
    StoredImage capture;
    // The PNG exactly as stored. It is the input for the expected rendering and the proof that the
    // capture's own file was not rewritten.
    QByteArray original;
    std::unique_ptr<ImageEditorSheet> sheet;

    // Has to run before openEditor, which dereferences the model's item for this capture. The
    // image is stored before the model is made and started, so the model finds it there.
    void openLibrary()
    {
        original = images::pngOf(images::distinctPixels(kCaptureWidth, kCaptureHeight));
        capture = seed().saveImage(original, u"png"_s, kStart, std::nullopt);
        markRecognised();
        model = makeModel();
        start(*model);
    }

    void openEditor()
    {
        // The callback below keeps its own copy of this item, so a save names the revision that
        // was opened, whatever the library holds by then.
        const LibraryItem item = *model->item(capture.id);
        sheet = std::make_unique<ImageEditorSheet>(
            ImageEditorSession::Inputs{
                .item = item,
                .onSave =
                    [this, item](const ImageEditRecipe& recipe,
                                 std::function<void(std::exception_ptr)> done) {
                        // The session's callback is moved on to the model, so the outcome of the
                        // save, an error included, reaches the editor from there.
                        model->editedRevisions().saveEditedImage(item, recipe, clipboard, std::move(done));
                    },
            },
            activity);
        sheet->show();
        sheet->activateWindow();
        // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        ASSERT_TRUE(waitUntil([&] { return session().isLoaded(); }));
    }

    // These three reach through the sheet, so they may be used only after openEditor.
    ImageEditorView& view() const { return *sheet->view(); }
    ImageEditorSession& session() const { return view().session(); }
    const ImageEditorView::Parts& parts() const { return view().parts(); }

    // Compares the button's raw text, mnemonic marks included. A name that matches no button
    // clicks nothing, and the check at the end then fails unless that tool was chosen already.
    void chooseTool(const QString& name)
    {
        for (QAbstractButton* button : parts().tools->buttons()) {
            if (button->text() == name)
                QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_EQ(imageEditToolTitle(session().tool()), name);
    }

    // Drags with the mouse between two places of the picture given in source pixels; answers the source
    // points the pointer actually went down and up at (the pointer moves by whole points).
    std::pair<QPointF, QPointF> dragOn(QPointF from, QPointF to)
    {
        ImageCanvasArea* area = parts().canvas->imageArea();
        QWidget* viewport = area->viewport();
        // Frame and scale are read once, before the press, so both ends of the drag are converted
        // by the same geometry.
        const QRectF frame = area->imageFrame();
        const ImageViewportGeometry geometry = parts().canvas->viewportGeometry();
        // With the frame's corner at (40, 30) and a scale of 1.5, source point (21, 20) falls at
        // (71.5, 60) and is rounded to (72, 60).
        const QPoint down = (frame.topLeft() + from * geometry.scale()).toPoint();
        const QPoint up = (frame.topLeft() + to * geometry.scale()).toPoint();
        QTest::mousePress(viewport, Qt::LeftButton, {}, down);
        // The stop halfway gives the editor a drag to extend before its end. When both places are
        // the same, all four events hit one point and the drag is a click.
        QTest::mouseMove(viewport, (down + up) / 2);
        QTest::mouseMove(viewport, up);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, up);
        // In the example above (72, 60) goes back to about (21.33, 20) and not (21, 20), which is
        // why tests compare recipes with these answers and not with the points they asked for.
        return {geometry.imagePoint(QPointF(down) - frame.topLeft()),
                geometry.imagePoint(QPointF(up) - frame.topLeft())};
    }

    // A key typed in the editor's window, which is made the active one first (an alert may have been).
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        // The cast selects the overload that takes a key code; a plain int would be converted to a
        // character.
        QTest::keyClick(sheet.get(), Qt::Key(key), modifiers);
    }
};

TEST_F(ImageEditorWindowTest, DrawsUndoesRedoesCropsAndSavesACopiedRevisionWhilstTheOriginalStays)
{
    openLibrary();
    openEditor();
    EXPECT_EQ(parts().title->text(), u"Edit screenshot"_s);
    EXPECT_FALSE(parts().save->isEnabled());
    EXPECT_EQ(shownText(parts().save), u"Save & Copy"_s);
    EXPECT_FALSE(parts().text->isVisible());
    using Kind = ImageAnnotation::Kind;

    chooseTool(u"Rectangle"_s);
    const auto [rectFrom, rectTo] = dragOn({20, 20}, {80, 60});
    chooseTool(u"Arrow"_s);
    const auto [arrowFrom, arrowTo] = dragOn({100, 30}, {160, 90});
    chooseTool(u"Text"_s);
    ASSERT_TRUE(parts().text->isVisible());
    // The words are typed first; the click that follows places them, so this annotation's two
    // points are the same.
    QTest::keyClicks(parts().text, u"Hello"_s);
    const auto [textAt, textEnd] = dragOn({30, 100}, {30, 100});
    chooseTool(u"Redact"_s);
    EXPECT_FALSE(parts().text->isVisible());
    dragOn({120, 100}, {180, 140});
    // In order: rectangle, arrow, text and redaction. Undo takes them off from the end.
    ASSERT_EQ(session().recipe().annotations.size(), 4);
    EXPECT_EQ(session().recipe().annotations.at(3).text, u"Hello"_s);

    // A shortcut presses its button briefly; each is waited for before the next.
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return session().recipe().annotations.size() == 3; }));
    // The first undo took the redaction away; this one takes the text, and the redo after it
    // brings the text back.
    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return session().recipe().annotations.size() == 2; }));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return session().recipe().annotations.size() == 3; }));
    // The redaction is still undone, so there is one more step to redo.
    EXPECT_TRUE(parts().redo->isEnabled());

    chooseTool(u"Crop"_s);
    const auto [cropFrom, cropTo] = dragOn({10, 10}, {170, 130});
    EXPECT_TRUE(parts().clearCrop->isVisible());
    // The crop is a new edit and drops what could be redone: the redaction cannot come back.
    EXPECT_FALSE(parts().redo->isEnabled());

    const ImageEditRecipe expected{
        .annotations = {ImageAnnotation{Kind::rectangle, rectFrom, rectTo, {}},
                        ImageAnnotation{Kind::arrow, arrowFrom, arrowTo, {}},
                        ImageAnnotation{Kind::text, textAt, textEnd, u"Hello"_s}},
        .crop = QRectF(cropFrom, cropTo).normalized(),
    };
    EXPECT_EQ(session().recipe(), expected);
    ASSERT_TRUE(parts().save->isEnabled());

    key(Qt::Key_Return);
    // Return has started the save. The sheet hides only once that has succeeded, so the library
    // can be read from here on.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    const StoredImage saved = *seed().loadImage(capture.id);
    // The edit is stored under the same image ID as a new revision with a file of its own, so
    // loading by the capture's ID now answers with the edited picture.
    EXPECT_NE(saved.revisionID, capture.revisionID);
    EXPECT_NE(saved.url, capture.url);
    const QImage revision = pixelsOf(readFile(saved.url));
    const QImage rendered = pixelsOf(ImageRenderer::render(original, expected));
    // The crop was dragged from 10 to 170 and from 10 to 130, which leaves 160 × 120 pixels.
    EXPECT_EQ(revision.size(), QSize(160, 120));
    EXPECT_TRUE(revision == rendered);

    const std::optional<QByteArray> pasted = xclip::paste(ClipboardService::pngType);
    ASSERT_TRUE(pasted.has_value());
    EXPECT_TRUE(pixelsOf(*pasted) == revision);
    EXPECT_EQ(model->feedback().status(), u"Edited image saved & copied"_s);
    EXPECT_EQ(readFile(capture.url), original);
    // The edit added a revision and not another item, so the selection stays on the same ID.
    EXPECT_EQ(model->selection().selectedID(), capture.id);
    EXPECT_EQ(model->item(capture.id)->revisionID, saved.revisionID);
    // An open editor is registered as an operation that holds off quitting; a finished one must
    // leave none behind.
    EXPECT_TRUE(activity.operations().isEmpty());
}

// The text field comes and goes with the Text tool in a place kept for it: the picture under the pointer
// neither moves nor changes its scale.
TEST_F(ImageEditorWindowTest, PickingAndLeavingTheTextToolLeavesTheCanvasAsItIs)
{
    openLibrary();
    openEditor();
    // Ten rounds and not one, because handling one layout event can post another.
    const auto settle = [] {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    };
    settle();
    const QRect canvas = parts().canvas->geometry();
    const QRectF frame = parts().canvas->imageArea()->imageFrame();
    // Text brings the field and Rectangle takes it away, so both changes are measured against the
    // same starting geometry.
    for (const QString& tool : {u"Text"_s, u"Rectangle"_s}) {
        chooseTool(tool);
        settle();
        EXPECT_EQ(parts().text->isVisible(), tool == u"Text"_s);
        EXPECT_EQ(parts().canvas->geometry(), canvas) << tool.toStdString();
        EXPECT_EQ(parts().canvas->imageArea()->imageFrame(), frame) << tool.toStdString();
    }
}

TEST_F(ImageEditorWindowTest, ShortDragsDrawNothingCancelAsksAndAnOpenEditorRefusesToQuit)
{
    openLibrary();
    openEditor();
    chooseTool(u"Arrow"_s);
    // One pixel long, too short for an arrow.
    dragOn({50, 50}, {51, 50});
    chooseTool(u"Rectangle"_s);
    // 40 pixels wide but with no height, so the rectangle has no area.
    dragOn({50, 50}, {90, 50});
    EXPECT_TRUE(session().recipe().annotations.isEmpty());
    EXPECT_FALSE(parts().undo->isEnabled());
    EXPECT_FALSE(parts().save->isEnabled());

    // Without edits Escape would close at once; with one it asks.
    dragOn({50, 50}, {90, 80});
    // The Rectangle tool is still chosen, and 40 × 30 pixels are enough to be kept.
    ASSERT_EQ(session().recipe().annotations.size(), 1);
    key(Qt::Key_Escape);
    // There is no alert until the key has been handled, so the pointer is tested before its
    // visibility.
    ASSERT_TRUE(waitUntil([&] { return view().discardAlert() && view().discardAlert()->isVisible(); }));
    QMessageBox* alert = view().discardAlert();
    EXPECT_EQ(alert->text(), u"Discard unsaved edits?"_s);
    // The question is the alert's text; its title bar carries only the program's name, which fits.
    EXPECT_EQ(alert->windowTitle(), u"Tessary"_s);
    EXPECT_EQ(alert->informativeText(), u"Your original screenshot will be kept."_s);
    QStringList buttons;
    for (QAbstractButton* button : alert->buttons())
        buttons.append(button->text());
    // The order of a message box's buttons depends on the platform's style, so they are compared
    // sorted.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{u"Discard Edits"_s, u"Keep Editing"_s}));
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == u"Keep Editing"_s)
            QTest::mouseClick(button, Qt::LeftButton);
    }
    // The view lets go of the alert once it is answered, so the pointer taken above must not be
    // used after this; the next Escape is checked through discardAlert() again.
    ASSERT_TRUE(waitUntil([&] { return !view().discardAlert(); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(session().recipe().annotations.size(), 1);

    // The window's own close is refused while there are edits.
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());

    QuitFlow flow({.activity = activity, .model = *model});
    QString refusal;
    // requestQuit does not return until its message box is answered, so the answer is queued
    // beforehand. The timer fires inside the box's own event loop, notes the text and clicks the
    // first button.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        refusal = box->informativeText();
        box->buttons().constFirst()->click();
    });
    EXPECT_EQ(flow.requestQuit(), QuitFlow::Reply::cancel);
    EXPECT_TRUE(refusal.startsWith(u"Save or close the screenshot editor before quitting."_s))
        << refusal.toStdString();
    // A refused quit leaves the application running as before, so the editor can still be used
    // below.
    EXPECT_FALSE(activity.isTerminating());

    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return view().discardAlert() && view().discardAlert()->isVisible(); }));
    for (QAbstractButton* button : view().discardAlert()->buttons()) {
        if (button->text() == u"Discard Edits"_s)
            QTest::mouseClick(button, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_TRUE(activity.operations().isEmpty());
    // Discarding stores nothing: the library still answers with the first revision.
    EXPECT_EQ(seed().loadImage(capture.id)->revisionID, capture.revisionID);
}

// The library on a small file system of its own, filled up while the editor is open.
class ImageEditorFullDiskTest : public ImageEditorWindowTest {
protected:
    QString mountPoint;

    void SetUp() override
    {
        mountPoint = folder.file(u"Pictures"_s);
        QDir().mkpath(mountPoint);
        // Mounting needs rights that a test run may not have. A skip here leaves out the test's
        // body, but TearDown still runs.
        if (::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=8m") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        mounted = true;
    }
    void TearDown() override
    {
        // The sheet goes before the model its callback uses, and both go before the file system is
        // taken away.
        sheet.reset();
        model.reset();
        // MNT_DETACH takes the mount out of the folder at once even if a file on it is still open;
        // the memory is freed when the last one closes.
        if (mounted)
            ::umount2(mountPoint.toLocal8Bit().constData(), MNT_DETACH);
    }

    // Set only after the mount has succeeded, so TearDown does not unmount a path that was never
    // mounted.
    bool mounted = false;
};

TEST_F(ImageEditorFullDiskTest, AFullDiskShowsTheErrorKeepsEveryMarkAndARetrySucceedsOnceThereIsSpace)
{
    openLibrary();
    openEditor();
    // No tool is chosen first, so this relies on the editor opening with one that draws; the count
    // below checks that it did.
    dragOn({20, 20}, {120, 90});
    chooseTool(u"Crop"_s);
    dragOn({0, 0}, {150, 120});
    const ImageEditRecipe recipe = session().recipe();
    ASSERT_EQ(recipe.annotations.size(), 1);

    // Fill the file system until it refuses another byte.
    const QString filler = mountPoint + u"/filler"_s;
    {
        QFile file(filler);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        // QFile may buffer a write and report it as done; the flush makes a full disk show at
        // once. With 64 KiB a round, 8 MiB are used up after at most 128 rounds.
        while (file.write(block) == block.size() && file.flush()) {
        }
    }
    QTest::mouseClick(parts().save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !session().saving(); }));
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(parts().error->isVisible());
    EXPECT_EQ(parts().error->text(), u"There is not enough free disk space to complete this operation."_s);
    EXPECT_EQ(parts().error->palette().color(QPalette::WindowText), QColor(215, 0, 21));
    EXPECT_EQ(session().recipe(), recipe);
    // One step for the mark and one for the crop: the failed save has taken neither from the undo
    // stack.
    EXPECT_EQ(session().undoStack().size(), 2);
    EXPECT_EQ(shownText(parts().save), u"Save & Copy"_s);
    EXPECT_TRUE(parts().save->isEnabled());
    EXPECT_EQ(seed().loadImage(capture.id)->revisionID, capture.revisionID);

    // Freeing the space is all that changes. The same session saves the same recipe without being
    // opened again.
    ASSERT_TRUE(QFile::remove(filler));
    QTest::mouseClick(parts().save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    // With the sheet hidden, isVisible() would be false in any case; isVisibleTo asks whether the
    // error would show if the sheet did.
    EXPECT_FALSE(parts().error->isVisibleTo(sheet.get()));
    const StoredImage saved = *seed().loadImage(capture.id);
    EXPECT_NE(saved.revisionID, capture.revisionID);
    EXPECT_TRUE(pixelsOf(readFile(saved.url)) == pixelsOf(ImageRenderer::render(original, recipe)));
    EXPECT_EQ(model->feedback().status(), u"Edited image saved & copied"_s);
}

} // namespace
} // namespace tessary::test
