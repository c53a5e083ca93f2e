/*
 * Holds the portal's screen-cast conversation: start() creates a session, selects its sources and
 * starts it, as three requests in that order, and openPipeWireRemote() then asks for the
 * descriptor the streams are read from. A request subscribes to its Response signal, calls the
 * portal and blocks until a PortalResponse on the m_answers thread has the answer or the wait runs
 * out. The session path, the open flag and the close handler are shared with that thread under
 * m_mutex. Whichever of close() and closed() clears the flag first ends the session, and the other
 * then does nothing.
 */
#include "platform/portal/PortalScreenCast.h"

#include "platform/common/Error.h"
#include "platform/portal/PortalResponse.h"
#include "platform/portal/ScreenCastError.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <atomic>
#include <fcntl.h>
#include <memory>

namespace tessary {

namespace {

const QString kCastService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kCastPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kCastRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kCastSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The portal's answer codes: 0 done, 1 dismissed by the user, 2 ended otherwise.
constexpr uint kDismissed = 1;

// The atomic counter keeps tokens apart within the process even when several threads ask at once;
// counter 3 and random number 81 give "tessary3_81".
QString newCastToken()
{
    static std::atomic<quint64> counter = 0;
    return QStringLiteral("tessary%1_%2").arg(++counter).arg(QRandomGenerator::global()->generate());
}

// Tells a portal that is absent or silent, which request() reports as unavailable, from one that
// answered with another error, such as AccessDenied, which it reports as refused.
bool castUnavailable(QDBusError::ErrorType type)
{
    switch (type) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::NotSupported:
        return true;
    default:
        return false;
    }
}

// A pair of integers, as the portal writes a stream's position and size.
std::optional<QPoint> castPairOf(const QVariant& value)
{
    // A property the portal left out arrives as an invalid QVariant, which fails this test, so the
    // stream's position stays absent and its size empty.
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType)
        return std::nullopt;
    int first = 0;
    int second = 0;
    argument.beginStructure();
    argument >> first >> second;
    argument.endStructure();
    return QPoint(first, second);
}

// Reads an array of structures, each a node id and a property map. A value of another shape gives
// an empty list, which start() turns into noStream.
std::vector<PortalScreenCast::Stream> castStreamsOf(const QVariant& value)
{
    std::vector<PortalScreenCast::Stream> streams;
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return streams;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        PortalScreenCast::Stream stream{.node = node};
        stream.position = castPairOf(properties.value(QStringLiteral("position")));
        if (const std::optional<QPoint> size = castPairOf(properties.value(QStringLiteral("size"))))
            stream.size = QSize(size->x(), size->y());
        // A missing source_type reads as 0, which matches neither SourceType value.
        stream.sourceType = properties.value(QStringLiteral("source_type")).toUInt();
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

} // namespace

// Runs on the m_answers thread, where start() moved this object, and so does the callback.
void PortalSessionClosed::closed(const QVariantMap&)
{
    if (m_onClosed)
        m_onClosed();
}

PortalScreenCast::PortalScreenCast(QDBusConnection bus, Timeouts timeouts)
    : m_bus(std::move(bus))
    , m_timeouts(timeouts)
{
    m_answers.setObjectName(QStringLiteral("Screen cast answers"));
    // The thread runs an event loop, which delivers the bus signals to the objects moved to it;
    // without it, requests would wait out their deadlines.
    m_answers.start();
}

PortalScreenCast::~PortalScreenCast()
{
    close();
    // Once wait() returns, no slot can still be running on the receiver, so it can be deleted from
    // this thread. The object must therefore not be destroyed from the handler given to
    // setOnClosed, which runs on the very thread waited for here.
    m_answers.quit();
    m_answers.wait();
    delete m_closedReceiver;
}

QString PortalScreenCast::sessionPath() const
{
    // The path stays set after the session has closed, so a path that is not empty does not prove
    // an open session; m_open tells that.
    std::lock_guard lock(m_mutex);
    return m_session;
}

