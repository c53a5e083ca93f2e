/*
 * Drives a shown library window with clicks and key presses, and checks trashing, export and
 * backup against both the model and the files on disk. A modal dialog runs its own event loop
 * inside the call that opens it, so a test first arms whenShown with its answer and then triggers
 * the action; armed afterwards, the answer would come too late. Work that goes on after the dialog
 * has closed is awaited before its results are read.
 */
#include "app/inspector/InspectorHeader.h"
#include "app/inspector/InspectorStyles.h"
#include "app/inspector/ScreenshotInspectorView.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryWindowFixture.h"
#include "core/library/backup/LibraryBackup.h"
#include "support/FileModes.h"
#include "support/QtPrinting.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace tessary::test {
namespace {

// The library window on a real X server, answered as a user would: by clicking the buttons of the real
// alerts and dialogs it opens.
class LibraryWindowOperationsTest : public LibraryWindowFixture {
protected:
    // Runs answer on the next modal dialog of type Dialog, once it is shown.
    template <class Dialog> void whenShown(std::function<void(Dialog&)> answer)
    {
        // The timer belongs to the application because it has to outlive this call. One armed
        // answer belongs to one dialog: left unused, it keeps polling and would answer a later
        // dialog of the same type.
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [timer, answer] {
            // The cast passes over modal widgets of other types, and the visibility check waits
            // until the dialog can take clicks.
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before the answer runs, because the answer may run an event loop itself and
            // another tick would then answer the same dialog twice. Deletion is deferred since the
            // timer is still emitting its signal.
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
        });
        timer->start(10);
    }

    static QAbstractButton* button(QMessageBox& box, const QString& text)
    {
        // The whole label has to match. A miss is reported here, where the wanted text is known.
        for (QAbstractButton* candidate : box.buttons()) {
            if (candidate->text() == text)
                return candidate;
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
};

TEST_F(LibraryWindowOperationsTest, ThreeCapturesGoToTheTrashAndAreDeletedForGoodOnceConfirmed)
{
    const StoredImage a = addCapture(kStart, QStringLiteral("a"));
    const StoredImage b = addCapture(kStart + -60.0, QStringLiteral("b"));
    const StoredImage c = addCapture(kStart + -120.0, QStringLiteral("c"));
    // Two months earlier, so its file lies in a folder of its own.
    const StoredImage stuck = addCapture(kStart + -60.0 * 86400, QStringLiteral("stuck"));
    const StoredImage kept = addCapture(kStart + -180.0, QStringLiteral("kept"));
    // In a shared folder the hold further down would also keep a, b and c from being removed, and
    // the test could not tell the stuck file from the others.
    ASSERT_NE(QFileInfo(stuck.url).absolutePath(), QFileInfo(a.url).absolutePath());
    // Trashed before the window opens, so the status below counts 3 moved captures although Trash
    // then holds 4.
    seed().setTrashed(stuck.id, true);
    open();
    showWindow();

    model->selection().setSelectedIDs({a.id, b.id, c.id});
    QTest::mouseClick(content()->moveSelectionToTrash(), Qt::LeftButton);
    // Five captures were added, one was trashed beforehand and three are moved now, which leaves
    // one visible.
    ASSERT_TRUE(
        waitUntil([&] { return activity.operations().isEmpty() && model->visibleItems().size() == 1; }));
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Moved 3 to Trash \u2022 restore from the sidebar"));
    EXPECT_EQ(window->statusRight()->text(), model->feedback().status());
    // With the selected captures gone from the view, the selection passes to the one that is left
    // instead of becoming empty.
    EXPECT_EQ(model->selection().selectedID(), std::optional<QString>(kept.id));

    QTest::mouseClick(window->sidebar()->sectionButton(QStringLiteral("Trash")), Qt::LeftButton);
    ASSERT_EQ(model->visibleItems().size(), 4);

    // Cancelled: nothing is deleted.
    QString asked;
    whenShown<QMessageBox>([&](QMessageBox& box) {
        // The click that opens the box returns only after the box has closed, so this text is
        // complete when it is compared. Joining the three parts lets one comparison cover them.
        asked = box.windowTitle() + QLatin1Char('|') + box.text() + QLatin1Char('|') + box.informativeText();
        QTest::mouseClick(button(box, QStringLiteral("Cancel")), Qt::LeftButton);
    });
    content()->emptyTrashButton()->click();
    EXPECT_EQ(asked, QStringLiteral(
                         "Tessary|Delete permanently?|This removes the selected trashed screenshot or all of "
                         "Trash, including original files and edits. This cannot be undone."));
    EXPECT_FALSE(model->cleanup().cleaningLibrary());
    // Trashed captures are counted too: the three moved by hand, the stuck one and the kept one.
    EXPECT_EQ(seed().loadAll().size(), 5u);

    // Confirmed while one capture's file cannot be removed: the others go whole, and the alert names the
    // one left.
    {
        // The hold lasts for this block, which ends after the cleaning has finished; the purge at
        // the end of the test needs the folder released.
        UndeletableFolder hold(QFileInfo(stuck.url).absolutePath());
        // Without a hold there would be no failing removal to observe, so the test is skipped
        // instead of passing for the wrong reason.
        if (!hold.held())
            GTEST_SKIP() << "no folder here can be kept from removals";
        whenShown<QMessageBox>([&](QMessageBox& box) {
            QTest::mouseClick(button(box, QStringLiteral("Delete Permanently")), Qt::LeftButton);
        });
        content()->emptyTrashButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !model->cleanup().cleaningLibrary(); }));
    }
    // The record leaves the library and the model even for the capture whose file could not be
    // removed; only the check on the files below treats it differently.
    for (const StoredImage& gone : {a, b, c, stuck}) {
        SCOPED_TRACE(gone.title.toStdString());
        EXPECT_FALSE(seed().loadImage(gone.id).has_value());
        EXPECT_FALSE(model->item(gone.id).has_value());
    }
    for (const StoredImage& gone : {a, b, c})
        EXPECT_FALSE(QFile::exists(gone.url)) << gone.title.toStdString();
    EXPECT_TRUE(QFile::exists(stuck.url));
    EXPECT_TRUE(QFile::exists(kept.url));
    EXPECT_TRUE(model->visibleItems().isEmpty());
    ASSERT_TRUE(model->feedback().error().has_value());
    EXPECT_TRUE(model->feedback().error()->contains(QFileInfo(stuck.url).fileName()));
    EXPECT_FALSE(model->feedback().error()->contains(QFileInfo(a.url).fileName()));
    ASSERT_NE(window->errorAlert(), nullptr);
    EXPECT_EQ(window->errorAlert()->text(), *model->feedback().error());

    // The file left stays queued: the next deletion carries it out.
    seed().purgeTrash();
    // Trash holds no captures by now, so this removal can only come from the file that was left
    // over.
    EXPECT_FALSE(QFile::exists(stuck.url));
}

