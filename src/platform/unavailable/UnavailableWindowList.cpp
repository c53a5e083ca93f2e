/*
 * Answers window queries without a window list: queries and stacking requests rethrow the stored
 * exception, which must not be null, while the active window, its watch and the taskbar request
 * fail quietly.
 */
#include "platform/unavailable/UnavailableWindowList.h"

namespace tessary {

UnavailableWindowList::UnavailableWindowList(std::exception_ptr reason)
    : m_reason(std::move(reason))
{}

QList<ScreenWindow> UnavailableWindowList::windowsFrontToBack()
{
    std::rethrow_exception(m_reason);
}

std::optional<WindowId> UnavailableWindowList::activeWindow()
{
    // An empty answer, not an exception, so callers need only handle "no active window".
    return std::nullopt;
}

// The callback is dropped without being kept or called.
void UnavailableWindowList::watchActiveWindow(std::function<void()>) {}

QList<WindowId> UnavailableWindowList::topLevelsOf(const QList<WindowId>&)
{
    std::rethrow_exception(m_reason);
}

bool UnavailableWindowList::anyViewable(const QList<WindowId>&)
{
    std::rethrow_exception(m_reason);
}

bool UnavailableWindowList::compositingManagerRunning()
{
    std::rethrow_exception(m_reason);
}

void UnavailableWindowList::placeBehind(WindowId, WindowId)
{
    std::rethrow_exception(m_reason);
}

void UnavailableWindowList::placeInFront(WindowId, WindowId)
{
    std::rethrow_exception(m_reason);
}

void UnavailableWindowList::leaveOutOfTaskbar(WindowId) {}

} // namespace tessary
