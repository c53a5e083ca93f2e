/*
 * Binds global shortcuts through the desktop portal, which takes a whole list at a time, so single
 * adds and removals wait in a queue and are sent one after another. askNext opens a session when
 * there is none, applies the front change to a copy of the bound set and sends that; the answer
 * updates the set and calls askNext again. Session and binding calls share request, which pairs a
 * D-Bus call with its later Response signal and a timeout. Once bound, a press is remembered and
 * its release emits the signal.
 */
#include "platform/portal/PortalGlobalHotKeys.h"

#include "platform/portal/PortalResponse.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QKeySequence>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace tessary {

namespace {

const QString kShortcutsService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kShortcutsPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kShortcutsRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The keysym name the trigger text uses for Qt's key; empty when there is none we name.
QString triggerKeyName(int key)
{
    // Qt's codes for digits and letters are their ASCII values, so they convert directly. Letters
    // become lower case, the keysym of the unshifted key; Shift is written as a modifier.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9))
        return QString(QChar(key));
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(key - Qt::Key_A + 'a'));
    // The function keys have consecutive codes, so the distance from F1 plus one gives the number:
    // eleven past F1 is F12.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    // Keysym names are case-sensitive and irregular, as BackSpace, Page_Up and space show, so they
    // are spelled out.
    switch (key) {
    case Qt::Key_Print:
        return QStringLiteral("Print");
    case Qt::Key_Return:
        return QStringLiteral("Return");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    case Qt::Key_Backspace:
        return QStringLiteral("BackSpace");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("Page_Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page_Down");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    case Qt::Key_Space:
        return QStringLiteral("space");
    default:
        return {};
    }
}

// The portal names a request's object after the caller's unique bus name and the caller's token, so the
// answer can be listened for before the request is made.
QString shortcutsRequestPath(const QDBusConnection& bus, const QString& token)
{
    // A bus name of :1.42 loses its colon and becomes 1_42, as object paths allow neither colons
    // nor dots. The path then ends in /request/1_42/ and the token.
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return kShortcutsPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// deactivated turns this text back into a number, so the two must stay inverse to each other.
QString shortcutIdText(int id)
{
    return QString::number(id);
}

} // namespace

// The portal expects a structure of the id followed by its properties; the order here is the wire
// format.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order the operator above writes them.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

