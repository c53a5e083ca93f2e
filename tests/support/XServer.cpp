/*
 * Runs Xvfb, openbox and trayer as child processes: the constructors start one through startServer
 * and block until it proves ready, and the destructors stop it. The X server reports its display
 * number through a pipe; the window manager and the tray are instead watched through XCB queries
 * on that display. WindowManager and TrayHost copy the display name from an XServer, so that
 * server has to be running before they are built and while they are in use. A start that fails or
 * takes about 20 seconds ends in std::runtime_error, with the child already stopped.
 */
#include "support/XServer.h"

#include "support/ServerProcess.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

// POSIX leaves this declaration to the program. The array ends with a null pointer, which is what
// stops the loop in environmentWithDisplay.
extern char** environ;

namespace tessary::test {
namespace {

using namespace std::chrono_literals;

// Not owned: setShared stores the pointer as it is, and the destructor of the server it points at
// sets it back to null. There is no lock around it.
XServer* sharedServer = nullptr;

// Copies this process's environment for a child, with one DISPLAY entry put last: ":7" gives
// "DISPLAY=:7", and an empty display gives "DISPLAY=". The inherited entry is dropped because with
// two of them it would be up to the child which one it reads.
std::vector<std::string> environmentWithDisplay(const QString& display)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The "=" belongs to the prefix, so a variable whose name merely begins with DISPLAY is
        // kept.
        if (std::string_view(*entry).starts_with("DISPLAY="))
            continue;
        result.emplace_back(*entry);
    }
    result.push_back("DISPLAY=" + display.toStdString());
    return result;
}

// Waits for the server's answer. The 0 passed to xcb_intern_atom creates a name that is not known
// yet, so XCB_ATOM_NONE means the request failed, not that the name is new.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t result = XCB_ATOM_NONE;
    if (reply != nullptr)
        result = reply->atom;
    std::free(reply);
    return result;
}

// The window named by window's _NET_SUPPORTING_WM_CHECK, or none.
xcb_window_t supportingWindow(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t check)
{
    // The length 1 counts 32-bit units, enough for one window id. A window that no longer exists
    // gives a null reply.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t result = XCB_WINDOW_NONE;
    // A property that is not set, or has another type, still gets a reply, but with no value
    // bytes; both checks are needed before four bytes are read from it.
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        result = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return result;
}

// A window manager is running when the root names a check window that names itself (a stale
// property left by one that exited names a window that no longer exists).
bool windowManagerAnnounced(const QString& display)
{
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the disconnect below runs on both paths.
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool announced = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
        const xcb_window_t child = supportingWindow(connection, root, check);
        // If the root names window 0x400001, that window's own property has to hold 0x400001 as
        // well.
        announced = child != XCB_WINDOW_NONE && supportingWindow(connection, child, check) == child;
    }
    xcb_disconnect(connection);
    return announced;
}

// openbox names itself before its event loop runs, and a window mapped in between is never managed: the
// manager is ready once a probe window mapped through it is shown (asking again until it is). The probe's
// connection stays open while the manager runs: a client connecting later would otherwise be given the
// probe's window ids, and openbox, not yet done with the probe, treats that client's first window as the
// probe (10 × 10, wherever the probe was).
bool windowManagerMapsWindows(xcb_connection_t* connection, std::chrono::steady_clock::time_point deadline)
{
    if (xcb_connection_has_error(connection) != 0)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    bool mapped = false;
    // The deadline is checked between rounds of 100 looks 10 ms apart, so the wait can overrun it
    // by about a second.
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
        xcb_map_window(connection, probe);
        for (int i = 0; i < 100 && !mapped; ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, probe), nullptr);
            // Viewable requires the ancestors to be mapped too, so a probe placed in a frame that
            // is not shown yet does not count.
            mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!mapped)
                std::this_thread::sleep_for(10ms);
        }
    }
    xcb_destroy_window(connection, probe);
    // The connection stays open after this, so nothing else here would push the buffered destroy
    // request out to the server.
    xcb_flush(connection);
    return mapped;
}

// Whether a client owns the first screen's system tray selection.
bool trayOwned(const QString& display)
{
    // The server clears a selection's owner when the owning client goes away, which lets the same
    // query tell that a tray has started and that it has gone.
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool owned = false;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, atom(connection, "_NET_SYSTEM_TRAY_S0")),
            nullptr);
        owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return owned;
}

} // namespace

