/*
 * Plays a planned composition by decoding it on a worker thread and showing its pictures from
 * timer ticks. The two sides meet in a mutex-guarded queue: the worker pushes each picture with
 * its sound and waits while the queue is full, and a tick takes out what is due, shows it and
 * feeds the audio sink. Playback time is the time of the picture shown when play() was called plus
 * the time elapsed since. A new composition, a failure and destruction all go through
 * stopDecoding(), which joins the worker before the queue is dropped.
 */
#include "app/media/VideoEditPreview.h"

#include "app/media/MediaBackend.h"

#include "core/common/UserMessage.h"
#include "core/editing/VideoEditError.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <cstring>

namespace tessary {

VideoEditPreview::VideoEditPreview(const MovieEditor& editor, QObject* parent)
    : QObject(parent)
    , m_editor(editor)
{
    chooseMediaBackend();
    m_clock.setInterval(4);
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, this, &VideoEditPreview::present);
}

VideoEditPreview::~VideoEditPreview()
{
    stopDecoding();
}

void VideoEditPreview::setVideoSink(QVideoSink* sink)
{
    m_sink = sink;
}

void VideoEditPreview::stopDecoding()
{
    if (m_decoder.joinable()) {
        // The worker uses the editor by reference, so it is joined rather than left to run out.
        // The notify follows the request because a wait on a full queue looks at the stop again
        // only when woken.
        m_decoder.request_stop();
        m_queue->space.notify_all();
        m_decoder.join();
    }
    m_decoder = {};
    m_queue.reset();
    m_clock.stop();
    m_playing = false;
    if (m_audio)
        m_audio->stop();
    m_audio.reset();
    // The device belongs to the sink just destroyed, so the pointer goes with it. Clearing
    // m_soundTried lets the next composition open an output in its own format.
    m_audioDevice = nullptr;
    m_soundTried = false;
    m_pendingSound.clear();
}

void VideoEditPreview::setComposition(const VideoEditComposition& composition)
{
    stopDecoding();
    m_shownTime = -1;
    m_startTime = 0;
    auto queue = std::make_shared<Queue>();
    m_queue = queue;
    const MovieEditor& editor = m_editor;
    // The thread has its own copy of the composition and a share of the queue and never touches
    // this object, so the members need no lock.
    m_decoder = std::jthread([queue, composition, &editor](std::stop_token stop) {
        try {
            const std::unique_ptr<PlannedMovieReader> reader = VideoEditor::playerItem(composition, editor);
            {
                const std::lock_guard lock(queue->mutex);
                queue->audioFormat = reader->audioFormat();
            }
            while (!stop.stop_requested()) {
                // A decoding failure of the media libraries reads as an export failure, as it would on
                // saving.
                std::optional<PlannedFrame> frame;
                try {
                    frame = reader->nextFrame();
                } catch (const MovieEditFailure&) {
                    throw VideoEditError(VideoEditError::Code::exportFailed);
                }
                if (!frame)
                    break;
                // The sound up to the end of this picture travels with it.
                QByteArray sound = reader->audioUntil(frame->time + composition.plan.frameDuration);
                std::unique_lock lock(queue->mutex);
                queue->space.wait(
                    lock, [&] { return stop.stop_requested() || queue->frames.size() < kFramesAhead; });
                queue->frames.push_back(Decoded{std::move(*frame), std::move(sound)});
            }
        } catch (...) {
            const std::lock_guard lock(queue->mutex);
            queue->failure = currentUserMessage();
        }
        const std::lock_guard lock(queue->mutex);
        queue->ended = true;
    });
    // Until play(), the clock only waits for the first picture.
    m_clock.start();
}

void VideoEditPreview::play()
{
    if (!m_queue || m_playing)
        return;
    m_playing = true;
    // Time goes on from the shown picture, so the length of a pause does not count: paused at tick
    // 300, playback resumes at 300. The -1 of no picture yet becomes 0.
    m_startTime = std::max<qint64>(m_shownTime, 0);
    m_elapsed.start();
    m_clock.start();
    if (m_audio)
        m_audio->resume();
}

