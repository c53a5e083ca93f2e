// Ingest throughput of the image store against the floor of the same work done by hand: read, one
// full decode with libpng (as the store decodes every capture once), SHA-256, write with a flush of the
// file and of its folder, and one SQLite insert committed in WAL mode with synchronous FULL (a third
// flush). Flushes are counted for both, since this machine's flush (~50 µs) hides what a real disk
// (2-5 ms) would show. Then the crafted-file set: damaged or lying image files the store must refuse,
// with the slowest refusal and the refusing process's peak memory. Last, files picked for import taken in
// through the library model, against the same floor for those files, with the main thread's worst delay.
#include "app/model/ImportChooser.h"
#include "app/model/LibraryModel.h"
#include "app/shell/LibraryLiveProfile.h"
#include "core/common/Clock.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"

#include "BenchScreenshots.h"
#include "support/CraftedImages.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Every flush of the process passes through these, so the benchmark can count them.
namespace {
std::atomic<long> g_flushes{0};

template <class Function> Function nextDefinition(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = nextDefinition<int (*)(int)>("fsync");
    ++g_flushes;
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = nextDefinition<int (*)(int)>("fdatasync");
    ++g_flushes;
    return real(fd);
}

using namespace tessary;

namespace {

constexpr int kCaptures = 1000;
constexpr int kDistinctImages = 16;

void fsyncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
}

// The floor: the unavoidable work of storing one capture durably, for each of the files in turn.
void floorIngest(const QString& folder, const QStringList& files)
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
    for (int i = 0; i < files.size(); ++i) {
        QFile in(files[i]);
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

// The kCaptures sources the ingest benchmarks store: the distinct images in turn.
QStringList cycledSources(const QString& folder)
{
    QStringList files;
    for (int i = 0; i < kCaptures; ++i)
        files.append(folder + QStringLiteral("/source-%1.png").arg(i % kDistinctImages));
    return files;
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

// Flushes per capture of some work that stores kCaptures captures.
double flushesPerCapture(const std::function<void()>& work)
{
    const long before = g_flushes.load();
    work();
    return double(g_flushes.load() - before) / kCaptures;
}

void BM_IngestThousandScreenshots(benchmark::State& state)
{
    const std::vector<QByteArray> images = bench::screenshots(kDistinctImages);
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
        double floorFlushes = 0;
        double storeFlushes = 0;
        const double floor = seconds([&] {
            floorFlushes =
                flushesPerCapture([&] { floorIngest(folder.path(), cycledSources(folder.path())); });
        });
        const double store =
            seconds([&] { storeFlushes = flushesPerCapture([&] { storeIngest(folder.path()); }); });
        state.counters["flushes_per_capture"] = storeFlushes;
        state.counters["floor_flushes_per_capture"] = floorFlushes;
        state.SetIterationTime(store);
        state.counters["captures_per_s"] = kCaptures / store;
        state.counters["floor_captures_per_s"] = kCaptures / floor;
        state.counters["ratio_to_floor"] = store / floor;
        state.counters["mean_png_KB"] = double(totalBytes) / kDistinctImages / 1024.0;
    }
}
BENCHMARK(BM_IngestThousandScreenshots)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

struct RefusalFigures {
    double slowestSeconds = 0;
    double peakResidentMB = 0;
    int accepted = 0;
    int files = 0;
};

// Offers every crafted file to a store in a child process of its own, so the peak memory measured is
// that of the refusals alone. The floor beside it: the same child refusing nothing, a 1-pixel PNG.
RefusalFigures refuseInChild(const QString& root, bool crafted)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        RefusalFigures figures;
        ImageStore store(root);
        store.prepare();
        std::vector<test::images::Crafted> files;
        if (crafted) {
            files = test::images::craftedFiles();
        } else {
            QImage pixel(1, 1, QImage::Format_RGB32);
            pixel.fill(Qt::white);
            files.push_back({"1-pixel PNG", ImageCodec::encodePNG(pixel)});
        }
        for (const test::images::Crafted& file : files) {
            ++figures.files;
            const double took = seconds([&] {
                try {
                    store.saveImage(file.bytes, "png", Timestamp::fromUnixSeconds(1715000000), std::nullopt);
                    ++figures.accepted;
                } catch (const std::exception&) {
                }
            });
            figures.slowestSeconds = std::max(figures.slowestSeconds, took);
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        figures.peakResidentMB = double(usage.ru_maxrss) / 1024.0;
        benchmark::DoNotOptimize(::write(channel[1], &figures, sizeof figures));
        ::_exit(0);
    }
    ::close(channel[1]);
    RefusalFigures figures;
    benchmark::DoNotOptimize(::read(channel[0], &figures, sizeof figures));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return figures;
}

void BM_RefuseCraftedFiles(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir folder;
        const RefusalFigures floor = refuseInChild(folder.filePath("Floor"), false);
        const RefusalFigures crafted = refuseInChild(folder.filePath("Crafted"), true);
        state.SetIterationTime(crafted.slowestSeconds);
        state.counters["crafted_files"] = crafted.files;
        state.counters["accepted"] = crafted.accepted;
        state.counters["slowest_refusal_ms"] = crafted.slowestSeconds * 1000;
        state.counters["peak_resident_MB"] = crafted.peakResidentMB;
        state.counters["floor_peak_resident_MB"] = floor.peakResidentMB;
        state.counters["floor_store_ms"] = floor.slowestSeconds * 1000;
    }
}
BENCHMARK(BM_RefuseCraftedFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Answers the file dialog with the files to import.
class ListedFiles final : public ImportChooser {
public:
    explicit ListedFiles(QStringList files)
        : m_files(std::move(files))
    {}
    QStringList chooseImageFiles(const QString&) override { return m_files; }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }

private:
    QStringList m_files;
};

