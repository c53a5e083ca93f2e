#pragma once

#include "core/common/Timestamp.h"
#include "platform/common/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

// The JSON form of every record that crosses the bridge (inbox files, native messages, the sealed payload):
// upper-case UUID texts, dates as seconds since 2001, bytes as padded standard Base64, optional fields left
// out when absent.
namespace tessary::BridgeJson {

// A value that JSON cannot hold, such as a number that is not finite: the record is not encoded at all.
class EncodingError : public Error {
public:
    EncodingError();
};

// Throws EncodingError for a value that is not finite.
QJsonValue number(double value);
QJsonValue date(Timestamp date);
QJsonValue uuid(const QUuid& uuid);
QJsonValue bytes(const QByteArray& bytes);

// The whole record as compact UTF-8 text, without a trailing newline.
QByteArray text(const QJsonObject& object);

// Reads the fields of one record. A missing required key, or a value of the wrong type or form, marks the
// whole record as failed (the getter then answers a placeholder); a missing or null optional key reads as
// absent.
class Reader {
public:
    // An object, or a failed reader for anything else.
    explicit Reader(const QJsonValue& value);

    bool failed() const { return m_failed; }

    QString string(QLatin1StringView key);
    bool boolean(QLatin1StringView key);
    double number(QLatin1StringView key);
    // A whole number that fits in 64 bits.
    qint64 integer(QLatin1StringView key);
    Timestamp date(QLatin1StringView key);
    // Canonical text in either letter case.
    QUuid uuid(QLatin1StringView key);
    QByteArray bytes(QLatin1StringView key);
    // A nested record through its own fromJson.
    template <class Record> Record record(QLatin1StringView key)
    {
        std::optional<Record> read = Record::fromJson(m_object.value(key));
        m_failed = m_failed || !read;
        return read.value_or(Record{});
    }

    std::optional<QString> optionalString(QLatin1StringView key);
    std::optional<bool> optionalBoolean(QLatin1StringView key);
    std::optional<QUuid> optionalUuid(QLatin1StringView key);
    std::optional<QByteArray> optionalBytes(QLatin1StringView key);
    template <class Record> std::optional<Record> optionalRecord(QLatin1StringView key)
    {
        if (absent(key))
            return std::nullopt;
        return record<Record>(key);
    }

    // The record made of the fields read, or nullopt when any of them failed.
    template <class Record> std::optional<Record> result(Record&& record) const
    {
        if (m_failed)
            return std::nullopt;
        return std::optional<Record>(std::move(record));
    }

private:
    bool absent(QLatin1StringView key) const;
    // Marks the record failed unless ok; answers ok.
    bool require(bool ok);

    QJsonObject m_object;
    bool m_failed = false;
};

} // namespace tessary::BridgeJson
