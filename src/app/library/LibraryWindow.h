#pragma once

#include "app/capture/CaptureService.h"
#include "app/model/LibraryItem.h"
#include "app/recording/RecordingOptionsView.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QToolButton;

namespace tessary {

class ApplicationActivity;
class CardPreviewSource;
class ImageEditorSheet;
class Clipboard;
class MovieEditor;
class LibraryContentArea;
class LibraryModel;
class LibrarySidebar;
class RecordingBanner;
class RecordingService;
class ScreenshotInspectorView;
class SettingsStore;
class TimeZoneWatcher;

// The texts of the library window's status line: the left one (none in the Protected section) and the
// right one.
struct LibraryStatusTexts {
    std::optional<QString> left;
    QString right;
};
LibraryStatusTexts libraryStatusTexts(const LibraryModel& model);

// The content of the library window: a header with the title, the capture menu and the inspector
// toggle; the recording banner; the sidebar, the content column and the inspector; and the status line.
// It keeps no library data, only its own presentation: whether the inspector is shown (a stored
// setting), which capture the viewer shows, and the error alert while one is open. Once a quit is
// accepted every control is disabled; a new day or a new time zone recomputes what is visible.
class LibraryWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kShowsInspectorKey{"libraryShowsInspector"};
    static constexpr int kInspectorWidth = 320;

    struct Services {
        LibraryModel& model;
        // The recorder the banner and the recording options follow; none leaves the banner hidden.
        RecordingService* recorder = nullptr;
        SettingsStore& settings;
        ApplicationActivity& activity;
        Clipboard& clipboard;
        CardPreviewSource& previews;
        // Carries out the edits of recordings.
        const MovieEditor& movieEditor;
        // The system's time zone id; read again now and then to notice a change of zone.
        std::function<QByteArray()> timeZoneID{};
        // The microphones the recording options offer; none without it.
        RecordingOptionsView::Microphones microphones{};
    };

    explicit LibraryWindow(Services services, QWidget* parent = nullptr);
    ~LibraryWindow() override;

    bool showInspector() const { return m_showInspector; }
    // Shows or hides the inspector column and stores the choice.
    void setShowInspector(bool show);

    // Selects the capture, takes the visible captures' ids for browsing and presents the viewer on it.
    void openViewer(const LibraryItem& item, bool startsEditing);
    const std::optional<LibraryItem>& viewerItem() const { return m_viewerItem; }
    const QList<QString>& viewerIDs() const { return m_viewerIDs; }
    bool viewerStartsEditing() const { return m_viewerStartsEditing; }
    // The viewer was dismissed: the keyboard returns to the content column.
    void viewerClosed();
    // The image editor sheet presented for the model's editing item, while it is shown.
    ImageEditorSheet* editorSheet() const;
    // The recording options sheet, while the recorder shows its options.
    RecordingOptionsView* recordingOptions() const { return m_recordingOptions; }

    QLabel* titleLabel() const { return m_title; }
    QToolButton* captureButton() const { return m_captureButton; }
    QMenu* captureMenu() const { return m_captureMenu; }
    QAction* quitAction() const { return m_quitAction; }
    QAbstractButton* inspectorToggle() const { return m_inspectorToggle; }
    RecordingBanner* recordingBanner() const { return m_banner; }
    LibrarySidebar* sidebar() const { return m_sidebar; }
    LibraryContentArea* content() const { return m_content; }
    ScreenshotInspectorView* inspector() const { return m_inspector; }
    QFrame* inspectorDivider() const { return m_inspectorDivider; }
    QLabel* statusLeft() const { return m_statusLeft; }
    QLabel* statusRight() const { return m_statusRight; }
    // The alert of the model's error while it is open.
    QMessageBox* errorAlert() const { return m_alert; }
    TimeZoneWatcher& timeZoneWatcher() const { return *m_timeZone; }

signals:
    // Quit Tessary from the capture menu or Ctrl+Q: the application's quit flow decides.
    void quitRequested();
    // A capture from the capture menu: the application's capture intake decides whether it starts.
    void captureRequested(CaptureService::Mode mode);
    // A recording from the capture menu: the application's capture intake decides whether it starts.
    void recordingRequested(CaptureService::Mode mode);
    // The imports of the capture menu; the model refuses them while it is busy.
    void importImagesRequested();
    void importFromClipboardRequested();
    // The sidebar's Settings button or the error alert's: show the settings window.
    void settingsRequested();

private:
    QWidget* buildHeader();
    QMenu* buildCaptureMenu();
    QWidget* buildStatusLine();
    void refreshHeader();
    void refreshColumns();
    void refreshStatus();
    void refreshInspector();
    void refreshEnabled();
    void showError();
    // Presents the viewer sheet on viewerItem.
    void presentViewer();
    // Presents the image editor sheet while the model names a capture to edit.
    void presentEditor();
    // Presents the recording options sheet while the recorder shows its options; it closes itself.
    void presentRecordingOptions();
    // The editor the viewer shows in place of a capture it edits.
    QWidget* makeEmbeddedEditor(const LibraryItem& item, std::function<void()> finish,
                                std::function<void()> saved);

    LibraryModel& m_model;
    RecordingService* m_recorder = nullptr;
    SettingsStore& m_settings;
    ApplicationActivity& m_activity;
    Clipboard& m_clipboard;
    const MovieEditor& m_movieEditor;
    bool m_showInspector = false;
    std::optional<LibraryItem> m_viewerItem;
    QList<QString> m_viewerIDs;
    bool m_viewerStartsEditing = false;

    QLabel* m_title = nullptr;
    QToolButton* m_captureButton = nullptr;
    QMenu* m_captureMenu = nullptr;
    QAction* m_quitAction = nullptr;
    QAbstractButton* m_inspectorToggle = nullptr;
    RecordingBanner* m_banner = nullptr;
    LibrarySidebar* m_sidebar = nullptr;
    QWidget* m_mainColumn = nullptr;
    LibraryContentArea* m_content = nullptr;
    QWidget* m_protectedPlace = nullptr;
    QFrame* m_inspectorDivider = nullptr;
    ScreenshotInspectorView* m_inspector = nullptr;
    QLabel* m_statusLeft = nullptr;
    QLabel* m_statusRight = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<ImageEditorSheet> m_editorSheet;
    RecordingOptionsView::Microphones m_microphones;
    QPointer<RecordingOptionsView> m_recordingOptions;
    TimeZoneWatcher* m_timeZone = nullptr;
};

} // namespace tessary