XServer::XServer(Options options)
    : m_options(options)
{
    // fds[0] is read here and fds[1] is written by the server. Close-on-exec keeps both ends out
    // of other programs this process starts; keepFd names the one end the server is to inherit.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The default options give "1280x800x24".
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                               std::to_string(options.depth);
    // -noreset: the server keeps its state when its last client disconnects between test steps.
    m_pid = startServer(installedProgram(QStringLiteral("Xvfb")),
                        {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                         "-noreset", "+extension", "Composite", "+extension", "RANDR"},
                        {.environment = environmentWithDisplay(QString()), .keepFd = fds[1]});
    ::close(fds[1]);

    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd readable{fds[0], POLLIN, 0};
        // A timeout and an interrupted poll both go back to the deadline check.
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[16];
        const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
        // Zero is end of file: the server went away without finishing its line, so there is no
        // point in waiting for the deadline.
        if (count <= 0)
            break;
        // The number can arrive in pieces, "1" and then "2\n"; the newline marks it as complete.
        number.append(buffer, static_cast<size_t>(count));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // The destructor does not run for an object whose constructor throws, so the child is
        // stopped here.
        stopServer(m_pid);
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = QStringLiteral(":") + QString::fromStdString(number).trimmed();
}

XServer::~XServer()
{
    if (sharedServer == this)
        sharedServer = nullptr;
    stopServer(m_pid);
}

QProcessEnvironment XServer::processEnvironment() const
{
    // This is a copy; the test process's own DISPLAY stays as it was.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

void XServer::pressKeys(const QString& keys) const
{
    QProcess tool;
    tool.setProcessEnvironment(processEnvironment());
    tool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    // waitForFinished is also false when xdotool could not be started. The exit code means
    // something only after a normal exit, so the status is tested first.
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw std::runtime_error("xdotool could not press " + keys.toStdString());
}

// Returns once the server has the request, not once the window is closed; a caller that needs it
// gone has to wait for that.
void XServer::closeWindow(quint32 window) const
{
    xcb_connection_t* connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        throw std::runtime_error("cannot reach the X server " + m_display.toStdString());
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    // From a pager or task bar: a direct action of the user.
    event.data.data32[1] = 2;
    // The event goes to the root window, with the window to close named inside it. These two masks
    // are the ones a window manager selects on the root, so it is the manager that receives the
    // message.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    // A round trip, so the request has reached the server before the connection goes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

XServer* XServer::shared()
{
    return sharedServer;
}

void XServer::setShared(XServer* server)
{
    sharedServer = server;
}

WindowManager::WindowManager(const XServer& server)
    : m_display(server.display())
{
    m_pid = startServer(installedProgram(QStringLiteral("openbox")), {"--sm-disable"},
                        {.environment = environmentWithDisplay(m_display)});
    // One deadline covers both stages, the announcement and the mapping of the probe.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!windowManagerAnnounced(m_display)) {
        // waitpid returns 0 while the child runs. Once it returns the pid, the child has been
        // reaped and its number may be reused, so stopServer is then skipped.
        const bool exited = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        if (exited || std::chrono::steady_clock::now() > deadline) {
            if (!exited)
                stopServer(m_pid);
            throw std::runtime_error("openbox did not start");
        }
        std::this_thread::sleep_for(5ms);
    }
    m_probeConnection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (!windowManagerMapsWindows(m_probeConnection, deadline)) {
        // The manager is stopped before the probe's connection closes, in the same order as in the
        // destructor, so the probe's window ids are not handed out while it runs.
        stopServer(m_pid);
        xcb_disconnect(m_probeConnection);
        throw std::runtime_error("openbox does not map windows");
    }
}

WindowManager::~WindowManager()
{
    stopServer(m_pid);
    xcb_disconnect(m_probeConnection);
    // Gives the server time to drop the old check window, so that a manager started next is not
    // taken for ready on the strength of the old announcement. After 5 seconds it gives up
    // silently.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (windowManagerAnnounced(m_display) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

TrayHost::TrayHost(const XServer& server)
    : m_display(server.display())
{
    m_pid = startServer(installedProgram(QStringLiteral("trayer")),
                        {"--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                         "--SetDockType", "true", "--transparent", "false"},
                        {.environment = environmentWithDisplay(m_display)});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Owning the selection is the whole test for readiness; unlike WindowManager, no probe window
    // is needed.
    while (!trayOwned(m_display)) {
        const bool exited = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        if (exited || std::chrono::steady_clock::now() > deadline) {
            if (!exited)
                stopServer(m_pid);
            throw std::runtime_error("trayer did not start");
        }
        std::this_thread::sleep_for(5ms);
    }
}

TrayHost::~TrayHost()
{
    stopServer(m_pid);
    // Waits for the selection to become free, so the next tray's start is not judged by the old
    // owner. An unreachable server counts as free and ends the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (trayOwned(m_display) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

} // namespace tessary::test
