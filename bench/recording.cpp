// Recording the screen: one minute (TESSARY_BENCH_RECORDING_SECONDS to change it) of a 1920 x 1080 private
// Xvfb whose picture changes every frame, with system audio from a private PulseAudio server playing a tone,
// everything on two processor cores. Printed: the processor time the recording took (user and system,
// every thread of the process), the frames in the movie against 30 a second, and where the sound track
// starts and ends against the video. Floor measured in the same run on the same screen and sound: the
// ffmpeg command grabbing with x11grab and pulse and encoding with libx264 at the same bit rate, preset and
// tune and AAC at the same rate, its processor time taken from the kernel when it exits.
#include "core/recording/RecordingStream.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/x11/X11ScreenStreams.h"
#include "support/MovieTracks.h"
#include "support/PulseServer.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace tessary;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A child process that keeps the screen changing: bands of colour that move every 1/30 s.
pid_t animate(const QString& display)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    for (uint32_t frame = 0;; ++frame) {
        for (int band = 0; band < 36; ++band) {
            const uint32_t colour = ((frame * 7 + band * 40) % 256) << 16 |
                                    ((band * 23 + frame * 3) % 256) << 8 | ((frame * 5 + band * 11) % 256);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t rectangle{int16_t((band * 60 + frame * 4) % kWidth), 0, 60, kHeight};
            xcb_poly_fill_rectangle(c, window, gc, 1, &rectangle);
        }
        xcb_flush(c);
        std::this_thread::sleep_for(33ms);
    }
}

void describe(const char* who, double processor, const QString& movie, double wall)
{
    const std::vector<test::movies::ProbedStream> streams = test::movies::probeStreams(movie);
    std::printf("%-8s processor %7.2f s for %5.1f s recorded (%5.1f%% of one core)\n", who, processor, wall,
                100 * processor / wall);
    for (const test::movies::ProbedStream& stream : streams) {
        if (stream.kind == "video")
            std::printf("%-8s   video %dx%d, %d frames in %.2f s (%.2f a second; %d expected at 30)\n", who,
                        stream.width, stream.height, stream.packets, stream.seconds,
                        stream.packets / stream.seconds, int(stream.seconds * 30));
        else
            std::printf("%-8s   audio %s %d Hz, %.2f s\n", who, stream.codec.constData(), stream.sampleRate,
                        stream.seconds);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Two cores for everything, the X server and the sound server included.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    sched_setaffinity(0, sizeof cores, &cores);

    QCoreApplication application(argc, argv);
    const int length = qEnvironmentVariableIntValue("TESSARY_BENCH_RECORDING_SECONDS") > 0
                           ? qEnvironmentVariableIntValue("TESSARY_BENCH_RECORDING_SECONDS")
                           : 60;
    QTemporaryDir folder;
    const test::XServer server({.width = kWidth, .height = kHeight});
    test::PulseServer sound;
    sound.useInThisProcess();
    const pid_t animation = animate(server.display());
    const int tone = sound.playTone(test::PulseServer::kSpeakers, 440);
    std::this_thread::sleep_for(1s);

    const auto recordOurs = [&] {
        // Ours.
        const QString ours = folder.filePath("ours.mp4");
        {
            X11ScreenStreams screens(server.display());
            PulseAudioCapture audio;
            const RecordingOptions options{.cursor = true, .systemAudio = true};
            RecordingTarget target{.area = QRect(0, 0, kWidth, kHeight),
                                   .configuration = {.width = kWidth, .height = kHeight}};
            configureStream(target.configuration, options);
            RecordingSession session;
            session.url = QUrl::fromLocalFile(ours);
            QStringList failures;
            std::mutex failuresMutex;
            const double before = processorSeconds(RUSAGE_SELF);
            const auto start = std::chrono::steady_clock::now();
            auto stream =
                openStream(target, session, options, RecordingSources{.screen = screens, .audio = audio},
                           [&](const QString& message) {
                               std::lock_guard lock(failuresMutex);
                               failures.append(message);
                           });
            std::this_thread::sleep_for(std::chrono::seconds(length));
            stream->stopCapture();
            stream->writer().finish(std::chrono::steady_clock::now().time_since_epoch());
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            stream.reset();
            describe("tessary", processorSeconds(RUSAGE_SELF) - before, ours, wall);
            std::lock_guard lock(failuresMutex);
            for (const QString& failure : failures)
                std::printf("tessary   failure: %s\n", failure.toLocal8Bit().constData());
        }
    };
    const auto recordFloor = [&] {
        // The floor.
        const QString floor = folder.filePath("ffmpeg.mp4");
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
        const double childrenBefore = processorSeconds(RUSAGE_CHILDREN);
        const auto start = std::chrono::steady_clock::now();
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin",
                      "-loglevel",
                      "error",
                      "-f",
                      "x11grab",
                      "-framerate",
                      "30",
                      "-video_size",
                      QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                      "-i",
                      server.display() + "+0,0",
                      "-f",
                      "pulse",
                      "-sample_rate",
                      "48000",
                      "-channels",
                      "2",
                      "-i",
                      QStringLiteral("%1.monitor").arg(test::PulseServer::kSpeakers),
                      "-t",
                      QString::number(length),
                      "-c:v",
                      "libx264",
                      "-preset",
                      "veryfast",
                      "-b:v",
                      QString::number(kWidth * kHeight * 5),
                      "-g",
                      "30",
                      "-bf",
                      "0",
                      "-pix_fmt",
                      "yuv420p",
                      "-c:a",
                      "aac",
                      "-b:a",
                      "128k",
                      "-ar",
                      "48000",
                      "-movflags",
                      "frag_keyframe+empty_moov+default_base_moof",
                      floor});
        ffmpeg.waitForFinished(-1);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        describe("ffmpeg", processorSeconds(RUSAGE_CHILDREN) - childrenBefore, floor, wall);
    };
    // The floor runs first when asked, to see that the order does not favour either.
    if (qEnvironmentVariableIsSet("TESSARY_BENCH_FLOOR_FIRST")) {
        recordFloor();
        recordOurs();
    } else {
        recordOurs();
        recordFloor();
    }

    sound.stopTone(tone);
    kill(animation, SIGKILL);
    waitpid(animation, nullptr, 0);
    return 0;
}
