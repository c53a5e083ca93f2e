#include "app/intake/CaptureIntake.h"

#include "app/capture/CapturePreviewController.h"
#include "app/model/LibraryModel.h"
#include "app/model/ShowSavedCapture.h"
#include "app/model/WatchedFolders.h"
#include "core/capture/ClipboardService.h"
#include "core/common/UserMessage.h"
#include "core/library/store/CapturedImage.h"
#include "platform/PlatformServices.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace tessary {

namespace {

const QString kCancelled = QStringLiteral("Capture cancelled \u2022 nothing saved or copied");

} // namespace

CaptureIntake::CaptureIntake(LibraryModel& model, PlatformServices& platform, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_clipboard(platform.clipboard())
    , m_captureService(std::make_unique<CaptureService>(platform.screen(), platform.windows()))
    , m_preview(std::make_unique<CapturePreviewController>(m_clipboard, platform.fileManager(),
                                                           platform.windows(), model.clock()))
{
    connect(m_preview.get(), &CapturePreviewController::revealFailed, this, [this](const QString& folder) {
        m_model.feedback().setStatus(LibraryExport::revealFailedText(folder));
    });
    // The preview's next steps for the capture it showed. The editor opens here once it exists; until
    // then the capture is shown in the library.
    // The library comes forward on the capture and opens it in the editor.
    connect(m_preview.get(), &CapturePreviewController::editRequested, this, [this](const QString& id) {
        showInLibrary(id, u"All captures");
        m_model.setEditingItem(m_model.item(id));
    });
    connect(m_preview.get(), &CapturePreviewController::trashRequested, this,
            [this](const QString& id) { m_model.cleanup().moveToTrash({id}); });
    connect(m_preview.get(), &CapturePreviewController::libraryRequested, this,
            [this](const QString& id) { showInLibrary(id, u"All screenshots"); });
    // Once everything is written for a quit the floating preview goes; after a failure the application
    // stays open and the preview with it.
    connect(&m_model.detailWrites(), &DetailWrites::pendingWritesFlushed, this,
            [this] { m_preview->close(); });
    connect(&m_model.watchedFolders(), &WatchedFolders::newScreenshot, this,
            &CaptureIntake::systemScreenshotArrived);
}

CaptureIntake::~CaptureIntake() = default;

void CaptureIntake::capture(CaptureService::Mode mode)
{
    if (m_model.captureBlocked())
        return;
    // Until the capture has ended every other capture and import is refused.
    m_model.feedback().setBusy(true);
    m_preview->close();
    QPointer<CaptureIntake> self(this);
    m_captureService->capture(mode, false, {},
                              [self](Outcome<std::optional<CaptureService::Result>> outcome) {
                                  if (self)
                                      self->captured(std::move(outcome));
                              });
}

void CaptureIntake::captured(Outcome<std::optional<CaptureService::Result>> outcome)
{
    if (!outcome.succeeded()) {
        captureFailed(outcome.error());
        return;
    }
    std::optional<CaptureService::Result> result = std::move(outcome).value();
    if (!result) {
        m_model.feedback().setStatus(kCancelled);
        m_model.feedback().setBusy(false);
        return;
    }
    // The store takes the pixels beside their PNG, so it need not decode what was just encoded.
    CapturedImage capture{.pixels = result->image, .size = result->image.size(), .png = result->data};
    CaptureSource source = result->source;
    QPointer<CaptureIntake> self(this);
    m_model.saveCapture(std::move(capture), std::move(source),
                        [self, result = std::move(*result)](Outcome<StoredImage> saved) {
                            if (!self)
                                return;
                            if (!saved.succeeded()) {
                                self->captureFailed(saved.error());
                                return;
                            }
                            self->captureSaved(saved.value(), result);
                        });
}

void CaptureIntake::captureFailed(const std::exception_ptr& failure)
{
    const QString message = userMessage(failure);
    if (message.isEmpty()) {
        m_model.feedback().setStatus(kCancelled);
    } else {
        m_model.feedback().reportError(message);
        emit libraryRequested();
    }
    m_model.feedback().setBusy(false);
}

void CaptureIntake::captureSaved(const StoredImage& image, const CaptureService::Result& result)
{
    m_model.insertSavedItem(image);
    m_model.selection().setSelectedID(image.id);
    // The capture's clipboard data has been under way since the grab; data without it is encoded here.
    const bool copied = result.clipboard ? ClipboardService::copyPrepared(*result.clipboard, m_clipboard)
                                         : ClipboardService::copyImage(result.data, m_clipboard);
    m_model.feedback().setStatus(copied ? QStringLiteral("Saved & copied")
                                        : QStringLiteral("Saved \u2022 clipboard copy failed"));

    m_preview->show(image, result.data, copied, result.screen,
                    result.thumbnail.isNull() ? result.image : result.thumbnail);
    m_model.feedback().setBusy(false);
}

void CaptureIntake::systemScreenshotArrived(const StoredImage& image, const QByteArray& data)
{
    m_model.ai().enqueueAnalysis(image.id);
    // Otherwise it joins the library with its import's batch, and the clipboard stays as it was.
    if (!m_model.preferences().automaticallyCopyMacOSScreenshots())
        return;
    m_model.insertSavedItem(image);
    const bool copied = ClipboardService::copyImage(data, m_clipboard);
    m_model.feedback().setStatus(
        copied ? QStringLiteral("System screenshot saved & copied")
               : QStringLiteral("System screenshot saved \u2022 clipboard copy failed"));
    // The preview goes where the user is looking: the screen under the pointer.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        m_preview->show(image, data, copied, screen);
}

void CaptureIntake::showInLibrary(const QString& id, QStringView section)
{
    showSavedCapture(m_model.query(), m_model.selection(), id, section);
    emit libraryRequested();
}

} // namespace tessary
