/*
 * Builds the exception from a UTF-8 message and the full extended code.
 */
#include "platform/sqlite/SqliteError.h"

namespace tessary {

SqliteError::SqliteError(int extendedCode, const std::string& message)
    : Error(QString::fromStdString(message))
    , m_extendedCode(extendedCode)
{}

} // namespace tessary
