#pragma once

#include "core/update/UpdateBundle.h"
#include "core/update/Updater.h"

#include <QLatin1StringView>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class ApplicationActivity;

// The one object through which the application uses its updater: decides whether updates may run in this
// build, starts the updater, mirrors its state for the settings and the menu, and keeps a one-line status
// that says what the updater is doing or why it is off. Main thread only.
class UpdateController : public QObject, public UpdaterDelegate {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kDisabledStatus{"Updates are disabled in development builds."};
    static constexpr QLatin1StringView kIncompleteStatus{
        "Update configuration is incomplete. Install a complete release build."};
    static constexpr QLatin1StringView kTestChannelStatus{"Using the test update feed."};
    static constexpr QLatin1StringView kRunningStatus{
        "Updates install when you quit, or when you choose to restart."};
    static constexpr QLatin1StringView kCheckFinishedStatus{
        "Update check finished. Updates install on a safe quit or a chosen restart."};

    struct Environment {
        UpdateBundle bundle = UpdateBundle::built();
        // Makes the updater, not yet started, reporting to the delegate.
        std::function<std::unique_ptr<Updater>(UpdaterDelegate& delegate)> makeUpdater{};
        // Whether the process runs in profiling mode.
        std::function<bool()> profiling = [] { return false; };
        // The process's command line.
        QStringList arguments{};
        // The quit gate; the shared one when null.
        ApplicationActivity* activity = nullptr;
        // Brings the application to the front before a check the user asked for.
        std::function<void()> activateApplication = [] {};
    };

    explicit UpdateController(Environment environment, QObject* parent = nullptr);
    ~UpdateController() override;

    bool available() const { return m_available; }
    bool canCheck() const { return m_canCheck; }
    bool automaticChecks() const { return m_automaticChecks; }
    bool automaticDownloads() const { return m_automaticDownloads; }
    const QString& status() const { return m_status; }
    const std::optional<QString>& pendingVersion() const { return m_pendingVersion; }
    // Set once start has passed its checks; never cleared.
    Updater* controller() const { return m_controller.get(); }

    // Called after a new can-check value, a start that got as far as the updater, and the start and end
    // of an announced update.
    std::function<void()> onChange;

    // Sets up the updater at most once per process.
    void start();
    // The user's explicit check; ignored unless available and able to check, and while quitting.
    void checkNow();
    // The updater's settings; the mirrors follow when the updater reports the new value.
    void setAutomaticChecks(bool automatic);
    void setAutomaticDownloads(bool automatic);

    // "Check for Updates…", or "Update Available (<version>)…" while an update waits.
    QString menuTitle() const;
    // "<version> (<build>)", with an em dash for each one missing.
    QString versionLabel() const;
    const UpdateBundle& bundle() const { return m_environment.bundle; }

    void noteUpdateAvailable(const UpdateItem& item);
    void noteUpdateFlowFinished();
    void noteCycleFinished(const std::exception_ptr& error);

    // The answers to the updater.
    bool supportsGentleScheduledUpdateReminders() const override;
    bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) const override;
    void userDriverWillHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item) override;
    void userDriverWillFinishUpdateSession() override;
    void didFinishUpdateCycle(UpdateCheck check, std::exception_ptr error) override;

public slots:
    void checkForUpdates() { checkNow(); }

signals:
    // After every change of a published value.
    void changed();

private:
    bool configurationComplete(const QString& channel) const;
    void setStatus(const QString& status);
    void notifyChange() const;

    Environment m_environment;
    bool m_available = false;
    bool m_canCheck = false;
    bool m_automaticChecks = false;
    bool m_automaticDownloads = false;
    QString m_status{kDisabledStatus};
    std::optional<QString> m_pendingVersion;
    std::unique_ptr<Updater> m_controller;
    QList<QMetaObject::Connection> m_observations;
};

} // namespace tessary
