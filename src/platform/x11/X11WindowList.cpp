/*
 * Lists, describes, watches and restacks the windows of an X screen. windowsFrontToBack() takes
 * client ids from clientsBottomToTop(), reverses them and lets describe() drop those that are not
 * on view. Listing and restacking go through the window manager when one is alive, and otherwise
 * work on the window tree directly. Changes of the active window arrive on a second connection,
 * opened by watchActiveWindow() and read through a socket notifier. A window can vanish between
 * two requests, so a missing reply is an ordinary outcome here.
 */
#include "platform/x11/X11WindowList.h"

#include "platform/x11/TaskbarHint.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tessary {

namespace {

// Levels searched below a top-level window for its client: with 3, the window itself, its
// children, grandchildren and great-grandchildren are looked at.
constexpr int clientSearchDepth = 3;

// Frees the error a reply call reported (read after the call, through the reference).
template <class Reply> Reply* checked(Reply* reply, xcb_generic_error_t*& error)
{
    // The pointer is cleared after the free, so one variable can serve several requests in turn.
    std::free(error);
    error = nullptr;
    return reply;
}

// Stops at the first index past the data. A value that is not format 32 gives an empty list, since
// cardinal() refuses its first item.
QList<xcb_window_t> windowsOf(const X11Property& value)
{
    QList<xcb_window_t> windows;
    for (int i = 0; value.cardinal(i); ++i)
        windows.append(*value.cardinal(i));
    return windows;
}

} // namespace

X11WindowList::X11WindowList(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{}

X11WindowList::~X11WindowList() = default;

// Both ways give the same order, the lowest window first: the window manager's stacking list is
// kept so, and the server reports the children of a window so.
QList<xcb_window_t> X11WindowList::clientsBottomToTop(bool windowManager)
{
    X11Connection& x = *m_connection;
    if (windowManager) {
        const std::optional<X11Property> stacking =
            x.property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        // A list that is present but empty is taken as the answer; only a missing one, or one of
        // another format, leads to the walk through the tree.
        if (stacking && stacking->format == 32)
            return windowsOf(*stacking);
    }
    xcb_connection_t* c = x.get();
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_query_tree_reply_t> tree(
        checked(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), &error), error));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const xcb_atom_t wmState = x.atom("WM_STATE");
    // The client inside a top-level window is the one with WM_STATE; without any, the window itself.
    const auto findClient = [&](auto&& self, xcb_window_t window, int depth) -> std::optional<xcb_window_t> {
        // A length of 0 asks only whether the property exists: property() then returns a value
        // without data, which still counts as found.
        if (x.property(window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0))
            return window;
        if (depth == 0)
            return std::nullopt;
        xcb_generic_error_t* treeError = nullptr;
        const XcbReply<xcb_query_tree_reply_t> inner(
            checked(xcb_query_tree_reply(c, xcb_query_tree(c, window), &treeError), treeError));
        if (!inner)
            return std::nullopt;
        const xcb_window_t* innerChildren = xcb_query_tree_children(inner.get());
        // Goes from the topmost child down, so the front one is chosen when several carry
        // WM_STATE.
        for (int i = xcb_query_tree_children_length(inner.get()) - 1; i >= 0; --i) {
            if (const std::optional<xcb_window_t> found = self(self, innerChildren[i], depth - 1))
                return found;
        }
        return std::nullopt;
    };
    QList<xcb_window_t> clients;
    // Gives one entry for each child of the root, including unmapped ones, which describe()
    // filters out later.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        clients.append(findClient(findClient, children[i], clientSearchDepth).value_or(children[i]));
    return clients;
}

// Climbs the tree to the child of the root that holds the window: a client inside a frame gives
// the frame, and a window directly under the root gives itself. The root and windows that no
// longer exist give nothing.
std::optional<xcb_window_t> X11WindowList::topLevelOf(xcb_window_t window)
{
    xcb_connection_t* c = m_connection->get();
    const xcb_window_t root = m_connection->root();
    if (window == root)
        return std::nullopt;
    for (;;) {
        xcb_generic_error_t* error = nullptr;
        const XcbReply<xcb_query_tree_reply_t> tree(
            checked(xcb_query_tree_reply(c, xcb_query_tree(c, window), &error), error));
        if (!tree)
            return std::nullopt;
        if (tree->parent == root)
            return window;
        // Only a root window has no parent, so this is the root of another screen.
        if (tree->parent == XCB_WINDOW_NONE)
            return std::nullopt;
        window = tree->parent;
    }
}

