/*
 * Shows the background text recognition queue's counts and a button that toggles its pause. The
 * widget keeps no copy of the queue's state: a click goes to the queue, and the queue's two
 * signals make the texts be read from it again.
 */
#include "app/settings/OCRQueueControls.h"

#include "core/library/OCRJob.h"
#include "core/library/ocr/OCRQueue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tessary {

OCRQueueControls::OCRQueueControls(OCRQueue& queue, QWidget* parent)
    : SettingsSection(QStringLiteral("Text recognition"), parent)
    , m_queue(queue)
{
    m_counts = settingsPlainCaption(QString(), this);
    m_counts->setObjectName(QStringLiteral("ocrCounts"));
    // One line: the counts change every second and a wrapped line would jump.
    m_counts->setWordWrap(false);
    m_pause = new QPushButton(this);
    m_pause->setObjectName(QStringLiteral("pauseOCR"));
    // The click asks the queue for its state at that moment instead of going by the button's text,
    // which changes only when pausedChanged arrives.
    connect(m_pause, &QPushButton::clicked, this, [this] { m_queue.setPaused(!m_queue.isPaused()); });
    auto* row = settingsButtonRow();
    row->addWidget(m_counts);
    row->addStretch(1);
    row->addWidget(m_pause);
    addRow(row);
    addRow(settingsAccentLabel(QStringLiteral("security-high"), QStringLiteral("On-device OCR"), this));
    addRow(settingsNote(
        QStringLiteral("Tesseract runs on this computer in every mode. Optional AI is configured "
                       "in AI Analysis in the sidebar."),
        this));

    connect(&m_queue, &OCRQueue::statusChanged, this, &OCRQueueControls::showCounts);
    connect(&m_queue, &OCRQueue::pausedChanged, this, &OCRQueueControls::showPaused);
    // The signals report later changes only, so both texts are filled once here; otherwise the
    // button would start out blank.
    showCounts();
    showPaused();
}

void OCRQueueControls::showCounts()
{
    // With 3 pending, 1 running and 0 failed the line reads "3 queued · 1 running · 0 failed".
    const OCRQueueStatus& status = m_queue.status();
    m_counts->setText(QStringLiteral("%1 queued \u00b7 %2 running \u00b7 %3 failed")
                          .arg(status.pending)
                          .arg(status.running)
                          .arg(status.failed));
}

void OCRQueueControls::showPaused()
{
    m_pause->setText(m_queue.isPaused() ? QStringLiteral("Resume OCR") : QStringLiteral("Pause OCR"));
}

} // namespace tessary
