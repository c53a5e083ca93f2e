#pragma once

#include <QObject>
#include <QString>
#include <exception>

namespace tessary {

// An update the feed offers: its build number, compared with this build's, and the version users see.
struct UpdateItem {
    QString version;
    QString displayVersion;
};

// What started an update cycle.
enum class UpdateCheck { userInitiated, scheduled };

// The questions the updater asks and the events it reports, answered by the one object that uses it.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // Whether a scheduled update may be announced quietly instead of in a window of its own.
    virtual bool supportsGentleScheduledUpdateReminders() const = 0;
    // Whether the updater itself should show a scheduled update.
    virtual bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) const = 0;
    // An update was found and is about to be announced.
    virtual void userDriverWillHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item) = 0;
    // The updater is done with the update it announced.
    virtual void userDriverWillFinishUpdateSession() = 0;
    // A cycle ended; error is null when it succeeded, found an update or not.
    virtual void didFinishUpdateCycle(UpdateCheck check, std::exception_ptr error) = 0;
};

// The application-update mechanism: a feed checked now or on a schedule, a flag saying whether a check
// may start now, and the user's two automatic settings. Each observable value announces every change.
// Main thread only.
class Updater : public QObject {
    Q_OBJECT

public:
    ~Updater() override = default;

    // Throws a tessary::Error when the updater cannot run.
    virtual void start() = 0;
    // The user's explicit check; ignored while a check cannot start.
    virtual void checkForUpdates() = 0;

    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool automatic) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool automatic) = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void automaticallyChecksForUpdatesChanged(bool automatic);
    void automaticallyDownloadsUpdatesChanged(bool automatic);
};

} // namespace tessary
