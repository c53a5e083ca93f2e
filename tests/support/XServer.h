#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <sys/types.h>

struct xcb_connection_t;

namespace tessary::test {

// A private X server (Xvfb with Composite and RandR) on a free display number, stopped with the
// object. Test executables that need a display get one from the test main before the application
// object exists (see shared()); tests may start more of their own.
class XServer {
public:
    struct Options {
        int width = 1280;
        int height = 800;
        int depth = 24;
    };

    // Throws std::runtime_error when the server does not come up.
    explicit XServer(Options options);
    XServer()
        : XServer(Options{})
    {}
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", for DISPLAY.
    const QString& display() const { return m_display; }
    int width() const { return m_options.width; }
    pid_t pid() const { return m_pid; }
    int height() const { return m_options.height; }
    // The system environment with DISPLAY pointing at this server, for programs a test runs.
    QProcessEnvironment processEnvironment() const;
    // Presses and releases the keys ("ctrl+alt+j") on this server through xdotool, as a keyboard would.
    // Throws std::runtime_error when xdotool fails.
    void pressKeys(const QString& keys) const;
    // Asks the window manager to close the window (_NET_CLOSE_WINDOW), as its title bar's close button
    // does. Throws std::runtime_error when the server cannot be reached.
    void closeWindow(quint32 window) const;

    // The server the test process's own application is connected to; null in executables run on the
    // offscreen platform.
    static XServer* shared();
    static void setShared(XServer* server);

private:
    Options m_options;
    pid_t m_pid = -1;
    QString m_display;
};

// A light window manager (openbox) on a server, ready once it announces itself through EWMH and shows a
// window mapped through it; stopped with the object, after which the server has no window manager again.
class WindowManager {
public:
    // Throws std::runtime_error when it does not come up.
    explicit WindowManager(const XServer& server);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    QString m_display;
    pid_t m_pid = -1;
    xcb_connection_t* m_probeConnection = nullptr;
};

// A system tray (trayer, an XEmbed tray on a panel at the screen's top left), ready once it owns the
// screen's tray selection; stopped with the object.
class TrayHost {
public:
    // Throws std::runtime_error when it does not come up.
    explicit TrayHost(const XServer& server);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

private:
    QString m_display;
    pid_t m_pid = -1;
};

} // namespace tessary::test
