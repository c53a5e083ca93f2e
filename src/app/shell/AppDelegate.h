#pragma once

#include "app/intake/CaptureIntake.h"
#include "app/intake/RecordingIntake.h"
#include "app/library/LibraryDialogBoxes.h"
#include "app/model/LibraryModel.h"
#include "app/recording/ApplicationRecordingPicker.h"
#include "app/recording/RecordingIntroduction.h"
#include "app/recording/RecordingRegionOverlayWindows.h"
#include "app/shell/LibraryLiveProfile.h"
#include "app/shell/QuitFlow.h"
#include "core/common/Clock.h"
#include "core/update/UpdateController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace tessary {

class ApplicationActivity;
class CardPreviewSource;
class PlatformServices;
class SettingsStore;
class FileDialogChooser;
struct MicrophoneDevice;
class ShortcutRegistry;
class StatusItem;

// The application's shell: owns the library model, keeps running without a main window when its last
// window closes, shows the library and settings windows on demand and opens the library at launch.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // The platform and the clock outlive the delegate.
    AppDelegate(SettingsStore& settings, ApplicationActivity& activity, PlatformServices& platform,
                Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~AppDelegate() override;

    void finishLaunching();
    // Creates the window once, then brings it forward; closing it only hides it.
    void showLibraryWindow();
    void showSettingsWindow();
    // The capture shortcuts and menu rows: the intake asks the model whether the capture may start.
    void captureScreenshot(CaptureService::Mode mode);
    // The recording rows of the menu and the window: the intake asks the model whether one may start.
    void startRecording(CaptureService::Mode mode);
    // The import rows of the menu and the window: the model refuses them while it is busy.
    void importImages();
    void importFromClipboard();

    LibraryModel& model() { return m_model; }
    CaptureIntake& captureIntake() { return m_captureIntake; }
    RecordingIntake& recordingIntake() { return m_recordingIntake; }
    QWidget* libraryWindow() const { return m_libraryWindow; }
    QWidget* settingsWindow() const { return m_settingsWindow; }
    // The tray icon and its menu; made at launch.
    StatusItem* statusItem() const { return m_statusItem.get(); }
    QuitFlow& quitFlow() { return m_quitFlow; }
    UpdateController& updates() { return m_updates; }

    // Every request to quit goes through the quit flow: the user's (the menu, the windows) here, one from
    // outside (a termination signal) through requestTermination, which stops a recording and a video
    // export instead of being refused by them.
    void quitApp();
    void requestTermination();
    // The computer woke from sleep.
    void didWake();

private:
    struct WindowSpec {
        QString title;
        QString objectName;
        QSize size;
        QSize minimumSize;
        QString frameKey;
    };
    QWidget* makeWindow(const WindowSpec& spec);
    void createStatusItem();
    // The tray icon follows the recorder's phase.
    void updateStatusItemForRecording();
    // Where no tray shows the menu, the library window offers it and says so.
    void offerMenuInWindow(QWidget* window);
    void bringForward(QWidget* window);
    // What the recording options offer, read from the sound server each time.
    QList<MicrophoneDevice> microphones();
    UpdateController::Environment updateEnvironment();

    SettingsStore& m_settings;
    ApplicationActivity& m_activity;
    PlatformServices& m_platform;
    LibraryDialogBoxes m_dialogs;
    // What the recorder asks the user with; made before the intake that is given them.
    ApplicationRecordingPicker m_recordingPicker;
    RecordingRegionOverlayWindows m_recordingOverlay;
    RecordingIntroduction m_recordingIntroduction;
    LibraryModel m_model;
    UpdateController m_updates;
    CaptureIntake m_captureIntake;
    RecordingIntake m_recordingIntake;
    LibraryLiveProfile m_liveProfile;
    QuitFlow m_quitFlow;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<CardPreviewSource> m_previews;
    std::unique_ptr<FileDialogChooser> m_chooser;
    QPointer<QWidget> m_libraryWindow;
    QPointer<QWidget> m_settingsWindow;
    // The system-wide shortcuts; none in profiling mode.
    ShortcutRegistry* m_shortcuts = nullptr;
};

} // namespace tessary