std::uint32_t PortalScreenCast::property(const QString& name)
{
    if (!m_bus.isConnected())
        throw ScreenCastError(ScreenCastError::Code::unavailable);
    QDBusMessage get = QDBusMessage::createMethodCall(
        kCastService, kCastPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kCastInterface << name;
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, int(m_timeouts.call.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw ScreenCastError(ScreenCastError::Code::unavailable);
    // Properties.Get wraps its value in a variant, hence the second unpacking. A value that is not
    // a number gives 0, a bit set that offers nothing.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toUInt();
}

std::uint32_t PortalScreenCast::availableSourceTypes()
{
    return property(QStringLiteral("AvailableSourceTypes"));
}

std::uint32_t PortalScreenCast::availableCursorModes()
{
    return property(QStringLiteral("AvailableCursorModes"));
}

QVariantMap PortalScreenCast::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                      std::chrono::milliseconds wait)
{
    if (!m_bus.isConnected())
        throw ScreenCastError(ScreenCastError::Code::unavailable);
    const QString token = newCastToken();
    QString path = PortalResponse::requestPath(m_bus, token);
    options.insert(QStringLiteral("handle_token"), token);

    // Listened for before asking, as the answer may come before the call returns.
    auto* response = new PortalResponse;
    // The slot has to run on another thread, because this one is about to block in waitUntil and
    // would not process its own events.
    response->moveToThread(&m_answers);
    // The object lives on the m_answers thread and may be inside its slot when this function
    // returns or throws, so its deletion is posted there rather than done here.
    const std::unique_ptr<PortalResponse, void (*)(PortalResponse*)> owner(
        response, [](PortalResponse* object) { object->deleteLater(); });
    const auto listen = [&](const QString& at) {
        m_bus.connect(QString(), at, kCastRequestInterface, QStringLiteral("Response"), response,
                      SLOT(response(uint, QVariantMap)));
    };
    const auto stopListening = [&](const QString& at) {
        m_bus.disconnect(QString(), at, kCastRequestInterface, QStringLiteral("Response"), response,
                         SLOT(response(uint, QVariantMap)));
    };
    listen(path);

    QDBusMessage call = QDBusMessage::createMethodCall(kCastService, kCastPath, kCastInterface, method);
    // The options map goes last: Start is called with the session path, an empty parent window and
    // then the options.
    arguments.append(options);
    call.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(m_timeouts.call.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        stopListening(path);
        throw ScreenCastError(castUnavailable(QDBusError(reply).type()) ? ScreenCastError::Code::unavailable
                                                                        : ScreenCastError::Code::refused);
    }
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    // The portal may name the request's object differently from the path worked out above. The
    // subscription then moves to the returned path, and path follows it so that stopListening and
    // Close below reach the same object.
    if (!handle.isEmpty() && handle != path) {
        stopListening(path);
        path = handle;
        listen(path);
    }
    // The wait begins after the call has returned, so both limits add up: with the defaults, Start
    // can take 25 seconds for the call and then ten minutes for the answer.
    const std::optional<PortalResponse::Answer> answer =
        response->waitUntil(std::chrono::steady_clock::now() + wait);
    stopListening(path);
    if (!answer) {
        // Closing the request withdraws a dialog that may still be on screen, whose answer nobody
        // would take any more. The reply is of no use, so it is not waited for.
        m_bus.call(QDBusMessage::createMethodCall(kCastService, path, kCastRequestInterface,
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
        throw ScreenCastError(ScreenCastError::Code::timedOut);
    }
    // A dismissal has its own exception type, so callers can tell a user's choice from a failure;
    // other codes but 0 count as refused.
    if (answer->code == kDismissed)
        throw CancelledError();
    if (answer->code != 0)
        throw ScreenCastError(ScreenCastError::Code::refused);
    return answer->results;
}

PortalScreenCast::Started PortalScreenCast::start(const Choice& choice)
{
    // A failure on the way leaves no session open.
    try {
        // Two tokens are in play: this one is for the session's object, while the handle_token
        // that request() adds is for the request's.
        const QVariantMap created =
            request(QStringLiteral("CreateSession"), {},
                    {{QStringLiteral("session_handle_token"), newCastToken()}}, m_timeouts.response);
        // The portal sends session_handle as a string; the later calls need it wrapped in a
        // QDBusObjectPath.
        const QString session = created.value(QStringLiteral("session_handle")).toString();
        if (session.isEmpty())
            throw ScreenCastError(ScreenCastError::Code::refused);
        {
            // From here on a failure has a session to end: with m_open set, close() in the catch
            // block calls the portal, while before this it returns at once.
            std::lock_guard lock(m_mutex);
            m_session = session;
            m_open = true;
            if (m_closedReceiver == nullptr) {
                // Made without a parent, since an object with a parent cannot move to another
                // thread; the destructor deletes it.
                m_closedReceiver = new PortalSessionClosed([this] { closed(); });
                m_closedReceiver->moveToThread(&m_answers);
            }
        }
        m_bus.connect(QString(), session, kCastSessionInterface, QStringLiteral("Closed"), m_closedReceiver,
                      SLOT(closed(QVariantMap)));

        QVariantMap selection{{QStringLiteral("types"), uint(choice.type)},
                              {QStringLiteral("multiple"), false},
                              {QStringLiteral("cursor_mode"), uint(choice.cursor)},
                              // Kept while the program runs: the same content again does not ask.
                              {QStringLiteral("persist_mode"), uint(1)}};
        if (!choice.restoreToken.isEmpty())
            selection.insert(QStringLiteral("restore_token"), choice.restoreToken);
        // The results are not needed, but request() throws unless the portal accepts, so Start is
        // not sent for a session without sources.
        request(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(session))}, selection,
                m_timeouts.response);
        const QVariantMap started =
            request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {},
                    m_timeouts.choice);
        Started result{.streams = castStreamsOf(started.value(QStringLiteral("streams"))),
                       .restoreToken = started.value(QStringLiteral("restore_token")).toString()};
        if (result.streams.empty())
            throw ScreenCastError(ScreenCastError::Code::noStream);
        return result;
    } catch (...) {
        close();
        throw;
    }
}

