#pragma once

#include "platform/ScreenGrabber.h"

#include <QList>
#include <QRect>
#include <QString>

#include <exception>
#include <optional>

namespace tessary {

// What the user picked to record.
struct RecordingPickedContent {
    enum class Style { window, display };

    Style style = Style::display;
    // Where the content is on the screen, in screen pixels.
    QRect contentRect{};
    // Pixels per point of the display showing it.
    qreal pixelScale = 1;
    // A picked window, with its title and its application's name where known.
    std::optional<WindowId> window{};
    std::optional<QString> windowTitle{};
    std::optional<QString> applicationName{};
    // A picked display: its output's name, as ScreenGrabber::displays() reports it.
    std::optional<QString> displayID{};
};

// What a picker may offer.
struct RecordingPickerConfiguration {
    RecordingPickedContent::Style allowedStyle = RecordingPickedContent::Style::display;
    // Windows of these processes are never offered.
    QList<qint64> excludedProcesses{};
};

// Hears what became of a presentation: exactly one of the three, on the main thread, after present
// returned.
class RecordingPickerObserver {
public:
    virtual void pickerPicked(const RecordingPickedContent& content) = 0;
    virtual void pickerCancelled() = 0;
    // The picker could not show its choice; error is the reason, unchanged.
    virtual void pickerStartFailed(std::exception_ptr error) = 0;

protected:
    ~RecordingPickerObserver() = default;
};

// Lets the user choose a window or a display to record; it never chooses on its own.
class RecordingPicker {
public:
    virtual ~RecordingPicker() = default;

    // The observer hears the presentations until deactivate.
    virtual void activate(const RecordingPickerConfiguration& configuration,
                          RecordingPickerObserver& observer) = 0;
    virtual void present(RecordingPickedContent::Style style) = 0;
    // Closes what is shown without an answer and forgets the observer; safe when not active.
    virtual void deactivate(RecordingPickerObserver& observer) = 0;
};

} // namespace tessary
