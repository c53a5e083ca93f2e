// The protected store's two hot paths beside floors measured in the same run:
// - listing 1,000 items (with their 2,000 asset files in place for the sweep) beside listing the same
//   Items folder, reading every file and opening it with a bare AES-256-GCM pass of OpenSSL (floor);
// - saving a 3840 × 2160 screen capture beside the same image work done unsealed and unwritten: decoding,
//   re-encoding as PNG, decoding that PNG for a 640-pixel thumbnail and encoding the thumbnail (floor).
// The fastest pass of each kind is kept (milliseconds), so that other load on the machine does not decide
// the figures.
#include "DesktopPicture.h"

#include "core/common/Uuid.h"
#include "core/image/ImageCodec.h"
#include "core/protected/ProtectedAuthorization.h"
#include "core/protected/ProtectedStore.h"
#include "core/protected/ProtectedThumbnail.h"
#include "support/TemporaryFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

using namespace tessary;

namespace {

using Clock = std::chrono::steady_clock;
// Infinity is the starting value for a minimum, so the first timed pass always replaces it,
// however slow it was.
constexpr double kNone = std::numeric_limits<double>::infinity();

// The key is computed, not random, so the store in OpenStore and the bare floor in listing get the
// same 32 bytes, the length AES-256 takes. The sum wraps at a byte: i = 8 gives 235, i = 9 gives
// 264, which is stored as 8.
QByteArray benchKey()
{
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = char(i * 29 + 3);
    return key;
}

// Runs the pass once and lowers fastest only if this run beat it. A pass that throws leaves
// fastest as it was.
template <class Pass> void timeOnce(double& fastest, Pass&& pass)
{
    const auto started = Clock::now();
    pass();
    fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
}

// A bare AES-256-GCM opening of nonce | ciphertext | tag, as a caller of EVP writes it.
QByteArray bareOpen(const QByteArray& key, const QByteArray& label, const QByteArray& sealed)
{
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The 28 bytes are the 12-byte nonce in front and the 16-byte tag at the end, so 100 sealed
    // bytes hold 72 of ciphertext. The input must be at least 28 bytes long.
    const int length = int(sealed.size() - 28);
    QByteArray plaintext(length, Qt::Uninitialized);
    QByteArray tag = sealed.right(16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    // The order matters to GCM: key and nonce first, then the label as additional data (a null
    // output marks it as such), then the ciphertext, and the expected tag before the final call.
    // Only that final call checks the tag, so the plaintext must not be used until it has returned
    // 1.
    const bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()), in) == 1 &&
                    EVP_DecryptUpdate(context, nullptr, &written,
                                      reinterpret_cast<const unsigned char*>(label.constData()),
                                      int(label.size())) == 1 &&
                    EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &written,
                                      in + 12, length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(context, nullptr, &written) == 1;
    // Freed before the result is looked at, so the throwing path releases the context too.
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        throw std::runtime_error("bare AES-GCM opening failed");
    return plaintext;
}

// The folder is declared before the store because the store's path is built from it, and because
// members are destroyed in reverse: the store goes while its folder still exists.
struct OpenStore {
    test::TemporaryFolder folder;
    std::unique_ptr<ProtectedStore> store;
    std::shared_ptr<ProtectedAuthorization> token = std::make_shared<ProtectedAuthorization>();
    ProtectedConfiguration configuration;

    OpenStore()
        : store(std::make_unique<ProtectedStore>(folder.file("Protected")))
    {
        // The configuration is kept because the floor in listing needs it to rebuild each item's
        // additional data.
        configuration = store->prepareNewStore();
        store->open(benchKey(), token, true);
    }
};

