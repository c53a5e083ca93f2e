#include "core/lifecycle/ApplicationActivity.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace tessary {

namespace {

// UTF-8 bytes order as code points do (UTF-16 units would put U+10000 and above before U+E000).
QByteArray plainOrderKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toUtf8();
}

} // namespace

ApplicationActivity::ApplicationActivity(QObject* parent)
    : QObject(parent)
{}

ApplicationActivity& ApplicationActivity::shared()
{
    // Never destroyed: observers may still hold connections while static objects go away at exit.
    static ApplicationActivity* const instance = [] {
        auto* created = new ApplicationActivity;
        // The gate belongs to the main thread even when first asked for elsewhere.
        if (QCoreApplication* application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return *instance;
}

std::optional<QUuid> ApplicationActivity::beginOperation(const QString& name)
{
    if (m_isTerminating)
        return std::nullopt;
    const QUuid key = QUuid::createUuid();
    m_operations.insert(key, name);
    emit changed();
    return key;
}

void ApplicationActivity::endOperation(const QUuid& key)
{
    if (m_operations.remove(key) > 0)
        emit changed();
}

void ApplicationActivity::runOperation(const QString& name, const std::function<void()>& operation)
{
    const std::optional<QUuid> key = beginOperation(name);
    if (!key)
        return;
    try {
        operation();
    } catch (...) {
        endOperation(*key);
        throw;
    }
    endOperation(*key);
}

void ApplicationActivity::runOperation(const QString& name,
                                       const std::function<void(OperationLease)>& operation)
{
    const std::optional<QUuid> key = beginOperation(name);
    if (!key)
        return;
    // A throwing operation destroys the lease it was given, which ends the registration.
    operation(OperationLease(this, *key));
}

std::optional<QString> ApplicationActivity::firstOperationName(const QSet<QString>& yielding) const
{
    std::optional<QString> first;
    QByteArray firstKey;
    for (const QString& name : m_operations) {
        if (yielding.contains(name))
            continue;
        QByteArray key = plainOrderKey(name);
        // Equivalent spellings of one sentence are told apart by their own code points, so the
        // answer never depends on the hash order.
        if (!first || key < firstKey || (key == firstKey && name.toUtf8() < first->toUtf8())) {
            first = name;
            firstKey = std::move(key);
        }
    }
    return first;
}

std::optional<QString> ApplicationActivity::requestQuit(const std::optional<QString>& reason,
                                                        const QSet<QString>& yielding)
{
    if (m_isTerminating)
        return QString(alreadyQuitting);
    if (reason)
        return reason;
    if (std::optional<QString> busy = firstOperationName(yielding))
        return busy;
    m_isTerminating = true;
    emit changed();
    return std::nullopt;
}

void ApplicationActivity::cancelQuit()
{
    if (!m_isTerminating)
        return;
    m_isTerminating = false;
    emit changed();
}

OperationLease::OperationLease(OperationLease&& other) noexcept
    : m_gate(std::exchange(other.m_gate, nullptr))
    , m_key(other.m_key)
{}

OperationLease& OperationLease::operator=(OperationLease&& other) noexcept
{
    if (this != &other) {
        release();
        m_gate = std::exchange(other.m_gate, nullptr);
        m_key = other.m_key;
    }
    return *this;
}

OperationLease::~OperationLease()
{
    release();
}

void OperationLease::release()
{
    ApplicationActivity* const gate = std::exchange(m_gate, nullptr);
    if (!gate)
        return;
    if (QThread::currentThread() == gate->thread()) {
        gate->endOperation(m_key);
        return;
    }
    QMetaObject::invokeMethod(
        gate, [gate, key = m_key] { gate->endOperation(key); }, Qt::QueuedConnection);
}

} // namespace tessary
