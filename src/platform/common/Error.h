#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <stop_token>

namespace tessary {

// Base of every error the system shows to the user. The message is complete and user-facing:
// it says what happened and, where possible, what the user can do next.
class Error : public std::exception {
public:
    explicit Error(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Cancellation of the calling task. Callers recognise it and never show it.
class CancelledError : public Error {
public:
    CancelledError();
};

// Throws CancelledError when stop has been requested: the calling task's cancellation point.
void throwIfStopped(const std::stop_token& stop);

// A failed system call on a file or folder.
class SystemError : public Error {
public:
    // The message names the action and the path.
    SystemError(int errorNumber, const QString& action, const QString& path);
    // The message is the system's own text for the error alone, for callers that write the sentence
    // around it themselves.
    explicit SystemError(int errorNumber);

    int errorNumber() const noexcept { return m_errorNumber; }

private:
    int m_errorNumber;
};

// The shape of every service's own error: a closed set of cases, each with its complete user-facing
// message. A service declares its cases and one message for each:
//
//     enum class ImageStoreErrorCode { invalidImage, encodingFailed };
//     class ImageStoreError : public ErrorCases<ImageStoreError, ImageStoreErrorCode> {
//     public:
//         using ErrorCases::ErrorCases;
//         static QString messageFor(Code code);
//     };
//
// Two values are equal when they are the same case.
template <class Derived, class CodeType> class ErrorCases : public Error {
public:
    using Code = CodeType;

    explicit ErrorCases(Code code)
        : Error(Derived::messageFor(code))
        , m_code(code)
    {}

    Code code() const noexcept { return m_code; }

    friend bool operator==(const Derived& a, const Derived& b) noexcept { return a.m_code == b.m_code; }

private:
    Code m_code;
};

} // namespace tessary
