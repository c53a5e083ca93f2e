/*
 * Brings up a headless sway desktop out of separate processes and lets tests drive it. The
 * session's constructor starts them in order of need: compositor, PipeWire, private D-Bus daemon,
 * WirePlumber, then a first call that wakes the portal. They meet through sockets in one runtime
 * folder, and processEnvironment() passes the names on to programs that join later. ColourWindow
 * and VirtualPointer are helper processes run in that environment, so they belong within the
 * session's lifetime. RestrictedBus stands apart, with a folder and a bus of its own.
 */
#include "support/WaylandSession.h"

#include "support/ServerProcess.h"

#if __has_include("support/ScreenCastBackendPath.h")
#include "support/ScreenCastBackendPath.h"
#endif

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessary::test {
namespace {

using namespace std::chrono_literals;

// Not owned: whoever calls setShared() keeps the session alive, and the session's destructor
// clears this pointer if it still names it.
WaylandSession* sharedSession = nullptr;

// The desktop's programs, some of which live outside PATH.
std::string desktopProgram(const QString& name)
{
    return installedProgram(name, {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/local/bin"),
                                   QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Flattens the environment into "NAME=value" strings, such as "WLR_BACKENDS=headless", the form
// startServer takes.
std::vector<std::string> entries(const QProcessEnvironment& environment)
{
    std::vector<std::string> result;
    for (const QString& entry : environment.toStringList())
        result.push_back(entry.toStdString());
    return result;
}

// Starts program with arguments and environment, its output appended to log (or dropped).
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const QProcessEnvironment& environment, const QString& log = QString(), bool ownGroup = false)
{
    return startServer(program, arguments,
                       {.environment = entries(environment), .log = log, .ownGroup = ownGroup});
}

// WNOHANG makes this a poll that returns at once. A child that has ended is reaped here, so the
// answer is true only once for a pid: a later waitpid finds no such child and returns -1.
bool exited(pid_t pid)
{
    return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

// Waits until found answers something or the child exits; throws what after 20 s.
QString waitFor(pid_t child, const std::function<QString()>& found, const char* what)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // The result is looked for before the child's state, so something the child produced just
        // before it ended still counts.
        const QString result = found();
        if (!result.isEmpty())
            return result;
        if (exited(child) || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(what);
        std::this_thread::sleep_for(5ms);
    }
}

// Answers the bare name, not the path, of the first match in name order, or an empty string, which
// waitFor takes as "not yet".
QString firstEntry(const QString& folder, const QString& pattern)
{
    // QDir::System is what makes the listing include sockets, which are not regular files.
    const QStringList names =
        QDir(folder).entryList({pattern}, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        // A Wayland compositor keeps a lock file beside its socket, so "wayland-*" matches both
        // "wayland-1" and "wayland-1.lock"; only the first can be connected to.
        if (!name.endsWith(QLatin1String(".lock")))
            return name;
    }
    return {};
}

// Replaces whatever the file held; a short write counts as a failure just as a failed open does.
// The file is closed on return, before a program is started that reads it.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The tests' screen-cast backend: where the build put it, else beside this program (found before the
// application object exists).
QString screenCastBackend()
{
#ifdef TESSARY_SCREENCAST_BACKEND
    return QStringLiteral(TESSARY_SCREENCAST_BACKEND);
#else
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path() +
           QStringLiteral("/tessary-test-screencast-backend");
#endif
}

QString makeRuntimeFolder()
{
    // mkdtemp fills in the X's in place and creates the folder with mode 0700, which suits a
    // runtime directory that only its user may enter.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tessary-wayland-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a runtime folder");
    return QString::fromLocal8Bit(pattern);
}

// Names no standard service directories, so the bus can start only what has a service file in the
// given folder. With an empty folder name it can start nothing.
QByteArray busConfiguration(const QString& socket, const QString& services)
{
    QByteArray config = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                        socket.toUtf8() + "</listen>\n";
    if (!services.isEmpty())
        config += "  <servicedir>" + services.toUtf8() + "</servicedir>\n";
    // The portal starts its backends before it answers; on a loaded two-core machine that took over the
    // bus's default 25 s, and the caller waits up to 120 s.
    config += "  <limit name=\"service_start_timeout\">120000</limit>\n";
    // dbus-daemon refuses what no rule allows, so without this policy no client could own a name
    // or send a call to another.
    config += "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    return config;
}

// Takes the appearance of the path as the sign that the server listens, so a server that ends
// early or stays silent for 20 s raises what.
QString waitForSocket(pid_t child, const QString& path, const char* what)
{
    return waitFor(
        child, [&] { return QFileInfo::exists(path) ? path : QString(); }, what);
}

// Drops the variables that point at a desktop, so a started program cannot drift to the one the
// tests were launched from. Callers add back those that fit their own session.
QProcessEnvironment baseEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK",
                             "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

} // namespace

// Each step waits for the socket of the one before, because the next program connects to it as it
// starts. The members are filled along the way, and processEnvironment() depends on them.
WaylandSession::WaylandSession(Options options)
    : m_options(options)
    , m_runtime(makeRuntimeFolder())
{
    // A constructor that throws never gets its destructor run, so the catch block below has to
    // stop the processes and remove the folder itself.
    try {
        const QString config = m_runtime + QStringLiteral("/sway.conf");
        // A colour becomes its hex name, so the default gives "#336699 solid_color"; a picture
        // gives its path followed by "stretch".
        const QString background = m_options.backgroundImage.isEmpty()
                                       ? m_options.background.name() + QStringLiteral(" solid_color")
                                       : m_options.backgroundImage + QStringLiteral(" stretch");
        // With the default options the first line reads "output HEADLESS-1 resolution 1920x1080
        // position 0 0 bg #336699 solid_color". Placing the output at 0 0 makes layout coordinates
        // equal to screenshot pixels, which ColourWindow relies on. The last line floats its
        // windows by app_id, since a tiled window would be given its size and place by sway.
        writeFile(config, QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0 bg %3\n"
                                         "xwayland disable\n"
                                         "default_border none\n"
                                         "default_floating_border none\n"
                                         "focus_follows_mouse no\n"
                                         "for_window [app_id=\"tessary-colour-window\"] floating enable\n")
                              .arg(m_options.width)
                              .arg(m_options.height)
                              .arg(background)
                              .toUtf8());
        QProcessEnvironment environment = baseEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        // The three wlroots settings give an output without a monitor, let sway start although
        // there are no input devices, and draw in software.
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        // sway refuses to run as root (it could not drop privileges it might regain); in a user namespace
        // of its own root is mapped to nobody, and the files it makes still belong to us.
        if (::geteuid() == 0)
            m_sway = spawn(desktopProgram(QStringLiteral("unshare")),
                           {"-U", desktopProgram(QStringLiteral("sway")), "-c", config.toStdString()},
                           environment, m_runtime + QStringLiteral("/sway.log"));
        else
            m_sway = spawn(desktopProgram(QStringLiteral("sway")), {"-c", config.toStdString()}, environment,
                           m_runtime + QStringLiteral("/sway.log"));
        // sway chooses the number in its display name itself, so the name is read back from the
        // runtime folder, which starts out empty and is used by this session alone.
        m_display = waitFor(
            m_sway, [&] { return firstEntry(m_runtime, QStringLiteral("wayland-*")); }, "sway did not start");
        // The IPC socket's name carries sway's process id, hence the pattern. Only the name comes
        // back from the wait, so the folder is put in front to make a full path.
        m_swaySocket = m_runtime + QLatin1Char('/') +
                       waitFor(
                           m_sway, [&] { return firstEntry(m_runtime, QStringLiteral("sway-ipc.*.sock")); },
                           "sway did not open its IPC socket");

        // Must come after both waits, as it reads m_display and m_swaySocket. m_busAddress is
        // still empty here, so the bus address is added to this copy further down.
        QProcessEnvironment session = processEnvironment();
        // The portal's screen-cast half, which starts with its screenshot half, needs PipeWire.
        m_pipewire = spawn(desktopProgram(QStringLiteral("pipewire")), {}, session,
                           m_runtime + QStringLiteral("/pipewire.log"));
        waitForSocket(m_pipewire, m_runtime + QStringLiteral("/pipewire-0"), "pipewire did not start");

        // Only the portal's services can be started on this bus, each with this desktop's environment.
        const QString services = m_runtime + QStringLiteral("/services");
        QDir().mkpath(services);
        for (const char* name :
             {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.wlr",
              "org.freedesktop.impl.portal.desktop.gtk", "org.freedesktop.impl.portal.PermissionStore"}) {
            const QString file = QString::fromLatin1(name) + QStringLiteral(".service");
            if (!QFile::copy(QStringLiteral("/usr/share/dbus-1/services/") + file,
                             services + QLatin1Char('/') + file))
                throw std::runtime_error(std::string(name) + " is not installed (make deps installs it)");
        }
        // Screen casts come from the tests' own backend: the wlr backend refuses to cast from a compositor
        // that renders without a graphics device ("unable to receive a valid format from wlr_screencopy"),
        // as every compositor here does. Its screenshots stay the wlr backend's.
        const QString portals = m_runtime + QStringLiteral("/portals");
        QDir().mkpath(portals);
        // UseIn has to match the XDG_CURRENT_DESKTOP set below for the portal to pick a backend by
        // it. Each file lists a single interface, which is how screenshots and screen casts are
        // split between two backends.
        writeFile(portals + QStringLiteral("/wlr.portal"),
                  "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
                  "Interfaces=org.freedesktop.impl.portal.Screenshot;\nUseIn=sway;\n");
        writeFile(portals + QStringLiteral("/tessarytest.portal"),
                  "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.tessarytest\n"
                  "Interfaces=org.freedesktop.impl.portal.ScreenCast;\nUseIn=sway;\n");
        if (!QFile::copy(QStringLiteral("/usr/share/xdg-desktop-portal/portals/gtk.portal"),
                         portals + QStringLiteral("/gtk.portal")))
            throw std::runtime_error("xdg-desktop-portal-gtk is not installed (make deps installs it)");
        session.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portals);
        // The backend is told the output's size on its command line, 1920 and 1080 by default.
        writeFile(services + QStringLiteral("/org.freedesktop.impl.portal.desktop.tessarytest.service"),
                  QStringLiteral("[D-BUS Service]\nName=org.freedesktop.impl.portal.desktop.tessarytest\n"
                                 "Exec=%1 %2 %3\n")
                      .arg(screenCastBackend())
                      .arg(m_options.width)
                      .arg(m_options.height)
                      .toUtf8());
        const QString socket = m_runtime + QStringLiteral("/bus");
        writeFile(m_runtime + QStringLiteral("/bus.conf"), busConfiguration(socket, services));
        m_busAddress = QStringLiteral("unix:path=") + socket;
        // Services that the bus starts inherit the daemon's environment, so every variable the
        // portal and its backends need must be in session before the daemon is spawned.
        session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        session.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        // These two keep GTK programs from looking for the accessibility bus, for which this bus
        // has no service file.
        session.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
        session.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        // The bus gets a process group of its own (the last argument), and every stopServer call
        // for it passes the matching true. With --nofork the daemon stays the very child whose pid
        // is kept here.
        m_bus =
            spawn(desktopProgram(QStringLiteral("dbus-daemon")),
                  {"--config-file=" + (m_runtime + QStringLiteral("/bus.conf")).toStdString(), "--nofork"},
                  session, m_runtime + QStringLiteral("/bus.log"), true);
        waitForSocket(m_bus, socket, "dbus-daemon did not start");
        // The session manager links a screen cast's stream to its reader.
        m_wireplumber = spawn(desktopProgram(QStringLiteral("wireplumber")), {}, session,
                              m_runtime + QStringLiteral("/wireplumber.log"));
        // The portal and its backends start on first use, slowly on a loaded machine: started here, so a
        // test's own wait covers only its request.
        QProcess ask;
        ask.setProcessEnvironment(session);
        // Reading a property is enough: the call makes the bus start the portal, and the reply
        // arrives only once the portal serves requests.
        ask.start(QString::fromStdString(desktopProgram(QStringLiteral("dbus-send"))),
                  {QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=120000"),
                   QStringLiteral("--dest=org.freedesktop.portal.Desktop"),
                   QStringLiteral("/org/freedesktop/portal/desktop"),
                   QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                   QStringLiteral("string:org.freedesktop.portal.Screenshot"),
                   QStringLiteral("string:version")});
        // This limit is 10 s longer than dbus-send's own 120 s, so a slow portal ends with
        // dbus-send's error text in the exception and not with a bare timeout.
        if (!ask.waitForFinished(130000) || ask.exitCode() != 0)
            throw std::runtime_error("the desktop portal did not start: " +
                                     ask.readAllStandardError().toStdString());
    } catch (...) {
        // Goes in the same order as the destructor: the bus first, then the PipeWire programs, the
        // compositor after its clients, and last the folder that holds their sockets and logs.
        stopServer(m_bus, true);
        stopServer(m_wireplumber);
        stopServer(m_pipewire);
        stopServer(m_sway);
        QDir(m_runtime).removeRecursively();
        throw;
    }
}

WaylandSession::~WaylandSession()
{
    // Without this, shared() would go on answering a pointer to a destroyed session. Another
    // session registered in the meantime is left alone.
    if (sharedSession == this)
        sharedSession = nullptr;
    stopServer(m_bus, true);
    stopServer(m_wireplumber);
    stopServer(m_pipewire);
    stopServer(m_sway);
    QDir(m_runtime).removeRecursively();
}

QProcessEnvironment WaylandSession::processEnvironment() const
{
    QProcessEnvironment environment = baseEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    // Empty only while the constructor has not yet reached the bus; the variable is then left out,
    // not set to an empty address.
    if (!m_busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return environment;
}

// Blocks for up to 20 s. When its output is not a terminal swaymsg prints raw JSON, which is what
// ColourWindow parses from "get_tree".
QByteArray WaylandSession::command(const QStringList& arguments) const
{
    QProcess swaymsg;
    swaymsg.setProcessEnvironment(processEnvironment());
    swaymsg.start(QString::fromStdString(desktopProgram(QStringLiteral("swaymsg"))),
                  QStringList{QStringLiteral("-s"), m_swaySocket} + arguments);
    if (!swaymsg.waitForFinished(20000) || swaymsg.exitCode() != 0)
        throw std::runtime_error("swaymsg " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + swaymsg.readAll().toStdString());
    return swaymsg.readAllStandardOutput();
}

QImage WaylandSession::screenshot() const
{
    QProcess grim;
    grim.setProcessEnvironment(processEnvironment());
    // The "-" sends the PNG to standard output, so no file is needed.
    grim.start(QString::fromStdString(desktopProgram(QStringLiteral("grim"))), {QStringLiteral("-")});
    if (!grim.waitForFinished(20000) || grim.exitCode() != 0)
        return {};
    return QImage::fromData(grim.readAllStandardOutput(), "PNG");
}

void WaylandSession::endScreenCasts() const
{
    // A connection of its own to this session's address, since the process's default session bus
    // may be a different one.
    QDBusConnection bus =
        QDBusConnection::connectToBus(m_busAddress, QStringLiteral("tessary-test-wayland-inspect"));
    // The backend was started by the bus and not by this class, so its pid has to be asked of the
    // bus. If nobody owns the name, the reply is an error and the call throws.
    const QDBusReply<uint> pid =
        bus.interface()->servicePid(QStringLiteral("org.freedesktop.impl.portal.desktop.tessarytest"));
    if (!pid.isValid() || ::kill(pid_t(pid.value()), SIGUSR1) != 0)
        throw std::runtime_error("no screen-cast backend runs");
}

WaylandSession* WaylandSession::shared()
{
    return sharedSession;
}

void WaylandSession::setShared(WaylandSession* session)
{
    sharedSession = session;
}

namespace {

// The compositor's rectangle of the first visible window with the application id, from its tree.
std::optional<QRect> windowRect(const QJsonObject& node, const QString& appId)
{
    // A node is tested before its children, so the search runs depth first and the first match
    // ends it. A window that exists but is not visible is passed over.
    if (node.value(QStringLiteral("app_id")).toString() == appId &&
        node.value(QStringLiteral("visible")).toBool()) {
        const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
        return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                     rect.value(QStringLiteral("width")).toInt(),
                     rect.value(QStringLiteral("height")).toInt());
    }
    // sway lists floating windows apart from tiled ones; the colour windows, floated by the
    // session's configuration, are found only through the second list.
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            if (std::optional<QRect> found = windowRect(child.toObject(), appId))
                return found;
        }
    }
    return std::nullopt;
}

