#pragma once

#include "app/settings/LibrarySettingsParts.h"
#include "app/settings/SettingsStyles.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tessary {

// The automatic import of the system's own screenshots: its switch, the copy switch and the watch's live
// state. The Capture & Recording and Folder Imports pages show the same section.
class SystemScreenshotsSection : public SettingsSection {
    Q_OBJECT

public:
    explicit SystemScreenshotsSection(const LibrarySettingsParts& library, QWidget* parent = nullptr);

    QCheckBox* importToggle() const { return m_import; }
    QCheckBox* copyToggle() const { return m_copy; }
    QWidget* connectingRow() const { return m_connecting; }
    QWidget* watchingRow() const { return m_watching; }
    QLabel* errorLine() const { return m_error; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* createFolderButton() const { return m_create; }
    QLabel* warningLine() const { return m_warning; }
    QPushButton* retryCleanupButton() const { return m_retryCleanup; }

private:
    void showState();

    LibrarySettingsParts m_library;
    QCheckBox* m_import;
    QCheckBox* m_copy;
    QWidget* m_connecting;
    QWidget* m_watching;
    QLabel* m_error;
    QPushButton* m_retry;
    QPushButton* m_create;
    QLabel* m_warning;
    QPushButton* m_retryCleanup;
};

// The Folder Imports page's dedicated inbox: choose it, stop it, and where it is.
class WatchedFolderSection : public SettingsSection {
    Q_OBJECT

public:
    static const QString kOffText;

    explicit WatchedFolderSection(const LibrarySettingsParts& library, QWidget* parent = nullptr);

    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* stopButton() const { return m_stop; }
    QLabel* folderLine() const { return m_folder; }

private:
    void showState();

    LibrarySettingsParts m_library;
    QPushButton* m_choose;
    QPushButton* m_stop;
    QLabel* m_folder;
};

} // namespace tessary
