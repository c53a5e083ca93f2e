#pragma once

#include "app/settings/SettingsStyles.h"

class QLabel;
class QPushButton;

namespace tessary {

class OCRQueue;

// The Text Recognition page's section: the background queue's live counts and its pause button.
class OCRQueueControls : public SettingsSection {
    Q_OBJECT

public:
    explicit OCRQueueControls(OCRQueue& queue, QWidget* parent = nullptr);

    QLabel* countsLabel() const { return m_counts; }
    QPushButton* pauseButton() const { return m_pause; }

private:
    void showCounts();
    void showPaused();

    OCRQueue& m_queue;
    QLabel* m_counts;
    QPushButton* m_pause;
};

} // namespace tessary
