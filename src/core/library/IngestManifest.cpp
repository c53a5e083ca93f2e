/*
 * Turns an ingest manifest into a JSON object and back. Writing puts in the seven required keys,
 * then each optional one that is set. Reading fetches and checks the required values together
 * before it fills a manifest, then takes the optional ones in turn; the first bad value ends it
 * with nullopt, so a caller never gets a half-read manifest.
 */
#include "core/library/IngestManifest.h"

#include "core/common/JsonFields.h"
#include "core/common/Uuid.h"

#include <QJsonValue>

namespace tessary {

namespace {

// Undefined is what a lookup gives for a missing key, null is what the text itself states; both
// count as absent.
bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

} // namespace

QJsonObject IngestManifest::toJson() const
{
    // Both ids are written in upper case, whatever case they are held in.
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

std::optional<IngestManifest> IngestManifest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    auto id = JsonFields::uuid(object.value(u"id"));
    auto revisionID = JsonFields::uuid(object.value(u"revisionID"));
    const QJsonValue relativePath = object.value(u"relativePath");
    const QJsonValue sha256 = object.value(u"sha256");
    const auto width = JsonFields::integer(object.value(u"width"));
    const auto height = JsonFields::integer(object.value(u"height"));
    const QJsonValue createdAt = object.value(u"createdAt");
    // An empty relativePath or sha256 passes: these two are only checked for being strings.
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

    // ImportSourceVersion::fromJson answers nullopt for an absent value too, so absence is settled
    // first; otherwise a journal without a source would be refused.
    if (const QJsonValue source = object.value(u"source"); !isAbsent(source)) {
        manifest.source = ImportSourceVersion::fromJson(source);
        if (!manifest.source)
            return std::nullopt;
    }
    // Answers whether reading may go on, not whether a text was found: a missing or null key gives
    // true and leaves field unset, a number gives false.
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

} // namespace tessary
