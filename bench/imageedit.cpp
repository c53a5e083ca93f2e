// Rendering and saving an image edit of a 3840 × 2160 screenshot with 50 marks (rectangles, arrows,
// text and redactions), beside two floors measured in the same run: decoding the same PNG and encoding
// the decoded picture again with no marks, as it comes (three channels) and as four channels with alpha,
// the form every rendered edit is written in (decoded straight into four channels, its cheapest form). The
// save adds reading the file, the digest, the journal, the staged and promoted PNG with their flushes, and
// the database commit.
#include "core/editing/ImageEditRecipe.h"
#include "core/editing/ImageRenderer.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"

#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <functional>

using namespace tessary;

namespace {

using Kind = ImageAnnotation::Kind;

// A screenshot-like 4K picture: flat panels, text-like strokes and a noisy photo area.
QByteArray screenshot4K()
{
    QImage image(3840, 2160, QImage::Format_RGB888);
    image.fill(QColor(236, 236, 240));
    QRandomGenerator random(7);
    for (int y = 60; y < 2100; y += 22)
        for (int x = 40; x < 2200; x += 9 + int(random.bounded(6)))
            image.setPixel(x, y + int(random.bounded(12)), qRgb(20, 20, 20));
    for (int y = 500; y < 1800; ++y)
        for (int x = 2400; x < 3700; ++x)
            image.setPixel(x, y, qRgb(int(random.bounded(256)), 100 + int(random.bounded(40)), 180));
    return ImageCodec::encodePNG(image);
}

ImageEditRecipe fiftyMarks()
{
    ImageEditRecipe recipe;
    QRandomGenerator random(11);
    const Kind kinds[] = {Kind::rectangle, Kind::arrow, Kind::text, Kind::redact};
    for (int i = 0; i < 50; ++i) {
        const QPointF start(random.bounded(3400), random.bounded(1900));
        const QPointF end = start + QPointF(40 + random.bounded(400), 20 + random.bounded(250));
        recipe.annotations.append(
            ImageAnnotation{kinds[i % 4], start, end, QStringLiteral("Note %1: check this").arg(i)});
    }
    return recipe;
}

double processorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall time, and the processor time of the whole process (every thread, page faults included), which a
// loaded machine inflates far less.
struct Cost {
    double wall = 0;
    double processor = 0;

    Cost& operator+=(const Cost& other)
    {
        wall += other.wall;
        processor += other.processor;
        return *this;
    }
};

Cost measured(const std::function<void()>& work)
{
    const double processorStart = processorMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            processorMilliseconds() - processorStart};
}

void BM_EditScreenshot4K(benchmark::State& state)
{
    const QByteArray source = screenshot4K();
    const ImageEditRecipe recipe = fiftyMarks();
    QTemporaryDir folder;
    ImageStore store(folder.filePath("Library"));
    store.prepare();
    Cost floor, floorAlpha, render, save;
    int rounds = 0;
    for (auto _ : state) {
        const StoredImage item =
            store.saveImage(source, "png", Timestamp::fromUnixSeconds(1715000000), std::nullopt);
        floor +=
            measured([&] { benchmark::DoNotOptimize(ImageCodec::encodePNG(ImageCodec::decode(source))); });
        floorAlpha += measured([&] {
            // The cheapest way to four channels: the opaque fourth byte filled in as the rows are read.
            QImage pixels = ImageCodec::decodeForDrawing(source);
            pixels.reinterpretAsFormat(QImage::Format_RGBA8888);
            benchmark::DoNotOptimize(ImageCodec::encodePNG(pixels));
        });
        render += measured([&] { benchmark::DoNotOptimize(ImageRenderer::render(source, recipe)); });
        const Cost saved = measured([&] {
            benchmark::DoNotOptimize(store.saveEditedImage(item.id, item.revisionID.text(), recipe));
        });
        save += saved;
        state.SetIterationTime(saved.wall / 1000);
        ++rounds;
    }
    state.counters["floor_decode_encode_ms"] = floor.wall / rounds;
    state.counters["floor_with_alpha_ms"] = floorAlpha.wall / rounds;
    state.counters["render_ms"] = render.wall / rounds;
    state.counters["save_ms"] = save.wall / rounds;
    state.counters["render_to_floor"] = render.wall / floor.wall;
    state.counters["save_to_floor"] = save.wall / floor.wall;
    state.counters["render_to_floor_with_alpha"] = render.wall / floorAlpha.wall;
    state.counters["save_to_floor_with_alpha"] = save.wall / floorAlpha.wall;
    state.counters["cpu_render_to_floor"] = render.processor / floor.processor;
    state.counters["cpu_save_to_floor"] = save.processor / floor.processor;
    state.counters["cpu_render_to_floor_with_alpha"] = render.processor / floorAlpha.processor;
    state.counters["cpu_save_to_floor_with_alpha"] = save.processor / floorAlpha.processor;
    state.counters["source_MB"] = double(source.size()) / 1e6;
}
BENCHMARK(BM_EditScreenshot4K)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Drawing text needs a GUI application; the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
