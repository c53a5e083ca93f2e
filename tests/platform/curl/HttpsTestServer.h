#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tessary::test {

// A web server on the loopback interface over TLS, with a certificate made for it that only a client
// given caFile trusts. Each request goes to the handler, which writes the whole reply itself, so a test
// decides how the reply is cut into pieces and when each is sent. One connection at a time, on a thread
// of its own.
class HttpsTestServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        // Names in lower case, in the order they came.
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of the first header of that (lower-case) name; null when there is none.
        QByteArray header(const QByteArray& name) const;
    };

    class Connection {
    public:
        // Answers false once the client has gone.
        bool write(QByteArrayView data);

    private:
        friend class HttpsTestServer;
        explicit Connection(SSL* tls)
            : m_tls(tls)
        {}
        SSL* m_tls;
    };

    using Handler = std::function<void(const Request&, Connection&)>;

    explicit HttpsTestServer(Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // "https://127.0.0.1:PORT" without a trailing slash.
    QString origin() const;
    const QString& caFile() const { return m_caFile; }
    // Whether the server is stopping: a handler that waits checks it so the server can end.
    bool stopping() const { return m_stopping; }

    // A status line and headers with this length of body to follow.
    static QByteArray head(int status, qint64 bodyLength, const QByteArray& extraHeaders = {});

private:
    void serve();
    void handle(int client);

    Handler m_handler;
    QTemporaryDir m_folder;
    QString m_caFile;
    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace tessary::test
