// Ingest throughput of the image store against the floor of the same work done by hand:
// read, one full decode with libpng, SHA-256, write with fsync of file and folder, and one SQLite
// insert per file in WAL mode.
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <png.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace tessary;

namespace {

constexpr int kCaptures = 1000;
constexpr int kDistinctImages = 16;

// Screenshot-like PNGs of about 500 KB: flat panels, text-like strokes and a photo-like noisy area.
std::vector<QByteArray> makeScreenshots()
{
    std::vector<QByteArray> images;
    QRandomGenerator random(42);
    for (int n = 0; n < kDistinctImages; ++n) {
        QImage image(1440, 900, QImage::Format_RGB32);
        image.fill(QColor(236, 236, 240));
        for (int y = 40; y < 900; y += 18)
            for (int x = 20; x < 900; x += 9 + int(random.bounded(6)))
                image.setPixel(x, y + int(random.bounded(10)), qRgb(20, 20, 20));
        for (int y = 260; y < 760; ++y)
            for (int x = 950; x < 1400; ++x)
                image.setPixel(x, y, qRgb(int(random.bounded(256)), 100 + int(random.bounded(40)), 180));
        images.push_back(ImageCodec::encodePNG(image));
    }
    return images;
}

void fsyncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
}

// The floor: the unavoidable work of storing one capture durably.
void floorIngest(const QString& folder)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(folder + "/floor.sqlite").constData(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                 "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT, sha256 TEXT, width INT, height INT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO files(path, sha256, width, height) VALUES (?, ?, ?, ?)", -1, &insert,
                       nullptr);
    QDir().mkpath(folder + "/floor");
    for (int i = 0; i < kCaptures; ++i) {
        const QString source = folder + QStringLiteral("/source-%1.png").arg(i % kDistinctImages);
        QFile in(source);
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, bytes.constData(), size_t(bytes.size()));
        image.format = PNG_FORMAT_RGBA;
        std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        const QString digest = sha256Hex(bytes);

        const QString target = folder + QStringLiteral("/floor/%1.png").arg(i);
        const int fd =
            ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.constData(), size_t(bytes.size())));
        ::fsync(fd);
        ::close(fd);
        fsyncPath(folder + "/floor", O_RDONLY | O_DIRECTORY);

        const QByteArray path = target.toUtf8(), digestUtf8 = digest.toUtf8();
        sqlite3_bind_text(insert, 1, path.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, digestUtf8.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, int(image.width));
        sqlite3_bind_int(insert, 4, int(image.height));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

void storeIngest(const QString& folder)
{
    ImageStore store(folder + "/Library");
    store.prepare();
    for (int i = 0; i < kCaptures; ++i) {
        QFile in(folder + QStringLiteral("/source-%1.png").arg(i % kDistinctImages));
        in.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(
            store.saveImage(in.readAll(), "png", Timestamp::fromUnixSeconds(1715000000 + i), std::nullopt));
    }
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IngestThousandScreenshots(benchmark::State& state)
{
    const std::vector<QByteArray> images = makeScreenshots();
    qint64 totalBytes = 0;
    for (const QByteArray& image : images)
        totalBytes += image.size();
    for (auto _ : state) {
        QTemporaryDir folder;
        for (int n = 0; n < kDistinctImages; ++n) {
            QFile out(folder.filePath(QStringLiteral("source-%1.png").arg(n)));
            out.open(QIODevice::WriteOnly);
            out.write(images[size_t(n)]);
        }
        const double floor = seconds([&] { floorIngest(folder.path()); });
        const double store = seconds([&] { storeIngest(folder.path()); });
        state.SetIterationTime(store);
        state.counters["captures_per_s"] = kCaptures / store;
        state.counters["floor_captures_per_s"] = kCaptures / floor;
        state.counters["ratio_to_floor"] = store / floor;
        state.counters["mean_png_KB"] = double(totalBytes) / kDistinctImages / 1024.0;
    }
}
BENCHMARK(BM_IngestThousandScreenshots)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
