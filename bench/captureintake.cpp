// A display capture through the capture intake and the library model at 1920 x 1080, on a private Xvfb
// showing a screenshot-like picture: from the request to the row committed, the clipboard written and the
// preview shown. Medians over the rounds, each step apart: the capture (grab and PNG encoding, up to the
// moment the model has the result), the save (staging, promotion and the database rows, up to the model's
// list taking the row), the list update with the copy to the clipboard (PNG and TIFF), and the preview. The
// model reads its clock first when the capture's result arrives and starts the preview's dismiss timer last,
// so a clock that notes those two calls marks the step boundaries the model's own signals do not. Text
// recognition is stopped so that only the intake itself is measured. Beside them, one grab of the display
// through the grabber alone, and the time from the request until the clipboard's TIFF is in hand when asked
// for right after the intake. Floors measured in the same run: one MIT-SHM GetImage of the display into a
// segment made beforehand, one PNG encoding of the same frame, and one write of the encoded bytes to a file
// in the library's folder with its flush; and the bare work every capture does at least, one grab through the
// grabber, that PNG encoding and that write, summed round by round, beside the whole request.
#include "app/intake/CaptureIntake.h"
#include "app/capture/CapturePreviewController.h"
#include "app/model/LibraryModel.h"
#include "core/common/Clock.h"
#include "core/image/PngEncoder.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Fixture.h"
#include "support/XServer.h"

#include "BenchScreenshots.h"
#include "GrabFloor.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace tessary;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr int kRounds = 15;

