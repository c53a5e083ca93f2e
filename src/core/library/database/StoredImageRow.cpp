#include "core/library/database/StoredImageRow.h"

#include "platform/sqlite/SqliteStatement.h"

#include "core/common/JsonFields.h"
#include "core/library/StoredImage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace tessary {
namespace {

enum ItemColumn {
    createdAt,
    title,
    favorite,
    tags,
    notes,
    category,
    trashedAt,
    mediaKind,
    duration,
    byteSize,
    systemAudio,
    microphone,
    interruption,
    posterPath,
    sourceURL,
    captureSource,
    revisionID,
    screenshotID,
    relativePath,
    width,
    height,
    ocrText,
    ocrState,
    ocrError,
    aiSummary,
    aiProvider,
    aiModel,
    aiDate,
    aiJSON
};

} // namespace

const QString& StoredImageRow::query()
{
    static const QString text =
        QStringLiteral("SELECT s.createdAt, s.title, s.favorite, s.tags, s.notes, "
                       "s.category, s.trashedAt, s.mediaKind, s.duration, "
                       "s.byteSize, s.systemAudio, s.microphone, s.interruption, "
                       "s.posterPath, s.sourceURL, s.captureSource, r.id, "
                       "r.screenshotID, r.relativePath, r.width, r.height, r.ocrText, "
                       "r.ocrState, r.ocrError, r.aiSummary, r.aiProvider, "
                       "r.aiModel, r.aiDate, r.aiJSON FROM screenshots s JOIN revisions r "
                       "ON r.id = s.activeRevisionID AND r.screenshotID = s.id");
    return text;
}

StoredImage StoredImageRow::decode(const SqliteStatement& row, const QString& root)
{
    StoredImage item(row.text(screenshotID), joinStoredPath(root, row.text(relativePath)), row.int64(width),
                     row.int64(height), Timestamp::fromUnixSeconds(row.real(createdAt)), row.text(revisionID),
                     row.text(title), row.boolean(favorite), row.text(ocrText), row.text(ocrState),
                     row.optionalText(ocrError));
    item.tags = decodeTags(row.text(tags));
    item.category = row.text(category);
    if (const std::optional<double> trashed = row.optionalReal(trashedAt))
        item.trashedAt = Timestamp::fromUnixSeconds(*trashed);
    item.mediaKind = row.text(mediaKind);
    item.duration = row.optionalReal(duration);
    item.byteSize = row.optionalInt64(byteSize);
    item.systemAudio = row.boolean(systemAudio);
    item.microphone = row.boolean(microphone);
    item.interruption = row.optionalText(interruption);
    if (const std::optional<QString> poster = row.optionalText(posterPath)) {
        const QString joined = joinStoredPath(root, *poster);
        if (!joined.isEmpty())
            item.posterURL = joined;
    }
    item.aiSummary = row.text(aiSummary);
    item.aiProvider = row.optionalText(aiProvider);
    item.aiModel = row.optionalText(aiModel);
    if (const std::optional<double> date = row.optionalReal(aiDate))
        item.aiDate = Timestamp::fromUnixSeconds(*date);
    item.sourceURL = row.optionalText(sourceURL);
    if (const std::optional<QString> json = row.optionalText(captureSource))
        item.captureSource = CaptureSource::fromJsonText(json->toUtf8());
    if (const std::optional<QString> json = row.optionalText(aiJSON))
        item.analysis = AnalysisResult::fromJsonText(json->toUtf8());
    item.notes = row.text(notes);
    return item;
}

QString StoredImageRow::encodeTags(const QStringList& tags)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(tags)).toJson(QJsonDocument::Compact));
}

QStringList StoredImageRow::decodeTags(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return JsonFields::strings(document.isArray() ? QJsonValue(document.array()) : QJsonValue())
        .value_or(QStringList());
}

QString StoredImageRow::joinStoredPath(const QString& root, const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) ||
        relativePath.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    return QDir::cleanPath(root + QLatin1Char('/') + relativePath);
}

} // namespace tessary
