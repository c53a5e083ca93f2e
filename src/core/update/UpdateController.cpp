/*
 * Decides whether this build runs an updater, then mirrors the updater's state and turns its
 * delegate calls into status text and a menu title. start goes through a chain of refusals before
 * making the updater, and requests made without one do nothing. After that the user's choices go
 * down to the updater, while its signals and delegate calls come back to refresh the cached
 * fields. Listeners hear of this through the changed signal and, for some changes, the onChange
 * callback too.
 */
#include "core/update/UpdateController.h"

#include "core/common/UserMessage.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <QByteArray>
#include <QPointer>
#include <QRegularExpression>

namespace tessary {
namespace {

const QString kEmDash = QStringLiteral("\u2014");

// Standard base64 with its padding and nothing else: a line break or a space makes the key invalid.
std::optional<QByteArray> strictBase64(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // In this pattern syntax $ also matches before a final line break, so a key ending in one
    // passes the form; the aborting decoder is what refuses it.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

UpdateController::UpdateController(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{}

UpdateController::~UpdateController()
{
    for (const QMetaObject::Connection& observation : m_observations)
        disconnect(observation);
}

bool UpdateController::configurationComplete(const QString& channel) const
{
    const UpdateBundle& bundle = m_environment.bundle;
    if (!bundle.publicKey)
        return false;
    const std::optional<QByteArray> key = strictBase64(*bundle.publicKey);
    if (!key || key->size() != 32)
        return false;
    // For the channel "test" the URL must be feedBase followed by "test/appcast.xml", so a build
    // cannot name one channel and read another's feed.
    return bundle.feedURL && *bundle.feedURL == bundle.feedBase + channel + QStringLiteral("/appcast.xml");
}

void UpdateController::start()
{
    if (m_controller)
        return;
    // These refusals are silent and leave m_controller null. Only a build that names a known
    // channel but lacks the rest gets a status to show.
    if (m_environment.profiling && m_environment.profiling())
        return;
    if (m_environment.arguments.contains(QStringLiteral("--chrome-native-host")))
        return;
    const std::optional<QString>& channel = m_environment.bundle.channel;
    if (!channel || (*channel != QLatin1StringView("stable") && *channel != QLatin1StringView("test")))
        return;
    if (!configurationComplete(*channel) || !m_environment.makeUpdater) {
        setStatus(kIncompleteStatus);
        return;
    }

    // The updater is made here but started only after the observers are connected, so the signals
    // it sends while starting are received.
    m_controller = m_environment.makeUpdater(*this);
    Updater* updater = m_controller.get();
    QPointer<UpdateController> self(this);
    const auto takeCanCheck = [self](bool canCheck) {
        if (!self)
            return;
        if (self->m_canCheck != canCheck) {
            self->m_canCheck = canCheck;
            emit self->changed();
        }
        // Called even when the value is unchanged, so onChange already runs once during the direct
        // call below, before the updater has started.
        self->notifyChange();
    };
    const auto takeAutomaticChecks = [this](bool automatic) {
        // exchange stores the new value and returns the old one, so listeners of changed already
        // read the new state.
        if (std::exchange(m_automaticChecks, automatic) != automatic)
            emit changed();
    };
    const auto takeAutomaticDownloads = [this](bool automatic) {
        if (std::exchange(m_automaticDownloads, automatic) != automatic)
            emit changed();
    };
    m_observations.append(connect(updater, &Updater::canCheckForUpdatesChanged, this, takeCanCheck));
    // A signal reports only later changes, so the current value is read by hand, after connecting
    // so that none falls in between.
    takeCanCheck(updater->canCheckForUpdates());
    connect(updater, &Updater::automaticallyChecksForUpdatesChanged, this, takeAutomaticChecks);
    takeAutomaticChecks(updater->automaticallyChecksForUpdates());
    connect(updater, &Updater::automaticallyDownloadsUpdatesChanged, this, takeAutomaticDownloads);
    takeAutomaticDownloads(updater->automaticallyDownloadsUpdates());

    // A throw, such as FeedUpdater's for a bad key, leaves m_available false and so keeps checkNow
    // off. m_controller stays set: the two settings still reach the updater, and another start
    // returns at once.
    try {
        updater->start();
        m_available = true;
        setStatus(*channel == QLatin1StringView("test") ? QString(kTestChannelStatus)
                                                        : QString(kRunningStatus));
    } catch (...) {
        setStatus(QStringLiteral("Could not start updates: ") + currentUserMessage());
    }
    emit changed();
    notifyChange();
}

void UpdateController::checkNow()
{
    // m_available is set only once m_controller exists, so the pointer needs no test of its own
    // below.
    if (!m_available || !m_canCheck)
        return;
    ApplicationActivity& activity =
        m_environment.activity ? *m_environment.activity : ApplicationActivity::shared();
    if (activity.isTerminating())
        return;
    if (m_environment.activateApplication)
        m_environment.activateApplication();
    m_controller->checkForUpdates();
}

void UpdateController::setAutomaticChecks(bool automatic)
{
    if (m_controller)
        m_controller->setAutomaticallyChecksForUpdates(automatic);
}

void UpdateController::setAutomaticDownloads(bool automatic)
{
    if (m_controller)
        m_controller->setAutomaticallyDownloadsUpdates(automatic);
}

QString UpdateController::menuTitle() const
{
    if (!m_pendingVersion)
        return QStringLiteral("Check for Updates\u2026");
    return QStringLiteral("Update Available (") + *m_pendingVersion + QStringLiteral(")\u2026");
}

QString UpdateController::versionLabel() const
{
    const UpdateBundle& bundle = m_environment.bundle;
    // A missing part shows as a dash: short version "1.4" without a build number gives "1.4 (—)".
    return bundle.shortVersion.value_or(kEmDash) + QStringLiteral(" (") +
           bundle.buildVersion.value_or(kEmDash) + QStringLiteral(")");
}

void UpdateController::noteUpdateAvailable(const UpdateItem& item)
{
    // Stored before setStatus emits changed, so a listener that reads menuTitle then sees the new
    // version.
    m_pendingVersion = item.displayVersion;
    setStatus(QStringLiteral("Version ") + item.displayVersion +
              QStringLiteral(" is available. Open the update to install or view release notes."));
    emit changed();
    notifyChange();
}

void UpdateController::noteUpdateFlowFinished()
{
    // The status text is left as it is. FeedUpdater ends the cycle right after this call, and with
    // no version pending noteCycleFinished then replaces it.
    m_pendingVersion.reset();
    emit changed();
    notifyChange();
}

void UpdateController::noteCycleFinished(const std::exception_ptr& error)
{
    // FeedUpdater announces an item and ends the cycle in one go, so a pending version must keep
    // its "is available" text here. An error does replace the text, but the menu title still shows
    // the version.
    if (error)
        setStatus(QStringLiteral("Update check: ") + userMessage(error));
    else if (!m_pendingVersion)
        setStatus(kCheckFinishedStatus);
}

bool UpdateController::supportsGentleScheduledUpdateReminders() const
{
    return true;
}

bool UpdateController::standardUserDriverShouldHandleShowingScheduledUpdate(bool) const
{
    // With false, FeedUpdater passes true as the first argument of
    // userDriverWillHandleShowingUpdate. That argument is ignored below, so scheduled and
    // requested finds are noted alike.
    return false;
}

void UpdateController::userDriverWillHandleShowingUpdate(bool, const UpdateItem& item)
{
    noteUpdateAvailable(item);
}

void UpdateController::userDriverWillFinishUpdateSession()
{
    noteUpdateFlowFinished();
}

void UpdateController::didFinishUpdateCycle(UpdateCheck, std::exception_ptr error)
{
    noteCycleFinished(error);
}

void UpdateController::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit changed();
}

void UpdateController::notifyChange() const
{
    if (onChange)
        onChange();
}

} // namespace tessary
