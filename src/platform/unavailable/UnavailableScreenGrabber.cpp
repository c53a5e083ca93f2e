/*
 * Stands in for a screen grabber by rethrowing one stored exception from each operation, the
 * availability check included.
 */
#include "platform/unavailable/UnavailableScreenGrabber.h"

namespace tessary {

// The reason must hold an exception: std::rethrow_exception does not allow a null pointer.
UnavailableScreenGrabber::UnavailableScreenGrabber(std::exception_ptr reason)
    : m_reason(std::move(reason))
{}

void UnavailableScreenGrabber::checkAvailable()
{
    std::rethrow_exception(m_reason);
}

QList<ScreenDisplay> UnavailableScreenGrabber::displays()
{
    std::rethrow_exception(m_reason);
}

QImage UnavailableScreenGrabber::grabArea(const QRect&)
{
    std::rethrow_exception(m_reason);
}

std::optional<QImage> UnavailableScreenGrabber::grabWindow(WindowId)
{
    std::rethrow_exception(m_reason);
}

} // namespace tessary
