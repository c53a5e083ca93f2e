#pragma once

#include "app/recording/RecordingSelector.h"

#include <functional>

namespace tessary {

// The outline and the floating Stop bar of a region recording. The recording service owns one for its
// whole life; display and window recordings show none.
class RecordingRegionOverlay {
public:
    virtual ~RecordingRegionOverlay() = default;

    // Hides what is shown, then shows the region with the timer at 0; onStop runs when Stop is clicked,
    // at most once per presentation.
    virtual void present(const RecordingRegion& region, bool orderFront, std::function<void()> onStop) = 0;
    // Updates the timer to elapsed whole seconds; without a presented region it only hides.
    virtual void show(qint64 elapsedSeconds) = 0;
    // Hides everything and forgets the region and the stop action; safe when nothing is shown.
    virtual void hide() = 0;
};

} // namespace tessary
