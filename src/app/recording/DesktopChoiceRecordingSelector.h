#pragma once

#include "app/recording/PickerRecordingSelector.h"
#include "app/recording/RecordingSelector.h"
#include "core/common/SerialExecutor.h"
#include "platform/ScreenStream.h"

#include <QObject>

namespace tessary {

// The selection where the desktop's own chooser picks the display or window as the recording starts (a
// Wayland desktop's portal decides what may be shared): a display or a window is asked for nothing here,
// and a desktop that cannot record at all, or cannot record single windows, says so before anything else
// is asked; a region is picked and dragged as elsewhere, to be cut from the display the desktop shares.
class DesktopChoiceRecordingSelector : public QObject, public RecordingSelector {
    Q_OBJECT

public:
    // picker, screen and streams outlive the selector.
    DesktopChoiceRecordingSelector(RecordingPicker& picker, ScreenGrabber& screen, ScreenStreams& streams,
                                   QObject* parent = nullptr);
    ~DesktopChoiceRecordingSelector() override;

    void select(CaptureService::Mode mode, Completion completion) override;
    void finishSelection() override;

    // What a desktop without window recording says.
    static QString windowsUnavailableMessage();

private:
    // The display the desktop will most likely offer first, sized as the movie is made.
    std::optional<Target> displayTarget(CaptureService::Mode mode);
    void answer(Outcome<std::optional<Target>> outcome);

    PickerRecordingSelector m_regions;
    ScreenGrabber& m_screen;
    ScreenStreams& m_streams;
    Completion m_completion;
    // Counts the selections ended, so that a late answer of an earlier one is known.
    quint64 m_selection = 0;
    SerialExecutor m_checks;
};

} // namespace tessary
