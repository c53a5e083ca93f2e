// Panning a 10,000 × 30,000 page capture at 100% in the zoomable canvas: each frame moves the scroll
// position and renders the canvas's 1048 × 848 viewport into an image, as the window system would ask
// it to paint. Per-frame percentiles beside floor_*_ms: a bare QPainter::drawImage of one viewport-sized
// image cut out beforehand, measured in the same run.
#include "app/viewer/ZoomableImageCanvas.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

using namespace tessary;

namespace {

constexpr QSize kImageSize(10000, 30000);
constexpr QSize kViewport(1048, 848);
constexpr int kFrames = 600;
// About a flick's worth of movement per frame, down and slightly across.
constexpr int kStepDown = 41;
constexpr int kStepAcross = 7;

// A page-like capture: bands of text-like rows of varying colour, so no frame is a flat fill.
const QImage& pageCapture()
{
    static const QImage image = [] {
        QImage page(kImageSize, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(page.scanLine(y));
            const bool textRow = (y / 4) % 5 != 0;
            for (int x = 0; x < page.width(); ++x)
                row[x] = textRow && ((x * 7 + y * 3) % 23 < 9) ? qRgb(30 + y % 60, 30, 40 + x % 50)
                                                               : qRgb(250, 250, 248);
        }
        return page;
    }();
    return image;
}

struct Percentiles {
    double p50, p95, p99, max;
};

Percentiles percentiles(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, size_t(q * double(times.size())))];
    };
    return {at(0.5), at(0.95), at(0.99), times.back()};
}

double millisecondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

Percentiles floorFrames()
{
    QImage target(kViewport, QImage::Format_ARGB32_Premultiplied);
    std::vector<QImage> cuts;
    for (int i = 0; i < 8; ++i)
        cuts.push_back(pageCapture().copy(QRect(QPoint(i * 300, i * 3000), kViewport)));
    std::vector<double> times;
    for (int frame = 0; frame < kFrames; ++frame) {
        const auto started = std::chrono::steady_clock::now();
        QPainter painter(&target);
        painter.drawImage(0, 0, cuts[size_t(frame) % cuts.size()]);
        painter.end();
        times.push_back(millisecondsSince(started));
    }
    benchmark::DoNotOptimize(target.constBits());
    return percentiles(times);
}

void panAtActualSize(benchmark::State& state)
{
    ZoomableImageCanvas canvas;
    canvas.setImage(pageCapture(), QSizeF(kImageSize));
    canvas.setZoom(1.0);
    canvas.show();
    QWidget* viewport = canvas.imageArea()->viewport();
    for (int pass = 0; pass < 3 && viewport->size() != kViewport; ++pass) {
        canvas.resize(canvas.size() + kViewport - viewport->size());
        QApplication::processEvents();
    }
    if (viewport->size() != kViewport) {
        state.SkipWithError("the canvas's viewport could not be given the size to measure");
        return;
    }
    QScrollBar* down = canvas.imageArea()->verticalScrollBar();
    QScrollBar* across = canvas.imageArea()->horizontalScrollBar();
    QImage target(kViewport, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    int frame = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        down->setValue(frame * kStepDown % (down->maximum() + 1));
        across->setValue(frame * kStepAcross % (across->maximum() + 1));
        viewport->render(&target);
        const double elapsed = millisecondsSince(started);
        times.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000);
        ++frame;
    }
    // The figures count only if the frames really show the capture where it lies.
    const QPoint origin = canvas.imageArea()->imageFrame().topLeft().toPoint();
    for (int y = 0; y < kViewport.height(); y += 53) {
        for (int x = 0; x < kViewport.width(); x += 31) {
            if (target.pixel(x, y) != pageCapture().pixel(QPoint(x, y) - origin)) {
                state.SkipWithError("the rendered frame does not show the capture");
                return;
            }
        }
    }
    const Percentiles frames = percentiles(times);
    const Percentiles floor = floorFrames();
    state.counters["p50_ms"] = frames.p50;
    state.counters["p95_ms"] = frames.p95;
    state.counters["p99_ms"] = frames.p99;
    state.counters["max_ms"] = frames.max;
    state.counters["floor_p50_ms"] = floor.p50;
    state.counters["floor_p95_ms"] = floor.p95;
    state.counters["floor_p99_ms"] = floor.p99;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    pageCapture();
    benchmark::RegisterBenchmark("canvas_pan_100_percent", panAtActualSize)
        ->Iterations(kFrames)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
