// What the model does when one of its services reports something. Every handler runs on the main thread
// and holds the model only through the connection's context, so none reaches a model that is gone.
#include "app/model/LibraryModel.h"

#include "app/recording/RecordingService.h"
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
    if (!m_recorder)
        return;
    connect(m_recorder.get(), &RecordingService::stateChanged, this, [this] {
        // The library window, which shows the recording options, comes forward once when they are asked for.
        const bool optionsShown = m_recorder->showOptions();
        const bool optionsAsked = optionsShown && !m_recordingOptionsShown;
        m_recordingOptionsShown = optionsShown;
        if (optionsAsked && openLibrary)
            openLibrary();
        if (recordingStateChanged)
            recordingStateChanged();
    });
    // A saved recording is shown in the whole library, selected, with the library window in front.
    m_recorder->onSaved = [this](const StoredImage& image, std::function<void()> done) {
        insertSavedItem(image, false);
        m_query.setSection(QStringLiteral("All captures"));
        m_query.setCategory(kAllCategories.toString());
        m_query.setQuery(QString());
        m_selection.setSelectedID(image.id);
        m_feedback.setStatus(image.interruption
                                 ? QStringLiteral("Interrupted recording saved: ") + *image.interruption
                                 : QStringLiteral("Recording saved \u2022 clipboard unchanged"));
        if (openLibrary)
            openLibrary();
        done();
    };
}

} // namespace tessary
