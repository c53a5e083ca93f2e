#pragma once

#include "app/shell/LibraryLiveProfile.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessary {

class SettingsStore;

// The application's shell: an application without a main window that keeps running when its last
// window closes, and the library and settings windows it shows on demand.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(SettingsStore& settings, QObject* parent = nullptr);
    ~AppDelegate() override;

    void finishLaunching();
    // Creates the window once, then brings it forward; closing it only hides it.
    void showLibraryWindow();
    void showSettingsWindow();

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
    LibraryLiveProfile m_liveProfile;
    QPointer<QWidget> m_libraryWindow;
    QPointer<QWidget> m_settingsWindow;
};

} // namespace tessary
