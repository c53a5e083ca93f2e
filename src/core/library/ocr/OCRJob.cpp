/*
 * Converts job states to their stored text and back; the reverse direction searches with the
 * forward one, so the two cannot disagree.
 */
#include "core/library/ocr/OCRJob.h"

namespace tessary {

QString ocrJobStateRawValue(OCRJobState state)
{
    switch (state) {
    case OCRJobState::pending:
        return QStringLiteral("pending");
    case OCRJobState::leased:
        return QStringLiteral("leased");
    case OCRJobState::complete:
        return QStringLiteral("complete");
    case OCRJobState::failed:
        return QStringLiteral("failed");
    case OCRJobState::cancelled:
        return QStringLiteral("cancelled");
    }
    Q_UNREACHABLE();
}

std::optional<OCRJobState> ocrJobStateFromRawValue(QStringView rawValue)
{
    // A state left out of allOCRJobStates would still be written but never recognised when read
    // back.
    for (const OCRJobState state : allOCRJobStates) {
        if (rawValue == ocrJobStateRawValue(state))
            return state;
    }
    return std::nullopt;
}

} // namespace tessary
