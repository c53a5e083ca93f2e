/*
 * Maps an update error code to a readable sentence, chosen from the code alone.
 */
#include "core/update/UpdateError.h"

namespace tessary {

QString UpdateError::messageFor(Code code)
{
    switch (code) {
    case UpdateErrorCode::noBuildVersion:
        return QStringLiteral("This build has no version to compare updates with.");
    case UpdateErrorCode::badKey:
        return QStringLiteral("This build's update key is not valid.");
    case UpdateErrorCode::redirected:
        return QStringLiteral(
            "The update feed moved elsewhere; only the address built into Tessary is read.");
    case UpdateErrorCode::serverError:
        return QStringLiteral("The update server could not provide the feed.");
    case UpdateErrorCode::badSignature:
        return QStringLiteral("The update feed's signature is not valid.");
    // Shares the general sentence after the switch, which also answers for a value outside the
    // enum; with no default label, compilers that check enum switches can report a new code left
    // out.
    case UpdateErrorCode::malformedFeed:
        break;
    }
    return QStringLiteral("The update feed could not be read.");
}

} // namespace tessary
