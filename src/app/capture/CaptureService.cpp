/*
 * Carries one capture request at a time from the call to its answer. After a check that grabbing
 * is possible, available fixes the screen and branches by mode: a window is chosen first and
 * grabbed alone, while a display or region is grabbed whole once our own windows are withdrawn,
 * and a region is then cut from that image. Routes that yield an image meet in encode, and
 * complete answers the caller. Asynchronous steps hold the request weakly and run through guarded,
 * so a finished or replaced request ignores late answers and a thrown error becomes the caller's
 * failure.
 */
#include "app/capture/CaptureService.h"

#include "app/capture/CapturePreviewController.h"
#include "app/capture/OwnWindowWithdrawal.h"
#include "app/capture/ProtectedDisplayConfirmation.h"
#include "app/capture/RegionSelector.h"
#include "app/capture/WindowSelector.h"
#include "core/capture/CaptureGeometry.h"
#include "core/capture/CaptureWindows.h"
#include "core/image/PngEncoder.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace tessary {

// Everything one capture carries between its steps. m_current owns it and the callbacks hold weak
// pointers, so a request dropped there ends once its running step returns.
struct CaptureService::Request {
    Mode mode = Mode::region;
    bool isProtected = false;
    std::stop_token stop;
    Completion completion;
    // Set once by complete; from then on guarded skips whatever steps are still to come.
    bool done = false;

    // Chosen once from the pointer's position; it turns null if the screen is removed while the
    // user decides.
    QPointer<QScreen> screen;
    ScreenDisplay display;
    // The last active program other than this one, named as the source of a display capture.
    std::optional<SourceApplication> external;
    std::unique_ptr<OwnWindowWithdrawal> withdrawal;
    // The region mode's grab, kept while the user selects and released once the selection is cut
    // from it.
    QImage frozen;
    QList<ScreenWindow> windowsAtGrab;
};

namespace {

qint64 ownPid()
{
    return QCoreApplication::applicationPid();
}

// The screen under the pointer (its right and bottom edges belong to the next screen), else the primary.
QScreen* pointerScreen()
{
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QRect nativeGeometry(const QScreen* screen)
{
    const QRect geometry = screen->geometry();
    const qreal scale = screen->devicePixelRatio();
    return QRect(geometry.topLeft(), QSize(int(std::lround(geometry.width() * scale)),
                                           int(std::lround(geometry.height() * scale))));
}

// All names are tried before any geometry, so a name match wins over an earlier display with the
// same geometry. Empty names never match.
std::optional<ScreenDisplay> displayOf(const QScreen* screen, const QList<ScreenDisplay>& displays)
{
    for (const ScreenDisplay& display : displays) {
        if (!display.name.isEmpty() && display.name == screen->name())
            return display;
    }
    const QRect native = nativeGeometry(screen);
    for (const ScreenDisplay& display : displays) {
        if (display.geometry == native)
            return display;
    }
    return std::nullopt;
}

// The reverse of displayOf, with the same order of tests; null when Qt has no such screen.
QScreen* screenOf(const ScreenDisplay& display)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (!display.name.isEmpty() && display.name == screen->name())
            return screen;
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (nativeGeometry(screen) == display.geometry)
            return screen;
    }
    return nullptr;
}

std::optional<ChooserWindow> findWindow(const QList<ChooserWindow>& windows, WindowId number)
{
    for (const ChooserWindow& window : windows) {
        if (window.number == number)
            return window;
    }
    return std::nullopt;
}

} // namespace

CaptureService::CaptureService(ScreenGrabber& screen, WindowList& windows, DesktopApplications applications,
                               QObject* parent)
    : QObject(parent)
    , m_selector(std::make_unique<RegionSelector>())
    , m_windowSelector(std::make_unique<WindowSelector>())
    , m_screen(screen)
    , m_windows(windows)
    , m_applications(std::move(applications))
{
    // Run once up front, so that a program already active is known before the first change is
    // reported.
    rememberActiveApplication();
    // The window list is not owned here and may still hold the callback after the service is gone.
    QPointer<CaptureService> self(this);
    m_windows.watchActiveWindow([self] {
        if (self)
            self->rememberActiveApplication();
    });
}