// Samples two opposite corners and the middle, enough to tell that the window is drawn and not
// covered there. QRect's bottom right is its last pixel inside: a 200x100 frame at (100, 50) is
// read at (100, 50), (199, 99) and (299, 149). A frame reaching beyond the screen never passes.
bool showsColour(const QImage& screen, const QRect& frame, QColor colour)
{
    if (screen.isNull())
        return false;
    for (const QPoint& point : {frame.topLeft(), frame.center(), frame.bottomRight()}) {
        if (!screen.rect().contains(point) || screen.pixelColor(point).rgb() != colour.rgb())
            return false;
    }
    return true;
}

} // namespace

// Needs the application object, because the helper program is looked up beside the test
// executable. Returns only when both the compositor's tree and a screenshot agree with the frame.
ColourWindow::ColourWindow(const WaylandSession& session, QColor colour, const QRect& frame)
{
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/tessary-test-colour-window");
    QProcessEnvironment environment = session.processEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
    m_pid =
        spawn(program.toStdString(),
              {colour.name().toStdString(), std::to_string(frame.width()), std::to_string(frame.height())},
              environment);
    const QString appId = QStringLiteral("tessary-colour-window");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool placed = false;
    // Ends early if the helper exits, so a crash is reported without waiting out the 20 s.
    while (std::chrono::steady_clock::now() < deadline && !exited(m_pid)) {
        const std::optional<QRect> rect = windowRect(
            QJsonDocument::fromJson(session.command({QStringLiteral("-t"), QStringLiteral("get_tree")}))
                .object(),
            appId);
        // The move is sent once, as soon as the window is in the tree; later rounds only wait for
        // it to take effect. For a frame at (100, 50) the command ends in "move position 100 50".
        if (rect && !placed) {
            session.command({QStringLiteral("[app_id=\"%1\"] move position %2 %3")
                                 .arg(appId)
                                 .arg(frame.x())
                                 .arg(frame.y())});
            placed = true;
        }
        // The rectangle is compared first, so the costlier screenshot, a grim process each time,
        // is taken only once the geometry is right. The tree can be right before the pixels are,
        // hence both checks.
        if (rect && *rect == frame && showsColour(session.screenshot(), frame, colour))
            return;
        std::this_thread::sleep_for(20ms);
    }
    // The destructor will not run after the throw, so the helper is stopped here.
    stopServer(m_pid);
    throw std::runtime_error("the colour window did not appear");
}

