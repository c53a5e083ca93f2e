#include "app/shell/InstanceActivation.h"

#include "platform/posix/FileSystem.h"
#include "platform/posix/LocalSocket.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace tessary {
namespace {

using namespace std::chrono_literals;

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kActivated = QByteArrayLiteral("ok\n");
// A client that neither finishes its message nor leaves is dropped after this long.
constexpr auto kClientTimeout = 2s;

} // namespace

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

void InstanceActivationServer::accept()
{
    while (QLocalSocket* client = m_server.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        if (peerUserId(static_cast<int>(client->socketDescriptor())) != FileSystem::currentUserId()) {
            client->abort();
            client->deleteLater();
            continue;
        }
        // A bounded buffer: a client can never make this copy hold more than one message and a byte.
        client->setReadBufferSize(kActivate.size() + 1);
        QTimer::singleShot(kClientTimeout, client, [client] { client->abort(); });
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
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
        });
    }
}

} // namespace tessary
