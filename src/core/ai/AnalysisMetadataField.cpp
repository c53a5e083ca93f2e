/*
 * Converts one fact to and from its JSON object, giving nothing for input of the wrong shape.
 */
#include "core/ai/AnalysisMetadataField.h"

#include <QJsonValue>

namespace tessary {

QJsonObject AnalysisMetadataField::toJson() const
{
    return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
}

std::optional<AnalysisMetadataField> AnalysisMetadataField::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    // A missing member is undefined, hence no string, and is refused; empty strings pass, and
    // further members are ignored.
    const QJsonValue key = object.value(u"key");
    const QJsonValue value = object.value(u"value");
    if (!key.isString() || !value.isString())
        return std::nullopt;
    return AnalysisMetadataField{key.toString(), value.toString()};
}

} // namespace tessary
