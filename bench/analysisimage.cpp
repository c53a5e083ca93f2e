// Preparing a capture for a vision model (decode, turn upright, bring the longer side down to 1600 pixels,
// encode as JPEG) for a 3840 × 2160 screenshot PNG and a 6000 × 4000 camera JPEG, beside the floor measured
// in the same run: decoding the same file plus one JPEG encode of an image already 1600 pixels on its longer
// side. What preparing adds over the floor is the scaling.
#include "core/ai/AnalysisImage.h"
#include "core/image/ImageCodec.h"
#include "core/image/JpegEncoder.h"

#include <QImage>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// Flat panels with text-like strokes and a noisy photo area, as screenshots are.
QImage screenshot(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(236, 236, 240));
    QRandomGenerator random(7);
    for (int y = 60; y < height - 60; y += 22)
        for (int x = 40; x < width * 4 / 7; x += 9 + int(random.bounded(6)))
            image.setPixel(x, y + int(random.bounded(12)), qRgb(20, 20, 20));
    for (int y = height / 4; y < height * 5 / 6; ++y)
        for (int x = width * 5 / 8; x < width * 24 / 25; ++x)
            image.setPixel(x, y, qRgb(int(random.bounded(256)), 100 + int(random.bounded(40)), 180));
    return image;
}

// Smooth gradients with fine grain, as camera pictures are.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(24));
            row[3 * x] = uchar((x * 255 / width + grain) & 0xff);
            row[3 * x + 1] = uchar((y * 255 / height + grain) & 0xff);
            row[3 * x + 2] = uchar(((x + y) * 127 / (width + height) + 64 + grain) & 0xff);
        }
    }
    return image;
}

const QByteArray& screenshotPng()
{
    static const QByteArray bytes = ImageCodec::encodePNG(screenshot(3840, 2160));
    return bytes;
}

const QByteArray& cameraJpeg()
{
    static const QByteArray bytes = JpegEncoder::encode(photo(6000, 4000), 92);
    return bytes;
}

void prepare(benchmark::State& state, const QByteArray& file)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(AnalysisImage::prepareAnalysisImage(QByteArrayView(file)));
}

void floor(benchmark::State& state, const QByteArray& file, QSize prepared)
{
    const QImage ready =
        ImageCodec::decode(file).scaled(prepared, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImageCodec::decode(file));
        benchmark::DoNotOptimize(AnalysisImage::encodeJPEG(ready));
    }
}

void BM_PrepareScreenshotPng(benchmark::State& state)
{
    prepare(state, screenshotPng());
}

void BM_FloorScreenshotPng(benchmark::State& state)
{
    floor(state, screenshotPng(), QSize(1600, 900));
}

void BM_PrepareCameraJpeg(benchmark::State& state)
{
    prepare(state, cameraJpeg());
}

void BM_FloorCameraJpeg(benchmark::State& state)
{
    floor(state, cameraJpeg(), QSize(1600, 1067));
}

BENCHMARK(BM_FloorScreenshotPng)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PrepareScreenshotPng)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FloorCameraJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PrepareCameraJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
