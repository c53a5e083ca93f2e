/*
 * Tests the settings sections for screenshot import, the watched folder, backups and the search
 * index, each built over a running model with a real library. Some tests set the model's state
 * directly and check which rows and buttons follow; others click and wait for the model to finish
 * its work. Folder events come from a real inotify source, while a prepared chooser answers in
 * place of a folder dialog. Clicks need the host page, which SetUp shows before a test adds its
 * section.
 */
#include "app/settings/ImportSettingsSections.h"
#include "app/settings/MaintenanceSettingsSections.h"
#include "app/settings/TessarySettingsView.h"

#include "app/model/AnsweringChooser.h"
#include "app/model/LibraryModelFixture.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/WatchedFolders.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/settings/SettingsStore.h"
#include "platform/inotify/InotifyFolderEventSource.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// The library pages that follow the model's operations, over a real model on a real library.
class LibraryPagesTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        addCapture(kStart, QStringLiteral("Harbour lantern"));
        addCapture(kStart + 60, QStringLiteral("Meadow compass"));
        markRecognised();
        model = makeModel(&events);
        // The chooser is in place before the model starts, so no test can meet a real dialog.
        model->watchedFolders().setChooser(&chooser);
        start(*model);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    void click(QAbstractButton* button)
    {
        // Aims near the left edge, where a check box has its indicator, and waits longer than the
        // double-click interval so that clicks in a row stay single.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2),
                          QGuiApplication::styleHints()->mouseDoubleClickInterval() + 10);
    }

    // The model is given pointers to the event source and the chooser, so both are declared before
    // it and outlive it. The page is last and is destroyed first, together with its sections.
    InotifyFolderEventSource events;
    AnsweringChooser chooser;
    std::unique_ptr<LibraryModel> model;
    QWidget page;
};

} // namespace

TEST_F(LibraryPagesTest, TheScreenshotSectionShowsTheImportsStateRowByRow)
{
    // The page owns the section. It is already visible, and a child added to a visible widget
    // stays hidden until it is shown, so each test that checks visibility calls show().
    auto* section = new SystemScreenshotsSection(librarySettingsParts(*model), &page);
    section->show();
    EXPECT_FALSE(section->importToggle()->isChecked());
    EXPECT_FALSE(section->copyToggle()->isEnabled()) << "the copy switch waits for the import";
    EXPECT_TRUE(section->copyToggle()->isChecked()) << "its stored value still shows";

    LibraryImports& imports = model->imports();
    // The second case has both flags set: while the import is starting, the connecting row shows
    // and the watching row does not. All cases run on one section, so each must also undo what the
    // one before it showed.
    const struct {
        bool starting;
        bool running;
        std::optional<QString> error;
        std::optional<QString> warning;
        bool connecting;
        bool watching;
    } cases[] = {
        {false, false, {}, {}, false, false},
        {true, true, {}, {}, true, false},
        {false, true, {}, {}, false, true},
        {false, false, QString(), {}, false, false},
        {false, true, QStringLiteral("Could not watch."), QStringLiteral("Left a copy."), false, true},
    };
    for (const auto& c : cases) {
        // The state is set straight on the imports object, so no folder is watched and the checks
        // need no wait.
        imports.setStartingScreenshotImport(c.starting);
        imports.setScreenshotImportRunning(c.running);
        imports.setScreenshotImportError(c.error);
        imports.setScreenshotCleanupWarning(c.warning);
        SCOPED_TRACE(testing::Message()
                     << c.starting << c.running << c.error.has_value() << c.warning.has_value());
        EXPECT_EQ(section->connectingRow()->isVisible(), c.connecting);
        EXPECT_EQ(section->watchingRow()->isVisible(), c.watching);
        // An error present but empty still shows its line and its retry.
        EXPECT_EQ(section->errorLine()->isVisible(), c.error.has_value());
        EXPECT_EQ(section->retryButton()->isVisible(), c.error.has_value());
        EXPECT_EQ(section->errorLine()->text(), c.error.value_or(QString()));
        EXPECT_EQ(section->warningLine()->isVisible(), c.warning.has_value());
        EXPECT_EQ(section->retryCleanupButton()->isVisible(), c.warning.has_value());
    }
}

