/*
 * Registers global key combinations with the X server and reports when one has been pressed and
 * let go. A Qt key becomes a keysym, then a keycode, which add grabs on the root window for each
 * state of the lock keys. The socket notifier and a queued call from add lead to readEvents, where
 * a press arms an id and the release of that key emits released. Grabbing, ungrabbing and matching
 * share the lock masks worked out in the constructor and must agree on them.
 */
#include "platform/x11/XcbGlobalHotKeys.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace tessary {
namespace {

constexpr quint8 kBadAccess = 10;
constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kScrollLock = 0xff14;

// The X keysym Qt's key stands for; 0 when there is none we name.
xcb_keysym_t keysymFor(int key)
{
    // Printable Latin keysyms equal their character codes. Qt names letters by the capital, but
    // the unshifted keysym is the small letter, so Qt::Key_A, 0x41, becomes 0x61.
    if (key >= 0x20 && key <= 0x7e)
        return static_cast<xcb_keysym_t>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return static_cast<xcb_keysym_t>(0xffbe + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    default:
        return 0;
    }
}

quint16 maskFor(Qt::KeyboardModifiers modifiers)
{
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

struct XcbGlobalHotKeys::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_key_symbols_t* symbols = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    // The modifier bits of the lock keys, which must not change whether a combination matches.
    std::vector<quint16> lockMasks;
    // The union of the lock bits, which readEvents strips from a press before comparing it.
    quint16 allLocks = 0;
    // The id whose combination was pressed and not yet released, with its key.
    int armedId = -1;
    quint8 armedKeycode = 0;

    ~Connection()
    {
        if (symbols != nullptr)
            xcb_key_symbols_free(symbols);
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    quint8 keycodeFor(xcb_keysym_t keysym) const
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const quint8 code = codes != nullptr ? codes[0] : 0;
        std::free(codes);
        return code;
    }

    // The modifier bit that the key with keysym sets; 0 when it sets none.
    quint16 modifierOf(xcb_keysym_t keysym) const
    {
        const quint8 keycode = keycodeFor(keysym);
        xcb_get_modifier_mapping_reply_t* mapping =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        quint16 mask = 0;
        // Unused slots in the mapping hold 0, so a keysym without a keycode would match one of
        // them.
        if (mapping != nullptr && keycode != 0) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
            const int perModifier = mapping->keycodes_per_modifier;
            // The keycodes come as eight rows of perModifier entries, one row per modifier bit.
            // With four per row, a match at index 17 lies in row 4 and gives 1 << 4 = 0x10.
            for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
                for (int i = 0; i < perModifier; ++i) {
                    if (codes[modifier * perModifier + i] == keycode)
                        mask = static_cast<quint16>(1u << modifier);
                }
            }
        }
        std::free(mapping);
        return mask;
    }
};

XcbGlobalHotKeys::XcbGlobalHotKeys(const QString& display, QObject* parent)
    : GlobalHotKeys(parent)
    , m_connection(std::make_unique<Connection>())
{
    Connection& c = *m_connection;
    c.connection = xcb_connect(display.isEmpty() ? nullptr : display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c.connection) != 0)
        throw std::runtime_error("the X display cannot be reached");
    c.root = xcb_setup_roots_iterator(xcb_get_setup(c.connection)).data->root;
    // modifierOf looks keycodes up in this table, so it must exist before the locks are read.
    c.symbols = xcb_key_symbols_alloc(c.connection);

    const quint16 locks[] = {XCB_MOD_MASK_LOCK, c.modifierOf(kNumLock), c.modifierOf(kScrollLock)};
    std::vector<quint16> distinct;
    for (const quint16 lock : locks) {
        // A lock key without a modifier gives 0, and two may share a bit; either would only repeat
        // masks and double the grabs.
        if (lock != 0 && (c.allLocks & lock) == 0) {
            distinct.push_back(lock);
            c.allLocks |= lock;
        }
    }
    // Every combination of lock keys on or off.
    for (unsigned subset = 0; subset < (1u << distinct.size()); ++subset) {
        // Bit i of subset switches distinct[i] on. Lock bits 0x02 and 0x10 give the masks 0, 0x02,
        // 0x10 and 0x12.
        quint16 mask = 0;
        for (size_t i = 0; i < distinct.size(); ++i) {
            if (subset & (1u << i))
                mask |= distinct[i];
        }
        c.lockMasks.push_back(mask);
    }

    m_notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c.connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XcbGlobalHotKeys::readEvents);
}

// The flush sends the queued ungrabs before the members go. m_notifier is declared after
// m_connection, so it stops watching the descriptor before the connection closes it.
XcbGlobalHotKeys::~XcbGlobalHotKeys()
{
    for (const auto& [id, grab] : m_grabs)
        ungrab(grab);
    xcb_flush(m_connection->connection);
}

