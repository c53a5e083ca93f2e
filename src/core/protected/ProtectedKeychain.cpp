/*
 * Creates, finds and reads a store's key through the keyring it is given. Each operation addresses
 * the item by the same baseQuery(), and the keyring's own errors leave askKeyring() as Failure
 * statuses. createKey() ends with probe() and readKey() starts with it, so neither succeeds when
 * the probe finds a key that opens without a prompt. Local buffers holding key bytes are
 * overwritten on every way out.
 */
#include "core/protected/ProtectedKeychain.h"

#include "core/common/Uuid.h"
#include "core/protected/ProtectedError.h"

#include <QScopeGuard>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace tessary {

namespace {

// The keyring's own refusals, told in the statuses the rest of the protected area knows.
template <class Call> decltype(auto) askKeyring(Call&& call)
{
    // Only KeyringError is translated; an exception of another type leaves unchanged.
    try {
        // Returning the call's result also works for a call that returns nothing, as in
        // createKey().
        return call();
    } catch (const KeyringError& error) {
        switch (error.code()) {
        case KeyringError::Code::noService:
            throw ProtectedKeychain::Failure(ProtectedKeychain::Failure::kMissingEntitlement);
        case KeyringError::Code::unguarded:
            throw ProtectedKeychain::Failure(ProtectedKeychain::Failure::kAuthFailed);
        case KeyringError::Code::failed:
            break;
        }
        throw ProtectedKeychain::Failure(ProtectedKeychain::Failure::kNotAvailable);
    }
}

} // namespace

ProtectedKeychain::Failure::Failure(std::int32_t status)
    : Error(errorDescription(status))
    , m_status(status)
{}

QString ProtectedKeychain::Failure::errorDescription(std::int32_t status)
{
    switch (status) {
    case kItemNotFound:
        return ProtectedError::messageFor(ProtectedError::Code::missingKey);
    case kMissingEntitlement:
        return QStringLiteral("This session has no keyring service. Protected is unavailable until a Secret "
                              "Service keyring such as GNOME Keyring is running.");
    // kNotAvailable and kAuthFailed both end here, so the number in the text is what tells them
    // apart.
    default:
        return QStringLiteral("Protected keyring access failed (%1). No protected screenshot was captured or "
                              "copied.")
            .arg(status);
    }
}

KeyringItem ProtectedKeychain::baseQuery(const QUuid& tessaryID)
{
    const QString account = Uuid::text(tessaryID);
    return KeyringItem{
        .collection = QString::fromLatin1(kCollection),
        .attributes = {{QStringLiteral("service"), QString::fromLatin1(kService)},
                       {QStringLiteral("account"), account}},
        .label = QStringLiteral("Tessary Protected key ") + account,
    };
}

void ProtectedKeychain::probe(Keyring& keyring, const QUuid& tessaryID)
{
    const Keyring::Presence presence = askKeyring([&] { return keyring.probe(baseQuery(tessaryID)); });
    switch (presence) {
    case Keyring::Presence::guarded:
        return;
    case Keyring::Presence::unguarded:
        throw Failure(Failure::kAuthFailed);
    case Keyring::Presence::missing:
        break;
    }
    throw Failure(Failure::kItemNotFound);
}

void ProtectedKeychain::createKey(Keyring& keyring, const QUuid& tessaryID, const KeyringPrompt& prompt)
{
    std::array<unsigned char, ProtectedKey::kSize> key{};
    // Set before the bytes are drawn, so they are also overwritten when the keyring or the probe
    // throws.
    const auto wipe = qScopeGuard([&] { OPENSSL_cleanse(key.data(), key.size()); });
    // RAND_bytes answers 1 on success; after any other answer the buffer is not fit to be a key,
    // and nothing is stored.
    if (RAND_bytes(key.data(), int(key.size())) != 1)
        throw Failure(Failure::kNotAvailable);
    askKeyring([&] {
        keyring.create(baseQuery(tessaryID),
                       QByteArrayView(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())),
                       prompt);
    });
    // The probe follows the create call, so a failure here does not mean that nothing was stored.
    probe(keyring, tessaryID);
}

ProtectedKey ProtectedKeychain::readKey(Keyring& keyring, const QUuid& tessaryID, const KeyringPrompt& prompt)
{
    // Refuses a missing or unguarded key before any prompt appears.
    probe(keyring, tessaryID);
    std::optional<QByteArray> stored = askKeyring([&] { return keyring.read(baseQuery(tessaryID), prompt); });
    // The item can disappear between the probe and the read, so an empty answer is still possible
    // and counts as a missing key.
    if (!stored)
        throw Failure(Failure::kItemNotFound);
    // Runs after the return value is built, when ProtectedKey has its own copy of the bytes, and
    // also when its constructor throws for a wrong length.
    const auto wipe = qScopeGuard([&] { OPENSSL_cleanse(stored->data(), size_t(stored->size())); });
    return ProtectedKey(*stored);
}

} // namespace tessary
