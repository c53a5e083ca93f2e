#pragma once

#include "core/protected/ProtectedKey.h"
#include "platform/Keyring.h"
#include "platform/common/Error.h"

#include <QString>
#include <QUuid>
#include <cstdint>

namespace tessary {

// The key of a protected store in the keyring: 32 random bytes, one item per store, in a collection of its
// own that stays locked, so that reading the key needs the keyring's password each time. Holds no state.
// Every call blocks (reading and creating for as long as the keyring's prompt is up), so none runs on the
// main thread.
class ProtectedKeychain {
public:
    // A refusal of the keyring, by its status; CancelledError stands for the user's dismissal instead.
    class Failure : public Error {
    public:
        static constexpr std::int32_t kNotAvailable = -25291;
        static constexpr std::int32_t kAuthFailed = -25293;
        static constexpr std::int32_t kItemNotFound = -25300;
        // The session has no keyring service.
        static constexpr std::int32_t kMissingEntitlement = -34018;

        explicit Failure(std::int32_t status);

        std::int32_t status() const noexcept { return m_status; }
        static QString errorDescription(std::int32_t status);

    private:
        std::int32_t m_status;
    };

    static constexpr const char* kService = "com.orlenby.Tessary.protected-v1";
    static constexpr const char* kCollection = "Tessary Protected";

    // The item of the store's key: service, the upper-case store id as account, and its own collection.
    static KeyringItem baseQuery(const QUuid& tessaryID);

    // Succeeds when the key is there and only the keyring's prompt opens it; shows nothing. Throws Failure:
    // kItemNotFound when there is none, kAuthFailed when it can be read without that prompt.
    static void probe(Keyring& keyring, const QUuid& tessaryID);

    // Stores a new random key unless the store has one already (which stays), then probes. The keyring may
    // ask for the new collection's password through prompt.
    static void createKey(Keyring& keyring, const QUuid& tessaryID, const KeyringPrompt& prompt);

    // Probes, then reads the key through the keyring's prompt, which prompt can dismiss (CancelledError, as
    // the user's own dismissal). A stored value of any length but 32 bytes is ProtectedError missingKey.
    static ProtectedKey readKey(Keyring& keyring, const QUuid& tessaryID, const KeyringPrompt& prompt);
};

} // namespace tessary