// The largest main-thread delay of the profiling samples taken between from and to (seconds since 1970).
struct Stalls {
    double worstMs = 0;
    int samples = 0;
};

Stalls stallsBetween(const QString& csv, double from, double to)
{
    QFile file(csv);
    file.open(QIODevice::ReadOnly);
    Stalls stalls;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        bool timeOk = false;
        bool delayOk = false;
        const double time = fields.value(0).toDouble(&timeOk);
        const double delay = fields.value(1).toDouble(&delayOk);
        if (!timeOk || !delayOk || time < from || time > to)
            continue;
        ++stalls.samples;
        stalls.worstMs = std::max(stalls.worstMs, delay);
    }
    return stalls;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// 500 screenshot-sized PNG files picked in the import dialog, through the library model as the application
// runs it, beside the floor of storing the same files by hand; the main thread's responsiveness meanwhile
// is sampled as the profiling mode samples it. Text recognition is paused: its cost is the OCR benchmark's.
void BM_ImportFiveHundredFiles(benchmark::State& state)
{
    constexpr int kFiles = 500;
    const std::vector<QByteArray> images = bench::screenshots(kDistinctImages);
    for (auto _ : state) {
        QTemporaryDir folder;
        QStringList files;
        for (int i = 0; i < kFiles; ++i) {
            const QString path = folder.filePath(QStringLiteral("picked/shot-%1.png").arg(i));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(images[size_t(i % kDistinctImages)]);
            files.append(path);
        }
        QDir().mkpath(folder.filePath("Floor"));
        const double floor = seconds([&] { floorIngest(folder.filePath("Floor"), files); });

        int argc = 1;
        char name[] = "bench_ingest";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        LibraryLiveProfile::setFixtureRoot(folder.filePath("Profile"));
        QDir().mkpath(folder.filePath("Profile"));
        SettingsStore settings(folder.filePath("config/defaults.json"));
        ApplicationActivity activity;
        LibraryModel model(LibraryModel::Services{
            .settings = settings,
            .activity = activity,
            .clock = Clock::system(),
            .folders = LibraryFolders{.applicationData = folder.filePath("data"),
                                      .pictures = folder.filePath("Pictures")},
        });
        bool opened = false;
        model.start([&] { opened = true; });
        while (!opened)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        model.ocrQueue().setPaused(true);
        ListedFiles chooser(files);
        model.imageImports().setChooser(&chooser);

        double imported = 0;
        double from = 0;
        double to = 0;
        {
            LibraryLiveProfile profile;
            profile.start();
            // The first samples come in before the import starts.
            const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (std::chrono::steady_clock::now() < settle)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            from = wallSeconds();
            imported = seconds([&] {
                model.imageImports().importImages();
                // Waits as the application's event loop does, so the samples are answered as they would be.
                while (model.feedback().busy())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            });
            to = wallSeconds();
        }
        const Stalls stalls = stallsBetween(folder.filePath("Profile/main-responsiveness.csv"), from, to);
        state.SetIterationTime(imported);
        state.counters["files"] = kFiles;
        state.counters["imported"] = double(model.items().size());
        state.counters["files_per_s"] = kFiles / imported;
        state.counters["floor_files_per_s"] = kFiles / floor;
        state.counters["ratio_to_floor"] = imported / floor;
        state.counters["worst_main_thread_delay_ms"] = stalls.worstMs;
        state.counters["delay_samples"] = stalls.samples;
    }
}
BENCHMARK(BM_ImportFiveHundredFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
