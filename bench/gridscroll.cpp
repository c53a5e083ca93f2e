// The capture grid over a library of 100,000 captures opened by the library model (rows written straight
// into the database; the newest captures have real 1920 x 1080 PNG and JPEG files).
//
// First screen of thumbnails: from handing the grid its items until every card on screen shows its
// finished preview, through the application's shared thumbnail cache and its decoders. Floor: a bare
// decode of the same files with the format libraries alone (libpng, libjpeg), on as many threads as the
// cache has decoders; beside it the same files through ThumbnailDecoder alone, on as many threads.
//
// Scrolling: from top to bottom in steps of three quarters of a screen, each step painted at once, as
// a scrolling user sees it. Prints the main-thread time per step (scroll, cards moved, reused and
// filled, previews that arrived taken in, and the viewport painted) as percentiles, beside a floor
// measured in the same run: painting one screenful of plain rectangles of the same cards' sizes.
// Previews answer on the next turn of the event loop from one prepared 640 x 360 thumbnail, as a warm
// cache does; the cards' scaled previews are made off the main thread, so every tenth step also waits
// until every card on screen shows its finished preview, timing each pass that takes them in and the
// time from the scroll until all are shown. Also the first fill of the grid (grouping 100,000 captures
// into days) and how many cards were ever made.
#include "BareDecode.h"
#include "BenchRows.h"
#include "BenchScreenshots.h"
#include "app/library/CaptureCollectionCoordinator.h"
#include "app/library/CardPreviewSource.h"
#include "app/library/TessaryCollectionView.h"
#include "app/library/TessaryScreenshotCard.h"
#include "app/library/ThumbnailCachePreviews.h"
#include "app/media/ThumbnailCache.h"
#include "app/media/ThumbnailDecoder.h"
#include "app/model/LibraryList.h"
#include "app/model/LibraryModel.h"
#include "app/model/LibrarySelection.h"
#include "core/common/Clock.h"
#include "core/image/ImageCodec.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ImageFixtures.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace tessary;

namespace {

constexpr int kCaptures = 100000;
constexpr int kWidth = 1000;
constexpr int kHeight = 800;
// More than a screenful of the newest captures have real files.
constexpr int kCapturesWithFiles = 24;
constexpr int kBuildChunk = 5000;

class WarmCache final : public CardPreviewSource {
public:
    // The thumbnail of a 1920 × 1080 capture, as the cache holds it.
    WarmCache()
        : m_image(640, 360, QImage::Format_RGB32)
    {
        m_image.fill(QColor(60, 120, 180));
    }
    CardPreviewRequest request(const QString&, std::function<void(QImage)> done) override
    {
        auto live = std::make_shared<bool>(true);
        QTimer::singleShot(0, qApp, [live, done = std::move(done), image = m_image] {
            if (*live)
                done(image);
        });
        return CardPreviewRequest([live] { *live = false; });
    }

private:
    QImage m_image;
};

// One screenful of plain card-sized rectangles.
class Rectangles final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 3; ++column)
                painter.fillRect(QRect(column * 339, row * 260, 321, 238), QColor(60, 120, 180));
        }
    }
};

using SteadyClock = std::chrono::steady_clock;

