#pragma once

#include "platform/HttpClient.h"

#include <QByteArray>
#include <stop_token>

namespace tessary {

// The one HTTP call of the AI code: sends the prepared request (its loopback flag and byte cap included) and
// answers the body of a 2xx reply, never a part of one. Throws AIConnectionError: http with the status for
// any other reply (a redirect too: none is followed), oversized when the body would pass the cap; the
// transport's HttpError unchanged; CancelledError when stop is requested before, during or at the end.
QByteArray boundedFetch(HttpClient& http, const HttpClient::Exchange& request, const std::stop_token& stop);

} // namespace tessary
