/*
 * Drives a real inspector over a seeded library and checks both what it shows and what it changes.
 * A typical test stores its captures, opens the model, shows one capture, acts on the widgets and
 * then compares widgets, model, clipboard or database. These are not in step with each other: an
 * edit is in the model at once, the inspector follows the model's announcements after the event
 * loop has turned, and the database gets the edit once the writer's pause has passed. That is why
 * the tests settle, wait or run a write pass before they read the slower side.
 */
#include "app/inspector/InspectorFixture.h"

#include "app/inspector/CaptureNotesEditor.h"
#include "app/inspector/CaptureSourceDetails.h"
#include "app/inspector/InspectorHeader.h"
#include "app/inspector/InspectorSection.h"
#include "app/inspector/InspectorSections.h"
#include "app/inspector/InspectorStyles.h"
#include "app/inspector/InspectorTitleField.h"
#include "app/media/ScreenshotThumbnail.h"
#include "core/capture/ClipboardService.h"
#include "support/TestValues.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

using namespace tessary;
using namespace tessary::test;

namespace {

// Refills the menu so that the list reflects the present state, then gives the entries in order
// with a dash for each separator. One comparison thus covers wording, order and grouping.
QStringList menuTexts(InspectorHeader& header)
{
    header.refillMenu();
    QStringList texts;
    for (QAction* action : header.moreMenu()->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Refills the menu and returns the first entry whose text matches exactly, the ellipsis character
// included, or null. Look an entry up again after a change of state instead of keeping the pointer
// across a refill.
QAction* menuEntry(InspectorHeader& header, const QString& text)
{
    header.refillMenu();
    for (QAction* action : header.moreMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Lists the titles in the order of the sections. One without a title label still takes a place in
// the list, so a missing or misplaced section shows up in the comparison.
QStringList sectionTitles(const ScreenshotInspectorView& view)
{
    QStringList titles;
    for (InspectorSection* section : view.parts().sections)
        titles.append(section->titleLabel() != nullptr ? section->titleLabel()->text()
                                                       : QStringLiteral("(untitled)"));
    return titles;
}

class ScreenshotInspectorViewTest : public InspectorFixture {};

} // namespace

// The inspector is made directly here, since show() would give it an item straight away. The
// placeholder's texts are looked for among all its labels, so their arrangement may change without
// breaking the test.
TEST_F(ScreenshotInspectorViewTest, WithoutACaptureShowsOnlyThePlaceholder)
{
    open();
    ScreenshotInspectorView inspector(model->viewParts(), clipboard, {});
    ASSERT_NE(inspector.parts().placeholder, nullptr);
    EXPECT_EQ(inspector.parts().header, nullptr);
    EXPECT_TRUE(inspector.parts().sections.isEmpty());
    EXPECT_EQ(inspector.parts().footerLocation, nullptr);
    QStringList texts;
    for (QLabel* label : inspector.parts().placeholder->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Select a capture")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Its details will appear here.")));
}

TEST_F(ScreenshotInspectorViewTest, AScreenshotShowsItsDetailsAndWhereItLives)
{
    StoredImage image =
        seed().saveImage(pngOf(1440, 900), QStringLiteral("png"), kStart + -kDay, std::nullopt);
    open();
    show(image.id);
    const auto& parts = view->parts();
    ASSERT_NE(parts.header, nullptr);
    EXPECT_EQ(parts.header->kindBadge()->text(), QStringLiteral("SCREENSHOT"));
    EXPECT_EQ(parts.header->copyButton()->text(), QStringLiteral("Copy image"));
    EXPECT_EQ(parts.header->titleField()->toPlainText(), model->item(image.id)->title);
    // The expected date is worked out in the machine's own time zone, as the line shows local
    // time. Only the start, up to the separator, is compared; the whole line is printed if that
    // fails.
    const QDateTime local = (kStart + -kDay).toDateTime().toLocalTime();
    EXPECT_TRUE(parts.header->dateLine()->text().startsWith(
        QLocale().toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" \u00B7 ")))
        << parts.header->dateLine()->text().toStdString();
    // The thousands separator comes from the English (US) locale that the fixture sets before the
    // view exists.
    EXPECT_EQ(parts.footerSize->text(), QStringLiteral("1,440 \u00D7 900 px"));
    EXPECT_EQ(parts.footerLocation->text(), QStringLiteral("On this computer"));
    EXPECT_EQ(parts.footerLocation->toolTip(), QString());
    // The order counts as well as the titles. The last two sections have no title label; a
    // recording, which has neither recognised text nor a place for AI, has no untitled section.
    EXPECT_EQ(sectionTitles(*view), (QStringList{QStringLiteral("Source app"), QStringLiteral("Organization"),
                                                 QStringLiteral("Notes"), QStringLiteral("(untitled)"),
                                                 QStringLiteral("(untitled)")}));
    ASSERT_NE(parts.sourceDetails, nullptr);
    EXPECT_EQ(parts.sourceDetails->titleLabel()->text(), QStringLiteral("Unknown"));
    EXPECT_NE(parts.aiPlace, nullptr);
    EXPECT_EQ(parts.recording, nullptr);
    EXPECT_EQ(
        menuTexts(*parts.header),
        (QStringList{QStringLiteral("Edit image\u2026"), QStringLiteral("Show original in File Manager"),
                     QStringLiteral("Show in File Manager"), QStringLiteral("Copy file"), QStringLiteral("-"),
                     QStringLiteral("Move to Trash")}));
}

TEST_F(ScreenshotInspectorViewTest, ASampleHasNoActionsAndNoEditableSections)
{
    open();
    model->preferences().setShowSamples(true);
    // Setting the preference need not bring the samples in within the call. The wait matters
    // because show() looks the item up in the model by its id.
    ASSERT_TRUE(waitUntil([&] { return model->catalog().fixtureCount() > 0; }));
    const LibraryItem sample = LibraryItem::samples().first();
    show(sample.id);
    const auto& parts = view->parts();
    EXPECT_EQ(parts.header->dateLine()->text(), QStringLiteral("Sample fixture \u00B7 not a capture"));
    EXPECT_EQ(parts.footerLocation->text(), QStringLiteral("Sample fixture"));
    // The header keeps its buttons but greys them out, whereas the sections for editing are left
    // out altogether. The recognised text, which is there to be read, stays.
    EXPECT_FALSE(parts.header->copyButton()->isEnabled());
    EXPECT_FALSE(parts.header->exportButton()->isEnabled());
    EXPECT_FALSE(parts.header->moreButton()->isEnabled());
    EXPECT_EQ(view->section(QStringLiteral("Source app")), nullptr);
    EXPECT_EQ(view->section(QStringLiteral("Organization")), nullptr);
    EXPECT_EQ(view->section(QStringLiteral("Notes")), nullptr);
    EXPECT_NE(parts.recognisedText, nullptr);
}

TEST_F(ScreenshotInspectorViewTest, ARecordingShowsItsDetailsInPlaceOfTextAndDescription)
{
    open();
    // The recordings are put straight into the model's list instead of being stored, so their
    // details can be chosen freely and no video has to be written to the folder.
    QList<LibraryItem> items = model->items();
    const LibraryItem recording{.id = QStringLiteral("0C1F1B7E-0000-4000-8000-000000000001"),
                                .title = QStringLiteral("Demo"),
                                .url = folder.file(QStringLiteral("demo.mov")),
                                .createdAt = kStart,
                                .width = 1920,
                                .height = 1080,
                                .mediaKind = MediaKind::video,
                                .duration = 65,
                                .systemAudio = true,
                                .microphone = false,
                                .interruption = QStringLiteral("The display was disconnected."),
                                .sourceURL = QStringLiteral("https://example.com/talk")};
    // The same recording without three of its optional details. Showing it after the full one
    // checks both what their absence looks like and that nothing of the first recording is left
    // over.
    LibraryItem silent = recording;
    silent.id = QStringLiteral("0C1F1B7E-0000-4000-8000-000000000002");
    silent.duration.reset();
    silent.interruption.reset();
    silent.sourceURL.reset();
    items.append(recording);
    items.append(silent);
    model->setItems(items);

    show(recording.id);
    const auto& parts = view->parts();
    EXPECT_EQ(parts.header->kindBadge()->text(), QStringLiteral("RECORDING"));
    EXPECT_EQ(parts.header->copyButton()->text(), QStringLiteral("Copy file"));
    // The Source section hangs on the web address: the copy without one, shown further down, has
    // no such section.
    EXPECT_EQ(sectionTitles(*view), (QStringList{QStringLiteral("Source"), QStringLiteral("Organization"),
                                                 QStringLiteral("Notes"), QStringLiteral("Recording")}));
    EXPECT_EQ(parts.recognisedText, nullptr);
    EXPECT_EQ(parts.aiPlace, nullptr);
    ASSERT_NE(parts.recording, nullptr);
    // 65 seconds are 1 * 60 + 5, shown as 1:05 with the seconds padded to two digits. A recording
    // without a duration reads 0:00.
    EXPECT_EQ(parts.recording->value(QStringLiteral("Duration")), QStringLiteral("1:05"));
    EXPECT_EQ(parts.recording->value(QStringLiteral("System audio")), QStringLiteral("Yes"));
    EXPECT_EQ(parts.recording->value(QStringLiteral("Microphone")), QStringLiteral("No"));
    ASSERT_NE(parts.recording->interruption(), nullptr);
    EXPECT_EQ(parts.recording->interruption()->text(), QStringLiteral("The display was disconnected."));
    EXPECT_EQ(parts.footerSize->text(), QStringLiteral("1,920 \u00D7 1,080 px"));
    const QStringList entries = menuTexts(*parts.header);
    EXPECT_EQ(entries.first(), QStringLiteral("Edit video\u2026"));
    EXPECT_TRUE(entries.contains(QStringLiteral("Show original in File Manager")));
    // The header's copy button already copies the file of a recording, so the menu does not offer
    // the same action twice.
    EXPECT_FALSE(entries.contains(QStringLiteral("Copy file")));

    show(silent.id);
    EXPECT_EQ(view->section(QStringLiteral("Source")), nullptr);
    EXPECT_EQ(view->parts().recording->value(QStringLiteral("Duration")), QStringLiteral("0:00"));
    EXPECT_EQ(view->parts().recording->interruption(), nullptr);
}

TEST_F(ScreenshotInspectorViewTest, ACaptureInTheTrashOffersRestoreAndPermanentDeletion)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Old"));
    open();
    QList<LibraryItem> items = model->items();
    // The trash date is set on the model's list, not in the library. Index 0 is the capture shown
    // below because it is the only one stored.
    items[0].trashedAt = kStart;
    model->setItems(items);
    show(image.id);
    InspectorHeader& header = *view->parts().header;
    // Compared with the menu of a capture outside the Trash, the edit entry is gone and the last
    // group holds Restore and permanent deletion. The entries for showing and copying the file
    // stay.
    EXPECT_EQ(
        menuTexts(header),
        (QStringList{QStringLiteral("Show original in File Manager"), QStringLiteral("Show in File Manager"),
                     QStringLiteral("Copy file"), QStringLiteral("-"), QStringLiteral("Restore"),
                     QStringLiteral("Delete Permanently\u2026")}));
    EXPECT_EQ(view->parts().footerLocation->text(), QStringLiteral("In Trash"));

