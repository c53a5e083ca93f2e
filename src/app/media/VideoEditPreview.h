#pragma once

#include "core/editing/VideoEditor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QAudioSink;
class QIODevice;
class QVideoSink;

namespace tessary {

// Plays a video edit as planned without encoding it: its pictures, decoded on a thread of their own,
// go to a video sink at their times; its sound goes to the default audio output, when there is one.
// Each composition starts a fresh decoding at the beginning; the previous one stops.
class VideoEditPreview : public QObject {
    Q_OBJECT

public:
    explicit VideoEditPreview(const MovieEditor& editor, QObject* parent = nullptr);
    ~VideoEditPreview() override;

    void setVideoSink(QVideoSink* sink);
    // Shows the first picture at once and waits, paused, for play().
    void setComposition(const VideoEditComposition& composition);
    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    // Output time of the picture shown last, in ticks; -1 before the first.
    qint64 position() const { return m_shownTime; }

signals:
    void frameShown(qint64 time);
    // The last picture was shown.
    void finished();
    // The composition could not be decoded; the message is for the user.
    void failed(const QString& message);

private:
    struct Decoded {
        PlannedFrame frame;
        QByteArray sound;
    };
    // What the decoding thread hands to the main thread.
    struct Queue {
        std::mutex mutex;
        std::condition_variable space;
        std::deque<Decoded> frames;
        bool ended = false;
        std::optional<QString> failure;
        PlannedMovieReader::AudioFormat audioFormat;
    };

    void stopDecoding();
    void present();
    void showFrame(const PlannedFrame& frame);
    void startSound(int sampleRate, int channels);
    void feedSound();

    const MovieEditor& m_editor;
    QPointer<QVideoSink> m_sink;
    std::shared_ptr<Queue> m_queue;
    std::jthread m_decoder;
    QTimer m_clock;
    QElapsedTimer m_elapsed;
    // Output time at which the clock last started.
    qint64 m_startTime = 0;
    qint64 m_shownTime = -1;
    bool m_playing = false;
    std::unique_ptr<QAudioSink> m_audio;
    QIODevice* m_audioDevice = nullptr;
    bool m_soundTried = false;
    QByteArray m_pendingSound;

    static constexpr size_t kFramesAhead = 8;
};

} // namespace tessary
