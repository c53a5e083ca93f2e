#include "core/ai/AnalysisError.h"

namespace tessary {

QString AnalysisError::messageFor(Code)
{
    // Shown as the failure of a job when the library refuses a description, so it needs words of its own.
    return QStringLiteral("The service did not return a valid screenshot description.");
}

} // namespace tessary
