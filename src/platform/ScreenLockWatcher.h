#pragma once

#include <QObject>

namespace tessary {

// Tells when the session's screen locks. A session without a way to learn it never reports a lock.
class ScreenLockWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void locked();
};

} // namespace tessary
