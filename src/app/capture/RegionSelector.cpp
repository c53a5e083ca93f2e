/*
 * Runs one region selection at a time: select stores the caller's answer under a fresh id and
 * opens a full-screen overlay. The overlay's result, a stop request and cancel all lead to finish,
 * which acts only when the id it gets is still the stored one. The first of them clears that id,
 * so whichever comes later is ignored.
 */
#include "app/capture/RegionSelector.h"

#include "app/capture/SelectionView.h"

#include <QCoreApplication>
#include <QScreen>

namespace tessary {

RegionSelector::RegionSelector(QObject* parent)
    : QObject(parent)
{}

RegionSelector::~RegionSelector()
{
    // Destroying a stop_callback waits for a call running on another thread, so none is still
    // using this object's captures afterwards.
    m_stopCallback.reset();
    delete m_panel;
}

void RegionSelector::select(QScreen* screen, bool isProtected, const QImage& frozen, std::stop_token stop,
                            Answer answer)
{
    if (stop.stop_requested() || screen == nullptr) {
        answer(std::nullopt);
        return;
    }
    // A caller still waiting is answered rather than forgotten.
    cancel();

    const QUuid id = QUuid::createUuid();
    m_selectionID = id;
    m_completion = std::move(answer);

    QPointer<RegionSelector> self(this);
    auto* panel =
        new SelectionView(screen->geometry(), frozen, isProtected, [self, id](std::optional<QRectF> rect) {
            if (self)
                self->finish(rect, id);
        });
    m_panel = panel;
    panel->setScreen(screen);
    panel->showFullScreen();
    panel->raise();
    panel->activateWindow();
    panel->setFocus(Qt::ActiveWindowFocusReason);

    // May run on any thread: it only queues the answer on the main thread.
    m_stopCallback = std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(stop), std::function<void()>([self, id] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id] {
                    if (self)
                        self->finish(std::nullopt, id);
                },
                Qt::QueuedConnection);
        }));
}

SelectionView* RegionSelector::panel() const
{
    return m_panel;
}

void RegionSelector::cancel()
{
    if (m_selectionID)
        finish(std::nullopt, m_selectionID);
}

void RegionSelector::finish(std::optional<QRectF> answer, std::optional<QUuid> id)
{
    // With selections A then B, a queued stop for A carries A's id, differs from B's and leaves
    // B's overlay open.
    if (id != m_selectionID)
        return;
    m_selectionID.reset();
    m_stopCallback.reset();
    if (m_panel) {
        m_panel->hide();
        // It may be inside its own event handler.
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    // Moved out before the call, so the answer may itself call select without its new state being
    // overwritten here.
    Answer completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(answer);
}

} // namespace tessary
