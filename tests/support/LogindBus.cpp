/*
 * Plays logind's Manager and two screen saver services on a private bus, all from one connection.
 * Method calls are served by an object living on a thread of its own, so a test can block in a
 * call and still be answered; signals are sent by the test's thread. A mutex guards the recorded
 * requests, the held calls and the pipes. An inhibitor is a pipe whose write end goes to the
 * client: when the client closes it, the read end kept here shows the release. Teardown takes
 * names and object off the bus before the thread ends, and deletes the object last.
 */
#include "support/LogindBus.h"

#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace tessary::test {
namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kGnomeScreenSaver = QStringLiteral("org.gnome.ScreenSaver");

// Session object paths as logind escapes the ids: a character other than a letter or digit, and a digit at
// the start, becomes _ and its code in hexadecimal ("7" is _37).
QString sessionPath(const QString& session)
{
    QString escaped;
    for (qsizetype i = 0; i < session.size(); ++i) {
        const char c = session.at(i).toLatin1();
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
        // For example "c-2" becomes "c_2d2": the dash is 0x2d, and the 2 stays because it is not
        // at the start.
        escaped +=
            plain ? QString(QLatin1Char(c)) : QStringLiteral("_%1").arg(int(c), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("/org/freedesktop/login1/session/") + escaped;
}

// Names the connections of each fixture apart.
std::atomic<int> fixtureCount = 0;

} // namespace

// logind's Manager as the tests need it. Its slots run on the fixture's thread; what the test reads is behind
// the mutex.
class LogindBusServices : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~LogindBusServices() override
    {
        for (const int end : m_readEnds)
            ::close(end);
    }

    // Affects later calls only; those already held wait for answerHeld().
    void setInhibitAnswer(LogindBus::InhibitAnswer answer)
    {
        QMutexLocker lock(&m_mutex);
        m_answer = answer;
    }

    void answerHeld(QDBusConnection& bus)
    {
        QMutexLocker lock(&m_mutex);
        // Emptying the list while going through it answers a held call just once. The reply takes
        // its serial and destination from the stored message, and a call gets a pipe of its own.
        for (const QDBusMessage& call : std::exchange(m_held, {}))
            bus.send(call.createReply(QVariant::fromValue(grant())));
    }

    std::vector<LogindBus::Inhibit> inhibits() const
    {
        QMutexLocker lock(&m_mutex);
        return m_inhibits;
    }

    // Closes the pipes whose writers are gone and counts the rest: with two granted and one
    // released, the list shrinks from 2 to 1. Calls still held have no pipe yet and are not
    // counted.
    int held()
    {
        QMutexLocker lock(&m_mutex);
        // Nobody writes to the pipes: a readable read end has reached its end.
        std::erase_if(m_readEnds, [](int end) {
            // A hang-up is reported whether asked for or not, and the zero timeout keeps poll()
            // from blocking with the mutex held.
            pollfd check{.fd = end, .events = POLLIN, .revents = 0};
            if (::poll(&check, 1, 0) != 1)
                return false;
            ::close(end);
            return true;
        });
        return static_cast<int>(m_readEnds.size());
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        QMutexLocker lock(&m_mutex);
        // Noted before the answer is chosen, so a held request shows up in inhibits() too.
        m_inhibits.push_back({.what = what, .who = who, .why = why, .mode = mode});
        if (m_answer == LogindBus::InhibitAnswer::Grant)
            return grant();
        // Tells QtDBus not to send the return value; the stored message is what the later reply is
        // made from.
        setDelayedReply(true);
        m_held.append(message());
        return {};
    }

    QDBusObjectPath GetSession(const QString& id)
    {
        if (id == LogindBus::ownSession() || id == LogindBus::otherSession())
            return QDBusObjectPath(sessionPath(id));
        // An error reply also marks the call as answered, so the empty path returned after it is
        // not sent.
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                       QStringLiteral("No such session"));
        return {};
    }

    // Knows this process alone; a client asking about another PID gets the error.
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        if (pid == static_cast<uint>(QCoreApplication::applicationPid()))
            return QDBusObjectPath(sessionPath(LogindBus::ownSession()));
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                       QStringLiteral("PID does not belong to any known session"));
        return {};
    }

private:
    // A pipe's write end for the caller; the read end stays here. Called with the mutex held.
    QDBusUnixFileDescriptor grant()
    {
        int ends[2];
        // O_CLOEXEC keeps the ends out of programs started meanwhile: a child with a write end
        // would make a released inhibitor look held.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("could not make the inhibitor's pipe");
        m_readEnds.push_back(ends[0]);
        // The descriptor object keeps a copy of its own.
        QDBusUnixFileDescriptor writeEnd(ends[1]);
        ::close(ends[1]);
        // With the local descriptor closed, the write end lives on in this object, which goes with
        // the reply, and in the client's copy. Left open here, it would keep the read end from
        // ever reaching its end.
        return writeEnd;
    }

    mutable QMutex m_mutex;
    LogindBus::InhibitAnswer m_answer = LogindBus::InhibitAnswer::Grant;
    std::vector<LogindBus::Inhibit> m_inhibits;
    QList<QDBusMessage> m_held;
    std::vector<int> m_readEnds;
};

