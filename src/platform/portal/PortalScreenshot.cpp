/*
 * Takes a picture of the whole desktop by asking the desktop portal over D-Bus and loading the
 * image file it names. take() runs the sequence: request() sends the call and blocks until the
 * portal's Response signal brings a URI, readAndRemove() loads and deletes the file, and the
 * decoder given at construction turns the bytes into an image. The signal lands on the m_responses
 * thread, which runs from constructor to destructor, so the calling thread can sleep meanwhile. An
 * answered call sets m_available, which lets checkAvailable() skip its probe.
 */
#include "platform/portal/PortalScreenshot.h"

#include "platform/portal/PortalError.h"
#include "platform/portal/PortalResponse.h"
#include "platform/posix/FileSystem.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QUrl>

#include <memory>

namespace tessary {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Far above any screen's PNG; the decoder refuses oversized images from their header anyway.
constexpr qint64 kMaximumFileBytes = qint64(512) * 1024 * 1024;

int milliseconds(std::chrono::milliseconds duration)
{
    return int(duration.count());
}

// Whether a failed call means that nothing on the bus offers the interface.
bool meansUnavailable(QDBusError::ErrorType type)
{
    // A call that ran out of time counts as unavailable too; timedOut is kept for a portal that
    // accepted the request but sent no Response. Other errors, such as AccessDenied, become
    // refused in request().
    switch (type) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs:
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

// The file's bytes, read once; the file is removed as soon as it is open (or found unusable) so the
// pixels do not stay in shared storage.
QByteArray readAndRemove(const QString& path)
{
    // Looks at the name itself, so a symbolic link is seen as a link and removed without touching
    // its target. Any other non-regular entry, such as a folder, stays where it is.
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
    if (found.error != 0)
        throw PortalError(PortalError::Code::unreadable);
    if (found.status.kind != FileSystem::FileKind::regular) {
        // Never read through a link; the name was the portal's for this screenshot only.
        if (found.status.kind == FileSystem::FileKind::symbolicLink)
            FileSystem::removeFile(path);
        throw PortalError(PortalError::Code::unreadable);
    }
    FileDescriptor file = FileDescriptor::open(path, FileDescriptor::Access::read);
    // The open descriptor keeps the contents readable after the name is gone, so the removal can
    // come before the checks that may throw.
    FileSystem::removeFile(path);
    if (!file.isOpen())
        throw PortalError(PortalError::Code::unreadable);
    // Checked again on the descriptor, as the path may have come to name something else since the
    // first look; the buffer is sized from this result.
    const FileSystem::StatusResult opened = FileSystem::status(file);
    if (opened.error != 0 || opened.status.kind != FileSystem::FileKind::regular ||
        opened.status.size > kMaximumFileBytes)
        throw PortalError(PortalError::Code::unreadable);
    QByteArray bytes;
    bytes.resize(qsizetype(opened.status.size));
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 count = file.read(bytes.data() + done, bytes.size() - done);
        if (count < 0)
            throw PortalError(PortalError::Code::unreadable);
        if (count == 0)
            break;
        done += count;
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

} // namespace

PortalScreenshot::PortalScreenshot(QDBusConnection bus, ImageDecoder decode, Timeouts timeouts)
    : m_bus(std::move(bus))
    , m_decode(std::move(decode))
    , m_timeouts(timeouts)
{
    m_responses.setObjectName(QStringLiteral("Portal responses"));
    m_responses.start();
}

PortalScreenshot::~PortalScreenshot()
{
    // The thread must have ended before its QThread member is destroyed. Deletions still pending
    // from request() are carried out as it finishes.
    m_responses.quit();
    m_responses.wait();
}

QDBusConnection PortalScreenshot::sessionConnection()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tessary-portal"));
}

void PortalScreenshot::checkAvailable()
{
    // Only success is remembered: after a failure the next call probes again, so a portal started
    // later is found.
    if (m_available)
        return;
    if (!m_bus.isConnected())
        throw PortalError(PortalError::Code::unavailable);
    // Reading the interface's version property shows that a portal runs and implements
    // screenshots, without taking one.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, milliseconds(m_timeouts.call));
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw PortalError(PortalError::Code::unavailable);
    m_available = true;
}

QImage PortalScreenshot::take()
{
    const QString uri = request();
    const QUrl url(uri);
    if (!url.isLocalFile())
        throw PortalError(PortalError::Code::unreadable);
    const QByteArray bytes = readAndRemove(url.toLocalFile());
    try {
        QImage image = m_decode(bytes);
        if (image.isNull())
            throw PortalError(PortalError::Code::unreadable);
        return image;
    } catch (const PortalError&) {
        // Keeps the null-image error from above as it is; whatever else the decoder throws is
        // reported as unreadable.
        throw;
    } catch (...) {
        throw PortalError(PortalError::Code::unreadable);
    }
}

QString PortalScreenshot::request()
{
    if (!m_bus.isConnected())
        throw PortalError(PortalError::Code::unavailable);
    // The counter tells this object's requests apart, the random number those of other objects on
    // the same connection. The first token is "tessary1_" followed by a random number.
    const QString token =
        QStringLiteral("tessary%1_%2").arg(++m_requests).arg(QRandomGenerator::global()->generate());
    QString path = PortalResponse::requestPath(m_bus, token);

    // Listened for before asking: the answer may come before the call returns. From any sender: the portal
    // may only start with the call, and the owner of its name is learnt on the blocked thread; the path
    // names this connection and token alone.
    auto* response = new PortalResponse;
    response->moveToThread(&m_responses);
    const auto listen = [&](const QString& at) {
        return m_bus.connect(QString(), at, kRequestInterface, QStringLiteral("Response"), response,
                             SLOT(response(uint, QVariantMap)));
    };
    const auto stopListening = [&](const QString& at) {
        m_bus.disconnect(QString(), at, kRequestInterface, QStringLiteral("Response"), response,
                         SLOT(response(uint, QVariantMap)));
    };
    // Deletes the response on every way out, throws included, but on its own thread, where a
    // signal may still be in handling.
    const std::unique_ptr<PortalResponse, void (*)(PortalResponse*)> owner(
        response, [](PortalResponse* object) { object->deleteLater(); });
    listen(path);

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), false},
                        {QStringLiteral("modal"), false}};
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, milliseconds(m_timeouts.call));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        stopListening(path);
        // A reply without arguments is no D-Bus error, so its type is NoError and it ends as
        // refused.
        throw PortalError(meansUnavailable(QDBusError(reply).type()) ? PortalError::Code::unavailable
                                                                     : PortalError::Code::refused);
    }
    m_available = true;
    // Portals older than the token convention choose the path themselves.
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (!handle.isEmpty() && handle != path) {
        stopListening(path);
        path = handle;
        listen(path);
    }

    // The wait starts only after the call has returned, so with the default limits a caller can
    // block for 25 s + 30 s = 55 s before timedOut is thrown.
    const std::optional<PortalResponse::Answer> answer =
        response->waitUntil(std::chrono::steady_clock::now() + m_timeouts.response);
    stopListening(path);
    if (!answer) {
        // Tells the portal to drop the abandoned request, without waiting for a reply that would
        // hold the caller past its limit.
        m_bus.call(QDBusMessage::createMethodCall(kService, path, kRequestInterface, QStringLiteral("Close")),
                   QDBus::NoBlock);
        throw PortalError(PortalError::Code::timedOut);
    }
    if (answer->code != 0)
        throw PortalError(PortalError::Code::refused);
    const QString uri = answer->results.value(QStringLiteral("uri")).toString();
    if (uri.isEmpty())
        throw PortalError(PortalError::Code::unreadable);
    return uri;
}

} // namespace tessary
