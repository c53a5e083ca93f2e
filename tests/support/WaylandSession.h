#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/types.h>

class QProcess;

namespace tessary::test {

// A private Wayland desktop: a headless sway with one output, its own PipeWire with WirePlumber to link
// its streams, and a private D-Bus session bus on which the desktop portal (xdg-desktop-portal with its
// wlr backend for screenshots, the gtk backend for the access questions the portal asks of every
// screenshot, and the tests' screen-cast backend, whose chooser always shares the one output through
// PipeWire at once) starts on demand. Everything lives in a
// private runtime folder and stops with the object. Test executables that need it get one from the test
// main before the application object exists (see shared()).
class WaylandSession {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        QColor background = QColor(0x33, 0x66, 0x99);
        // A picture stretched over the output in place of the colour, when given.
        QString backgroundImage{};
    };

    // Throws std::runtime_error when the compositor does not come up.
    explicit WaylandSession(Options options);
    WaylandSession()
        : WaylandSession(Options{})
    {}
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    const Options& options() const { return m_options; }
    const QString& runtimeFolder() const { return m_runtime; }
    // The socket's name in the runtime folder, for WAYLAND_DISPLAY.
    const QString& waylandDisplay() const { return m_display; }
    const QString& busAddress() const { return m_busAddress; }
    // The system environment pointed at this desktop and its bus, without an X display, for programs a
    // test runs.
    QProcessEnvironment processEnvironment() const;

    // Runs swaymsg with arguments on this compositor and answers what it printed; throws when it fails.
    QByteArray command(const QStringList& arguments) const;
    // The screen as the compositor shows it, read by grim (independently of the portal); null on failure.
    QImage screenshot() const;
    // Ends every screen-cast session from the desktop's side; throws when no screen cast was started.
    void endScreenCasts() const;

    static WaylandSession* shared();
    static void setShared(WaylandSession* session);

private:
    Options m_options;
    QString m_runtime;
    QString m_display;
    QString m_swaySocket;
    QString m_busAddress;
    pid_t m_sway = -1;
    pid_t m_pipewire = -1;
    pid_t m_wireplumber = -1;
    pid_t m_bus = -1;
};

// A window of one colour shown by another process on a session, floating at a place of the test's choice
// without border or title; ready once the compositor's screen shows it there. Closed with the object.
class ColourWindow {
public:
    // Throws std::runtime_error when the window does not appear.
    ColourWindow(const WaylandSession& session, QColor colour, const QRect& frame);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

private:
    pid_t m_pid = -1;
};

// A pointer device of the compositor's seat, driven by the test through wlroots' virtual-pointer protocol
// from another process (the headless compositor has no input devices). Each call returns once the
// compositor has taken the event. Gone with the object.
class VirtualPointer {
public:
    // Throws std::runtime_error when the device cannot be made.
    explicit VirtualPointer(const WaylandSession& session);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // To a pixel of the output.
    void moveTo(QPoint position);
    void pressLeft();
    void releaseLeft();

private:
    void send(const QByteArray& line);

    std::unique_ptr<QProcess> m_process;
};

// A private D-Bus daemon on which only the named services of the system can be started (none when the
// list is empty), each with the test process's environment less any desktop and with no portal backends
// installed: without services a session where no desktop portal answers, with the portal's alone one whose
// portal has no backend.
// Stopped with the object; address() is empty when it did not start.
class RestrictedBus {
public:
    explicit RestrictedBus(const QStringList& startable = {});
    ~RestrictedBus();
    RestrictedBus(const RestrictedBus&) = delete;
    RestrictedBus& operator=(const RestrictedBus&) = delete;

    const QString& address() const { return m_address; }

private:
    QString m_folder;
    QString m_address;
    pid_t m_pid = -1;
};

} // namespace tessary::test
