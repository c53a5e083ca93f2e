#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tessary {

// The region recording's outline: a red line around the recorded rectangle. Its window covers only the
// line and lets every click through.
class RecordingBorderView : public QWidget {
    Q_OBJECT

public:
    RecordingBorderView();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// The floating bar beside a region recording: the recording symbol, the timer and "Stop Recording".
class RecordingControlsBar : public QWidget {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kStop{"Stop Recording"};

    RecordingControlsBar();

    QLabel* timerLabel() const { return m_timer; }
    QPushButton* stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_timer;
    QPushButton* m_stop;
};

// Window flags of both: above other windows, on every workspace and never focused, which a window the
// window manager leaves alone is.
Qt::WindowFlags recordingOverlayWindowFlags();

} // namespace tessary
