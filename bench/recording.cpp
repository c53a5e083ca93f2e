// Recording the screen: one minute (TESSARY_BENCH_RECORDING_SECONDS to change it) of a 1920 x 1080 private
// Xvfb whose picture changes twice a frame, with system audio from a private PulseAudio server, the
// recorder, the X server and the sound server on two processor cores (TESSARY_BENCH_CORES, as "6,7"; else 0
// and 1). What is shown and played comes from a process of its own on the other cores (or
// TESSARY_BENCH_SIGNAL_CORES), moving with the time, so that both recorders are given the same
// pictures however busy the two cores are: bands of colour, and a square that turns white a little more
// than once a second while a beep plays. Printed: the processor time the recording took (user and system,
// every thread of the process), the frames in the movie against 30 a second and how many of them differ from
// the one before, the sound track's length, and how far the beeps lie from the square's turns (aim: within 40
// ms). Floor measured in the same run on the same screen and sound: the ffmpeg command grabbing with x11grab
// and pulse and encoding with libx264 at the same bit rate and settings (veryfast, no B-frames, no
// look-ahead, a key frame every second) and AAC at the same rate, its processor time taken from the kernel
// when it exits. The ffmpeg command fills a late frame's place with the one before (constant frame rate), so
// its frame count is always full: the frames that differ from the one before are what compare.
// TESSARY_BENCH_X264_SETTINGS=1 prints the settings libx264 wrote into each movie.
#include "core/recording/RecordingStream.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/x11/X11ScreenStreams.h"
#include "support/MovieTracks.h"
#include "support/PulseServer.h"
#include "support/SyncSignal.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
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

struct ProcessorTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
    ProcessorTime operator-(const ProcessorTime& before) const
    {
        return {.user = user - before.user, .system = system - before.system};
    }
};

ProcessorTime processorTime(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return {.user = seconds(usage.ru_utime), .system = seconds(usage.ru_stime)};
}

// The cores listed in the variable name, as "6,7"; none when it is not set.
cpu_set_t coresFrom(const char* name)
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    for (const QByteArray& core : qgetenv(name).split(',')) {
        bool ok = false;
        const int number = core.trimmed().toInt(&ok);
        if (ok && number >= 0 && number < CPU_SETSIZE)
            CPU_SET(number, &cores);
    }
    return cores;
}

// The two cores of the recorders, the X server and the sound server: TESSARY_BENCH_CORES, else 0 and 1.
cpu_set_t recorderCores()
{
    cpu_set_t cores = coresFrom("TESSARY_BENCH_CORES");
    if (CPU_COUNT(&cores) == 0) {
        CPU_SET(0, &cores);
        CPU_SET(1, &cores);
    }
    return cores;
}

// The screen and the sound to record, shown by this program started again as a process of its own on the
// cores the recorders do not use.
pid_t showSignal(const QString& display)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QByteArray name = display.toLocal8Bit();
    execl("/proc/self/exe", "bench_recording", "--signal", name.constData(), static_cast<char*>(nullptr));
    _exit(127);
}

int runSignal(const char* display)
{
    // The cores named in TESSARY_BENCH_SIGNAL_CORES, else every core the recorders do not use.
    cpu_set_t cores = coresFrom("TESSARY_BENCH_SIGNAL_CORES");
    if (CPU_COUNT(&cores) == 0) {
        const cpu_set_t recorders = recorderCores();
        for (int core = 0; core < CPU_SETSIZE && core < int(std::thread::hardware_concurrency()); ++core) {
            if (!CPU_ISSET(core, &recorders))
                CPU_SET(core, &cores);
        }
    }
    if (CPU_COUNT(&cores) > 0)
        sched_setaffinity(0, sizeof cores, &cores);
    const test::SyncSignal signal(
        {.display = QString::fromLocal8Bit(display), .size = QSize(kWidth, kHeight), .bands = true});
    for (;;)
        pause();
}

