#pragma once

#include "app/recording/RecordingPicker.h"
#include "core/capture/CaptureWindows.h"
#include "core/capture/DesktopApplications.h"
#include "platform/WindowList.h"

#include <QObject>
#include <QPointer>

namespace tessary {

class RecordingPickerPanel;

// The picker as a window of the application: the windows on the screen (other applications' ordinary
// windows, named as the desktop names their applications) or the displays.
class ApplicationRecordingPicker : public QObject, public RecordingPicker {
    Q_OBJECT

public:
    // screen and windows outlive the picker.
    ApplicationRecordingPicker(ScreenGrabber& screen, WindowList& windows,
                               DesktopApplications applications = DesktopApplications(),
                               QObject* parent = nullptr);
    ~ApplicationRecordingPicker() override;

    void activate(const RecordingPickerConfiguration& configuration,
                  RecordingPickerObserver& observer) override;
    void present(RecordingPickedContent::Style style) override;
    void deactivate(RecordingPickerObserver& observer) override;

    // The window shown, while one is.
    RecordingPickerPanel* panel() const;

private:
    void show(RecordingPickedContent::Style style);
    void closePanel();
    void answer(const std::function<void(RecordingPickerObserver&)>& call);

    ScreenGrabber& m_screen;
    WindowList& m_windows;
    DesktopApplications m_applications;
    RecordingPickerConfiguration m_configuration;
    RecordingPickerObserver* m_observer = nullptr;
    QPointer<RecordingPickerPanel> m_panel;
    // Tells a presentation's late answer from the current one's.
    quint64 m_presentation = 0;
};

} // namespace tessary
