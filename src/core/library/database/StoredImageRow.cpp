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

std::optional<Timestamp> optionalTimestamp(const SqliteStatement& row, int column)
{
    if (const std::optional<double> seconds = row.optionalReal(column))
        return Timestamp::fromUnixSeconds(*seconds);
    return std::nullopt;
}

// Stored JSON that no longer decodes reads as absent.
template <class T> std::optional<T> optionalJson(const SqliteStatement& row, int column)
{
    if (const std::optional<QString> json = row.optionalText(column))
        return T::fromJsonText(json->toUtf8());
    return std::nullopt;
}

// A stored path that could leave the root reads as absent.
std::optional<QString> optionalLocation(const SqliteStatement& row, int column, const QString& root)
{
    if (const std::optional<QString> path = row.optionalText(column)) {
        QString joined = StoredImageRow::joinStoredPath(root, *path);
        if (!joined.isEmpty())
            return joined;
    }
    return std::nullopt;
}

// Whether cleaning the folder's path would leave it as it is: no empty, "." or ".." part, no slash at
// the end.
bool isPlainFolder(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return false;
    const QStringView path(folder);
    for (qsizetype start = path.startsWith(u'/') ? 1 : 0; start <= path.size();) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0)
            end = path.size();
        const QStringView segment = path.sliced(start, end - start);
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
        start = end + 1;
    }
    return true;
}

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

QString StoredImageRow::SharedTexts::category(const QString& text)
{
    const auto found = m_categories.constFind(text);
    if (found != m_categories.cend())
        return *found;
    m_categories.insert(text);
    return text;
}

QStringList StoredImageRow::SharedTexts::tags(const QString& text)
{
    const auto found = m_tags.constFind(text);
    if (found != m_tags.cend())
        return *found;
    QStringList decoded = decodeTags(text);
    m_tags.insert(text, decoded);
    return decoded;
}

StoredImage StoredImageRow::decode(const SqliteStatement& row, const QString& root, SharedTexts* shared)
{
    return StoredImage{
        .id = row.text(screenshotID),
        .url = joinStoredPath(root, row.text(relativePath)),
        .width = row.int64(width),
        .height = row.int64(height),
        .createdAt = Timestamp::fromUnixSeconds(row.real(createdAt)),
        .revisionID = row.text(revisionID),
        .title = row.text(title),
        .favorite = row.boolean(favorite),
        .ocrText = row.text(ocrText),
        .ocrState = ocrStateFromRawValue(row.text(ocrState)).value_or(OCRState::queued),
        .ocrError = row.optionalText(ocrError),
        .tags = shared ? shared->tags(row.text(tags)) : decodeTags(row.text(tags)),
        .category = shared ? shared->category(row.text(category)) : row.text(category),
        .trashedAt = optionalTimestamp(row, trashedAt),
        .mediaKind = mediaKindFromRawValue(row.text(mediaKind)).value_or(MediaKind::image),
        .duration = row.optionalReal(duration),
        .byteSize = row.optionalInt64(byteSize),
        .systemAudio = row.boolean(systemAudio),
        .microphone = row.boolean(microphone),
        .interruption = row.optionalText(interruption),
        .posterURL = optionalLocation(row, posterPath, root),
        .aiSummary = row.text(aiSummary),
        .aiProvider = row.optionalText(aiProvider),
        .aiModel = row.optionalText(aiModel),
        .aiDate = optionalTimestamp(row, aiDate),
        .sourceURL = row.optionalText(sourceURL),
        .captureSource = optionalJson<CaptureSource>(row, captureSource),
        .analysis = optionalJson<AnalysisResult>(row, aiJSON),
        .notes = row.text(notes),
    };
}

QString StoredImageRow::encodeTags(const QStringList& tags)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(tags)).toJson(QJsonDocument::Compact));
}

QStringList StoredImageRow::decodeTags(const QString& text)
{
    // Most captures carry no tags; their list is not parsed.
    if (text.isEmpty() || text == u"[]")
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return JsonFields::strings(document.isArray() ? QJsonValue(document.array()) : QJsonValue())
        .value_or(QStringList());
}

QString StoredImageRow::joinStoredPath(const QString& root, const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')))
        return {};
    // Every row of a load passes here: the segments are looked at in place, and a path that needs no
    // cleaning is joined as it is.
    bool plain = true;
    for (qsizetype start = 0; start <= relativePath.size();) {
        qsizetype end = relativePath.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = relativePath.size();
        const QStringView segment = QStringView(relativePath).sliced(start, end - start);
        if (segment == u"..")
            return {};
        if (segment.isEmpty() || segment == u".")
            plain = false;
        start = end + 1;
    }
    if (plain && isPlainFolder(root)) {
        // Sized exactly: a library's worth of paths is held for as long as it is open.
        QString joined;
        joined.reserve(root.size() + 1 + relativePath.size());
        joined.append(root).append(QLatin1Char('/')).append(relativePath);
        return joined;
    }
    return QDir::cleanPath(root + QLatin1Char('/') + relativePath);
}

} // namespace tessary