void VideoEditPreview::pause()
{
    if (!m_playing)
        return;
    m_playing = false;
    if (m_audio)
        m_audio->suspend();
}

void VideoEditPreview::present()
{
    if (!m_queue)
        return;
    // Multiplying first keeps fractions of a second: at a timescale of 600, half a second gives
    // 500,000,000 * 600 / 1,000,000,000 = 300 ticks.
    const qint64 now =
        m_playing ? m_startTime + m_elapsed.nsecsElapsed() * kMovieTimescale / 1'000'000'000 : 0;
    std::optional<Decoded> due;
    bool ended = false;
    std::optional<QString> failure;
    {
        const std::lock_guard lock(m_queue->mutex);
        // The latest picture whose time has come; before the first is shown, the first one.
        while (!m_queue->frames.empty() && (m_shownTime < 0 || m_queue->frames.front().frame.time <= now)) {
            Decoded next = std::move(m_queue->frames.front());
            m_queue->frames.pop_front();
            // A late tick skips pictures but not their sound: with 200, 250 and 300 due at tick
            // 300, only 300 is shown, the sound of the first two is queued here and that of 300
            // after the loop.
            if (due)
                m_pendingSound += due->sound;
            due = std::move(next);
            // m_shownTime changes only in showFrame(), so without this break a paused preview
            // would empty the queue instead of stopping at the first picture.
            if (m_shownTime < 0 && !m_playing)
                break;
        }
        ended = m_queue->ended && m_queue->frames.empty();
        failure = m_queue->failure;
    }
    m_queue->space.notify_all();
    if (due) {
        m_pendingSound += due->sound;
        showFrame(due->frame);
    }
    feedSound();
    if (failure) {
        stopDecoding();
        emit failed(*failure);
        return;
    }
    if (ended && !due && (m_playing || m_shownTime >= 0)) {
        if (m_playing) {
            m_clock.stop();
            m_playing = false;
            emit finished();
        }
    } else if (!m_playing && m_shownTime >= 0) {
        // Paused on a picture: nothing to do until play().
        m_clock.stop();
    }
}

void VideoEditPreview::showFrame(const PlannedFrame& frame)
{
    m_shownTime = frame.time;
    if (m_sink) {
        const QImage& image = frame.image;
        QVideoFrame video(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRX8888));
        if (video.map(QVideoFrame::WriteOnly)) {
            // Rows are copied one by one because the frame may pad its lines differently from the
            // image. The image must have four bytes per pixel, 400 for a row of 100.
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(video.bits(0) + qsizetype(y) * video.bytesPerLine(0), image.constScanLine(y),
                            size_t(image.width()) * 4);
            video.unmap();
            video.setStartTime(frame.time * 1'000'000 / kMovieTimescale);
            m_sink->setVideoFrame(video);
        }
    }
    emit frameShown(frame.time);
}

void VideoEditPreview::startSound(int sampleRate, int channels)
{
    m_soundTried = true;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return;
    m_audio = std::make_unique<QAudioSink>(device, format);
    m_audioDevice = m_audio->start();
}

void VideoEditPreview::feedSound()
{
    if (!m_playing)
        return;
    if (!m_audio && !m_soundTried && !m_pendingSound.isEmpty()) {
        PlannedMovieReader::AudioFormat format;
        {
            const std::lock_guard lock(m_queue->mutex);
            format = m_queue->audioFormat;
        }
        if (format.sampleRate > 0)
            startSound(format.sampleRate, format.channels);
    }
    if (!m_audioDevice) {
        // Without an output the sound is dropped, or it would pile up for the whole playback.
        m_pendingSound.clear();
        return;
    }
    // The sink takes only what fits its buffer: of 10,000 bytes with 4,096 taken, 5,904 stay for
    // the next tick.
    const qint64 written = m_audioDevice->write(m_pendingSound);
    if (written > 0)
        m_pendingSound.remove(0, written);
}

} // namespace tessary