double millisecondsBetween(SteadyTime from, SteadyTime to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The system clock, noting when the main thread first reads the time after being armed, and when a timer
// was last started.
class MarkingClock final : public Clock {
public:
    void arm()
    {
        firstRead.reset();
        timerStarted.reset();
    }
    mutable std::optional<SteadyTime> firstRead;
    std::optional<SteadyTime> timerStarted;

    Timestamp now() const override
    {
        // The store's thread reads the time as well; only the model's reads on the main thread count.
        if (!firstRead && QThread::currentThread() == QCoreApplication::instance()->thread())
            firstRead = std::chrono::steady_clock::now();
        return Clock::system().now();
    }
    std::chrono::nanoseconds continuousNow() const override { return Clock::system().continuousNow(); }
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override
    {
        return Clock::system().sleepFor(duration, stop);
    }
    std::unique_ptr<ClockTimer> startTimer(std::chrono::nanoseconds duration, QObject* context,
                                           std::function<void()> action) override
    {
        timerStarted = std::chrono::steady_clock::now();
        return Clock::system().startTimer(duration, context, std::move(action));
    }
};

// A desktop of the screen's size from the benchmarks' screenshot-like picture.
QImage desktopPicture(QSize size)
{
    const QImage picture = ImageCodec::decode(bench::screenshots(1).front());
    QImage desktop(size, QImage::Format_RGB32);
    desktop.fill(QColor(58, 82, 110));
    QPainter painter(&desktop);
    painter.drawImage(QRect(QPoint(0, 0), size), picture);
    return desktop;
}

void BM_DisplayCaptureIntake(benchmark::State& state)
{
    QTemporaryDir folder;
    MarkingClock clock;
    ApplicationActivity activity;
    SettingsStore settings(folder.filePath(QStringLiteral("config/defaults.json")));
    PlatformServices platform;
    LibraryModel model(LibraryModel::Services{
        .settings = settings,
        .activity = activity,
        .clock = clock,
        .folders = LibraryFolders{.applicationData = folder.filePath(QStringLiteral("data")),
                                  .pictures = folder.filePath(QStringLiteral("Pictures"))},
    });
    CaptureIntake intake(model, platform);
    bool opened = false;
    model.start([&] { opened = true; });
    while (!opened)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    model.ocrQueue().stop();

    std::optional<SteadyTime> rowTaken;
    std::optional<SteadyTime> copied;
    QObject::connect(&model.catalog(), &LibraryCatalog::itemsChanged, [&] {
        if (!rowTaken)
            rowTaken = std::chrono::steady_clock::now();
    });
    QObject::connect(&model.feedback(), &LibraryFeedback::statusChanged, [&] {
        if (!copied && model.feedback().status() == QStringLiteral("Saved & copied"))
            copied = std::chrono::steady_clock::now();
    });

    const X11Capture x11 = openX11Capture();
    const QRect screen = x11.grabber->displays().first().geometry;
    bench::GrabFloor grabFloor(screen);
    const QString floorFile = folder.filePath(QStringLiteral("floor.png"));
    std::vector<double> total, saved, copiedAt, capture, save, copy, preview, tiff, grab, floorGrab,
        floorEncode, floorWrite, floorBare;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            rowTaken.reset();
            copied.reset();
            // The status announces only a change: each round starts from another text, so that its
            // "Saved & copied" is heard.
            model.feedback().setStatus(QString());
            clock.arm();
            const SteadyTime start = std::chrono::steady_clock::now();
            intake.capture(CaptureService::Mode::display);
            // Waits as the application's event loop does: a main thread spinning here would take processor
            // time from the encoders whenever the machine is busy.
            while (model.feedback().busy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const bool shown = intake.preview().panel() != nullptr && intake.preview().panel()->isVisible();
            // The clipboard may hand its data over when asked: the TIFF, the slower of its two types, is
            // asked for at once, as a clipboard manager would.
            const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
            const bool tiffReady =
                offered != nullptr && !offered->data(QStringLiteral("image/tiff")).isEmpty();
            const SteadyTime tiffTaken = std::chrono::steady_clock::now();
            if (!shown || !tiffReady || !clock.firstRead || !rowTaken || !copied || !clock.timerStarted) {
                state.SkipWithError(
                    ("the capture did not complete: " + model.feedback().status().toStdString()).c_str());
                return;
            }
            total.push_back(millisecondsBetween(start, *clock.timerStarted));
            saved.push_back(millisecondsBetween(start, *rowTaken));
            copiedAt.push_back(millisecondsBetween(start, *copied));
            capture.push_back(millisecondsBetween(start, *clock.firstRead));
            save.push_back(millisecondsBetween(*clock.firstRead, *rowTaken));
            copy.push_back(millisecondsBetween(*rowTaken, *copied));
            preview.push_back(millisecondsBetween(*copied, *clock.timerStarted));
            tiff.push_back(millisecondsBetween(start, tiffTaken));

            SteadyTime floorStart = std::chrono::steady_clock::now();
            const QImage frame = x11.grabber->grabArea(screen);
            grab.push_back(millisecondsBetween(floorStart, std::chrono::steady_clock::now()));
            floorGrab.push_back(grabFloor.milliseconds());
            floorStart = std::chrono::steady_clock::now();
            const QByteArray png = PngEncoder::encode(frame);
            floorEncode.push_back(millisecondsBetween(floorStart, std::chrono::steady_clock::now()));
            floorStart = std::chrono::steady_clock::now();
            const int descriptor =
                ::open(QFile::encodeName(floorFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const bool written = descriptor >= 0 &&
                                 ::write(descriptor, png.constData(), size_t(png.size())) == png.size() &&
                                 ::fsync(descriptor) == 0;
            if (descriptor >= 0)
                ::close(descriptor);
            floorWrite.push_back(millisecondsBetween(floorStart, std::chrono::steady_clock::now()));
            if (!written) {
                state.SkipWithError("the floor's file could not be written");
                return;
            }
            floorBare.push_back(grab.back() + floorEncode.back() + floorWrite.back());
        }
        state.SetIterationTime(median(total) / 1000);
    }
    const double whole = median(total);
    const double bare = median(floorBare);
    state.counters["request_to_saved_ms"] = median(saved);
    state.counters["request_to_copied_ms"] = median(copiedAt);
    state.counters["request_to_preview_ms"] = whole;
    state.counters["floor_grab_encode_write_ms"] = bare;
    state.counters["preview_to_floor_ratio"] = whole / bare;
    state.counters["capture_ms"] = median(capture);
    state.counters["save_ms"] = median(save);
    state.counters["list_and_copy_ms"] = median(copy);
    state.counters["preview_ms"] = median(preview);
    state.counters["capture_share_pct"] = 100 * median(capture) / whole;
    state.counters["save_share_pct"] = 100 * median(save) / whole;
    state.counters["list_and_copy_share_pct"] = 100 * median(copy) / whole;
    state.counters["preview_share_pct"] = 100 * median(preview) / whole;
    state.counters["request_to_tiff_in_hand_ms"] = median(tiff);
    state.counters["grab_ms"] = median(grab);
    state.counters["floor_grab_ms"] = median(floorGrab);
    state.counters["floor_png_encode_ms"] = median(floorEncode);
    state.counters["floor_png_write_fsync_ms"] = median(floorWrite);
}

} // namespace

int main(int argc, char** argv)
{
    const test::XServer server(test::XServer::Options{.width = 1920, .height = 1080});
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The preview looks for no session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session-bus");
    {
        test::XClient client(server.display());
        client.setRootBackground(desktopPicture(QSize(server.width(), server.height())));
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_DisplayCaptureIntake/1920x1080", BM_DisplayCaptureIntake)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
