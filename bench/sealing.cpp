// Sealing and opening one protected file's bytes (64 KiB, a thumbnail; 16 MiB, a large screenshot) beside
// floors measured in the same run. The floor is a bare AES-256-GCM pass of OpenSSL's EVP interface over the
// same bytes with the same label, with what any sealing must do besides: a random nonce for each seal, and a
// new buffer for the bytes it hands back (floor_*). A second, lower figure runs the bare pass into a buffer
// that already exists (warm_*), which no call that returns new bytes can match. Each kind runs in blocks of
// back-to-back passes so the allocator sees the same pattern for each, and the fastest pass of each kind is
// kept (microseconds), so that other load on the machine does not decide the figures.
#include "core/protected/ProtectedKey.h"
#include "core/protected/SealedFile.h"

#include <QByteArray>
#include <QUuid>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <limits>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

using namespace tessary;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 5;

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

unsigned char* writableBytesOf(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

// One bare encryption or decryption of in into out with a new context, as a caller of EVP writes it.
void bareGcm(bool encrypt, const QByteArray& key, const unsigned char* nonce, const QByteArray& label,
             const unsigned char* in, int length, unsigned char* out, unsigned char* tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    bool ok =
        EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, bytesOf(key), nonce, encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(context, nullptr, &written, bytesOf(label), int(label.size())) == 1 &&
        EVP_CipherUpdate(context, out, &written, in, length) == 1;
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
    ok = ok && EVP_CipherFinal_ex(context, out + length, &written) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        throw std::runtime_error("bare AES-GCM failed");
}

// Runs pass kBlock times and lowers fastest to its fastest run, in microseconds.
template <class Pass> void timeBlock(double& fastest, Pass&& pass)
{
    for (int n = 0; n < kBlock; ++n) {
        const auto started = Clock::now();
        pass();
        fastest =
            std::min(fastest, std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
}

void sealAndOpen(benchmark::State& state)
{
    const qsizetype size = qsizetype(state.range(0));
    QByteArray keyBytes(32, Qt::Uninitialized);
    QByteArray plaintext(size, Qt::Uninitialized);
    RAND_bytes(writableBytesOf(keyBytes), 32);
    RAND_bytes(writableBytesOf(plaintext), int(size));
    const ProtectedKey key(keyBytes);
    const ProtectedConfiguration store{.version = 1, .tessaryID = QUuid::createUuid()};
    const QByteArray label = protectedAdditionalData(store, QUuid::createUuid(), ProtectedPurpose::image);
    const QByteArray sealedOnce = sealProtected(plaintext, key, label);
    const unsigned char* sealedBytes = bytesOf(sealedOnce);
    QByteArray warmSealed(size + 28, Qt::Uninitialized);
    QByteArray warmOpened(size, Qt::Uninitialized);
    unsigned char tag[16];
    std::copy_n(sealedBytes + 12 + size, 16, tag);

    constexpr double kNone = std::numeric_limits<double>::infinity();
    double warmSeal = kNone, floorSeal = kNone, seal = kNone, warmOpen = kNone, floorOpen = kNone,
           open = kNone;
    for (auto _ : state) {
        timeBlock(warmSeal, [&] {
            unsigned char* out = writableBytesOf(warmSealed);
            RAND_bytes(out, 12);
            bareGcm(true, keyBytes, out, label, bytesOf(plaintext), int(size), out + 12, out + 12 + size);
            benchmark::DoNotOptimize(out);
        });
        timeBlock(floorSeal, [&] {
            QByteArray sealed(size + 28, Qt::Uninitialized);
            unsigned char* out = writableBytesOf(sealed);
            RAND_bytes(out, 12);
            bareGcm(true, keyBytes, out, label, bytesOf(plaintext), int(size), out + 12, out + 12 + size);
            benchmark::DoNotOptimize(out);
        });
        timeBlock(seal, [&] {
            QByteArray sealed = sealProtected(plaintext, key, label);
            benchmark::DoNotOptimize(sealed.data());
        });
        timeBlock(warmOpen, [&] {
            bareGcm(false, keyBytes, sealedBytes, label, sealedBytes + 12, int(size),
                    writableBytesOf(warmOpened), tag);
            benchmark::DoNotOptimize(warmOpened.data());
        });
        timeBlock(floorOpen, [&] {
            QByteArray opened(size, Qt::Uninitialized);
            bareGcm(false, keyBytes, sealedBytes, label, sealedBytes + 12, int(size), writableBytesOf(opened),
                    tag);
            benchmark::DoNotOptimize(opened.data());
        });
        timeBlock(open, [&] {
            QByteArray opened = openProtected(sealedOnce, key, label);
            benchmark::DoNotOptimize(opened.data());
            if (opened.size() != size)
                state.SkipWithError("the opening lost bytes");
        });
    }
    state.counters["warm_seal_us"] = warmSeal;
    state.counters["floor_seal_us"] = floorSeal;
    state.counters["seal_us"] = seal;
    state.counters["seal_vs_floor"] = seal / floorSeal;
    state.counters["warm_open_us"] = warmOpen;
    state.counters["floor_open_us"] = floorOpen;
    state.counters["open_us"] = open;
    state.counters["open_vs_floor"] = open / floorOpen;
}

} // namespace

BENCHMARK(sealAndOpen)->Arg(64 * 1024)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(sealAndOpen)->Arg(16 * 1024 * 1024)->Iterations(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
