// Display capture from the request to encoded PNG bytes, at 1920 x 1080 and 3840 x 2160, each on a private
// Xvfb of that size showing a screenshot-like picture. Medians over the rounds: the whole request through
// the capture service, and apart from it the grab alone and the PNG encoding alone. Floors measured in the
// same run: one MIT-SHM GetImage of the display into a segment made beforehand (no grab can do less), one
// copy of the frame's bytes, one write of a frame into memory not yet
// touched (what every new frame costs in page faults on this machine) and the two checksums every PNG
// computes over all its pixel bytes (CRC-32 and Adler-32; no encoder can do less). The PNG compression levels
// 1 and 9 are encoded beside the encoder's default (zlib's level 6) for their time and size.
// At 1920 x 1080 also: a region capture's request to its overlay on screen, with a window of ours shown and
// a window manager running, first without a tray and then with a tray host holding our tray icon; the tray
// must cost the capture nothing.
// In a Wayland session (a private headless sway with the desktop portal) at 1920 x 1080: the display
// capture's request to PNG bytes through the portal, and apart from it the portal's grab alone (request,
// its file, decoding); floor measured in the same run: grim writing the same screen as PNG, which is what
// the portal's backend runs for every request (no portal screenshot can cost less).
#include "app/capture/CaptureService.h"
#include "app/capture/RegionSelector.h"
#include "app/capture/SelectionView.h"
#include "core/image/ImageCodec.h"
#include "core/image/PngEncoder.h"
#include "platform/PlatformServices.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Fixture.h"
#include "support/WaylandSession.h"
#include "support/XServer.h"

#include "DesktopPicture.h"
#include "GrabFloor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <png.h>
#include <sys/mman.h>
#include <thread>
#include <vector>
#include <zlib.h>

using namespace tessary;

namespace {

constexpr int kRounds = 15;

const test::XServer* benchServer = nullptr;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void writeToBuffer(png_structp png, png_bytep data, size_t length)
{
    static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png))
        ->insert(static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png))->end(), data, data + length);
}

