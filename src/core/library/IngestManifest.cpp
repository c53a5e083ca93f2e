#include "core/library/IngestManifest.h"

#include "core/common/Uuid.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace tessary {

namespace {

bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// Either case is accepted; the result is upper-case.
std::optional<QString> readUuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    QString upper = text.toUpper();
    if (!Uuid::isCanonicalText(upper))
        return std::nullopt;
    return upper;
}

std::optional<qint64> readInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its default for a number that is not a whole qint64; two defaults expose that.
    const qint64 low = value.toInteger(0);
    if (low != value.toInteger(1))
        return std::nullopt;
    return low;
}

} // namespace

QJsonObject IngestManifest::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id.toUpper()},
        {QStringLiteral("revisionID"), revisionID.toUpper()},
        {QStringLiteral("relativePath"), relativePath},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("createdAt"), createdAt.referenceSeconds()},
    };
    if (source)
        object.insert(QStringLiteral("source"), source->toJson());
    if (title)
        object.insert(QStringLiteral("title"), *title);
    if (sourceURL)
        object.insert(QStringLiteral("sourceURL"), *sourceURL);
    if (captureSource)
        object.insert(QStringLiteral("captureSource"), captureSource->toJson());
    return object;
}

QByteArray IngestManifest::toJsonText() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<IngestManifest> IngestManifest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    auto id = readUuid(object.value(u"id"));
    auto revisionID = readUuid(object.value(u"revisionID"));
    const QJsonValue relativePath = object.value(u"relativePath");
    const QJsonValue sha256 = object.value(u"sha256");
    const auto width = readInteger(object.value(u"width"));
    const auto height = readInteger(object.value(u"height"));
    const QJsonValue createdAt = object.value(u"createdAt");
    if (!id || !revisionID || !relativePath.isString() || !sha256.isString() || !width || !height ||
        !createdAt.isDouble())
        return std::nullopt;

    IngestManifest manifest;
    manifest.id = std::move(*id);
    manifest.revisionID = std::move(*revisionID);
    manifest.relativePath = relativePath.toString();
    manifest.sha256 = sha256.toString();
    manifest.width = *width;
    manifest.height = *height;
    manifest.createdAt = Timestamp::fromReferenceSeconds(createdAt.toDouble());

    if (const QJsonValue source = object.value(u"source"); !isAbsent(source)) {
        manifest.source = ImportSourceVersion::fromJson(source);
        if (!manifest.source)
            return std::nullopt;
    }
    const auto readOptionalText = [&object](QStringView key, std::optional<QString>& field) {
        const QJsonValue text = object.value(key);
        if (isAbsent(text))
            return true;
        if (!text.isString())
            return false;
        field = text.toString();
        return true;
    };
    if (!readOptionalText(u"title", manifest.title) || !readOptionalText(u"sourceURL", manifest.sourceURL))
        return std::nullopt;
    if (const QJsonValue captureSource = object.value(u"captureSource"); !isAbsent(captureSource)) {
        manifest.captureSource = CaptureSource::fromJson(captureSource);
        if (!manifest.captureSource)
            return std::nullopt;
    }
    return manifest;
}

std::optional<IngestManifest> IngestManifest::fromJsonText(QByteArrayView text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

} // namespace tessary