// The settings libx264 wrote into the movie's first frame, one after another.
QByteArray x264Settings(const QString& movie)
{
    QFile file(movie);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(4 << 20);
    const qsizetype at = head.indexOf("x264 - core");
    if (at < 0)
        return {};
    const qsizetype end = head.indexOf('\0', at);
    return head.mid(at, end < 0 ? -1 : end - at);
}

void describe(const char* who, ProcessorTime processor, const QString& movie, double wall)
{
    const std::vector<test::movies::ProbedStream> streams = test::movies::probeStreams(movie);
    std::printf(
        "%-8s processor %7.2f s (user %.2f s, system %.2f s) for %5.1f s recorded (%5.1f%% of one core)\n",
        who, processor.total(), processor.user, processor.system, wall, 100 * processor.total() / wall);
    for (const test::movies::ProbedStream& stream : streams) {
        if (stream.kind == "video")
            std::printf("%-8s   video %dx%d, %d frames in %.2f s (%.2f a second; %d expected at 30)\n", who,
                        stream.width, stream.height, stream.packets, stream.seconds,
                        stream.packets / stream.seconds, int(stream.seconds * 30));
        else
            std::printf("%-8s   audio %s %d Hz, %.2f s\n", who, stream.codec.constData(), stream.sampleRate,
                        stream.seconds);
    }
    std::printf("%-8s   %d of the frames differ from the one before\n", who,
                test::movies::distinctPictures(movie));
    const test::SyncMeasurement sync = test::measureSync(movie);
    std::printf(
        "%-8s   sound after picture %+.1f ms in the middle, %+.1f ms on average, %.1f ms at worst, over %d "
        "beeps (aim: within 40 ms; the picture's part of each at most %.1f ms)\n",
        who, sync.medianMilliseconds, sync.meanMilliseconds, sync.worstMilliseconds, sync.pairs,
        sync.frameIntervalMilliseconds / 2);
    if (qEnvironmentVariableIsSet("TESSARY_BENCH_X264_SETTINGS"))
        std::printf("%-8s   %s\n", who, x264Settings(movie).constData());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--signal") == 0)
        return runSignal(argv[2]);

    // Two cores for everything, the X server and the sound server included.
    const cpu_set_t cores = recorderCores();
    sched_setaffinity(0, sizeof cores, &cores);

    QCoreApplication application(argc, argv);
    const int length = qEnvironmentVariableIntValue("TESSARY_BENCH_RECORDING_SECONDS") > 0
                           ? qEnvironmentVariableIntValue("TESSARY_BENCH_RECORDING_SECONDS")
                           : 60;
    QTemporaryDir folder;
    // TESSARY_BENCH_KEEP_MOVIES=1 leaves both movies behind, to look at them.
    if (qEnvironmentVariableIsSet("TESSARY_BENCH_KEEP_MOVIES")) {
        folder.setAutoRemove(false);
        std::printf("movies in %s\n", qPrintable(folder.path()));
    }
    const test::XServer server({.width = kWidth, .height = kHeight});
    test::PulseServer sound;
    sound.useInThisProcess();
    const pid_t signal = showSignal(server.display());
    std::this_thread::sleep_for(2s);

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
            const ProcessorTime before = processorTime(RUSAGE_SELF);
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
            describe("tessary", processorTime(RUSAGE_SELF) - before, ours, wall);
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
        const ProcessorTime childrenBefore = processorTime(RUSAGE_CHILDREN);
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
                      "-rc-lookahead",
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
        describe("ffmpeg", processorTime(RUSAGE_CHILDREN) - childrenBefore, floor, wall);
    };
    // The floor runs first when asked, to see that the order does not favour either.
    if (qEnvironmentVariableIsSet("TESSARY_BENCH_FLOOR_FIRST")) {
        recordFloor();
        recordOurs();
    } else {
        recordOurs();
        recordFloor();
    }

    kill(signal, SIGKILL);
    waitpid(signal, nullptr, 0);
    return 0;
}