    // Greyed out while a backup or a clean-up runs, whenever the menu is looked at.
    for (bool backingUp : {true, false}) {
        SCOPED_TRACE(backingUp ? "backing up" : "cleaning");
        if (backingUp)
            model->feedback().setBackingUp(true);
        else
            model->cleanup().setCleaningLibrary(true);
        // Looked up anew in each round, because the refill brings the entry in line with the state
        // set just before.
        QAction* remove = menuEntry(header, QStringLiteral("Delete Permanently\u2026"));
        ASSERT_NE(remove, nullptr);
        EXPECT_FALSE(remove->isEnabled());
        // Both flags are cleared whichever was set, so the second round sees the clean-up alone
        // and cannot pass because of a backup still marked as running.
        model->feedback().setBackingUp(false);
        model->cleanup().setCleaningLibrary(false);
    }
}

TEST_F(ScreenshotInspectorViewTest, TheTitleFollowsTheModelAndEveryKeystrokeGoesToIt)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Draft"));
    open();
    // Taken before any typing, so this copy keeps the title "Draft" while the model's moves on.
    const LibraryItem callerCopy = *model->item(image.id);
    show(image.id);
    InspectorTitleField* title = view->parts().header->titleField();
    title->setFocus();
    title->moveCursor(QTextCursor::End);
    // Collects the model's title at each announcement. Three keys must give three entries, each
    // with the new text already in the model; a batched or doubled announcement would change the
    // list. Reading the first item is enough, as there is only one capture.
    QStringList seen;
    const auto connection = QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged,
                                             [&] { seen.append(model->items().first().title); });
    QTest::keyClicks(title, QStringLiteral(" v2"));
    // Disconnected before the caller's copy is set and the writer runs, so that later
    // announcements do not add to the list.
    QObject::disconnect(connection);
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("Draft "), QStringLiteral("Draft v"), QStringLiteral("Draft v2")}));

    // The caller's older copy does not bring the old title back: the model's is shown.
    view->setItem(callerCopy);
    settle();
    EXPECT_EQ(title->toPlainText(), QStringLiteral("Draft v2"));

    // The three keystrokes need a single pass: what is stored is the title as it stands when the
    // pause ends, not each step towards it.
    writePass(1);
    EXPECT_EQ(seed().loadImage(image.id)->title, QStringLiteral("Draft v2"));
}

