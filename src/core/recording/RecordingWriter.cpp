/*
 * Feeds a movie encoder from capture threads through one mutex-guarded queue that a single thread
 * empties in order. A frame reserves its place under the lock, is converted without the lock and
 * joins the queue under it again, while audio is aligned to the first frame's time and queued in
 * one step. Ending works through the same queue: finish() and the destructor set m_finishing,
 * which turns new samples away, and add a last item that ends the thread once everything before it
 * is handled. Failures are passed to the callback without the lock held.
 */
#include "core/recording/RecordingWriter.h"

#include "core/recording/RecordingStorageError.h"
#include "platform/common/Error.h"

#include <algorithm>

namespace tessary {

struct RecordingWriter::Item {
    enum class Kind { video, audio, finish, cancel };
    Kind kind = Kind::video;
    std::unique_ptr<ConvertedFrame> frame{};
    // From the movie's start.
    Nanoseconds time{0};
    // The encoder's track index, which need not match the kind of sound: a microphone recorded
    // alone is on track 0.
    int track = 0;
    bool microphone = false;
    std::vector<float> samples{};
    // Where the samples begin on the track, counted in stereo frames rather than single floats.
    qint64 position = 0;
    // Set when finish() waits for the outcome; null for the cancel item of the destructor, which
    // joins the thread instead.
    std::shared_ptr<std::promise<void>> done{};
};

const QString& RecordingWriter::encoderBehindMessage()
{
    static const QString text =
        QStringLiteral("The encoder could not keep up. Recording stopped to preserve the saved frames.");
    return text;
}

const QString& RecordingWriter::audioBehindMessage()
{
    static const QString text =
        QStringLiteral("Audio encoding could not keep up. The recording was stopped.");
    return text;
}

MovieEncoderSettings RecordingWriter::encoderSettings(const QString& path, const Options& options)
{
    // Five bits a pixel each second: 1920 x 1080 gives 10,368,000 bits a second. The width is
    // widened first so that the product is computed in 64 bits.
    return MovieEncoderSettings{
        .path = path,
        .size = options.size,
        .videoBitRate = qint64(options.size.width()) * options.size.height() * 5,
        .framesPerSecond = 30,
        .audioTracks = int(options.systemAudio) + int(options.microphone),
    };
}

std::unique_ptr<RecordingWriter> RecordingWriter::create(const QString& path, const Options& options)
{
    return std::make_unique<RecordingWriter>(MovieEncoder::open(encoderSettings(path, options)), options);
}

RecordingWriter::RecordingWriter(std::unique_ptr<MovieEncoder> encoder, const Options& options)
    : m_encoder(std::move(encoder))
    , m_options(options)
{
    // Started in the body, when every member run() uses has been constructed.
    m_thread = std::thread([this] { run(); });
}

RecordingWriter::~RecordingWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // After finish() an ending item is already queued, so a second one is not needed.
        // Otherwise the cancel goes behind the waiting samples, which are still handed to the
        // encoder before it.
        if (!m_finishing) {
            m_finishing = true;
            m_queue.push_back(Item{.kind = Item::Kind::cancel});
            m_wake.notify_one();
        }
    }
    m_thread.join();
}

void RecordingWriter::setOnFailure(std::function<void(const QString&)> onFailure)
{
    std::lock_guard lock(m_mutex);
    m_onFailure = std::move(onFailure);
}

// Copies the callback under the lock and calls it without, so that it may call methods that lock
// the mutex. It must not call finish() itself: on the writer's thread that would wait for the very
// thread it runs on.
void RecordingWriter::report(const QString& message)
{
    std::function<void(const QString&)> onFailure;
    {
        std::lock_guard lock(m_mutex);
        onFailure = m_onFailure;
    }
    if (onFailure)
        onFailure(message);
}

// The caller holds m_mutex, and has already counted a video or audio item in m_framesQueued or
// m_audioQueued.
void RecordingWriter::push(Item item)
{
    m_queue.push_back(std::move(item));
    m_wake.notify_one();
}

void RecordingWriter::appendVideoFrame(const QImage& frame, Nanoseconds time)
{
    bool behind = false;
    bool taken = false;
    Nanoseconds inMovie{0};
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing || frame.isNull())
            return;
        // The first whole frame, and nothing else, starts the movie's timeline.
        if (!m_startTime)
            m_startTime = time;
        else if (time <= m_lastTime)
            return;
        // Counts frames being converted as well as those queued, but not the one being encoded,
        // which run() has already taken off.
        if (m_framesQueued < kFrameQueueDepth) {
            // The place is kept while the frame is converted.
            ++m_framesQueued;
            // Moved on for taken frames only, so the time of a dropped frame does not count
            // towards the movie's end in finish().
            m_lastTime = time;
            m_dropped = 0;
            taken = true;
            inMovie = time - *m_startTime;
        } else {
            // Not reset once reached: every further drop reports again until a frame gets through.
            behind = ++m_dropped >= kDropLimit;
        }
    }
    if (behind)
        report(encoderBehindMessage());
    if (!taken)
        return;

    // Converted here, on the capture's thread, so that the writer's thread only encodes and the queue holds
    // the smaller converted frames.
    std::unique_ptr<ConvertedFrame> converted;
    QString failure;
    try {
        converted = m_encoder->convertVideo(frame);
    } catch (const Error& error) {
        failure = error.message();
    } catch (...) {
        failure = QStringLiteral("Could not encode a video frame.");
    }
    {
        std::lock_guard lock(m_mutex);
        // Checked again because finish() may have run during the conversion; an item behind the
        // finish item would not be reached by run().
        if (converted && !m_finishing) {
            push(Item{.kind = Item::Kind::video, .frame = std::move(converted), .time = inMovie});
            return;
        }
        // Gives back the place reserved above; otherwise each failed conversion would shrink the
        // queue for good.
        --m_framesQueued;
        // A frame that came while the movie was being finished is of no more use.
        if (m_finishing)
            return;
    }
    report(failure);
}