int PortalScreenCast::openPipeWireRemote()
{
    const QString session = sessionPath();
    // The reply carries a file descriptor, so a connection that cannot pass descriptors is turned
    // down before asking.
    if (session.isEmpty() || !(m_bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        throw ScreenCastError(ScreenCastError::Code::noStream);
    QDBusMessage call = QDBusMessage::createMethodCall(kCastService, kCastPath, kCastInterface,
                                                       QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap{};
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(m_timeouts.call.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw ScreenCastError(ScreenCastError::Code::noStream);
    const QDBusUnixFileDescriptor received =
        qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!received.isValid())
        throw ScreenCastError(ScreenCastError::Code::noStream);
    // The received descriptor goes with its holder; ours is a copy that no child inherits.
    const int remote = ::fcntl(received.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    // The copy is numbered 3 or higher, clear of the standard streams 0 to 2.
    if (remote < 0)
        throw ScreenCastError(ScreenCastError::Code::noStream);
    return remote;
}

void PortalScreenCast::setOnClosed(std::function<void()> onClosed)
{
    std::lock_guard lock(m_mutex);
    m_onClosed = std::move(onClosed);
}

void PortalScreenCast::closed()
{
    // The handler is taken out under the lock and called after its release, so it may itself call
    // close() or sessionPath(); m_mutex is not recursive and would deadlock.
    std::function<void()> onClosed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return;
        m_open = false;
        onClosed = std::move(m_onClosed);
        // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
        m_onClosed = nullptr;
    }
    if (onClosed)
        onClosed();
}

void PortalScreenCast::close()
{
    QString session;
    {
        // The flag is cleared under the lock and the bus is called outside it: a Closed signal or
        // a second close() arriving meanwhile finds the session no longer open and returns. The
        // handler is dropped even when there is nothing left to close.
        std::lock_guard lock(m_mutex);
        session = m_session;
        const bool open = m_open;
        m_open = false;
        m_onClosed = nullptr;
        if (!open)
            return;
    }
    if (m_closedReceiver != nullptr)
        m_bus.disconnect(QString(), session, kCastSessionInterface, QStringLiteral("Closed"),
                         m_closedReceiver, SLOT(closed(QVariantMap)));
    // Answered or not, the session is given up; waiting for the answer keeps the order of a next one.
    m_bus.call(
        QDBusMessage::createMethodCall(kCastService, session, kCastSessionInterface, QStringLiteral("Close")),
        QDBus::Block, int(m_timeouts.call.count()));
}

} // namespace tessary