TEST_F(ScreenshotInspectorViewTest, ATitleKeystrokeComesBackWithoutRebuildingTheMenuOrTouchingTheNotes)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Draft"));
    // Stored before the model opens, so the notes editor starts with a text and the typing below
    // adds to it.
    seed().updateMetadata(image.id, QStringLiteral("Draft"), false, std::nullopt, std::nullopt,
                          QStringLiteral("first line"));
    open();
    show(image.id);
    InspectorHeader* header = view->parts().header;
    header->refillMenu();
    // A QPointer turns null when its action is deleted. That tells an untouched menu from one
    // refilled with entries that merely read the same, even if a new action were to land at an old
    // one's address.
    QList<QPointer<QAction>> entries;
    for (QAction* action : header->moreMenu()->actions())
        entries.append(action);
    ASSERT_FALSE(entries.isEmpty());

    // Notes being written, with their own undo history and cursor.
    QPlainTextEdit* notes = view->parts().notes->editor();
    notes->setFocus();
    notes->moveCursor(QTextCursor::End);
    QTest::keyClicks(notes, QStringLiteral("!"));
    QTextCursor cursor = notes->textCursor();
    // Position 5 lies between "first" and the space. Setting the text again would send the cursor
    // to the start and clear the undo history, so both serve as signs that the editor was left
    // alone.
    cursor.setPosition(5);
    notes->setTextCursor(cursor);
    // The document's revision goes up with each change of its content, so an equal number
    // afterwards rules out that even the same text was written again.
    const int notesRevision = notes->document()->revision();

    InspectorTitleField* title = header->titleField();
    title->setFocus();
    title->moveCursor(QTextCursor::End);
    QTest::keyClicks(title, QStringLiteral(" v2"));
    settle();

    EXPECT_EQ(model->item(image.id)->title, QStringLiteral("Draft v2"));
    EXPECT_EQ(title->toPlainText(), QStringLiteral("Draft v2"));
    // "Draft v2" has 8 characters, so the cursor is still at the end: the title coming back from
    // the model must not move it under the user's typing.
    EXPECT_EQ(title->textCursor().position(), 8);
    QList<QPointer<QAction>> after;
    // The menu is read without a refill this time. The helpers above refill it themselves and
    // would replace the very entries that are being compared.
    for (QAction* action : header->moreMenu()->actions())
        after.append(action);
    EXPECT_EQ(after, entries);
    EXPECT_TRUE(std::all_of(entries.cbegin(), entries.cend(),
                            [](const QPointer<QAction>& a) { return !a.isNull(); }));
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("first line!"));
    EXPECT_EQ(notes->document()->revision(), notesRevision);
    EXPECT_TRUE(notes->document()->isUndoAvailable());
    EXPECT_EQ(notes->textCursor().position(), 5);
}