void listing(benchmark::State& state)
{
    OpenStore opened;
    const int count = int(state.range(0));
    // QFile does not create missing folders, so the asset files below could not be opened without
    // this.
    QDir().mkpath(opened.folder.file("Protected/Assets"));
    for (int i = 0; i < count; ++i) {
        const QUuid assetID = QUuid::createUuid();
        const ProtectedBundle bundle{
            .metadata = {.id = QUuid::createUuid(),
                         .title = "Protected screenshot " + QString::number(i),
                         .createdAt = Timestamp::fromUnixSeconds(1'700'000'000 + i),
                         .width = 3840,
                         .height = 2160,
                         .tags = {"work", "invoice", "q" + QString::number(i % 4)},
                         .ocrText = QString("Recognised words of a typical screen. ").repeated(12),
                         .ocrState = "complete",
                         .notes = "A short note."},
            .assetID = assetID,
            .revisionID = QUuid::createUuid(),
        };
        opened.store->writeBundle(bundle, *opened.token);
        // Opening for writing is enough to create each file; they stay empty, two to an item.
        for (const bool thumbnail : {false, true}) {
            QFile asset(opened.store->assetURL(assetID, thumbnail));
            if (!asset.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write an asset file");
        }
    }
    const QString items = opened.folder.file("Protected/Items");
    const QByteArray key = benchKey();

    double list = kNone, floor = kNone;
    for (auto _ : state) {
        timeOnce(floor, [&] {
            qsizetype bytes = 0;
            for (const QString& name : QDir(items).entryList(QDir::Files)) {
                QFile file(items + "/" + name);
                if (!file.open(QIODevice::ReadOnly))
                    throw std::runtime_error("cannot read an item");
                // The name without its last seven characters is the item's id. The id goes into
                // the additional data, so a wrong one would make the opening fail.
                const QUuid id = Uuid::parse(QStringView(name).chopped(7));
                bytes +=
                    bareOpen(key,
                             protectedAdditionalData(opened.configuration, id, ProtectedPurpose::screenshot),
                             file.readAll())
                        .size();
            }
            benchmark::DoNotOptimize(bytes);
        });
        // Freeing the returned list falls inside the timed pass. The checks keep a listing that
        // dropped or failed to read items from passing as a fast one.
        timeOnce(list, [&] {
            const QList<ProtectedScreenshot> listed = opened.store->listScreenshots(*opened.token);
            if (listed.size() != count || opened.store->damagedItemCount() != 0)
                state.SkipWithError("the listing lost items");
        });
    }
    state.counters["floor_read_open_ms"] = floor;
    state.counters["list_ms"] = list;
    // A ratio of the two fastest passes: 12 ms against a floor of 8 ms gives 1.5.
    state.counters["list_vs_floor"] = list / floor;
}

void captureSave(benchmark::State& state)
{
    OpenStore opened;
    // Encoded once outside the loop, so drawing and first encoding the picture count in neither
    // figure.
    const QByteArray screen = ImageCodec::encodePNG(bench::desktopPicture(QSize(3840, 2160)));

    double save = kNone, floor = kNone;
    for (auto _ : state) {
        timeOnce(floor, [&] {
            const QByteArray png = ImageCodec::encodePNG(ImageCodec::decode(screen));
            const QImage thumbnail =
                protectedThumbnail(ImageCodec::decode(png), ProtectedStore::thumbnailPixelSize);
            const QByteArray thumbnailPng = ImageCodec::encodePNG(thumbnail);
            benchmark::DoNotOptimize(thumbnailPng.data());
        });
        timeOnce(save, [&] {
            const ProtectedScreenshot saved =
                opened.store->saveCapture(screen, *opened.token, std::nullopt, std::nullopt);
            if (saved.width != 3840)
                state.SkipWithError("the capture lost its size");
        });
    }
    state.counters["floor_image_work_ms"] = floor;
    state.counters["save_ms"] = save;
    state.counters["save_vs_floor"] = save / floor;
}

} // namespace

// The library's own time per iteration covers the floor and the store's pass together, so the
// counters are the figures to compare. The argument becomes state.range(0), the number of items.
BENCHMARK(listing)->Arg(1000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(captureSave)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
