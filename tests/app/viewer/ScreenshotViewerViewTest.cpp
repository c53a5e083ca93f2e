/*
 * Runs the whole viewer over a model of a real library in a temporary folder and works it as a
 * user would, with keys, buttons and changes to the model. A test that needs captures adds them
 * first, then calls openModel, which notes their order, and then openViewer, which opens the sheet
 * over a small window. Captures are addressed by their place in that noted order. The tests follow
 * what the view passes on: the shown capture, its position text, the kind of media pane, the
 * library's selection and the id reported on closing.
 */
#include "app/viewer/ScreenshotViewerView.h"

#include "app/inspector/CaptureNotesEditor.h"
#include "app/inspector/ScreenshotInspectorView.h"
#include "app/media/RecordingPlayer.h"
#include "app/model/LibraryModelFixture.h"
#include "app/viewer/ScreenshotFullImageView.h"
#include "app/viewer/ViewerPlaceholder.h"
#include "app/viewer/ZoomableImageCanvas.h"
#include "core/image/ImageFile.h"
#include "platform/common/Error.h"
#include "platform/qt/SystemClipboard.h"
#include "support/QtPrinting.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;

namespace {

// A viewer sheet over a window of its own, on a model of a real library in a temporary folder.
class ScreenshotViewerViewTest : public LibraryModelFixture {
protected:
    void TearDown() override
    {
        // The view inside the sheet works on the model, so the sheet has to go first. The QPointer
        // is null if a test has closed it already, and deleting null does nothing.
        delete sheet;
        model.reset();
    }

    // Seven captures a minute apart, "Capture 1" the newest; the model lists them newest first.
    void addSevenCaptures()
    {
        // Capture 1 lies 60 seconds before kStart and Capture 7 lies 420, so listed[2] is Capture
        // 3 and its position reads 3 of 7.
        for (int i = 1; i <= 7; ++i)
            addCapture(kStart + -60.0 * i, QStringLiteral("Capture %1").arg(i));
    }

    void openModel()
    {
        markRecognised();
        model = makeModel();
        start(*model);
        model->ocrQueue().stop();
        // A snapshot that later changes do not touch: after a capture is trashed, its id can still
        // be read from here.
        listed = idsOf(model->visibleItems());
    }

    // Without ids the viewer browses the whole list. It may be called again in the same test, but
    // only once the previous sheet is gone, since view and sheet are overwritten and TearDown
    // deletes just the last one.
    void openViewer(const QString& startID, std::optional<QList<QString>> ids = std::nullopt)
    {
        window.resize(400, 300);
        window.show();
        view = openScreenshotViewer(model->viewParts(), clipboard, ids.value_or(listed), startID, &window);
        sheet = view->window();
        // No context object is given, so the connection lasts as long as the view does; TearDown
        // ends it before the members it writes to are destroyed.
        QObject::connect(view, &ScreenshotViewerView::closed,
                         [this](const QString& id) { closedWith.append(id); });
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    }

    // A key as the application delivers it: to the focused widget of the active window.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }

    QString position() const { return view->parts().position->text(); }
    QString shownTitle() const { return view->parts().title->text(); }

    // Null while a recording or a placeholder is shown. The media widget is looked up at each
    // call, so a pane replaced by a move is not held on to.
    ScreenshotFullImageView* imagePane() const
    {
        return qobject_cast<ScreenshotFullImageView*>(view->parts().media);
    }

