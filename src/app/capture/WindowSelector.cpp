/*
 * Runs one window choice at a time through a chooser panel. Each select takes a new generation
 * number, and the panel's callback and the queued stop request carry it, so those from an earlier
 * choice do nothing. A stop may be requested on any thread, and its answer is therefore queued to
 * the main thread.
 */
#include "app/capture/WindowSelector.h"

#include "app/capture/WindowChooserPanel.h"

#include <QCoreApplication>
#include <QScreen>

namespace tessary {

namespace {

// Half of the chooser's fixed 520 by 420 size; the two must change together to keep the panel
// centred.
constexpr QPoint panelHalf(260, 210);

} // namespace

WindowSelector::WindowSelector(QObject* parent)
    : QObject(parent)
{}

WindowSelector::~WindowSelector()
{
    m_stopCallback.reset();
    delete m_panel;
}

void WindowSelector::select(QList<ChooserWindow> windows, QScreen* screen, std::stop_token stop,
                            Answer answer)
{
    if (stop.stop_requested()) {
        answer(std::nullopt);
        return;
    }
    if (m_completion)
        finish(std::nullopt);

    // If choice 1 is replaced by choice 2, a stop queued for 1 compares 1 with 2 and is dropped.
    const quint64 generation = ++m_generation;
    m_completion = std::move(answer);
    QPointer<WindowSelector> self(this);
    auto* panel =
        new WindowChooserPanel(std::move(windows), [self, generation](std::optional<WindowId> chosen) {
            if (self && self->m_generation == generation)
                self->finish(chosen);
        });
    m_panel = panel;
    if (screen != nullptr) {
        panel->setScreen(screen);
        panel->move(screen->availableGeometry().center() - panelHalf);
    }
    panel->show();
    panel->raise();
    panel->activateWindow();

    m_stopCallback = std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(stop), std::function<void()>([self, generation] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation] {
                    if (self && self->m_generation == generation)
                        self->finish(std::nullopt);
                },
                Qt::QueuedConnection);
        }));
}

WindowChooserPanel* WindowSelector::panel() const
{
    return m_panel;
}

void WindowSelector::finish(std::optional<WindowId> answer)
{
    if (m_panel) {
        m_panel->hide();
        // The call may come from one of the panel's own button handlers, so deletion waits for the
        // event loop.
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    m_stopCallback.reset();
    // Emptied before the call, so a repeated finish answers nobody and the answer may start
    // another select.
    Answer completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(answer);
}

} // namespace tessary