ColourWindow::~ColourWindow()
{
    stopServer(m_pid);
}

// The helper learns the output's size so that positions can be given in its pixels, and says
// "ready" before any command is sent. On failure the QProcess member is destroyed, which kills a
// helper still running.
VirtualPointer::VirtualPointer(const WaylandSession& session)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessEnvironment(session.processEnvironment());
    m_process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/tessary-test-virtual-pointer"),
                     {QString::number(session.options().width), QString::number(session.options().height)});
    if (!m_process->waitForReadyRead(20000) || m_process->readLine().trimmed() != "ready")
        throw std::runtime_error("the virtual pointer was not made");
}

VirtualPointer::~VirtualPointer()
{
    // Closing its input asks the helper to end by itself; it is killed only if it is still there
    // after 5 s.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000))
        m_process->kill();
}

void VirtualPointer::moveTo(QPoint position)
{
    send("move " + QByteArray::number(position.x()) + ' ' + QByteArray::number(position.y()));
}

void VirtualPointer::pressLeft()
{
    send("press");
}

void VirtualPointer::releaseLeft()
{
    send("release");
}

// One command is under way at a time: each line is answered by "done", read here before the next
// can be written, so events keep the order of the calls.
void VirtualPointer::send(const QByteArray& line)
{
    m_process->write(line + '\n');
    if (!m_process->waitForBytesWritten(20000) || !m_process->waitForReadyRead(20000) ||
        m_process->readLine().trimmed() != "done")
        throw std::runtime_error("the virtual pointer did not answer");
}

