/*
 * Wraps one exchange in stop checks and turns an oversized reply or a status outside 200 to 299
 * into an AIConnectionError.
 */
#include "core/ai/BoundedFetch.h"

#include "core/ai/AIConnectionError.h"

namespace tessary {

QByteArray boundedFetch(HttpClient& http, const HttpClient::Exchange& request, const std::stop_token& stop)
{
    throwIfStopped(stop);
    HttpClient::Response response;
    try {
        response = http.exchange(request, stop);
    } catch (const HttpError& error) {
        if (error.code() == HttpErrorCode::tooLarge)
            throw AIConnectionError(AIConnectionErrorCode::oversized);
        throw;
    }
    // Tested before stop, so a failed reply is reported with its status even if stop was requested
    // meanwhile.
    if (response.status < 200 || response.status > 299)
        throw AIConnectionError::http(int(response.status));
    throwIfStopped(stop);
    return response.body;
}

} // namespace tessary
