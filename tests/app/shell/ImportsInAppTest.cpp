/*
 * Drives image import end to end, from a menu entry, a watched folder or a file dialog through to
 * the stored rows, the status and error text and the selection in the window. The tests share a
 * fixture that owns the settings, the application delegate and a scripted chooser; launch() must
 * come before model(), window() or chooseRow(), which reach through the delegate. Imports finish
 * in the event loop, so a test waits before it checks results. quit() followed by launch() gives a
 * second run over the same home. The last test leaves the application out and works
 * FileDialogChooser against real dialogs.
 */
#include "app/capture/CapturePreviewController.h"
#include "app/capture/ClipboardPrograms.h"
#include "app/library/LibraryWindow.h"
#include "app/model/AnsweringChooser.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/FileDialogChooser.h"
#include "app/shell/InProcessHome.h"
#include "app/shell/StatusItem.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "support/EventLoop.h"
#include "support/ImageStoreTestFiles.h"
#include "support/TemporaryFolder.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace tessary {
namespace {

using test::waitUntil;

// The application in this process with its real windows, store and clipboard on the tests' X server, its
// folders in a temporary home; the dialogs answered by the test.
class ImportsInAppTest : public ::testing::Test {
protected:
    // m_home is a member, so HOME and the XDG folders already point into the temporary folder when
    // the settings path is taken here.
    void SetUp() override { m_settings = std::make_unique<SettingsStore>(m_home.settingsFile()); }
    // Ends the application while the settings, activity, platform and chooser it was given are all
    // still alive.
    void TearDown() override { m_delegate.reset(); }

    AppDelegate& launch()
    {
        // The delegate gets references to the fixture's members, so they have to outlive it. Call
        // quit() before launching again: the assignment builds the new delegate before it destroys
        // an old one.
        m_delegate = std::make_unique<AppDelegate>(*m_settings, m_activity, m_platform);
        m_delegate->finishLaunching();
        // The library is open, and the watched folder resumed.
        EXPECT_TRUE(waitUntil([&] { return m_activity.operations().isEmpty(); }));
        // The choosers belong to this run's model, so they are set again after every launch. From
        // here on the import actions get their files and folder from the fixture's chooser instead
        // of opening a dialog.
        m_delegate->model().imageImports().setChooser(&chooser);
        m_delegate->model().watchedFolders().setChooser(&chooser);
        return *m_delegate;
    }

    // Ends the application's run; a later launch is the next run, with the same home and settings file.
    void quit()
    {
        // The delegate goes first because it holds a reference to the settings object replaced on
        // the next line. The new SettingsStore starts from the file, so nothing kept just in the
        // old object's memory reaches the next run.
        m_delegate.reset();
        m_settings = std::make_unique<SettingsStore>(m_home.settingsFile());
    }

    // The settings file as the next run reads it.
    bool bookmarkStored() const
    {
        // A separate store is built from the file for the check, so a key that m_settings holds
        // but has not written does not count.
        return SettingsStore(m_home.settingsFile()).contains(LibraryImports::kWatchedFolderBookmarkKey);
    }

