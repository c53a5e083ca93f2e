#pragma once

#include "app/model/LibraryModel.h"
#include "app/shell/LibraryLiveProfile.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessary {

class ApplicationActivity;
class SettingsStore;

// The application's shell: owns the library model, keeps running without a main window when its last
// window closes, shows the library and settings windows on demand and opens the library at launch.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    AppDelegate(SettingsStore& settings, ApplicationActivity& activity, QObject* parent = nullptr);
    ~AppDelegate() override;

    void finishLaunching();
    // Creates the window once, then brings it forward; closing it only hides it.
    void showLibraryWindow();
    void showSettingsWindow();
    // The capture shortcuts and menu rows: the model decides whether the capture may start.
    void captureScreenshot(CaptureService::Mode mode);

    LibraryModel& model() { return m_model; }
    QWidget* libraryWindow() const { return m_libraryWindow; }
    QWidget* settingsWindow() const { return m_settingsWindow; }

private:
    struct WindowSpec {
        QString title;
        QString objectName;
        QSize size;
        QSize minimumSize;
        QString frameKey;
    };
    QWidget* makeWindow(const WindowSpec& spec);
    void bringForward(QWidget* window);

    SettingsStore& m_settings;
    LibraryModel m_model;
    LibraryLiveProfile m_liveProfile;
    QPointer<QWidget> m_libraryWindow;
    QPointer<QWidget> m_settingsWindow;
};

} // namespace tessary
