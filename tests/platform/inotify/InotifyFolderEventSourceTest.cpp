/*
 * Checks the folder watch against real files in a temporary folder. A watch calls back with
 * whether the folder is gone, and the fixture collects these values in order in calls; the tests
 * change the folder first and then run the event loop until a call has come. Where no call may
 * come, the wait has a condition that never holds and simply runs for a second.
 */
#include "platform/inotify/InotifyFolderEventSource.h"

#include "platform/common/Error.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace tessary {
namespace {

using test::waitUntil;

class InotifyFolderEventSourceTest : public ::testing::Test {
protected:
    // The folder has to exist before a watch starts, since watching a missing one throws.
    InotifyFolderEventSourceTest() { QDir().mkpath(folder()); }

    QString folder() const { return m_parent.file(QStringLiteral("Watched")); }

    std::unique_ptr<FolderWatch> watch()
    {
        return source.watch(folder(), [this](bool gone) { calls.push_back(gone); });
    }

    test::TemporaryFolder m_parent;
    InotifyFolderEventSource source;
    std::vector<bool> calls;
};

TEST_F(InotifyFolderEventSourceTest, BurstOfChangesArrivesAsOneCall)
{
    const auto watching = watch();
    for (int i = 0; i < 20; ++i) {
        QFile file(folder() + QStringLiteral("/file%1.png").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    ASSERT_TRUE(waitUntil([&] { return !calls.empty(); }));
    // Nothing more comes once the burst is delivered.
    waitUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(calls, std::vector<bool>{false});
}

TEST_F(InotifyFolderEventSourceTest, FolderRemovedOrRenamedIsReportedAsGone)
{
    for (const bool rename : {false, true}) {
        QDir().mkpath(folder());
        // The last round leaves a true in calls, which would end the wait below before this
        // round's change is reported.
        calls.clear();
        const auto watching = watch();
        if (rename)
            ASSERT_TRUE(QDir().rename(folder(), folder() + QStringLiteral(" renamed")));
        else
            ASSERT_TRUE(QDir().rmdir(folder()));
        ASSERT_TRUE(waitUntil([&] { return !calls.empty(); }));
        EXPECT_TRUE(calls.back()) << (rename ? "rename" : "removal");
    }

    // Changes beside the folder in its parent are not the folder's.
    QDir().mkpath(folder());
    calls.clear();
    const auto watching = watch();
    QDir().mkpath(m_parent.file(QStringLiteral("Sibling")));
    waitUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(calls.empty());
}

TEST_F(InotifyFolderEventSourceTest, DroppedWatchCallsNoMoreAndMissingFolderFails)
{
    auto watching = watch();
    QFile file(folder() + QStringLiteral("/a.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Dropped before the test has run the event loop since the file was made, so a notice still
    // under way must not arrive.
    watching.reset();
    waitUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(calls.empty());

    EXPECT_THROW(source.watch(m_parent.file(QStringLiteral("missing")), [](bool) {}), SystemError);
}

} // namespace
} // namespace tessary
