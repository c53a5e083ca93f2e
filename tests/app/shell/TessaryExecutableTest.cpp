#include "app/shell/TessaryHome.h"
#include "core/capture/CaptureSource.h"
#include "core/common/Timestamp.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "core/recording/RecordingSession.h"
#include "platform/posix/ProcessFileLock.h"
#include "support/EventLoop.h"
#include "support/ImageStoreTestFiles.h"
#include "support/MovieProbe.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;

// The real executable, run as a user would start it, with its own home, data and settings folders, on
// the tests' private X server.
class TessaryExecutableTest : public ::testing::Test {
protected:
    QString dataFolder() const { return m_home.dataFolder(); }
    QProcessEnvironment environment() const { return m_home.environment(); }

    std::unique_ptr<QProcess> start(const QStringList& arguments = {}) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setWorkingDirectory(m_home.path());
        process->start(QStringLiteral(TESSARY_EXECUTABLE), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Runs the executable to its end; answers its exit status and error output.
    std::pair<int, QString> runToEnd(const QStringList& arguments) const
    {
        const auto process = start(arguments);
        EXPECT_TRUE(process->waitForFinished(60000));
        return {process->exitCode(), QString::fromLocal8Bit(process->readAllStandardError()).trimmed()};
    }

    // The ids of the shown top-level windows with exactly this title.
    static QStringList windowsNamed(const QString& title)
    {
        QProcess search;
        search.setProcessEnvironment(test::XServer::shared()->processEnvironment());
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^%1$").arg(title)});
        search.waitForFinished();
        return QString::fromLatin1(search.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static QString mapState(const QString& window)
    {
        QProcess info;
        info.setProcessEnvironment(test::XServer::shared()->processEnvironment());
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        info.waitForFinished();
        const QString text = QString::fromLatin1(info.readAllStandardOutput());
        const qsizetype at = text.indexOf(QStringLiteral("Map State: "));
        return at < 0 ? QString() : text.mid(at + 11).section(QLatin1Char('\n'), 0, 0);
    }

    // A window's place and size as xdotool reports them: X, Y, WIDTH, HEIGHT.
    static QHash<QString, int> geometryOf(const QString& window)
    {
        QProcess tool;
        tool.setProcessEnvironment(test::XServer::shared()->processEnvironment());
        tool.start(QStringLiteral("xdotool"),
                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        tool.waitForFinished();
        QHash<QString, int> values;
        for (const QString& line :
             QString::fromLatin1(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        return values;
    }

    static void xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(test::XServer::shared()->processEnvironment());
        tool.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(tool.waitForFinished());
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    static void stop(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(20000))
            process.kill();
        process.waitForFinished();
    }

    test::TessaryHome m_home;
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

TEST_F(TessaryExecutableTest, ASecondLaunchBringsTheFirstCopyForwardAndEnds)
{
    const test::WindowManager manager(*test::XServer::shared());
    const auto first = start();
    QStringList windows;
    ASSERT_TRUE(test::waitUntil([&] {
        windows = windowsNamed(QStringLiteral("Tessary"));
        return windows.size() == 1 && mapState(windows[0]) == QStringLiteral("IsViewable");
    }));
    EXPECT_EQ(modeOf(dataFolder()), 0700u);
    EXPECT_EQ(modeOf(dataFolder() + QStringLiteral("/application.lock")), 0600u);
    // The launch opens the library; its database lies beside the lock.
    ASSERT_TRUE(test::waitUntil(
        [&] { return QFileInfo::exists(dataFolder() + QStringLiteral("/library.sqlite-wal")); }));
    EXPECT_FALSE(ProcessFileLock::acquire(dataFolder() + QStringLiteral("/application.lock")).has_value())
        << "the first copy holds the lock";

    xdotool({QStringLiteral("windowminimize"), windows[0]});
    ASSERT_TRUE(test::waitUntil([&] { return mapState(windows[0]) != QStringLiteral("IsViewable"); }));
    const QStringList before = QDir(dataFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

    const auto [status, errors] = runToEnd({});
    EXPECT_EQ(status, 0) << errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return mapState(windows[0]) == QStringLiteral("IsViewable"); }))
        << "the running copy's window came forward";
    EXPECT_EQ(windowsNamed(QStringLiteral("Tessary")), windows) << "no second window";
    EXPECT_EQ(QDir(dataFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Asked to end, it closes in order: an exit, not a death by the signal.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
}

TEST_F(TessaryExecutableTest, AFileWhereTheLockFolderBelongsShowsTheStartupAlert)
{
    ASSERT_TRUE(QDir().mkpath(m_home.file(QStringLiteral("data"))));
    QFile blocker(dataFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const auto process = start();
    ASSERT_TRUE(test::waitUntil([&] {
        const QStringList alerts = windowsNamed(QStringLiteral("Tessary could not start"));
        return std::ranges::any_of(
            alerts, [](const QString& alert) { return mapState(alert) == QStringLiteral("IsViewable"); });
    }));
    EXPECT_TRUE(windowsNamed(QStringLiteral("Tessary")).isEmpty()) << "no library window";
    // There is no window manager to give the alert the keyboard: each shown alert window is given the
    // input focus and then a real Return, until the program ends.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const QString& alert : windowsNamed(QStringLiteral("Tessary could not start"))) {
            QProcess key;
            key.setProcessEnvironment(test::XServer::shared()->processEnvironment());
            key.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                                  alert, QStringLiteral("key"), QStringLiteral("Return")});
            key.waitForFinished();
        }
        return process->waitForFinished(500);
    }));
    EXPECT_NE(process->exitCode(), 0);
    EXPECT_TRUE(QFileInfo(dataFolder()).isFile()) << "the file is left as it was";
}

TEST_F(TessaryExecutableTest, AnUnusableSettingsFileIsSetAsideAndTheProgramStartsAndSaysSo)
{
    const test::WindowManager manager(*test::XServer::shared());
    const QString settingsFolder = m_home.file(QStringLiteral("config/Tessary"));
    const QString settings = settingsFolder + QStringLiteral("/defaults.json");
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(settings)); }},
        {"a link to a device", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), settings)); }},
    };
    for (const auto& [name, place] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QDir(settingsFolder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(settingsFolder));
        place();

        const auto process = start();
        EXPECT_TRUE(test::waitUntil([&] { return windowsNamed(QStringLiteral("Tessary")).size() == 1; }));
        stop(*process);
        const QStringList aside =
            QDir(settingsFolder)
                .entryList({QStringLiteral("defaults.json.damaged-*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(
            QString::fromLocal8Bit(process->readAllStandardError())
                .contains(QStringLiteral("Tessary could not use its settings file; it was set aside as ") +
                          settingsFolder + QLatin1Char('/') + aside[0]));
    }
}

TEST_F(TessaryExecutableTest, RefusedStartsSayWhyAndCreateNothing)
{
    const QString unmarked = m_home.file(QStringLiteral("fixture"));
    ASSERT_TRUE(QDir().mkdir(unmarked));
    const struct {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{QStringLiteral("--profile-library")},
         QStringLiteral("--profile-library requires a fixture directory")},
        {{QStringLiteral("--profile-library"), unmarked},
         QStringLiteral("Profiling requires an explicitly marked synthetic fixture library")},
        // The browser host wins over everything else, and never looks at the fixture.
        {{QStringLiteral("--profile-library"), QStringLiteral("--chrome-native-host")},
         QStringLiteral("The browser extension host is not part of this build of Tessary yet.")},
    };
    for (const auto& c : cases) {
        const auto [status, errors] = runToEnd(c.arguments);
        EXPECT_NE(status, 0) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(errors, c.message);
    }
    EXPECT_FALSE(QFileInfo::exists(m_home.file(QStringLiteral("data"))));
    EXPECT_TRUE(QDir(unmarked).isEmpty());
}

