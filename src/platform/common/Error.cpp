/*
 * Builds each error's text once, at construction, so that what() can return a pointer into the
 * stored UTF-8 copy.
 */
#include "platform/common/Error.h"

#include <cstring>

namespace tessary {

Error::Error(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{}

CancelledError::CancelledError()
    : Error(QStringLiteral("The operation was cancelled."))
{}

void throwIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancelledError();
}

// One arg call fills all three places, so a path that itself contains %3 is shown unchanged.
SystemError::SystemError(int errorNumber, const QString& action, const QString& path)
    : Error(QStringLiteral("Could not %1 “%2”: %3")
                .arg(action, path, QString::fromLocal8Bit(std::strerror(errorNumber))))
    , m_errorNumber(errorNumber)
{}

SystemError::SystemError(int errorNumber)
    : Error(QString::fromLocal8Bit(std::strerror(errorNumber)))
    , m_errorNumber(errorNumber)
{}

} // namespace tessary
