/*
 * Carries a screen recording from the user's request to the library. start() clears the way and
 * hands over to the recorder, whose signals later bring the result to recordingSaved() or
 * recordingFailed(). The model's feedback and libraryRequested are the ways out to the user.
 */
#include "app/intake/RecordingIntake.h"

#include "app/capture/CapturePreviewController.h"
#include "app/model/LibraryModel.h"
#include "app/model/ShowSavedCapture.h"
#include "app/recording/RecordingService.h"
#include "core/library/StoredImage.h"

namespace tessary {

RecordingIntake::RecordingIntake(LibraryModel& model, Parts parts, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_preview(parts.preview)
    , m_recorder(std::make_unique<RecordingService>(RecordingService::Services{
          .store = model.storage().store(),
          .storeExecutor = model.storage().executor(),
          .platform = parts.platform,
          .clock = model.clock(),
          .selectorFactory = std::move(parts.selectors),
          .introduction = parts.introduction,
          .regionOverlay = parts.overlay,
      }))
{
    // The recorder is a member, so these connections end with this object at the latest.
    connect(m_recorder.get(), &RecordingService::optionsRequested, this, &RecordingIntake::libraryRequested);
    connect(m_recorder.get(), &RecordingService::saved, this, &RecordingIntake::recordingSaved);
    connect(m_recorder.get(), &RecordingService::failed, this, &RecordingIntake::recordingFailed);
}

// Defined here because destroying the unique_ptr needs the full RecordingService type, which the
// header only declares.
RecordingIntake::~RecordingIntake() = default;

void RecordingIntake::start(CaptureService::Mode mode)
{
    if (m_model.captureBlocked())
        return;
    // The preview is optional; a recording starts the same without one.
    if (m_preview)
        m_preview->close();
    emit libraryRequested();
    m_recorder->start(mode);
}

void RecordingIntake::recordingSaved(const StoredImage& image)
{
    // The item is inserted before showSavedCapture() selects it by id, so the library already
    // lists it at that point.
    m_model.insertSavedItem(image);
    showSavedCapture(m_model.query(), m_model.selection(), image.id, u"All captures");
    m_model.feedback().setStatus(image.interruption
                                     ? QStringLiteral("Interrupted recording saved: ") + *image.interruption
                                     : QStringLiteral("Recording saved \u2022 clipboard unchanged"));
    emit libraryRequested();
}

void RecordingIntake::recordingFailed(const QString& message)
{
    // The options sheet shows a failure while it is open.
    if (m_recorder->showOptions())
        return;
    // With the sheet closed, the error moves from the recorder to the library's feedback, so it
    // does not linger in the recorder once reported.
    m_recorder->clearError();
    m_model.feedback().reportError(message);
    emit libraryRequested();
}

} // namespace tessary
