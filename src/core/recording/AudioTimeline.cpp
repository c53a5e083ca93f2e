#include "core/recording/AudioTimeline.h"

#include <algorithm>

namespace tessary {

AudioTimeline::Placement AudioTimeline::place(std::chrono::nanoseconds time, qint64 frames)
{
    // Rounded to the nearest sample; a time before the movie's start counts as its start.
    const qint64 stamped = std::max<qint64>(0, (time.count() * kSampleRate + 500'000'000) / 1'000'000'000);
    Placement placement;
    if (!m_started) {
        m_started = true;
        placement.position = stamped;
        m_next = stamped + frames;
        return placement;
    }
    if (stamped > m_next + kTolerance)
        placement.silence = stamped - m_next;
    else if (stamped < m_next - kTolerance)
        placement.skip = std::min(frames, m_next - stamped);
    placement.position = m_next + placement.silence;
    m_next = placement.position + frames - placement.skip;
    return placement;
}

} // namespace tessary
