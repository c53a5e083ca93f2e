/*
 * Opens one connection to an X server and wraps the round trips that are needed again and again:
 * atoms, window properties and extension checks. The property calls build on each other:
 * property() fetches raw bytes, cardinal() unpacks a 32-bit item, and textProperty() and
 * windowProperty() give them a meaning. A failed request comes back as an empty value; the
 * constructor alone throws X11Error. Atom ids are cached per connection, so a name costs no
 * further round trip once the server has answered for it.
 */
#include "platform/x11/X11Connection.h"

#include "platform/x11/X11Error.h"

#include <cstring>

namespace tessary {

std::optional<quint32> X11Property::cardinal(int index) const
{
    // Item index ends at byte (index + 1) * 4, so a 12-byte value has items 0 to 2 and index 3
    // gives nothing.
    if (format != 32 || index < 0 || data.size() < (index + 1) * 4)
        return std::nullopt;
    quint32 value = 0;
    std::memcpy(&value, data.constData() + index * 4, 4);
    return value;
}

X11Connection::X11Connection(const QString& displayName)
    : m_displayName(displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    if (displayName.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        throw X11Error(X11Error::Code::unavailable);
    int screenNumber = 0;
    m_connection = xcb_connect(displayName.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, and that object still has to be released.
    // The destructor does not run for a constructor that throws, so each failure path disconnects
    // by itself.
    if (xcb_connection_has_error(m_connection) != 0) {
        xcb_disconnect(m_connection);
        throw X11Error(X11Error::Code::unavailable);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(m_connection);
        throw X11Error(X11Error::Code::unavailable);
    }
    // Points into the setup data owned by the connection, so it is valid until xcb_disconnect.
    m_screen = screens.data;
    m_screenNumber = screenNumber;
}

X11Connection::~X11Connection()
{
    xcb_disconnect(m_connection);
}

xcb_atom_t X11Connection::atom(const char* name)
{
    const QByteArray key(name);
    const auto found = m_atoms.constFind(key);
    if (found != m_atoms.constEnd())
        return *found;
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(key.size()), key.constData()), nullptr));
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // A failed request is not cached, so the next call asks again.
    if (reply)
        m_atoms.insert(key, atom);
    return atom;
}

std::optional<X11Property> X11Connection::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                   quint32 longs)
{
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, longs), nullptr));
    // The server also replies for a property that does not exist, with type None, so a reply alone
    // does not prove that it is there.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    X11Property value;
    value.type = reply->type;
    value.format = reply->format;
    value.data = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            xcb_get_property_value_length(reply.get()));
    return value;
}

QString X11Connection::textProperty(xcb_window_t window, xcb_atom_t property)
{
    const std::optional<X11Property> value = this->property(window, property);
    if (!value || value->format != 8)
        return {};
    QByteArray data = value->data;
    // Some clients count a terminating zero byte in the length.
    while (data.endsWith('\0'))
        data.chop(1);
    if (value->type == atom("UTF8_STRING"))
        return QString::fromUtf8(data);
    return QString::fromLatin1(data);
}

std::optional<xcb_window_t> X11Connection::windowProperty(xcb_window_t window, xcb_atom_t property)
{
    const std::optional<X11Property> value = this->property(window, property, XCB_ATOM_WINDOW, 1);
    const std::optional<quint32> id = value ? value->cardinal() : std::nullopt;
    if (!id || *id == XCB_WINDOW_NONE)
        return std::nullopt;
    return *id;
}

bool X11Connection::windowManagerAlive()
{
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const std::optional<xcb_window_t> child = windowProperty(root(), check);
    return child && windowProperty(*child, check) == child;
}

bool X11Connection::hasExtension(xcb_extension_t* extension) const
{
    // xcb caches this reply and owns it, so it must not be freed here.
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(m_connection, extension);
    return reply != nullptr && reply->present != 0;
}

} // namespace tessary
