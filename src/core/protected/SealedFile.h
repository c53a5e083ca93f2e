#pragma once

#include "core/protected/ProtectedConfiguration.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary {

class ProtectedKey;

// What a sealed file holds; part of its label, so a file never opens as another kind.
enum class ProtectedPurpose : std::uint8_t { keyCheck, screenshot, image, thumbnail };

// The fixed texts of the sealed format. Both are part of every existing store and never change.
namespace SealedFormat {
// Opens every label: marks a file as this system's.
inline constexpr std::string_view kTag = "tessary-protect";
// Sealed into "key-check.sealed" at set-up; opening it to this text proves a key belongs to the store.
inline constexpr std::string_view kKeyCheckText = "TESSARY PROTECTED STORE KEY CHECK";
static_assert(kTag.size() == 15 && kKeyCheckText.size() == 33);

// The largest sealed file the store reads, and the largest item record it writes.
inline constexpr qint64 kMaximumBytes = 256'000'000;
} // namespace SealedFormat

// The label authenticated with a sealed file: tag|version|store id|subject id|purpose word, UUIDs in
// upper-case canonical text. It binds the file to its store, its subject and its kind.
QByteArray protectedAdditionalData(const ProtectedConfiguration& configuration, const QUuid& subject,
                                   ProtectedPurpose purpose);

// The combined bytes of a sealed file split into their parts, sharing the bytes.
class SealedBox {
public:
    QByteArrayView nonce() const;
    QByteArrayView ciphertext() const;
    QByteArrayView tag() const;
    const QByteArray& combined() const { return m_combined; }

private:
    friend SealedBox makeSealedBox(QByteArray combined);
    explicit SealedBox(QByteArray combined)
        : m_combined(std::move(combined))
    {}

    QByteArray m_combined;
};

// Fewer than 28 bytes fail with CipherError incorrectParameterSize; otherwise the first 12 are the nonce,
// the last 16 the tag and the rest the ciphertext.
SealedBox makeSealedBox(QByteArray combined);

// AES-256-GCM under a fresh random nonce, as nonce | ciphertext | tag: exactly 28 bytes more than
// plaintext. A failure of the cipher itself passes on as CipherError.
QByteArray sealProtected(QByteArrayView plaintext, const ProtectedKey& key, QByteArrayView additionalData);
// The plaintext, or CipherError authenticationFailure for a wrong key, label or changed byte.
QByteArray openSealedBox(const SealedBox& box, const ProtectedKey& key, QByteArrayView additionalData);
// The store's opening of a sealed file's bytes: any failure to parse or open is ProtectedError
// invalidStore.
QByteArray openProtected(QByteArray sealed, const ProtectedKey& key, QByteArrayView additionalData);

// The one reader of sealed files: nullopt when nothing is at path. A symbolic link, anything but a regular
// file, or a file over kMaximumBytes (or of unknown size) is unverifiable, ProtectedError invalidStore, and
// is never read to its end. Other failures to read are SystemErrors.
std::optional<QByteArray> readSealedFile(const QString& path);

} // namespace tessary
