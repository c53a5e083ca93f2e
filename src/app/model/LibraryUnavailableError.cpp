/*
 * Puts the library's root folder into the message, which offers the user two ways to get on.
 */
#include "app/model/LibraryUnavailableError.h"

namespace tessary {

LibraryUnavailableError::LibraryUnavailableError(const QString& root)
    : Error(QStringLiteral("The restored library in \"%1\" is not available. Connect the drive that holds it "
                           "and reopen Tessary, or use the default library.")
                .arg(root))
{}

} // namespace tessary
