/*
 * Makes the session's services on demand and hands out references to them. Each accessor looks at
 * its own slot in m_parts: a filled one, given to the constructor or made earlier, is returned as
 * it is, an empty one is filled first. The kind of session decides between portal and X11 parts
 * for the screen, windows, shortcuts and streams; the other services have one implementation each.
 * screen() and windows() both go through openCapture(), which fills both slots at once. Slots are
 * filled without a lock, so accessors must not run at the same time.
 */
#include "platform/PlatformServices.h"

#include "platform/common/Error.h"
#include "platform/curl/CurlHttpClient.h"
#include "platform/dbus/DBusFileManager.h"
#include "platform/dbus/DBusScreenLockWatcher.h"
#include "platform/dbus/LogindSleepWatcher.h"
#include "platform/ffmpeg/FfmpegMovieEditor.h"
#include "platform/ffmpeg/FfmpegMovieReader.h"
#include "platform/inotify/InotifyFolderEventSource.h"
#include "platform/pipewire/PipeWireVideoStream.h"
#include "platform/portal/DesktopSession.h"
#include "platform/portal/PortalGlobalHotKeys.h"
#include "platform/portal/PortalScreenGrabber.h"
#include "platform/portal/PortalScreenStreams.h"
#include "platform/portal/WaylandWindowList.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/qt/SystemClipboard.h"
#include "platform/secret/SecretServiceKeyring.h"
#include "platform/unavailable/UnavailableGlobalHotKeys.h"
#include "platform/unavailable/UnavailableScreenGrabber.h"
#include "platform/unavailable/UnavailableWindowList.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11ScreenStreams.h"
#include "platform/x11/XcbGlobalHotKeys.h"

#include <QProcessEnvironment>
#include <QThreadPool>

#include <stdexcept>