CaptureService::~CaptureService()
{
    // Pending callers are dropped with the service, not answered into a half-destroyed object.
    m_current.reset();
    m_restoring.reset();
}

std::optional<SourceApplication> CaptureService::applicationOf(const ScreenWindow& window)
{
    return m_applications.forWindow(window.pid, window.className, window.instanceName);
}

// Leaves m_lastExternal as it was when nothing is active, when the active window is ours or when
// its program cannot be named. A capture started from our own window is therefore still credited
// to the program used before it.
void CaptureService::rememberActiveApplication()
{
    const std::optional<WindowId> active = m_windows.activeWindow();
    if (!active)
        return;
    for (const ScreenWindow& window : m_windows.windowsFrontToBack()) {
        if (window.id != *active)
            continue;
        if (window.pid && *window.pid == ownPid())
            return;
        if (std::optional<SourceApplication> application = applicationOf(window))
            m_lastExternal = std::move(application);
        return;
    }
}

QMessageBox* CaptureService::protectedConfirmation() const
{
    return m_confirmation;
}

void CaptureService::cancelRegionSelection()
{
    m_selector->cancel();
}

// Returns before the new request does anything, as start is queued on the event loop. An earlier
// request is answered at once with an empty success, the same answer a cancel gives.
void CaptureService::capture(Mode mode, bool isProtected, std::stop_token stop, Completion completion)
{
    if (RequestPointer previous = m_current) {
        // Never leave an earlier caller waiting: its question closes and it gets nothing.
        complete(previous, Outcome<std::optional<Result>>::success(std::nullopt));
    }
    auto request = std::make_shared<Request>();
    request->mode = mode;
    request->isProtected = isProtected;
    request->stop = std::move(stop);
    request->completion = std::move(completion);
    m_current = request;
    std::weak_ptr<Request> weak = request;
    QTimer::singleShot(0, this,
                       [this, weak] { guarded(weak, [this](const RequestPointer& r) { start(r); }); });
}

// Runs one step while holding a strong reference, because complete may clear m_current in the
// middle of it. Whatever the step throws becomes the request's failure outcome.
void CaptureService::guarded(const std::weak_ptr<Request>& weak,
                             const std::function<void(const RequestPointer&)>& step)
{
    const RequestPointer request = weak.lock();
    if (!request || request->done)
        return;
    try {
        step(request);
    } catch (...) {
        complete(request, Outcome<std::optional<Result>>::failure(std::current_exception()));
    }
}

void CaptureService::complete(const RequestPointer& request, Outcome<std::optional<Result>> outcome)
{
    if (request->done)
        return;
    // Marked before anything is closed or called, since closing a question can lead back here.
    request->done = true;
    // Cleared before the completion runs, so the caller may start the next capture from it; a
    // newer request is left alone.
    if (m_current == request)
        m_current.reset();
    // A capture reaches its caller before our windows come back: showing them holds the main thread, and
    // the file's save starts at the handover. After a cancel or a failure they come back first, so that
    // whatever the caller shows then comes in front of them.
    const bool delivered = outcome.succeeded() && outcome.value().has_value();
    if (request->withdrawal && !delivered)
        request->withdrawal->restore();
    // Close whatever question this request still has open; their answers now find it done.
    if (request->mode == Mode::region)
        m_selector->cancel();
    else if (request->mode == Mode::window)
        m_windowSelector->finish(std::nullopt);
    if (m_confirmation)
        m_confirmation->close();
    request->frozen = QImage();
    Completion completion = std::move(request->completion);
    request->completion = nullptr;
    // The completion may delete the service, so members are touched after it only once this
    // pointer has been checked.
    QPointer<CaptureService> self(this);
    if (completion)
        completion(std::move(outcome));
    // Without the service the withdrawal puts the windows back as it goes.
    if (!self || !request->withdrawal)
        return;
    request->withdrawal->restore();
    // A withdrawal still restacking outlives the request in m_restoring; the reset below then
    // finds an empty pointer.
    if (request->withdrawal->isRestacking())
        m_restoring = std::move(request->withdrawal);
    request->withdrawal.reset();
}

