#pragma once

#include <stdexcept>
#include <string>

namespace tessary {

// An error reported by SQLite, with its extended result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int extendedCode, const std::string& message);

    int extendedCode() const noexcept { return m_extendedCode; }
    int primaryCode() const noexcept { return m_extendedCode & 0xff; }

private:
    int m_extendedCode;
};

} // namespace tessary
