/*
 * Offers windows or displays in a panel of the application and passes the choice to one observer.
 * A client calls activate, then present, and deactivate when it is finished. The panel is built in
 * a later task from two lists in the same order, rows to show and contents to hand over, so the
 * chosen row's index finds its content. m_presentation rises with present, deactivate and every
 * answer, and a queued task or panel callback holding an older number does nothing.
 */
#include "app/recording/ApplicationRecordingPicker.h"

#include "app/recording/RecordingPickerPanel.h"
#include "app/recording/RecordingScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace tessary {

namespace {

QString displaySizeText(const QSize& size)
{
    return QStringLiteral("%1 \u00d7 %2").arg(size.width()).arg(size.height());
}

} // namespace

ApplicationRecordingPicker::ApplicationRecordingPicker(ScreenGrabber& screen, WindowList& windows,
                                                       DesktopApplications applications, QObject* parent)
    : QObject(parent)
    , m_screen(screen)
    , m_windows(windows)
    , m_applications(std::move(applications))
{}

// The panel is given no parent and QPointer owns nothing, so it is deleted here; without a panel
// this deletes null, which does nothing.
ApplicationRecordingPicker::~ApplicationRecordingPicker()
{
    delete m_panel;
}

RecordingPickerPanel* ApplicationRecordingPicker::panel() const
{
    return m_panel;
}

// Only a pointer to the observer is kept, so it must call deactivate before it is destroyed. A
// second activate replaces the first observer without telling it.
void ApplicationRecordingPicker::activate(const RecordingPickerConfiguration& configuration,
                                          RecordingPickerObserver& observer)
{
    m_configuration = configuration;
    m_observer = &observer;
}

void ApplicationRecordingPicker::deactivate(RecordingPickerObserver& observer)
{
    // A replaced observer that deactivates late must not end the selection of the current one.
    if (m_observer != &observer)
        return;
    m_observer = nullptr;
    // Also cancels a show that is queued but has not run yet.
    ++m_presentation;
    closePanel();
}

void ApplicationRecordingPicker::present(RecordingPickedContent::Style style)
{
    closePanel();
    // After two calls in a row the tasks hold 1 and 2, say; the first sees 2 and returns, so one
    // panel appears.
    const quint64 presentation = ++m_presentation;
    // Observers hear the answer after present returned, as from any picker.
    QMetaObject::invokeMethod(
        this,
        [this, presentation, style] {
            if (presentation != m_presentation || m_observer == nullptr)
                return;
            try {
                // Exceptions must not pass into Qt's event loop, so a failed check or listing
                // reaches the observer as pickerStartFailed.
                show(style);
            } catch (...) {
                answer([error = std::current_exception()](RecordingPickerObserver& observer) {
                    observer.pickerStartFailed(error);
                });
            }
        },
        Qt::QueuedConnection);
}

void ApplicationRecordingPicker::show(RecordingPickedContent::Style style)
{
    QList<RecordingPickerPanel::Row> rows;
    QList<RecordingPickedContent> contents;
    // Windows are listed only if both the request and the configuration ask for them; any other
    // combination lists displays.
    const bool windows = style == RecordingPickedContent::Style::window &&
                         m_configuration.allowedStyle == RecordingPickedContent::Style::window;
    if (windows) {
        m_windows.checkWindowCapture();
        const auto name = [this](const ScreenWindow& window) {
            return m_applications.forWindow(window.pid, window.className, window.instanceName);
        };
        QList<ScreenWindow> shown = m_windows.windowsFrontToBack();
        // A window without a known process can't be matched against the exclusions and stays in
        // the list.
        shown.removeIf([this](const ScreenWindow& window) {
            return window.pid && m_configuration.excludedProcesses.contains(*window.pid);
        });
        for (const ChooserWindow& window : CaptureWindows::captureable(shown, -1, name)) {
            // Appended in step with contents below. The row shows "Untitled" for an empty title,
            // while the content carries none, so the receiver words its own label.
            rows.append({window.title.isEmpty() ? QStringLiteral("Untitled") : window.title,
                         window.application.name});
            contents.append(RecordingPickedContent{
                .style = RecordingPickedContent::Style::window,
                .contentRect = window.contentFrame,
                .pixelScale = pixelScaleAt(window.contentFrame),
                .window = window.number,
                .windowTitle = window.title.isEmpty() ? std::nullopt : std::optional<QString>(window.title),
                .applicationName = window.application.name.isEmpty()
                                       ? std::nullopt
                                       : std::optional<QString>(window.application.name),
            });
        }
    } else {
        m_screen.checkAvailable();
        for (const ScreenDisplay& display : m_screen.displays()) {
            rows.append({display.name, displaySizeText(display.geometry.size())});
            // Without a matching Qt screen the display is still offered, at scale 1.0.
            QScreen* screen = screenOfDisplay(display);
            contents.append(RecordingPickedContent{
                .style = RecordingPickedContent::Style::display,
                .contentRect = display.geometry,
                .pixelScale = screen != nullptr ? screen->devicePixelRatio() : 1.0,
                .displayID = display.name,
            });
        }
    }

    const quint64 presentation = m_presentation;
    QPointer<ApplicationRecordingPicker> self(this);
    auto* panel =
        new RecordingPickerPanel(windows, rows, [self, presentation, contents](std::optional<qsizetype> row) {
            if (!self || presentation != self->m_presentation)
                return;
            // Hidden before the observer hears the choice, as PickerRecordingSelector may grab the
            // display next for a region drag.
            self->closePanel();
            if (row)
                self->answer(
                    [content = contents.at(*row)](RecordingPickerObserver& o) { o.pickerPicked(content); });
            else
                self->answer([](RecordingPickerObserver& o) { o.pickerCancelled(); });
        });
    m_panel = panel;
    // Opens where the pointer is; a position outside all screens gives null and falls back to the
    // primary one.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        panel->setScreen(screen);
        // A 400 by 300 panel on an available area of 1920 by 1040 at the origin, whose centre is
        // (959, 519), lands at (759, 369).
        panel->move(screen->availableGeometry().center() - QPoint(panel->width() / 2, panel->height() / 2));
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void ApplicationRecordingPicker::closePanel()
{
    if (m_panel) {
        m_panel->hide();
        // It may be inside its own button's click.
        m_panel->deleteLater();
        m_panel = nullptr;
    }
}

void ApplicationRecordingPicker::answer(const std::function<void(RecordingPickerObserver&)>& call)
{
    // One answer per presentation.
    ++m_presentation;
    // The number has already risen here, so an observer that calls present from within its answer
    // gets a newer one that stays valid.
    if (m_observer != nullptr)
        call(*m_observer);
}

} // namespace tessary
