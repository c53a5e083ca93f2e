// The main road: a screenshot taken on the user's request, saved into the library, selected, copied to
// the clipboard and shown in the floating preview, with the preview's next steps for it.
#include "app/model/LibraryModel.h"

#include "app/capture/CapturePreviewController.h"
#include "app/capture/ClipboardService.h"
#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/store/CapturedImage.h"
#include "core/library/store/ImageStore.h"

#include <QPointer>
#include <QScreen>

namespace tessary {

namespace {

const QString kCancelled = QStringLiteral("Capture cancelled \u2022 nothing saved or copied");

} // namespace

void LibraryModel::capture(CaptureService::Mode mode)
{
    if (captureBlocked() || !m_captureService)
        return;
    // Until the capture has ended every other capture and import is refused.
    setBusy(true);
    m_preview->close();
    QPointer<LibraryModel> self(this);
    m_captureService->capture(mode, false, {},
                              [self](Outcome<std::optional<CaptureService::Result>> outcome) {
                                  if (self)
                                      self->captured(std::move(outcome));
                              });
}

void LibraryModel::captured(Outcome<std::optional<CaptureService::Result>> outcome)
{
    if (!outcome.succeeded()) {
        captureFailed(outcome.error());
        return;
    }
    std::optional<CaptureService::Result> result = std::move(outcome).value();
    if (!result) {
        setStatus(kCancelled);
        setBusy(false);
        return;
    }
    const Timestamp createdAt = m_services.clock.now();
    // The store takes the pixels beside their PNG, so it need not decode what was just encoded.
    auto save =
        [capture = CapturedImage{.pixels = result->image, .size = result->image.size(), .png = result->data},
         createdAt,
         source = result->source](ImageStore& store) { return store.saveImage(capture, createdAt, source); };
    onStore(std::move(save), [this, result = std::move(*result)](Outcome<StoredImage> saved) {
        if (!saved.succeeded()) {
            captureFailed(saved.error());
            return;
        }
        captureSaved(saved.value(), result);
    });
}

void LibraryModel::captureFailed(const std::exception_ptr& failure)
{
    const QString message = userMessage(failure);
    if (message.isEmpty()) {
        setStatus(kCancelled);
    } else {
        reportError(message);
        if (openLibrary)
            openLibrary();
    }
    setBusy(false);
}

void LibraryModel::captureSaved(const StoredImage& image, const CaptureService::Result& result)
{
    insertSavedItem(image, true);
    setSelectedID(image.id);
    // The capture's clipboard data has been under way since the grab; data without it is encoded here.
    const bool copied = result.clipboard ? ClipboardService::copyPrepared(*result.clipboard, *m_clipboard)
                                         : ClipboardService::copyImage(result.data, *m_clipboard);
    setStatus(copied ? QStringLiteral("Saved & copied")
                     : QStringLiteral("Saved \u2022 clipboard copy failed"));

    QPointer<LibraryModel> self(this);
    const QString id = image.id;
    CapturePreviewController::Actions actions{
        // The editor opens here once it exists; until then the capture is shown in the library.
        .edit =
            [self, id] {
                if (self)
                    self->showInLibrary(id, u"All captures");
            },
        .trash =
            [self, id] {
                if (self)
                    self->moveToTrash({id});
            },
        .openLibrary =
            [self, id] {
                if (self)
                    self->showInLibrary(id, u"All screenshots");
            },
    };
    m_preview->show(image, result.data, copied, result.screen, std::move(actions),
                    result.thumbnail.isNull() ? result.image : result.thumbnail);
    setBusy(false);
}

void LibraryModel::showInLibrary(const QString& id, QStringView section)
{
    setSection(section.toString());
    setCategory(kAllCategories.toString());
    setQuery(QString());
    setSelectedID(id);
    if (openLibrary)
        openLibrary();
}

} // namespace tessary
