#pragma once

#include <QByteArray>
#include <QString>

#include <typeinfo>

namespace tessary {

// One SQLite value as a custom SQL function receives or returns it. Text keeps its raw bytes so a
// function can tell valid UTF-8 from invalid.
struct SqlValue {
    enum class Type { Null, Integer, Real, Text, Blob };

    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;             // UTF-8 for Text, raw for Blob
    const void* source = nullptr; // an argument's SQLite value, while the function runs

    // The object of type T that SqliteStatement::bindPointer passed as this argument; null for any
    // other value, a pointer to another type included. SQL itself sees such a value as NULL.
    template <class T> const T* pointer() const
    {
        return static_cast<const T*>(pointerOfType(typeid(T).name()));
    }

    static SqlValue null() { return {}; }
    static SqlValue fromText(const QString& text) { return {Type::Text, 0, 0, text.toUtf8()}; }
    static SqlValue fromInteger(qint64 value) { return {Type::Integer, value, 0, {}}; }
    static SqlValue fromReal(double value) { return {Type::Real, 0, value, {}}; }
    static SqlValue fromBlob(QByteArray value) { return {Type::Blob, 0, 0, std::move(value)}; }

private:
    const void* pointerOfType(const char* type) const;
};

} // namespace tessary
