/*
 * Estimates capture times from a sliding minimum, held in a deque whose origins rise from front to
 * back.
 */
#include "platform/pulse/CaptureTimes.h"

namespace tessary {

CaptureTimes::CaptureTimes(int rate, qint64 window)
    : m_rate(rate)
    , m_window(window)
{}

std::chrono::nanoseconds CaptureTimes::duration(qint64 frames) const
{
    return std::chrono::nanoseconds(frames * 1'000'000'000 / m_rate);
}

std::chrono::nanoseconds CaptureTimes::read(std::chrono::nanoseconds arrival, qint64 frames)
{
    const qint64 first = m_frames;
    m_frames += frames;
    const std::chrono::nanoseconds origin = arrival - duration(m_frames);
    while (!m_bounds.empty() && m_bounds.back().origin >= origin)
        m_bounds.pop_back();
    m_bounds.push_back(Bound{.end = m_frames, .origin = origin});
    while (m_bounds.front().end <= m_frames - m_window)
        m_bounds.pop_front();
    // At 1000 samples a second, reads of 100 arriving at 150 and 300 ms give origins 50 and 100;
    // the second read answers 50 + 100 = 150 ms.
    return m_bounds.front().origin + duration(first);
}

} // namespace tessary
