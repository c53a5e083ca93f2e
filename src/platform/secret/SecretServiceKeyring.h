#pragma once

#include "platform/Keyring.h"

namespace tessary {

// The Secret Service keyring on the session bus (GNOME Keyring and others), through libsecret. A collection
// stays locked between calls; reading unlocks it only through the keyring's own prompt, whose password is the
// user's presence check, and locks it again at once. A keyring that opens the collection without a prompt is
// refused. Not seen from here: GNOME Keyring's prompt that opens the collection from a password remembered in
// the login collection (its new-collection dialog offers to remember it, ticked by default) completes without
// asking the user.
class SecretServiceKeyring final : public Keyring {
public:
    Presence probe(const KeyringItem& item) override;
    void create(const KeyringItem& item, QByteArrayView secret, const KeyringPrompt& prompt) override;
    std::optional<QByteArray> read(const KeyringItem& item, const KeyringPrompt& prompt) override;
};

} // namespace tessary
