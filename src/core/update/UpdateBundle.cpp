/*
 * Gathers the values compiled in through macros into one constant bundle that the whole program
 * shares.
 */
#include "core/update/UpdateBundle.h"

namespace tessary {
namespace {

std::optional<QString> setting(const char* value)
{
    const QString text = QString::fromUtf8(value);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

const UpdateBundle& UpdateBundle::built()
{
    // Built once, at the first call, and thread-safe as a local static. The last three values
    // bypass setting, so an empty one stays an empty string instead of becoming absent.
    static const UpdateBundle bundle{
        .channel = setting(TESSARY_UPDATE_CHANNEL),
        .publicKey = setting(TESSARY_UPDATE_PUBLIC_KEY),
        .feedURL = setting(TESSARY_UPDATE_FEED_URL),
        .shortVersion = setting(TESSARY_SHORT_VERSION),
        .buildVersion = setting(TESSARY_BUILD_VERSION),
        .feedBase = QString::fromUtf8(TESSARY_UPDATE_FEED_BASE),
        .websiteBase = QString::fromUtf8(TESSARY_WEBSITE_BASE),
        .feedbackRecipient = QString::fromUtf8(TESSARY_FEEDBACK_RECIPIENT),
    };
    return bundle;
}

} // namespace tessary
