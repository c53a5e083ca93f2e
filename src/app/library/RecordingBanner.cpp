/*
 * Draws a recording's progress strip from the phase text given to setState, which stores the phase
 * and derives from it the strip's visibility, the title, and the button's presence, label and
 * shortcut. A click only sends out a stop or cancel request; the strip itself changes with the
 * next setState call.
 */
#include "app/library/RecordingBanner.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>

namespace tessary {

RecordingBanner::RecordingBanner(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    m_icon = new QLabel(this);
    m_icon->setPixmap(QIcon::fromTheme(QStringLiteral("media-record")).pixmap(16, 16));
    m_title = new QLabel(this);
    m_title->setStyleSheet(QStringLiteral("color: red;"));
    row->addWidget(m_icon);
    row->addWidget(m_title);
    row->addStretch();
    m_button = new QPushButton(this);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_phase == QStringLiteral("recording"))
            emit stopRequested();
        else
            emit cancelRequested();
    });
    row->addWidget(m_button);
    // Runs last because it writes to the title and the button; the idle phase hides the banner
    // from the start.
    setState(m_phase, 0);
}

QString RecordingBanner::title(const QString& phase, qint64 elapsedSeconds)
{
    if (phase == QStringLiteral("recording")) {
        // A negative time counts as zero. Minutes are not carried into hours: 75 seconds give 1:15
        // and 3725 give 62:05.
        const qint64 seconds = std::max<qint64>(elapsedSeconds, 0);
        return QStringLiteral("Recording \u00b7 %1:%2")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    if (phase == QStringLiteral("saving"))
        return QStringLiteral("Saving recording\u2026");
    return phase;
}

void RecordingBanner::setState(const QString& phase, qint64 elapsedSeconds)
{
    m_phase = phase;
    setVisible(phase != QStringLiteral("idle"));
    m_title->setText(title(phase, elapsedSeconds));
    const bool recording = phase == QStringLiteral("recording");
    m_button->setVisible(phase != QStringLiteral("saving"));
    // The text goes first: setting a button's text also resets its shortcut, which would wipe out
    // Esc.
    m_button->setText(recording ? QStringLiteral("Stop Recording") : QStringLiteral("Cancel"));
    // Esc cancels a recording that has not begun; a running recording gives Esc no meaning.
    m_button->setShortcut(recording ? QKeySequence() : QKeySequence(Qt::Key_Escape));
}

} // namespace tessary
