#pragma once

#include "app/editor/DiscardEditsAlert.h"
#include "app/editor/VideoEditorSession.h"

#include <QWidget>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVideoWidget;

namespace tessary {

class ApplicationActivity;
class Clock;
class VideoCropFrame;
class VideoTrimControls;

// The screen on which the user trims, cuts and crops one recording: the header with Reset All, the
// video area (spinner, edited preview or still frame with the crop), the hint with Clear Crop, the trim,
// cut and crop controls, the message line and Cancel, Preview Edits and Save New Version. It lays out
// and connects; the session decides. While on screen it holds the quit guard.
class VideoEditorView : public QWidget {
    Q_OBJECT

public:
    VideoEditorView(VideoEditorSession::Inputs inputs, ApplicationActivity& activity, Clock& clock,
                    const MovieEditor& editor, QWidget* parent = nullptr);
    ~VideoEditorView() override;

    VideoEditorSession& session() const { return *m_session; }

    struct Parts {
        QLabel* title = nullptr;
        QWidget* savingIndicator = nullptr;
        QPushButton* cropFrame = nullptr;
        QPushButton* resetAll = nullptr;
        // The video area and what it shows.
        QWidget* previewArea = nullptr;
        QWidget* loadingPage = nullptr;
        QWidget* playerPage = nullptr;
        QVideoWidget* video = nullptr;
        QToolButton* playPause = nullptr;
        VideoCropFrame* cropFrameView = nullptr;
        QLabel* hint = nullptr;
        QPushButton* clearCrop = nullptr;
        QScrollArea* controlsArea = nullptr;
        VideoTrimControls* controls = nullptr;
        QLabel* message = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* preview = nullptr;
        QPushButton* save = nullptr;
    };
    const Parts& parts() const { return m_parts; }
    // The discard alert while it is shown.
    QMessageBox* discardAlert() const;

    static constexpr QStringView kHint{u"Drag on the frame to crop. Preview edits to watch the result."};
    static constexpr QStringView kPlayingHint{
        u"Playing edited preview \u00B7 Choose Crop Frame to adjust the crop."};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildPreviewArea();
    QWidget* buildHintRow();
    QWidget* buildFooter();
    void refresh();
    void showDiscardPrompt();

    VideoEditorSession* m_session;
    Parts m_parts;
    QStackedLayout* m_previewPages = nullptr;
    QWidget* m_emptyPage = nullptr;
    DiscardEditsAlert m_discardAlert;
};

} // namespace tessary