    SystemClipboard clipboard;
    std::unique_ptr<LibraryModel> model;
    QList<QString> listed;
    QWidget window;
    QPointer<ScreenshotViewerView> view;
    QPointer<QWidget> sheet;
    QList<QString> closedWith;
};

TEST_F(ScreenshotViewerViewTest, BrowsesTheListedCapturesAndStopsAtBothEnds)
{
    addSevenCaptures();
    openModel();
    ASSERT_EQ(listed.size(), 7);
    openViewer(listed[2]);
    EXPECT_EQ(position(), QStringLiteral("3 of 7"));
    EXPECT_EQ(shownTitle(), QStringLiteral("Capture 3"));
    EXPECT_EQ(view->parts().detail->text(), QStringLiteral("6 \u00D7 4 pixels \u00B7 PNG"));

    press(Qt::Key_Right);
    EXPECT_EQ(position(), QStringLiteral("4 of 7"));
    EXPECT_EQ(view->currentID(), listed[3]);
    EXPECT_EQ(shownTitle(), QStringLiteral("Capture 4"));
    ASSERT_NE(imagePane(), nullptr);
    EXPECT_EQ(imagePane()->item().id, listed[3]);

    // Past the last capture nothing wraps round to the first.
    for (int i = 0; i < 6; ++i)
        press(Qt::Key_Right);
    // Three of the six presses reach the end from 4 of 7 and three are spare; wrapping round would
    // have ended at 3 of 7.
    EXPECT_EQ(position(), QStringLiteral("7 of 7"));
    EXPECT_EQ(view->currentID(), listed[6]);
    EXPECT_FALSE(view->parts().next->isEnabled());
    EXPECT_TRUE(view->parts().previous->isEnabled());
    EXPECT_FALSE(view->navigate(1));

    view->parts().previous->click();
    EXPECT_EQ(position(), QStringLiteral("6 of 7"));
    for (int i = 0; i < 9; ++i)
        press(Qt::Key_Left);
    // Five presses are needed from 6 of 7; the other four must not run past the first.
    EXPECT_EQ(position(), QStringLiteral("1 of 7"));
    EXPECT_EQ(view->currentID(), listed[0]);
    EXPECT_FALSE(view->parts().previous->isEnabled());
    EXPECT_TRUE(view->parts().next->isEnabled());
    EXPECT_FALSE(view->navigate(-1));
}

TEST_F(ScreenshotViewerViewTest, MovingOnReturnsTheCanvasToFit)
{
    addSevenCaptures();
    openModel();
    openViewer(listed[2]);
    ASSERT_NE(imagePane(), nullptr);
    imagePane()->canvas()->stepZoom(ZoomStep::in);
    ASSERT_TRUE(view->zoom().has_value());

    press(Qt::Key_Right);
    // nullopt is fit; it is checked on the view and on the new capture's pane, as the two could
    // disagree.
    EXPECT_EQ(view->zoom(), std::nullopt);
    ASSERT_NE(imagePane(), nullptr);
    EXPECT_EQ(imagePane()->zoom(), std::nullopt);
}

TEST_F(ScreenshotViewerViewTest, ArrowsWithAModifierOrTypedInNotesKeepTheCapture)
{
    addSevenCaptures();
    openModel();
    openViewer(listed[2]);
    for (Qt::KeyboardModifier modifier :
         {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        press(Qt::Key_Right, modifier);
        press(Qt::Key_Left, modifier);
        EXPECT_EQ(view->currentID(), listed[2]) << modifier;
    }
    EXPECT_EQ(position(), QStringLiteral("3 of 7"));

    CaptureNotesEditor* notes = view->parts().inspector->parts().notes;
    ASSERT_NE(notes, nullptr);
    notes->editor()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), notes->editor());
    QTest::keyClicks(notes->editor(), QStringLiteral("abc"));
    // The caret goes from 3 to 1 and back to 2, so the X lands between b and c.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    press(Qt::Key_Right);
    QTest::keyClicks(notes->editor(), QStringLiteral("X"));
    EXPECT_EQ(view->currentID(), listed[2]);
    EXPECT_EQ(position(), QStringLiteral("3 of 7"));
    // The arrows moved the caret instead, and the notes went to the shown capture.
    EXPECT_EQ(notes->text(), QStringLiteral("abXc"));
    // The model has the text at once, without the editor losing the focus or the viewer closing.
    EXPECT_EQ(model->item(listed[2])->notes, QStringLiteral("abXc"));
}

TEST_F(ScreenshotViewerViewTest, EscapeClosesAndTheLibrarySelectsTheCaptureShownLast)
{
    addSevenCaptures();
    openModel();
    // The selection starts on the capture the viewer opens with, so a viewer that left it alone
    // would fail the checks below.
    model->selection().setSelectedID(listed[2]);
    openViewer(listed[2]);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    press(Qt::Key_Escape);
    // The signal and the new selection are there when press returns; the sheet itself may be
    // destroyed later from the event loop, hence the wait at the end.
    EXPECT_EQ(closedWith, QList<QString>{listed[4]});
    EXPECT_EQ(model->selection().selectedID(), listed[4]);
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{listed[4]});
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
}

