#pragma once

#include "core/library/StoredImage.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QScreen;

namespace tessary {

class Clipboard;
class Clock;
class ClockTimer;
class FileManager;
class WindowList;

// The small floating preview shown after a capture was saved: it says whether the capture is on the
// clipboard and offers the next steps. It never takes the keyboard focus, and goes away by itself 8
// seconds after it was shown unless the pointer rests on it. Decides everything the panel shows and
// does; the panel only lays it out. Main thread only.
class CapturePreviewController : public QObject {
    Q_OBJECT
public:
    enum class Variant {
        none,
        // A capture saved to the library, with its thumbnail and buttons.
        capture,
        // A capture saved to Protected: no thumbnail, not copied, no hover.
        protectedCapture,
    };

    static constexpr QSize captureSize{352, 352};
    static constexpr QSize protectedSize{330, 160};
    // The room for the thumbnail: the preview's width inside its padding, 164 high.
    static constexpr QSize thumbnailSize{352 - 2 * 14, 164};
    // From the right and bottom edges of the screen's available area.
    static constexpr int screenMargin = 20;
    static constexpr std::chrono::seconds dismissDelay{8};

    // The clipboard is the one Copy writes to; all four must outlive the controller.
    CapturePreviewController(Clipboard& clipboard, FileManager& fileManager, WindowList& windows,
                             Clock& clock, QObject* parent = nullptr);
    ~CapturePreviewController() override;

    // The panel's window is kept out of the taskbar through it.
    WindowList& windows() const { return m_windows; }

    // Shows the preview of a saved capture (closing any other) on the screen. `data` is the image as
    // saved; `copied` whether it was put on the clipboard; `pixels` the image's pixels, or their
    // thumbnailOf, when the caller has them already (they are decoded from the data otherwise).
    void show(const StoredImage& image, const QByteArray& data, bool copied, QScreen* screen,
              const QImage& pixels = {});
    void showProtected(QScreen* screen);
    // Hides any preview; nothing happens when none is shown.
    void close();
    // Starts the full delay after which the preview closes itself, in place of any earlier one.
    void scheduleDismiss();
    // The pointer entered (true) or left the capture preview: entering holds it open, leaving starts
    // the full delay again.
    void hoverChanged(bool inside);

    // The buttons. Copy and Reveal leave the preview open; the others close it first, then ask for
    // their next step.
    void copy();
    void reveal();
    void openLibrary();
    void edit();
    void moveToTrash();
    void viewScreenshot();

    Variant variant() const { return m_variant; }
    bool isCopied() const { return m_copied; }
    QString statusTitle() const;
    QString hint() const;
    // The capture's image; null when its data does not decode (the preview then has no thumbnail).
    const QImage& thumbnail() const { return m_thumbnail; }
    // The panel on screen, or null.
    QWidget* panel() const { return m_panel; }

    // What the preview keeps of a capture's pixels: no larger than the thumbnail can show on a
    // double-density screen. Any thread.
    static QImage thumbnailOf(const QImage& pixels);
    // Where a panel of the size goes in a screen's available area (top-left origin).
    static QRect frameFor(const QRect& availableArea, QSize size);

signals:
    // Copy changed whether the capture is on the clipboard.
    void copiedChanged();
    // Reveal found neither a file manager nor a program for the capture's folder.
    void revealFailed(const QString& folder);
    // The next steps the library takes for the capture last shown, asked for once the preview closed.
    void editRequested(const QString& id);
    void trashRequested(const QString& id);
    void libraryRequested(const QString& id);
    // The Protected preview's button.
    void viewScreenshotRequested();

private:
    void present(Variant variant, QScreen* screen, QSize size);

    Clipboard& m_clipboard;
    FileManager& m_fileManager;
    WindowList& m_windows;
    Clock& m_clock;

    Variant m_variant = Variant::none;
    QPointer<QWidget> m_panel;
    std::unique_ptr<ClockTimer> m_dismissTimer;

    StoredImage m_image;
    QByteArray m_data;
    QImage m_thumbnail;
    bool m_copied = false;
};

} // namespace tessary
