#include "app/capture/OwnWindowWithdrawal.h"

#include <QApplication>

namespace tessary {

namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 2ms;
constexpr auto unmapLimit = 2s;
// A compositing manager repaints the screen after a window goes; give it a few frames.
constexpr auto compositorSettle = 100ms;

} // namespace

OwnWindowWithdrawal::OwnWindowWithdrawal(WindowList& windows, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
{
    m_timer.setInterval(pollInterval);
    connect(&m_timer, &QTimer::timeout, this, &OwnWindowWithdrawal::poll);
}

OwnWindowWithdrawal::~OwnWindowWithdrawal()
{
    restore();
}

void OwnWindowWithdrawal::withdraw(std::function<void()> ready)
{
    m_ready = std::move(ready);
    QList<WindowId> ids;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->windowType() == Qt::Desktop)
            continue;
        ids.append(WindowId(widget->winId()));
        m_hidden.append(widget);
    }
    // Before hiding: a window manager's frame goes away with the window.
    m_topLevels = m_windows.topLevelsOf(ids);
    for (const QPointer<QWidget>& widget : std::as_const(m_hidden))
        widget->hide();
    m_deadline = std::chrono::steady_clock::now() + unmapLimit;
    m_settling = false;
    if (m_hidden.isEmpty()) {
        std::function<void()> done = std::move(m_ready);
        done();
        return;
    }
    m_timer.start(pollInterval);
}

void OwnWindowWithdrawal::poll()
{
    if (m_settling) {
        m_timer.stop();
    } else if (m_windows.anyViewable(m_topLevels) && std::chrono::steady_clock::now() < m_deadline) {
        return;
    } else if (m_windows.compositingManagerRunning()) {
        m_settling = true;
        m_timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(compositorSettle));
        return;
    } else {
        m_timer.stop();
    }
    std::function<void()> ready = std::move(m_ready);
    m_ready = nullptr;
    if (ready)
        ready();
}

void OwnWindowWithdrawal::restore()
{
    m_timer.stop();
    m_ready = nullptr;
    const QList<QPointer<QWidget>> hidden = std::move(m_hidden);
    m_hidden.clear();
    for (const QPointer<QWidget>& widget : hidden) {
        if (widget)
            widget->show();
    }
}

} // namespace tessary
