// Backing up a library of 2,000 images of about half a megabyte each (about 1 GB), beside its floor
// measured in the same run on the same files: a plain `cp -r` of the library's folders followed by
// `sha256sum` of every copy twice, since the backup reads each copy twice (its copy check and the final
// verification). The backup does more than the floor on purpose: it copies the database online, lists
// the files from that copy, flushes every file and folder to disk, and checks the database.
#include "BenchRows.h"
#include "core/image/FileDigest.h"
#include "core/library/IngestManifest.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <unistd.h>

using namespace tessary;

namespace {

constexpr int kImages = 2000;
constexpr qsizetype kImageBytes = 500'000;

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Library {
    QTemporaryDir folder;
    std::unique_ptr<ImageStore> store;
    QString root() const { return folder.path() + QStringLiteral("/Library"); }
};

// Built once per run: distinct, incompressible files with their real digests, rows straight into the
// database in one transaction.
Library& library()
{
    static const std::unique_ptr<Library> library = [] {
        auto opened = std::make_unique<Library>();
        opened->store = std::make_unique<ImageStore>(opened->root());
        QByteArray noise(4 * kImageBytes, Qt::Uninitialized);
        QRandomGenerator generator(2024);
        generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        for (int month = 1; month <= 12; ++month)
            QDir().mkpath(opened->root() +
                          QStringLiteral("/Originals/2024/%1").arg(month, 2, 10, QLatin1Char('0')));

        const auto started = Clock::now();
        opened->store->prepare().database().write([&](SqliteConnection& connection) {
            for (int i = 0; i < kImages; ++i) {
                IngestManifest manifest = bench::benchManifest(i);
                const QByteArray bytes =
                    manifest.id.toLatin1() + noise.mid((i * 7919) % (3 * kImageBytes), kImageBytes);
                manifest.sha256 = sha256Hex(bytes);
                ScreenshotRepository::insertIngestedImage(connection, manifest);
                QFile file(opened->root() + QLatin1Char('/') + manifest.relativePath);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                    throw std::runtime_error("could not write a library file");
            }
            connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'complete' WHERE state = 'pending'"));
        });
        ::sync();
        fprintf(stderr, "built %d images in %.1f s\n", kImages,
                millisecondsBetween(started, Clock::now()) / 1000);
        return opened;
    }();
    return *library;
}

void runShell(const QString& script)
{
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), script}) != 0)
        throw std::runtime_error("shell step failed: " + script.toStdString());
}

void backupLibrary(benchmark::State& state)
{
    Library& lib = library();
    const QString floorCopy = lib.folder.path() + QStringLiteral("/FloorCopy");
    const QString destination = lib.folder.path() + QStringLiteral("/Backups/Backup");
    double floor = 0, backup = 0;
    for (auto _ : state) {
        const auto floorStarted = Clock::now();
        runShell(QStringLiteral("cp -r '%1/Originals' '%2' && find '%2' -type f -print0 | xargs -0 sha256sum "
                                ">/dev/null && find '%2' -type f -print0 | xargs -0 sha256sum >/dev/null")
                     .arg(lib.root(), floorCopy));
        floor += millisecondsBetween(floorStarted, Clock::now());
        runShell(QStringLiteral("rm -rf '%1' && sync").arg(floorCopy));

        const auto started = Clock::now();
        lib.store->backup(destination);
        const auto finished = Clock::now();
        backup += millisecondsBetween(started, finished);
        state.SetIterationTime(std::chrono::duration<double>(finished - started).count());
        runShell(QStringLiteral("rm -rf '%1' && sync").arg(destination));
    }
    const double n = double(state.iterations());
    state.counters["backup_ms"] = backup / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["ratio"] = backup / floor;
}

} // namespace

BENCHMARK(backupLibrary)
    ->Name("Backup/2000images")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
