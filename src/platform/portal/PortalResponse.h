#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tessary {

// The answer to one portal request: its Response signal, received on whatever thread this object lives
// on and handed to a caller that blocks for it on another.
class PortalResponse : public QObject {
    Q_OBJECT

public:
    struct Answer {
        uint code = 2;
        QVariantMap results;
    };

    using QObject::QObject;

    // The portal names a request's object after the caller's unique bus name and the caller's token, so
    // the answer can be listened for before the request is made.
    static QString requestPath(const QDBusConnection& bus, const QString& token);

    // Nothing when no answer came by the deadline.
    std::optional<Answer> waitUntil(std::chrono::steady_clock::time_point deadline);

public slots:
    void response(uint code, const QVariantMap& results);

signals:
    // The first answer, on this object's thread, for a caller that does not block.
    void answered(uint code, const QVariantMap& results);

private:
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<Answer> m_answer;
};

} // namespace tessary