TEST_F(ScreenshotViewerViewTest, CloseButtonClosesOnce)
{
    addSevenCaptures();
    openModel();
    openViewer(listed[5]);
    view->parts().close->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    // Compared as a whole list after the sheet is gone, so a second closed signal on the way out
    // would show up.
    EXPECT_EQ(closedWith, QList<QString>{listed[5]});
    EXPECT_EQ(model->selection().selectedID(), listed[5]);
}

TEST_F(ScreenshotViewerViewTest, TrashingAnotherCaptureShrinksTheListAndTrashingTheShownOneCloses)
{
    addSevenCaptures();
    openModel();
    openViewer(listed[2]);

    model->cleanup().moveToTrash({listed[0]});
    // The list drops from 7 to 6 and the shown capture moves from place 3 to 2, because an earlier
    // one left.
    ASSERT_TRUE(waitUntil([&] { return position() == QStringLiteral("2 of 6"); }));
    EXPECT_FALSE(sheet.isNull());
    EXPECT_TRUE(closedWith.isEmpty());
    press(Qt::Key_Left);
    EXPECT_EQ(view->currentID(), listed[1]);
    // The trashed capture is no longer a place to move to.
    EXPECT_FALSE(view->navigate(-1));

    model->cleanup().moveToTrash({listed[1]});
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(closedWith, QList<QString>{listed[1]});
}

TEST_F(ScreenshotViewerViewTest, ACaptureOpenedFromTheTrashCannotBeBrowsedAndDoesNotClose)
{
    addSevenCaptures();
    const StoredImage trashed = addCapture(kStart + -600.0, QStringLiteral("Old capture"));
    // Trashed before the model is started, so the viewer meets it in the Trash from the beginning.
    seed().setTrashed(trashed.id, true);
    openModel();
    openViewer(trashed.id, QList<QString>{trashed.id});
    // The dash stands for no position, even though the id is in the list passed in.
    EXPECT_EQ(position(), QStringLiteral("\u2014"));
    EXPECT_FALSE(view->parts().previous->isEnabled());
    EXPECT_FALSE(view->parts().next->isEnabled());
    EXPECT_FALSE(view->navigate(1));
    EXPECT_EQ(shownTitle(), QStringLiteral("Old capture"));
    // A model change that leaves it in the Trash is no move into the Trash.
    model->setItems(model->items());
    // Lets a delayed close run, if one was wrongly queued, before the sheet is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet.isNull());
    EXPECT_TRUE(closedWith.isEmpty());
}

TEST_F(ScreenshotViewerViewTest, ACaptureMissingFromTheListComesFirst)
{
    addSevenCaptures();
    openModel();
    QList<QString> others = listed;
    const QString opened = others.takeAt(4);
    openViewer(opened, others);
    // The id is not among the six passed in, so it is put in front: 1 + 6 gives 1 of 7, and the
    // next one is the first of the old list.
    EXPECT_EQ(view->navigation().itemIDs().first(), opened);
    EXPECT_EQ(position(), QStringLiteral("1 of 7"));
    EXPECT_FALSE(view->parts().previous->isEnabled());
    press(Qt::Key_Right);
    EXPECT_EQ(view->currentID(), listed[0]);
}