// The prefix has to be ready before the connection that is named with it; the first fixture's is
// "logind-bus-1-services".
LogindBus::LogindBus()
    : m_prefix(QStringLiteral("logind-bus-%1-").arg(++fixtureCount))
    , m_service(QDBusConnection::connectToBus(address(), m_prefix + QStringLiteral("services")))
{
    if (address().isEmpty())
        throw std::runtime_error("the private bus did not start");
    m_services = std::make_unique<LogindBusServices>();
    // The object comes before the names, so a client that sees logind appear finds its Manager
    // there. ExportAllSlots puts just the slots on the bus, not the methods the fixture calls
    // directly.
    if (!m_service.registerObject(kLogindPath, m_services.get(), QDBusConnection::ExportAllSlots) ||
        !m_service.registerService(kLogind) || !m_service.registerService(kScreenSaver) ||
        !m_service.registerService(kGnomeScreenSaver)) {
        // The destructor does not run when the constructor throws, so the connection is given up
        // here.
        QDBusConnection::disconnectFromBus(m_prefix + QStringLiteral("services"));
        throw std::runtime_error("could not stand in for logind and the screen saver on the private bus");
    }
    // Calls that came before the move go with it.
    m_thread.start();
    // A QObject can be moved only from the thread it lives on, which is still this one.
    m_services->moveToThread(&m_thread);
}

LogindBus::~LogindBus()
{
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    // With names and object withdrawn, no new call is handed to the thread about to stop.
    m_service.unregisterService(kGnomeScreenSaver);
    m_service.unregisterService(kScreenSaver);
    m_service.unregisterService(kLogind);
    m_service.unregisterObject(kLogindPath);
    m_thread.quit();
    m_thread.wait();
    // Deleted once the thread has ended, so no slot can be running in it.
    m_services.reset();
    QDBusConnection::disconnectFromBus(m_prefix + QStringLiteral("services"));
}

QDBusConnection LogindBus::connection(const QString& name)
{
    // Kept so that the destructor can disconnect it.
    m_connections.append(m_prefix + name);
    return QDBusConnection::connectToBus(address(), m_connections.last());
}

void LogindBus::flush(QDBusConnection& client)
{
    // The services answer in order on one connection, and the bus keeps a connection's messages in order:
    // when this answer is in, so is all that was sent before it; what it brought is then waiting as events.
    QDBusMessage call = QDBusMessage::createMethodCall(
        kLogind, kLogindPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSession"));
    // A known id, so that the answer is a reply and not an error.
    call << ownSession();
    if (client.call(call).type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error("the stand-in for logind did not answer");
    QCoreApplication::processEvents();
}

// Like the other signals, this leaves on the connection that also carries the method replies,
// which is the order flush() relies on.
void LogindBus::emitPrepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        kLogindPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    m_service.send(signal);
}

void LogindBus::emitLock(const QString& session)
{
    // The session is told by the object path alone; the signal has no arguments.
    m_service.send(QDBusMessage::createSignal(
        sessionPath(session), QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock")));
}

void LogindBus::emitScreenSaverActive(bool active)
{
    // No object is registered at this path, and a signal needs none. Its sender owns the screen
    // saver's name, so a subscription by that name matches.
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     kScreenSaver, QStringLiteral("ActiveChanged"));
    signal << active;
    m_service.send(signal);
}

void LogindBus::emitGnomeScreenSaverActive(bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/gnome/ScreenSaver"),
                                                     kGnomeScreenSaver, QStringLiteral("ActiveChanged"));
    signal << active;
    m_service.send(signal);
}

void LogindBus::emitLockedHint(bool locked, const QString& session)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(sessionPath(session), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The arguments of PropertiesChanged in order: the interface, the changed values, and the
    // properties named without a value, here none.
    signal << QStringLiteral("org.freedesktop.login1.Session")
           << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
    m_service.send(signal);
}

void LogindBus::setInhibitAnswer(InhibitAnswer answer)
{
    m_services->setInhibitAnswer(answer);
}

void LogindBus::answerHeldInhibits()
{
    // Replies have to leave by the connection the calls came in on.
    m_services->answerHeld(m_service);
}

std::vector<LogindBus::Inhibit> LogindBus::inhibits() const
{
    return m_services->inhibits();
}

int LogindBus::inhibitorsHeld()
{
    return m_services->held();
}

// True at once when nothing was granted, even if calls are still held, so a test should first see
// its inhibitor counted.
bool LogindBus::waitForInhibitorsReleased(std::chrono::seconds timeout)
{
    return waitUntil([this] { return inhibitorsHeld() == 0; }, timeout);
}

} // namespace tessary::test

#include "LogindBus.moc"
