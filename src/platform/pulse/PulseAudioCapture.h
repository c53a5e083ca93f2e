#pragma once

#include "platform/AudioCapture.h"

namespace tessary {

// The PulseAudio client (PipeWire's PulseAudio service too): what the computer plays is the default output's
// monitor; microphones are the inputs that monitor no output.
class PulseAudioCapture final : public AudioCapture {
public:
    std::unique_ptr<AudioStream> startSystemAudio(AudioSampleHandler onSamples,
                                                  std::function<void(const QString&)> onError) override;
    std::unique_ptr<AudioStream> startMicrophone(const QString& uniqueID, AudioSampleHandler onSamples,
                                                 std::function<void(const QString&)> onError) override;
    QList<MicrophoneDevice> microphones() override;
};

} // namespace tessary
