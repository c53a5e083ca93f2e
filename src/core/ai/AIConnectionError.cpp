/*
 * Turns a failure code, and for HTTP failures a status, into an exception that already carries its
 * user-facing text. Both ways of making one, the public constructor and http(), end in the private
 * constructor, which asks messageFor for the wording and hands it to the Error base.
 */
#include "core/ai/AIConnectionError.h"

namespace tessary {

// Fixes the status at 0. An http error should come from http() instead, or its message would read
// "HTTP 0".
AIConnectionError::AIConnectionError(Code code)
    : AIConnectionError(code, 0)
{}

// The base is initialised before m_code and m_status, so the message must be built from the
// parameters; that is why messageFor is static and takes both.
AIConnectionError::AIConnectionError(Code code, int status)
    : Error(messageFor(code, status))
    , m_code(code)
    , m_status(status)
{}

AIConnectionError AIConnectionError::http(int status)
{
    return AIConnectionError(Code::http, status);
}

QString AIConnectionError::messageFor(Code code, int status)
{
    switch (code) {
    case Code::http:
        // Only this text uses the status: 404 gives "The service returned HTTP 404."
        return QStringLiteral("The service returned HTTP %1. Check the endpoint, API key, model access and "
                              "provider limits.")
            .arg(status);
    case Code::configuration:
        return QStringLiteral("Enter a server base URL and a vision model identifier. URLs must not contain "
                              "credentials, queries or fragments.");
    case Code::remoteDisabled:
        return QStringLiteral("Remote services are disabled. Confirm that this loopback endpoint performs "
                              "inference on this computer without forwarding, or enable remote access in AI "
                              "settings.");
    case Code::insecureEndpoint:
        return QStringLiteral(
            "Remote connections require HTTPS. HTTP is supported only for a loopback server "
            "on this computer.");
    case Code::refused:
        return QStringLiteral("The model declined to analyze this image.");
    case Code::incomplete:
        return QStringLiteral("The model response was incomplete. No partial result was saved.");
    case Code::invalidResponse:
        return QStringLiteral("The service did not return a valid screenshot description.");
    case Code::invalidModelCatalog:
        return QStringLiteral("The service did not return a valid model list. You can enter a custom model "
                              "identifier instead.");
    case Code::oversized:
        return QStringLiteral("The image or service response exceeds this app's size limit.");
    // Leaves the switch for the return below it, which also ensures that every path through the
    // function yields a text.
    case Code::probeFailed:
        break;
    }
    return QStringLiteral("The connection did not read the test image correctly. Choose a model with image "
                          "input and structured JSON support.");
}

} // namespace tessary
