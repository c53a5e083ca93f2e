/*
 * Looks up the sentence for each cipher error code in a table built at compile time. The texts
 * separate incomplete data, data that failed verification, and a cipher failure, the one case that
 * suggests simply trying again.
 */
#include "core/protected/CipherError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString CipherError::messageFor(Code code)
{
    static constexpr auto messages = rawValues<CipherErrorCode>({
        {CipherErrorCode::incorrectParameterSize,
         u"The encrypted data is incomplete. Its file may have been cut short; keep it and try again later."},
        {CipherErrorCode::authenticationFailure, u"The encrypted data could not be verified. It was changed "
                                                 u"or belongs elsewhere; it was left as it is."},
        {CipherErrorCode::cipherFailure, u"Encryption is unavailable right now. Try again."},
    });
    return messages.text(code);
}

} // namespace tessary
