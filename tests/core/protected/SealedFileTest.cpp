/*
 * Checks the label bound to sealed data, the byte layout, the errors for altered or short input,
 * the key holder and the reading of files from disk. sealProtected produces the bytes,
 * makeSealedBox splits them and openSealedBox verifies and decrypts. Those last two report
 * CipherError, while openProtected covers both steps and reports ProtectedError, so there is one
 * helper per error type. One test also opens the output with plain OpenSSL, so that a mistake
 * shared by sealing and opening cannot hide.
 */
#include "core/protected/SealedFile.h"
#include "core/protected/CipherError.h"
#include "core/protected/ProtectedError.h"
#include "core/protected/ProtectedKey.h"

#include "support/TemporaryFolder.h"

#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace tessary {
namespace {

const QUuid kStoreID = QUuid::fromString(u"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7");
const QUuid kOtherStoreID = QUuid::fromString(u"0F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7");
// Lower case here, while labels are expected in upper case, so the label test covers the
// conversion too.
const QUuid kSealedItemID = QUuid::fromString(u"0a1b2c3d-4e5f-4061-8273-9485a6b7c8d9");
const ProtectedConfiguration kSealingStore{.version = 1, .tessaryID = kStoreID};

QByteArray keyBytes(char seed)
{
    QByteArray bytes(32, '\0');
    // Steps of 13 wrap around at 256 without repeating within 32 bytes, so no two bytes of a key
    // are equal. Seeds 7 and 8 give keys that differ at every position.
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(seed + i * 13);
    return bytes;
}

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 31 alone would repeat every 256 bytes; mixing in i >> 8 sets neighbouring blocks apart.
    // Byte 0 is 0 and byte 256 is 1.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31) ^ (i >> 8));
    return bytes;
}

// ADD_FAILURE records the problem without ending the test, and the empty result then fails the
// caller's comparison with a code as well. Catching everything lets a table of cases run on.
template <class Work> std::optional<CipherError::Code> cipherErrorOf(Work&& work)
{
    try {
        work();
        ADD_FAILURE() << "did not fail";
    } catch (const CipherError& error) {
        return error.code();
    } catch (...) {
        ADD_FAILURE() << "threw something other than CipherError";
    }
    return std::nullopt;
}

template <class Work> std::optional<ProtectedError::Code> protectedFailureOf(Work&& work)
{
    try {
        work();
        ADD_FAILURE() << "did not fail";
    } catch (const ProtectedError& error) {
        return error.code();
    } catch (...) {
        ADD_FAILURE() << "threw something other than ProtectedError";
    }
    return std::nullopt;
}

// Opens nonce | ciphertext | tag with OpenSSL directly, apart from the code under test.
std::optional<QByteArray> openWithBareOpenSsl(const QByteArray& sealed, const QByteArray& key,
                                              const QByteArray& label)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.constData());
    // 28 is the 12-byte nonce plus the 16-byte tag. Shorter input would make the length negative,
    // so callers must pass at least that much.
    const int textLength = int(sealed.size() - 28);
    QByteArray plaintext(textLength, '\0');
    QByteArray tag = sealed.right(16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    // The order matters: key and nonce, then the label with no output buffer so that it is only
    // authenticated, then the ciphertext, then the expected tag, which the final call checks. No
    // nonce length is set because 12 bytes is the GCM default. A failed step skips the rest, and
    // the context is freed either way.
    bool opened = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                                     reinterpret_cast<const unsigned char*>(key.constData()), bytes) == 1 &&
                  EVP_DecryptUpdate(context, nullptr, &length,
                                    reinterpret_cast<const unsigned char*>(label.constData()),
                                    int(label.size())) == 1 &&
                  EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                                    bytes + 12, textLength) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(context, nullptr, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    return opened ? std::optional(plaintext) : std::nullopt;
}

