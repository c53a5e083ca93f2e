/*
 * Checks the image and storage sections of the settings against a real library holding one kept
 * and one trashed capture. Sizes shown on the page are compared with bytes counted on disk, and
 * choices made by click or key are read back from the settings file through a second store. Each
 * test starts from the shown page that SetUp leaves behind. The number of stored rows is used to
 * prove that changing a preference neither deletes captures nor adds samples.
 */
#include "app/settings/StorageSettingsSections.h"
#include "app/settings/TessarySettingsView.h"

#include "app/model/LibraryModelFixture.h"
#include "app/model/LibraryPreferences.h"
#include "core/settings/SettingsStore.h"
#include "platform/sqlite/SqliteConnection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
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

// Every file under the folder, counted by its size on the file system's own terms (bytes, not blocks).
qint64 bytesUnder(const QString& folder, const QStringList& names = {})
{
    // An empty list of names matches every file. Hidden files and subfolders are included, so
    // nothing below the folder is left out of the sum.
    qint64 total = 0;
    QDirIterator files(folder, names, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        total += files.nextFileInfo().size();
    return total;
}

// The Images & Storage page's two sections over a real model on a real library.
class ImagesStoragePageTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        // The library is filled before the model is made, so the model starts with both captures
        // in place, the second of them already in the trash.
        addCapture(kStart, QStringLiteral("Kept"));
        trashed = addCapture(kStart + 60, QStringLiteral("Trashed"));
        seed().setTrashed(trashed.id, true);
        markRecognised();
        model = makeModel();
        start(*model);
        images = new ImagesSettingsSection(model->preferences(), &page);
        storage = new StorageSettingsSection(librarySettingsParts(*model), &page);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    // Counts the rows in the table itself, trashed captures included, so the fixture's library
    // gives 2. A query without a value gives -1, which cannot be mistaken for an empty table.
    qint64 storedRows()
    {
        return seed().prepare().database().read([](SqliteConnection& c) {
            return c.scalarInt64(QStringLiteral("SELECT count(*) FROM screenshots")).value_or(-1);
        });
    }

    void click(QWidget* widget)
    {
        // The point lies near the left edge, where a check box has its indicator; the middle of a
        // wide row might miss it. The delay is longer than the double-click interval, so an
        // interval of 400 ms gives 410.
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2),
                          QGuiApplication::styleHints()->mouseDoubleClickInterval() + 10);
    }

    // The model is declared before the page, so the page and the sections it owns are destroyed
    // first, while the model they work with still exists.
    std::unique_ptr<LibraryModel> model;
    StoredImage trashed;
    QWidget page;
    ImagesSettingsSection* images = nullptr;
    StorageSettingsSection* storage = nullptr;
};

} // namespace

TEST_F(ImagesStoragePageTest, SizesAppearAfterTheFirstMeasureAndEqualTheBytesOnDisk)
{
    EXPECT_FALSE(storage->sizeRows()->isVisible())
        << "no size row and no placeholder before the first measure";
    EXPECT_TRUE(storage->refreshButton()->isVisible());

    // The measure finishes after the click returns, so the test waits for the model to have a
    // result.
    QTest::mouseClick(storage->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model->storage().storageUsage().has_value(); }));
    EXPECT_TRUE(storage->sizeRows()->isVisible());

    const qint64 files = bytesUnder(imageRoot());
    // The pattern also takes in the files SQLite may keep beside the database, such as
    // library.sqlite-wal, which belong to the total.
    const qint64 database =
        bytesUnder(folder.file(QStringLiteral("data")), {QStringLiteral("library.sqlite*")});
    const qint64 trashFile = QFileInfo(trashed.url).size();
    // An empty trash file would make the trash size the same as the zero expected in the third
    // row.
    ASSERT_GT(trashFile, 0);
    const QList<QLabel*> values = storage->sizeValues();
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0]->text(), StorageSettingsSection::sizeText(files + database));
    EXPECT_EQ(values[1]->text(), StorageSettingsSection::sizeText(trashFile));
    EXPECT_EQ(values[2]->text(), StorageSettingsSection::sizeText(0));
    // The shown texts are rounded, so the exact number of bytes is compared as well.
    EXPECT_EQ(model->storage().storageUsage()->totalBytes, files + database);
}

TEST_F(ImagesStoragePageTest, SizesAreWrittenInDecimalUnits)
{
    // Units go by thousands: 12,345,678 bytes are 12.3 MB, where steps of 1024 would give 11.8.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{12'345'678, "12.3 MB"}, {1'500, "1.5 kB"}, {2'000'000'000, "2.0 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(StorageSettingsSection::sizeText(c.bytes).toStdString(), c.text);
}

TEST_F(ImagesStoragePageTest, ChoicesAreKeptAtOnceAndSurviveARestartWithoutDeletingAnything)
{
    QComboBox* keepTrash = storage->keepTrashPicker();
    ASSERT_EQ(keepTrash->count(), 3);
    EXPECT_EQ(keepTrash->currentText(), QStringLiteral("Until I empty it"));
    const QStringList titles{keepTrash->itemText(0), keepTrash->itemText(1), keepTrash->itemText(2)};
    EXPECT_EQ(titles, (QStringList{"Until I empty it", "30 days", "90 days"}));

    keepTrash->setFocus();
    QTest::keyClick(keepTrash, Qt::Key_Down);
    EXPECT_EQ(keepTrash->currentText(), QStringLiteral("30 days"));
    click(storage->keepEditsToggle());
    EXPECT_FALSE(storage->keepEditsToggle()->isChecked());

    // A second store over the same file sees just what has been written to disk, so it shows that
    // the choice was saved at once.
    const SettingsStore reread(settings->filePath());
    EXPECT_EQ(reread.exactInteger(LibraryPreferences::kTrashRetentionDaysKey), 30);
    // The fallback is the opposite of the expected value, so a key that was never written fails
    // the check.
    EXPECT_FALSE(reread.boolValue(LibraryPreferences::kKeepPreviousEditsKey, true));
    SettingsStore restarted(settings->filePath());
    // New preferences over a new store stand for the program after a restart.
    const LibraryPreferences later(restarted);
    EXPECT_EQ(later.trashRetentionDays(), 30);
    EXPECT_FALSE(later.keepPreviousEdits());
    EXPECT_TRUE(QFileInfo::exists(trashed.url)) << "choosing a retention deletes nothing by itself";
    EXPECT_EQ(storedRows(), 2);
}

TEST_F(ImagesStoragePageTest, TheSamplesToggleShowsTheSixSamplesAndStoresNone)
{
    EXPECT_FALSE(images->samplesToggle()->isChecked());
    click(images->samplesToggle());
    EXPECT_TRUE(model->preferences().showSamples());
    qsizetype samples = 0;
    // Each sample adds one, as true counts as 1; the two real captures add nothing.
    for (const LibraryItem& item : model->items())
        samples += item.isFixture();
    EXPECT_EQ(samples, 6);
    EXPECT_EQ(samples, LibraryItem::samples().size());
    EXPECT_EQ(storedRows(), 2) << "samples are never written to the database";
    EXPECT_TRUE(SettingsStore(settings->filePath()).boolValue(LibraryPreferences::kShowSamplesKey, false));

    // A change made elsewhere shows on the page.
    model->preferences().setShowSamples(false);
    EXPECT_FALSE(images->samplesToggle()->isChecked());
}
