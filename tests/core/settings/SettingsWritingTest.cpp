/*
 * Checks when a SettingsStore writes its file, and how it tells of changes and failures.
 * Assignments update memory at once, and the file follows later from the event loop, on flush(),
 * or when the store ends. Tests that count writes hand the store a CountedWrites function in place
 * of its default writer, while FileStamp and the raw file text show whether the file was touched.
 * QSignalSpy records the announcements, which have to agree with both.
 */
#include "core/settings/SettingsStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/UserMessage.h"
#include "platform/common/Error.h"
#include "support/EventLoop.h"
#include "support/FileModes.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <thread>

using namespace tessary;

namespace {

// Returns the bytes unparsed, so that a change in spacing or key order is noticed as well as a
// change in value.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A failed ASSERT returns from here and not from the test. The file is closed on return, before a
// store reads it.
void putFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// The file's identity and its last change, to the nanosecond.
struct FileStamp {
    // A file put in place of the old one changes the inode, and writing into the same file changes
    // the time, so the two together cover both ways of writing.
    ino_t inode = 0;
    timespec modified{};

    // timespec has no comparison of its own, so its seconds and nanoseconds are compared one by
    // one.
    bool operator==(const FileStamp& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp stampOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return {status.st_ino, status.st_mtim};
}

// Writes as the store does by default, counting the writes and noting whether any ran on the test's thread.
class CountedWrites {
public:
    // The returned function keeps a pointer to this object and may run as late as the store's end,
    // so the object has to be declared before the store. It runs on another thread than the
    // getters, hence the atomic members.
    SettingsStore::FileWrite function()
    {
        return [this](const QString& path, const QByteArray& text) {
            // Comes first so that a write that throws is not counted.
            AtomicFile::write(path, text);
            if (std::this_thread::get_id() == m_testThread)
                m_onTestThread = true;
            // Raised after the thread was noted, so a test that sees the count go up can rely on
            // anyOnTestThread() for that write.
            ++m_count;
        };
    }
    int count() const { return m_count.load(); }
    bool anyOnTestThread() const { return m_onTestThread.load(); }

private:
    // Taken when the object is made, so it has to be made on the thread that assigns.
    std::thread::id m_testThread = std::this_thread::get_id();
    std::atomic<int> m_count{0};
    std::atomic<bool> m_onTestThread{false};
};

// The assignment has to match what the stored text already means, although that text is not laid
// out as the store would write it.
struct UnchangedCase {
    const char* name;
    QByteArray stored;
    std::function<void(SettingsStore&)> assign;
};

} // namespace

TEST(SettingsWriting, AnAssignmentThatChangesNothingWritesAndAnnouncesNothing)
{
    const QJsonObject record{{"name", "Local"}, {"limits", QJsonArray{1, 2}}};
    // Sameness is judged on the JSON value and not on the C++ type: 20.0 equals a stored 20, and
    // infinity becomes the null that is already there. A commit, which waits for its write, has
    // nothing to write either.
    const UnchangedCase cases[] = {
        {"same Boolean", R"({"showSamples": true})",
         [](SettingsStore& s) { s.setBool("showSamples", true); }},
        {"same text", R"({"aiMode": "Analyze"})", [](SettingsStore& s) { s.setString("aiMode", "Analyze"); }},
        {"same list", R"({"recent": ["a", "b"]})",
         [](SettingsStore& s) {
             s.setStringList("recent", {"a", "b"});
         }},
        {"same record", R"({"ai": {"name": "Local", "limits": [1, 2]}})",
         [&](SettingsStore& s) { s.setValue("ai", record); }},
        {"whole number given as a fraction", R"({"ratio": 20})",
         [](SettingsStore& s) { s.setDouble("ratio", 20.0); }},
        {"non-finite number where null is stored", R"({"ratio": null})",
         [](SettingsStore& s) { s.setDouble("ratio", std::numeric_limits<double>::infinity()); }},
        {"removal of a missing key", R"({"showSamples": true})", [](SettingsStore& s) { s.remove("ratio"); }},
        {"typed setting at its stored value", R"({"trashRetentionDays": 30})",
         [](SettingsStore& s) { s.set(setting::trashRetentionDays, 30); }},
        {"waiting assignment", R"({"aiMode": "Analyze"})",
         [](SettingsStore& s) { s.commit("aiMode", QJsonValue("Analyze")); }},
    };
    for (const UnchangedCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder folder;
        const QString path = folder.file("defaults.json");
        putFile(path, c.stored);
        const FileStamp before = stampOf(path);
        CountedWrites writes;
        {
            // The inner block ends the store before the count is checked, so a write left over for
            // its end would be found too.
            SettingsStore store(path, Clock::system(), writes.function());
            QSignalSpy changed(&store, &SettingsStore::changed);
            c.assign(store);
            store.flush();
            // Lets anything queued for the event loop run, so a late announcement cannot slip past
            // the check.
            QCoreApplication::processEvents();
            EXPECT_EQ(changed.count(), 0);
        }
        EXPECT_EQ(writes.count(), 0);
        // The stored texts are not in the indented layout, so even a rewrite with equal values
        // would show in the stamp and in the bytes.
        EXPECT_TRUE(stampOf(path) == before);
        EXPECT_EQ(fileText(path), c.stored);
    }
}

TEST(SettingsWriting, AValueStoredInAnotherFormIsWrittenAsItsType)
{
    // "YES" already reads as true; the assignment still puts a Boolean in its place.
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    putFile(path, R"({"showSamples": "YES", "trashRetentionDays": "30"})");
    SettingsStore store(path);
    QSignalSpy changed(&store, &SettingsStore::changed);
    ASSERT_TRUE(store.get(setting::showSamples));
    ASSERT_EQ(store.get(setting::trashRetentionDays), 30);
    // The comparison is with the stored JSON, not with what get() returns: "YES" is not true and
    // "30" is not 30. Both assignments therefore count as changes, two announcements in all.
    store.set(setting::showSamples, true);
    store.set(setting::trashRetentionDays, 30);
    store.flush();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(fileText(path)).object(),
              (QJsonObject{{"showSamples", true}, {"trashRetentionDays", 30}}));
}

