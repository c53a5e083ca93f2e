#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tessary {

// Rebuilds, from the server-sent events of an account connection's streamed reply (the whole body), the one
// Responses object that an unstreamed call would have answered, as compact JSON. An event counts only once a
// blank line ends it. Throws AIConnectionError invalidResponse (not UTF-8, an event that is not a typed JSON
// object, a bad output item, a failure without a known plan code) or incomplete (no blank line, no completed
// response, an unfinished one, two of them); ChatGPTAccountError usageLimit or unavailable for the plan's own
// failures.
QByteArray readAccountEventStream(QByteArrayView body);

} // namespace tessary