TEST_F(ScreenshotInspectorViewTest, AFailedWriteIsReportedAndTheEditIsKept)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Before"));
    // The library refuses every change of details, as a read-only database would.
    execute(QStringLiteral("CREATE TRIGGER refuse_details BEFORE UPDATE OF title, notes ON screenshots "
                           "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END"));
    open();
    show(image.id);
    CaptureNotesEditor* notes = view->parts().notes;
    notes->editor()->setFocus();
    QTest::keyClicks(notes->editor(), QStringLiteral("keep me"));
    writePass(1);

    // The message has to begin with the fixed words and go on with a reason, hence the second
    // check on its length. strlen counts bytes, which equals the number of characters here because
    // the prefix is plain ASCII.
    ASSERT_TRUE(model->feedback().error());
    EXPECT_TRUE(model->feedback().error()->startsWith(QStringLiteral("Could not save screenshot details: ")));
    EXPECT_GT(model->feedback().error()->size(), qsizetype(strlen("Could not save screenshot details: ")));
    // The library still holds no notes, while the editor and the model keep the typed text. A
    // failed write must not roll back what the user sees.
    EXPECT_EQ(seed().loadImage(image.id)->notes, QString());
    settle();
    EXPECT_EQ(notes->text(), QStringLiteral("keep me"));
    EXPECT_EQ(model->item(image.id)->notes, QStringLiteral("keep me"));

    // Once the library takes writes again, the next pass carries the kept edit.
    execute(QStringLiteral("DROP TRIGGER refuse_details"));
    // Cleared so that an error found after the second pass can only have been raised since.
    model->feedback().setError(std::nullopt);
    // A keystroke in the title is enough to start another pass. The notes are not touched again,
    // so finding them in the library afterwards shows that the unsaved edit was still waiting.
    view->parts().header->titleField()->setFocus();
    QTest::keyClicks(view->parts().header->titleField(), QStringLiteral("!"));
    // Pauses are counted over the whole test, so this one is the second although it is the first
    // to succeed.
    writePass(2);
    EXPECT_FALSE(model->feedback().error());
    EXPECT_EQ(seed().loadImage(image.id)->notes, QStringLiteral("keep me"));
}

TEST_F(ScreenshotInspectorViewTest, FavouriteCategoryAndNotesAreChangedThroughTheModel)
{
    const StoredImage image = addCapture(kStart + -kDay, QStringLiteral("Chart"));
    seed().updateMetadata(image.id, QStringLiteral("Chart"), false, std::nullopt, QStringLiteral("Receipt"),
                          std::nullopt);
    open();
    show(image.id);
    const auto& parts = view->parts();
    EXPECT_EQ(parts.category->picker()->currentText(), QStringLiteral("Receipt"));
    // The button's name says what a click will do, not what the state is, so it reads "Add" while
    // the capture is no favourite.
    EXPECT_EQ(parts.header->favoriteButton()->accessibleName(), QStringLiteral("Add to favorites"));

    QTest::mouseClick(parts.header->favoriteButton(), Qt::LeftButton);
    EXPECT_TRUE(model->item(image.id)->favorite);
    // The model holds the new value as soon as the click returns; the button is read after the
    // announcement has been handled.
    settle();
    EXPECT_EQ(parts.header->favoriteButton()->accessibleName(), QStringLiteral("Remove from favorites"));
    EXPECT_EQ(parts.header->favoriteButton()->toolTip(), QStringLiteral("Remove from favorites"));
    // The model's value is inverted, not the one the caller's copy holds.
    view->setItem(LibraryItem{.id = image.id, .favorite = false});
    // The copy says false and the model says true. Inverting the copy would give true again, so a
    // result of false shows that the model's value was used.
    QTest::mouseClick(view->parts().header->favoriteButton(), Qt::LeftButton);
    EXPECT_FALSE(model->item(image.id)->favorite);

    // The index is looked up by text, so the test does not depend on the order of the choices. A
    // missing text would give -1, and the check of the category below would fail.
    parts.category->picker()->setCurrentIndex(parts.category->picker()->findText(QStringLiteral("Web page")));
    EXPECT_EQ(model->item(image.id)->category, QStringLiteral("Web page"));

    // A category outside the list selects no choice.
    model->updateItem(*model->item(image.id),
                      [](LibraryItem& item) { item.category = QStringLiteral("Misc"); });
    settle();
    EXPECT_EQ(parts.category->picker()->currentIndex(), -1);
    // Losing its selection changes the picker's index too. That change must not be taken for a
    // choice by the user and overwrite the category that caused it.
    EXPECT_EQ(model->item(image.id)->category, QStringLiteral("Misc"));

    // One pass stores the last value of each edited detail: the favourite went on and off again,
    // and the category passed through "Web page" on its way to "Misc".
    writePass(1);
    const StoredImage stored = *seed().loadImage(image.id);
    EXPECT_FALSE(stored.favorite);
    EXPECT_EQ(stored.category, QStringLiteral("Misc"));
}

