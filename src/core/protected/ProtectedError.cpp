/*
 * Supplies the fixed text of each protected-area error from a table with one row per code, so a
 * new code needs a row here.
 */
#include "core/protected/ProtectedError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString ProtectedError::messageFor(Code code)
{
    // ProtectedKeychain::Failure borrows the missingKey text for its kItemNotFound status, so
    // rewording that row changes both errors.
    static constexpr auto messages = rawValues<ProtectedErrorCode>({
        {ProtectedErrorCode::locked, u"Protected is locked. Unlock it and try again."},
        {ProtectedErrorCode::invalidStore,
         u"Protected could not be verified. Its encrypted files have been preserved."},
        {ProtectedErrorCode::missingKey,
         u"The encryption key is unavailable. Protected files cannot be recovered "
         u"without this computer\u2019s original keyring key."},
        {ProtectedErrorCode::invalidImage, u"The protected screenshot could not be decoded."},
        {ProtectedErrorCode::interrupted, u"The protected save was interrupted."},
    });
    return messages.text(code);
}

} // namespace tessary
