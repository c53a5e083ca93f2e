/*
 * Checks the ways into the image editor from the library window: a sheet that opens for the item
 * named on the model, and editing inside the viewer, asked for by the inspector. The tests follow
 * an edit through to its end, by cancelling, keeping on or saving, and check that the editing
 * item, the quit guard and the stored revision follow. Sheets, loading and saving are finished by
 * the event loop, so each step waits for its visible result before the next one. Most of the setup
 * is in openOnCapture(), which stores a capture before the window is shown.
 */
#include "app/editor/ImageEditorSheet.h"
#include "app/editor/ImageEditorView.h"
#include "app/inspector/ScreenshotInspectorView.h"
#include "app/library/LibraryWindowFixture.h"
#include "app/viewer/ResizableViewerSheet.h"
#include "app/viewer/ScreenshotViewerView.h"
#include "support/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

class EditorOpeningsTest : public LibraryWindowFixture {
protected:
    StoredImage capture;

    void openOnCapture()
    {
        capture = seed().saveImage(pngOf(120, 90), u"png"_s, kStart, std::nullopt);
        open();
        showWindow();
    }

    static ScreenshotViewerView* openViewer()
    {
        // The viewer is a top-level window of its own, so it is looked for among the application's
        // windows. Hidden sheets are skipped, and null means that no viewer is showing, which lets
        // the tests wait on this method.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* sheet = qobject_cast<ResizableViewerSheet*>(widget);
            if (sheet && sheet->isVisible())
                return qobject_cast<ScreenshotViewerView*>(sheet->content());
        }
        return nullptr;
    }

    // A redaction over the middle of the picture, through the session's drag handlers.
    static void redactMiddle(ImageEditorSession& session)
    {
        // At zoom 1 and display scale 1 a view point is a source pixel, so the drag below covers
        // 60 × 30 pixels from (30, 30) of the 120 × 90 picture. No tool is set here: the drag uses
        // the session's current one.
        const ImageViewportGeometry geometry(QSizeF(120, 90), 1.0, QSizeF(400, 300), 1);
        // A drag before the image has loaded is ignored. A failed ASSERT leaves this helper but
        // not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return session.isLoaded(); }));
        session.updateDrag({30, 30}, {90, 60}, geometry);
        session.finishDrag({30, 30}, {90, 60}, geometry);
        ASSERT_TRUE(session.hasEdits());
    }

    // A key typed where the user types it: into the active window once the focus has reached the widget
    // (on a loaded machine the window may turn active before it places its focus).
    void typeInto(QWidget* widget, Qt::Key key)
    {
        widget->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(widget->window()));
        ASSERT_TRUE(waitUntil([&] {
            const QWidget* focus = QApplication::focusWidget();
            // A child of the widget may hold the focus, as the editor need not take it itself.
            return focus && (focus == widget || widget->isAncestorOf(focus));
        })) << "the focus never reached the editor";
        QTest::keyClick(widget->window(), key);
    }
};

TEST_F(EditorOpeningsTest, TheCaptureNamedForEditingOpensInASheetThatSavesAndThenClearsTheName)
{
    openOnCapture();
    // Naming the item on the model is the whole request; the window reacts to it and shows the
    // sheet.
    model->setEditingItem(model->item(capture.id));
    ASSERT_TRUE(waitUntil([&] { return window->editorSheet() && window->editorSheet()->isVisible(); }));
    ImageEditorView* view = window->editorSheet()->view();
    EXPECT_EQ(view->parts().title->text(), u"Edit screenshot"_s);
    // While the sheet is open the editor counts as a running operation, which is what makes a quit
    // wait.
    EXPECT_EQ(activity.operations().values(),
              QStringList{u"Save or close the screenshot editor before quitting."_s});

    // Cancel without edits closes at once.
    QTest::mouseClick(view->parts().cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window->editorSheet(); }));
    // The name is cleared when the sheet closes, so naming the same capture again below opens a
    // new sheet.
    EXPECT_EQ(model->editingItem(), std::nullopt);
    EXPECT_TRUE(activity.operations().isEmpty());

    model->setEditingItem(model->item(capture.id));
    ASSERT_TRUE(waitUntil([&] { return window->editorSheet() && window->editorSheet()->isVisible(); }));
    // Taken again from the new sheet, since the earlier view belonged to the one that closed.
    view = window->editorSheet()->view();
    // Save needs an edit: a session with an empty recipe cannot be saved.
    redactMiddle(view->session());
    QTest::mouseClick(view->parts().save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window->editorSheet(); }));
    EXPECT_EQ(model->editingItem(), std::nullopt);
    EXPECT_NE(seed().loadImage(capture.id)->revisionID, capture.revisionID);
    EXPECT_EQ(model->feedback().status(), u"Edited image saved & copied"_s);
}

