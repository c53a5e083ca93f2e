#pragma once

#include <QtGlobal>

#include <chrono>
#include <deque>

namespace tessary {

// When the samples of one sound capture were taken, judged from when its reads arrive. The samples follow
// each other without a gap, so the n-th was taken n / rate after the first; and no read arrives before its
// last sample was taken, so each read bounds the first sample's time. The least bound of the reads within
// the last window of samples is taken: a read held up on its way changes nothing, and a stretch of samples
// the server left out moves the times on once the window has passed it.
//
// The sound server's own account of a new stream's latency is no help at the start: while a null output's
// monitor delivers nothing for up to two seconds after the stream was made, PulseAudio's smoothed account
// runs on, and times made from it start hundreds of milliseconds early, then run ahead of the sound for about
// a second.
class CaptureTimes {
public:
    // rate in samples a second; window in samples.
    CaptureTimes(int rate, qint64 window);

    // The next read, of frames samples, arrived at arrival on the steady clock: the time its first sample
    // was taken.
    std::chrono::nanoseconds read(std::chrono::nanoseconds arrival, qint64 frames);

private:
    struct Bound {
        // The sample after the read's last.
        qint64 end = 0;
        // The latest the capture's first sample can have been taken.
        std::chrono::nanoseconds origin{0};
    };

    std::chrono::nanoseconds duration(qint64 frames) const;

    const int m_rate;
    const qint64 m_window;
    qint64 m_frames = 0;
    // The bounds within the window that no later one undercuts, oldest first: the first is the least.
    std::deque<Bound> m_bounds;
};

} // namespace tessary