TEST_F(ScreenshotInspectorViewTest, RecognisedTextShowsEachStateWithItsActions)
{
    const StoredImage found = addCapture(kStart + -kDay, QStringLiteral("Found"));
    const StoredImage failed = addCapture(kStart + -2 * kDay, QStringLiteral("Failed"));
    const StoredImage empty = addCapture(kStart + -3 * kDay, QStringLiteral("Empty"));
    // These steps stand in for open(), which would mark the captures as recognised again after the
    // failure below is set. Here the marking comes first, then each capture gets its state, and
    // the model is made last so that it reads the finished rows.
    markRecognised();
    execute(QStringLiteral("UPDATE revisions SET ocrText = 'Invoice 42' WHERE screenshotID = '%1'")
                .arg(found.id));
    execute(QStringLiteral("UPDATE revisions SET ocrState = 'failed', ocrError = 'engine crashed' "
                           "WHERE screenshotID = '%1'")
                .arg(failed.id));
    // A failure is recorded twice, on the revision and on its job. Both are set so that they
    // agree, and the job is found through the capture's active revision.
    execute(
        QStringLiteral("UPDATE ocr_jobs SET state = 'failed', error = 'engine crashed' WHERE revisionID = "
                       "(SELECT activeRevisionID FROM screenshots WHERE id = '%1')")
            .arg(failed.id));
    model = makeModel();
    start(*model);
    // With the queue stopped, the job that is put back below stays pending and no recognition has
    // to run.
    model->ocrQueue().stop();

    struct Case {
        // A reference to one of the captures stored above, which outlive the table.
        const StoredImage& image;
        QString main;
        bool copy;
        bool retry;
    };
    const Case cases[] = {
        {found, QStringLiteral("Invoice 42"), true, false},
        {failed, QStringLiteral("Local OCR failed: engine crashed"), false, true},
        {empty, QStringLiteral("Local OCR complete \u2022 no text found"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main.toStdString());
        show(c.image.id);
        RecognisedTextSection* section = view->parts().recognisedText;
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->mainText()->text(), c.main);
        // isHidden() tells whether the button itself was hidden; isVisible() would depend on its
        // parents being on screen as well.
        EXPECT_EQ(!section->copyButton()->isHidden(), c.copy);
        // The copy flag covers the status line too: both appear where there is text to copy, and
        // the two other states say everything in the main text.
        EXPECT_EQ(!section->statusLine()->isHidden(), c.copy);
        EXPECT_EQ(!section->retryButton()->isHidden(), c.retry);
    }
    show(found.id);
    EXPECT_EQ(view->parts().recognisedText->statusLine()->text(),
              QStringLiteral("Tesseract \u2022 local OCR complete"));

    // Retrying puts the failed job back in the queue; the section follows the reloaded capture.
    show(failed.id);
    QTest::mouseClick(view->parts().recognisedText->retryButton(), Qt::LeftButton);
    // The retry is followed in three places: first the reloaded item in the model, then the job's
    // row in the library, and after settling the section itself, which must also have dropped its
    // retry button.
    ASSERT_TRUE(
        waitUntil([&] { return model->item(failed.id)->ocrStatus == QStringLiteral("Local OCR queued"); }));
    EXPECT_EQ(column(seed(),
                     QStringLiteral("SELECT state FROM ocr_jobs WHERE revisionID = (SELECT activeRevisionID "
                                    "FROM screenshots WHERE id = '%1')")
                         .arg(failed.id)),
              QStringList{QStringLiteral("pending")});
    settle();
    EXPECT_EQ(view->parts().recognisedText->mainText()->text(), QStringLiteral("Local OCR queued"));
    EXPECT_TRUE(view->parts().recognisedText->retryButton()->isHidden());
}

