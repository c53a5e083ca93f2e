#pragma once

#include "app/capture/CaptureService.h"
#include "core/recording/RecordingStream.h"
#include "platform/common/Error.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

// The area of a region recording: the display, named as the window system names its output, and the area
// on it in pixels from the display's top-left corner.
struct RecordingRegion {
    QString displayID{};
    QRectF sourceRect{};
};

enum class RecordingSelectorFailureCode { invalidSelection, displayUnavailable, ambiguousDisplay };

// Why the chosen content cannot be recorded.
class RecordingSelectorFailure : public ErrorCases<RecordingSelectorFailure, RecordingSelectorFailureCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

// Asks the user what to record, once per recording attempt: the recording service makes a new selector
// for each start.
class RecordingSelector {
public:
    struct Target {
        // What the capture follows (a window or an area of the screen) and its configuration; the service
        // sizes it and completes it before the stream opens.
        RecordingTarget capture{};
        // The display recorded, when known; the window is capture.window.
        std::optional<QString> displayID{};
        // What the interface shows for the target.
        QString label{};
        // Only for a region recording.
        std::optional<RecordingRegion> region{};
    };
    using Failure = RecordingSelectorFailure;
    // Nothing when the user cancelled or the selection was ended; a failure holds Failure, CancelledError
    // or the picker's own error.
    using Completion = std::function<void(Outcome<std::optional<Target>>)>;

    virtual ~RecordingSelector() = default;

    // Main thread. Ends an earlier selection first (it is answered with nothing). completion runs later on
    // the main thread, exactly once.
    virtual void select(CaptureService::Mode mode, Completion completion) = 0;
    // Ends the current selection, closing what it shows; safe at any time and any number of times.
    virtual void finishSelection() = 0;
};

} // namespace tessary
