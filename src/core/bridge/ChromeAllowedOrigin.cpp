/*
 * Returns an origin fixed at compile time; the macro must expand to a string literal.
 */
#include "core/bridge/ChromeBridge.h"

namespace tessary::ChromeBridge {

QString allowedOrigin()
{
    return QStringLiteral(TESSARY_CHROME_EXTENSION_ORIGIN);
}

} // namespace tessary::ChromeBridge