// Collects what is known about one client, or nothing when it cannot be seen. The visibility tests
// come first, so hidden windows do not cost the round trips for title, class, opacity and type.
// Missing properties are not failures: the matching fields are left empty or keep their defaults.
std::optional<ScreenWindow> X11WindowList::describe(xcb_window_t client)
{
    X11Connection& x = *m_connection;
    xcb_connection_t* c = x.get();
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        checked(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, client), &error), error));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    const std::optional<xcb_window_t> topLevel = topLevelOf(client);
    if (!topLevel)
        return std::nullopt;
    const XcbReply<xcb_get_window_attributes_reply_t> topAttributes(
        checked(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, *topLevel), &error), error));
    const XcbReply<xcb_get_geometry_reply_t> frame(
        checked(xcb_get_geometry_reply(c, xcb_get_geometry(c, *topLevel), &error), error));
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        checked(xcb_get_geometry_reply(c, xcb_get_geometry(c, client), &error), error));
    const XcbReply<xcb_translate_coordinates_reply_t> origin(checked(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, client, x.root(), 0, 0), &error),
        error));
    // Visibility is tested on the top-level window as well, and any of these replies may be
    // missing if the window closed since the first request.
    if (!topAttributes || !frame || !geometry || !origin ||
        topAttributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;

    ScreenWindow window;
    window.id = client;
    // The reported position is the border's outer corner, but the size leaves the border out. A
    // window of 800 by 600 with border 2 covers 804 by 604.
    window.frame = QRect(frame->x, frame->y, frame->width + 2 * frame->border_width,
                         frame->height + 2 * frame->border_width);
    // The client's own geometry is relative to its parent, so its place on the screen comes from
    // translating its origin to the root.
    window.contentFrame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    const QRect screen(0, 0, x.screen().width_in_pixels, x.screen().height_in_pixels);
    // Drops windows parked wholly outside the screen; an overlap of one pixel is enough to stay.
    if (!window.frame.intersects(screen))
        return std::nullopt;

    if (const std::optional<X11Property> pid =
            x.property(client, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1))
        if (const std::optional<quint32> value = pid->cardinal(); value && *value > 0)
            window.pid = qint64(*value);
    // The UTF-8 name goes first, and the older WM_NAME is read only when it is missing or empty.
    window.title = x.textProperty(client, x.atom("_NET_WM_NAME"));
    if (window.title.isEmpty())
        window.title = x.textProperty(client, XCB_ATOM_WM_NAME);
    if (const std::optional<X11Property> wmClass = x.property(client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // The value holds two zero-terminated strings: "xterm\0XTerm\0" splits into "xterm",
        // "XTerm" and an empty rest. value() gives an empty string for a part that is not there.
        const QList<QByteArray> parts = wmClass->data.split('\0');
        window.instanceName = QString::fromLatin1(parts.value(0));
        window.className = QString::fromLatin1(parts.value(1));
    }
    // The window manager copies the client's opacity to its frame; either may carry it.
    const xcb_atom_t opacityAtom = x.atom("_NET_WM_WINDOW_OPACITY");
    std::optional<X11Property> opacity = x.property(client, opacityAtom, XCB_ATOM_CARDINAL, 1);
    if (!opacity && *topLevel != client)
        opacity = x.property(*topLevel, opacityAtom, XCB_ATOM_CARDINAL, 1);
    // Scales the full 32-bit range to 0 to 1, so 0xffffffff is 1.0 and 0x7fffffff about 0.5.
    // Without the property the default stays.
    if (const std::optional<quint32> value = opacity ? opacity->cardinal() : std::nullopt)
        window.opacity = double(*value) / double(0xffffffffu);

    // Override-redirect windows place themselves without the window manager, as menus and tooltips
    // do, so they do not count as normal ones.
    if (topAttributes->override_redirect != 0 || attributes->override_redirect != 0)
        window.isNormalLayer = false;
    static const char* const otherLayers[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND",
    };
    if (const std::optional<X11Property> types =
            x.property(client, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM)) {
        // The first type the client names is the one it prefers.
        if (const std::optional<quint32> type = types->cardinal()) {
            // The connection caches atoms, so after the first window this comparison needs no
            // round trips.
            for (const char* name : otherLayers) {
                if (*type == x.atom(name))
                    window.isNormalLayer = false;
            }
        }
    }
    return window;
}

QList<ScreenWindow> X11WindowList::windowsFrontToBack()
{
    const bool windowManager = m_connection->windowManagerAlive();
    QList<xcb_window_t> clients = clientsBottomToTop(windowManager);
    std::reverse(clients.begin(), clients.end());
    QList<ScreenWindow> windows;
    for (const xcb_window_t client : std::as_const(clients)) {
        if (std::optional<ScreenWindow> window = describe(client))
            windows.append(std::move(*window));
    }
    return windows;
}

// The window manager maintains this property on the root, so it is trusted only while one is
// alive; a manager that has exited may have left an old value. No active window, stored as None,
// also gives nothing.
std::optional<WindowId> X11WindowList::activeWindow()
{
    X11Connection& x = *m_connection;
    if (!x.windowManagerAlive())
        return std::nullopt;
    return x.windowProperty(x.root(), x.atom("_NET_ACTIVE_WINDOW"));
}

void X11WindowList::watchActiveWindow(std::function<void()> changed)
{
    // Replaced on each call, even when the watch is already set up, so the latest callback is the
    // one that gets called.
    m_changed = std::move(changed);
    if (m_watchConnection)
        return;
    // Events have a connection to themselves. On m_connection, waiting for a reply could pull an
    // event off the socket into xcb's queue, and the notifier would not fire for it. If connecting
    // throws, the pointer stays null and a later call tries again.
    m_watchConnection = std::make_unique<X11Connection>(m_connection->displayName());
    xcb_connection_t* c = m_watchConnection->get();
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Event masks are kept per client, so this leaves the choices of other clients on the root as
    // they are.
    xcb_change_window_attributes(c, m_watchConnection->root(), XCB_CW_EVENT_MASK, &mask);
    // Interned now, so that reading events never waits for a reply.
    m_watchConnection->atom("_NET_ACTIVE_WINDOW");
    xcb_flush(c);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readActiveWindowEvents(); });
}