PortalGlobalHotKeys::PortalGlobalHotKeys(QDBusConnection bus, Timeouts timeouts, QObject* parent)
    : GlobalHotKeys(parent)
    , m_bus(std::move(bus))
    , m_timeouts(timeouts)
{
    // Both the structure and its list must be registered before bind puts them into a call, since
    // Qt cannot marshal a type it does not know.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Subscribed once for the life of the object, before any session exists; the slots compare the
    // session path themselves. The slot is matched by its text at run time, so a changed signature
    // has to be changed here too.
    m_bus.connect(kShortcutsService, kShortcutsPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kShortcutsService, kShortcutsPath, kShortcutsInterface, QStringLiteral("Deactivated"), this,
                  SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

PortalGlobalHotKeys::~PortalGlobalHotKeys()
{
    // Closing the session releases its shortcuts. No reply is awaited, so a portal that hangs
    // cannot hold up the destructor.
    if (!m_session.isEmpty())
        m_bus.call(QDBusMessage::createMethodCall(kShortcutsService, m_session,
                                                  QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
}

QDBusConnection PortalGlobalHotKeys::sessionConnection()
{
    const QString name = QStringLiteral("tessary-shortcuts");
    // By the address rather than the bus type, which libdbus resolves once per process.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // With no address in the environment, the library's own search for the session bus is used.
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(address, name);
}

bool PortalGlobalHotKeys::offeredOn(const QDBusConnection& bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return false;
    // Reads the interface's version property as a test: a portal without the interface replies
    // with an error, and a missing portal with an error or a timeout. This blocks the caller for
    // up to the timeout.
    QDBusMessage get = QDBusMessage::createMethodCall(kShortcutsService, kShortcutsPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kShortcutsInterface << QStringLiteral("version");
    return bus.call(get, QDBus::Block, int(timeout.count())).type() == QDBusMessage::ReplyMessage;
}

// Ctrl, Shift and Print give CTRL+SHIFT+Print. Modifiers outside the table are left out, and a key
// without a name gives an empty text, which add takes as unsupported.
QString PortalGlobalHotKeys::triggerText(const KeyCombination& combination)
{
    const QString key = triggerKeyName(combination.key);
    if (key.isEmpty())
        return {};
    QString text;
    const std::pair<Qt::KeyboardModifier, const char*> modifiers[] = {
        {Qt::ControlModifier, "CTRL+"},
        {Qt::AltModifier, "ALT+"},
        {Qt::ShiftModifier, "SHIFT+"},
        {Qt::MetaModifier, "LOGO+"},
    };
    for (const auto& [modifier, name] : modifiers) {
        if (combination.modifiers.testFlag(modifier))
            text += QLatin1String(name);
    }
    return text + key;
}

// An unsupported key is answered inside this call, other outcomes later from the event loop. A
// caller must be ready for both.
void PortalGlobalHotKeys::add(int id, const KeyCombination& combination, Answer done)
{
    if (triggerText(combination).isEmpty()) {
        done(Registration::unsupported);
        return;
    }
    m_changes.push_back(Change{.id = id, .combination = combination, .done = std::move(done)});
    askNext();
}

void PortalGlobalHotKeys::remove(int id)
{
    // Dropped first, so that a key held down during the removal does not act when it is let go.
    m_pressed.erase(shortcutIdText(id));
    // A queued add is not in the bound set yet, so the queue is searched as well; the removal then
    // goes in behind it and the order is kept.
    const bool waiting =
        std::ranges::any_of(m_changes, [id](const Change& change) { return change.id == id; });
    // The erase takes effect at once: releases of this id stop being reported before the portal
    // has been told.
    if (m_bound.erase(id) == 0 && !waiting)
        return;
    // With no session open or being asked for, the portal holds nothing that would need unbinding.
    if (m_session.isEmpty() && !m_asking)
        return;
    // A change without a combination stands for a removal, and nobody waits for its outcome.
    m_changes.push_back(Change{.id = id, .combination = std::nullopt, .done = {}});
    askNext();
}

// Keeps one request under way at a time. Calls made meanwhile return at once, and the answer to
// the current request picks up whatever was queued.
void PortalGlobalHotKeys::askNext()
{
    if (m_asking || m_changes.empty())
        return;
    m_asking = true;
    if (m_session.isEmpty()) {
        openSession([this](bool opened) {
            m_asking = false;
            if (opened) {
                askNext();
                return;
            }
            // Without a session nothing waiting can be bound; a later add asks for a session again.
            std::deque<Change> failed;
            // Moved out before the callbacks run, because one of them may call add, which appends
            // to the queue and starts a new request.
            failed.swap(m_changes);
            for (Change& change : failed) {
                if (change.done)
                    change.done(Registration::refused);
            }
        });
        return;
    }
    Change change = std::move(m_changes.front());
    m_changes.pop_front();
    // A copy, so a failed request leaves the bound set as it was. With 1 bound and 2 being added,
    // the portal is sent both; if it refuses, 1 alone remains.
    std::map<int, KeyCombination> wanted = m_bound;
    if (change.combination)
        wanted[change.id] = *change.combination;
    else
        wanted.erase(change.id);
    bind(wanted, [this, change = std::move(change)](const std::optional<std::set<QString>>& bound) {
        m_asking = false;
        Registration outcome = Registration::refused;
        if (bound) {
            // What the portal left out is not bound, whatever we asked for.
            std::erase_if(m_bound,
                          [&](const auto& entry) { return !bound->contains(shortcutIdText(entry.first)); });
            if (change.combination && bound->contains(shortcutIdText(change.id))) {
                m_bound[change.id] = *change.combination;
                outcome = Registration::registered;
            } else {
                // Reached for an add the portal left out and for a removal, even when the answer
                // still lists the removed id.
                m_bound.erase(change.id);
            }
        }
        if (change.done)
            change.done(outcome);
        // The callback above may have called add and started a request already; this call then
        // returns without doing anything.
        askNext();
    });
}

void PortalGlobalHotKeys::openSession(std::function<void(bool opened)> done)
{
    // The token becomes the last element of the session's object path, so it holds only letters,
    // digits and underscores. The random number keeps it apart from earlier sessions.
    const QString token = QStringLiteral("tessary_shortcuts%1").arg(QRandomGenerator::global()->generate());
    request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token}},
            [this, done = std::move(done)](const std::optional<Response>& answer) {
                // Code 0 is the portal's success; other codes mean the user cancelled or the
                // request ended some other way.
                if (!answer || answer->code != 0) {
                    done(false);
                    return;
                }
                const QVariant handle = answer->results.value(QStringLiteral("session_handle"));
                // Documented as a string; some portals send an object path.
                m_session = handle.canConvert<QDBusObjectPath>() &&
                                    handle.userType() == qMetaTypeId<QDBusObjectPath>()
                                ? qvariant_cast<QDBusObjectPath>(handle).path()
                                : handle.toString();
                // An empty path counts as failure, since an empty m_session is how the rest of the
                // class recognises that there is no session.
                done(!m_session.isEmpty());
            });
}

// Sends the complete list, not just the difference. The description is for the portal's dialog, in
// the platform's own key notation; the trigger is only a preference, and the desktop or the user
// may settle on another key.
void PortalGlobalHotKeys::bind(const std::map<int, KeyCombination>& shortcuts,
                               std::function<void(std::optional<std::set<QString>>)> done)
{
    QList<PortalShortcut> list;
    for (const auto& [id, combination] : shortcuts) {
        list.append(PortalShortcut{
            .id = shortcutIdText(id),
            .properties = {{QStringLiteral("description"),
                            QStringLiteral("Tessary: %1")
                                .arg(QKeySequence(QKeyCombination(combination.modifiers,
                                                                  static_cast<Qt::Key>(combination.key)))
                                         .toString(QKeySequence::NativeText))},
                           {QStringLiteral("preferred_trigger"), triggerText(combination)}},
        });
    }
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(list), QString()}, {},
            [done = std::move(done)](const std::optional<Response>& answer) {
                if (!answer || answer->code != 0) {
                    done(std::nullopt);
                    return;
                }
                // An empty set and no value differ: a successful answer without shortcuts means
                // that nothing is bound, while no value means the request failed and askNext
                // leaves the bound set alone.
                std::set<QString> ids;
                const QVariant given = answer->results.value(QStringLiteral("shortcuts"));
                // A list of structures inside a variant map arrives still undecoded, so it has to
                // be read out through the operator above.
                if (given.userType() == qMetaTypeId<QDBusArgument>()) {
                    for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(given))
                        ids.insert(shortcut.id);
                }
                done(ids);
            });
}

