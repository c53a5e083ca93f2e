/*
 * Runs the life of one floating preview at a time. A show call closes the old preview, stores what
 * the new one displays, then lets present build the panel and start the dismiss timer; the panel
 * reads its variant and contents back from here. The timer, the dismissing buttons and a newer
 * preview all take the panel down through close. Copying and revealing leave it open, while the
 * other steps close it and then emit a signal for a listener to act on.
 */
#include "app/capture/CapturePreviewController.h"

#include "app/capture/CapturePreviewPanel.h"
#include "core/capture/ClipboardService.h"
#include "core/common/Clock.h"
#include "core/image/ImageCodec.h"
#include "platform/FileManager.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace tessary {

CapturePreviewController::CapturePreviewController(Clipboard& clipboard, FileManager& fileManager,
                                                   WindowList& windows, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clipboard(clipboard)
    , m_fileManager(fileManager)
    , m_windows(windows)
    , m_clock(clock)
{}

// The panel has no parent widget, so it is deleted here; one that close already let go is left to
// its own deleteLater.
CapturePreviewController::~CapturePreviewController()
{
    m_dismissTimer.reset();
    delete m_panel.data();
}

void CapturePreviewController::show(const StoredImage& image, const QByteArray& data, bool copied,
                                    QScreen* screen, const QImage& pixels)
{
    close();
    m_image = image;
    m_data = data;
    m_copied = copied;
    // Cleared first, so that a failed decode does not leave the previous capture's thumbnail in
    // place.
    m_thumbnail = QImage();
    try {
        m_thumbnail = thumbnailOf(pixels.isNull() ? ImageCodec::decode(data) : pixels);
    } catch (const std::exception&) {
        // No thumbnail; the rest of the preview stays.
    }
    present(Variant::capture, screen, captureSize);
}

QImage CapturePreviewController::thumbnailOf(const QImage& pixels)
{
    // Twice 324 x 164 is 648 x 328: a 1920 x 1080 capture shrinks to 583 x 328, while one that
    // already fits is returned as it is, never enlarged.
    const QSize largest = thumbnailSize * 2;
    return pixels.width() > largest.width() || pixels.height() > largest.height()
               ? pixels.scaled(largest, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               : pixels;
}

void CapturePreviewController::showProtected(QScreen* screen)
{
    close();
    present(Variant::protectedCapture, screen, protectedSize);
}

void CapturePreviewController::present(Variant variant, QScreen* screen, QSize size)
{
    // Set before the panel is built, since its constructor picks the layout and size from
    // variant().
    m_variant = variant;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    auto* panel = new CapturePreviewPanel(*this);
    panel->setGeometry(frameFor(screen ? screen->availableGeometry() : QRect(QPoint(), size), size));
    m_panel = panel;
    panel->show();
    scheduleDismiss();
}

void CapturePreviewController::close()
{
    m_dismissTimer.reset();
    m_variant = Variant::none;
    if (QWidget* panel = m_panel.data()) {
        // Forgotten before it is hidden, so that a leave event caused by the hiding fails the
        // panel's isCurrent check and starts no new timer.
        m_panel = nullptr;
        panel->hide();
        // Later: close may be running inside one of the panel's own buttons.
        panel->deleteLater();
    }
}

void CapturePreviewController::scheduleDismiss()
{
    // Assigning drops the earlier timer, so the eight seconds count from the latest call.
    m_dismissTimer = m_clock.startTimer(dismissDelay, this, [this] { close(); });
}

void CapturePreviewController::hoverChanged(bool inside)
{
    // The protected preview ignores the pointer and keeps its one timer; after close the variant
    // is none, so late calls do nothing.
    if (m_variant != Variant::capture)
        return;
    if (inside)
        m_dismissTimer.reset();
    else
        scheduleDismiss();
}

void CapturePreviewController::copy()
{
    if (m_variant != Variant::capture)
        return;
    m_copied = ClipboardService::copyImage(m_data, m_clipboard);
    emit copiedChanged();
}

void CapturePreviewController::reveal()
{
    if (m_variant != Variant::capture)
        return;
    // Kept by value, as m_image may belong to another capture when the answer arrives.
    const QString folder = QFileInfo(m_image.url).absolutePath();
    // Without a file manager that takes the request, the folder itself is the next best thing; the answer
    // may come after this preview has closed.
    QPointer<CapturePreviewController> self(this);
    m_fileManager.showItem(m_image.url, [self, folder](bool shown) {
        if (shown || !self)
            return;
        self->m_fileManager.openFolder(folder, [self, folder](bool opened) {
            if (!opened && self)
                emit self->revealFailed(folder);
        });
    });
}

// The id is taken before the close: a listener may show another preview.
void CapturePreviewController::openLibrary()
{
    const QString id = m_image.id;
    close();
    emit libraryRequested(id);
}

void CapturePreviewController::edit()
{
    const QString id = m_image.id;
    close();
    emit editRequested(id);
}

void CapturePreviewController::moveToTrash()
{
    const QString id = m_image.id;
    close();
    emit trashRequested(id);
}

void CapturePreviewController::viewScreenshot()
{
    close();
    emit viewScreenshotRequested();
}

QString CapturePreviewController::statusTitle() const
{
    return m_copied ? QStringLiteral("Saved & copied") : QStringLiteral("Saved \u2022 not copied");
}

QString CapturePreviewController::hint() const
{
    return m_copied ? QStringLiteral("Press Ctrl+V to paste into your app.")
                    : QStringLiteral("Your PNG is safe. Use Copy to retry.");
}

QRect CapturePreviewController::frameFor(const QRect& availableArea, QSize size)
{
    // Worked from x plus width, because QRect::right() is one less. An area of 1920 x 1040 at the
    // origin puts the 352 x 352 panel at x = 1920 - 352 - 20 = 1548 and y = 1040 - 352 - 20 = 668.
    const QPoint topLeft(availableArea.x() + availableArea.width() - size.width() - screenMargin,
                         availableArea.y() + availableArea.height() - size.height() - screenMargin);
    return QRect(topLeft, size);
}

} // namespace tessary
