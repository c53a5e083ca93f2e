#pragma once

#include "platform/common/Error.h"

#include <string>

namespace tessary {

// An error reported by SQLite, with its extended result code. An interrupted statement is not one:
// the layer reports it as CancelledError, since only a cancellation interrupts a statement.
class SqliteError : public Error {
public:
    SqliteError(int extendedCode, const std::string& message);

    int extendedCode() const noexcept { return m_extendedCode; }
    int primaryCode() const noexcept { return m_extendedCode & 0xff; }

private:
    int m_extendedCode;
};

} // namespace tessary