double milliseconds(SteadyClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void printPercentiles(const char* name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    auto at = [&](double fraction) {
        return times[std::min(times.size() - 1, size_t(fraction * double(times.size())))];
    };
    std::printf("%-28s steps %6zu  p50 %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", name,
                times.size(), at(0.5), at(0.9), at(0.99), times.back());
}

// A 1920 x 1080 screenshot-like picture, a little different for each index: flat panels, text-like
// strokes and a noisy photo area.
QImage screenshot1080p(int index)
{
    return bench::screenshot1080p(QColor::fromHsv(index * 37 % 360, 20, 236), quint32(42 + index));
}

// Rows straight into the database; the newest captures get real files, PNG and JPEG in turn. Built in
// the folder given, or reused from there when an earlier run finished it (building takes minutes).
QString buildLibrary(const QString& folder)
{
    const QString root = folder + QStringLiteral("/Library");
    const QString marker = folder + QStringLiteral("/built-%1-%2").arg(kCaptures).arg(kCapturesWithFiles);
    if (QFileInfo::exists(marker))
        return root;
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    ImageStore store(root);
    for (int chunk = 0; chunk < kCaptures; chunk += kBuildChunk) {
        store.prepare().database().write([&](SqliteConnection& connection) {
            for (int i = chunk; i < std::min(kCaptures, chunk + kBuildChunk); ++i) {
                IngestManifest manifest = bench::benchManifest(i);
                if (i >= kCaptures - kCapturesWithFiles) {
                    const bool jpeg = i % 2 == 1;
                    if (jpeg)
                        manifest.relativePath.replace(QStringLiteral(".png"), QStringLiteral(".jpg"));
                    manifest.width = 1920;
                    manifest.height = 1080;
                    const QImage image = screenshot1080p(i);
                    const QString path = QDir(root).filePath(manifest.relativePath);
                    QDir().mkpath(QFileInfo(path).path());
                    QFile file(path);
                    if (!file.open(QIODevice::WriteOnly) ||
                        file.write(jpeg ? test::images::jpegBytes(image, 90) : ImageCodec::encodePNG(image)) <
                            0)
                        return;
                }
                ScreenshotRepository::insertIngestedImage(connection, manifest);
            }
            connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'complete' WHERE state = 'pending'"));
        });
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return root;
}

struct FirstScreen {
    double shown = 0;
    double floor = 0;
    double decoderAlone = 0;
    int cards = 0;
    int pictures = 0;
};

bool allPreviewsShown(const TessaryCollectionView& grid)
{
    for (const IndexPath& path : grid.indexPathsForVisibleItems()) {
        if (!grid.cardAt(path)->showsFinishedPreview())
            return false;
    }
    return true;
}

// A grid on a list of its own in a shown window of the benchmark's size; the list stays empty until the
// benchmark hands it the captures.
struct ShownGrid {
    LibraryList list;
    LibrarySelection selection;
    QWidget window;
    TessaryCollectionView* grid = nullptr;
    std::unique_ptr<CaptureCollectionCoordinator> coordinator;

    ShownGrid(CardPreviewSource& previews, const GridCalendar& calendar)
        : grid(new TessaryCollectionView(&window))
        , coordinator(std::make_unique<CaptureCollectionCoordinator>(
              *grid, list, selection, previews, calendar,
              [] { return GridArrangement{.filter = {QStringLiteral("All captures")}}; },
              CaptureGridOptions{}))
    {
        grid->setGeometry(0, 0, kWidth + grid->verticalScrollBar()->sizeHint().width(), kHeight);
        window.resize(grid->size());
        window.show();
        QApplication::processEvents();
    }

    void fill(const QList<LibraryItem>& items) { list.resetEntries(LibraryRows(items), nullptr); }
};

// From handing the grid its items until every card on screen shows its picture from the shared cache;
// then the floor: the same files' thumbnails decoded alone on as many threads.
FirstScreen firstScreenOfThumbnails(const QList<LibraryItem>& items, const GridCalendar& calendar)
{
    FirstScreen result;
    ThumbnailCache& cache = ThumbnailCache::shared();
    ThumbnailCachePreviews previews(cache);
    ShownGrid shown(previews, calendar);
    TessaryCollectionView* grid = shown.grid;

    auto loading = [&] { return !allPreviewsShown(*grid); };
    const auto started = SteadyClock::now();
    shown.fill(items);
    grid->viewport()->repaint();
    const auto deadline = started + std::chrono::seconds(30);
    while (loading() && SteadyClock::now() < deadline)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    grid->viewport()->repaint();
    result.shown = milliseconds(SteadyClock::now() - started);

    QStringList files;
    for (const IndexPath& path : grid->indexPathsForVisibleItems()) {
        const TessaryScreenshotCard* card = grid->cardAt(path);
        ++result.cards;
        if (!card->previewImage().isNull())
            ++result.pictures;
        if (card->thumbnailIdentity() && card->thumbnailIdentity()->url)
            files.append(*card->thumbnailIdentity()->url);
    }

    // The same files on as many threads, each thread taking every n-th file.
    const int threads = cache.decoderCount();
    auto inParallel = [&](auto decode) {
        const auto started = SteadyClock::now();
        std::vector<std::thread> workers;
        for (int thread = 0; thread < threads; ++thread) {
            workers.emplace_back([&files, &decode, thread, threads] {
                for (qsizetype index = thread; index < files.size(); index += threads)
                    decode(files[index]);
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        return milliseconds(SteadyClock::now() - started);
    };
    result.floor = inParallel([](const QString& path) { bench::bareDecode(path); });
    result.decoderAlone = inParallel([](const QString& path) {
        ThumbnailDecoder decoder;
        benchmark::DoNotOptimize(decoder.thumbnailFromFile(path));
    });
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    QTemporaryDir home;
    const auto built = SteadyClock::now();
    // TESSARY_BENCH_LIBRARY names a folder that keeps the library for later runs.
    const QString root = buildLibrary(qEnvironmentVariable("TESSARY_BENCH_LIBRARY", home.path()));
    std::fprintf(stderr, "library of %d captures written in %.1f s\n", kCaptures,
                 milliseconds(SteadyClock::now() - built) / 1000);
    SettingsStore settings(home.filePath(QStringLiteral("defaults.json")));
    settings.setString(QStringLiteral("restoredLibraryRoot"), root);
    ApplicationActivity activity;
    LibraryModel model(LibraryModel::Services{
        .settings = settings,
        .activity = activity,
        .clock = Clock::system(),
        .folders = LibraryFolders{.applicationData = home.filePath(QStringLiteral("data")),
                                  .pictures = home.filePath(QStringLiteral("Pictures"))},
    });
    QEventLoop loop;
    model.start([&] { loop.quit(); });
    loop.exec();
    model.ocrQueue().stop();
    if (model.items().size() != kCaptures) {
        std::fprintf(stderr, "the library did not open (%lld captures)\n", qlonglong(model.items().size()));
        return 1;
    }
    // Newest first, as the library shows them.
    QList<LibraryItem> items = model.items();
    std::stable_sort(items.begin(), items.end(),
                     [](const LibraryItem& a, const LibraryItem& b) { return a.createdAt > b.createdAt; });
    const Timestamp now = items.constFirst().createdAt + 3600.0;
    const GridCalendar calendar{.now = [now] { return now; }, .timeZone = [] { return QTimeZone::utc(); }};

    const FirstScreen first = firstScreenOfThumbnails(items, calendar);

    WarmCache cache;
    ShownGrid shown(cache, calendar);
    TessaryCollectionView* grid = shown.grid;

    const auto fillStarted = SteadyClock::now();
    shown.fill(items);
    grid->viewport()->repaint();
    const double firstFill = milliseconds(SteadyClock::now() - fillStarted);

    QScrollBar* bar = grid->verticalScrollBar();
    const int step = kHeight * 3 / 4;
    std::vector<double> steps;
    std::vector<double> arrivals;
    std::vector<double> untilShown;
    steps.reserve(size_t(bar->maximum() / step + 2));
    for (int position = 0;; position = std::min(position + step, bar->maximum())) {
        const auto started = SteadyClock::now();
        bar->setValue(position);
        // The previews of the cards that came in arrive, then the screen is painted.
        QApplication::processEvents();
        grid->viewport()->repaint();
        steps.push_back(milliseconds(SteadyClock::now() - started));
        if (steps.size() % 10 == 0) {
            const auto deadline = started + std::chrono::seconds(5);
            while (!allPreviewsShown(*grid) && SteadyClock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                const auto pass = SteadyClock::now();
                QApplication::processEvents();
                grid->viewport()->repaint();
                arrivals.push_back(milliseconds(SteadyClock::now() - pass));
            }
            untilShown.push_back(milliseconds(SteadyClock::now() - started));
        }
        if (position == bar->maximum())
            break;
    }

    Rectangles floor;
    floor.resize(kWidth, kHeight);
    floor.show();
    QApplication::processEvents();
    std::vector<double> floorSteps;
    for (size_t run = 0; run < std::min<size_t>(steps.size(), 2000); ++run) {
        const auto started = SteadyClock::now();
        floor.repaint();
        floorSteps.push_back(milliseconds(SteadyClock::now() - started));
    }

    std::printf("grid of %d captures in %lld day sections, %d x %d\n", kCaptures,
                qlonglong(shown.coordinator->sections().size()), kWidth, kHeight);
    std::printf("first screen of thumbnails: %.1f ms (%d of %d cards with pictures, %d decoders)  "
                "floor (the same files, bare libpng/libjpeg decode, same threads): %.1f ms  "
                "(ThumbnailDecoder alone, same threads: %.1f ms)\n",
                first.shown, first.pictures, first.cards, ThumbnailCache::shared().decoderCount(),
                first.floor, first.decoderAlone);
    std::printf("first fill (grouping and first screen): %.1f ms\n", firstFill);
    printPercentiles("scroll step (grid)", steps);
    if (!arrivals.empty())
        printPercentiles("preview arrival pass", arrivals);
    printPercentiles("scroll until all shown", untilShown);
    printPercentiles("floor (plain rectangles)", floorSteps);
    std::printf("cards made: %d (cards on screen at the end: %zu)\n", grid->cardsCreated(),
                grid->indexPathsForVisibleItems().size());
    return 0;
}