TEST_F(TessaryExecutableTest, AProfilingRunLocksItsFixtureAndSamplesAboutTwentyTimesASecond)
{
    const QString fixture = m_home.file(QStringLiteral("fixture"));
    QProcess tool;
    tool.start(QStringLiteral(TESSARY_FIXTURE_TOOL), {fixture, QStringLiteral("3")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(fixture + QStringLiteral("/profile-fixture.json")));
    EXPECT_EQ(test::filesBelow(fixture + QStringLiteral("/Originals")).size(), 3);
    tool.start(QStringLiteral(TESSARY_FIXTURE_TOOL), {fixture, QStringLiteral("3")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_NE(tool.exitCode(), 0) << "an existing folder is never written into";

    const auto process = start({QStringLiteral("--profile-library"), fixture});
    ASSERT_TRUE(test::waitUntil([&] { return windowsNamed(QStringLiteral("Tessary Profile")).size() == 1; }));
    EXPECT_TRUE(QFileInfo::exists(fixture + QStringLiteral("/application.lock")));
    EXPECT_FALSE(QFileInfo::exists(dataFolder())) << "the normal lock folder is not used";

    QList<QByteArray> lines;
    ASSERT_TRUE(test::waitUntil([&] {
        QFile csv(fixture + QStringLiteral("/main-responsiveness.csv"));
        lines = csv.open(QIODevice::ReadOnly) ? csv.readAll().split('\n') : QList<QByteArray>();
        return lines.size() >= 42;
    }));
    stop(*process);
    EXPECT_EQ(lines.first(), QByteArrayLiteral("time,delay_ms"));
    // Each line is written when the main thread answers, so a stall bunches the lines up; the ticks
    // themselves (answer time less the delay) keep their pace: a late tick never brings on a burst.
    const auto tickTime = [&](int line) {
        const QList<QByteArray> fields = lines[line].split(',');
        return fields.value(0).toDouble() - fields.value(1).toDouble() / 1000.0;
    };
    const double perSecond = 39.0 / (tickTime(40) - tickTime(1));
    EXPECT_LT(perSecond, 25.0);
    // Only a bound for a broken ticker; a loaded machine delays ticks, never by that much on average.
    EXPECT_GT(perSecond, 2.0);
}

TEST_F(TessaryExecutableTest, QuitTessaryInTheTrayMenuEndsTheApplication)
{
    const test::TrayHost tray(*test::XServer::shared());
    const auto process = start();
    ASSERT_TRUE(test::waitUntil([&] { return !windowsNamed(QStringLiteral("Tessary")).isEmpty(); }));
    // Once the library is open, nothing holds the quit off.
    ASSERT_TRUE(test::waitUntil(
        [&] { return QFileInfo::exists(dataFolder() + QStringLiteral("/library.sqlite-wal")); }));

    // The tray's panel holds this program's icon only, so its middle is the icon's.
    const auto shell = [](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(test::XServer::shared()->processEnvironment());
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished();
        return QString::fromLatin1(tool.readAllStandardOutput());
    };
    const auto geometry = [&](const QString& window) {
        QHash<QString, int> values;
        const QStringList lines =
            shell({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines)
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        return values;
    };
    const auto click = [&](int x, int y, int button) {
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                 QString::number(button)});
    };
    const auto shownWindows = [&] {
        return shell({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                      QStringLiteral("tessary")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    QHash<QString, int> panel;
    ASSERT_TRUE(test::waitUntil([&] {
        panel =
            geometry(shell({QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("panel")})
                         .section(QLatin1Char('\n'), 0, 0));
        return panel.value(QStringLiteral("WIDTH")) > 16;
    })) << "the icon was embedded";
    // While the library still opens, the quit is refused with an alert; it is dismissed and the quit
    // chosen again.
    for (int attempt = 0; attempt < 20 && process->state() == QProcess::Running; ++attempt) {
        const QStringList before = shownWindows();
        // The tray icon's own window carries the program's name too: an alert is a titled window that
        // was not there before the quit was chosen.
        const QStringList titledBefore = windowsNamed(QStringLiteral("Tessary"));
        click(panel.value(QStringLiteral("X")) + panel.value(QStringLiteral("WIDTH")) / 2,
              panel.value(QStringLiteral("Y")) + panel.value(QStringLiteral("HEIGHT")) / 2, 3);
        // The icon's tooltip may show meanwhile, a window of this program's too, and go again.
        const auto isTooltip = [](const QString& window) {
            QProcess property;
            property.setProcessEnvironment(test::XServer::shared()->processEnvironment());
            property.start(QStringLiteral("xprop"),
                           {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE")});
            property.waitForFinished();
            return property.readAllStandardOutput().contains("_NET_WM_WINDOW_TYPE_TOOLTIP");
        };
        QString menu;
        ASSERT_TRUE(test::waitUntil([&] {
            for (const QString& window : shownWindows()) {
                if (!before.contains(window) && !isTooltip(window))
                    menu = window;
            }
            return !menu.isEmpty();
        })) << "the menu opened";
        // Quit Tessary is the last row, at the menu's foot. The menu may still be moving into place, so
        // its frame is read once it holds still.
        QHash<QString, int> frame;
        ASSERT_TRUE(test::waitUntil([&] {
            const QHash<QString, int> now = geometry(menu);
            const bool still = !frame.isEmpty() && now == frame;
            frame = now;
            if (!still)
                QThread::msleep(100);
            return still;
        }));
        click(frame.value(QStringLiteral("X")) + frame.value(QStringLiteral("WIDTH")) / 2,
              frame.value(QStringLiteral("Y")) + frame.value(QStringLiteral("HEIGHT")) - 8, 1);
        QString alert;
        test::waitUntil(
            [&] {
                for (const QString& window : windowsNamed(QStringLiteral("Tessary"))) {
                    if (!titledBefore.contains(window))
                        alert = window;
                }
                return process->state() != QProcess::Running || !alert.isEmpty();
            },
            std::chrono::seconds(60));
        if (!alert.isEmpty()) {
            // A key sent before the alert takes input is lost, so it is sent again until the alert is gone.
            bool dismissed = false;
            for (int press = 0; press < 30 && !dismissed; ++press) {
                shell({QStringLiteral("key"), QStringLiteral("--window"), alert, QStringLiteral("Return")});
                dismissed =
                    test::waitUntil([&] { return !windowsNamed(QStringLiteral("Tessary")).contains(alert); },
                                    std::chrono::seconds(2));
            }
            ASSERT_TRUE(dismissed) << "the alert was dismissed";
        } else if (shownWindows().contains(menu)) {
            // The click missed the row: close the menu and choose again.
            shell({QStringLiteral("key"), QStringLiteral("Escape")});
            ASSERT_TRUE(test::waitUntil([&] { return !shownWindows().contains(menu); })) << "the menu closed";
        } else {
            // Neither refused nor missed: the quit was accepted and the application is ending. Under load
            // the sanitizer build's teardown alone can take tens of seconds. Should it go on running, the
            // click went elsewhere, and the quit is chosen again.
            if (process->waitForFinished(120000))
                break;
            std::printf("attempt %d: neither an alert nor the end; windows shown: %s\n", attempt,
                        shownWindows().join(' ').toUtf8().constData());
        }
    }
    ASSERT_TRUE(process->state() == QProcess::NotRunning || process->waitForFinished(120000))
        << process->readAllStandardError().toStdString();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
}

TEST_F(TessaryExecutableTest, ATerminationDuringARecordingSavesItIntoTheLibraryAndEnds)
{
    const test::WindowManager manager(*test::XServer::shared());
    // The first-use introduction was answered in an earlier run; no audio is recorded.
    ASSERT_TRUE(QDir().mkpath(m_home.file(QStringLiteral("config/Tessary"))));
    QFile defaults(m_home.file(QStringLiteral("config/Tessary/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    ASSERT_GT(defaults.write(R"({"recordingPickerIntroductionAcknowledged": true})"), 0);
    defaults.close();

    const auto process = start();
    QStringList windows;
    ASSERT_TRUE(test::waitUntil([&] {
        windows = windowsNamed(QStringLiteral("Tessary"));
        return windows.size() == 1 && mapState(windows[0]) == QStringLiteral("IsViewable");
    }));
    const QString database = dataFolder() + QStringLiteral("/library.sqlite");
    const QString staging = m_home.file(QStringLiteral("Pictures/Tessary/Staging"));
    const auto sql = [&](const QString& query) {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), database, query});
        sqlite.waitForFinished(30000);
        return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
    };
    const auto journals = [&] {
        return QDir(staging).entryList({QStringLiteral("*.recording.json")}, QDir::Files);
    };

    // No tray here: the library window offers the menu on a right click of its note at the top. Going up
    // from its foot, Record Display is the sixth enabled row (Quit, Settings, Open Library, the two
    // imports); while the library still opens only Quit, Settings and Open Library are enabled, and six
    // steps land on Open Library, which does no harm. The picker's one display is then chosen and the
    // options sheet's default button starts the recording.
    const QHash<QString, int> frame = geometryOf(windows[0]);
    const QStringList before = windowsNamed(QStringLiteral("Record a display"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            xdotool(
                {QStringLiteral("mousemove"),
                 QString::number(frame.value(QStringLiteral("X")) + frame.value(QStringLiteral("WIDTH")) / 2),
                 QString::number(frame.value(QStringLiteral("Y")) + 10), QStringLiteral("click"),
                 QStringLiteral("3")});
            QThread::msleep(500);
            QStringList keys;
            for (int row = 0; row < 6; ++row)
                keys.append(QStringLiteral("Up"));
            keys.append(QStringLiteral("Return"));
            xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100")} +
                    keys);
            const bool shown = test::waitUntil(
                [&] { return windowsNamed(QStringLiteral("Record a display")).size() > before.size(); }, 3s);
            if (!shown)
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            return shown;
        },
        60s));
    const QString picker = windowsNamed(QStringLiteral("Record a display")).value(0);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), picker});
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("200"), QStringLiteral("space"),
             QStringLiteral("Return")});
    QStringList sheet;
    ASSERT_TRUE(
        test::waitUntil([&] { return !(sheet = windowsNamed(QStringLiteral("Record screen"))).isEmpty(); }));
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sheet[0]});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    // Recording: its journal is staged once the countdown has ended; some frames are let in.
    ASSERT_TRUE(test::waitUntil([&] { return journals().size() == 1; }, 60s));
    // Enough is written, judged by the staged movie itself, not by a pause (a loaded machine may let in
    // only a few frames a second).
    const QString staged = staging + QLatin1Char('/') +
                           journals()[0].chopped(RecordingSession::kJournalSuffix.size()) +
                           QStringLiteral(".mp4");
    ASSERT_TRUE(test::waitUntil(
        [&] {
            try {
                return test::movies::probe(staged).duration > 1.5;
            } catch (const std::exception&) {
                return false; // nothing decodable written yet
            }
        },
        120s));
    ASSERT_EQ(process->state(), QProcess::Running);
    ASSERT_EQ(sql(QStringLiteral("SELECT count(*) FROM screenshots WHERE mediaKind = 'video'")), "0");

    QElapsedTimer ending;
    ending.start();
    process->terminate();
    const bool ended = process->waitForFinished(60000);
    const qint64 endedAfter = ending.elapsed();
    if (!ended) {
        process->kill();
        process->waitForFinished();
    }
    ASSERT_TRUE(ended) << "still running a minute after the termination request";
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();

    // Saved as a stop saves it, before the end: nothing is left for the next start to recover.
    EXPECT_TRUE(journals().isEmpty()) << journals().join(' ').toStdString();
    const QStringList saved =
        sql(QStringLiteral(
                "SELECT s.duration > 1, coalesce(s.interruption, '-'), r.relativePath FROM screenshots s "
                "JOIN revisions r ON r.id = s.activeRevisionID WHERE s.mediaKind = 'video'"))
            .split(QLatin1Char('|'));
    ASSERT_EQ(saved.size(), 3) << saved.join('|').toStdString();
    EXPECT_EQ(saved[0], "1");
    EXPECT_EQ(saved[1], "-");
    EXPECT_GT(QFileInfo(m_home.file(QStringLiteral("Pictures/Tessary/")) + saved[2]).size(), 0)
        << saved[2].toStdString();
    std::printf("ended %lld ms after the termination request during a recording\n",
                static_cast<long long>(endedAfter));
}

