// What the model does when one of its services reports something. Every handler runs on the main thread
// and holds the model only through the connection's context, so none reaches a model that is gone.
#include "app/model/LibraryModel.h"

#include "core/library/ocr/OCRQueue.h"

namespace tessary {

void LibraryModel::connectServiceEvents()
{
    // A finished recognition is read again with the other changes of its burst.
    connect(&ocrQueue(), &OCRQueue::jobChanged, this,
            [this](const OCRJob& job) { noteItemChanged(job.screenshotID); });
    // The queue's failures go to the status line, not to the alert.
    connect(&ocrQueue(), &OCRQueue::errorOccurred, this, [this](const QString& message) {
        m_feedback.setStatus(QStringLiteral("OCR queue: ") + message);
    });
    // The capture service and the clipboard answer each call and report nothing on their own.
}

} // namespace tessary
