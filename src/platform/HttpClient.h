#pragma once

#include "platform/common/Error.h"

#include <QByteArray>
#include <QString>
#include <stop_token>

namespace tessary {

enum class HttpErrorCode { notHttps, unreachable, untrusted, tooLarge, failed };

class HttpError : public ErrorCases<HttpError, HttpErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

// Fetches documents over HTTPS: no other protocol, no redirect followed, no cookies, no cache. One request
// at a time per call; calls may come from any thread.
class HttpClient {
public:
    struct Response {
        long status = 0;
        QByteArray body;
    };

    virtual ~HttpClient() = default;

    // Answers the server's status and body (a redirect's status comes back as it is, unfollowed). Throws
    // HttpError when the address is not HTTPS, the server cannot be reached or trusted, the body is larger
    // than maxBytes, or stop is requested.
    virtual Response get(const QString& url, qint64 maxBytes, std::stop_token stop = {}) = 0;
};

} // namespace tessary
