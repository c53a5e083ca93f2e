#pragma once

#include "core/bridge/InstanceMessage.h"

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

class QLocalSocket;

namespace tessary {

// How another process reaches the running copy of the application: a local socket inside the running
// copy's private lock folder. A second copy sends one fixed message to bring it forward; a helper such as
// the browser host sends one framed request (InstanceFrame) and waits for its reply.
namespace InstanceActivation {
QString socketPath(const QString& lockFolder);
// Asks the copy that listens in lockFolder to come forward; answers whether it acknowledged.
bool request(const QString& lockFolder);
} // namespace InstanceActivation

// The running copy's end: accepts a connection only from a process of the same user, reads no more than
// one message within its limit, and answers each accepted one. A connection that sends anything else, or
// too much, or too slowly, is dropped.
class InstanceActivationServer : public QObject {
    Q_OBJECT

public:
    // Sends the reply to a request; once only. A client that has gone by then is simply not answered.
    using Reply = std::function<void(const InstanceMessage& reply)>;
    // Takes a request's body; calls reply now or later, on the main thread.
    using RequestHandler = std::function<void(const QJsonObject& body, Reply reply)>;

    // The reply's type when no handler takes the request's type; its body names that type.
    static const QString kUnsupportedType;

    explicit InstanceActivationServer(QObject* parent = nullptr);
    // Listens in lockFolder, replacing a socket file left by a copy that ended (the caller holds the
    // folder's lock, so no live copy owns it). Answers false when listening fails.
    bool listen(const QString& lockFolder);
    // Requests of this type go to handler from now on.
    void setHandler(const QString& type, RequestHandler handler);

signals:
    void activationRequested();

private:
    void accept();
    void readActivation(QLocalSocket* client);
    // Answers whether the frame is complete, so reading stops.
    bool readFrame(QLocalSocket* client, QByteArray& received);

    QLocalServer m_server;
    QHash<QString, RequestHandler> m_handlers;
};

} // namespace tessary
