#include "platform/dbus/LogindSleepWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>

namespace tessary {
namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

// logind holds the suspend until every copy of the file descriptor in its answer is closed. The answer
// lives in the pending call: dropping the call closes it, and an answer still on its way is dropped when it
// arrives.
class LogindSleepDelay final : public SleepDelay {
public:
    explicit LogindSleepDelay(QDBusPendingCall inhibit)
        : m_inhibit(std::move(inhibit))
    {}

private:
    QDBusPendingCall m_inhibit;
};

} // namespace

LogindSleepWatcher::LogindSleepWatcher(QDBusConnection bus, QObject* parent)
    : SleepWatcher(parent)
    , m_bus(std::move(bus))
{
    // Without a system bus (or logind) there is no sleep to hear of; the program works on without it.
    m_bus.connect(kLogindService, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
}

std::unique_ptr<SleepDelay> LogindSleepWatcher::delaySleep(const QString& why)
{
    // The bus daemon answers this itself, at once.
    if (!m_bus.isConnected() || !m_bus.interface()->isServiceRegistered(kLogindService))
        return nullptr;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                          QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Tessary") << why << QStringLiteral("delay");
    return std::make_unique<LogindSleepDelay>(m_bus.asyncCall(inhibit));
}

void LogindSleepWatcher::prepareForSleep(bool sleeping)
{
    if (sleeping)
        emit aboutToSleep();
    else
        emit woke();
}

} // namespace tessary
