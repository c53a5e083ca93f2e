#include "app/shell/InstanceActivation.h"

#include "platform/posix/FileSystem.h"
#include "platform/posix/LocalSocket.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace tessary {
namespace {

using namespace std::chrono_literals;

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kActivated = QByteArrayLiteral("ok\n");
// A client that neither finishes its message nor leaves is dropped after this long.
constexpr auto kClientTimeout = 2s;

} // namespace

const QString InstanceActivationServer::kUnsupportedType = QStringLiteral("unsupported");

QString InstanceActivation::socketPath(const QString& lockFolder)
{
    return QDir(lockFolder).filePath(QStringLiteral("application.socket"));
}

bool InstanceActivation::request(const QString& lockFolder)
{
    return sendToLocalSocket(socketPath(lockFolder), kActivate, kActivated, 3s);
}

InstanceActivationServer::InstanceActivationServer(QObject* parent)
    : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceActivationServer::accept);
}

bool InstanceActivationServer::listen(const QString& lockFolder)
{
    const QString path = InstanceActivation::socketPath(lockFolder);
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

void InstanceActivationServer::setHandler(const QString& type, RequestHandler handler)
{
    m_handlers.insert(type, std::move(handler));
}

void InstanceActivationServer::accept()
{
    while (QLocalSocket* client = m_server.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        if (peerUserId(static_cast<int>(client->socketDescriptor())) != FileSystem::currentUserId()) {
            client->abort();
            client->deleteLater();
            continue;
        }
        // A bounded buffer: until the first byte tells a frame from the activation message, a client can
        // never make this copy hold more than that message and a byte.
        client->setReadBufferSize(kActivate.size() + 1);
        auto* deadline = new QTimer(client);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, client, &QLocalSocket::abort);
        deadline->start(kClientTimeout);
        auto framed = std::make_shared<std::optional<QByteArray>>();
        connect(client, &QLocalSocket::readyRead, this, [this, client, deadline, framed] {
            if (!framed->has_value()) {
                const QByteArray first = client->peek(1);
                if (first.isEmpty())
                    return;
                if (first.front() != '\0') {
                    readActivation(client);
                    return;
                }
                framed->emplace();
                client->setReadBufferSize(InstanceFrame::kHeaderBytes + InstanceFrame::kMaxPayloadBytes + 1);
            }
            if (readFrame(client, **framed))
                deadline->stop();
        });
    }
}

void InstanceActivationServer::readActivation(QLocalSocket* client)
{
    if (client->bytesAvailable() > kActivate.size()) {
        client->abort();
        return;
    }
    const QByteArray received = client->peek(kActivate.size());
    if (received.size() < kActivate.size() && received == kActivate.left(received.size()))
        return;
    if (received != kActivate) {
        client->abort();
        return;
    }
    client->read(kActivate.size());
    client->write(kActivated);
    client->disconnectFromServer();
    emit activationRequested();
}

bool InstanceActivationServer::readFrame(QLocalSocket* client, QByteArray& received)
{
    received += client->readAll();
    const qsizetype length = InstanceFrame::frameLength(received);
    if (length < 0) {
        client->abort();
        return false;
    }
    if (length == 0 || received.size() < length)
        return false;
    const std::optional<InstanceMessage> request = InstanceFrame::decode(received);
    // One request per connection: anything after it, like a message that does not decode, ends it.
    if (received.size() > length || !request) {
        client->abort();
        return false;
    }
    // Nothing more is read from this client; the connection stays open for the reply alone.
    disconnect(client, &QLocalSocket::readyRead, this, nullptr);
    Reply reply = [client = QPointer<QLocalSocket>(client)](const InstanceMessage& message) {
        if (!client || client->state() != QLocalSocket::ConnectedState)
            return;
        try {
            client->write(InstanceFrame::encode(message));
            client->disconnectFromServer();
        } catch (const std::length_error&) {
            // A reply over the limit would be refused at the other end too: the client sees no answer.
            client->abort();
        }
    };
    const auto handler = m_handlers.constFind(request->type);
    if (handler == m_handlers.constEnd()) {
        reply(InstanceMessage{.type = kUnsupportedType, .body = {{QStringLiteral("type"), request->type}}});
        return true;
    }
    (*handler)(request->body, std::move(reply));
    return true;
}

} // namespace tessary