TEST_F(EditorOpeningsTest, ACaptureNamedBeforeTheWindowExistsOpensOnceItDoes)
{
    // The steps of openOnCapture() are written out here so that the item can be named between
    // open() and showWindow(). The window has to pick up a name that was set earlier, not just
    // later changes.
    capture = seed().saveImage(pngOf(120, 90), u"png"_s, kStart, std::nullopt);
    open();
    model->setEditingItem(model->item(capture.id));
    showWindow();
    ASSERT_TRUE(waitUntil([&] { return window->editorSheet() && window->editorSheet()->isVisible(); }));
    EXPECT_EQ(window->editorSheet()->view()->session().item().id, capture.id);
}

TEST_F(EditorOpeningsTest, TheInspectorOpensTheViewerEditingAndTheViewerEditsInPlaceOfTheImage)
{
    openOnCapture();
    // Sends the inspector's signal directly, in place of a click in the inspector.
    emit window->inspector()->editRequested(*model->item(capture.id));
    ASSERT_TRUE(waitUntil([&] { return openViewer() != nullptr; }));
    ScreenshotViewerView* viewer = openViewer();
    ASSERT_TRUE(viewer->editingItem().has_value());
    // While editing, the viewer's media part is the editor itself; the cast gives null if anything
    // else is shown there.
    auto* editor = qobject_cast<ImageEditorView*>(viewer->parts().media);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->parts().title->text(), u"Editing"_s);
    EXPECT_EQ(viewer->parts().statusLeft->text(), u"Editing a new version \u00B7 Original retained"_s);
    // The viewer can neither be closed nor moved to another item during an edit, so the edit has
    // to be ended first.
    EXPECT_FALSE(viewer->parts().close->isEnabled());
    EXPECT_FALSE(viewer->navigate(1));

    // Escape reaches the editor's Cancel, which without edits leaves editing, not the viewer.
    typeInto(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !viewer->editingItem().has_value(); }));
    // The same viewer must still be showing, not a new one opened in its place.
    EXPECT_TRUE(openViewer() == viewer);
    EXPECT_EQ(viewer->pane(), ScreenshotViewerView::Pane::image);

    ASSERT_TRUE(viewer->parts().edit->isEnabled());
    QTest::mouseClick(viewer->parts().edit, Qt::LeftButton);
    // Read again, since this is a second round of editing and the pointer from the first must not
    // be reused.
    editor = qobject_cast<ImageEditorView*>(viewer->parts().media);
    ASSERT_NE(editor, nullptr);
    redactMiddle(editor->session());

    // With edits, Escape asks and the viewer stays.
    typeInto(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return editor->discardAlert() && editor->discardAlert()->isVisible(); }));
    // The button is found by its text, so a change of that wording leaves the alert open and the
    // wait below fails.
    for (QAbstractButton* button : editor->discardAlert()->buttons()) {
        if (button->text() == u"Keep Editing"_s)
            QTest::mouseClick(button, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return !editor->discardAlert(); }));
    EXPECT_TRUE(openViewer() == viewer);

    QTest::mouseClick(editor->parts().save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !viewer->editingItem().has_value(); }));
    // In the viewer the message appears in its own status line, besides being kept as the saved
    // message.
    EXPECT_EQ(viewer->savedMessage(), u"Edited image saved & copied"_s);
    EXPECT_EQ(viewer->parts().statusLeft->text(), u"Edited image saved & copied"_s);
    EXPECT_EQ(viewer->pane(), ScreenshotViewerView::Pane::image);
    // The model's item must already carry the new revision once editing has ended.
    EXPECT_NE(model->item(capture.id)->revisionID, capture.revisionID);
    EXPECT_TRUE(activity.operations().isEmpty());
    // click() does nothing on a disabled button, so closing here relies on the edit having ended.
    viewer->parts().close->click();
}

} // namespace
} // namespace tessary::test
