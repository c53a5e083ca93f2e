/*
 * Joins the lines into the message before moving them: the base is initialized before the member.
 */
#include "core/library/maintenance/FilesNotDeletedError.h"

namespace tessary {

FilesNotDeletedError::FilesNotDeletedError(QStringList lines)
    : Error(QStringLiteral("Some files could not be deleted:\n") + lines.join(QLatin1Char('\n')))
    , m_lines(std::move(lines))
{}

} // namespace tessary
