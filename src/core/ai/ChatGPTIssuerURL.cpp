/*
 * Answers the issuer address from a macro that must expand to a string literal.
 */
#include "core/ai/ChatGPTAccountSession.h"

namespace tessary {

QString ChatGPTAccountAuthorization::issuerURL()
{
    return QStringLiteral(TESSARY_CHATGPT_ISSUER_URL);
}

} // namespace tessary