// The same RGB PNG as the encoder writes, at a chosen zlib level; answers its size.
size_t encodeAtLevel(const QImage& rgb, int level)
{
    std::vector<unsigned char> out;
    std::vector<png_bytep> rows(size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(rgb.constScanLine(y));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, writeToBuffer, nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, png_uint_32(rgb.width()), png_uint_32(rgb.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void BM_DisplayCaptureToPng(benchmark::State& state)
{
    PlatformServices platform;
    CaptureService service(platform.screen(), platform.windows());
    const X11Capture x11 = openX11Capture();
    const QRect screen = x11.grabber->displays().first().geometry;
    bench::GrabFloor grabFloor(screen);
    std::vector<double> request, grab, encode, floorGrab, floorCopy, floorChecksums, floorFresh;
    size_t pngBytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::optional<Outcome<std::optional<CaptureService::Result>>> outcome;
            auto start = std::chrono::steady_clock::now();
            service.capture(CaptureService::Mode::display, false, {},
                            [&](Outcome<std::optional<CaptureService::Result>> answer) {
                                outcome.emplace(std::move(answer));
                            });
            // Asleep until the answer comes, as the program's own event loop is: the grab and the encoding
            // run on other threads now.
            while (!outcome)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            request.push_back(millisecondsSince(start));
            const std::optional<CaptureService::Result> result = outcome->value();
            if (!result) {
                state.SkipWithError("the capture answered nothing");
                return;
            }
            pngBytes = size_t(result->data.size());

            start = std::chrono::steady_clock::now();
            const QImage image = x11.grabber->grabArea(screen);
            grab.push_back(millisecondsSince(start));
            floorGrab.push_back(grabFloor.milliseconds());
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(PngEncoder::encode(image));
            encode.push_back(millisecondsSince(start));

            std::vector<unsigned char> copy(image.sizeInBytes());
            start = std::chrono::steady_clock::now();
            std::memcpy(copy.data(), image.constBits(), copy.size());
            benchmark::DoNotOptimize(copy.data());
            floorCopy.push_back(millisecondsSince(start));
            // Writing a frame into memory the process has not touched yet: every grab fills a new frame.
            start = std::chrono::steady_clock::now();
            void* fresh =
                ::mmap(nullptr, copy.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            std::memset(fresh, 1, copy.size());
            benchmark::DoNotOptimize(fresh);
            ::munmap(fresh, copy.size());
            floorFresh.push_back(millisecondsSince(start));
            const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
            start = std::chrono::steady_clock::now();
            const auto* bytes = reinterpret_cast<const Bytef*>(rgb.constBits());
            benchmark::DoNotOptimize(crc32_z(0, bytes, size_t(rgb.sizeInBytes())) ^
                                     adler32_z(1, bytes, size_t(rgb.sizeInBytes())));
            floorChecksums.push_back(millisecondsSince(start));
        }
        state.SetIterationTime(median(request) / 1000);
    }
    const QImage rgb = x11.grabber->grabArea(screen).convertToFormat(QImage::Format_RGB888);
    for (const int level : {1, 9}) {
        std::vector<double> times;
        size_t bytes = 0;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            bytes = encodeAtLevel(rgb, level);
            times.push_back(millisecondsSince(start));
        }
        const std::string name = "level" + std::to_string(level);
        state.counters[name + "_encode_ms"] = median(times);
        state.counters[name + "_size_ratio"] = double(bytes) / double(pngBytes);
    }
    state.counters["request_to_png_ms"] = median(request);
    state.counters["grab_ms"] = median(grab);
    state.counters["encode_ms"] = median(encode);
    state.counters["floor_grab_ms"] = median(floorGrab);
    state.counters["floor_copy_ms"] = median(floorCopy);
    state.counters["floor_fresh_frame_ms"] = median(floorFresh);
    state.counters["floor_checksums_ms"] = median(floorChecksums);
    state.counters["png_kib"] = double(pngBytes) / 1024;
    state.counters["uncompressed_kib"] = double(rgb.sizeInBytes()) / 1024;
}

// Runs the events until the condition holds; false after 20 s.
bool spinUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void BM_RegionOverlayBesideTheTray(benchmark::State& state)
{
    const test::WindowManager manager(*benchServer);
    const X11Capture x11 = openX11Capture();
    const auto viewable = [&](const QWidget* widget) {
        return widget != nullptr && x11.windows->anyViewable({WindowId(widget->winId())});
    };
    QWidget window;
    window.setWindowTitle(QStringLiteral("Library"));
    window.resize(800, 600);
    window.show();
    if (!spinUntil([&] { return viewable(&window); })) {
        state.SkipWithError("our window never showed");
        return;
    }
    PlatformServices platform;
    CaptureService service(platform.screen(), platform.windows());
    const auto overlayTimes = [&]() -> std::optional<double> {
        std::vector<double> times;
        for (int round = 0; round < kRounds; ++round) {
            std::optional<Outcome<std::optional<CaptureService::Result>>> outcome;
            const auto start = std::chrono::steady_clock::now();
            service.capture(CaptureService::Mode::region, false, {},
                            [&](Outcome<std::optional<CaptureService::Result>> answer) {
                                outcome.emplace(std::move(answer));
                            });
            if (!spinUntil([&] { return outcome || viewable(service.regionSelector().panel()); }) || outcome)
                return std::nullopt;
            times.push_back(millisecondsSince(start));
            service.cancelRegionSelection();
            if (!spinUntil([&] { return outcome && viewable(&window); }))
                return std::nullopt;
        }
        return median(times);
    };
    for (auto _ : state) {
        const std::optional<double> without = overlayTimes();
        const test::TrayHost tray(*benchServer);
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::darkCyan);
        QSystemTrayIcon icon{QIcon(pixmap)};
        if (!spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
            state.SkipWithError("no tray");
            return;
        }
        icon.show();
        if (!spinUntil([&] { return !icon.geometry().isEmpty(); })) {
            state.SkipWithError("the tray icon never showed");
            return;
        }
        const std::optional<double> with = overlayTimes();
        if (!without || !with) {
            state.SkipWithError("a region overlay never showed");
            return;
        }
        state.SetIterationTime(*with / 1000);
        state.counters["overlay_ms_without_tray"] = *without;
        state.counters["overlay_ms_with_tray"] = *with;
        state.counters["tray_ratio"] = *with / *without;
    }
}

