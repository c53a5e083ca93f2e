#include "platform/portal/PortalGlobalHotKeys.h"

#include "platform/portal/PortalResponse.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QKeySequence>
#include <QRandomGenerator>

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
    if ((key >= Qt::Key_0 && key <= Qt::Key_9))
        return QString(QChar(key));
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(key - Qt::Key_A + 'a'));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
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
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return kShortcutsPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString shortcutIdText(int id)
{
    return QString::number(id);
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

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
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    m_responses.setObjectName(QStringLiteral("Portal shortcut responses"));
    m_responses.start();
    m_bus.connect(kShortcutsService, kShortcutsPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kShortcutsService, kShortcutsPath, kShortcutsInterface, QStringLiteral("Deactivated"), this,
                  SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

PortalGlobalHotKeys::~PortalGlobalHotKeys()
{
    if (!m_session.isEmpty())
        m_bus.call(QDBusMessage::createMethodCall(kShortcutsService, m_session,
                                                  QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
    m_responses.quit();
    m_responses.wait();
}

QDBusConnection PortalGlobalHotKeys::sessionConnection()
{
    const QString name = QStringLiteral("tessary-shortcuts");
    // By the address rather than the bus type, which libdbus resolves once per process.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(address, name);
}

bool PortalGlobalHotKeys::offeredOn(const QDBusConnection& bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kShortcutsService, kShortcutsPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kShortcutsInterface << QStringLiteral("version");
    return bus.call(get, QDBus::Block, int(timeout.count())).type() == QDBusMessage::ReplyMessage;
}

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

GlobalHotKeys::Registration PortalGlobalHotKeys::add(int id, const KeyCombination& combination)
{
    if (triggerText(combination).isEmpty())
        return Registration::unsupported;
    if (!openSession())
        return Registration::refused;
    std::map<int, KeyCombination> wanted = m_bound;
    wanted[id] = combination;
    const std::optional<std::set<QString>> bound = bind(wanted);
    if (!bound)
        return Registration::refused;
    // What the portal left out is not bound, whatever we asked for.
    std::erase_if(wanted, [&](const auto& entry) { return !bound->contains(shortcutIdText(entry.first)); });
    m_bound = wanted;
    return m_bound.contains(id) ? Registration::registered : Registration::refused;
}

void PortalGlobalHotKeys::remove(int id)
{
    m_pressed.erase(shortcutIdText(id));
    if (m_bound.erase(id) == 0 || m_session.isEmpty())
        return;
    if (const std::optional<std::set<QString>> bound = bind(m_bound))
        std::erase_if(m_bound,
                      [&](const auto& entry) { return !bound->contains(shortcutIdText(entry.first)); });
}

bool PortalGlobalHotKeys::openSession()
{
    if (!m_session.isEmpty())
        return true;
    const QString token = QStringLiteral("tessary_shortcuts%1").arg(QRandomGenerator::global()->generate());
    const std::optional<Answer> answer =
        request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token}});
    if (!answer || answer->code != 0)
        return false;
    const QVariant handle = answer->results.value(QStringLiteral("session_handle"));
    // Documented as a string; some portals send an object path.
    m_session = handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
                    ? qvariant_cast<QDBusObjectPath>(handle).path()
                    : handle.toString();
    return !m_session.isEmpty();
}

std::optional<std::set<QString>> PortalGlobalHotKeys::bind(const std::map<int, KeyCombination>& shortcuts)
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
    const std::optional<Answer> answer =
        request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(list), QString()}, {});
    if (!answer || answer->code != 0)
        return std::nullopt;
    std::set<QString> ids;
    const QVariant given = answer->results.value(QStringLiteral("shortcuts"));
    if (given.userType() == qMetaTypeId<QDBusArgument>()) {
        for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(given))
            ids.insert(shortcut.id);
    }
    return ids;
}

std::optional<PortalGlobalHotKeys::Answer>
PortalGlobalHotKeys::request(const QString& method, QList<QVariant> arguments, QVariantMap options)
{
    if (!m_bus.isConnected())
        return std::nullopt;
    const QString token = QStringLiteral("tessary_shortcuts%1_%2")
                              .arg(++m_requests)
                              .arg(QRandomGenerator::global()->generate());
    QString path = shortcutsRequestPath(m_bus, token);
    options.insert(QStringLiteral("handle_token"), token);

    // Listened for before asking: the answer may come before the call returns.
    auto* response = new PortalResponse;
    response->moveToThread(&m_responses);
    const std::unique_ptr<PortalResponse, void (*)(PortalResponse*)> owner(
        response, [](PortalResponse* object) { object->deleteLater(); });
    const auto listen = [&](const QString& at) {
        m_bus.connect(QString(), at, kShortcutsRequestInterface, QStringLiteral("Response"), response,
                      SLOT(response(uint, QVariantMap)));
    };
    const auto stopListening = [&](const QString& at) {
        m_bus.disconnect(QString(), at, kShortcutsRequestInterface, QStringLiteral("Response"), response,
                         SLOT(response(uint, QVariantMap)));
    };
    listen(path);

    QDBusMessage call =
        QDBusMessage::createMethodCall(kShortcutsService, kShortcutsPath, kShortcutsInterface, method);
    arguments.append(options);
    call.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(m_timeouts.call.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        stopListening(path);
        return std::nullopt;
    }
    // Portals older than the token convention choose the path themselves.
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (!handle.isEmpty() && handle != path) {
        stopListening(path);
        path = handle;
        listen(path);
    }
    const std::optional<PortalResponse::Answer> answer =
        response->waitUntil(std::chrono::steady_clock::now() + m_timeouts.response);
    stopListening(path);
    if (!answer) {
        m_bus.call(QDBusMessage::createMethodCall(kShortcutsService, path, kShortcutsRequestInterface,
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
        return std::nullopt;
    }
    return Answer{.code = answer->code, .results = answer->results};
}

void PortalGlobalHotKeys::activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                                    const QVariantMap&)
{
    if (!m_session.isEmpty() && session.path() == m_session)
        m_pressed.insert(shortcut);
}

void PortalGlobalHotKeys::deactivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                                      const QVariantMap&)
{
    // A release acts once, and only after its own press in our session.
    if (m_session.isEmpty() || session.path() != m_session || m_pressed.erase(shortcut) == 0)
        return;
    bool number = false;
    const int id = shortcut.toInt(&number);
    if (number && m_bound.contains(id))
        emit released(id);
}

} // namespace tessary
