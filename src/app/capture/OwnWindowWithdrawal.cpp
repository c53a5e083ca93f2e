#include "app/capture/OwnWindowWithdrawal.h"

#include <QApplication>
#include <QWindow>

#include <algorithm>

namespace tessary {

namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 2ms;
constexpr auto unmapLimit = 2s;
// A compositing manager repaints the screen after a window goes; give it a few frames.
constexpr auto compositorSettle = 100ms;
constexpr auto restackInterval = 10ms;
constexpr auto restackLimit = 2s;
constexpr const char* kShowWithoutActivating = "_q_showWithoutActivating";

// Qt's tray icon is a top-level widget that the tray host embeds in its panel. Hidden and shown again it
// would come back as a plain window, never embedded, and the panel would lose it.
bool isTrayIcon(const QWidget* widget)
{
    return widget->inherits("QSystemTrayIconSys");
}

QList<WindowId> idsOf(const QList<ScreenWindow>& windows)
{
    QList<WindowId> ids;
    ids.reserve(windows.size());
    for (const ScreenWindow& window : windows)
        ids.append(window.id);
    return ids;
}

} // namespace

OwnWindowWithdrawal::OwnWindowWithdrawal(WindowList& windows, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
{
    connect(&m_timer, &QTimer::timeout, this, &OwnWindowWithdrawal::poll);
}

OwnWindowWithdrawal::~OwnWindowWithdrawal()
{
    restore();
    m_timer.stop();
}

void OwnWindowWithdrawal::withdraw(std::function<void()> ready)
{
    m_ready = std::move(ready);
    QList<WindowId> ids;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->windowType() == Qt::Desktop || isTrayIcon(widget))
            continue;
        ids.append(WindowId(widget->winId()));
        m_hidden.append(widget);
    }
    if (m_hidden.isEmpty()) {
        std::function<void()> done = std::move(m_ready);
        m_ready = nullptr;
        done();
        return;
    }
    m_stacking = idsOf(m_windows.windowsFrontToBack());
    m_active = m_windows.activeWindow();
    // Before hiding: a window manager's frame goes away with the window.
    m_topLevels = m_windows.topLevelsOf(ids);
    for (const QPointer<QWidget>& widget : std::as_const(m_hidden))
        widget->hide();
    m_deadline = std::chrono::steady_clock::now() + unmapLimit;
    m_phase = Phase::withdrawing;
    m_timer.start(pollInterval);
    // Without a window manager the server has unmapped them by the time it answers: no need to wait.
    poll();
}

void OwnWindowWithdrawal::poll()
{
    if (m_phase == Phase::restacking) {
        restack();
        return;
    }
    if (m_phase == Phase::withdrawing) {
        if (m_windows.anyViewable(m_topLevels) && std::chrono::steady_clock::now() < m_deadline)
            return;
        if (m_windows.compositingManagerRunning()) {
            m_phase = Phase::settling;
            m_timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(compositorSettle));
            return;
        }
    }
    m_timer.stop();
    m_phase = Phase::idle;
    std::function<void()> ready = std::move(m_ready);
    m_ready = nullptr;
    if (ready)
        ready();
}

void OwnWindowWithdrawal::restore()
{
    if (m_hidden.isEmpty())
        return;
    m_timer.stop();
    m_ready = nullptr;
    const QList<QPointer<QWidget>> hidden = std::move(m_hidden);
    m_hidden.clear();
    m_shown.clear();
    for (const QPointer<QWidget>& widget : hidden) {
        if (!widget)
            continue;
        // Shown again like this, a window does not take the focus from the application the user is in. The
        // widget's attribute only reaches a native window when it is made, so its window is told directly.
        QWindow* window = widget->windowHandle();
        const QVariant quiet = window ? window->property(kShowWithoutActivating) : QVariant();
        if (window)
            window->setProperty(kShowWithoutActivating, true);
        widget->show();
        if (window)
            window->setProperty(kShowWithoutActivating, quiet);
        m_shown.append(widget);
    }
    if (m_shown.isEmpty() || m_stacking.isEmpty()) {
        m_phase = Phase::idle;
        return;
    }
    m_phase = Phase::restacking;
    m_activated = false;
    m_deadline = std::chrono::steady_clock::now() + restackLimit;
    m_timer.start(restackInterval);
}

void OwnWindowWithdrawal::restack()
{
    // A mapped window comes back in front of every other; wait until each is listed again.
    const QList<WindowId> now = idsOf(m_windows.windowsFrontToBack());
    QList<WindowId> shown;
    for (const QPointer<QWidget>& widget : std::as_const(m_shown)) {
        if (widget && widget->isVisible())
            shown.append(WindowId(widget->winId()));
    }
    const bool listed =
        std::all_of(shown.begin(), shown.end(), [&](WindowId id) { return now.contains(id); });
    if (!listed && std::chrono::steady_clock::now() < m_deadline)
        return;
    // Activating raises a window: the one of ours that had the focus gets it back first, and the
    // stacking is put right on the next tick, after the window manager has acted on it.
    if (m_active && shown.contains(*m_active) && !m_activated) {
        m_activated = true;
        for (const QPointer<QWidget>& widget : std::as_const(m_shown)) {
            if (widget && WindowId(widget->winId()) == *m_active)
                widget->activateWindow();
        }
        return;
    }
    m_timer.stop();
    m_phase = Phase::idle;
    // Each goes directly in front of the window it covered, or, where it covered none, behind the one that
    // covered it. The window it covered first: the one in front may be a panel of a layer of its own, above
    // every ordinary window, and a window placed behind it would stay under the others. Back to front, so
    // that a window of ours that another of ours covered is in place first.
    for (qsizetype i = m_stacking.size() - 1; i >= 0; --i) {
        const WindowId window = m_stacking[i];
        if (!shown.contains(window) || !now.contains(window))
            continue;
        const auto behind = std::find_if(m_stacking.begin() + i + 1, m_stacking.end(),
                                         [&](WindowId other) { return now.contains(other); });
        if (behind != m_stacking.end()) {
            m_windows.placeInFront(window, *behind);
            continue;
        }
        const auto inFront = std::find_if(m_stacking.rend() - i, m_stacking.rend(),
                                          [&](WindowId other) { return now.contains(other); });
        if (inFront != m_stacking.rend())
            m_windows.placeBehind(window, *inFront);
    }
    m_shown.clear();
}

} // namespace tessary
