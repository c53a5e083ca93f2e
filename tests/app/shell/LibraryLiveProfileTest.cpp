/*
 * Checks the library profiling helper from two sides: how an argument list yields a fixture
 * folder, and how a running profile records main-thread delays in a CSV file. The first test runs
 * a table of argument lists through the resolver and turns its refusals into plain values, so that
 * both outcomes compare alike. The second names a fixture root, starts a profile, blocks the main
 * thread on purpose and reads the rows back from disk. The root is static state: it is set before
 * the profile is made and cleared at the end, so that it does not carry over into other tests.
 */
#include "app/shell/LibraryLiveProfile.h"

#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>
#include <variant>

namespace tessary {
namespace {

// Creates the file, or empties one that exists, since opening with WriteOnly alone truncates.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The resolved root, or the refusal's message.
std::variant<std::optional<QString>, QString> resolve(const QStringList& arguments, const QString& working)
{
    try {
        // An empty optional stands for arguments that do not ask for profiling, which is a
        // different outcome from a refusal although neither gives a folder.
        return LibraryLiveProfile::resolveFixtureRoot(arguments, working);
    } catch (const LibraryLiveProfile::Refusal& refusal) {
        return QString::fromStdString(refusal.what());
    }
}

TEST(LibraryLiveProfileTest, FixtureRootFromTheArguments)
{
    const test::TemporaryFolder folder;
    const QString marked = folder.file(QStringLiteral("marked"));
    const QString markedByFolder = folder.file(QStringLiteral("marked-by-folder"));
    const QString unmarked = folder.file(QStringLiteral("unmarked"));
    for (const QString& path : {marked, markedByFolder, unmarked})
        ASSERT_TRUE(QDir().mkdir(path));
    // The marker counts by its presence and not by its content or kind: here it is an empty file,
    // below a directory of the same name, and both folders are expected to be accepted.
    touch(marked + QStringLiteral("/profile-fixture.json"));
    ASSERT_TRUE(QDir().mkdir(markedByFolder + QStringLiteral("/profile-fixture.json")));

    const QString needsFolder = QStringLiteral("--profile-library requires a fixture directory");
    const QString needsMarker =
        QStringLiteral("Profiling requires an explicitly marked synthetic fixture library");
    using Outcome = std::variant<std::optional<QString>, QString>;
    const struct {
        QStringList arguments;
        // A bare QString selects the message alternative of the variant, so accepted folders and
        // the case without the option are wrapped in an optional.
        Outcome expected;
    } cases[] = {
        {{QStringLiteral("tessary")}, std::optional<QString>()},
        {{QStringLiteral("tessary"), QStringLiteral("--profile-library")}, needsFolder},
        {{QStringLiteral("tessary"), QStringLiteral("--profile-library"), marked},
         std::optional<QString>(marked)},
        {{QStringLiteral("tessary"), QStringLiteral("--profile-library"), markedByFolder},
         std::optional<QString>(markedByFolder)},
        {{QStringLiteral("tessary"), QStringLiteral("--profile-library"), unmarked}, needsMarker},
        {{QStringLiteral("tessary"), QStringLiteral("--profile-library"),
          folder.file(QStringLiteral("missing"))},
         needsMarker},
        // A relative path is taken from the working folder; the first pair counts.
        {{QStringLiteral("tessary"), QStringLiteral("--profile-library"), QStringLiteral("marked"),
          QStringLiteral("--profile-library"), unmarked},
         std::optional<QString>(marked)},
    };
    // Equality covers which alternative is held as well as its value, so a message can not pass
    // for a folder.
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.arguments, folder.path()), c.expected)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(LibraryLiveProfileTest, SamplesMeasureHowLongTheMainThreadWasBusy)
{
    const test::TemporaryFolder folder;
    const QString csv = folder.file(QStringLiteral("main-responsiveness.csv"));
    touch(csv);
    {
        QFile old(csv);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Leftover text that the new run must replace; if the profile appended, the header check
        // on the first line would meet this text instead.
        old.write("samples of an earlier run\n");
    }
    LibraryLiveProfile::setFixtureRoot(folder.path());
    {
        LibraryLiveProfile profile;
        profile.start();
        const auto lines = [&] {
            QFile file(csv);
            // Splitting leaves one more entry after the last line break, so three complete lines
            // give four entries. A file that cannot be opened gives an empty list, which the waits
            // take as not ready yet.
            return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
        };
        ASSERT_TRUE(test::waitUntil([&] { return lines().size() >= 4; }));
        QThread::msleep(300); // the main thread is busy; the ticks go on
        // With 4 entries before, the wait ends at 7, so samples held up by the sleep have had time
        // to reach the file.
        const qsizetype before = lines().size();
        ASSERT_TRUE(test::waitUntil([&] { return lines().size() > before + 2; }));

        const QList<QByteArray> written = lines();
        EXPECT_EQ(written.first(), QByteArrayLiteral("time,delay_ms"));
        double longest = 0;
        double previousTime = 0;
        // Skips the header, and also the last entry, which is the empty rest after the final line
        // break or a row still being written.
        for (qsizetype i = 1; i + 1 < written.size(); ++i) {
            const QList<QByteArray> fields = written[i].split(',');
            ASSERT_EQ(fields.size(), 2) << written[i].toStdString();
            bool timeOk = false;
            bool delayOk = false;
            const double time = fields[0].toDouble(&timeOk);
            const double delay = fields[1].toDouble(&delayOk);
            ASSERT_TRUE(timeOk && delayOk) << written[i].toStdString();
            // This bound rules out a time counted from the start of the run.
            EXPECT_GT(time, 1.7e9);
            EXPECT_GE(time, previousTime);
            EXPECT_GE(delay, 0.0);
            previousTime = time;
            longest = std::max(longest, delay);
        }
        // A tick that falls due late in the sleep waits less than one at its start, so the longest
        // delay is taken, with 100 ms of slack.
        EXPECT_GE(longest, 200.0) << "a tick posted while the main thread slept 300 ms waited most of it";
    }
    LibraryLiveProfile::setFixtureRoot(std::nullopt);
}

} // namespace
} // namespace tessary