TEST(SettingsWriting, ABurstOfAssignmentsEndsInOneWriteOfTheLastValuesOffTheCallingThread)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("config/Tessary/defaults.json");
    CountedWrites writes;
    SettingsStore store(path, Clock::system(), writes.function());
    QSignalSpy changed(&store, &SettingsStore::changed);
    constexpr int kAssignments = 1000;
    // The event loop does not run inside this loop, so no write can start from it. Each step
    // changes both keys, since showSamples alternates from false at 1 to true at 1000.
    for (int n = 1; n <= kAssignments; ++n) {
        store.setInteger("launchCount", n);
        store.setBool("showSamples", n % 2 == 0);
    }
    // Announcements are not gathered up as writes are: 1000 steps with two changes each give 2000,
    // all delivered before the event loop runs.
    EXPECT_EQ(changed.count(), 2 * kAssignments);
    EXPECT_EQ(store.integerValue("launchCount", 0), kAssignments) << "reads see every assignment at once";
    EXPECT_EQ(writes.count(), 0) << "nothing is written while the assignments go on";

    // The write starts from the event loop, with no flush asked for.
    ASSERT_TRUE(test::waitUntil([&] { return writes.count() > 0; }));
    // Waits out anything still pending, so a count of 1 afterwards means that no second write was
    // on its way.
    store.flush();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_FALSE(writes.anyOnTestThread());
    EXPECT_EQ(QJsonDocument::fromJson(fileText(path)).object(),
              (QJsonObject{{"launchCount", kAssignments}, {"showSamples", true}}));
}

TEST(SettingsWriting, TheLastValueIsInTheFileAfterAFlushAndWhenTheStoreEnds)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    {
        SettingsStore store(path);
        store.setString("windowFrame.Library", "first");
        // Another store of the file waits for this one's writes.
        EXPECT_EQ(SettingsStore(path).stringValue("windowFrame.Library"), "first");
        store.setString("windowFrame.Library", "second");
        store.flush();
        EXPECT_EQ(SettingsStore(path).stringValue("windowFrame.Library"), "second");
        // No event loop runs between this and the end, as when the application returns from it.
        store.setString("windowFrame.Library", "last");
        // Changes nothing, and must not make the store forget the assignment before it, which is
        // still waiting to be written.
        store.remove("missing");
    }
    EXPECT_EQ(SettingsStore(path).stringValue("windowFrame.Library"), "last");
}

