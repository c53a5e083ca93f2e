/*
 * Runs a separate PulseAudio daemon for tests, with a null sink to play into and a second one
 * whose monitor is offered as a microphone, so sound played to the feed can be recorded as input.
 * The constructor writes the configuration, starts the daemon and returns once it answers; later
 * control goes through pactl to the daemon's socket. useInThisProcess has to run before this
 * process connects to a sound server, since clients look up PULSE_SERVER when they connect.
 */
#include "support/PulseServer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>
#include <thread>

namespace tessary::test {
namespace {

using namespace std::chrono_literals;

QString pulseProgram(const char* name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        throw std::runtime_error(std::string(name) + " is not installed (make deps installs it)");
    return path;
}

} // namespace

PulseServer::PulseServer()
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tessary-pulse-XXXXXX"));
    // The folder must outlive this local object, as the daemon works in it; the destructor removes
    // it.
    folder.setAutoRemove(false);
    if (!folder.isValid())
        throw std::runtime_error("cannot make the sound server's folder");
    m_folder = folder.path();
    // The socket takes clients without authentication, so the folder's permissions decide who can
    // reach it.
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QFile script(m_folder + QStringLiteral("/default.pa"));
    if (!script.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the sound server's configuration");
    // The order counts: the remapped source needs the feed's monitor, which PulseAudio creates
    // with the sink, and the defaults name devices that must already exist.
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                                "load-module module-null-sink sink_name=%2 rate=48000\n"
                                "load-module module-null-sink sink_name=%3 rate=48000\n"
                                "load-module module-remap-source master=%3.monitor source_name=%4\n"
                                "set-default-sink %2\n"
                                "set-default-source %4\n")
                     .arg(m_folder, QString::fromLatin1(kSpeakers), QString::fromLatin1(kMicrophoneFeed),
                          QString::fromLatin1(kMicrophone))
                     .toUtf8());
    // Closing writes out the buffered text before the daemon reads the script.
    script.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Runtime files and settings go to the private folder, apart from those of the user's own
    // sound server.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder);
    environment.insert(QStringLiteral("HOME"), m_folder);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(environment);
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->setStandardErrorFile(m_folder + QStringLiteral("/server.log"));
    // The server goes with the tests, even when they crash.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -n leaves out the default script, so only the one given with -F is loaded. Without
    // daemonizing, the server stays the direct child that QProcess can stop, and an idle time of
    // -1 keeps it running while no client is connected.
    m_server->start(pulseProgram("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=no"),
                     QStringLiteral("-F"), m_folder + QStringLiteral("/default.pa")});
    if (!m_server->waitForStarted(10000))
        throw std::runtime_error("the sound server did not start");
    // A started process does not yet have its socket, so pactl info is repeated until it succeeds.
    // The deadline is checked between probes, and one probe may take up to 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        QProcess probe;
        QProcessEnvironment probeEnvironment = QProcessEnvironment::systemEnvironment();
        probeEnvironment.insert(QStringLiteral("PULSE_SERVER"), address());
        probe.setProcessEnvironment(probeEnvironment);
        probe.start(pulseProgram("pactl"), {QStringLiteral("info")});
        if (probe.waitForFinished(5000) && probe.exitCode() == 0)
            break;
        // A daemon that has already exited fails at once instead of using up the 20 seconds.
        if (m_server->state() != QProcess::Running || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the sound server did not come up");
        std::this_thread::sleep_for(50ms);
    }
}

PulseServer::~PulseServer()
{
    if (m_server) {
        m_server->terminate();
        // The daemon gets 5 seconds to end by itself before it is killed; the folder goes last
        // because the daemon uses it while running.
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
    QDir(m_folder).removeRecursively();
}

QString PulseServer::address() const
{
    return QStringLiteral("unix:") + m_folder + QStringLiteral("/native");
}

void PulseServer::useInThisProcess() const
{
    // Changes the environment of the whole process, and child processes started later inherit it.
    qputenv("PULSE_SERVER", address().toLocal8Bit());
}

QString PulseServer::pactl(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    process.setProcessEnvironment(environment);
    process.start(pulseProgram("pactl"), arguments);
    // A timeout and a non-zero exit both throw, with pactl's error output in the message.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        throw std::runtime_error("pactl " + arguments.join(' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

int PulseServer::playTone(const QString& output, int frequency)
{
    // load-module prints the new module's index, which is the number stopTone needs to unload it.
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                  QStringLiteral("sink=") + output,
                  QStringLiteral("frequency=") + QString::number(frequency)})
        .toInt();
}

void PulseServer::stopTone(int tone)
{
    pactl({QStringLiteral("unload-module"), QString::number(tone)});
}

void PulseServer::suspendSource(const QString& source, bool suspended)
{
    pactl({QStringLiteral("suspend-source"), source, suspended ? QStringLiteral("1") : QStringLiteral("0")});
}

} // namespace tessary::test