TEST(SealedFile, TheLabelNamesTheTagVersionStoreSubjectAndPurpose)
{
    const QByteArray itemLabel =
        protectedAdditionalData(kSealingStore, kSealedItemID, ProtectedPurpose::screenshot);
    EXPECT_EQ(itemLabel, QByteArray("tessary-protect|1|6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7|"
                                    "0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9|screenshot"));
    // 15 for the tag, 1 for the version, two UUIDs of 36, 10 for the purpose and 4 separators.
    EXPECT_EQ(itemLabel.size(), 102);

    // The key check belongs to no item, so the store's own ID serves as the subject too.
    EXPECT_TRUE(
        protectedAdditionalData(kSealingStore, kStoreID, ProtectedPurpose::keyCheck)
            .endsWith(
                "|6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7|6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7|key-check"));
    EXPECT_TRUE(
        protectedAdditionalData(kSealingStore, kSealedItemID, ProtectedPurpose::image).endsWith("|image"));
    EXPECT_TRUE(protectedAdditionalData(kSealingStore, kSealedItemID, ProtectedPurpose::thumbnail)
                    .endsWith("|thumbnail"));
    EXPECT_TRUE(protectedAdditionalData({.version = 12, .tessaryID = kStoreID}, kSealedItemID,
                                        ProtectedPurpose::image)
                    .startsWith("tessary-protect|12|"));
}

TEST(SealedFile, ASealedFileIsNonceCiphertextAndTagExactly28BytesLonger)
{
    const ProtectedKey key(keyBytes(3));
    const QByteArray label =
        protectedAdditionalData(kSealingStore, kSealedItemID, ProtectedPurpose::screenshot);
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(1000), qsizetype(65536 + 7)}) {
        SCOPED_TRACE(size);
        const QByteArray plaintext = patterned(size);
        const QByteArray sealed = sealProtected(plaintext, key, label);
        EXPECT_EQ(sealed.size(), size + 28);
        EXPECT_EQ(openWithBareOpenSsl(sealed, keyBytes(3), label), plaintext);
        EXPECT_EQ(openSealedBox(makeSealedBox(sealed), key, label), plaintext);
        // Every sealing draws a new nonce.
        EXPECT_NE(sealProtected(plaintext, key, label).first(12), sealed.first(12));
    }
}

TEST(SealedFile, ABoxNeedsRoomForNonceAndTag)
{
    EXPECT_EQ(cipherErrorOf([] { makeSealedBox(QByteArray(27, 'x')); }),
              CipherError::Code::incorrectParameterSize);
    EXPECT_EQ(cipherErrorOf([] { makeSealedBox({}); }), CipherError::Code::incorrectParameterSize);
    const QByteArray smallest = patterned(28);
    // Splitting checks the length only. These 28 bytes were never sealed, yet they divide into 12
    // for the nonce, none for the ciphertext and 16 for the tag.
    const SealedBox box = makeSealedBox(smallest);
    EXPECT_EQ(box.nonce(), smallest.first(12));
    EXPECT_TRUE(box.ciphertext().isEmpty());
    EXPECT_EQ(box.tag(), smallest.last(16));
    const QByteArray larger = patterned(40);
    EXPECT_EQ(makeSealedBox(larger).ciphertext(), larger.sliced(12, 12));

    const ProtectedKey key(keyBytes(5));
    const QByteArray label = protectedAdditionalData(kSealingStore, kStoreID, ProtectedPurpose::keyCheck);
    const QByteArray empty = sealProtected({}, key, label);
    ASSERT_EQ(empty.size(), 28);
    EXPECT_EQ(openProtected(empty, key, label), QByteArray());
    // openProtected reports a size error as invalidStore, so its callers see one code for short
    // and for altered input.
    EXPECT_EQ(protectedFailureOf([&] { openProtected(empty.first(27), key, label); }),
              ProtectedError::Code::invalidStore);
}

