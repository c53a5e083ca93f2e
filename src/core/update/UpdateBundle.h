#pragma once

#include <QString>
#include <optional>

namespace tessary {

// The build's update settings, fixed when the program is built. A value the build left empty is absent.
struct UpdateBundle {
    // "stable" or "test" in a release build.
    std::optional<QString> channel{};
    // The base64 Ed25519 key that update feeds are signed with.
    std::optional<QString> publicKey{};
    // Where the updater reads the feed; must be feedBase + channel + "/appcast.xml".
    std::optional<QString> feedURL{};
    std::optional<QString> shortVersion{};
    std::optional<QString> buildVersion{};
    // The update service's address, whose path is "/tessary/".
    QString feedBase{};
    // The web site of the contact form (its path is "/") and who reads the messages sent through it.
    QString websiteBase{};
    QString feedbackRecipient{};

    // The values this program was built with.
    static const UpdateBundle& built();
};

} // namespace tessary
