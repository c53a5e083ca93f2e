// Records the screen of the X display in argv[1] with system audio into the movie argv[2], prints "started"
// once the capture runs and goes on until it is killed: the recording tests kill it mid-recording.

#include "core/recording/RecordingStream.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/x11/X11ScreenStreams.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

int main(int argc, char** argv)
{
    using namespace tessary;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DISPLAY MOVIE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    try {
        X11ScreenStreams screens(QString::fromLocal8Bit(argv[1]));
        PulseAudioCapture audio;
        const int width = std::atoi(argv[3]);
        const int height = std::atoi(argv[4]);
        RecordingTarget target{.area = QRect(0, 0, width, height),
                               .configuration = {.width = width, .height = height}};
        const RecordingOptions options{.systemAudio = true};
        configureStream(target.configuration, options);
        RecordingSession session;
        session.url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
        auto stream = openStream(
            target, session, options, RecordingSources{.screen = screens, .audio = audio},
            [](const QString& message) { std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()); });
        std::printf("started\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "recording failed: %s\n", error.what());
        return 3;
    }
}