TEST_F(LibraryWindowOperationsTest, ExportOffersTheSuggestedNameAndACancelledDialogWritesNothing)
{
    // The title holds two characters the suggested file name must not keep: the colon and the
    // slash each become a hyphen, which gives "Q3- plan-notes.png".
    const StoredImage image = addCapture(kStart, QStringLiteral("Q3: plan/notes"));
    open();
    showWindow();
    model->selection().setSelectedID(image.id);
    // The header is not taken for granted right after a selection, so its pointer is awaited
    // before it is dereferenced.
    ASSERT_TRUE(waitUntil([&] { return window->inspector()->parts().header != nullptr; }));
    InspectorHeader& header = *window->inspector()->parts().header;
    ASSERT_TRUE(header.exportButton()->isEnabled());
    const QString out = folder.file(QStringLiteral("out"));
    QDir().mkpath(out);
    // A known text, so that a cancelled export changing the status would show.
    model->feedback().setStatus(QStringLiteral("before"));

    QString offered;
    whenShown<QFileDialog>([&](QFileDialog& dialog) {
        // Qt's own widget dialog gives its name field this object name; a native dialog would have
        // no such child.
        offered = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        // Pointed at the watched folder before it is rejected, so that a file written in spite of
        // the cancel would turn up where the test looks.
        dialog.setDirectory(out);
        dialog.reject();
    });
    QTest::mouseClick(header.exportButton(), Qt::LeftButton);
    EXPECT_EQ(offered, QStringLiteral("Q3- plan-notes.png"));
    // Nothing is expected to happen, so there is no condition to wait for; a short fixed time lets
    // a stray export show itself.
    QTest::qWait(100);
    EXPECT_TRUE(filesBelow(out).isEmpty());
    EXPECT_EQ(model->feedback().status(), QStringLiteral("before"));

    whenShown<QFileDialog>([&](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Keeps the suggested name and puts the output folder in front of it, so the name on disk
        // is still the one the program offered.
        name->setText(QDir(out).filePath(name->text()));
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(header.exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->feedback().status() == QStringLiteral("Exported image"); }));
    EXPECT_EQ(filesBelow(out), QStringList{QStringLiteral("Q3- plan-notes.png")});
    QFile exported(QDir(out).filePath(QStringLiteral("Q3- plan-notes.png")));
    QFile original(image.url);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    // The export has to match the stored file byte for byte; an image encoded anew would fail here
    // even if it looked the same.
    EXPECT_EQ(exported.readAll(), original.readAll());
}

TEST_F(LibraryWindowOperationsTest, ABackupGoesIntoTheFolderChosenInTheFolderDialog)
{
    addCapture(kStart, QStringLiteral("kept"));
    open();
    showWindow();
    const QString backups = folder.file(QStringLiteral("Backups"));
    QDir().mkpath(backups);

    QString title;
    whenShown<QFileDialog>([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // In the folder dialog the name field takes the path of the folder itself.
        name->setText(backups);
        QTest::keyClick(name, Qt::Key_Return);
    });
    bool done = false;
    // The dialog is answered inside this call, so the title is known on return, while the backup
    // may still be running until the callback reports its end.
    model->backups().backUpLibrary([&] { done = true; });
    EXPECT_EQ(title, QStringLiteral("Choose a folder for a new, verified Tessary backup."));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Backup saved and verified"));
    const QStringList made = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made[0].startsWith(QStringLiteral("Tessary Backup ")));
    // Checks the finished backup on disk once more, independently of the status text.
    EXPECT_NO_THROW(LibraryBackup::verify(QDir(backups).filePath(made[0])));

    // Cancelled: no second backup.
    whenShown<QFileDialog>([&](QFileDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    done = false;
    model->backups().backUpLibrary([&] { done = true; });
    // After a cancel the callback has already run when the call returns, so a caller that waits
    // for it is not left hanging.
    EXPECT_TRUE(done);
    EXPECT_EQ(QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

} // namespace
} // namespace tessary::test
