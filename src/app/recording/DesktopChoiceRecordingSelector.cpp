/*
 * Prepares a recording target without a picker of its own for displays and windows, and leaves
 * regions to a PickerRecordingSelector. For the first two it asks the streams on m_checks whether
 * windows can be captured, then builds the target back on its own thread. A new selection first
 * ends the one before, and m_selection tells a late check from the current one.
 */
#include "app/recording/DesktopChoiceRecordingSelector.h"

namespace tessary {

DesktopChoiceRecordingSelector::DesktopChoiceRecordingSelector(RecordingPicker& picker, ScreenGrabber& screen,
                                                               ScreenStreams& streams, QObject* parent)
    : QObject(parent)
    , m_regions(picker, screen)
    , m_screen(screen)
    , m_streams(streams)
{}

// Destruction answers no one: the waiter is dropped without a call.
DesktopChoiceRecordingSelector::~DesktopChoiceRecordingSelector()
{
    m_completion = nullptr;
}

QString DesktopChoiceRecordingSelector::windowsUnavailableMessage()
{
    return QStringLiteral(
        "This desktop does not offer window recording. Choose Record Region or Record Display "
        "instead.");
}

std::optional<RecordingSelector::Target>
DesktopChoiceRecordingSelector::displayTarget(CaptureService::Mode mode)
{
    const QList<ScreenDisplay> displays = m_screen.displays();
    if (displays.isEmpty())
        return std::nullopt;
    // The first display stands in when none is marked primary.
    ScreenDisplay display = displays.first();
    for (const ScreenDisplay& candidate : displays)
        if (candidate.primary)
            display = candidate;
    Target target;
    // The display's size also serves for a window, whose own size is unknown at this point.
    target.capture.configuration.width = std::max(2, display.geometry.width());
    target.capture.configuration.height = std::max(2, display.geometry.height());
    if (mode == CaptureService::Mode::window) {
        // The desktop names no window: the chooser picks one, and its frames are fitted to the movie.
        target.capture.window = WindowId{0};
        target.label = QStringLiteral("Selected window");
    } else {
        target.capture.area = display.geometry;
        target.displayID = display.name;
        target.label = display.name;
    }
    return target;
}

void DesktopChoiceRecordingSelector::select(CaptureService::Mode mode, Completion completion)
{
    // An earlier waiter hears an empty success before the new completion is stored; the number
    // read below already belongs to this selection.
    finishSelection();
    if (mode == CaptureService::Mode::region) {
        m_regions.select(mode, std::move(completion));
        return;
    }
    m_completion = std::move(completion);
    const quint64 selection = m_selection;
    // What the desktop cannot record is said now, not after the options and the countdown. Asking may
    // wait on the desktop: never on the main thread.
    run(m_checks, [&streams = m_streams] {
        return streams.capturesWindows();
    }).then(this, [this, selection, mode](Outcome<bool> windows) {
        if (selection != m_selection || !m_completion)
            return;
        // Display mode tolerates the answer that windows can't be captured, but an error from the
        // check itself fails both modes.
        if (!windows.succeeded()) {
            answer(Outcome<std::optional<Target>>::failure(windows.error()));
            return;
        }
        if (mode == CaptureService::Mode::window && !windows.value()) {
            answer(Outcome<std::optional<Target>>::failure(
                std::make_exception_ptr(Error(windowsUnavailableMessage()))));
            return;
        }
        const std::optional<Target> target = displayTarget(mode);
        answer(target ? Outcome<std::optional<Target>>::success(*target)
                      : Outcome<std::optional<Target>>::failure(
                            std::make_exception_ptr(Failure(Failure::Code::displayUnavailable))));
    });
}

void DesktopChoiceRecordingSelector::answer(Outcome<std::optional<Target>> outcome)
{
    // Taken out before the call, so the waiter is answered once and may itself start another
    // selection.
    Completion waiter = std::move(m_completion);
    m_completion = nullptr;
    if (waiter)
        waiter(std::move(outcome));
}

void DesktopChoiceRecordingSelector::finishSelection()
{
    // Raised first to outdate a check under way. At most one of the two calls below finds a
    // waiter, since select hands its completion either to m_regions or to m_completion.
    ++m_selection;
    m_regions.finishSelection();
    answer(Outcome<std::optional<Target>>::success(std::nullopt));
}

} // namespace tessary
