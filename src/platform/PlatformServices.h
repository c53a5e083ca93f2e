#pragma once

#include "platform/AudioCapture.h"
#include "platform/Clipboard.h"
#include "platform/FileManager.h"
#include "platform/FolderEventSource.h"
#include "platform/GlobalHotKeys.h"
#include "platform/HttpClient.h"
#include "platform/Keyring.h"
#include "platform/MovieEditor.h"
#include "platform/MovieReader.h"
#include "platform/ScreenGrabber.h"
#include "platform/ScreenLockWatcher.h"
#include "platform/ScreenStream.h"
#include "platform/SleepWatcher.h"
#include "platform/WindowList.h"

#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>

namespace tessary {

// The operating system's services the application uses, each handed out as its role. The program
// builds one at its entry and passes it by reference; tests build theirs. A part not given is made for
// this session on first use, so a program that never captures opens no display for it; a part the
// session lacks is an unavailable one that says why when used. Main thread only; what it hands out
// lives as long as it does, and it ends only once the work left on the global thread pool has ended.
class PlatformServices {
public:
    struct Parts {
        // The X display the session's parts connect to; the environment's when empty.
        QString display{};
        std::unique_ptr<ScreenGrabber> screen{};
        std::unique_ptr<WindowList> windows{};
        std::unique_ptr<GlobalHotKeys> hotKeys{};
        std::unique_ptr<Clipboard> clipboard{};
        std::unique_ptr<FileManager> fileManager{};
        std::unique_ptr<SleepWatcher> sleepWatcher{};
        std::unique_ptr<ScreenLockWatcher> screenLock{};
        std::unique_ptr<HttpClient> http{};
        std::unique_ptr<ScreenStreams> screenStreams{};
        std::unique_ptr<AudioCapture> audio{};
        std::unique_ptr<FolderEventSource> folderEvents{};
        std::unique_ptr<const MovieReader> movieReader{};
        std::unique_ptr<const MovieEditor> movieEditor{};
        std::unique_ptr<Keyring> keyring{};
        // Decodes a whole image file, refusing incomplete or oversized ones (throws then). A Wayland
        // session's screen is read from the desktop portal's image files, so it needs one.
        std::function<QImage(QByteArrayView)> imageDecoder{};
    };

    // Whether this session's screen is read through the desktop portal (a Wayland session).
    static bool readsScreenThroughPortal();

    // Every part this session's own.
    PlatformServices();
    explicit PlatformServices(Parts parts);
    ~PlatformServices();
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;

    ScreenGrabber& screen();
    WindowList& windows();
    GlobalHotKeys& hotKeys();
    // The application's clipboard; the session's needs the QGuiApplication.
    Clipboard& clipboard();
    FileManager& fileManager();
    // Sleep and wake, and holding a suspend back.
    SleepWatcher& sleepWatcher();
    // Locks of the session's screen.
    ScreenLockWatcher& screenLock();
    // HTTPS requests, trusting the system's certificates.
    HttpClient& http();
    // Recording: the screen as it changes, and the sound server.
    ScreenStreams& screenStreams();
    AudioCapture& audio();
    // Changes in folders the library watches.
    FolderEventSource& folderEvents();
    // Movies: what a file holds, and carrying out edits of one. Safe to use from any thread.
    const MovieReader& movieReader();
    const MovieEditor& movieEditor();
    // Secrets kept behind the user's presence. Safe to use from any thread; every call blocks.
    Keyring& keyring();

private:
    // The screen and the window list share one connection to the display; in a Wayland session the screen
    // is the desktop portal's.
    void openCapture();

    Parts m_parts;
};

} // namespace tessary
