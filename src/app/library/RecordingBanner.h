#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tessary {

// The strip above the library's content while a recording is under way: its phase, the time it has run,
// and Stop or Cancel. It keeps nothing of its own: the recorder gives it each new phase and elapsed time,
// and it hides itself while the recorder is idle.
class RecordingBanner : public QWidget {
    Q_OBJECT

public:
    explicit RecordingBanner(QWidget* parent = nullptr);

    // The recorder's phase ("idle", "choosing", "preparing", "Starting in 3…", "recording", "saving",
    // "cancelling") and its whole seconds of recording.
    void setState(const QString& phase, qint64 elapsedSeconds);
    const QString& phase() const { return m_phase; }

    // "Recording · 1:15" while recording, "Saving recording…" while saving, else the phase itself.
    static QString title(const QString& phase, qint64 elapsedSeconds);

    QLabel* titleLabel() const { return m_title; }
    // "Stop Recording" while recording, absent while saving, "Cancel" (Esc) otherwise.
    QPushButton* button() const { return m_button; }

signals:
    void stopRequested();
    void cancelRequested();

private:
    QString m_phase = QStringLiteral("idle");
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_button = nullptr;
};

} // namespace tessary