namespace tessary {

PlatformServices::PlatformServices()
    : PlatformServices(Parts{})
{}

PlatformServices::PlatformServices(Parts parts)
    : m_parts(std::move(parts))
{}

// The body runs before m_parts is destroyed, so the wait ends while every part still exists. A
// pool task that waits for this thread would block here for good.
PlatformServices::~PlatformServices()
{
    // Work left running on the pool (a preview being built, a frame being decoded) may still use a part.
    QThreadPool::globalInstance()->waitForDone();
}

namespace {

// The portal's shared screens are read from PipeWire.
std::unique_ptr<ScreenStream> readSharedVideo(const PortalScreenStreams::SharedVideo& video,
                                              ScreenFrameHandler onFrame, std::function<void()> onEnd)
{
    // The stream's message is dropped, because the portal's side takes an end notice without text.
    // onEnd is called unchecked, so it must hold a function.
    return std::make_unique<PipeWireVideoStream>(
        PipeWireVideoStream::Settings{.remote = video.remote,
                                      .node = video.node,
                                      .crop = video.crop,
                                      .logicalSize = video.logicalSize,
                                      .minimumFrameInterval = video.minimumFrameInterval},
        std::move(onFrame), [onEnd = std::move(onEnd)](const QString&) { onEnd(); });
}

bool inWaylandSession()
{
    return desktopSession(QProcessEnvironment::systemEnvironment()) == DesktopSession::wayland;
}

} // namespace

// Judged from the environment alone: a screen part given to the constructor does not change the
// answer.
bool PlatformServices::readsScreenThroughPortal()
{
    return inWaylandSession();
}

void PlatformServices::openCapture()
{
    // Either slot may already be filled when this runs, so each is checked before it is set and a
    // given part is never replaced.
    if (inWaylandSession()) {
        // XWayland's X display shows only XWayland's windows: the portal is the screen here.
        if (!m_parts.screen && !m_parts.imageDecoder)
            m_parts.screen = std::make_unique<UnavailableScreenGrabber>(std::make_exception_ptr(
                std::logic_error("A Wayland session's screen needs an image decoder")));
        // Still empty here only when there is an image decoder, since the branch above fills the
        // slot otherwise.
        if (!m_parts.screen)
            m_parts.screen = std::make_unique<PortalScreenGrabber>(PortalScreenshot::sessionConnection(),
                                                                   m_parts.imageDecoder);
        if (!m_parts.windows)
            m_parts.windows = std::make_unique<WaylandWindowList>();
        // Leaves before the X11 code, so no X display is opened for capture in a Wayland session.
        return;
    }
    try {
        // One call yields both halves. When only the window list is missing, for example, the new
        // grabber stays in capture and is destroyed with it.
        X11Capture capture = openX11Capture(m_parts.display);
        if (!m_parts.screen)
            m_parts.screen = std::move(capture.grabber);
        if (!m_parts.windows)
            m_parts.windows = std::move(capture.windows);
    } catch (...) {
        // Without a display the program still runs; each capture fails with the reason.
        const std::exception_ptr reason = std::current_exception();
        if (!m_parts.screen)
            m_parts.screen = std::make_unique<UnavailableScreenGrabber>(reason);
        if (!m_parts.windows)
            m_parts.windows = std::make_unique<UnavailableWindowList>(reason);
    }
}

ScreenGrabber& PlatformServices::screen()
{
    if (!m_parts.screen)
        openCapture();
    // openCapture() fills the slot on each path it returns from, so the pointer is not null here.
    return *m_parts.screen;
}

WindowList& PlatformServices::windows()
{
    if (!m_parts.windows)
        openCapture();
    return *m_parts.windows;
}

GlobalHotKeys& PlatformServices::hotKeys()
{
    // Both outcomes of this branch fill the slot, so the X11 attempt below is skipped in a Wayland
    // session. An unavailable result is kept too: the portal is not asked again by later calls.
    if (!m_parts.hotKeys && inWaylandSession()) {
        // Key grabs through XWayland would only see keys typed into XWayland's windows: only the portal's
        // shortcuts reach the whole desktop.
        QDBusConnection bus = PortalGlobalHotKeys::sessionConnection();
        if (PortalGlobalHotKeys::offeredOn(bus, std::chrono::seconds(5)))
            m_parts.hotKeys = std::make_unique<PortalGlobalHotKeys>(bus);
        else
            m_parts.hotKeys = std::make_unique<UnavailableGlobalHotKeys>();
    }
    if (!m_parts.hotKeys) {
        // Only runtime errors become the unavailable part. Anything else reaches the caller with
        // the slot still empty, so the next call tries again.
        try {
            m_parts.hotKeys = std::make_unique<XcbGlobalHotKeys>(m_parts.display);
        } catch (const std::runtime_error&) {
            // Without a reachable display there are no shortcuts; the menu still captures.
            m_parts.hotKeys = std::make_unique<UnavailableGlobalHotKeys>();
        }
    }
    return *m_parts.hotKeys;
}

Clipboard& PlatformServices::clipboard()
{
    if (!m_parts.clipboard)
        m_parts.clipboard = std::make_unique<SystemClipboard>();
    return *m_parts.clipboard;
}

FileManager& PlatformServices::fileManager()
{
    // The slot is assigned only after the constructor has succeeded. If that throws, the slot
    // stays empty and a later call starts afresh.
    if (!m_parts.fileManager)
        m_parts.fileManager = std::make_unique<DBusFileManager>();
    return *m_parts.fileManager;
}

FolderEventSource& PlatformServices::folderEvents()
{
    if (!m_parts.folderEvents)
        m_parts.folderEvents = std::make_unique<InotifyFolderEventSource>();
    return *m_parts.folderEvents;
}

SleepWatcher& PlatformServices::sleepWatcher()
{
    if (!m_parts.sleepWatcher)
        m_parts.sleepWatcher = std::make_unique<LogindSleepWatcher>();
    return *m_parts.sleepWatcher;
}

ScreenLockWatcher& PlatformServices::screenLock()
{
    // With XDG_SESSION_ID unset, the watcher is given a null string as the session's id.
    if (!m_parts.screenLock)
        m_parts.screenLock = std::make_unique<DBusScreenLockWatcher>(QDBusConnection::sessionBus(),
                                                                     QDBusConnection::systemBus(),
                                                                     qEnvironmentVariable("XDG_SESSION_ID"));
    return *m_parts.screenLock;
}

HttpClient& PlatformServices::http()
{
    if (!m_parts.http)
        m_parts.http = std::make_unique<CurlHttpClient>();
    return *m_parts.http;
}

const MovieReader& PlatformServices::movieReader()
{
    // The reader may be used from any thread, but this check and assignment may not: fetch the
    // reference on the main thread and pass it to the worker.
    if (!m_parts.movieReader)
        m_parts.movieReader = std::make_unique<FfmpegMovieReader>();
    return *m_parts.movieReader;
}

const MovieEditor& PlatformServices::movieEditor()
{
    if (!m_parts.movieEditor)
        m_parts.movieEditor = std::make_unique<FfmpegMovieEditor>();
    return *m_parts.movieEditor;
}

Keyring& PlatformServices::keyring()
{
    // The keyring's calls block, so they belong on a worker; as with the movie reader, only the
    // reference is fetched here.
    if (!m_parts.keyring)
        m_parts.keyring = std::make_unique<SecretServiceKeyring>();
    return *m_parts.keyring;
}

ScreenStreams& PlatformServices::screenStreams()
{
    if (!m_parts.screenStreams) {
        // Chosen apart from openCapture(), so a given screen part has no effect on the streams.
        // Nothing is caught: a constructor's exception reaches the caller. readSharedVideo is
        // passed in as the function that opens the video the portal shares.
        if (inWaylandSession())
            m_parts.screenStreams =
                std::make_unique<PortalScreenStreams>(PortalScreenshot::sessionConnection(), readSharedVideo);
        else
            m_parts.screenStreams = std::make_unique<X11ScreenStreams>(m_parts.display);
    }
    return *m_parts.screenStreams;
}

AudioCapture& PlatformServices::audio()
{
    // The kind of session plays no part here, unlike for the screen streams recorded beside it.
    if (!m_parts.audio)
        m_parts.audio = std::make_unique<PulseAudioCapture>();
    return *m_parts.audio;
}

} // namespace tessary
