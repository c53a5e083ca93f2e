/*
 * Turns a portal screen cast into a running ScreenStream. start() picks the source type and cursor
 * mode from what the portal offers, opens the session and hands its PipeWire node and descriptor
 * to the video reader. The stream object owns both the session and the reader's stream, so a throw
 * on the way out of start() closes the session too. The latest restore tokens, one for windows and
 * one for displays, are shared between calls under m_mutex.
 */
#include "platform/portal/PortalScreenStreams.h"

#include "platform/portal/ScreenCastError.h"

#include <atomic>

namespace tessary {

namespace {

// Reports its end at most once: the Closed signal, the video reader and the destructor all set
// m_ended, and an end() that finds it set returns without calling m_onError.
class PortalScreenStream final : public ScreenStream {
public:
    PortalScreenStream(QDBusConnection bus, PortalScreenCast::Timeouts timeouts, StreamErrorHandler onError)
        : m_cast(std::move(bus), timeouts)
        , m_onError(std::move(onError))
    {}

    // The frames stop first, then the session closes.
    ~PortalScreenStream() override
    {
        // Set before the teardown, so that an end() it sets off is not reported as an error.
        m_ended = true;
        m_video.reset();
        m_cast.close();
    }

    PortalScreenCast& cast() { return m_cast; }

    // Needs a started session. Both callbacks hold this, so the object must stay where it is until
    // the destructor has dropped them.
    void startVideo(const PortalScreenStreams::VideoReader& read,
                    const PortalScreenStreams::SharedVideo& video, ScreenFrameHandler onFrame, bool window)
    {
        const QString reason =
            QString::fromLatin1(window ? kSharedWindowGoneReason : kSharedDisplayGoneReason);
        // The desktop ending the session and the producer going are the same end, told once.
        m_cast.setOnClosed([this, reason] { end(reason); });
        m_video = read(video, std::move(onFrame), [this, reason] { end(reason); });
    }

private:
    void end(const QString& reason)
    {
        if (m_ended.exchange(true))
            return;
        if (m_onError)
            m_onError(reason);
    }

    PortalScreenCast m_cast;
    StreamErrorHandler m_onError;
    std::atomic<bool> m_ended = false;
    std::unique_ptr<ScreenStream> m_video;
};

} // namespace

PortalScreenStreams::PortalScreenStreams(QDBusConnection bus, VideoReader readVideo,
                                         PortalScreenCast::Timeouts timeouts)
    : m_bus(std::move(bus))
    , m_readVideo(std::move(readVideo))
    , m_timeouts(timeouts)
{}

bool PortalScreenStreams::capturesWindows()
{
    PortalScreenCast cast(m_bus, m_timeouts);
    // Offered types of 3 contain the window bit, 2; offered types of 1 do not. Reading the
    // property opens no session.
    return (cast.availableSourceTypes() & uint(PortalScreenCast::SourceType::window)) != 0;
}

std::unique_ptr<ScreenStream> PortalScreenStreams::start(const ScreenStreamSettings& settings,
                                                         ScreenFrameHandler onFrame,
                                                         StreamErrorHandler onError)
{
    const bool window = settings.window.has_value();
    auto stream = std::make_unique<PortalScreenStream>(m_bus, m_timeouts, std::move(onError));
    PortalScreenCast& cast = stream->cast();

    const std::uint32_t types = cast.availableSourceTypes();
    const auto type = window ? PortalScreenCast::SourceType::window : PortalScreenCast::SourceType::monitor;
    if ((types & uint(type)) == 0)
        throw ScreenCastError(window ? ScreenCastError::Code::windowUnavailable
                                     : ScreenCastError::Code::unavailable);
    // The pointer drawn into the frames where the desktop can; else the frames go without it.
    auto cursor = PortalScreenCast::CursorMode::hidden;
    if (settings.showsCursor && (cast.availableCursorModes() & uint(PortalScreenCast::CursorMode::embedded)))
        cursor = PortalScreenCast::CursorMode::embedded;

    QString token;
    {
        // Held just for the copy, not across cast.start(), which may wait minutes for the user.
        std::lock_guard lock(m_mutex);
        token = window ? m_windowToken : m_displayToken;
    }
    const PortalScreenCast::Started started =
        cast.start(PortalScreenCast::Choice{.type = type, .cursor = cursor, .restoreToken = token});
    {
        // A token is good for one session: the new one replaces it, and none is kept when none came.
        std::lock_guard lock(m_mutex);
        (window ? m_windowToken : m_displayToken) = started.restoreToken;
    }
    // There is a first stream, as PortalScreenCast::start() throws noStream for an empty list.
    const PortalScreenCast::Stream& shared = started.streams.front();

    SharedVideo video{.node = shared.node,
                      .logicalSize = shared.size,
                      .minimumFrameInterval = settings.minimumFrameInterval};
    // An area is cut from the display that holds it; a window is taken whole.
    if (!window && settings.area.isValid() && shared.position && !shared.size.isEmpty()) {
        // For a display at 1920,0 of 1920x1080, an area at 2000,100 of 400x300 gives a crop at
        // 80,100 of the same size. An area that covers the whole display, or misses it, sets no
        // crop.
        const QRect display(*shared.position, shared.size);
        const QRect part = settings.area & display;
        if (!part.isEmpty() && part != display)
            video.crop = part.translated(-display.topLeft());
    }
    // Opened last, as a plain int would not be closed if a step in between threw.
    video.remote = cast.openPipeWireRemote();
    stream->startVideo(m_readVideo, video, std::move(onFrame), window);
    return stream;
}

} // namespace tessary
