/*
 * Watches one folder through inotify and calls a handler, after a short delay, with whether the
 * folder itself has gone. One descriptor carries two watches, on the folder and on its parent; a
 * socket notifier drains it, events are reduced to two flags, and a single-shot timer delivers
 * them together. Notifier and timer both need a running Qt event loop in the thread that creates
 * the watch.
 */
#include "platform/inotify/InotifyFolderEventSource.h"

#include "platform/common/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace tessary {

namespace {

constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_MODIFY;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// In the parent, what takes the folder's name away or puts another item under it.
constexpr uint32_t kParentEvents = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE;

class InotifyFolderWatch final : public FolderWatch {
public:
    InotifyFolderWatch(const QString& folder, FolderEventSource::Handler handler)
        : m_handler(std::move(handler))
    {
        // Cleaning drops a trailing slash, which would otherwise leave the file name empty: /a/b/
        // becomes /a/b, with name b and parent /a.
        const QFileInfo info(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
        m_name = QFile::encodeName(info.fileName());
        m_descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_descriptor < 0)
            throw SystemError(errno, QStringLiteral("watch"), folder);
        m_folderWatch = ::inotify_add_watch(m_descriptor, QFile::encodeName(info.filePath()).constData(),
                                            kEntryEvents | kSelfEvents | IN_ONLYDIR);
        if (m_folderWatch < 0) {
            // Saved at once, because close may overwrite errno.
            const int error = errno;
            ::close(m_descriptor);
            throw SystemError(error, QStringLiteral("watch"), folder);
        }
        // The parent tells a rename of the folder itself, which the folder's own watch may not.
        m_parentWatch = ::inotify_add_watch(m_descriptor, QFile::encodeName(info.path()).constData(),
                                            kParentEvents | IN_ONLYDIR);

        m_timer.setSingleShot(true);
        m_timer.setInterval(FolderEventSource::kCoalescingMilliseconds);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { deliver(); });
        m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }

    ~InotifyFolderWatch() override
    {
        // The notifier goes first, so that it is not left polling a closed descriptor.
        m_notifier.reset();
        ::close(m_descriptor);
    }

private:
    void readEvents()
    {
        alignas(inotify_event) std::array<char, 16384> buffer;
        for (;;) {
            const ssize_t length = ::read(m_descriptor, buffer.data(), buffer.size());
            // The descriptor does not block, so read fails once the queue is empty and the loop
            // ends.
            if (length <= 0)
                break;
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                const char* name = buffer.data() + offset + sizeof event;
                // event.len counts the padding after the name too; the name itself ends at its
                // first zero byte.
                offset += ssize_t(sizeof event + event.len);
                noteEvent(event, event.len > 0 ? QByteArray(name) : QByteArray());
            }
        }
        // A running timer is not restarted, so a steady stream of events cannot put off the
        // delivery.
        if ((m_changed || m_gone) && !m_timer.isActive())
            m_timer.start();
    }

    void noteEvent(const inotify_event& event, const QByteArray& name)
    {
        // An overflow belongs to neither watch, so it is tested first. The lost events could have
        // been anything and count as a change.
        if (event.mask & IN_Q_OVERFLOW) {
            m_changed = true;
        } else if (event.wd == m_folderWatch) {
            if (event.mask & kSelfEvents)
                m_gone = true;
            else
                m_changed = true;
        } else if (event.wd == m_parentWatch && name == m_name) {
            m_gone = true;
        }
    }

    void deliver()
    {
        // The flags are cleared before the handler runs, so events noted from then on count
        // towards the next delivery.
        const bool gone = m_gone;
        m_changed = false;
        m_gone = false;
        m_handler(gone);
    }

    FolderEventSource::Handler m_handler;
    QByteArray m_name;
    int m_descriptor = -1;
    int m_folderWatch = -1;
    int m_parentWatch = -1;
    bool m_changed = false;
    bool m_gone = false;
    QTimer m_timer;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

std::unique_ptr<FolderWatch> InotifyFolderEventSource::watch(const QString& folder, Handler handler)
{
    return std::make_unique<InotifyFolderWatch>(folder, std::move(handler));
}

} // namespace tessary
