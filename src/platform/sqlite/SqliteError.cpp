#include "platform/sqlite/SqliteError.h"

namespace tessary {

SqliteError::SqliteError(int extendedCode, const std::string& message)
    : std::runtime_error(message)
    , m_extendedCode(extendedCode)
{}

} // namespace tessary
