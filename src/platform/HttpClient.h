#pragma once

#include "platform/common/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessary {

enum class HttpErrorCode { notHttps, unreachable, untrusted, tooLarge, timedOut, failed };

class HttpError : public ErrorCases<HttpError, HttpErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

// Fetches documents over HTTPS (send) or talks to a service that may run on this computer (exchange): no
// other protocol, no redirect followed, no cookies, no cache, no credentials from files. One request at a
// time per call; calls may come from any thread.
class HttpClient {
public:
    enum class Method { get, post };

    struct Request {
        QString url;
        Method method = Method::get;
        // Name and value of each extra header line, sent in this order.
        QList<std::pair<QByteArray, QByteArray>> headers{};
        // What a POST sends; a GET sends nothing.
        QByteArray body{};
        // The most reply body bytes accepted: one byte more stops the transfer.
        qint64 maxBytes = 0;
        // When set, each piece of the reply body is handed here as it arrives, in order, and the response's
        // body stays empty. Runs on the calling thread; what it throws ends the request and comes out of
        // send.
        std::function<void(QByteArrayView piece)> onBodyPiece{};
    };

    struct Response {
        long status = 0;
        QByteArray body;
    };

    // One call to a service, over https or, for a server on this computer, http.
    struct Exchange {
        QString url;
        Method method = Method::get;
        // Name and value of each extra header line, sent in this order.
        QList<std::pair<QByteArray, QByteArray>> headers{};
        QByteArray body{};
        // The longest wait for more data; unset, the client's own. The whole exchange is bounded either way.
        std::optional<std::chrono::seconds> timeout{};
        // The most reply body bytes accepted.
        qint64 maxBytes = 0;
        // The host is this computer: it is reached directly, never through a proxy.
        bool loopback = false;
    };

    virtual ~HttpClient() = default;

    // Answers the server's status and body (a redirect's status comes back as it is, unfollowed). Throws
    // HttpError when the address is not HTTPS, a header line is not one line, the server cannot be reached
    // or trusted, or the body is larger than maxBytes; CancelledError as soon as stop is requested.
    virtual Response send(const Request& request, std::stop_token stop = {}) = 0;

    // Answers the status and, for a 2xx status, the body. Any other status ends the exchange at the reply's
    // head: its body is never read and the response's body is empty (a redirect is not followed). Throws
    // HttpError: tooLarge when the declared length exceeds maxBytes (before any body byte is kept) or the
    // body grows past it, timedOut, unreachable, untrusted, notHttps for a scheme other than http or https,
    // failed; CancelledError as soon as stop is requested. Never the transport's own text.
    virtual Response exchange(const Exchange& exchange, std::stop_token stop = {}) = 0;

    Response get(const QString& url, qint64 maxBytes, std::stop_token stop = {})
    {
        return send(Request{.url = url, .maxBytes = maxBytes}, std::move(stop));
    }
};

} // namespace tessary