TEST_F(LibraryPagesTest, TheImportSwitchAsksTheModelWhichStartsTheWatchAndKeepsTheChoice)
{
    // The folder has to exist before the switch is turned on, or the watch ends in an error, as
    // the next test shows.
    ASSERT_TRUE(QDir().mkpath(model->watchedFolders().screenshotFolder()));
    auto* section = new SystemScreenshotsSection(librarySettingsParts(*model), &page);
    section->show();
    click(section->importToggle());
    EXPECT_TRUE(model->preferences().automaticScreenshotImport());
    EXPECT_TRUE(section->copyToggle()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return section->watchingRow()->isVisible(); }))
        << model->imports().screenshotImportError().value_or(QString()).toStdString();
    // The fallback is false here and true for the copy switch below, each the opposite of what is
    // expected, so a value that was not saved cannot pass.
    EXPECT_TRUE(SettingsStore(settings->filePath())
                    .boolValue(LibraryPreferences::kAutomaticScreenshotImportKey, false));

    click(section->copyToggle());
    EXPECT_FALSE(model->preferences().automaticallyCopyMacOSScreenshots());
    EXPECT_FALSE(SettingsStore(settings->filePath())
                     .boolValue(LibraryPreferences::kAutomaticallyCopyScreenshotsKey, true));

    // Turning the import off takes effect within the click, so there is no wait. The copy switch
    // is locked again along with it.
    click(section->importToggle());
    EXPECT_FALSE(model->preferences().automaticScreenshotImport());
    EXPECT_FALSE(section->watchingRow()->isVisible());
    EXPECT_FALSE(section->copyToggle()->isEnabled());
}

TEST_F(LibraryPagesTest, AMissingScreenshotFolderIsNamedAndItsButtonCreatesItAndStartsTheWatch)
{
    const QString screenshots = model->watchedFolders().screenshotFolder();
    // The test means nothing if the folder is already there, so its absence is checked first.
    ASSERT_FALSE(QFileInfo::exists(screenshots));
    auto* section = new SystemScreenshotsSection(librarySettingsParts(*model), &page);
    section->show();
    EXPECT_FALSE(section->createFolderButton()->isVisible());
    click(section->importToggle());
    ASSERT_TRUE(waitUntil([&] { return section->errorLine()->isVisible(); }));
    EXPECT_TRUE(section->errorLine()->text().contains(screenshots));
    EXPECT_TRUE(section->errorLine()->text().contains(QStringLiteral("does not exist")));
    EXPECT_TRUE(section->createFolderButton()->isVisible());
    EXPECT_FALSE(section->retryButton()->isVisible()) << "retrying without the folder fails again";

    // One click both creates the folder and starts the import again; the import switch is not
    // touched a second time.
    click(section->createFolderButton());
    EXPECT_TRUE(QFileInfo(screenshots).isDir());
    ASSERT_TRUE(waitUntil([&] { return section->watchingRow()->isVisible(); }))
        << model->imports().screenshotImportError().value_or(QString()).toStdString();
    EXPECT_FALSE(section->errorLine()->isVisible());
    EXPECT_FALSE(section->createFolderButton()->isVisible());
}