TEST_F(ScreenshotInspectorViewTest, ACopyOutcomeStaysInTheFooterUntilAnotherCaptureIsShown)
{
    const StoredImage first = addCapture(kStart + -kDay, QStringLiteral("First"));
    const StoredImage second = addCapture(kStart + -2 * kDay, QStringLiteral("Second"));
    markRecognised();
    execute(QStringLiteral("UPDATE revisions SET ocrText = 'line one\nline two' WHERE screenshotID = '%1'")
                .arg(first.id));
    model = makeModel();
    start(*model);
    model->ocrQueue().stop();

    show(first.id);
    QTest::mouseClick(view->parts().recognisedText->copyButton(), Qt::LeftButton);
    // The text has two lines so that this also checks that the line break survives on the way to
    // the clipboard.
    EXPECT_EQ(clipboardText(), QStringLiteral("line one\nline two"));
    EXPECT_EQ(view->copyFeedback(), QStringLiteral("Text copied"));
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Text copied"));
    // The outcome takes the place of the location and is repeated as its tooltip, whereas the
    // plain location has no tooltip.
    EXPECT_EQ(view->parts().footerLocation->text(), QStringLiteral("Text copied"));
    EXPECT_EQ(view->parts().footerLocation->toolTip(), QStringLiteral("Text copied"));

    // The same capture again keeps it; another one brings back where it lives.
    show(first.id);
    EXPECT_EQ(view->parts().footerLocation->text(), QStringLiteral("Text copied"));
    show(second.id);
    // The outcome belongs to the capture it was made for, so showing another one resets the
    // optional itself, not just the label.
    EXPECT_EQ(view->copyFeedback(), std::nullopt);
    EXPECT_EQ(view->parts().footerLocation->text(), QStringLiteral("On this computer"));
    EXPECT_EQ(view->parts().footerLocation->toolTip(), QString());
}

TEST_F(ScreenshotInspectorViewTest, CollapsedTextStaysCollapsedOnTheNextCapture)
{
    const StoredImage first = addCapture(kStart + -kDay, QStringLiteral("First"));
    const StoredImage second = addCapture(kStart + -2 * kDay, QStringLiteral("Second"));
    open();
    show(first.id);
    EXPECT_TRUE(view->textExpanded());
    // Expanding is a state of the view, not of the capture: the click changes textExpanded(), and
    // the text section of the next capture takes it over. The section is therefore fetched from
    // the parts again after the switch.
    QPushButton* header = view->parts().recognisedText->disclosure()->headerButton();
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
    EXPECT_FALSE(view->textExpanded());
    show(second.id);
    EXPECT_FALSE(view->parts().recognisedText->disclosure()->isExpanded());
    EXPECT_TRUE(view->parts().recognisedText->disclosure()->content()->isHidden());
}

TEST_F(ScreenshotInspectorViewTest, ThePreviewShowsTheThumbnailAndOpensTheCaptureWhenItCan)
{
    StoredImage image =
        seed().saveImage(pngOf(1440, 900), QStringLiteral("png"), kStart + -kDay, std::nullopt);
    open();
    std::optional<QString> opened;
    // The options count when the view is created, so they have to come with the first call of
    // show(). The signal can be connected only afterwards, once there is a view.
    show(image.id, {.showsPreview = true, .opens = true, .edits = false});
    QObject::connect(view.get(), &ScreenshotInspectorView::openRequested,
                     [&](const LibraryItem& item) { opened = item.id; });
    // A preview that can open the capture is a button with the thumbnail inside; one that cannot
    // is the thumbnail itself. The cast tells the two apart.
    auto* button = qobject_cast<QPushButton*>(view->parts().preview);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Open screenshot"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Open screenshot \u00B7 Space"));
    auto* thumbnail = button->findChild<ScreenshotThumbnail*>();
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_TRUE(waitUntil([&] { return thumbnail->shows() == ScreenshotThumbnail::Shows::thumbnail; }));
    // Scaled to a width of 640, a height of 900 becomes 900 * 640 / 1440 = 400, so the proportions
    // are kept.
    EXPECT_EQ(thumbnail->thumbnail().size(), QSize(640, 400));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, image.id);
}

TEST_F(ScreenshotInspectorViewTest, WithoutAnOpenActionThePreviewIsOnlyAPictureAndWithoutPreviewThereIsNone)
{
    StoredImage image =
        seed().saveImage(pngOf(800, 600), QStringLiteral("png"), kStart + -kDay, std::nullopt);
    open();
    show(image.id, {.showsPreview = true, .opens = false, .edits = false});
    EXPECT_NE(qobject_cast<ScreenshotThumbnail*>(view->parts().preview), nullptr);

    // show() ignores its options while a view exists, so the old view has to go before other
    // options can take effect.
    view.reset();
    show(image.id, {.showsPreview = false, .opens = false, .edits = false});
    EXPECT_EQ(view->parts().preview, nullptr);
    // Searches the whole view, so a thumbnail that was made but not listed in the parts would be
    // found too.
    EXPECT_EQ(view->findChild<ScreenshotThumbnail*>(), nullptr);
}

TEST_F(ScreenshotInspectorViewTest, MoveToTrashInTheMenuMovesTheShownCapture)
{
    // This second capture is there to show that the menu acts on the shown one alone; it must
    // still have no trash date at the end.
    StoredImage kept = seed().saveImage(pngOf(64, 48), QStringLiteral("png"), kStart + -kDay, std::nullopt);
    StoredImage shown = seed().saveImage(pngOf(64, 48), QStringLiteral("png"), kStart, std::nullopt);
    open();
    show(shown.id);
    QAction* trash = menuEntry(*view->parts().header, QStringLiteral("Move to Trash"));
    ASSERT_NE(trash, nullptr);
    ASSERT_TRUE(trash->isEnabled());
    trash->trigger();
    // The move need not be done when trigger() returns, so the test waits for the trash date on
    // the model's item. The number in the status is that of the captures moved.
    ASSERT_TRUE(waitUntil([&] { return model->item(shown.id)->trashedAt.has_value(); }));
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Moved 1 to Trash \u2022 restore from the sidebar"));
    EXPECT_EQ(model->item(kept.id)->trashedAt, std::nullopt);
}