void CaptureService::start(const RequestPointer& request)
{
    throwIfStopped(request->stop);
    // The portal's first answer may take as long as the portal takes to start.
    std::weak_ptr<Request> weak = request;
    // The task captures the grabber and not the service, and then() brings its outcome back to the
    // service's thread.
    run(m_grabs, [&screen = m_screen] {
        screen.checkAvailable();
    }).then(this, [this, weak](Outcome<void> checked) {
        guarded(weak, [this, &checked](const RequestPointer& r) {
            // Throws when the check failed, which guarded passes on as the failure.
            checked.value();
            throwIfStopped(r->stop);
            available(r);
        });
    });
}

void CaptureService::available(const RequestPointer& request)
{
    // Refreshed before a question of ours opens and may become the active window.
    rememberActiveApplication();
    request->external = m_lastExternal;
    if (!screenCapturePermitted())
        throw CaptureFailure(CaptureFailure::Code::permission);

    request->screen = pointerScreen();
    if (!request->screen)
        throw CaptureFailure(CaptureFailure::Code::displayUnavailable);
    const std::optional<ScreenDisplay> display = displayOf(request->screen, m_screen.displays());
    if (!display)
        throw CaptureFailure(CaptureFailure::Code::displayUnavailable);
    request->display = *display;

    if (request->mode == Mode::window) {
        startWindow(request);
        return;
    }
    // Only a protected capture of a whole display asks first; a refusal counts as a cancel, not a
    // failure.
    if (request->mode == Mode::display && request->isProtected) {
        std::weak_ptr<Request> weak = request;
        m_confirmation = ProtectedDisplayConfirmation::ask(request->screen, [this, weak](bool confirmed) {
            guarded(weak, [this, confirmed](const RequestPointer& r) {
                if (!confirmed) {
                    complete(r, Outcome<std::optional<Result>>::success(std::nullopt));
                    return;
                }
                throwIfStopped(r->stop);
                withdrawAndGrab(r);
            });
        });
        return;
    }
    withdrawAndGrab(request);
}

// This mode grabs one window by its id and withdraws none of ours, so request->withdrawal stays
// null, which complete allows for.
void CaptureService::startWindow(const RequestPointer& request)
{
    m_windows.checkWindowCapture();
    const auto name = [this](const ScreenWindow& window) { return applicationOf(window); };
    QList<ChooserWindow> windows =
        CaptureWindows::captureable(m_windows.windowsFrontToBack(), ownPid(), name);
    if (windows.isEmpty())
        throw CaptureFailure(CaptureFailure::Code::noWindows);
    std::weak_ptr<Request> weak = request;
    m_windowSelector->select(
        std::move(windows), request->screen, request->stop, [this, weak](std::optional<WindowId> number) {
            guarded(weak, [this, number](const RequestPointer& r) { chosen(r, number); });
        });
}

void CaptureService::chosen(const RequestPointer& request, std::optional<WindowId> number)
{
    if (!number) {
        complete(request, Outcome<std::optional<Result>>::success(std::nullopt));
        return;
    }
    // Looked up again: the window may have closed or gone off screen while the user chose.
    const auto name = [this](const ScreenWindow& window) { return applicationOf(window); };
    const std::optional<ChooserWindow> window =
        findWindow(CaptureWindows::captureable(m_windows.windowsFrontToBack(), ownPid(), name), *number);
    if (!window)
        throw CaptureFailure(CaptureFailure::Code::windowUnavailable);
    throwIfStopped(request->stop);
    std::weak_ptr<Request> weak = request;
    // The window is copied into the continuation, as the local one is gone by the time the image
    // arrives.
    run(m_grabs, [&screen = m_screen, number = window->number] {
        return screen.grabWindow(number);
    }).then(this, [this, weak, window = *window](Outcome<std::optional<QImage>> image) {
        guarded(weak, [this, &image, &window](const RequestPointer& r) {
            windowGrabbed(r, window, std::move(image).value());
        });
    });
}

