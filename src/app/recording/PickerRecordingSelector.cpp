/*
 * Turns the user's pick into a recording target, with a further drag for a region. The picker
 * answers through the observer methods; a window or display becomes a target at once, while a
 * region grabs the picked display and lets the user drag on the frozen image. The waiter moves
 * along with these steps, from m_completion to m_grabWaiter to the drag's callback, and whoever
 * holds it answers it. finishSelection ends the steps at any stage, and m_selection marks grabs
 * that belong to an earlier selection.
 */
#include "app/recording/PickerRecordingSelector.h"

#include "app/capture/RegionSelector.h"
#include "app/recording/RecordingScreens.h"
#include "core/capture/CaptureGeometry.h"

#include <QCoreApplication>
#include <QScreen>

#include <cmath>

namespace tessary {

namespace {

using PickStyle = RecordingPickedContent::Style;
using Target = RecordingSelector::Target;

// A success without a target means the selection ended with no choice, which callers can tell from
// a failure.
Outcome<std::optional<Target>> noTarget()
{
    return Outcome<std::optional<Target>>::success(std::nullopt);
}

// Rounds to whole pixels but never below 2: 100.3 points at scale 1.5 are 150.45 and give 150,
// while 0.5 points at scale 2 give 2 and not 1.
int regionPixelLength(qreal points, qreal scale)
{
    return std::max(2, int(std::lround(points * scale)));
}

std::optional<ScreenDisplay> displayNamed(const QList<ScreenDisplay>& displays, const QString& name)
{
    for (const ScreenDisplay& display : displays)
        if (display.name == name)
            return display;
    return std::nullopt;
}

} // namespace

PickerRecordingSelector::PickerRecordingSelector(RecordingPicker& picker, ScreenGrabber& screen,
                                                 QObject* parent)
    : QObject(parent)
    , m_picker(picker)
    , m_screen(screen)
    , m_regionSelector(std::make_unique<RegionSelector>())
{}

PickerRecordingSelector::~PickerRecordingSelector()
{
    // Both waiters are dropped before the region selector goes, so destruction answers neither of
    // them.
    m_completion = nullptr;
    m_grabWaiter = nullptr;
    m_regionSelector.reset();
    if (m_observing)
        m_picker.deactivate(*this);
}

void PickerRecordingSelector::select(CaptureService::Mode mode, Completion completion)
{
    finishSelection();
    m_mode = mode;
    // A region begins with picking the display it lies on.
    const PickStyle style = mode == CaptureService::Mode::window ? PickStyle::window : PickStyle::display;
    m_observing = true;
    m_picker.activate(RecordingPickerConfiguration{.allowedStyle = style,
                                                   .excludedProcesses = {QCoreApplication::applicationPid()}},
                      *this);
    // Stored before present, so that the picker's answer finds it.
    m_completion = std::move(completion);
    m_picker.present(style);
}

void PickerRecordingSelector::finishSelection()
{
    ++m_selection;
    m_regionSelector->cancel();
    // Both waiters are taken out before either is called, and called last, so one that starts a
    // new selection finds this one fully ended. With nothing under way the method calls no one.
    Completion waiter = std::move(m_completion);
    m_completion = nullptr;
    Completion grabWaiter = std::move(m_grabWaiter);
    m_grabWaiter = nullptr;
    if (m_observing) {
        m_picker.deactivate(*this);
        m_observing = false;
    }
    if (waiter)
        waiter(noTarget());
    if (grabWaiter)
        grabWaiter(noTarget());
}

void PickerRecordingSelector::pickerPicked(const RecordingPickedContent& content)
{
    if (!m_completion)
        return;
    // Held locally from here, so finishSelection can't answer it too, and a second answer from the
    // picker finds no completion and is ignored.
    Completion waiter = std::move(m_completion);
    m_completion = nullptr;
    if (!m_observing) {
        finishSelection();
        waiter(noTarget());
        return;
    }
    std::optional<Target> target;
    try {
        const PickStyle expected =
            m_mode == CaptureService::Mode::window ? PickStyle::window : PickStyle::display;
        // Written as a negated comparison so that a scale of NaN is refused along with zero and
        // negative ones.
        if (content.style != expected || content.contentRect.width() < 2 ||
            content.contentRect.height() < 2 || !(content.pixelScale > 0))
            throw Failure(Failure::Code::invalidSelection);
        if (m_mode == CaptureService::Mode::region) {
            // The waiter is kept only once nothing can throw any more.
            selectRegion(content, waiter);
            return;
        }
        // May throw while looking up displays; the waiter is still in hand then and hears the
        // error.
        target = targetFor(content);
    } catch (...) {
        fail(std::move(waiter), std::current_exception());
        return;
    }
    // The picker stays active after a success, until finishSelection, the next select or the
    // destructor deactivates it.
    waiter(Outcome<std::optional<Target>>::success(std::move(*target)));
}

void PickerRecordingSelector::pickerCancelled()
{
    // Once a pick was made m_completion is empty, so a late cancel does not break off a region's
    // grab or drag.
    if (m_completion)
        finishSelection();
}

void PickerRecordingSelector::pickerStartFailed(std::exception_ptr error)
{
    if (!m_completion)
        return;
    Completion waiter = std::move(m_completion);
    m_completion = nullptr;
    fail(std::move(waiter), std::move(error));
}

// The waiter must already be out of the members, or finishSelection would tell it "no target"
// before the error arrives.
void PickerRecordingSelector::fail(Completion waiter, std::exception_ptr error)
{
    finishSelection();
    waiter(Outcome<std::optional<Target>>::failure(std::move(error)));
}

RecordingSelector::Target PickerRecordingSelector::targetFor(const RecordingPickedContent& content)
{
    Target target;
    target.capture.area = content.contentRect;
    if (m_mode == CaptureService::Mode::window) {
        target.label = QStringLiteral("Selected window");
        // Without a window id the target keeps just the area and the general label. With one, an
        // application "Editor" and no title give "Editor — Untitled".
        if (content.window) {
            target.capture.window = content.window;
            target.label = content.applicationName.value_or(QStringLiteral("Window")) +
                           QStringLiteral(" \u2014 ") +
                           content.windowTitle.value_or(QStringLiteral("Untitled"));
        }
    } else {
        target.label = QStringLiteral("Selected display");
        target.displayID = content.displayID;
        if (content.displayID)
            if (const std::optional<ScreenDisplay> display =
                    displayNamed(m_screen.displays(), *content.displayID))
                target.label = display->name;
    }
    // The content rectangle is already in pixels.
    target.capture.configuration.width = std::max(2, content.contentRect.width());
    target.capture.configuration.height = std::max(2, content.contentRect.height());
    return target;
}

void PickerRecordingSelector::selectRegion(const RecordingPickedContent& content, const Completion& waiter)
{
    const QList<ScreenDisplay> displays = m_screen.displays();
    std::optional<ScreenDisplay> display;
    if (content.displayID) {
        display = displayNamed(displays, *content.displayID);
        // A display that was named but is gone is an error; it is not searched for by place
        // instead.
        if (!display)
            throw Failure(Failure::Code::displayUnavailable);
    } else {
        // Only the place and the scale tell the display.
        QList<ScreenDisplay> candidates;
        for (const ScreenDisplay& candidate : displays) {
            const QScreen* screen = screenOfDisplay(candidate);
            if (candidate.geometry == content.contentRect && screen != nullptr &&
                std::abs(screen->devicePixelRatio() - content.pixelScale) < 0.01)
                candidates.append(candidate);
        }
        // Two displays with the same geometry and scale, as when mirrored, can't be told apart,
        // and none at all is refused as well. Scales may differ by less than 0.01: 1.5 matches
        // 1.504 but not 1.25.
        if (candidates.size() != 1)
            throw Failure(Failure::Code::ambiguousDisplay);
        display = candidates.first();
    }
    // The name becomes the target's displayID and part of its label, so a display without one
    // can't be used.
    if (screenOfDisplay(*display) == nullptr || display->name.isEmpty())
        throw Failure(Failure::Code::displayUnavailable);

    // The drag shows the display as it is now, frozen. The grab answers later, on this thread, so the
    // waiter is kept once it is on its way.
    run(m_grabs, [&screen = m_screen, area = display->geometry] {
        return screen.grabArea(area);
    }).then(this, [this, display = *display, selection = m_selection](Outcome<QImage> frozen) {
        // A grab of an earlier selection answers no one.
        if (!m_grabWaiter || selection != m_selection)
            return;
        if (!frozen.succeeded()) {
            // Taken out first, because fail runs finishSelection, which would otherwise answer it
            // with no target.
            Completion waiter = std::move(m_grabWaiter);
            m_grabWaiter = nullptr;
            fail(std::move(waiter), frozen.error());
            return;
        }
        // Looked up again, as the display may have been disconnected while the grab ran.
        QScreen* screen = screenOfDisplay(display);
        Completion waiter = std::move(m_grabWaiter);
        m_grabWaiter = nullptr;
        if (screen == nullptr) {
            fail(std::move(waiter), std::make_exception_ptr(Failure(Failure::Code::displayUnavailable)));
            return;
        }
        // In points, like the dragged rectangle that is clamped to it below; the scale turns
        // points into pixels.
        const QSizeF size = screen->geometry().size();
        const qreal scale = screen->devicePixelRatio();
        QPointer<PickerRecordingSelector> self(this);
        m_regionSelector->select(
            screen, false, frozen.value(), {},
            [self, waiter = std::move(waiter), display, size, scale](std::optional<QRectF> rect) {
                // The selector may be gone when the drag ends; the waiter is held by this callback
                // and can still be answered.
                if (!self) {
                    waiter(noTarget());
                    return;
                }
                const std::optional<QRectF> points =
                    rect ? CaptureGeometry::clampedSourceRect(*rect, size) : std::nullopt;
                // No rectangle from the drag, nothing left of it after clamping, or a selection
                // already ended all count as no choice.
                if (!points || !self->m_observing) {
                    self->finishSelection();
                    waiter(noTarget());
                    return;
                }
                // At scale 1.5, a drag at (10.3, 20) of 100.3 by 50 points is (15.45, 30) and
                // 150.45 by 75 pixels. On a display at (1920, 0) the area becomes (1935, 30) with
                // 150 by 75, while sourceRect keeps the fractions.
                const QRectF pixels(points->topLeft() * scale, points->size() * scale);
                Target target;
                target.capture.configuration.width = regionPixelLength(points->width(), scale);
                target.capture.configuration.height = regionPixelLength(points->height(), scale);
                // Uses the rounded configuration size, so that the captured area and the movie
                // agree to the pixel.
                target.capture.area =
                    QRect(display.geometry.topLeft() +
                              QPoint(int(std::lround(pixels.x())), int(std::lround(pixels.y()))),
                          QSize(target.capture.configuration.width, target.capture.configuration.height));
                target.displayID = display.name;
                target.region = RecordingRegion{.displayID = display.name, .sourceRect = pixels};
                target.label = QStringLiteral("Selected region on ") + display.name;
                waiter(Outcome<std::optional<Target>>::success(std::move(target)));
            });
    });
    // A copy, since pickerPicked keeps its own waiter for reporting what this method throws.
    m_grabWaiter = waiter;
}

} // namespace tessary
