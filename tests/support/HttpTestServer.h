#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tessary::test {

// A small web server on the loopback interface, over plain HTTP or over TLS with a certificate made for
// it (for 127.0.0.1 and any host names given, trusted only by a client given caFile). Answers each target
// from its table (404 otherwise) as scripted: status, headers, a sized or chunked body, a length declared
// apart from what is sent, a reply held at a point until released, or a body without end. Keeps every
// request whole. As a proxy it answers CONNECT by joining the client to a local port. One connection at a
// time, on a thread of its own.
class HttpTestServer {
public:
    enum class Transport { plain, tls };
    enum class Framing { sized, chunked };

    struct Request {
        QByteArray method;
        // As the request line has it: the path and query, or "host:port" for CONNECT.
        QByteArray target;
        // Names in lower case, in the order they came.
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of the first header of that (lower-case) name; null when there is none.
        QByteArray header(const QByteArray& name) const;
    };

    struct Answer {
        int status = 200;
        QByteArray body;
        // Extra header lines, each ending in "\r\n".
        QByteArray headers{};
        Framing framing = Framing::sized;
        // The Content-Length to announce in place of the body's own (sized framing).
        std::optional<qint64> declaredLength{};
        // Holds the reply until release() (or the server's end): before its head, or after its head and
        // this many body bytes.
        bool holdBeforeHead = false;
        std::optional<qint64> holdAfterBody{};
        // Repeats the body in chunks until the client goes.
        bool endless = false;
        // Sends the body this many bytes at a time, with this pause after each piece (none: all at once).
        qint64 pieceSize = 0;
        std::chrono::milliseconds pause{0};
    };

    explicit HttpTestServer(Transport transport, const QStringList& hostNames = {});
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "https://127.0.0.1:PORT" or "http://…", without a trailing slash.
    QString origin() const;
    quint16 port() const { return m_port; }
    // The PEM file of the certificate, for a client that is to trust this server alone.
    const QString& caFile() const { return m_caFile; }

    // The answer to requests whose target is exactly this.
    void answer(const QString& target, Answer answer);
    // From now on, CONNECT requests are answered by joining the client to 127.0.0.1:port.
    void tunnelTo(quint16 port);

    int requests(const QString& target) const;
    QList<Request> received() const;
    // Body bytes the last reply got out before it ended (the client gone, or all sent).
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }

    // Waits until a reply is held; false if none was within a limit that only keeps a broken test from
    // hanging.
    bool waitUntilHeld();
    // Lets held replies go on, and every later one pass its hold.
    void release();

private:
    struct Tls;
    class Connection;
    void serve();
    void handle(int client);
    void reply(Connection& connection, const Answer& answer);
    void tunnel(int client, quint16 port);
    void hold();

    Transport m_transport;
    int m_listener = -1;
    quint16 m_port = 0;
    QString m_caFile;
    std::unique_ptr<Tls> m_tls;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_requests;
    QList<Request> m_received;
    std::optional<quint16> m_tunnelPort;
    bool m_held = false;
    bool m_released = false;
    std::atomic<qint64> m_bodyBytesSent{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace tessary::test
