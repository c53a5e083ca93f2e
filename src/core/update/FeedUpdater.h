#pragma once

#include "core/settings/SettingsTable.h"
#include "core/update/Updater.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessary {

class Clock;
class ClockTimer;
class HttpClient;
class SerialExecutor;
class SettingsStore;

// The Linux updater: reads the signed feed over HTTPS, checks its Ed25519 signature against the key built
// into the program, and reports a newer release. It downloads and installs nothing: updates come from the
// package manager. Main thread only; the requests run on a thread of its own.
class FeedUpdater : public Updater {
    Q_OBJECT

public:
    static constexpr qint64 kMaxFeedBytes = 1 << 20;
    static constexpr std::chrono::minutes kFirstCheckDelay{1};
    static constexpr std::chrono::hours kCheckInterval{24};
    // Where the user's two settings are kept.
    static constexpr QLatin1StringView kAutomaticChecksKey = setting::automaticUpdateChecks.key;
    static constexpr QLatin1StringView kAutomaticDownloadsKey = setting::automaticUpdateDownloads.key;

    struct Configuration {
        QString feedURL;
        // The key as the build gives it, base64.
        QString publicKey;
        // This build's number, which a release must exceed.
        std::optional<QString> currentVersion;
    };

    // The client, settings and clock outlive the updater.
    FeedUpdater(UpdaterDelegate& delegate, HttpClient& http, SettingsStore& settings, Clock& clock,
                Configuration configuration, QObject* parent = nullptr);
    ~FeedUpdater() override;

    void start() override;
    void checkForUpdates() override;
    bool canCheckForUpdates() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool automatic) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool automatic) override;

private:
    void check(UpdateCheck kind);
    void finishCheck(UpdateCheck kind, std::optional<UpdateItem> found, std::exception_ptr error);
    void schedule(std::chrono::nanoseconds delay);
    void setChecking(bool checking);

    UpdaterDelegate& m_delegate;
    HttpClient& m_http;
    SettingsStore& m_settings;
    Clock& m_clock;
    Configuration m_configuration;
    QByteArray m_key;
    bool m_started = false;
    bool m_checking = false;
    bool m_announced = false;
    std::unique_ptr<ClockTimer> m_timer;
    // Ends a request under way when the updater goes, so a quit never waits for the network.
    std::stop_source m_stop;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace tessary
