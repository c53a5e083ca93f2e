#pragma once

#include "app/capture/CaptureFailure.h"
#include "core/capture/CaptureSource.h"
#include "core/capture/ClipboardService.h"
#include "core/capture/DesktopApplications.h"
#include "core/common/SerialExecutor.h"
#include "platform/ScreenGrabber.h"
#include "platform/WindowList.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QMessageBox;
class QScreen;

namespace tessary {

struct ChooserWindow;
class OwnWindowWithdrawal;
class RegionSelector;
class WindowSelector;

// Takes one screenshot per request: a region dragged on the screen under the pointer, a window chosen
// from a list, or that whole screen; encoded as PNG with a record of the applications it shows.
class CaptureService : public QObject {
    Q_OBJECT

public:
    enum class Mode { region, window, display };
    using Failure = CaptureFailure;

    struct Result {
        QByteArray data;
        // The screen the capture belongs to.
        QPointer<QScreen> screen;
        CaptureSource source;
        // The pixels the data holds, as they were grabbed.
        QImage image{};
        // The preview's thumbnail of those pixels, made beside the encodings; null for a protected
        // capture, whose preview shows none.
        QImage thumbnail{};
        // Its clipboard data: the PNG and the pixels for a TIFF made when asked for; none for a protected
        // capture, which never goes to the clipboard.
        std::optional<ClipboardService::PreparedImage> clipboard{};
    };
    // Nothing when the user cancelled; a failure holds CaptureFailure, the screen's error, CancelledError
    // (stop requested) or the PNG encoder's error.
    using Completion = std::function<void(Outcome<std::optional<Result>>)>;

    // Captures from screen and windows, which outlive the service. Where the session offers no capture
    // the service still exists, and every capture fails with the screen's reason.
    CaptureService(ScreenGrabber& screen, WindowList& windows,
                   DesktopApplications applications = DesktopApplications(), QObject* parent = nullptr);
    ~CaptureService() override;

    // Main thread. completion is called later on the main thread, exactly once (unless the service is
    // destroyed first). A capture still waiting for the user is answered with nothing first.
    void capture(Mode mode, bool isProtected, std::stop_token stop, Completion completion);
    // Closes an open region overlay, which answers nothing.
    void cancelRegionSelection();

    // X11 asks no screen-recording permission.
    static bool screenCapturePermitted() { return true; }

    const std::optional<SourceApplication>& lastExternalApplication() const { return m_lastExternal; }
    RegionSelector& regionSelector() const { return *m_selector; }
    WindowSelector& windowSelector() const { return *m_windowSelector; }
    QMessageBox* protectedConfirmation() const;

private:
    struct Request;
    using RequestPointer = std::shared_ptr<Request>;

    void start(const RequestPointer& request);
    void available(const RequestPointer& request);
    void startWindow(const RequestPointer& request);
    void chosen(const RequestPointer& request, std::optional<WindowId> number);
    void windowGrabbed(const RequestPointer& request, const ChooserWindow& window,
                       std::optional<QImage> image);
    void withdrawAndGrab(const RequestPointer& request);
    void grab(const RequestPointer& request);
    void grabbed(const RequestPointer& request, QImage image);
    void regionAnswered(const RequestPointer& request, std::optional<QRectF> answer);
    void encode(const RequestPointer& request, QImage image, QScreen* screen, CaptureSource source);
    void complete(const RequestPointer& request, Outcome<std::optional<Result>> outcome);
    // Runs step; anything it throws completes the request.
    void guarded(const std::weak_ptr<Request>& request,
                 const std::function<void(const RequestPointer&)>& step);

    void rememberActiveApplication();
    std::optional<SourceApplication> applicationOf(const ScreenWindow& window);

    std::unique_ptr<RegionSelector> m_selector;
    std::unique_ptr<WindowSelector> m_windowSelector;
    std::optional<SourceApplication> m_lastExternal;
    ScreenGrabber& m_screen;
    WindowList& m_windows;
    DesktopApplications m_applications;
    RequestPointer m_current;
    // The last capture's withdrawal while it puts our windows back in their places.
    std::unique_ptr<OwnWindowWithdrawal> m_restoring;
    QPointer<QMessageBox> m_confirmation;
    // The screen's reads: a portal's screenshot takes a fifth of a second, and its answer may take
    // half a minute, while the windows must keep answering.
    SerialExecutor m_grabs;
    SerialExecutor m_encoder;
    // The preview's thumbnail, made at the same time as the file's PNG.
    SerialExecutor m_thumbnails;
};

} // namespace tessary
