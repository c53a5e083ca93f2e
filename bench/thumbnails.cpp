// Thumbnails of 1080p files through ThumbnailDecoder (file read, checked decode, JPEG at a reduced
// scale, the exact 640 bound, the turn), in decodes per second. Beside each figure, floor_per_s is the
// rate of a bare full decode of the same file with the format library alone (libpng's simplified read,
// libjpeg's plain read), file read included, measured in the same run as the median of 30 passes.
#include "BareDecode.h"
#include "BenchScreenshots.h"
#include "app/media/ThumbnailDecoder.h"

#include "core/image/ImageCodec.h"
#include "support/ImageFixtures.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tessary;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

using bench::bareJpegDecode;
using bench::barePngDecode;

// A 1080p screenshot-like picture: flat panels, text-like strokes and a noisy photo area.
QImage screenshot1080p()
{
    return bench::screenshot1080p(QColor(236, 236, 240), 42);
}

struct Files {
    QTemporaryDir folder;
    QString png;
    QString jpeg;

    Files()
    {
        const QImage image = screenshot1080p();
        png = folder.filePath(QStringLiteral("screen.png"));
        jpeg = folder.filePath(QStringLiteral("screen.jpg"));
        writeFile(png, ImageCodec::encodePNG(image));
        writeFile(jpeg, test::images::jpegBytes(image, 90));
    }
};

const Files& files()
{
    static const Files made;
    return made;
}

double floorPerSecond(bool (*decode)(const QString&), const QString& path)
{
    std::vector<double> seconds;
    for (int i = 0; i < 30; ++i) {
        const auto start = std::chrono::steady_clock::now();
        decode(path);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(seconds);
    return 1.0 / seconds[seconds.size() / 2];
}

void thumbnails(benchmark::State& state, const QString& path, bool (*floor)(const QString&))
{
    ThumbnailDecoder decoder;
    if (decoder.thumbnailFromFile(path).isNull()) {
        state.SkipWithError("the file gives no thumbnail");
        return;
    }
    for (auto _ : state) {
        QImage thumbnail = decoder.thumbnailFromFile(path);
        benchmark::DoNotOptimize(thumbnail);
    }
    state.counters["decodes_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["floor_per_s"] = floorPerSecond(floor, path);
}

void pngThumbnails(benchmark::State& state)
{
    thumbnails(state, files().png, barePngDecode);
}

void jpegThumbnails(benchmark::State& state)
{
    thumbnails(state, files().jpeg, bareJpegDecode);
}

} // namespace

BENCHMARK(pngThumbnails)
    ->Name("Thumbnail/PNG_1080p")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(jpegThumbnails)
    ->Name("Thumbnail/JPEG_1080p")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

BENCHMARK_MAIN();