void RecordingWriter::appendAudio(AudioSource source, std::vector<float> samples, Nanoseconds time)
{
    const bool microphone = source == AudioSource::microphone;
    {
        std::lock_guard lock(m_mutex);
        const bool wanted = microphone ? m_options.microphone : m_options.systemAudio;
        // Sound needs the first frame's time as its zero point, so a buffer stamped before it is
        // dropped whole, even if it runs past it.
        if (m_finishing || !wanted || !m_startTime || time < *m_startTime || samples.empty())
            return;
        if (m_audioQueued < kAudioQueueDepth) {
            AudioTimeline& timeline = microphone ? m_micTimeline : m_systemTimeline;
            const qint64 frames = qint64(samples.size()) / MovieEncoder::kChannels;
            const AudioTimeline::Placement placement = timeline.place(time - *m_startTime, frames);
            // Every frame of this buffer is to be skipped, so nothing is queued.
            if (placement.skip >= frames)
                return;
            // Skip and silence count stereo frames, hence the factor 2. With a skip of 100, a
            // 480-frame buffer loses 200 of its 960 floats; with a silence of 240, 480 zeros go in
            // front and the item's position moves 240 frames earlier to cover them.
            samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(placement.skip * 2));
            samples.insert(samples.begin(), std::size_t(placement.silence * 2), 0.0f);
            ++m_audioQueued;
            push(Item{.kind = Item::Kind::audio,
                      .track = microphone && m_options.systemAudio ? 1 : 0,
                      .microphone = microphone,
                      .samples = std::move(samples),
                      .position = placement.position - placement.silence});
            return;
        }
    }
    report(audioBehindMessage());
}

void RecordingWriter::streamFailed(const QString& message)
{
    report(message);
}

// Queues the ending behind all accepted samples and blocks until run() has carried it out. Setting
// m_finishing in the same locked step keeps later samples from slipping in behind it.
RecordingWriter::Written RecordingWriter::finish(Nanoseconds stopTime)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing)
            throw RecordingStorageError(RecordingStorageError::Code::invalidMovie);
        m_finishing = true;
        started = m_startTime.has_value();
        if (!started) {
            push(Item{.kind = Item::Kind::cancel, .done = done});
        } else {
            // With the first frame at 10 s and the last at 12 s, a stop at 15 s gives a length of
            // 5 s, while a stop at 11.9 s gives 2.033333333 s.
            const Nanoseconds end = std::max(stopTime, m_lastTime + kFrameDuration);
            push(Item{.kind = Item::Kind::finish, .time = end - *m_startTime, .done = done});
        }
    }
    // Waited for without the lock, which run() needs to take items. Rethrows what the encoder
    // threw while completing the file.
    finished.get();
    if (!started)
        throw RecordingStorageError(RecordingStorageError::Code::invalidMovie);
    std::lock_guard lock(m_mutex);
    return Written{.systemAudio = m_hadSystem, .microphone = m_hadMic};
}

bool RecordingWriter::videoReady() const
{
    std::lock_guard lock(m_mutex);
    return m_framesQueued < kFrameQueueDepth;
}

qint64 RecordingWriter::droppedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

// Takes one item at a time and encodes it without the lock, so capture threads are not held up by
// the encoder. An encoding error is reported and the loop goes on; it ends at a finish or cancel
// item.
void RecordingWriter::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            item = std::move(m_queue.front());
            m_queue.pop_front();
            // The place is free as soon as the item leaves the queue, before it is encoded.
            if (item.kind == Item::Kind::video)
                --m_framesQueued;
            else if (item.kind == Item::Kind::audio)
                --m_audioQueued;
        }
        switch (item.kind) {
        case Item::Kind::video:
            try {
                m_encoder->appendVideo(std::move(item.frame), item.time);
            } catch (const Error& error) {
                report(error.message());
            } catch (...) {
                report(QStringLiteral("Could not encode a video frame."));
            }
            break;
        case Item::Kind::audio:
            try {
                m_encoder->appendAudio(item.track, item.samples, item.position);
                // Reached only when the encoder took the samples, so a track whose every buffer
                // failed is not listed in Written.
                std::lock_guard lock(m_mutex);
                (item.microphone ? m_hadMic : m_hadSystem) = true;
            } catch (const Error& error) {
                report(error.message());
            } catch (...) {
                report(QStringLiteral("Audio encoding failed."));
            }
            break;
        case Item::Kind::finish:
            try {
                // The last picture lasts until the stop; whether it takes is not checked.
                try {
                    m_encoder->repeatLastFrame(item.time);
                } catch (...) {
                }
                // Leaves the repeated picture, stamped at item.time, one frame's length: a time of
                // 5 s is finished at 5.033333333 s.
                m_encoder->finish(item.time + kFrameDuration);
                item.done->set_value();
            } catch (const Error&) {
                // An Error reaches the caller of finish() with its own type and text; anything
                // else becomes invalidMovie.
                item.done->set_exception(std::current_exception());
            } catch (...) {
                item.done->set_exception(std::make_exception_ptr(
                    RecordingStorageError(RecordingStorageError::Code::invalidMovie)));
            }
            return;
        case Item::Kind::cancel:
            m_encoder->cancel();
            if (item.done)
                item.done->set_value();
            return;
        }
    }
}

} // namespace tessary