TEST(SettingsWriting, AFileWrittenBeforeLoadsIdenticallyAndKeepsItsLayout)
{
    // A settings file as the store has always written it: Qt's indented JSON, keys in order.
    const QByteArray written = R"({
    "KeyboardShortcuts_captureRegion": "Ctrl+Shift+4",
    "automaticScreenshotImport": true,
    "automaticUpdateChecks": false,
    "automaticallyCopyMacOSScreenshots": 0,
    "keepPreviousEdits": "no",
    "libraryCategoriesExpanded": true,
    "libraryShowsInspector": 1,
    "restoredLibraryRoot": "/home/user/Pictures/Restored Tessary 1",
    "showSamples": false,
    "trashRetentionDays": 30,
    "watchedFolderBookmark": {
        "path": "/home/user/Pictures/Screenshots"
    },
    "windowFrame.Library": "AdnQywADAAA="
}
)";
    // Keys sort by character code, capitals first: "KeyboardShortcuts_captureRegion" leads, and
    // "automaticUpdateChecks" comes before "automaticallyCopyMacOSScreenshots" because U is below
    // a.
    test::TemporaryFolder folder;
    const QString path = folder.file("defaults.json");
    putFile(path, written);
    SettingsStore store(path);
    EXPECT_FALSE(store.damagedFilePath());
    EXPECT_EQ(store.get(setting::trashRetentionDays), 30);
    EXPECT_TRUE(store.get(setting::automaticScreenshotImport));
    EXPECT_FALSE(store.get(setting::automaticUpdateChecks));
    // This key is not in the file, so the setting's own default answers, as it does below for
    // recordingIntroductionAcknowledged and settingsWindowFrame.
    EXPECT_FALSE(store.get(setting::automaticUpdateDownloads));
    // Only a stored false turns these two off.
    EXPECT_TRUE(store.get(setting::automaticallyCopyMacOSScreenshots));
    EXPECT_TRUE(store.get(setting::keepPreviousEdits));
    EXPECT_TRUE(store.get(setting::libraryCategoriesExpanded));
    EXPECT_TRUE(store.get(setting::libraryShowsInspector));
    EXPECT_FALSE(store.get(setting::showSamples));
    EXPECT_FALSE(store.get(setting::recordingIntroductionAcknowledged));
    EXPECT_EQ(store.get(setting::restoredLibraryRoot), "/home/user/Pictures/Restored Tessary 1");
    EXPECT_EQ(store.get(setting::libraryWindowFrame), "AdnQywADAAA=");
    EXPECT_EQ(store.get(setting::settingsWindowFrame), "");
    EXPECT_EQ(store.get(setting::watchedFolderBookmark),
              QJsonValue(QJsonObject{{"path", "/home/user/Pictures/Screenshots"}}));
    EXPECT_EQ(store.stringValue(QString(setting::shortcutKeyPrefix) + "captureRegion"), "Ctrl+Shift+4");

    // A change rewrites the file in the same layout, every other line as it was.
    store.set(setting::trashRetentionDays, 7);
    store.flush();
    QByteArray expected = written;
    // The text occurs once in the literal, so just that line differs. Comparing bytes then covers
    // the indentation, the key order and the final line break.
    expected.replace("\"trashRetentionDays\": 30", "\"trashRetentionDays\": 7");
    EXPECT_EQ(fileText(path), expected);
}

TEST(SettingsWriting, FailedWritesAreReportedWithTheMessageOfTheFileWrite)
{
    // A read-only folder, and a folder in the file's place.
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only folder" : "folder in the file's place");
        test::TemporaryFolder folder;
        const QString path = folder.file("defaults.json");
        SettingsStore store(path);
        // Filled in the first case alone. Being declared after the folder, it is destroyed before
        // it.
        std::optional<test::UndeletableFolder> held;
        if (readOnly) {
            held.emplace(folder.path());
            // Without the read-only state the write would succeed and the checks below would
            // mislead, so this case is reported and the next one still runs.
            if (!held->held()) {
                ADD_FAILURE() << "the folder cannot be made read-only here";
                continue;
            }
        } else {
            ASSERT_TRUE(QDir().mkpath(path + "/occupied"));
        }
        // What writing the file says on its own; a temporary file's random name is left out.
        const auto withoutTemporaryName = [](QString message) {
            // Each attempt picks a new name, so two messages about the same failure would differ
            // without this. The pattern takes 36 characters of capital hexadecimal digits and
            // hyphens.
            return message.replace(QRegularExpression("\\.tmp-[0-9A-F-]{36}"), ".tmp-*");
        };
        QString refusal;
        try {
            AtomicFile::write(path, "{}");
        } catch (...) {
            // Describes the exception being handled, so it has to be called inside the handler.
            refusal = withoutTemporaryName(currentUserMessage());
        }
        // Still empty if the write went through, in which case there is no failure to compare
        // with.
        ASSERT_FALSE(refusal.isEmpty());

        QSignalSpy failed(&store, &SettingsStore::writeFailed);
        store.set(setting::showSamples, true);
        EXPECT_TRUE(store.get(setting::showSamples));
        // Announced from the event loop, without a flush.
        ASSERT_TRUE(failed.wait(60'000));
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toStringList(), QStringList{"showSamples"});
        EXPECT_EQ(withoutTemporaryName(failed.at(0).at(1).toString()), refusal);
        // The failed value was taken back, which is why the same assignment below counts as a
        // change and is tried again.
        EXPECT_FALSE(store.contains("showSamples"));

        // Assigned again, it is tried again; a caller that waits gets the same message.
        store.set(setting::showSamples, true);
        store.flush();
        EXPECT_EQ(failed.count(), 2);
        try {
            store.commit("showSamples", QJsonValue(true));
            ADD_FAILURE() << "the write succeeded";
        } catch (const SystemError&) {
            EXPECT_EQ(withoutTemporaryName(currentUserMessage()), refusal);
        }
        // commit() reports by throwing, so its failure is not announced through the signal as
        // well.
        EXPECT_EQ(failed.count(), 2);
        EXPECT_FALSE(QFileInfo(path).isFile());
    }
}
