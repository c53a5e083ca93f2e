#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace tessary {

// What the library tells the user: the status line, the error shown in an alert, whether a capture
// or import holds the library busy, and whether a backup is being written. Each announces itself only when it
// changes. While the library opens, its errors are joined, so none replaces another.
class LibraryFeedback : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    const QString& status() const { return m_status; }
    void setStatus(QString status);
    bool backingUp() const { return m_backingUp; }
    void setBackingUp(bool backingUp);

    // Shows text in error, joined to the opening's other errors while it lasts.
    void reportError(const QString& text);
    // Failure of an operation: its text, with a prefix, in error; a cancellation shows nothing.
    void reportFailure(const std::exception_ptr& failure, const QString& prefix = {});
    // The opening's errors are joined from here until endJoiningErrors.
    void beginJoiningErrors() { m_joinedErrors = QStringList(); }
    void endJoiningErrors() { m_joinedErrors.reset(); }

signals:
    void busyChanged();
    void errorChanged();
    void statusChanged();
    void backingUpChanged();

private:
    bool m_busy = false;
    bool m_backingUp = false;
    std::optional<QString> m_error;
    QString m_status = QStringLiteral("Ready \u2022 captures stay on this computer");
    // The errors of the opening under way, joined in one text; nothing outside the opening.
    std::optional<QStringList> m_joinedErrors;
};

} // namespace tessary
