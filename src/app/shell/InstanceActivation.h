#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace tessary {

// How a second copy of the application hands over to the running one: a local socket inside the
// running copy's private lock folder, on which the second copy sends one fixed message.
namespace InstanceActivation {
QString socketPath(const QString& lockFolder);
// Asks the copy that listens in lockFolder to come forward; answers whether it acknowledged.
bool request(const QString& lockFolder);
} // namespace InstanceActivation

// The running copy's end: accepts the activation message only from a process of the same user, reads
// no more than the message's length, and answers each accepted request.
class InstanceActivationServer : public QObject {
    Q_OBJECT

public:
    explicit InstanceActivationServer(QObject* parent = nullptr);
    // Listens in lockFolder, replacing a socket file left by a copy that ended (the caller holds the
    // folder's lock, so no live copy owns it). Answers false when listening fails.
    bool listen(const QString& lockFolder);

signals:
    void activationRequested();

private:
    void accept();

    QLocalServer m_server;
};

} // namespace tessary
