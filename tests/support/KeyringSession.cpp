/*
 * Runs a private D-Bus daemon and a gnome-keyring-daemon on it, and questions that keyring over
 * D-Bus and through secret-tool. The bus is one static object shared by the sessions of the
 * process, while a session has its own folder, prompter and daemon. Construction feeds the daemon
 * its password, then polls until the service name is on the bus and the login collection reads as
 * unlocked. A daemon that does not come up leaves running() false instead of throwing. Stopping
 * waits for the name to leave the bus again.
 */
#include "support/KeyringSession.h"

#include "support/ServerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QThread>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace tessary::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kSecrets = "org.freedesktop.secrets";

// The session bus's rules without its service folders: nothing is started on demand, the host's keyring least
// of all.
class KeyringBus {
public:
    KeyringBus()
    {
        const QString socket = m_folder.file(QStringLiteral("bus"));
        const QString config = m_folder.file(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the bus configuration");
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(socket)
                       .toUtf8());
        // Closing flushes the configuration to disk before dbus-daemon reads it.
        file.close();
        m_address = QStringLiteral("unix:path=") + socket;
        std::vector<std::string> environment;
        for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
            environment.push_back(entry.toStdString());
        // With --nofork the bus stays in the process started here, so m_pid is the one the
        // destructor has to stop.
        m_pid = startServer(installedProgram(QStringLiteral("dbus-daemon")),
                            {"--config-file=" + config.toStdString(), "--nofork"},
                            ServerStart{.environment = environment});
        // The socket file appears as the daemon sets up its listener; a connection tried before
        // that fails.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!QFile::exists(socket) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(2);
        // Every GLib and Qt client of this process that asks for the session bus gets this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    // The daemon is stopped in the body, before m_folder is destroyed, so the folder with its
    // socket outlives it.
    ~KeyringBus() { stopServer(m_pid); }

    const QString& address() const { return m_address; }

private:
    TemporaryFolder m_folder;
    QString m_address;
    pid_t m_pid = -1;
};

// A connection of the test's own to the keyring's bus, closed with the object.
class Watcher {
public:
    // Qt hands back the existing connection for a name already in use, so a Watcher made while
    // another lives shares its connection. This happens when the session's constructor calls
    // collectionLocked().
    Watcher()
        : m_bus(QDBusConnection::connectToBus(KeyringSession::busAddress(),
                                              QStringLiteral("keyring-session-watcher")))
    {}
    // This gives up the name; the connection stays open while a QDBusConnection still refers to
    // it, so an inner Watcher does not cut off an outer one.
    ~Watcher() { QDBusConnection::disconnectFromBus(QStringLiteral("keyring-session-watcher")); }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    const QDBusConnection& bus() const { return m_bus; }
    bool keyringOnBus() const
    {
        // The bus daemon answers this, not the keyring, so it works while the keyring is still
        // starting or already gone.
        return m_bus.interface()->isServiceRegistered(QString::fromLatin1(kSecrets));
    }

private:
    QDBusConnection m_bus;
};

} // namespace

QString KeyringSession::busAddress()
{
    // If the constructor throws, the static stays unset and the next call tries again.
    static const KeyringBus bus;
    return bus.address();
}

KeyringSession::KeyringSession()
{
    // These names must match the XDG paths set in environment().
    for (const QString& folder : {QStringLiteral("data"), QStringLiteral("config"), QStringLiteral("cache"),
                                  QStringLiteral("runtime")})
        QDir(m_folder.path()).mkpath(folder);
    // The XDG rules want the runtime folder to be accessible to its owner alone (mode 0700).
    QFile::setPermissions(m_folder.file(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_daemon.setProcessEnvironment(environment());
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // Nobody reads the daemon's output while it runs, so it goes to a file, errors included
    // through the merged channels.
    m_daemon.setStandardOutputFile(m_folder.file(QStringLiteral("daemon.log")));
    // The login collection is made and unlocked with the password on its input, as a desktop login does.
    m_daemon.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_daemon.waitForStarted(20000))
        return;
    m_daemon.write("login password");
    m_daemon.waitForBytesWritten(20000);
    // The daemon reads the password up to the end of its input: the channel has to be closed, and
    // a newline after the password would count as part of it.
    m_daemon.closeWriteChannel();
    const Watcher watcher;
    // One deadline covers both waits below, for the name and for the unlocking.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!watcher.keyringOnBus() && m_daemon.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline)
        QThread::msleep(2);
    // The loop may also have ended without the name, so the bus is asked once more.
    m_running = watcher.keyringOnBus();
    // The name is taken before the password on the input has unlocked the login collection; a request in
    // between finds it locked, and a keyring asked to make a collection then first prompts to unlock it.
    while (m_running && collectionLocked(QStringLiteral("Login")) != std::optional(false) &&
           m_daemon.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(2);
}

// After an explicit stop() this finds no process and m_running false, and does nothing.
KeyringSession::~KeyringSession()
{
    stop();
}

QProcessEnvironment KeyringSession::environment() const
{
    // Starting from the inherited environment keeps PATH and the like, so the programs are still
    // found; the entries below then replace what would lead to the user's own keyring.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = m_folder.path();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), m_prompter.busName());
    return environment;
}

void KeyringSession::stop()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(20000);
    }
    // The process being gone and the bus having dropped its name are separate events, so the name
    // is waited for as well.
    if (m_running) {
        const Watcher watcher;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (watcher.keyringOnBus() && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(2);
    }
    m_running = false;
}

// An exit code of -1 stands for a tool that did not start, did not finish within 60 seconds or
// crashed.
KeyringSession::ToolResult KeyringSession::secretTool(const QStringList& arguments,
                                                      const QByteArray& input) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(20000))
        return {};
    tool.write(input);
    tool.waitForBytesWritten(20000);
    // Gives the tool its end of input, without which a command that reads a secret from there
    // would wait on.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000))
        return {};
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput()};
}

// No answer from the service also gives none, so callers must compare with false rather than test
// for "not true".
std::optional<bool> KeyringSession::collectionLocked(const QString& label) const
{
    const Watcher watcher;
    // Plain calls: an interface object would keep the bus's introspection for the life of the process.
    const auto property = [&](const QString& path, const QString& interface, const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kSecrets), path,
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << interface << name;
        // Get wraps its result in a variant, which is unwrapped once here; an error reply becomes
        // none.
        const QDBusReply<QDBusVariant> reply = watcher.bus().call(call);
        return reply.isValid() ? std::optional<QVariant>(reply.value().variant()) : std::nullopt;
    };
    const std::optional<QVariant> collections =
        property(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                 QStringLiteral("Collections"));
    if (!collections)
        return std::nullopt;
    const QString collection = QStringLiteral("org.freedesktop.Secret.Collection");
    // The array of paths arrives still marshalled and needs qdbus_cast to become a list.
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(*collections)) {
        const std::optional<QVariant> name = property(path.path(), collection, QStringLiteral("Label"));
        // A collection that does not give its label, for instance because it has just been
        // removed, is passed over.
        if (!name || name->toString() != label)
            continue;
        const std::optional<QVariant> locked = property(path.path(), collection, QStringLiteral("Locked"));
        if (locked)
            return locked->toBool();
    }
    return std::nullopt;
}

} // namespace tessary::test
