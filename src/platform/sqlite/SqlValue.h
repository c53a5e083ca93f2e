#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// One SQLite value as a custom SQL function receives or returns it. Text keeps its raw bytes so a
// function can tell valid UTF-8 from invalid.
struct SqlValue {
    enum class Type { Null, Integer, Real, Text, Blob };

    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // UTF-8 for Text, raw for Blob

    static SqlValue null() { return {}; }
    static SqlValue fromText(const QString& text) { return {Type::Text, 0, 0, text.toUtf8()}; }
    static SqlValue fromInteger(qint64 value) { return {Type::Integer, value, 0, {}}; }
    static SqlValue fromReal(double value) { return {Type::Real, 0, value, {}}; }
    static SqlValue fromBlob(QByteArray value) { return {Type::Blob, 0, 0, std::move(value)}; }
};

} // namespace tessary
