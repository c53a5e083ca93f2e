/*
 * Turns a keyring failure code into one fixed sentence; failed leaves the switch for the general
 * one at the end.
 */
#include "platform/Keyring.h"

namespace tessary {

QString KeyringError::messageFor(Code code)
{
    switch (code) {
    case Code::noService:
        return QStringLiteral("This session has no keyring service.");
    case Code::unguarded:
        return QStringLiteral("The keyring item can be read without asking for the keyring password.");
    case Code::failed:
        break;
    }
    return QStringLiteral("The keyring could not be used.");
}

} // namespace tessary
