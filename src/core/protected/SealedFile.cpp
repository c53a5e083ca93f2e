/*
 * Reads, seals and opens the store's encrypted files. Opening passes the bytes through a size
 * check, splits them into nonce, ciphertext and tag, and gives these to AES-GCM together with a
 * label. The label is authenticated but not stored in the file, so the same configuration, subject
 * and purpose must be supplied for opening as for sealing.
 */
#include "core/protected/SealedFile.h"

#include "core/common/Uuid.h"
#include "core/protected/AesGcm.h"
#include "core/protected/CipherError.h"
#include "core/protected/ProtectedError.h"
#include "platform/posix/BoundedFileRead.h"

namespace tessary {
namespace {

// These words go into the label of files already sealed; changing one would make those files fail
// to open.
QByteArrayView purposeWord(ProtectedPurpose purpose)
{
    switch (purpose) {
    case ProtectedPurpose::keyCheck:
        return "key-check";
    case ProtectedPurpose::screenshot:
        return "screenshot";
    case ProtectedPurpose::image:
        return "image";
    case ProtectedPurpose::thumbnail:
        return "thumbnail";
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace

QByteArray protectedAdditionalData(const ProtectedConfiguration& configuration, const QUuid& subject,
                                   ProtectedPurpose purpose)
{
    QByteArray label;
    label.reserve(128);
    label.append(SealedFormat::kTag.data(), qsizetype(SealedFormat::kTag.size()));
    label.append('|').append(QByteArray::number(configuration.version));
    label.append('|').append(Uuid::text(configuration.tessaryID).toLatin1());
    label.append('|').append(Uuid::text(subject).toLatin1());
    label.append('|').append(purposeWord(purpose));
    return label;
}

// This view and the two below point into m_combined, so the box must outlive them.
QByteArrayView SealedBox::nonce() const
{
    return QByteArrayView(m_combined).first(AesGcm::kNonceSize);
}

QByteArrayView SealedBox::ciphertext() const
{
    // Starts after the nonce and leaves out nonce and tag: of 100 bytes, the 72 from offset 12.
    // The length cannot be negative, because makeSealedBox refuses anything shorter than the
    // overhead.
    return QByteArrayView(m_combined).sliced(AesGcm::kNonceSize, m_combined.size() - AesGcm::kOverhead);
}

QByteArrayView SealedBox::tag() const
{
    return QByteArrayView(m_combined).last(AesGcm::kTagSize);
}

SealedBox makeSealedBox(QByteArray combined)
{
    if (combined.size() < AesGcm::kOverhead)
        throw CipherError(CipherError::Code::incorrectParameterSize);
    return SealedBox(std::move(combined));
}

QByteArray sealProtected(QByteArrayView plaintext, const ProtectedKey& key, QByteArrayView additionalData)
{
    return AesGcm::seal(plaintext, key, additionalData);
}

QByteArray openSealedBox(const SealedBox& box, const ProtectedKey& key, QByteArrayView additionalData)
{
    return AesGcm::open(box.nonce(), box.ciphertext(), box.tag(), key, additionalData);
}

QByteArray openProtected(QByteArray sealed, const ProtectedKey& key, QByteArrayView additionalData)
{
    try {
        // Splitting happens inside the try as well, so a file that is too short is reported just
        // like a wrong key or a changed byte.
        return openSealedBox(makeSealedBox(std::move(sealed)), key, additionalData);
    } catch (const CipherError&) {
        throw ProtectedError(ProtectedError::Code::invalidStore);
    }
}

std::optional<QByteArray> readSealedFile(const QString& path)
{
    BoundedFileRead read = BoundedFileRead::fromPath(path, SealedFormat::kMaximumBytes);
    switch (read.outcome) {
    case BoundedFileRead::Outcome::read:
        return std::move(read.bytes);
    case BoundedFileRead::Outcome::missing:
        return std::nullopt;
    case BoundedFileRead::Outcome::notRegularFile:
    case BoundedFileRead::Outcome::tooLarge:
        break;
    }
    throw ProtectedError(ProtectedError::Code::invalidStore);
}

} // namespace tessary
