#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace tessary {

// A reply of xcb, freed with the C allocator as xcb asks.
template <class T> struct XcbFree {
    void operator()(T* reply) const { std::free(reply); }
};
template <class T> using XcbReply = std::unique_ptr<T, XcbFree<T>>;

// A raw window property value.
struct X11Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 0;
    QByteArray data;

    // The 32-bit items of a format-32 value.
    std::optional<quint32> cardinal(int index = 0) const;
};

// One connection to an X server, closed with the object. Not shared between threads.
class X11Connection {
public:
    // Connects to displayName, or $DISPLAY when it is empty. Throws X11Error unavailable.
    explicit X11Connection(const QString& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    const xcb_screen_t& screen() const { return *m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    int screenNumber() const { return m_screenNumber; }
    // As given to the constructor.
    const QString& displayName() const { return m_displayName; }

    xcb_atom_t atom(const char* name);
    std::optional<X11Property> property(xcb_window_t window, xcb_atom_t property,
                                        xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY,
                                        quint32 longs = 1u << 20);
    // A text property (UTF8_STRING or Latin-1 STRING); empty when absent.
    QString textProperty(xcb_window_t window, xcb_atom_t property);
    std::optional<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t property);

    // A window manager runs when the root names a check window that names itself; a manager that
    // exited may leave stale properties behind, whose window is gone.
    bool windowManagerAlive();

    bool hasExtension(xcb_extension_t* extension) const;

private:
    xcb_connection_t* m_connection = nullptr;
    const xcb_screen_t* m_screen = nullptr;
    int m_screenNumber = 0;
    QString m_displayName;
    QHash<QByteArray, xcb_atom_t> m_atoms;
};

} // namespace tessary