// Releases what id held before, so a failed call leaves the id with no combination. Success needs
// the grabs for the whole set of lock masks.
GlobalHotKeys::Registration XcbGlobalHotKeys::add(int id, const KeyCombination& combination)
{
    remove(id);
    Connection& c = *m_connection;
    const xcb_keysym_t keysym = keysymFor(combination.key);
    const quint8 keycode = keysym != 0 ? c.keycodeFor(keysym) : 0;
    if (keycode == 0)
        return Registration::unsupported;
    const Grab grab{keycode, maskFor(combination.modifiers)};

    std::optional<Registration> failure;
    // The server matches modifiers exactly, so Ctrl, 0x04, with lock bits 0x02 and 0x10 needs
    // grabs for 0x04, 0x06, 0x14 and 0x16.
    for (const quint16 locks : c.lockMasks) {
        xcb_generic_error_t* error = xcb_request_check(
            c.connection, xcb_grab_key_checked(c.connection, 1, c.root, grab.modifiers | locks, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error != nullptr) {
            failure = error->error_code == kBadAccess ? Registration::taken : Registration::unsupported;
            std::free(error);
            break;
        }
    }
    if (failure) {
        // Only the grabs this call made go; another program keeps its own.
        ungrab(grab);
        xcb_flush(c.connection);
        return *failure;
    }
    m_grabs[id] = grab;
    // Checking the grabs read the connection; events it queued meanwhile must not wait for the next.
    QMetaObject::invokeMethod(this, &XcbGlobalHotKeys::readEvents, Qt::QueuedConnection);
    return Registration::registered;
}

int XcbGlobalHotKeys::unshiftedKey(quint32 nativeScanCode, int key) const
{
    // 0 is no keycode, and above 255 the cast to 8 bits would change the value: 260 would become
    // 4.
    if (nativeScanCode == 0 || nativeScanCode > 255)
        return key;
    const xcb_keysym_t keysym =
        xcb_key_symbols_get_keysym(m_connection->symbols, static_cast<xcb_keycode_t>(nativeScanCode), 0);
    // Qt names the printable Latin keys by their upper-case character, as keysymFor reads them back.
    if (keysym >= 0x20 && keysym <= 0x7e)
        return keysym >= 'a' && keysym <= 'z' ? static_cast<int>(keysym - 'a' + 'A')
                                              : static_cast<int>(keysym);
    return key;
}

void XcbGlobalHotKeys::remove(int id)
{
    const auto found = m_grabs.find(id);
    if (found == m_grabs.end())
        return;
    ungrab(found->second);
    m_grabs.erase(found);
    xcb_flush(m_connection->connection);
    // A key still held down must not report an id that is gone.
    if (m_connection->armedId == id)
        m_connection->armedId = -1;
}

// Only queues the requests; the callers flush. It also serves an add that failed partway, since
// ungrabbing a combination this client does not hold has no effect.
void XcbGlobalHotKeys::ungrab(const Grab& grab)
{
    for (const quint16 locks : m_connection->lockMasks)
        xcb_ungrab_key(m_connection->connection, grab.keycode, m_connection->root, grab.modifiers | locks);
}

void XcbGlobalHotKeys::readEvents()
{
    Connection& c = *m_connection;
    // Events are gathered first because telling auto-repeat from a real release means looking at
    // the event that follows.
    std::vector<xcb_generic_event_t*> events;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c.connection))
        events.push_back(event);

    std::vector<int> releasedIds;
    for (size_t i = 0; i < events.size(); ++i) {
        const quint8 type = events[i]->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(events[i]);
            // With allLocks 0x12, Ctrl pressed while Num Lock is on goes from 0x14 to the 0x04
            // stored in the grab.
            const quint16 modifiers = press->state & ~c.allLocks;
            for (const auto& [id, grab] : m_grabs) {
                if (grab.keycode == press->detail && grab.modifiers == modifiers) {
                    c.armedId = id;
                    c.armedKeycode = press->detail;
                }
            }
        } else if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(events[i]);
            // Auto-repeat sends a release and a press with the same time: the key is still down.
            if (i + 1 < events.size() && (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* next = reinterpret_cast<const xcb_key_press_event_t*>(events[i + 1]);
                if (next->detail == release->detail && next->time == release->time) {
                    // Skips the repeated press as well, so the id stays armed until the key really
                    // comes up.
                    ++i;
                    continue;
                }
            }
            // Modifiers are not compared here, so letting go of Ctrl before the key still counts.
            if (c.armedId >= 0 && release->detail == c.armedKeycode) {
                releasedIds.push_back(c.armedId);
                c.armedId = -1;
            }
        }
    }
    for (xcb_generic_event_t* event : events)
        std::free(event);
    // Emitted after the loop over m_grabs, so a slot may call add or remove without disturbing it.
    for (const int id : releasedIds)
        emit released(id);
}

} // namespace tessary
