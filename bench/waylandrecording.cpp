// Recording the screen in a Wayland session against the X11 path: the same 1920 x 1080 picture at the same
// rate (at most 30 a second), recorded for TESSARY_BENCH_RECORDING_SECONDS (else 20) without sound. The
// Wayland run reads the desktop portal's screen cast from PipeWire on a private headless compositor (its
// screen-cast backend is the tests' own, sharing the picture through PipeWire); the floor, measured in the
// same run, is the X11 path on a private Xvfb showing the same picture in a window. Printed for each: the
// processor time of this process (every thread: capture, conversion, encoding) per recorded second, the
// frames in the movie against 30 a second, and their ratio (aim: Wayland within 1.2 times the X11 path, no
// frame missing on a quiet machine). The servers' own processor time (Xvfb, PipeWire, the backend) is not
// counted on either side.
#include "core/recording/RecordingStream.h"
#include "platform/PlatformServices.h"
#include "platform/x11/X11Fixture.h"
#include "platform/x11/X11ScreenStreams.h"
#include "support/MovieTracks.h"
#include "support/WaylandSession.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

using namespace tessary;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The picture the tests' screen-cast backend shares: red grows to the right, green downwards.
QImage sharedPicture()
{
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / (kWidth - 1), y * 255 / (kHeight - 1), 0x80));
    return picture;
}

struct Measured {
    double processorPerSecond = 0;
    int frames = 0;
    double seconds = 0;
    QStringList failures;
};

Measured record(ScreenStreams& screens, const QString& movie, std::chrono::seconds length)
{
    class NoSound final : public AudioCapture {
    public:
        std::unique_ptr<AudioStream> startSystemAudio(AudioSampleHandler,
                                                      std::function<void(const QString&)>) override
        {
            return nullptr;
        }
        std::unique_ptr<AudioStream> startMicrophone(const QString&, AudioSampleHandler,
                                                     std::function<void(const QString&)>) override
        {
            return nullptr;
        }
        QList<MicrophoneDevice> microphones() override { return {}; }
    } audio;
    RecordingTarget target{.area = QRect(0, 0, kWidth, kHeight),
                           .configuration = {.width = kWidth, .height = kHeight}};
    configureStream(target.configuration, RecordingOptions{});
    RecordingSession session;
    session.id = QStringLiteral("bench");
    session.url = QUrl::fromLocalFile(movie);
    auto failures = std::make_shared<std::pair<std::mutex, QStringList>>();
    const double before = processorSeconds();
    auto stream = openStream(target, session, RecordingOptions{}, {.screen = screens, .audio = audio},
                             [failures](const QString& message) {
                                 std::lock_guard lock(failures->first);
                                 failures->second.append(message);
                             });
    std::this_thread::sleep_for(length);
    stream->stopCapture();
    stream->writer().finish(std::chrono::steady_clock::now().time_since_epoch());
    const double processor = processorSeconds() - before;
    Measured measured;
    for (const test::movies::ProbedStream& probed : test::movies::probeStreams(movie)) {
        if (probed.kind == "video") {
            measured.frames = probed.packets;
            measured.seconds = probed.seconds;
        }
    }
    measured.processorPerSecond = measured.seconds > 0 ? processor / measured.seconds : 0;
    std::lock_guard lock(failures->first);
    measured.failures = failures->second;
    return measured;
}

void print(const char* who, const Measured& measured)
{
    std::printf("%-7s %.3f s of processor per recorded second; %d frames in %.2f s (%d expected at 30)%s%s\n",
                who, measured.processorPerSecond, measured.frames, measured.seconds,
                int(measured.seconds * 30 + 0.5), measured.failures.isEmpty() ? "" : "; stopped: ",
                qPrintable(measured.failures.join(QStringLiteral("; "))));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = qEnvironmentVariableIntValue("TESSARY_BENCH_RECORDING_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("TESSARY_BENCH_RECORDING_SECONDS")
                            : 20;
    QTemporaryDir folder;
    const QImage picture = sharedPicture();

    Measured x11;
    {
        const test::XServer server({.width = kWidth, .height = kHeight});
        test::XClient client(server.display());
        const xcb_window_t window =
            client.createWindow({.geometry = QRect(0, 0, kWidth, kHeight), .content = picture});
        client.waitViewable(window, true);
        X11ScreenStreams screens(server.display());
        x11 = record(screens, folder.filePath(QStringLiteral("x11.mp4")), std::chrono::seconds(seconds));
    }

    test::WaylandSession session;
    const QProcessEnvironment environment = session.processEnvironment();
    for (const char* name :
         {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());
    qunsetenv("DISPLAY");
    Measured wayland;
    {
        PlatformServices platform;
        wayland = record(platform.screenStreams(), folder.filePath(QStringLiteral("wayland.mp4")),
                         std::chrono::seconds(seconds));
    }

    print("x11", x11);
    print("wayland", wayland);
    if (x11.processorPerSecond > 0)
        std::printf("wayland / x11 processor time: %.2f (aim: at most 1.2)\n",
                    wayland.processorPerSecond / x11.processorPerSecond);
    return 0;
}
