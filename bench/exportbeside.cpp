// A capture saved and a search answered while a video edit exports, each beside its floor measured in the
// same run: the same work with nothing else running. The library holds 2,000 titled captures and a
// recording of 60 s at 1280 × 720, 30 fps, with a tone (TESSARY_BENCH_RECORDING_SECONDS sets another
// length); the edit keeps the whole recording, so the export lasts as long as the encoder takes
// (export_s). The work goes through the library's storage as the application's does: the capture on the
// store's executor, the search on the searches' executor after the work queued before it, the export in
// the steps the video editor saves in. Each figure is the median, from queueing to the answer on the
// main thread, of the rounds run while the export lasts (ingest_ms, search_ms; rounds says how many) and
// of as many rounds with nothing else running (floor_ingest_ms, floor_search_ms); *_to_floor is their
// ratio. The export runs at background priority, so what is left above 1 is mostly the disk it writes
// to, shared with the flushes of the capture's crash-safe writes (TMPDIR on a tmpfs takes the disk out).
#include "app/model/LibraryStorage.h"
#include "core/capture/CaptureSource.h"
#include "core/common/Clock.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/store/CapturedImage.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/VideoEditSave.h"
#include "core/recording/RecordingSession.h"
#include "support/MovieRoles.h"

#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace tessary;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kCaptures = 2000;

int recordingSeconds()
{
    const char* text = std::getenv("TESSARY_BENCH_RECORDING_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

void runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
}

// A moving test picture and a tone, encoded the way a recording is, saved as the recorder saves one.
StoredImage addRecording(ImageStore& store, int seconds)
{
    const RecordingSession session = store.beginRecording(true, false, std::nullopt);
    const QString duration = QString::number(seconds);
    runFfmpeg({"-f",        "lavfi",
               "-i",        "testsrc2=size=1280x720:rate=30:duration=" + duration,
               "-f",        "lavfi",
               "-i",        "sine=frequency=440:sample_rate=48000:duration=" + duration,
               "-c:v",      "libx264",
               "-preset",   "veryfast",
               "-g",        "30",
               "-pix_fmt",  "yuv420p",
               "-c:a",      "aac",
               "-b:a",      "96k",
               "-shortest", session.url.toLocalFile()});
    return store.saveRecording(session);
}

CapturedImage captureOf(int seed)
{
    QImage pixels(320, 200, QImage::Format_RGB32);
    pixels.fill(QColor::fromHsv(seed % 360, 200, 200));
    return CapturedImage{.pixels = pixels, .size = pixels.size(), .png = ImageCodec::encodePNG(pixels)};
}

// Runs the main thread's events until done holds.
void waitFor(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QThread::usleep(50);
    }
}

double millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Round {
    double ingest = 0;
    double search = 0;
};

// One capture saved, then one search typed, each timed until its answer is back on the main thread.
Round runRound(LibraryStorage& storage, QObject& context, int seed)
{
    Round round;
    bool saved = false;
    const SteadyClock::time_point ingestStart = SteadyClock::now();
    storage.onStore(
        &context,
        [capture = captureOf(seed)](ImageStore& store) {
            return store.saveImage(capture, Timestamp::fromUnixSeconds(1'700'000'000),
                                   CaptureSource(CaptureSource::Kind::region, {}));
        },
        [&](Outcome<StoredImage> outcome) {
            benchmark::DoNotOptimize(outcome.value().id);
            saved = true;
        });
    waitFor([&] { return saved; });
    round.ingest = millisecondsSince(ingestStart);

    bool answered = false;
    const SteadyClock::time_point searchStart = SteadyClock::now();
    const QString word = QStringLiteral("harbour%1").arg(seed % 97);
    storage.searchOnStore(
        &context, [word](ImageStore& store) { return store.search({.query = word, .limit = 200}); },
        [&](Outcome<QList<LibrarySearchResult>> outcome) {
            benchmark::DoNotOptimize(outcome.value().size());
            answered = true;
        });
    waitFor([&] { return answered; });
    round.search = millisecondsSince(searchStart);
    return round;
}

void BM_IngestAndSearchDuringExport(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString root = folder.filePath("Library");
    LibraryStorage storage(LibraryLocations{.imageRoot = root, .databasePath = root + "/library.sqlite"},
                           Clock::system(), {.reader = &test::movieReader(), .editor = &test::movieEditor()});
    ImageStore& store = storage.store();
    for (int i = 0; i < kCaptures; ++i) {
        const StoredImage image = store.saveImage(captureOf(i), Timestamp::fromUnixSeconds(1'600'000'000 + i),
                                                  CaptureSource(CaptureSource::Kind::region, {}));
        store.updateMetadata(image.id, QStringLiteral("harbour%1 notes %2").arg(i % 97).arg(i), false,
                             std::nullopt, std::nullopt, std::nullopt);
    }
    const int seconds = recordingSeconds();
    const StoredImage recording = addRecording(store, seconds);
    QObject context;

    std::vector<double> ingest, search, floorIngest, floorSearch;
    double exportSeconds = 0;
    for (auto _ : state) {
        // The export, in the steps the editor saves in.
        bool exported = false;
        const SteadyClock::time_point exportStart = SteadyClock::now();
        storage.onStoreAroundLongWork(
            &context,
            [&](ImageStore& s) {
                return s.beginVideoEditSave(recording.id, recording.revisionID.text(),
                                            {.start = 0, .end = double(seconds), .cuts = {}, .crop = {}});
            },
            [](ImageStore& s, std::unique_ptr<VideoEditSave>& save) { s.exportVideoEdit(*save); },
            [](ImageStore& s, std::unique_ptr<VideoEditSave>& save) { return s.commitVideoEdit(*save); },
            [&](Outcome<StoredImage> outcome) {
                benchmark::DoNotOptimize(outcome.value().id);
                exported = true;
            });
        int seed = 0;
        while (!exported) {
            const Round round = runRound(storage, context, seed++);
            ingest.push_back(round.ingest);
            search.push_back(round.search);
            // A user does not save and search without pause.
            QThread::msleep(100);
        }
        exportSeconds = std::chrono::duration<double>(SteadyClock::now() - exportStart).count();
        state.SetIterationTime(exportSeconds);

        for (size_t i = 0; i < ingest.size(); ++i) {
            const Round round = runRound(storage, context, int(i));
            floorIngest.push_back(round.ingest);
            floorSearch.push_back(round.search);
            QThread::msleep(100);
        }
    }
    state.counters["export_s"] = exportSeconds;
    state.counters["rounds"] = double(ingest.size());
    state.counters["ingest_ms"] = median(ingest);
    state.counters["floor_ingest_ms"] = median(floorIngest);
    state.counters["ingest_to_floor"] = median(ingest) / median(floorIngest);
    state.counters["search_ms"] = median(search);
    state.counters["floor_search_ms"] = median(floorSearch);
    state.counters["search_to_floor"] = median(search) / median(floorSearch);
}
BENCHMARK(BM_IngestAndSearchDuringExport)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
