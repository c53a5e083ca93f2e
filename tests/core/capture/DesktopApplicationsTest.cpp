/*
 * Checks how a process or window is traced to an application through desktop entries. The tests
 * write .desktop files into temporary folders, start real programs, and hand their pids to
 * DesktopApplications, whose answer text() flattens for comparison. The programs sleep, cat and
 * timeout must therefore be on the search path, and timeout must be the one in /usr/bin. Where no
 * entry matches, a window falls back to its class or instance name.
 */
#include "core/capture/DesktopApplications.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Creates the parent folders first, since opening a QFile does not. The ASSERT leaves just this
// function, so after a failed open the calling test still runs on.
void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A real process of a program the entries below may name.
class RunningProgram {
public:
    // The default argument keeps sleep alive for a minute, well past the lookups. Waiting for the
    // start matters because the pid is not valid before it.
    explicit RunningProgram(const QString& program, const QStringList& arguments = {QStringLiteral("60")})
    {
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }
    // Waiting after the kill lets QProcess collect the ended child before it is destroyed;
    // destroying it while the program runs would print a warning.
    ~RunningProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // A program that is not running has pid 0, so the check makes a failed start show up here and
    // not as a puzzling wrong name.
    qint64 pid() const
    {
        EXPECT_EQ(m_process.state(), QProcess::Running);
        return m_process.processId();
    }

private:
    QProcess m_process;
};

// Keeps "none", no application at all, apart from a trailing "-", an application without an
// identifier.
std::string text(const std::optional<SourceApplication>& application)
{
    if (!application)
        return "none";
    return (application->name + QStringLiteral(" / ") +
            application->bundleIdentifier.value_or(QStringLiteral("-")))
        .toStdString();
}

TEST(DesktopApplications, NamesAProcessByTheEntryThatRunsItsProgram)
{
    const test::TemporaryFolder home;
    const test::TemporaryFolder system;
    const QString first = home.file(QStringLiteral("applications"));
    const QString second = system.file(QStringLiteral("applications"));
    // Found through the search path, in a vendor subfolder (whose name becomes part of the id).
    write(first + "/vendor/sleeper.desktop", "[Desktop Entry]\nType=Application\nName=Sleeper\n"
                                             "Exec=sleep %u\n[Desktop Action Other]\nName=Not this\n");
    // The same program in a later folder: the earlier entry wins.
    write(second + "/org.example.Later.desktop",
          "[Desktop Entry]\nType=Application\nName=Later\nExec=sleep\n");
    // Entries that never name a program: a link, and one hidden by the user.
    write(first + "/link.desktop",
          "[Desktop Entry]\nType=Link\nName=Link\nExec=cat\nURL=https://example.com\n");
    write(first + "/org.example.Reader.desktop",
          "[Desktop Entry]\nType=Application\nName=Reader\nHidden=true\n");
    // Has the same file name, and so the same id, as the hidden entry in the first folder. That
    // one masks it, which is why cat ends up with no name although this entry would run it.
    write(second + "/org.example.Reader.desktop",
          "[Desktop Entry]\nType=Application\nName=Reader\nExec=cat -\n");
    // An absolute program behind env, with a quoted path.
    write(second + "/timeout.desktop", "[Desktop Entry]\nType=Application\nName=Time Out\n"
                                       "Exec=env LANG=C \"/usr/bin/timeout\" 5 x\n");

    // The order of the folders is their precedence, so Sleeper in the first beats Later in the
    // second.
    DesktopApplications applications({first, second});
    const RunningProgram sleep(QStringLiteral("sleep"));
    // Without arguments cat waits on its input, which QProcess holds open, so it keeps running.
    const RunningProgram cat(QStringLiteral("cat"), {});
    // The pid is that of timeout itself, so the answer must be Time Out even though its arguments
    // mention sleep, which has an entry too.
    const RunningProgram timeout(QStringLiteral("timeout"), {"60", "sleep", "60"});
    // The id comes from the path below the applications folder: vendor/sleeper.desktop loses its
    // suffix and the slash becomes a dash.
    EXPECT_EQ(text(applications.forProcess(sleep.pid())), "Sleeper / vendor-sleeper");
    EXPECT_EQ(text(applications.forProcess(cat.pid())), "none");
    EXPECT_EQ(text(applications.forProcess(timeout.pid())), "Time Out / timeout");
}

TEST(DesktopApplications, WindowsWithoutAnEntryAreNamedByTheirClass)
{
    const test::TemporaryFolder folder;
    // The folder is never created, so the lookup has to cope with a missing one and finds no
    // entries.
    DesktopApplications applications({folder.file(QStringLiteral("applications"))});
    const RunningProgram sleep(QStringLiteral("sleep"));
    struct Case {
        std::optional<qint64> pid;
        QString className;
        QString instanceName;
        std::string expected;
    };
    // The class wins over the instance name, which is used when the class is empty. With both
    // empty there is no application, also for a pid too high to exist on Linux. Names found this
    // way carry no identifier.
    const Case cases[] = {
        {sleep.pid(), "Sleepy", "sleepy", "Sleepy / -"},
        {std::nullopt, "XTerm", "xterm", "XTerm / -"},
        {std::nullopt, "", "xterm", "xterm / -"},
        {999999999, "", "", "none"},
        {std::nullopt, "", "", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(applications.forWindow(c.pid, c.className, c.instanceName)), c.expected)
            << c.className.toStdString();
}

TEST(DesktopApplications, AnEntryInstalledLaterIsFound)
{
    const test::TemporaryFolder folder;
    const QString applicationsFolder = folder.file(QStringLiteral("applications"));
    QDir().mkpath(applicationsFolder);
    DesktopApplications applications({applicationsFolder});
    const RunningProgram sleep(QStringLiteral("sleep"));
    // The first lookup misses, and the same object must find the entry written next. A miss may
    // therefore not be remembered for good, nor the folder be read just once.
    EXPECT_EQ(text(applications.forProcess(sleep.pid())), "none");
    write(applicationsFolder + "/sleeper.desktop",
          "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=sleep\n");
    EXPECT_EQ(text(applications.forProcess(sleep.pid())), "Sleeper / sleeper");
}

} // namespace