void PortalGlobalHotKeys::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                  std::function<void(std::optional<Response>)> done)
{
    // Answered from the event loop even when it fails at once, so callers never re-enter themselves.
    auto* response = new PortalResponse(this);
    // The response object is the context of the timers and connections below. It is a child of
    // this object, so if this object goes first, pending callbacks go with it and done is not
    // called.
    if (!m_bus.isConnected()) {
        QTimer::singleShot(0, response, [response, done = std::move(done)] {
            response->deleteLater();
            done(std::nullopt);
        });
        return;
    }
    // The counter separates the requests of this object, the random part those of others on the
    // same connection.
    const QString token = QStringLiteral("tessary_shortcuts%1_%2")
                              .arg(++m_requests)
                              .arg(QRandomGenerator::global()->generate());
    options.insert(QStringLiteral("handle_token"), token);
    // Shared by the signal handler, the reply handler and the timeout, which must all see the same
    // path and the same finished flag. The path can change once the reply arrives.
    struct State {
        QString path;
        bool finished = false;
    };
    const auto state = std::make_shared<State>(State{.path = shortcutsRequestPath(m_bus, token)});
    const auto listen = [this, response](const QString& at) {
        m_bus.connect(QString(), at, kShortcutsRequestInterface, QStringLiteral("Response"), response,
                      SLOT(response(uint, QVariantMap)));
    };
    // The arguments must equal those of listen, or the subscription is not found and stays.
    const auto stopListening = [this, response](const QString& at) {
        m_bus.disconnect(QString(), at, kShortcutsRequestInterface, QStringLiteral("Response"), response,
                         SLOT(response(uint, QVariantMap)));
    };
    // The signal, a failed call and the timeout can all lead here; whichever comes first decides
    // and the others return.
    const auto finish = [this, response, state, stopListening,
                         done = std::move(done)](std::optional<Response> answer, bool timedOut) {
        if (state->finished)
            return;
        state->finished = true;
        stopListening(state->path);
        // Tells the portal to give up the request, so that a dialog still open does not outlive
        // our interest in it.
        if (timedOut)
            m_bus.call(QDBusMessage::createMethodCall(kShortcutsService, state->path,
                                                      kShortcutsRequestInterface, QStringLiteral("Close")),
                       QDBus::NoBlock);
        // Deleted later because this usually runs inside one of the object's own signals or
        // timers. done comes last, as it may start the next request.
        response->deleteLater();
        done(std::move(answer));
    };
    // Listened for before asking: the answer may come before the call's reply.
    listen(state->path);
    connect(response, &PortalResponse::answered, response, [finish](uint code, const QVariantMap& results) {
        finish(Response{.code = code, .results = results}, false);
    });

    QDBusMessage call =
        QDBusMessage::createMethodCall(kShortcutsService, kShortcutsPath, kShortcutsInterface, method);
    // The portal's methods take the options map as their last argument.
    arguments.append(options);
    call.setArguments(arguments);
    // This timeout covers only the method's reply, which names the request object. The result
    // itself comes with the Response signal.
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_timeouts.call.count())), response);
    connect(watcher, &QDBusPendingCallWatcher::finished, response,
            [this, response, state, listen, stopListening, finish](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // The signal overtook the reply and the request is already settled; starting the
                // timer would serve nothing.
                if (state->finished)
                    return;
                const QDBusMessage reply = finished->reply();
                // An error reply, such as one for an unknown method or a call timeout, means no
                // signal is to be expected.
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                    finish(std::nullopt, false);
                    return;
                }
                // Portals older than the token convention choose the path themselves.
                const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
                // The old path is dropped and the new one listened to, and finish later uses the
                // stored path both to stop listening and to close the request.
                if (!handle.isEmpty() && handle != state->path) {
                    stopListening(state->path);
                    state->path = handle;
                    listen(state->path);
                }
                // The portal's answer may wait for the user's choice in a dialog.
                QTimer::singleShot(m_timeouts.response, response, [finish] { finish(std::nullopt, true); });
            });
}

void PortalGlobalHotKeys::activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                                    const QVariantMap&)
{
    // A press is only noted; the action waits for the release. Repeated activations of a held key
    // leave a single entry in the set, so they lead to one release.
    if (!m_session.isEmpty() && session.path() == m_session)
        m_pressed.insert(shortcut);
}

void PortalGlobalHotKeys::deactivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                                      const QVariantMap&)
{
    // A release acts once, and only after its own press in our session.
    if (m_session.isEmpty() || session.path() != m_session || m_pressed.erase(shortcut) == 0)
        return;
    // Ids are sent as decimal text, so text that is not a number is not one of ours. The check
    // against the bound set skips an id that is no longer bound.
    bool number = false;
    const int id = shortcut.toInt(&number);
    if (number && m_bound.contains(id))
        emit released(id);
}

} // namespace tessary
