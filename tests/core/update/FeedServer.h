#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tessary::test {

// A small web server on the loopback interface, over TLS with a certificate made for it (trusted only
// by a client given caFile) or over plain HTTP. Answers each path from its table, 404 otherwise, and
// counts the requests each path received. One connection at a time, on a thread of its own.
class FeedServer {
public:
    enum class Transport { tls, plain };

    struct Answer {
        int status = 200;
        QByteArray body;
        // Extra header lines, each ending in "\r\n".
        QByteArray headers{};
    };

    explicit FeedServer(Transport transport);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // "https://127.0.0.1:PORT" or "http://…", without a trailing slash.
    QString origin() const;
    // The PEM file of the certificate, for a client that is to trust this server alone.
    const QString& caFile() const { return m_caFile; }

    void answer(const QString& path, Answer answer);
    int requests(const QString& path) const;

private:
    struct Tls;
    void serve();
    void handle(int client);

    Transport m_transport;
    int m_listener = -1;
    int m_port = 0;
    QString m_caFile;
    std::unique_ptr<Tls> m_tls;
    mutable std::mutex m_mutex;
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_requests;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace tessary::test
