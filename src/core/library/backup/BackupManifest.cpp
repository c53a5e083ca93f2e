/*
 * Converts a backup manifest to compact JSON and back. The two directions share nothing but the
 * key names, so a key renamed in one must be renamed in the other. Reading is all or nothing: the
 * first missing or mistyped value throws, and no partly filled manifest is returned. Paths and
 * digests need only be strings here; what they contain is left to the caller.
 */
#include "core/library/backup/BackupManifest.h"

#include "core/common/JsonFields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace tessary {

BackupManifestDecodingError::BackupManifestDecodingError()
    : Error(QStringLiteral("The backup’s manifest.json could not be read as a backup manifest."))
{}

QByteArray BackupManifest::toJson() const
{
    QJsonArray fileArray;
    for (const File& file : files)
        fileArray.append(
            QJsonObject{{QStringLiteral("path"), file.path}, {QStringLiteral("sha256"), file.sha256}});
    return JsonFields::compactText(QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("createdAt"), createdAt.referenceSeconds()},
        {QStringLiteral("files"), fileArray},
    });
}

BackupManifest BackupManifest::fromJson(QByteArrayView json)
{
    const std::optional<QJsonObject> object = JsonFields::objectOfText(json);
    if (!object)
        throw BackupManifestDecodingError();
    const std::optional<qint64> version = JsonFields::integer(object->value(QStringLiteral("version")));
    const QJsonValue createdAt = object->value(QStringLiteral("createdAt"));
    const QJsonValue files = object->value(QStringLiteral("files"));
    // The date must be a JSON number, so a quoted date is refused, while an empty files array
    // passes.
    if (!version || !createdAt.isDouble() || !files.isArray())
        throw BackupManifestDecodingError();

    BackupManifest manifest{
        .version = *version, .createdAt = Timestamp::fromReferenceSeconds(createdAt.toDouble()), .files = {}};
    const QJsonArray entries = files.toArray();
    manifest.files.reserve(entries.size());
    for (const QJsonValue& entry : entries) {
        const QJsonValue path = entry.toObject().value(QStringLiteral("path"));
        const QJsonValue sha256 = entry.toObject().value(QStringLiteral("sha256"));
        // toObject gives an empty object for an entry that is not one, so the lookups above yield
        // undefined values instead of failing, and one bad entry refuses the whole manifest.
        if (!entry.isObject() || !path.isString() || !sha256.isString())
            throw BackupManifestDecodingError();
        manifest.files.append(File{.path = path.toString(), .sha256 = sha256.toString()});
    }
    return manifest;
}

} // namespace tessary
