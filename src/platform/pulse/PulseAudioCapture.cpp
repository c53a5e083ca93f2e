/*
 * Records sound through PulseAudio's simple API and lists microphones through its asynchronous
 * one. A stream connects in its constructor, then its own thread reads fixed pieces, gives each a
 * time and passes it to the sample callback; a failed read ends the thread, after a report to the
 * error callback unless the stream is stopping. The first piece or such a failure releases whoever
 * waits in awaitSound. Listing microphones runs a private main loop on the calling thread under a
 * single deadline and shares no state with the streams.
 */
#include "platform/pulse/PulseAudioCapture.h"

#include "platform/common/Error.h"
#include "platform/pulse/CaptureTimes.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Samples handed over at a time: 10 ms.
constexpr int kFramesPerRead = kRate / 100;
// The reads that time the samples: the last second's.
constexpr qint64 kTimingWindow = kRate;

QString soundServerError(int code)
{
    return QStringLiteral("The sound could not be recorded: %1.").arg(QString::fromUtf8(pa_strerror(code)));
}

// One record stream read on its own thread in pieces of 10 ms, timed by when the pieces arrive.
class PulseAudioStream final : public AudioStream {
public:
    PulseAudioStream(const QByteArray& device, AudioSampleHandler onSamples,
                     std::function<void(const QString&)> onError)
        : m_onSamples(std::move(onSamples))
        , m_onError(std::move(onError))
    {
        const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE, .rate = kRate, .channels = kChannels};
        // 480 frames of 2 floats of 4 bytes make 3840 bytes, exactly one read.
        const uint32_t bytes = kFramesPerRead * kChannels * sizeof(float);
        // The value -1 leaves a field to the server. For recording, fragsize sets how much arrives
        // at once: with larger fragments several reads could return in a burst, which would spoil
        // times taken from arrival.
        const pa_buffer_attr attributes{.maxlength = uint32_t(-1),
                                        .tlength = uint32_t(-1),
                                        .prebuf = uint32_t(-1),
                                        .minreq = uint32_t(-1),
                                        .fragsize = bytes};
        int error = 0;
        // An empty device becomes null, which selects the server's default source. When this
        // fails, the throw below leaves neither a stream nor a thread to clean up.
        m_stream = pa_simple_new(nullptr, "Tessary", PA_STREAM_RECORD,
                                 device.isEmpty() ? nullptr : device.constData(), "Recording", &spec, nullptr,
                                 &attributes, &error);
        if (!m_stream)
            throw Error(soundServerError(error));
        // Started last, since run() uses m_stream without checking it.
        m_thread = std::thread([this] { run(); });
    }

    ~PulseAudioStream() override
    {
        // The order matters: the flag ends the loop, the join waits out a read or callback still
        // under way, and then the stream they used can be freed. Because of the join, a callback
        // must not destroy its own stream.
        m_stopping = true;
        m_thread.join();
        pa_simple_free(m_stream);
    }

    void awaitSound(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override
    {
        std::unique_lock lock(m_soundMutex);
        // Returns on the first sound, a failed read, the deadline or a stop request, without
        // telling which. Waiting with a stop token needs condition_variable_any.
        m_soundChanged.wait_until(lock, stop, deadline, [this] { return m_sounding; });
    }

private:
    // The first samples were handed over, or none will come.
    void sounding()
    {
        // Setting the flag under the mutex keeps a waiter from missing the notification between
        // its test and its sleep.
        std::lock_guard lock(m_soundMutex);
        if (!m_sounding) {
            m_sounding = true;
            m_soundChanged.notify_all();
        }
    }

    void run()
    {
        const std::size_t count = std::size_t(kFramesPerRead) * kChannels;
        while (!m_stopping) {
            // A fresh buffer per piece, because the handler takes this one by move.
            std::vector<float> samples(count);
            int error = 0;
            if (pa_simple_read(m_stream, samples.data(), count * sizeof(float), &error) < 0) {
                if (!m_stopping && m_onError)
                    m_onError(soundServerError(error));
                // Releases waiters that would otherwise sit out their deadline.
                sounding();
                return;
            }
            // The clock is read before the handler runs, so the handler's own time is not counted
            // into this piece's arrival.
            const std::chrono::nanoseconds captured =
                m_times.read(std::chrono::steady_clock::now().time_since_epoch(), kFramesPerRead);
            m_onSamples(std::move(samples), captured);
            // Comes after the handler, so a caller released by the first piece finds it already
            // delivered.
            sounding();
        }
    }

    AudioSampleHandler m_onSamples;
    std::function<void(const QString&)> m_onError;
    pa_simple* m_stream = nullptr;
    CaptureTimes m_times{kRate, kTimingWindow};
    std::atomic<bool> m_stopping{false};
    std::mutex m_soundMutex;
    std::condition_variable_any m_soundChanged;
    bool m_sounding = false;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<AudioStream> PulseAudioCapture::startSystemAudio(AudioSampleHandler onSamples,
                                                                 std::function<void(const QString&)> onError)
{
    return std::make_unique<PulseAudioStream>(QByteArrayLiteral("@DEFAULT_MONITOR@"), std::move(onSamples),
                                              std::move(onError));
}

std::unique_ptr<AudioStream> PulseAudioCapture::startMicrophone(const QString& uniqueID,
                                                                AudioSampleHandler onSamples,
                                                                std::function<void(const QString&)> onError)
{
    return std::make_unique<PulseAudioStream>(uniqueID.toUtf8(), std::move(onSamples), std::move(onError));
}

QList<MicrophoneDevice> PulseAudioCapture::microphones()
{
    struct Listing {
        QList<MicrophoneDevice> devices;
        // Stays false when the connection fails or the time runs out, and a list cut short that
        // way is dropped at the end.
        bool done = false;
    } listing;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tessary");
    // One deadline covers both connecting and listing, so the two together wait about five seconds
    // at most.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Runs the loop until finished() holds: false when the loop fails or the deadline passes first. Between
    // events the loop sleeps in poll(), woken by the server's answer or by the deadline.
    const auto runUntil = [&](const auto& finished) {
        while (!finished()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0us || pa_mainloop_prepare(loop, int(left.count())) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    };
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // The wait also ends when the connection fails, hence the second look at the state.
        const bool ready = runUntil([&] {
                               const pa_context_state_t state = pa_context_get_state(context);
                               return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                           }) &&
                           pa_context_get_state(context) == PA_CONTEXT_READY;
        if (ready) {
            pa_operation* operation = pa_context_get_source_info_list(
                context,
                [](pa_context*, const pa_source_info* info, int last, void* data) {
                    auto* listing = static_cast<Listing*>(data);
                    // A nonzero value means that no further entry follows, whether at the end of
                    // the list or on an error.
                    if (last != 0) {
                        listing->done = true;
                        return;
                    }
                    if (info && info->monitor_of_sink == PA_INVALID_INDEX)
                        listing->devices.append(MicrophoneDevice{
                            .uniqueID = QString::fromUtf8(info->name),
                            .localizedName =
                                QString::fromUtf8(info->description ? info->description : info->name),
                        });
                },
                &listing);
            if (operation) {
                // The operation's state is watched too, since a lost connection can cancel it
                // without a last callback.
                runUntil([&] {
                    return listing.done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
                });
                pa_operation_unref(operation);
            }
        }
        // The context uses the loop's API and its callback points at listing, so it goes before
        // either of them.
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return listing.done ? listing.devices : QList<MicrophoneDevice>{};
}

} // namespace tessary