void X11WindowList::readActiveWindowEvents()
{
    xcb_connection_t* c = m_watchConnection->get();
    const xcb_atom_t active = m_watchConnection->atom("_NET_ACTIVE_WINDOW");
    bool changed = false;
    // Reads until the queue is empty: xcb may take several events off the socket at once, and the
    // notifier does not fire again for those already in memory.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client and is masked off, so both kinds match.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == active)
            changed = true;
        std::free(event);
    }
    // Called once per batch, after the events are freed, however many changes it held.
    if (changed && m_changed)
        m_changed();
}

// Two clients in the same frame give that frame once, in the place of the first. Windows without a
// top-level window are left out, so the result can be shorter than the input.
QList<WindowId> X11WindowList::topLevelsOf(const QList<WindowId>& windows)
{
    QList<WindowId> result;
    for (const WindowId window : windows) {
        if (const std::optional<xcb_window_t> topLevel = topLevelOf(window);
            topLevel && !result.contains(*topLevel))
            result.append(*topLevel);
    }
    return result;
}

// Stops at the first window on view. A window that is gone counts as not viewable, and an empty
// list gives false.
bool X11WindowList::anyViewable(const QList<WindowId>& windows)
{
    xcb_connection_t* c = m_connection->get();
    for (const WindowId window : windows) {
        xcb_generic_error_t* error = nullptr;
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            checked(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error), error));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            return true;
    }
    return false;
}

bool X11WindowList::windowExists(WindowId window)
{
    // An unmapped (minimised) window still answers; only a destroyed one is a BadWindow.
    xcb_connection_t* c = m_connection->get();
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error));
    if (error) {
        // XCB_WINDOW is the error code of BadWindow. Another error does not show that the window
        // was destroyed, so it still counts as existing.
        const bool gone = error->error_code == XCB_WINDOW;
        std::free(error);
        return !gone;
    }
    return true;
}

// A compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for screen 0. The
// server clears the owner when that client exits, so no stale answer remains.
bool X11WindowList::compositingManagerRunning()
{
    xcb_connection_t* c = m_connection->get();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_connection->screenNumber());
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, m_connection->atom(name.constData())), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

void X11WindowList::placeBehind(WindowId window, WindowId inFront)
{
    restack(window, inFront, XCB_STACK_MODE_BELOW);
}

void X11WindowList::placeInFront(WindowId window, WindowId behind)
{
    restack(window, behind, XCB_STACK_MODE_ABOVE);
}

// Puts window directly below or above sibling. Both branches only send a request: nothing is
// returned, and the new order may not be in place yet when this ends.
void X11WindowList::restack(WindowId window, WindowId sibling, quint32 mode)
{
    X11Connection& x = *m_connection;
    xcb_connection_t* c = x.get();
    if (x.windowManagerAlive()) {
        // A pager's request (source 2): the window manager restacks without its focus-stealing rules.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = x.atom("_NET_RESTACK_WINDOW");
        event.data.data32[0] = 2;
        event.data.data32[1] = sibling;
        event.data.data32[2] = mode;
        // Sent to the root with the substructure masks, which is how requests reach a window
        // manager: it is the client that selected redirection there.
        xcb_send_event(c, 0, x.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
    } else {
        // The server restacks only among siblings, so both windows are first replaced by their
        // top-level windows, which share the root as parent. If that is the same window for both,
        // there is nothing to order.
        const std::optional<xcb_window_t> own = topLevelOf(window);
        const std::optional<xcb_window_t> other = topLevelOf(sibling);
        if (!own || !other || *own == *other)
            return;
        // The values have to follow the order of the mask bits, sibling before stack mode.
        const uint32_t values[] = {*other, mode};
        xcb_configure_window(c, *own, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    // Neither request has a reply to wait for, so without this it could stay in the buffer.
    xcb_flush(c);
}

// The qualified name picks the free function; unqualified, the call would find this method and
// recurse.
void X11WindowList::leaveOutOfTaskbar(WindowId window)
{
    // On the application's own connection, not this list's: Qt maps the window on that one.
    tessary::leaveOutOfTaskbar(window);
}

} // namespace tessary