TEST_F(ScreenshotInspectorViewTest, TheFooterShowsWhatThisCopyCameToNeverAnEarlierOne)
{
    // An unusual size and a single strong colour make the image easy to recognise when it is read
    // back from the clipboard.
    const StoredImage image =
        seed().saveImage(pngOf(7, 5, qRgb(220, 40, 90)), QStringLiteral("png"), kStart + -kDay, std::nullopt);
    const StoredImage other = addCapture(kStart + -2 * kDay, QStringLiteral("Other"));
    open();
    show(image.id);
    QPushButton* copy = view->parts().header->copyButton();
    ASSERT_TRUE(copy->isEnabled());
    QLabel* location = view->parts().footerLocation;

    const QString copied = QStringLiteral("Image copied \u2022 ready to paste");
    QTest::mouseClick(copy, Qt::LeftButton);
    // The image arrives on the clipboard some time after the click, so the footer's outcome serves
    // as the sign that the copy has ended.
    ASSERT_TRUE(waitUntil([&] { return view->copyFeedback() == copied; }));
    EXPECT_EQ(location->text(), copied);
    EXPECT_EQ(location->toolTip(), copied);
    // Without a PNG on the clipboard the empty bytes give a null image, which then fails on its
    // size.
    const QImage pasted =
        QImage::fromData(clipboard.data(ClipboardService::pngType).value_or(QByteArray()), "PNG");
    EXPECT_EQ(pasted.size(), QSize(7, 5));
    // Counted from 0, pixel (6, 4) is the last of a 7 by 5 image, so the far corner came through
    // as well.
    EXPECT_EQ(pasted.pixel(6, 4), qRgb(220, 40, 90));

    // The file is gone before the next copy: the footer gives up the earlier outcome at once and then
    // shows why this copy failed, although the status line still reads as before.
    ASSERT_TRUE(QFile::remove(*model->item(image.id)->url));
    QTest::mouseClick(copy, Qt::LeftButton);
    // Read right after the click with no settling in between: the earlier outcome has to be gone
    // before the new copy has one of its own.
    EXPECT_EQ(view->copyFeedback(), std::nullopt);
    EXPECT_EQ(location->text(), QStringLiteral("On this computer"));
    // Any value will do as a sign that this copy has ended, since the line above found none. Which
    // one it is gets checked against the model's error next.
    ASSERT_TRUE(waitUntil([&] { return view->copyFeedback().has_value(); }));
    ASSERT_TRUE(model->feedback().error().has_value());
    EXPECT_EQ(view->copyFeedback(), model->feedback().error());
    EXPECT_EQ(location->text(), *model->feedback().error());
    EXPECT_EQ(model->feedback().status(), copied);

    // "Copy file" answers in the footer too.
    QAction* copyFile = menuEntry(*view->parts().header, QStringLiteral("Copy file"));
    ASSERT_NE(copyFile, nullptr);
    ASSERT_TRUE(copyFile->isEnabled());
    // The image's file is gone by now, yet this copy reports success: the clipboard gets the
    // file's address and not its content.
    copyFile->trigger();
    EXPECT_EQ(view->copyFeedback(), QStringLiteral("File copied"));
    // The list of addresses is encoded text that may end in a line break, so it is trimmed and
    // decoded before the local path is compared.
    EXPECT_EQ(QUrl::fromEncoded(clipboard.data(QStringLiteral("text/uri-list")).value_or("").trimmed())
                  .toLocalFile(),
              *model->item(image.id)->url);

    // A copy that ends after another capture is shown belongs to the one it was made for.
    show(other.id);
    // The other capture is shown directly after the click, with no wait between them, so that the
    // copy ends while the view has already moved on.
    QTest::mouseClick(view->parts().header->copyButton(), Qt::LeftButton);
    show(image.id);
    ASSERT_TRUE(waitUntil([&] { return model->feedback().status() == copied; }));
    settle();
    // The model's status reports the finished copy whichever capture is shown. The footer speaks
    // for the shown capture alone, so it must stay at the location.
    EXPECT_EQ(view->copyFeedback(), std::nullopt);
    EXPECT_EQ(view->parts().footerLocation->text(), QStringLiteral("On this computer"));
}