    // Makes the folder and returns its path with symbolic links resolved, so that it can be
    // compared with the path the application reports. The folder must exist first, as
    // canonicalFilePath() gives an empty string for a missing one.
    QString folderAt(const QString& name)
    {
        const QString path = m_files.file(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return QFileInfo(path).canonicalFilePath();
    }

    LibraryModel& model() { return m_delegate->model(); }
    LibraryWindow& window() { return *m_delegate->libraryWindow()->findChild<LibraryWindow*>(); }

    // Runs the tray menu's row as the menu would, after enabling the rows as it opens.
    void chooseRow(const QString& title)
    {
        // A row's enabled state is brought up to date by validate(), so it must run before the
        // check below. ASSERT_TRUE and FAIL need a function returning void, and they leave this
        // helper but not the calling test, which goes on after the failure is recorded.
        StatusItem& item = *m_delegate->statusItem();
        item.validate();
        for (QAction* action : item.menu().actions()) {
            if (action->text() == title) {
                ASSERT_TRUE(action->isEnabled()) << title.toStdString();
                action->trigger();
                return;
            }
        }
        FAIL() << "no row " << title.toStdString();
    }

    void waitForImport()
    {
        // Returns at once if nothing is running, so it is of use only after an action that has
        // already made the feedback busy.
        ASSERT_TRUE(waitUntil([&] { return !model().feedback().busy(); }));
    }

    // What a second store reads from the library afterwards.
    std::vector<StoredImage> storedRows()
    {
        // Opens the same database and image root through a store of its own, so the rows are what
        // was written to disk and not what the running model holds in memory.
        ImageStore::Options options;
        options.databasePath = model().locations().databasePath;
        ImageStore store(model().locations().imageRoot, std::move(options));
        return store.loadAll();
    }

    bool previewShown()
    {
        // The panel may not exist at all, which counts as not shown.
        const auto* panel = m_delegate->captureIntake().preview().panel();
        return panel != nullptr && panel->isVisible();
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_files.file(name);
        test::writeFile(path, bytes);
        return path;
    }

    // Set files or folder before the action that asks for them; message afterwards holds the text
    // the application passed along with its request.
    test::AnsweringChooser chooser;
    PlatformServices m_platform;

private:
    // Declared ahead of m_settings and m_delegate, so the environment is redirected before either
    // is built and put back after both are gone.
    test::InProcessHome m_home;
    test::TemporaryFolder m_files;
    ApplicationActivity m_activity;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(ImportsInAppTest, PickedFilesAreImportedExceptTheDamagedOneAndTheLastIsShownPastASearch)
{
    launch();
    test::xclip::copyText("kept on the clipboard", m_platform.clipboard());
    // Read after the copy above, so the copy's own change is already counted and any later
    // difference would come from the import.
    const qint64 clipboardCount = m_platform.clipboard().changeCount();
    // A search and a filter that no new import matches.
    model().query().setQuery(QStringLiteral("quarterly invoice"));
    CaptureSearchFilters favourites;
    favourites.favoritesOnly = true;
    model().query().setFilters(favourites);

    // Half of a valid PNG keeps its signature but lacks the rest of the data, so the file looks
    // like an image and fails when decoded. The intact files have widths 5, 6 and 7, which lets
    // the selected item be recognised by its width further down.
    const QByteArray whole = test::pngOf(64, 48);
    chooser.files = {file(QStringLiteral("first.png"), test::pngOf(5, 4)),
                     file(QStringLiteral("second.png"), test::pngOf(6, 4)),
                     file(QStringLiteral("damaged.png"), whole.left(whole.size() / 2)),
                     file(QStringLiteral("last.png"), test::pngOf(7, 4))};
    chooseRow(QStringLiteral("Import Images\u2026"));
    // Checked without waiting: the import is under way as soon as the row has been triggered.
    // waitForImport() relies on this, since it would otherwise return before the work began.
    EXPECT_TRUE(model().feedback().busy());
    waitForImport();

    EXPECT_EQ(
        chooser.message,
        QStringLiteral("Import selected images. Originals stay where they are; no images are uploaded."));
    // Four files were picked and one is damaged, so 4 - 1 = 3 rows are stored. The damaged file is
    // third in the list, so this also shows that the import goes on past a failure.
    EXPECT_EQ(storedRows().size(), 3u);
    EXPECT_EQ(model().feedback().status(),
              QStringLiteral("Imported 3 of 4 images \u2022 clipboard unchanged"));
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(model().feedback().error());
    EXPECT_EQ(*model().feedback().error(),
              QStringLiteral("damaged.png: The file is incomplete or could not be decoded as an image."));
    // The alert is put up by the window through the event loop and may still be null or hidden
    // when the import ends, so both are polled.
    ASSERT_TRUE(waitUntil([&] { return window().errorAlert() && window().errorAlert()->isVisible(); }));
    EXPECT_EQ(window().errorAlert()->text(), *model().feedback().error());

    // The count would reveal a clipboard rewritten with the same text, which the comparison of the
    // contents on the next line could not.
    EXPECT_EQ(m_platform.clipboard().changeCount(), clipboardCount);
    EXPECT_EQ(test::xclip::paste(QStringLiteral("UTF8_STRING")), QByteArray("kept on the clipboard"));
    EXPECT_FALSE(previewShown());

    // The last file's capture is selected and shown: nothing left from before hides it.
    const std::optional<LibraryItem> selected = model().selectedItem();
    ASSERT_TRUE(selected);
    // Width 7 belongs to last.png alone, so the selection follows the order of the picked files.
    EXPECT_EQ(selected->width, 7);
    EXPECT_EQ(model().selection().selectedIDs(), QSet<QString>{selected->id});
    EXPECT_EQ(model().query().section(), QStringLiteral("All screenshots"));
    EXPECT_TRUE(model().query().query().isEmpty());
    EXPECT_FALSE(model().query().filters().favoritesOnly);
    // All three imports are listed although none matches the old search or is a favourite, so both
    // were really lifted and not merely passed over for the selected item.
    EXPECT_EQ(model().visibleItems().size(), 3);
}

TEST_F(ImportsInAppTest, APngCopiedByAnotherProgramIsImportedOnceAndTheClipboardKeepsIt)
{
    launch();
    const QByteArray png = test::pngOf(9, 7);
    // Copied after launch() so that the application is running when another program takes over the
    // clipboard.
    test::xclip::copy(png, QStringLiteral("image/png"), m_platform.clipboard());
    const qint64 clipboardCount = m_platform.clipboard().changeCount();

    chooseRow(QStringLiteral("Import from Clipboard"));
    waitForImport();

    const std::vector<StoredImage> rows = storedRows();
    // Fatal, since front() on an empty vector is undefined.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().width, 9);
    EXPECT_EQ(rows.front().height, 7);
    EXPECT_EQ(model().feedback().status(),
              QStringLiteral("Imported from clipboard \u2022 clipboard unchanged"));
    EXPECT_FALSE(model().feedback().error());
    EXPECT_EQ(model().selection().selectedID(), rows.front().id);
    EXPECT_EQ(model().query().section(), QStringLiteral("All screenshots"));
    EXPECT_EQ(m_platform.clipboard().changeCount(), clipboardCount);
    // Compares the bytes themselves: an image decoded and encoded again could look the same and
    // still differ here.
    EXPECT_EQ(test::xclip::paste(QStringLiteral("image/png")), png);
    EXPECT_FALSE(previewShown());
    EXPECT_TRUE(window().isVisible());
}

TEST_F(ImportsInAppTest, AClipboardWithoutAUsableImageSaysWhyFromTheWindowsMenuAndAddsNothing)
{
    launch();
    const QByteArray whole = test::pngOf(64, 48);
    // One way to fill the clipboard, with the error that importing from it must give. The put
    // functions capture by reference, so they must run while this test's locals exist.
    struct Case {
        const char* name;
        std::function<void()> put;
        QString error;
    };
    // The order matters: the empty case puts nothing and depends on the clipboard being untouched,
    // so it has to come before the cases that copy something.
    const Case cases[] = {
        {"empty", [] {},
         QStringLiteral(
             "The clipboard does not contain an image. Copy an image, then choose Import from Clipboard "
             "again.")},
        {"text", [&] { test::xclip::copyText("not a picture", m_platform.clipboard()); },
         QStringLiteral(
             "The clipboard does not contain an image. Copy an image, then choose Import from Clipboard "
             "again.")},
        {"truncated png",
         [&] {
             test::xclip::copy(whole.left(whole.size() / 2), QStringLiteral("image/png"),
                               m_platform.clipboard());
         },
         QStringLiteral("The clipboard image is incomplete or could not be decoded. Nothing was imported.")},
    };
    ASSERT_TRUE(test::xclip::targets().isEmpty()) << "the test's own server starts with an empty clipboard";
    // The status before any attempt; a failed import must leave it as it was and report through
    // the error alone.
    const QString status = model().feedback().status();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        each.put();
        // The first two cases expect the same text, so without this reset the error left by the
        // first would let the second pass even if it reported nothing.
        model().feedback().setError(std::nullopt);
        QAction* entry = nullptr;
        for (QAction* action : window().captureMenu()->actions()) {
            if (action->text() == QStringLiteral("Import from Clipboard"))
                entry = action;
        }
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        waitForImport();
        // An optional without a value compares unequal to any string, so a missing error fails
        // here too.
        EXPECT_EQ(model().feedback().error(), each.error);
        EXPECT_EQ(model().feedback().status(), status);
        EXPECT_TRUE(storedRows().empty());
    }
}

TEST_F(ImportsInAppTest, AChosenInboxIsWatchedAcrossRunsUntilItIsStopped)
{
    launch();
    const QString inbox = folderAt(QStringLiteral("inbox"));
    chooser.folder = inbox;
    // The chooser answers with the inbox, but watching begins later in the event loop, hence the
    // wait that follows.
    model().watchedFolders().chooseWatchedFolder();
    ASSERT_TRUE(waitUntil([&] { return model().imports().watching(); }));
    EXPECT_EQ(chooser.message,
              QStringLiteral("Choose a dedicated screenshot inbox. Existing history is skipped on "
                             "first selection; later visits include missed arrivals. Sources and "
                             "clipboard stay unchanged."));
    // The comparison holds because folderAt() returned the path with its links resolved.
    EXPECT_EQ(model().imports().watchedFolder(), inbox);
    EXPECT_EQ(model().feedback().status(), QStringLiteral("Watching new images in inbox"));
    EXPECT_TRUE(bookmarkStored());

    // A file that arrives while watched joins the library shown in the window.
    test::writeFile(inbox + QStringLiteral("/arrived.png"), test::pngOf(11, 6));
    ASSERT_TRUE(waitUntil([&] { return model().visibleItems().size() == 1; }));
    EXPECT_EQ(model().visibleItems().constFirst().width, 11);
    EXPECT_EQ(model().feedback().status(),
              QStringLiteral("Imported \u2022 source preserved \u2022 clipboard unchanged"));
    EXPECT_TRUE(QFileInfo::exists(inbox + QStringLiteral("/arrived.png"))) << "the source stays";

    // The next run watches the same folder again.
    quit();
    launch();
    // No wait is needed: launch() returns only once the activity has no operations left, and
    // resuming the watch is one of them.
    EXPECT_TRUE(model().imports().watching());
    EXPECT_EQ(model().imports().watchedFolder(), inbox);
    EXPECT_EQ(model().feedback().status(), QStringLiteral("Watching new images in inbox"));
    test::writeFile(inbox + QStringLiteral("/later.png"), test::pngOf(12, 6));
    // One capture kept from the first run and one new one make 2. arrived.png is still in the
    // inbox, and the count allows for no second import of it.
    ASSERT_TRUE(waitUntil([&] { return model().visibleItems().size() == 2; }));

    model().watchedFolders().stopWatchingFolder();
    EXPECT_FALSE(model().imports().watching());
    EXPECT_FALSE(model().imports().watchedFolder());
    // Stopping also removes the stored key; the launch below shows that nothing is left to resume
    // from.
    EXPECT_FALSE(bookmarkStored());
    quit();
    launch();
    EXPECT_FALSE(model().imports().watching());
    EXPECT_FALSE(model().imports().watchedFolder());
}

TEST_F(ImportsInAppTest, AnotherFolderInTheInboxsPlaceIsNotWatchedAtTheNextRun)
{
    launch();
    const QString inbox = folderAt(QStringLiteral("inbox"));
    chooser.folder = inbox;
    model().watchedFolders().chooseWatchedFolder();
    ASSERT_TRUE(waitUntil([&] { return model().imports().watching(); }));
    quit();

    // Replaced while the application was not running: the same path, another folder. The old one goes only
    // once the new one exists, so the file system cannot hand its inode number on to it.
    const QString old = inbox + QStringLiteral("-old");
    // The rename keeps the first folder and its inode alive under another name while mkpath()
    // makes the new one, so the two must differ.
    ASSERT_TRUE(QDir().rename(inbox, old));
    ASSERT_TRUE(QDir().mkpath(inbox));
    ASSERT_TRUE(QDir(old).removeRecursively());
    launch();
    EXPECT_FALSE(model().imports().watching());
    EXPECT_EQ(model().feedback().error(),
              QStringLiteral("The watched folder moved or was removed. Select it again in Settings."));
    EXPECT_TRUE(bookmarkStored()) << "kept for the next run to look again";
}

TEST_F(ImportsInAppTest, TheSystemScreenshotFolderIsEitherTheInboxOrAutomaticallyImportedNotBoth)
{
    launch();
    const QString screenshots = model().watchedFolders().screenshotFolder();
    ASSERT_TRUE(QDir().mkpath(screenshots));
    // Reached through a symbolic link, it is still the same folder.
    const QString link = folderAt(QStringLiteral("links")) + QStringLiteral("/shots");
    // The link lies in another folder, so comparing the path strings alone would not show that
    // both lead to the same place.
    ASSERT_TRUE(QFile::link(screenshots, link));

    model().watchedFolders().startAutomaticScreenshotImport(true);
    ASSERT_TRUE(waitUntil([&] { return model().imports().screenshotImportRunning(); }));
    chooser.folder = link;
    // Clears the error so that the wait below ends on the one raised by this choice, not on an
    // earlier one.
    model().feedback().setError(std::nullopt);
    model().watchedFolders().chooseWatchedFolder();
    ASSERT_TRUE(waitUntil([&] { return model().feedback().error().has_value(); }));
    EXPECT_EQ(
        *model().feedback().error(),
        QStringLiteral(
            "Automatic screenshot import already uses the Screenshots folder. Choose a different inbox, or "
            "turn off automatic screenshot import first."));
    EXPECT_FALSE(model().imports().watching());
    EXPECT_FALSE(bookmarkStored());

    // The other way round: the inbox holds the folder, so the switch stays on but nothing runs.
    model().watchedFolders().startAutomaticScreenshotImport(false);
    // chooser.folder is still the link, so the choice refused above is now accepted, with
    // automatic import switched off in between.
    model().watchedFolders().chooseWatchedFolder();
    ASSERT_TRUE(waitUntil([&] { return model().imports().watching(); }));
    model().watchedFolders().startAutomaticScreenshotImport(true);
    // The preference records what the user asked for and is kept apart from whether the import
    // runs. Checking both starting and running rules out an import that is merely pending.
    EXPECT_TRUE(model().preferences().automaticScreenshotImport());
    EXPECT_FALSE(model().imports().startingScreenshotImport());
    EXPECT_FALSE(model().imports().screenshotImportRunning());
    EXPECT_EQ(
        model().imports().screenshotImportError(),
        QStringLiteral(
            "Stop watching the Screenshots folder under Folder Imports, then retry automatic screenshot "
            "import."));
}

// Answers the next file dialog that opens, as the user would: types the names and confirms, or cancels.
void answerNextDialog(std::function<void(QFileDialog&)> answer)
{
    // A modal dialog blocks its caller in a nested event loop, so the answer has to be set up
    // beforehand and delivered from there by a timer. The lambda copies poll and answer because
    // this function returns before the first timeout.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Deleted later and not at once, since this lambda belongs to a connection of the timer
        // and is still running.
        poll->deleteLater();
        // Stopped before the answer is given: the answer may run events itself, and another
        // timeout would then answer twice.
        poll->stop();
        answer(*dialog);
    });
    poll->start(20);
}

