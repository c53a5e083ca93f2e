#pragma once

#include "platform/HttpClient.h"

#include <chrono>

namespace tessary {

// HttpClient over libcurl, one easy handle per request, driven by a multi handle so that a stop request
// wakes the transfer at once instead of at its next progress report.
class CurlHttpClient : public HttpClient {
public:
    struct Options {
        // Certificates to trust in place of the system's; empty for the system's own.
        QString caFile{};
        std::chrono::seconds timeout{30};
    };

    explicit CurlHttpClient(Options options);
    CurlHttpClient()
        : CurlHttpClient(Options{})
    {}

    Response send(const Request& request, std::stop_token stop = {}) override;

private:
    Options m_options;
};

} // namespace tessary
