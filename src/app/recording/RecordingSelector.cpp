/*
 * Turns each reason for a failed selection into the message for the user.
 */
#include "app/recording/RecordingSelector.h"

namespace tessary {

QString RecordingSelectorFailure::messageFor(Code code)
{
    // There is no default, so compilers can warn when a new code has no message; until then it
    // would yield an empty text.
    switch (code) {
    case Code::invalidSelection:
        return QStringLiteral("The selected content is unavailable. Choose what to record again.");
    case Code::displayUnavailable:
        return QStringLiteral("The selected display is no longer connected. Choose what to record again.");
    case Code::ambiguousDisplay:
        return QStringLiteral(
            "The system could not identify the display for region selection. Try Record Display, "
            "or disconnect the other displays and try again.");
    }
    return {};
}

} // namespace tessary