void CaptureService::windowGrabbed(const RequestPointer& request, const ChooserWindow& window,
                                   std::optional<QImage> image)
{
    // A failed grab has already thrown in value(); an empty optional is reported as a window that
    // is gone.
    if (!image)
        throw CaptureFailure(CaptureFailure::Code::windowUnavailable);
    throwIfStopped(request->stop);

    QScreen* screen = request->screen;
    // The displays are read afresh and compared with the window's frame, so the result names the
    // screen the window is on; without a match it keeps the pointer's screen.
    const QList<ScreenDisplay> displays = m_screen.displays();
    QList<QRectF> frames;
    for (const ScreenDisplay& display : displays)
        frames.append(QRectF(display.geometry));
    if (const std::optional<qsizetype> best =
            CaptureGeometry::bestDisplayIndex(QRectF(window.contentFrame), frames)) {
        if (QScreen* shown = screenOf(displays[*best]))
            screen = shown;
    }
    encode(request, std::move(*image), screen,
           CaptureSource(CaptureSource::Kind::window, {window.application}));
}

void CaptureService::withdrawAndGrab(const RequestPointer& request)
{
    // An earlier withdrawal still restacking is dropped before the new one starts, so the service
    // never keeps two at work on our windows.
    m_restoring.reset();
    request->withdrawal = std::make_unique<OwnWindowWithdrawal>(m_windows);
    std::weak_ptr<Request> weak = request;
    // The grab waits for this callback; taken earlier, it could still show our windows.
    request->withdrawal->withdraw(
        [this, weak] { guarded(weak, [this](const RequestPointer& r) { grab(r); }); });
}

void CaptureService::grab(const RequestPointer& request)
{
    throwIfStopped(request->stop);
    std::weak_ptr<Request> weak = request;
    run(m_grabs, [&screen = m_screen, area = request->display.geometry] {
        return screen.grabArea(area);
    }).then(this, [this, weak](Outcome<QImage> image) {
        guarded(weak, [this, &image](const RequestPointer& r) { grabbed(r, std::move(image).value()); });
    });
}

void CaptureService::grabbed(const RequestPointer& request, QImage image)
{
    throwIfStopped(request->stop);
    if (request->mode == Mode::display) {
        // Our windows come back once the PNG is handed over (complete() restores them): drawn again at
        // once, they would take the processor from the encoder, and the file would wait for them.
        QList<SourceApplication> applications;
        if (request->external)
            applications.append(*request->external);
        throwIfStopped(request->stop);
        encode(request, std::move(image), request->screen,
               CaptureSource(CaptureSource::Kind::display, applications));
        return;
    }
    // The overlay shows this image, and the selection is cut from it: the capture is what the user saw.
    request->frozen = image;
    // Listed now rather than after the selection, so that the estimate of visible programs matches
    // the frozen image and not later changes.
    request->windowsAtGrab = m_windows.windowsFrontToBack();
    std::weak_ptr<Request> weak = request;
    m_selector->select(request->screen, request->isProtected, image, request->stop,
                       [this, weak](std::optional<QRectF> answer) {
                           guarded(weak,
                                   [this, answer](const RequestPointer& r) { regionAnswered(r, answer); });
                       });
}