TEST_F(LibraryPagesTest, TheInboxRowsFollowTheChosenFolderAndTheWatch)
{
    auto* section = new WatchedFolderSection(librarySettingsParts(*model), &page);
    section->show();
    EXPECT_TRUE(section->chooseButton()->isVisible());
    EXPECT_FALSE(section->stopButton()->isVisible());
    EXPECT_EQ(section->folderLine()->text(), WatchedFolderSection::kOffText);

    const QString inbox = folder.file(QStringLiteral("inbox"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    // The answer has to be set before the click, because the chooser is asked while the click is
    // handled.
    chooser.folder = inbox;
    click(section->chooseButton());
    ASSERT_TRUE(waitUntil([&] { return section->stopButton()->isVisible(); }));
    // The line is compared with the path the model holds, which need not be spelled like the
    // test's own. The ending then confirms which folder it is.
    EXPECT_EQ(section->folderLine()->text(), model->imports().watchedFolder().value_or(QString()));
    EXPECT_TRUE(section->folderLine()->text().endsWith(QStringLiteral("/inbox")));

    click(section->stopButton());
    EXPECT_FALSE(section->stopButton()->isVisible());
    EXPECT_EQ(section->folderLine()->text(), WatchedFolderSection::kOffText);
}

TEST_F(LibraryPagesTest, TheBackupButtonsFollowBusyAndBackingUp)
{
    auto* section = new BackupSettingsSection(librarySettingsParts(*model), &page);
    // The title depends on backingUp alone, while either flag disables both buttons: busy without
    // a backup keeps the usual title but is locked. The last case repeats the first, to show that
    // the buttons come back.
    const struct {
        bool busy;
        bool backingUp;
        const char* title;
        bool enabled;
    } cases[] = {
        {false, false, "Back Up Library\u2026", true}, {false, true, "Backing Up\u2026", false},
        {true, true, "Backing Up\u2026", false},       {true, false, "Back Up Library\u2026", false},
        {false, false, "Back Up Library\u2026", true},
    };
    for (const auto& c : cases) {
        // The flags change one after the other, so the checks wait until both are set.
        model->feedback().setBusy(c.busy);
        model->feedback().setBackingUp(c.backingUp);
        SCOPED_TRACE(testing::Message() << c.busy << c.backingUp);
        EXPECT_EQ(section->backUpButton()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(section->backUpButton()->isEnabled(), c.enabled);
        EXPECT_EQ(section->restoreButton()->isEnabled(), c.enabled);
    }
}

TEST_F(LibraryPagesTest, RebuildingFromThePageKeepsEveryCaptureFoundByAWord)
{
    auto* section = new SearchIndexSection(librarySettingsParts(*model), &page);
    section->show();
    EXPECT_EQ(section->rebuildButton()->text(), QStringLiteral("Rebuild Search Index"));

    // Rebuilding is a passing state that may be over before the wait below looks. The flag proves
    // that the checks inside the handler ran.
    bool sawRebuilding = false;
    QObject::connect(&model->search(), &LibrarySearch::rebuildingSearchChanged, section, [&] {
        // The signal is sent for the end of the rebuilding too, and the checks here apply to its
        // start. The section was built before this connection was made, so its button has already
        // changed when the handler runs.
        if (model->search().rebuildingSearch()) {
            sawRebuilding = true;
            EXPECT_EQ(section->rebuildButton()->text(), QStringLiteral("Rebuilding search\u2026"));
            EXPECT_FALSE(section->rebuildButton()->isEnabled());
            EXPECT_TRUE(section->reconcileButton()->isEnabled());
        }
    });
    click(section->rebuildButton());
    ASSERT_TRUE(
        waitUntil([&] { return model->feedback().status() == QStringLiteral("Search index rebuilt"); }));
    EXPECT_TRUE(sawRebuilding);
    EXPECT_EQ(section->rebuildButton()->text(), QStringLiteral("Rebuild Search Index"));
    EXPECT_TRUE(section->rebuildButton()->isEnabled());
    // Each word stands in the title of one capture only. The limit of 10 leaves room for more, so
    // a capture indexed twice would show as a count above 1.
    for (const QString& word : {QStringLiteral("lantern"), QStringLiteral("compass")})
        EXPECT_EQ(seed().search(LibrarySearchRequest{.query = word, .limit = 10}).size(), 1)
            << word.toStdString();

    // The rebuilding is over and its status text is still in place, so the new text can come only
    // from this click.
    click(section->reconcileButton());
    EXPECT_TRUE(
        waitUntil([&] { return model->feedback().status() == QStringLiteral("Originals reconciled"); }));
}
