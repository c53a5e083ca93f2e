#pragma once

#include "core/recording/RecordingSession.h"
#include "core/recording/RecordingWriter.h"
#include "platform/AudioCapture.h"
#include "platform/ScreenStream.h"

#include <QList>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessary {

// The recording options read when the capture is set up.
struct RecordingOptions {
    bool cursor = false;
    bool systemAudio = false;
    bool microphone = false;
    // Empty for the default microphone.
    QString microphoneID{};
};

// How the chosen content is captured. The selection fills in the size (already even and at most 1920 on the
// longest side); configureStream adds the rest.
struct StreamConfiguration {
    int width = 0;
    int height = 0;
    std::chrono::nanoseconds minimumFrameInterval{0};
    int queueDepth = 0;
    bool showsCursor = false;
    bool shouldBeOpaque = false;
    bool capturesAudio = false;
    bool excludesCurrentProcessAudio = false;
    int sampleRate = 0;
    int channelCount = 0;
    bool captureMicrophone = false;
    // Absent for the default microphone.
    std::optional<QString> microphoneCaptureDeviceID{};
};

// What is recorded: a window, followed as it moves, or an area of the screen (a display or a region of one,
// in screen pixels).
struct RecordingTarget {
    std::optional<WindowId> window{};
    QRect area{};
    StreamConfiguration configuration{};
};

// The services a recording captures from.
struct RecordingSources {
    ScreenStreams& screen;
    AudioCapture& audio;
};

// A running capture and the writer it feeds. Destroying it stops the capture.
class RecordingStream {
public:
    RecordingStream(std::unique_ptr<RecordingWriter> writer);
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    RecordingWriter& writer() { return *m_writer; }
    // Ends every capture; no sample reaches the writer afterwards. Blocks until the capture threads are done.
    void stopCapture();

private:
    friend std::unique_ptr<RecordingStream> openStream(const RecordingTarget&, const RecordingSession&,
                                                       const RecordingOptions&, RecordingSources,
                                                       std::function<void(const QString&)>, std::stop_token);
    std::unique_ptr<RecordingWriter> m_writer;
    std::unique_ptr<ScreenStream> m_screen;
    std::unique_ptr<AudioStream> m_system;
    std::unique_ptr<AudioStream> m_microphone;
};

// Completes the configuration from the options: at most 30 frames a second, five frames queued, opaque
// 32-bit frames, the pointer as asked, 48 kHz stereo audio without the application's own, the microphone
// as asked.
void configureStream(StreamConfiguration& configuration, const RecordingOptions& options);

// How long the screen capture waits for the sound's first samples; past it the movie starts without them.
inline constexpr std::chrono::seconds kSoundStartLimit{4};

// Why a recording with the microphone on cannot start when the sound server has none.
inline constexpr const char* kNoMicrophoneMessage =
    "No microphone is connected. Turn Microphone off to record without narration, or connect one.";

// Creates the writer on the session's staged movie and starts the captures that feed it: the screen always,
// what the computer plays when systemAudio is on, the microphone when it is on (the one named by
// microphoneID, else the default one; kNoMicrophoneMessage when there is no microphone at all). The screen
// starts once every sound capture delivers, or after kSoundStartLimit.
// Every failure of the writer or of a capture goes to handleWriterFailure, on a capture or writer thread.
// Throws the first error of these steps, or CancelledError when stop is requested before the captures start.
std::unique_ptr<RecordingStream> openStream(const RecordingTarget& target, const RecordingSession& session,
                                            const RecordingOptions& options, RecordingSources sources,
                                            std::function<void(const QString&)> handleWriterFailure,
                                            std::stop_token stop = {});

// The microphones, read anew on every call.
QList<MicrophoneDevice> microphoneDevices(AudioCapture& audio);

// Replaces the movie at path with a copy whose audio tracks, each at volume 0.8, are mixed into one. The copy
// is written beside it as <name>.mixed.mp4 first; on any failure the movie is left as it was and the error
// thrown.
void mixAudioTracks(const QString& path);

// Where mixAudioTracks writes its copy: Staging/<id>.mp4 gives Staging/<id>.mixed.mp4.
QString mixedMoviePath(const QString& path);

} // namespace tessary
