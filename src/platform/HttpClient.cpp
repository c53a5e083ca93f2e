/*
 * Turns each HTTP failure code into one fixed sentence.
 */
#include "platform/HttpClient.h"

namespace tessary {

QString HttpError::messageFor(Code code)
{
    // Without a default label, a compiler that warns about unhandled enumerators points here when
    // a code is added. failed leaves the switch and gets the general sentence below.
    switch (code) {
    case HttpErrorCode::notHttps:
        return QStringLiteral("Only secure (HTTPS) addresses are used.");
    case HttpErrorCode::unreachable:
        return QStringLiteral("The server could not be reached.");
    case HttpErrorCode::untrusted:
        return QStringLiteral("The server's certificate could not be trusted.");
    case HttpErrorCode::tooLarge:
        return QStringLiteral("The server's answer was too large.");
    case HttpErrorCode::timedOut:
        return QStringLiteral("The server did not answer in time.");
    case HttpErrorCode::failed:
        break;
    }
    return QStringLiteral("The request to the server failed.");
}

} // namespace tessary
