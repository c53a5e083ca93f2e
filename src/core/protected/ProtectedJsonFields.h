#pragma once

#include "core/common/Timestamp.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

namespace tessary {

// The value forms shared by every JSON record of the protected folder. Each reader answers nullopt for a
// value of the wrong type or form, so the record as a whole fails to decode.
namespace ProtectedJsonFields {

// Upper-case canonical text.
QJsonValue uuid(const QUuid& uuid);
// Canonical text in either letter case.
std::optional<QUuid> readUuid(const QJsonValue& value);
// Missing or null reads as absent (the outer optional set).
std::optional<std::optional<QUuid>> readOptionalUuid(const QJsonValue& value);

// Seconds since 2001-01-01 00:00:00 UTC, with fraction.
QJsonValue date(const Timestamp& date);
std::optional<Timestamp> readDate(const QJsonValue& value);

// Standard Base64 with padding, no line breaks; empty bytes are the empty string.
QJsonValue bytes(const QByteArray& bytes);
// Refuses anything but that exact form: other letters, missing or misplaced padding, white space.
std::optional<QByteArray> readBytes(const QJsonValue& value);

} // namespace ProtectedJsonFields
} // namespace tessary
