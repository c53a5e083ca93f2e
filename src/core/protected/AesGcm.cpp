/*
 * Encrypts and decrypts whole buffers with AES-256-GCM through OpenSSL's EVP interface. Sealing
 * returns nonce, ciphertext and tag in one array, while opening takes the three as separate views.
 * Both follow the same order on a context of their own: key and nonce, additional data, text, then
 * the tag. The additional data is authenticated but not stored in the result, so opening needs the
 * same bytes that sealing was given. Only the fetched cipher is kept between calls.
 */
#include "core/protected/AesGcm.h"

#include "core/protected/CipherError.h"
#include "core/protected/ProtectedKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace tessary::AesGcm {
namespace {

struct ContextFree {
    // Freeing also clears the key schedule the context holds.
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Fetched once: an implicit fetch at every initialisation costs a provider look-up each time.
const EVP_CIPHER* cipher()
{
    static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (fetched == nullptr)
        throw CipherError(CipherError::Code::cipherFailure);
    return fetched;
}

Context newContext()
{
    Context context(EVP_CIPHER_CTX_new());
    if (!context)
        throw CipherError(CipherError::Code::cipherFailure);
    return context;
}

const unsigned char* bytesOf(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

// Feeds additional data (out null) or text through the cipher in pieces an int can count.
template <class Update> bool update(Update&& step, unsigned char* out, QByteArrayView in)
{
    // EVP counts lengths in int, so 2.5 GiB goes through as pieces of 1, 1 and 0.5 GiB. Empty
    // input makes no call and succeeds.
    constexpr qsizetype kPiece = qsizetype(1) << 30;
    for (qsizetype done = 0; done < in.size();) {
        const int length = int(std::min(kPiece, in.size() - done));
        int written = 0;
        // A null output is how EVP recognises additional data, so no offset may be added to it.
        if (step(out ? out + done : nullptr, &written, bytesOf(in) + done, length) != 1)
            return false;
        done += length;
    }
    return true;
}

} // namespace

QByteArray seal(QByteArrayView plaintext, const ProtectedKey& key, QByteArrayView additionalData)
{
    // For 100 bytes of plaintext the array has 128: the nonce at 0, the ciphertext at 12 and the
    // tag at 112.
    QByteArray sealed(kOverhead + plaintext.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    unsigned char* ciphertext = nonce + kNonceSize;
    unsigned char* tag = ciphertext + plaintext.size();
    // GCM loses both secrecy and authenticity when a nonce repeats under one key, so each message
    // draws its own.
    if (RAND_bytes(nonce, int(kNonceSize)) != 1)
        throw CipherError(CipherError::Code::cipherFailure);

    const Context context = newContext();
    EVP_CIPHER_CTX* const ctx = context.get();
    const auto encrypt = [ctx](unsigned char* out, int* written, const unsigned char* in, int length) {
        return EVP_EncryptUpdate(ctx, out, written, in, length);
    };
    int finalLength = 0;
    // GCM takes additional data before any text, and the tag exists only after the final call.
    // That call writes no bytes in this mode, so passing the tag's address as its output is
    // harmless.
    if (EVP_EncryptInit_ex2(ctx, cipher(), key.data(), nonce, nullptr) != 1 ||
        !update(encrypt, nullptr, additionalData) || !update(encrypt, ciphertext, plaintext) ||
        EVP_EncryptFinal_ex(ctx, tag, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) != 1)
        throw CipherError(CipherError::Code::cipherFailure);
    return sealed;
}

QByteArray open(QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag, const ProtectedKey& key,
                QByteArrayView additionalData)
{
    // The sizes are checked first because the code below reads exactly 12 and 16 bytes without
    // consulting the views again.
    if (nonce.size() != kNonceSize || tag.size() != kTagSize)
        throw CipherError(CipherError::Code::incorrectParameterSize);
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());

    const Context context = newContext();
    EVP_CIPHER_CTX* const ctx = context.get();
    const auto decrypt = [ctx](unsigned char* to, int* written, const unsigned char* in, int length) {
        return EVP_DecryptUpdate(ctx, to, written, in, length);
    };
    // The control call takes a non-const pointer, so it gets a copy of the tag.
    unsigned char expected[kTagSize];
    std::copy_n(bytesOf(tag), kTagSize, expected);
    if (EVP_DecryptInit_ex2(ctx, cipher(), key.data(), bytesOf(nonce), nullptr) != 1 ||
        !update(decrypt, nullptr, additionalData) || !update(decrypt, out, ciphertext) ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(kTagSize), expected) != 1)
        throw CipherError(CipherError::Code::cipherFailure);
    int finalLength = 0;
    // The tag is compared only here; until this succeeds, the decrypted bytes are unverified.
    if (EVP_DecryptFinal_ex(ctx, out + ciphertext.size(), &finalLength) != 1) {
        // Text that failed authentication is never handed out, and not left in freed memory either.
        OPENSSL_cleanse(plaintext.data(), size_t(plaintext.size()));
        throw CipherError(CipherError::Code::authenticationFailure);
    }
    return plaintext;
}

} // namespace tessary::AesGcm
