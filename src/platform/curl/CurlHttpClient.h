#pragma once

#include "platform/HttpClient.h"

#include <QStringList>
#include <chrono>

namespace tessary {

// HttpClient over libcurl, one easy handle per request, driven by a multi handle so that a stop request
// wakes the transfer at once instead of at its next progress report.
class CurlHttpClient : public HttpClient {
public:
    struct Options {
        // Certificates to trust in place of the system's; empty for the system's own.
        QString caFile{};
        // The whole of a send.
        std::chrono::seconds timeout{30};
        // An exchange's longest wait for more data unless its request says otherwise, and its whole length.
        std::chrono::seconds exchangeIdle{30};
        std::chrono::seconds exchangeWhole{120};
        // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: where a named host is really reached, so that
        // tests can stand in for a remote service. The name is still the one checked against the certificate.
        QStringList connectTo{};
    };

    explicit CurlHttpClient(Options options);
    CurlHttpClient()
        : CurlHttpClient(Options{})
    {}

    Response send(const Request& request, std::stop_token stop = {}) override;
    Response exchange(const Exchange& exchange, std::stop_token stop = {}) override;

private:
    Options m_options;
};

} // namespace tessary