// Unlike WaylandSession, a bus that fails to start does not throw: the error is caught and
// m_address stays empty. Only a failure to make the folder, which lies outside the try block,
// reaches the caller.
RestrictedBus::RestrictedBus(const QStringList& startable)
    : m_folder(makeRuntimeFolder())
{
    const QString socket = m_folder + QStringLiteral("/bus");
    const QString services = m_folder + QStringLiteral("/services");
    try {
        // Made even for an empty list, so the configuration names a folder that exists and offers
        // nothing to start.
        QDir().mkpath(services);
        QDir().mkpath(m_folder + QStringLiteral("/portals"));
        for (const QString& name : startable) {
            const QString file = name + QStringLiteral(".service");
            if (!QFile::copy(QStringLiteral("/usr/share/dbus-1/services/") + file,
                             services + QLatin1Char('/') + file))
                throw std::runtime_error(name.toStdString() + " is not installed (make deps installs it)");
        }
        writeFile(m_folder + QStringLiteral("/bus.conf"), busConfiguration(socket, services));
        QProcessEnvironment environment = baseEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
        // A portal started here finds no backends: it would otherwise take any installed one.
        environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_folder + QStringLiteral("/portals"));
        m_pid = spawn(desktopProgram(QStringLiteral("dbus-daemon")),
                      {"--config-file=" + (m_folder + QStringLiteral("/bus.conf")).toStdString(), "--nofork"},
                      environment, QString(), true);
        waitForSocket(m_pid, socket, "dbus-daemon did not start");
        // Set last, once the socket exists, so a non-empty address means the daemon came up.
        m_address = QStringLiteral("unix:path=") + socket;
    } catch (const std::runtime_error&) {
        stopServer(m_pid, true);
        // The constructor still completes, so the destructor will run; it must not find the pid of
        // a process already stopped. The folder is left for it to remove.
        m_pid = -1;
    }
}

RestrictedBus::~RestrictedBus()
{
    stopServer(m_pid, true);
    QDir(m_folder).removeRecursively();
}

} // namespace tessary::test
