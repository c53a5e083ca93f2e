/*
 * Gives each account error code its text for the user and sorts the codes into those that end one
 * attempt and those that block the connection. The two lists are independent, so a new code needs
 * both a table row and a switch case.
 */
#include "core/ai/ChatGPTAccountError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString ChatGPTAccountError::messageFor(Code code)
{
    static constexpr auto messages = rawValues<ChatGPTAccountErrorCode>({
        {ChatGPTAccountErrorCode::invalidCallback,
         u"The sign-in callback could not be verified. Start sign-in again."},
        {ChatGPTAccountErrorCode::invalidIdentity,
         u"The ChatGPT account identity could not be verified. Start sign-in again."},
        {ChatGPTAccountErrorCode::permissionRequired,
         u"Allow Tessary to use your ChatGPT plan during sign-in. An eligible ChatGPT plan is required."},
        {ChatGPTAccountErrorCode::signInRequired,
         u"Your ChatGPT session needs attention. Continue with your ChatGPT account again in AI settings."},
        {ChatGPTAccountErrorCode::timedOut, u"ChatGPT sign-in timed out. Start sign-in again."},
        {ChatGPTAccountErrorCode::usageLimit,
         u"Your ChatGPT plan usage limit was reached. Review app limits in ChatGPT Settings → Usage."},
        {ChatGPTAccountErrorCode::unavailable,
         u"ChatGPT plan usage is currently unavailable for this account. Review access in ChatGPT Settings → "
         u"Usage."},
    });
    return messages.text(code);
}

bool ChatGPTAccountError::blocksConnection() const noexcept
{
    // There is no default label, so a compiler with switch warnings on can point out an unsorted
    // code. A value matching no case would end at true and block.
    switch (code()) {
    // These two spoil just the sign-in under way; starting it again is enough.
    case Code::invalidCallback:
    case Code::timedOut:
        return false;
    case Code::invalidIdentity:
    case Code::permissionRequired:
    case Code::signInRequired:
    case Code::usageLimit:
    case Code::unavailable:
        break;
    }
    return true;
}

} // namespace tessary
