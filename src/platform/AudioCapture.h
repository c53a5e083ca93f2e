#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace tessary {

// A sound input the user can record from.
struct MicrophoneDevice {
    // Stable between runs; what the settings keep.
    QString uniqueID;
    QString localizedName;
    friend bool operator==(const MicrophoneDevice&, const MicrophoneDevice&) = default;
};

// Receives interleaved 48 kHz stereo float samples with the steady-clock time the first of them was captured
// at, on the capture's own thread.
using AudioSampleHandler = std::function<void(std::vector<float> samples, std::chrono::nanoseconds time)>;

// A capture of sound running on a thread of its own until it is destroyed.
class AudioStream {
public:
    virtual ~AudioStream() = default;

    // Returns once the capture has handed over its first samples, at the deadline, or when stop is requested.
    // A sound server may begin to deliver well after the capture started; a capture that delivers from its
    // start has nothing to wait for.
    virtual void awaitSound(std::chrono::steady_clock::time_point, std::stop_token) {}
};

// The sound server: what the computer plays, and its microphones.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    // Starts recording what the computer plays. Throws the platform's error when it cannot.
    virtual std::unique_ptr<AudioStream> startSystemAudio(AudioSampleHandler onSamples,
                                                          std::function<void(const QString&)> onError) = 0;
    // Starts recording the microphone with that uniqueID, or the default one when it is empty. Throws the
    // platform's error when it cannot.
    virtual std::unique_ptr<AudioStream> startMicrophone(const QString& uniqueID,
                                                         AudioSampleHandler onSamples,
                                                         std::function<void(const QString&)> onError) = 0;
    // The inputs that are not a copy of an output, in the server's order; read anew on every call. Empty when
    // the server cannot be reached.
    virtual QList<MicrophoneDevice> microphones() = 0;
};

} // namespace tessary
