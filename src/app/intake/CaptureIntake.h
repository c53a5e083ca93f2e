#pragma once

#include "app/capture/CaptureService.h"
#include "core/common/SerialExecutor.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <exception>
#include <memory>
#include <optional>

namespace tessary {

class CapturePreviewController;
class Clipboard;
class LibraryModel;
class PlatformServices;
struct StoredImage;

// The main road of a screenshot, above the library model: taken on the user's request, saved into the
// library, selected, copied to the clipboard and shown in the floating preview, with the preview's next
// steps for it; the same for the system's own screenshots as the automatic import takes them in. Owns the
// capture service and the preview, made from the platform's screen, windows, clipboard and file manager; the
// model and the platform outlive it.
class CaptureIntake : public QObject {
    Q_OBJECT

public:
    CaptureIntake(LibraryModel& model, PlatformServices& platform, QObject* parent = nullptr);
    ~CaptureIntake() override;

    // One screenshot; refused silently while a quit is accepted, the model is busy or the recorder is
    // active.
    void capture(CaptureService::Mode mode);

    CaptureService& captureService() const { return *m_captureService; }
    CapturePreviewController& preview() const { return *m_preview; }
    // The clipboard captures are copied to.
    Clipboard& clipboard() const { return m_clipboard; }

signals:
    // A capture failed with a message, or the preview asked to show its capture in the library.
    void libraryRequested();

private:
    void captured(Outcome<std::optional<CaptureService::Result>> outcome);
    void captureFailed(const std::exception_ptr& failure);
    void captureSaved(const StoredImage& image, const CaptureService::Result& result);
    // A system screenshot the automatic import just took in: listed, copied and previewed as a capture
    // when the user lets it replace the clipboard.
    void systemScreenshotArrived(const StoredImage& image, const QByteArray& data);
    // Shows the library on the capture in the section, selected.
    void showInLibrary(const QString& id, QStringView section);

    LibraryModel& m_model;
    Clipboard& m_clipboard;
    std::unique_ptr<CaptureService> m_captureService;
    std::unique_ptr<CapturePreviewController> m_preview;
};

} // namespace tessary
