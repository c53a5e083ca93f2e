/*
 * Refuses to start a stream by rethrowing the exception given at construction, which must not be
 * null.
 */
#include "platform/unavailable/UnavailableScreenStreams.h"

namespace tessary {

UnavailableScreenStreams::UnavailableScreenStreams(std::exception_ptr reason)
    : m_reason(std::move(reason))
{}

std::unique_ptr<ScreenStream> UnavailableScreenStreams::start(const ScreenStreamSettings&, ScreenFrameHandler,
                                                              StreamErrorHandler)
{
    // Thrown from start itself, so neither handler is called.
    std::rethrow_exception(m_reason);
}

} // namespace tessary