void BM_WaylandDisplayCaptureToPng(benchmark::State& state)
{
    const test::WaylandSession& session = *test::WaylandSession::shared();
    PlatformServices platform(PlatformServices::Parts{
        .imageDecoder = [](QByteArrayView bytes) { return ImageCodec::decode(bytes); },
    });
    CaptureService service(platform.screen(), platform.windows());
    const QRect screen(0, 0, session.options().width, session.options().height);
    std::vector<double> request, grab, floorGrim;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::optional<Outcome<std::optional<CaptureService::Result>>> outcome;
            auto start = std::chrono::steady_clock::now();
            service.capture(CaptureService::Mode::display, false, {},
                            [&](Outcome<std::optional<CaptureService::Result>> answer) {
                                outcome.emplace(std::move(answer));
                            });
            while (!outcome)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            request.push_back(millisecondsSince(start));
            if (!outcome->succeeded() || !outcome->value()) {
                state.SkipWithError("the capture failed");
                return;
            }

            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(platform.screen().grabArea(screen));
            grab.push_back(millisecondsSince(start));
            start = std::chrono::steady_clock::now();
            if (session.screenshot().isNull()) {
                state.SkipWithError("grim failed");
                return;
            }
            floorGrim.push_back(millisecondsSince(start));
        }
        state.SetIterationTime(median(request) / 1000);
    }
    state.counters["request_to_png_ms"] = median(request);
    state.counters["portal_grab_ms"] = median(grab);
    state.counters["floor_grim_ms"] = median(floorGrim);
}

// The Wayland run: its own compositor, portal and bus, this process a client of them.
int runOnWayland(std::vector<char*> arguments)
{
    // The same picture as the X11 runs show, so the encoding costs the same.
    const QString picture = QDir::tempPath() + QStringLiteral("/tessary-bench-desktop.png");
    if (!bench::desktopPicture(QSize(1920, 1080)).save(picture, "PNG"))
        return 1;
    test::WaylandSession session(test::WaylandSession::Options{.backgroundImage = picture});
    // Measured once the picture is on the screen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (session.screenshot().pixel(0, 0) != qRgb(58, 82, 110)) {
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QFile::remove(picture);
    test::WaylandSession::setShared(&session);
    const QProcessEnvironment environment = session.processEnvironment();
    for (const char* name :
         {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());
    qunsetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "wayland");
    int count = int(arguments.size());
    QApplication application(count, arguments.data());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RegisterBenchmark("BM_WaylandDisplayCaptureToPng/1920x1080", BM_WaylandDisplayCaptureToPng)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

// With --capture-size WxH the benchmark runs on a private X server of that size; without it, the
// program runs itself once for each size, and once more with --wayland on a Wayland desktop of its own.
int main(int argc, char** argv)
{
    QString size;
    bool wayland = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--capture-size") == 0 && i + 1 < argc) {
            size = QString::fromLatin1(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--wayland") == 0) {
            wayland = true;
            continue;
        }
        arguments.push_back(argv[i]);
    }
    if (wayland)
        return runOnWayland(std::move(arguments));
    if (size.isEmpty()) {
        QCoreApplication application(argc, argv);
        QStringList passed;
        for (size_t i = 1; i < arguments.size(); ++i)
            passed.append(QString::fromLocal8Bit(arguments[i]));
        int result = 0;
        for (const QString& each : {QStringLiteral("1920x1080"), QStringLiteral("3840x2160")}) {
            result |= QProcess::execute(QCoreApplication::applicationFilePath(),
                                        QStringList{QStringLiteral("--capture-size"), each} + passed);
        }
        result |= QProcess::execute(QCoreApplication::applicationFilePath(),
                                    QStringList{QStringLiteral("--wayland")} + passed);
        return result;
    }
    const QStringList parts = size.split(QLatin1Char('x'));
    const test::XServer server(
        test::XServer::Options{.width = parts.value(0).toInt(), .height = parts.value(1).toInt()});
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    {
        test::XClient client(server.display());
        client.setRootBackground(bench::desktopPicture(QSize(server.width(), server.height())));
    }
    int count = int(arguments.size());
    QApplication application(count, arguments.data());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RegisterBenchmark(("BM_DisplayCaptureToPng/" + size.toStdString()).c_str(),
                                 BM_DisplayCaptureToPng)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchServer = &server;
    if (size == QStringLiteral("1920x1080")) {
        benchmark::RegisterBenchmark("BM_RegionOverlayBesideTheTray/1920x1080", BM_RegionOverlayBesideTheTray)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
