/*
 * Checks that the library preferences keep their values in the settings file and report when they
 * cannot. A shared table gives, for each preference, a change away from its default and what
 * should come of it. One test runs the table over a working file. The other puts a folder in the
 * file's place, so that values stay assigned in memory while each attempt to write them is
 * reported as failed.
 */
#include "app/model/LibraryPreferences.h"

#include "core/common/UserMessage.h"
#include "core/settings/SettingsStore.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tessary;

namespace {

class LibraryPreferencesTest : public ::testing::Test {
protected:
    // Declaration order matters: the path is made from the folder, and the settings from the path.
    // On destruction the settings go first, while their folder still exists.
    test::TemporaryFolder folder;
    QString path = folder.file(QStringLiteral("defaults.json"));
    SettingsStore settings{path};
};

// Each preference with a value other than its default, and how to read it back.
struct PreferenceCase {
    std::string label;
    // Holds the text made by SIGNAL(), so that one field type can name a different signal in each
    // row and be handed to QSignalSpy.
    const char* signal;
    std::function<void(LibraryPreferences&)> change;
    // Must be false for the default value, or the row would prove nothing.
    std::function<bool(const LibraryPreferences&)> changed;
    QLatin1StringView key;
    QJsonValue written;
};

std::vector<PreferenceCase> preferenceCases()
{
    // If a default ever becomes the value set here, the first change is no change and the
    // announcement count drops from 1 to 0. The value in the row then has to be altered.
    return {
        {"trash retention", SIGNAL(trashRetentionDaysChanged()),
         [](LibraryPreferences& p) { p.setTrashRetentionDays(30); },
         [](const LibraryPreferences& p) { return p.trashRetentionDays() == 30; },
         LibraryPreferences::kTrashRetentionDaysKey, QJsonValue(30)},
        {"previous edits", SIGNAL(keepPreviousEditsChanged()),
         [](LibraryPreferences& p) { p.setKeepPreviousEdits(false); },
         [](const LibraryPreferences& p) { return !p.keepPreviousEdits(); },
         LibraryPreferences::kKeepPreviousEditsKey, QJsonValue(false)},
        {"samples", SIGNAL(showSamplesChanged()), [](LibraryPreferences& p) { p.setShowSamples(true); },
         [](const LibraryPreferences& p) { return p.showSamples(); }, LibraryPreferences::kShowSamplesKey,
         QJsonValue(true)},
        {"copy screenshots", SIGNAL(automaticallyCopyMacOSScreenshotsChanged()),
         [](LibraryPreferences& p) { p.setAutomaticallyCopyMacOSScreenshots(false); },
         [](const LibraryPreferences& p) { return !p.automaticallyCopyMacOSScreenshots(); },
         LibraryPreferences::kAutomaticallyCopyScreenshotsKey, QJsonValue(false)},
    };
}

} // namespace

TEST_F(LibraryPreferencesTest, AChangeIsWrittenAnnouncedOnceAndReadByTheNextPreferences)
{
    for (const PreferenceCase& c : preferenceCases()) {
        SCOPED_TRACE(c.label);
        LibraryPreferences preferences(settings);
        QSignalSpy announced(&preferences, c.signal);
        QSignalSpy failed(&preferences, &LibraryPreferences::writeFailed);
        c.change(preferences);
        // The same value again: it must add neither an announcement nor a failure.
        c.change(preferences);
        EXPECT_EQ(announced.count(), 1);
        EXPECT_EQ(failed.count(), 0);
        EXPECT_TRUE(c.changed(preferences));
        // A second store reads the file itself. There is no flush before it, so the value must be
        // on disk by the time the setter has returned.
        EXPECT_EQ(SettingsStore(path).value(c.key), c.written);
        EXPECT_TRUE(c.changed(LibraryPreferences(settings)));
    }
}

TEST_F(LibraryPreferencesTest, AValueThatCannotBeWrittenStaysAssignedAndTheFailureIsReported)
{
    // Makes sure that the file exists, because removing a missing file returns false and would
    // stop the test.
    settings.setBool(QStringLiteral("unrelated"), true);
    settings.flush();
    // A folder in the file's place makes every write fail whoever runs the test.
    ASSERT_TRUE(QFile::remove(path));
    // Creates two levels: the settings path itself, now a directory, and a folder inside it.
    // Permissions would not do, since root ignores them.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/occupied")));
    // What the settings themselves say of such a write.
    QString refusal;
    // Takes the expected message from a real failure, so the test does not fix its wording. If
    // commit() does not throw, the text stays empty and the ASSERT below stops the test.
    try {
        settings.commit(QStringLiteral("unrelated"), QJsonValue(false));
    } catch (...) {
        refusal = currentUserMessage();
    }
    ASSERT_FALSE(refusal.isEmpty());
    for (const PreferenceCase& c : preferenceCases()) {
        SCOPED_TRACE(c.label);
        LibraryPreferences preferences(settings);
        QSignalSpy announced(&preferences, c.signal);
        QSignalSpy failed(&preferences, &LibraryPreferences::writeFailed);
        c.change(preferences);
        EXPECT_EQ(announced.count(), 1);
        EXPECT_TRUE(c.changed(preferences));
        // Failures are counted after a flush, not straight after the setter.
        settings.flush();
        ASSERT_EQ(failed.count(), 1);
        // The first argument of the first emission.
        EXPECT_EQ(failed.constFirst().constFirst().toString(), refusal);
        // Assigned again, the value is still not written, and the failure is told again.
        c.change(preferences);
        // The value is equal to the assigned one, so nothing is announced, yet the write is tried
        // again: announcements stay at 1 while failures go to 2.
        EXPECT_EQ(announced.count(), 1);
        settings.flush();
        EXPECT_EQ(failed.count(), 2);
    }
}
