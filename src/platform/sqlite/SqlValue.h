#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// The type name under which this program passes pointers to its own SQL functions
// (SqliteStatement::bindPointer); SQL itself sees such a value as NULL.
inline constexpr char kSqlPointerType[] = "tessary_pointer";

// One SQLite value as a custom SQL function receives or returns it. Text keeps its raw bytes so a
// function can tell valid UTF-8 from invalid.
struct SqlValue {
    enum class Type { Null, Integer, Real, Text, Blob, Pointer };

    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;              // UTF-8 for Text, raw for Blob
    const void* pointer = nullptr; // for Pointer: only ever received, never returned

    static SqlValue null() { return {}; }
    static SqlValue fromText(const QString& text) { return {Type::Text, 0, 0, text.toUtf8()}; }
    static SqlValue fromInteger(qint64 value) { return {Type::Integer, value, 0, {}}; }
    static SqlValue fromReal(double value) { return {Type::Real, 0, value, {}}; }
    static SqlValue fromBlob(QByteArray value) { return {Type::Blob, 0, 0, std::move(value)}; }
};

} // namespace tessary
