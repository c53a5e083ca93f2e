#pragma once

#include "app/capture/CaptureService.h"
#include "app/recording/RecordingSelector.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tessary {

class CapturePreviewController;
class LibraryModel;
class PlatformServices;
class RecordingIntroduction;
class RecordingRegionOverlay;
class RecordingService;
struct StoredImage;

// The road of a screen recording, above the library model: started on the user's request, saved into
// the library through its storage, then shown selected in the whole library with a status that says how
// it ended. Owns the recorder; a failure the options sheet does not show goes to the library's alert.
// The model and every part outlive it.
class RecordingIntake : public QObject {
    Q_OBJECT

public:
    struct Parts {
        // The session's screen, windows, sound, sleep and screen lock the recorder records with.
        PlatformServices& platform;
        // Makes the selector of each recording; without one the recorder never starts.
        std::function<std::unique_ptr<RecordingSelector>()> selectors{};
        // The first-use alert and the region outline; none is shown when left unset.
        RecordingIntroduction* introduction = nullptr;
        RecordingRegionOverlay* overlay = nullptr;
        // The floating preview of the last screenshot, closed as a recording starts.
        CapturePreviewController* preview = nullptr;
    };

    RecordingIntake(LibraryModel& model, Parts parts, QObject* parent = nullptr);
    ~RecordingIntake() override;

    RecordingService& recorder() const { return *m_recorder; }

    // A screen recording, refused silently as a capture is; the preview closes and the library window
    // comes forward before the recorder asks what to record.
    void start(CaptureService::Mode mode);

signals:
    // The library window is to come forward: for the recording options, which it shows, after a save
    // and after a failure.
    void libraryRequested();

private:
    void recordingSaved(const StoredImage& image);
    void recordingFailed(const QString& message);

    LibraryModel& m_model;
    CapturePreviewController* m_preview;
    std::unique_ptr<RecordingService> m_recorder;
};

} // namespace tessary
