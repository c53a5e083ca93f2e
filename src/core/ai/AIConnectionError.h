#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class AIConnectionErrorCode {
    http,
    configuration,
    remoteDisabled,
    insecureEndpoint,
    refused,
    incomplete,
    invalidResponse,
    invalidModelCatalog,
    oversized,
    probeFailed,
};

// What the provider layer reports: one table of messages for every way a service call can fail. Only http
// carries a value, the reply's status.
class AIConnectionError : public Error {
public:
    using Code = AIConnectionErrorCode;

    explicit AIConnectionError(Code code);
    static AIConnectionError http(int status);

    Code code() const noexcept { return m_code; }
    // The reply's status for http; 0 otherwise.
    int status() const noexcept { return m_status; }

    static QString messageFor(Code code, int status = 0);

    friend bool operator==(const AIConnectionError& a, const AIConnectionError& b) noexcept
    {
        return a.m_code == b.m_code && a.m_status == b.m_status;
    }

private:
    AIConnectionError(Code code, int status);

    Code m_code;
    int m_status = 0;
};

} // namespace tessary