TEST_F(ScreenshotViewerViewTest, WhatTheMediaPaneShowsFollowsTheCapture)
{
    addSevenCaptures();
    openModel();
    QList<LibraryItem> items = model->items();
    const QString withFile = QStringLiteral("0A000000-0000-4000-8000-000000000001");
    const QString withoutFile = QStringLiteral("0A000000-0000-4000-8000-000000000002");
    // A path is enough to get a player; this test writes no movie there.
    const QString movieFile = folder.file(QStringLiteral("Pictures/Tessary/movie.mp4"));
    items.append(LibraryItem{.id = withFile,
                             .title = QStringLiteral("Screen recording"),
                             .url = movieFile,
                             .createdAt = kStart + -1000.0,
                             .width = 1280,
                             .height = 720,
                             .mediaKind = MediaKind::video});
    // Without a url the recording has nothing to play and gets a placeholder.
    items.append(LibraryItem{.id = withoutFile,
                             .title = QStringLiteral("Lost recording"),
                             .createdAt = kStart + -2000.0,
                             .mediaKind = MediaKind::video});
    model->setItems(items);

    struct Case {
        QString id;
        ScreenshotViewerView::Pane pane;
        QString title;
        QString placeholder;
        QString status;
    };
    const Case cases[] = {
        {listed[0],
         ScreenshotViewerView::Pane::image,
         QStringLiteral("Capture 1"),
         {},
         QStringLiteral("Original and earlier revisions are retained")},
        {withFile,
         ScreenshotViewerView::Pane::recording,
         QStringLiteral("Screen recording"),
         {},
         QStringLiteral("Recording \u00B7 On this computer")},
        {withoutFile, ScreenshotViewerView::Pane::recordingUnavailable, QStringLiteral("Lost recording"),
         QStringLiteral("Recording unavailable"), QStringLiteral("Recording \u00B7 On this computer")},
        {QStringLiteral("0A000000-0000-4000-8000-0000000000FF"), ScreenshotViewerView::Pane::unavailable,
         QStringLiteral("Screenshot"), QStringLiteral("Capture unavailable"),
         QStringLiteral("Original and earlier revisions are retained")},
    };
    // Each round opens a viewer of its own with the same three ids; the last id is in neither that
    // list nor the model.
    for (const Case& c : cases) {
        openViewer(c.id, QList<QString>{listed[0], withFile, withoutFile});
        const std::string name = c.title.toStdString();
        EXPECT_EQ(view->pane(), c.pane) << name;
        EXPECT_EQ(shownTitle(), c.title) << name;
        EXPECT_EQ(view->parts().statusLeft->text(), c.status) << name;
        auto* placeholder = qobject_cast<ViewerPlaceholder*>(view->parts().media);
        EXPECT_EQ(placeholder ? placeholder->title() : QString(), c.placeholder) << name;
        const bool found = c.pane != ScreenshotViewerView::Pane::unavailable;
        // isVisibleTo asks whether the control would show within the view, whatever the window's
        // own state is.
        EXPECT_EQ(view->parts().favorite->isVisibleTo(view), found) << name;
        EXPECT_EQ(view->parts().edit->isVisibleTo(view), found) << name;
        EXPECT_EQ(view->parts().detail->isVisibleTo(view), found) << name;
        if (c.pane == ScreenshotViewerView::Pane::recording) {
            auto* player = qobject_cast<RecordingPlayer*>(view->parts().media);
            ASSERT_NE(player, nullptr);
            EXPECT_EQ(player->file(), movieFile);
            EXPECT_EQ(view->parts().edit->text(), QStringLiteral("Edit video"));
            EXPECT_EQ(view->parts().detail->text(), QStringLiteral("1280 \u00D7 720 pixels \u00B7 MP4"));
        }
        // A capture that is not available has no place in the list to move from.
        if (c.pane == ScreenshotViewerView::Pane::unavailable) {
            EXPECT_EQ(position(), QStringLiteral("\u2014"));
            EXPECT_FALSE(view->navigate(1));
        }
        view->parts().close->click();
        ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); })) << name;
    }
}

