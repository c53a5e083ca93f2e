/*
 * Converts a text-recognition state to its stored text and back; reading tries the written text of
 * each state in turn and gives nullopt when none is equal.
 */
#include "core/library/OCRState.h"

namespace tessary {

QString ocrStateRawValue(OCRState state)
{
    switch (state) {
    case OCRState::queued:
        return QStringLiteral("queued");
    case OCRState::complete:
        return QStringLiteral("complete");
    case OCRState::failed:
        return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
}

std::optional<OCRState> ocrStateFromRawValue(QStringView rawValue)
{
    for (const OCRState state : allOCRStates) {
        if (rawValue == ocrStateRawValue(state))
            return state;
    }
    return std::nullopt;
}

} // namespace tessary