TEST(SealedFile, AnyChangeOfBytesKeyOrLabelFailsTheOpening)
{
    const ProtectedKey key(keyBytes(7));
    const QByteArray plaintext = patterned(500);
    const QByteArray imageLabel =
        protectedAdditionalData(kSealingStore, kSealedItemID, ProtectedPurpose::image);
    const QByteArray sealed = sealProtected(plaintext, key, imageLabel);
    // Without this the cases below would prove little, as they would also fail if nothing ever
    // opened.
    ASSERT_EQ(openProtected(sealed, key, imageLabel), plaintext);

    const auto flipped = [&](qsizetype at) {
        QByteArray bytes = sealed;
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    // Each case departs from the working call in one of bytes, label or key. The sealed output is
    // 528 bytes, so index 262 falls in the ciphertext and 527 in the tag. With one byte cut off
    // there is still enough to split, and the shifted tag fails authentication, not the size
    // check.
    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray label;
        QByteArray key;
    } cases[] = {
        {"a nonce byte", flipped(0), imageLabel, keyBytes(7)},
        {"a ciphertext byte", flipped(12 + 250), imageLabel, keyBytes(7)},
        {"a tag byte", flipped(sealed.size() - 1), imageLabel, keyBytes(7)},
        {"one byte cut off", sealed.chopped(1), imageLabel, keyBytes(7)},
        {"another subject", sealed, protectedAdditionalData(kSealingStore, kStoreID, ProtectedPurpose::image),
         keyBytes(7)},
        {"the thumbnail of the same asset", sealed,
         protectedAdditionalData(kSealingStore, kSealedItemID, ProtectedPurpose::thumbnail), keyBytes(7)},
        {"another store with the same key", sealed,
         protectedAdditionalData({.version = 1, .tessaryID = kOtherStoreID}, kSealedItemID,
                                 ProtectedPurpose::image),
         keyBytes(7)},
        {"another version", sealed,
         protectedAdditionalData({.version = 2, .tessaryID = kStoreID}, kSealedItemID,
                                 ProtectedPurpose::image),
         keyBytes(7)},
        {"another key", sealed, imageLabel, keyBytes(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProtectedKey caseKey(c.key);
        EXPECT_EQ(cipherErrorOf([&] { openSealedBox(makeSealedBox(c.bytes), caseKey, c.label); }),
                  CipherError::Code::authenticationFailure);
        EXPECT_EQ(protectedFailureOf([&] { openProtected(c.bytes, caseKey, c.label); }),
                  ProtectedError::Code::invalidStore);
    }
}

TEST(ProtectedKey, HoldsExactly32BytesAndWipesTheOnesItGivesUp)
{
    for (const qsizetype size : {0, 16, 31, 33, 64}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(protectedFailureOf([&] { ProtectedKey key(QByteArray(size, 'k')); }),
                  ProtectedError::Code::missingKey);
    }
    ProtectedKey first(keyBytes(9));
    // Moving hands the bytes to second and zeroes those in first. data() on the moved-from key
    // must still point at 32 readable bytes for the last check.
    const ProtectedKey second(std::move(first));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(second.data()), 32), keyBytes(9));
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from key must hold nothing of the secret.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first.data()), 32), QByteArray(32, '\0'));
}

TEST(SealedFileReading, ReadsRegularFilesAndRefusesWhatCannotBeVerified)
{
    test::TemporaryFolder folder;
    const QByteArray contents = patterned(100);
    {
        QFile file(folder.file("item.sealed"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    EXPECT_EQ(readSealedFile(folder.file("item.sealed")), contents);
    // Absence is an ordinary answer, not an error: the caller gets an empty optional.
    EXPECT_EQ(readSealedFile(folder.file("absent.sealed")), std::nullopt);

    // The target is the good file read above, so the refusal is for the link itself.
    test::symlink(folder.file("item.sealed"), folder.file("linked.sealed"));
    test::symlink(QStringLiteral("/dev/urandom"), folder.file("endless.sealed"));
    // Sparse: one byte over the limit without writing it.
    {
        QFile file(folder.file("huge.sealed"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(::ftruncate(file.handle(), SealedFormat::kMaximumBytes + 1), 0);
    }
    for (const char* name : {"linked.sealed", "endless.sealed", "huge.sealed"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(protectedFailureOf([&] { readSealedFile(folder.file(name)); }),
                  ProtectedError::Code::invalidStore);
    }
    // A device reached without a link. Reading it has no end, so it must be refused without
    // waiting for the end of the file.
    EXPECT_EQ(protectedFailureOf([] { readSealedFile(QStringLiteral("/dev/zero")); }),
              ProtectedError::Code::invalidStore);
}

} // namespace
} // namespace tessary
