#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class VideoEditorSession;
class VideoNumberField;

// The numeric controls under the video editor's frame: Start and End with their sliders and the kept
// length, the pending cut with Add Cut and one row per cut, and the crop in pixels. They keep nothing of
// their own: every value is the session's, and every change goes through it.
class VideoTrimControls : public QWidget {
    Q_OBJECT

public:
    explicit VideoTrimControls(VideoEditorSession& session, QWidget* parent = nullptr);

    struct CutRow {
        QLabel* text = nullptr;
        QToolButton* remove = nullptr;
    };
    struct Parts {
        QLabel* result = nullptr;
        QSlider* startSlider = nullptr;
        VideoNumberField* start = nullptr;
        QSlider* endSlider = nullptr;
        VideoNumberField* end = nullptr;
        VideoNumberField* cutFrom = nullptr;
        VideoNumberField* cutTo = nullptr;
        QPushButton* addCut = nullptr;
        QList<CutRow> cuts;
        VideoNumberField* cropX = nullptr;
        VideoNumberField* cropY = nullptr;
        VideoNumberField* cropWidth = nullptr;
        VideoNumberField* cropHeight = nullptr;
    };
    const Parts& parts() const { return m_parts; }

    // Slider steps per second.
    static constexpr int kSliderSteps = 1000;

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* trimRow(const QString& label, QSlider*& slider, VideoNumberField*& field);
    void refresh();
    void rebuildCutRows();

    VideoEditorSession& m_session;
    Parts m_parts;
    QVBoxLayout* m_cutRows = nullptr;
    bool m_refreshing = false;
};

} // namespace tessary
