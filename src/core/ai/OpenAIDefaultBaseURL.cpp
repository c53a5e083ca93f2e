/*
 * Returns a base URL fixed at compile time; the macro must expand to a string literal.
 */
#include "core/ai/AIConnection.h"

namespace tessary {

QString openAIDefaultBaseURL()
{
    return QStringLiteral(TESSARY_OPENAI_DEFAULT_BASE_URL);
}

} // namespace tessary
