#pragma once

#include <QtGlobal>

#include <chrono>

namespace tessary {

// Where one audio source's buffers go in its track. Buffers are stamped with the capture clock, which
// jitters by a few milliseconds from buffer to buffer, while the encoder needs samples that follow each
// other exactly. A buffer close to where the last one ended continues the track as it is; one much later
// (the source paused) leaves silence, one much earlier (the stamps went back) loses what it repeats.
class AudioTimeline {
public:
    static constexpr int kSampleRate = 48000;
    // How far a buffer's stamp may lie from where the track ends before the track follows it: 20 ms.
    static constexpr qint64 kTolerance = kSampleRate / 50;

    struct Placement {
        // The sample of the track where the kept part starts.
        qint64 position = 0;
        // Silent samples to write before the buffer.
        qint64 silence = 0;
        // Samples of the buffer's start that are already in the track.
        qint64 skip = 0;
    };

    // Places a buffer of frames samples stamped at time, counted from the movie's start.
    Placement place(std::chrono::nanoseconds time, qint64 frames);

    // The sample after the last one placed; 0 before any.
    qint64 end() const { return m_next; }

private:
    qint64 m_next = 0;
    bool m_started = false;
};

} // namespace tessary
