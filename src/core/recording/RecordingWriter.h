#pragma once

#include "core/recording/AudioTimeline.h"
#include "platform/MovieEncoder.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessary {

// Turns the live samples of one recording into its movie. Frames and audio arrive on the capture threads
// and wait in a short queue for the writer's own thread, which alone encodes; a frame is converted for the
// encoder on its capture thread before it joins the queue. The queue decides
// what the movie holds: the first frame starts the timeline, audio from before it is dropped, a frame that
// finds the queue full is dropped and a long run of such drops stops the recording, audio that finds it
// full is a failure at once. Failures go to one callback; the owner then finishes the writer. Serves one
// recording. Thread-safe, with frames given by one thread at a time.
class RecordingWriter {
public:
    using Nanoseconds = std::chrono::nanoseconds;

    enum class AudioSource { system, microphone };

    struct Options {
        // Even, at least 2 each way.
        QSize size;
        bool systemAudio = false;
        bool microphone = false;
    };

    // Whether each kind of audio made it into the movie.
    struct Written {
        bool systemAudio = false;
        bool microphone = false;
        friend bool operator==(const Written&, const Written&) = default;
    };

    // Frames dropped in a row that stop the recording.
    static constexpr qint64 kDropLimit = 151;
    // Converted frames waiting: a third of a second, 31 MB at 1920 x 1080, enough to ride out the seconds
    // when the encoder's cores are busy with something else, and little enough that a movie cut short by a
    // crash loses little.
    static constexpr std::size_t kFrameQueueDepth = 10;
    // Audio buffers waiting; a capture thread hands over one about every 10 ms.
    static constexpr std::size_t kAudioQueueDepth = 100;
    // The length of one frame at 30 a second.
    static constexpr Nanoseconds kFrameDuration{33'333'333};

    static const QString& encoderBehindMessage();
    static const QString& audioBehindMessage();

    // The movie's encoder settings: H.264 at width x height x 5 bits a second and 30 frames a second, one
    // AAC track for each kind of audio, system audio first.
    static MovieEncoderSettings encoderSettings(const QString& path, const Options& options);

    // Creates the movie at path. Throws the encoder's error when it cannot be written.
    static std::unique_ptr<RecordingWriter> create(const QString& path, const Options& options);
    RecordingWriter(std::unique_ptr<MovieEncoder> encoder, const Options& options);
    // Stops the writer's thread; a movie not finished is left as it is.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Set before any sample arrives. Called on the writer's or a capture thread; must return quickly.
    void setOnFailure(std::function<void(const QString&)> onFailure);

    // A whole frame of the screen, stamped on the steady clock when it was captured; a frame that is taken
    // is converted for the encoder before this returns.
    void appendVideoFrame(const QImage& frame, Nanoseconds time);
    // Interleaved 48 kHz stereo samples, the first of them captured at time on the steady clock.
    void appendAudio(AudioSource source, std::vector<float> samples, Nanoseconds time);
    // The capture stopped on its own: message goes to the failure callback.
    void streamFailed(const QString& message);

    // Ends the movie at the later of stopTime and the last frame plus one frame's length, showing the last
    // frame until then, and waits until the file is complete. Throws RecordingStorageError invalidMovie on
    // a second call or when no frame ever came (the file is then abandoned), the encoder's error when the
    // file cannot be completed.
    Written finish(Nanoseconds stopTime);

    // Whether a frame given now would be taken rather than dropped.
    bool videoReady() const;
    // Frames dropped in a row so far.
    qint64 droppedFrames() const;

private:
    struct Item;

    void run();
    void report(const QString& message);
    void push(Item item);

    std::unique_ptr<MovieEncoder> m_encoder;
    const Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    std::size_t m_framesQueued = 0;
    std::size_t m_audioQueued = 0;
    std::optional<Nanoseconds> m_startTime;
    Nanoseconds m_lastTime{0};
    bool m_finishing = false;
    qint64 m_dropped = 0;
    bool m_hadSystem = false;
    bool m_hadMic = false;
    AudioTimeline m_systemTimeline;
    AudioTimeline m_micTimeline;
    std::function<void(const QString&)> m_onFailure;

    std::thread m_thread;
};

} // namespace tessary