TEST_F(TessaryExecutableTest, ATerminationDuringARecognitionEndsWithoutItsResultAndTheJobRunsAtTheNextStart)
{
    // The library holds one image of noise, 8000 pixels square, queued for text recognition: Tesseract
    // lays such a page out for tens of seconds without looking at a stop.
    const QString database = dataFolder() + QStringLiteral("/library.sqlite");
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    {
        // Specks the size of letters' strokes, scattered over the whole page.
        QImage noise(8000, 8000, QImage::Format_Grayscale8);
        noise.fill(255);
        QRandomGenerator random(39);
        for (int top = 0; top + 10 <= noise.height(); top += 10) {
            for (int left = 0; left + 10 <= noise.width(); left += 10) {
                const int width = random.bounded(2, 8);
                const int height = random.bounded(2, 8);
                const int x = left + random.bounded(0, 10 - width);
                const int y = top + random.bounded(0, 10 - height);
                for (int row = y; row < y + height; ++row)
                    std::fill_n(noise.scanLine(row) + x, width, uchar(0));
            }
        }
        ImageStore::Options options;
        options.databasePath = database;
        ImageStore store(m_home.file(QStringLiteral("Pictures/Tessary")), options);
        store.saveImage(ImageCodec::encodePNG(noise), QStringLiteral("png"),
                        Timestamp::fromUnixSeconds(1'750'000'000), std::nullopt);
    }
    // The job's state, its lease's token and the image's text state.
    const auto job = [&] {
        QProcess sqlite;
        sqlite.start(
            QStringLiteral("sqlite3"),
            {QStringLiteral("-readonly"), database,
             QStringLiteral("SELECT j.state || ' ' || coalesce(j.token, '-') || ' ' || r.ocrState FROM "
                            "ocr_jobs j JOIN revisions r ON r.id = j.revisionID")});
        sqlite.waitForFinished(30000);
        return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    };
    ASSERT_EQ(job(), (QStringList{"pending", "-", "queued"}));

    // Ended while it reads the image: the process exits without the recognition's result. How soon it
    // ends is printed, not judged: under load the sanitizer build's teardown alone takes seconds, and
    // stopping a recognition part-way is shown where the thread's own processor time can be measured.
    auto process = start();
    QStringList leased;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            leased = job();
            return leased.value(0) == "leased";
        },
        120s))
        << leased.join(' ').toStdString();
    QThread::sleep(3);
    ASSERT_EQ(process->state(), QProcess::Running);
    QElapsedTimer ending;
    ending.start();
    process->terminate();
    ASSERT_TRUE(process->waitForFinished(60000));
    const qint64 endedAfter = ending.elapsed();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    // Nothing was recorded for the stopped recognition: its job was given back, or, abandoned, it keeps
    // the lease it had.
    const QStringList ended = job();
    EXPECT_TRUE(ended == (QStringList{"pending", "-", "queued"}) || ended == leased)
        << ended.join(' ').toStdString();

    // The next start reads the image again at once, under a new lease, even when the old one has not
    // run out.
    process = start();
    QStringList again;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            again = job();
            return again.value(0) == "leased" && again.value(1) != leased.value(1);
        },
        120s))
        << again.join(' ').toStdString();
    process->terminate();
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    std::printf("ended %lld ms after the termination request; the job was %s\n",
                static_cast<long long>(endedAfter), ended.value(0).toUtf8().constData());
}

} // namespace
} // namespace tessary
