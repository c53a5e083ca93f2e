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

    // Completes the waiter from the picked content.
    void build(const RecordingPickedContent& content, Completion waiter);
    void selectRegion(const RecordingPickedContent& content, Completion waiter);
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
    SerialExecutor m_grabs;
};

} // namespace tessary