TEST_F(ScreenshotViewerViewTest, ATruncatedFileShowsTheDecodersErrorAndTryAgainLoadsTheRepairedFile)
{
    addCapture(kStart + -60.0, QStringLiteral("Whole"));
    const StoredImage broken = addCapture(kStart + -120.0, QStringLiteral("Broken"));
    const QByteArray whole = ImageFile::read(broken.url);
    writeFile(broken.url, whole.left(whole.size() / 2));
    QString decoderText;
    // The decoder is asked directly for its message on the same file; the pane must show that very
    // text. If it does not throw, the text stays empty and the test stops below.
    try {
        (void)FullImageDecoder::shared().decodeFile(broken.url);
    } catch (const Error& error) {
        decoderText = error.message();
    }
    ASSERT_FALSE(decoderText.isEmpty());

    openModel();
    openViewer(broken.id);
    // The same pane is used before and after the retry: Try Again reloads in place.
    ScreenshotFullImageView* pane = imagePane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pane->state() != ScreenshotFullImageView::State::loading; }));
    EXPECT_EQ(pane->state(), ScreenshotFullImageView::State::failed);
    EXPECT_TRUE(pane->failure()->isVisible());
    EXPECT_EQ(pane->failure()->title(), QStringLiteral("Couldn\u2019t open screenshot"));
    EXPECT_EQ(pane->failure()->description(), decoderText);
    EXPECT_EQ(pane->loadError(), decoderText);
    ASSERT_TRUE(pane->tryAgainButton()->isVisible());
    EXPECT_EQ(pane->tryAgainButton()->text(), QStringLiteral("Try Again"));

    writeFile(broken.url, whole);
    pane->tryAgainButton()->click();
    // Seen before the wait runs, so that wait cannot end on the old failure.
    EXPECT_EQ(pane->state(), ScreenshotFullImageView::State::loading);
    ASSERT_TRUE(waitUntil([&] { return pane->state() != ScreenshotFullImageView::State::loading; }));
    EXPECT_EQ(pane->state(), ScreenshotFullImageView::State::shown);
    EXPECT_EQ(pane->loadError(), std::nullopt);
    EXPECT_TRUE(pane->canvas()->isVisible());
    EXPECT_EQ(pane->retry(), 1);
}

TEST_F(ScreenshotViewerViewTest, FavouriteGoesThroughTheModel)
{
    addSevenCaptures();
    openModel();
    openViewer(listed[1]);
    QToolButton* favorite = view->parts().favorite;
    EXPECT_EQ(favorite->accessibleName(), QStringLiteral("Add to favorites"));
    favorite->click();
    EXPECT_TRUE(model->item(listed[1])->favorite);
    EXPECT_FALSE(model->item(listed[0])->favorite);
    // The item changes during the click, but the button's name may follow later, so the second
    // click waits for it.
    ASSERT_TRUE(
        waitUntil([&] { return favorite->accessibleName() == QStringLiteral("Remove from favorites"); }));
    favorite->click();
    EXPECT_FALSE(model->item(listed[1])->favorite);
}

TEST_F(ScreenshotViewerViewTest, ASampleIsDrawnAndCannotBeEdited)
{
    // No capture is added, so what the list holds comes from this setting, which must be in place
    // before openModel.
    settings->setBool(LibraryPreferences::kShowSamplesKey, true);
    openModel();
    ASSERT_FALSE(listed.isEmpty());
    openViewer(listed[0]);
    ScreenshotFullImageView* pane = imagePane();
    ASSERT_NE(pane, nullptr);
    // No wait here: a sample is drawn instead of loaded from a file, so it is shown at once.
    EXPECT_EQ(pane->state(), ScreenshotFullImageView::State::shown);
    EXPECT_TRUE(pane->canvas()->isVisible());
    EXPECT_TRUE(view->parts().detail->text().endsWith(QStringLiteral(" \u00B7 Sample")));
    EXPECT_EQ(view->parts().statusLeft->text(), QStringLiteral("Sample fixture \u00B7 not a capture"));
    EXPECT_FALSE(view->parts().edit->isEnabled());
}

TEST_F(ScreenshotViewerViewTest, TheModelsErrorShowsInAnAlertThatClearsIt)
{
    addSevenCaptures();
    openModel();
    openViewer(listed[0]);
    model->feedback().setError(QStringLiteral("The library could not be read."));
    // The alert is there as soon as the error is set, without blocking the test.
    QMessageBox* alert = view->alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Tessary"));
    EXPECT_EQ(alert->text(), QStringLiteral("The library could not be read."));
    ASSERT_EQ(alert->buttons().size(), 1);
    alert->buttons().first()->click();
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_FALSE(sheet.isNull());
}

} // namespace