TEST_F(ScreenshotInspectorViewTest, DetailsBuiltInStagesTakeThePlaceOfTheShownOnesAtOnceWhenComplete)
{
    const StoredImage first = addCapture(kStart + -kDay, QStringLiteral("First"));
    const StoredImage second = addCapture(kStart + -2 * kDay, QStringLiteral("Second"));
    markRecognised();
    execute(
        QStringLiteral("UPDATE revisions SET ocrText = 'line one' WHERE screenshotID = '%1'").arg(second.id));
    open();
    const ScreenshotInspectorView::Options options{.showsPreview = true, .opens = true, .edits = true};
    show(first.id, options);

    // The call begins a build and returns. From here until it is complete, upcomingID() names the
    // capture being built, while item() and parts() still belong to the one on screen.
    view->setItemInStages(model->item(second.id));
    EXPECT_TRUE(view->building());
    EXPECT_EQ(view->upcomingID(), second.id);
    int turns = 0;
    while (view->building()) {
        // Keeps a build that never ends from hanging the test: the loop gives up once 50 turns
        // have passed.
        ASSERT_LT(turns, 50);
        // Until the build is complete, the first capture's details stay whole.
        EXPECT_EQ(view->item()->id, first.id);
        EXPECT_EQ(view->parts().header->titleField()->toPlainText(), QStringLiteral("First"));
        QCoreApplication::processEvents();
        ++turns;
    }
    // A count above one shows that the work was really divided and did not hold up the event loop
    // in one piece.
    EXPECT_GT(turns, 1) << "built over several turns";

    // The same details a build at once shows.
    ScreenshotInspectorView direct(model->viewParts(), clipboard, options);
    direct.setItem(model->item(second.id));
    ASSERT_EQ(view->item()->id, second.id);
    const auto& staged = view->parts();
    EXPECT_EQ(staged.header->titleField()->toPlainText(), QStringLiteral("Second"));
    EXPECT_EQ(staged.header->dateLine()->text(), direct.parts().header->dateLine()->text());
    EXPECT_EQ(sectionTitles(*view), sectionTitles(direct));
    EXPECT_EQ(menuTexts(*staged.header), menuTexts(*direct.parts().header));
    ASSERT_NE(qobject_cast<QPushButton*>(staged.preview), nullptr);
    EXPECT_EQ(staged.recognisedText->mainText()->text(), QStringLiteral("line one"));
    EXPECT_EQ(staged.footerSize->text(), direct.parts().footerSize->text());
    EXPECT_EQ(staged.footerLocation->text(), direct.parts().footerLocation->text());
    // The finished details have to sit in the viewport, where a scroll area keeps the widget it
    // scrolls. Details left outside it could pass the checks above and still not be seen.
    EXPECT_EQ(view->widget()->parentWidget(), view->viewport());
}

TEST_F(ScreenshotInspectorViewTest, ABuildReplacedByAnotherCaptureNeverShowsAndSetItemEndsABuild)
{
    const StoredImage first = addCapture(kStart + -kDay, QStringLiteral("First"));
    const StoredImage second = addCapture(kStart + -2 * kDay, QStringLiteral("Second"));
    const StoredImage third = addCapture(kStart + -3 * kDay, QStringLiteral("Third"));
    open();
    // With a preview: it is made first and joins the details with the header.
    show(first.id, {.showsPreview = true, .opens = true, .edits = false});
    // Counted while the first capture's details are complete and no build runs. A widget without a
    // parent is a top-level one, so parts forgotten by a dropped build would raise this number
    // later.
    const qsizetype windows = QApplication::topLevelWidgets().size();

    // The second capture's build has begun when the third is asked for.
    view->setItemInStages(model->item(second.id));
    // One turn lets the second capture's build get under way; the check after it makes sure that
    // it has not finished already, as there would then be nothing to replace.
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->building());
    view->setItemInStages(model->item(third.id));
    EXPECT_EQ(view->upcomingID(), third.id);
    bool secondShown = false;
    int turns = 0;
    // The condition is evaluated over and over while waiting, so it also serves as a probe: it
    // counts its own calls and remembers whether the second capture was on screen at one of them,
    // even if it was gone again by the end.
    ASSERT_TRUE(waitUntil([&] {
        ++turns;
        secondShown = secondShown || view->item()->id == second.id;
        return !view->building();
    }));
    EXPECT_FALSE(secondShown);
    EXPECT_GE(turns, 4) << "the replaced build's turns do not hurry the new one: a part per turn";
    EXPECT_EQ(view->item()->id, third.id);
    EXPECT_EQ(view->parts().header->titleField()->toPlainText(), QStringLiteral("Third"));
    // Widgets given up with deleteLater() go when their DeferredDelete event is delivered, which
    // turning the event loop alone need not bring about here. Sending those events first makes the
    // count final.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows) << "nothing of the dropped build is left";

    // A capture shown at once ends the build under way; nothing of it arrives later.
    view->setItemInStages(model->item(second.id));
    // Lets the build begin, so that setItem() has something under way to end and not merely a
    // request.
    QCoreApplication::processEvents();
    view->setItem(model->item(first.id));
    EXPECT_FALSE(view->building());
    EXPECT_EQ(view->upcomingID(), first.id);
    // Ten more turns give a leftover step of the ended build the chance to run and betray itself
    // in the checks below.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(view->item()->id, first.id);
    EXPECT_EQ(view->parts().header->titleField()->toPlainText(), QStringLiteral("First"));

    // And nothing to show takes effect at once too.
    view->setItemInStages(model->item(third.id));
    // Follows directly on the request for the third capture. With nothing to build there is no
    // reason for stages, so the placeholder must be in place when the call returns, without a turn
    // of the event loop.
    view->setItemInStages(std::nullopt);
    EXPECT_FALSE(view->building());
    EXPECT_NE(view->parts().placeholder, nullptr);
}
