/*
 * Fetches an update feed and its signature on a worker, verifies one against the other and tells
 * the delegate about a newer item. start must succeed before a check can run. A check, asked for
 * by the user or by a one-shot timer, sets the checking flag, does its requests on the executor
 * and returns to this object's thread in finishCheck, which clears the flag, informs the delegate
 * and arms the next timer. The worker has its own copies of the URL, key and version.
 */
#include "core/update/FeedUpdater.h"

#include "core/common/Clock.h"
#include "core/common/SerialExecutor.h"
#include "core/settings/SettingsStore.h"
#include "core/update/Ed25519Signature.h"
#include "core/update/UpdateError.h"
#include "core/update/UpdateFeed.h"
#include "platform/HttpClient.h"

namespace tessary {
namespace {

QByteArray fetch(HttpClient& http, const QString& url, const std::stop_token& stop)
{
    const HttpClient::Response response = http.get(url, FeedUpdater::kMaxFeedBytes, stop);
    // A 3xx answer has its own error code; a status other than 200 is otherwise a server error,
    // even a successful one such as 204.
    if (response.status >= 300 && response.status < 400)
        throw UpdateError(UpdateErrorCode::redirected);
    if (response.status != 200)
        throw UpdateError(UpdateErrorCode::serverError);
    return response.body;
}

} // namespace

FeedUpdater::FeedUpdater(UpdaterDelegate& delegate, HttpClient& http, SettingsStore& settings, Clock& clock,
                         Configuration configuration, QObject* parent)
    : m_delegate(delegate)
    , m_http(http)
    , m_settings(settings)
    , m_clock(clock)
    , m_configuration(std::move(configuration))
{
    setParent(parent);
}

FeedUpdater::~FeedUpdater()
{
    // The order matters: first no timer can begin another check, then the stop request cuts the
    // running one short, and only then does the executor wait for it.
    m_timer.reset();
    m_stop.request_stop();
    // Waits for the request under way to end; its answer is dropped with this object.
    m_executor.reset();
}

void FeedUpdater::start()
{
    if (m_started)
        return;
    // The version is compared with itself only to learn whether compareVersions can handle it; an
    // empty result means it cannot.
    if (!m_configuration.currentVersion ||
        !UpdateFeed::compareVersions(*m_configuration.currentVersion, *m_configuration.currentVersion))
        throw UpdateError(UpdateErrorCode::noBuildVersion);
    auto key = QByteArray::fromBase64Encoding(m_configuration.publicKey.toLatin1(),
                                              QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != 32)
        throw UpdateError(UpdateErrorCode::badKey);
    // Nothing is stored until both checks have passed, so a throw leaves the updater unstarted and
    // start can be called again.
    m_key = key.decoded;
    m_executor = std::make_unique<SerialExecutor>();
    m_started = true;
    emit canCheckForUpdatesChanged(true);
    if (automaticallyChecksForUpdates())
        schedule(kFirstCheckDelay);
}

void FeedUpdater::checkForUpdates()
{
    if (canCheckForUpdates())
        check(UpdateCheck::userInitiated);
}

bool FeedUpdater::canCheckForUpdates() const
{
    return m_started && !m_checking;
}

bool FeedUpdater::automaticallyChecksForUpdates() const
{
    return m_settings.get(setting::automaticUpdateChecks);
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool automatic)
{
    m_settings.set(setting::automaticUpdateChecks, automatic);
    // Switching off drops the pending timer but lets a running check finish. Switching on during a
    // check arms nothing, as finishCheck reads the setting and schedules then.
    if (!automatic)
        m_timer.reset();
    else if (m_started && !m_timer && !m_checking)
        schedule(kFirstCheckDelay);
    emit automaticallyChecksForUpdatesChanged(automatic);
}

bool FeedUpdater::automaticallyDownloadsUpdates() const
{
    return m_settings.get(setting::automaticUpdateDownloads);
}

void FeedUpdater::setAutomaticallyDownloadsUpdates(bool automatic)
{
    m_settings.set(setting::automaticUpdateDownloads, automatic);
    emit automaticallyDownloadsUpdatesChanged(automatic);
}

void FeedUpdater::schedule(std::chrono::nanoseconds delay)
{
    m_timer = m_clock.startTimer(delay, this, [this] {
        // An empty m_timer means that no check is pending, which setAutomaticallyChecksForUpdates
        // tests before arming one.
        m_timer.reset();
        if (automaticallyChecksForUpdates() && canCheckForUpdates())
            check(UpdateCheck::scheduled);
    });
}

void FeedUpdater::setChecking(bool checking)
{
    m_checking = checking;
    emit canCheckForUpdatesChanged(canCheckForUpdates());
}

void FeedUpdater::check(UpdateCheck kind)
{
    // A check by the user also replaces the pending scheduled one, and the next interval counts
    // from the end of this check.
    m_timer.reset();
    setChecking(true);
    // The client is captured by reference, which holds because the destructor waits for the
    // executor while the client still exists.
    run(*m_executor, [&http = m_http, url = m_configuration.feedURL, key = m_key,
                      current = *m_configuration.currentVersion, stop = m_stop.get_token()] {
        const QByteArray feed = fetch(http, url, stop);
        const QByteArray signature =
            QByteArray::fromBase64(fetch(http, url + QStringLiteral(".sig"), stop).trimmed());
        // The signature covers the feed's bytes as received, and is checked before newestAfter
        // parses them.
        if (!verifyEd25519(key, feed, signature))
            throw UpdateError(UpdateErrorCode::badSignature);
        return UpdateFeed::newestAfter(feed, current);
    }).then(this, [this, kind](Outcome<std::optional<UpdateItem>> outcome) {
        if (outcome.succeeded())
            finishCheck(kind, outcome.value(), nullptr);
        else
            finishCheck(kind, std::nullopt, outcome.error());
    });
}

void FeedUpdater::finishCheck(UpdateCheck kind, std::optional<UpdateItem> found, std::exception_ptr error)
{
    setChecking(false);
    // A failed check leaves m_announced alone: an earlier announcement stands until a successful
    // check finds nothing newer.
    if (!error) {
        if (found) {
            // This updater has no window of its own: a scheduled update is announced the quiet way.
            const bool showsItself = kind == UpdateCheck::scheduled &&
                                     m_delegate.standardUserDriverShouldHandleShowingScheduledUpdate(false);
            m_announced = true;
            m_delegate.userDriverWillHandleShowingUpdate(!showsItself, *found);
        } else if (m_announced) {
            m_announced = false;
            m_delegate.userDriverWillFinishUpdateSession();
        }
    }
    m_delegate.didFinishUpdateCycle(kind, error);
    // Reached after a failure too, so a scheduled retry waits the full 24 hours.
    if (automaticallyChecksForUpdates())
        schedule(kCheckInterval);
}

} // namespace tessary
