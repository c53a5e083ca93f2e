#pragma once

#include "app/recording/RecordingPicker.h"
#include "app/recording/RecordingSelector.h"
#include "core/common/SerialExecutor.h"

#include <QObject>

#include <memory>

namespace tessary {

class RegionSelector;

// Asks through a picker what to record and turns the pick into a target; for a region the user then
// drags the area on the picked display.
class PickerRecordingSelector : public QObject, public RecordingSelector, private RecordingPickerObserver {
    Q_OBJECT

public:
    // picker and screen outlive the selector.
    PickerRecordingSelector(RecordingPicker& picker, ScreenGrabber& screen, QObject* parent = nullptr);
    // Closes what is shown; a selection still waiting is answered to no one.
    ~PickerRecordingSelector() override;

    void select(CaptureService::Mode mode, Completion completion) override;
    void finishSelection() override;

    RegionSelector& regionSelector() const { return *m_regionSelector; }

private:
    void pickerPicked(const RecordingPickedContent& content) override;
    void pickerCancelled() override;
    void pickerStartFailed(std::exception_ptr error) override;

    // The target of a picked window or display.
    Target targetFor(const RecordingPickedContent& content);
    // Finds the picked display, then has the user drag the area on it; the waiter is answered then.
    void selectRegion(const RecordingPickedContent& content, const Completion& waiter);
    // Ends the selection, then answers the waiter with the error.
    void fail(Completion waiter, std::exception_ptr error);

    RecordingPicker& m_picker;
    ScreenGrabber& m_screen;
    std::unique_ptr<RegionSelector> m_regionSelector;
    CaptureService::Mode m_mode = CaptureService::Mode::display;
    // Waits for the picker.
    Completion m_completion;
    // Waits for the display's image before the drag.
    Completion m_grabWaiter;
    bool m_observing = false;
    // Counts the selections ended, so that a late grab of an earlier one is known.
    quint64 m_selection = 0;
    SerialExecutor m_grabs;
};

} // namespace tessary