void CaptureService::regionAnswered(const RequestPointer& request, std::optional<QRectF> answer)
{
    // Our windows can return before the cut, since that needs only the frozen image.
    request->withdrawal->restore();
    // A screen removed during the selection ends as a cancel, because its size in points is needed
    // to scale the answer.
    if (!answer || !request->screen) {
        complete(request, Outcome<std::optional<Result>>::success(std::nullopt));
        return;
    }
    const QSizeF points = request->screen->geometry().size();
    const std::optional<QRectF> source = CaptureGeometry::clampedSourceRect(*answer, points);
    if (!source) {
        complete(request, Outcome<std::optional<Result>>::success(std::nullopt));
        return;
    }
    // Taken from the image itself: 1920 pixels over 1536 points is 1.25, so a selection starting
    // at x = 100 is cut from pixel 125. The intersection below trims what rounding pushes past the
    // image's edge.
    const qreal scale = qreal(request->frozen.width()) / points.width();
    const QRect pixels = QRect(int(std::llround(source->x() * scale)), int(std::llround(source->y() * scale)),
                               int(CaptureGeometry::pixelLength(source->width(), scale)),
                               int(CaptureGeometry::pixelLength(source->height(), scale)))
                             .intersected(request->frozen.rect());
    QImage image = request->frozen.copy(pixels);
    request->frozen = QImage();

    const auto name = [this](const ScreenWindow& window) { return applicationOf(window); };
    // The cut is relative to its display, so it is shifted by the display's origin to compare with
    // window positions: pixel 125 on a display at x = 1920 becomes 2045.
    const QRectF inRoot(pixels.translated(request->display.geometry.topLeft()));
    CaptureSource captureSource = CaptureSource::visibleApplications(
        inRoot, CaptureWindows::forRegionEstimate(request->windowsAtGrab, ownPid(), name));
    throwIfStopped(request->stop);
    encode(request, std::move(image), request->screen, std::move(captureSource));
}

void CaptureService::encode(const RequestPointer& request, QImage image, QScreen* screen,
                            CaptureSource source)
{
    // The file's PNG and the preview's thumbnail are made from the grabbed pixels at once, on executors of
    // their own; they meet here on the main thread. The clipboard's TIFF is made from the same pixels only
    // when a program asks for it. A protected capture is neither copied nor previewed with its pixels, so
    // it gets only the PNG.
    struct Encoding {
        Result result;
        std::optional<Outcome<QByteArray>> png;
        // Counts the work still due besides the PNG: 1 for the thumbnail, 0 for a protected
        // capture.
        int awaiting = 0;
    };
    // Shared by both continuations, which run on one thread and so need no lock. QImage shares its
    // pixels, so the copies handed to the tasks duplicate no image data.
    auto encoding = std::make_shared<Encoding>(
        Encoding{.result = Result{.data = {}, .screen = screen, .source = std::move(source), .image = image},
                 .png = std::nullopt,
                 .awaiting = request->isProtected ? 0 : 1});
    std::weak_ptr<Request> weak = request;
    const bool copied = !request->isProtected;
    // Called after either task. If the PNG comes first, awaiting is still 1 and this returns; the
    // thumbnail then lowers it to 0 and the request completes. If the thumbnail comes first, the
    // missing PNG makes this return.
    const auto finish = [this, weak, encoding, copied] {
        // A failed PNG ends the request at once; a good one waits for the rest.
        if (!encoding->png || (encoding->png->succeeded() && encoding->awaiting > 0))
            return;
        guarded(weak, [&](const RequestPointer& r) {
            Result result = std::move(encoding->result);
            // Throws for a failed PNG, so guarded answers with the failure instead of a result.
            result.data = encoding->png->value();
            // The file's PNG is the clipboard's PNG as well: the same pixels, written the same way.
            if (copied)
                result.clipboard =
                    ClipboardService::PreparedImage{.png = result.data, .pixels = result.image};
            complete(r, Outcome<std::optional<Result>>::success(std::move(result)));
        });
    };
    if (!request->isProtected) {
        run(m_thumbnails, [image] {
            return CapturePreviewController::thumbnailOf(image);
        }).then(this, [encoding, finish](Outcome<QImage> thumbnail) {
            // Counted down for a failed thumbnail too; otherwise a good PNG would wait forever.
            --encoding->awaiting;
            // Without it the preview makes its own.
            if (thumbnail.succeeded())
                encoding->result.thumbnail = std::move(thumbnail).value();
            finish();
        });
    }
    run(m_encoder, [image] {
        return PngEncoder::encode(image);
    }).then(this, [encoding, finish](Outcome<QByteArray> png) {
        encoding->png.emplace(std::move(png));
        finish();
    });
}

} // namespace tessary
