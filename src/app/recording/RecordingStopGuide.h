#pragma once

#include <QWidget>

namespace tessary {

// A small drawing of the tray's recording item and its stop command, showing how a recording is stopped.
class RecordingStopGuide : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{360, 164};

    explicit RecordingStopGuide(QWidget* parent = nullptr);

    QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessary
