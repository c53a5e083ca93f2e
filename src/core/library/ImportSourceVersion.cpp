/*
 * Writes the three texts of an import source version to a JSON object and reads them back under
 * the same keys, so a written version reads back equal.
 */
#include "core/library/ImportSourceVersion.h"

#include <QJsonValue>

namespace tessary {

QJsonObject ImportSourceVersion::toJson() const
{
    return QJsonObject{
        {QStringLiteral("folderIdentity"), folderIdentity},
        {QStringLiteral("fileIdentity"), fileIdentity},
        {QStringLiteral("version"), version},
    };
}

std::optional<ImportSourceVersion> ImportSourceVersion::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue folderIdentity = object.value(u"folderIdentity");
    const QJsonValue fileIdentity = object.value(u"fileIdentity");
    const QJsonValue version = object.value(u"version");
    // A missing key yields an undefined value, which is not a string, so it is refused like a
    // wrong type; an empty string passes.
    if (!folderIdentity.isString() || !fileIdentity.isString() || !version.isString())
        return std::nullopt;
    return ImportSourceVersion{folderIdentity.toString(), fileIdentity.toString(), version.toString()};
}

} // namespace tessary