TEST_F(ImportsInAppTest, TheDesktopsDialogsOfferImageFilesAndFolders)
{
    const QString folder = folderAt(QStringLiteral("pictures"));
    test::writeFile(folder + QStringLiteral("/a.png"), test::pngOf(4, 4));
    test::writeFile(folder + QStringLiteral("/b.jpeg"), test::pngOf(4, 4));
    // Hides the fixture's scripted chooser of the same name; this one opens real dialogs.
    FileDialogChooser chooser;

    QString title;
    QStringList filters;
    // Capturing by reference works here because the dialog is answered inside chooseImageFiles(),
    // while these locals are still in scope.
    answerNextDialog([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        dialog.setDirectory(folder);
        // The names carry no folder, so the directory is set first for them to resolve against.
        // Quoting each one is how several files are typed into the single field. The lookup by
        // object name depends on Qt's own dialog being used, as a native one has no such child.
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("\"a.png\" \"b.jpeg\""));
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(chooser.chooseImageFiles(QStringLiteral("Pick")),
              (QStringList{folder + QStringLiteral("/a.png"), folder + QStringLiteral("/b.jpeg")}));
    EXPECT_EQ(title, QStringLiteral("Pick"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.tiff *.tif *.heic *.heif)")});

    answerNextDialog([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        dialog.setDirectory(folder);
        // Nothing is typed or selected, so the answer is the directory being shown.
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(chooser.chooseFolder(QStringLiteral("Inbox")), folder);

    answerNextDialog([](QFileDialog& dialog) { dialog.reject(); });
    // Cancelling gives no value for a folder but an empty list for files, as the last check shows.
    EXPECT_EQ(chooser.chooseFolder(QStringLiteral("Inbox")), std::nullopt);
    answerNextDialog([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(chooser.chooseImageFiles(QStringLiteral("Pick")).isEmpty());
}

} // namespace
} // namespace tessary
