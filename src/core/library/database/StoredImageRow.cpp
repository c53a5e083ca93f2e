#include "core/library/database/StoredImageRow.h"

#include "platform/sqlite/SqliteStatement.h"

#include "core/common/JsonFields.h"
#include "core/library/StoredImage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVarLengthArray>

#include <algorithm>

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
    if (row.isNull(column))
        return std::nullopt;
    return T::fromJsonText(row.bytes(column));
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// A short stored word (a state, a kind) read in place: every row has them, and they are only compared.
template <class Parse> auto parseWord(QByteArrayView bytes, Parse parse)
{
    QVarLengthArray<char16_t, 32> word;
    for (const char c : bytes)
        word.append(char16_t(uchar(c)));
    return parse(QStringView(word.data(), word.size()));
}

// How a relative path joins the root: as it is, after cleaning, or not at all (it could leave the root).
enum class Joining { plain, cleaned, refused };

template <class CharAt> Joining joiningOf(qsizetype size, CharAt charAt)
{
    if (size == 0 || charAt(0) == u'/')
        return Joining::refused;
    bool plain = true;
    for (qsizetype start = 0, end = 0; end <= size; ++end) {
        if (end < size && charAt(end) != u'/')
            continue;
        const qsizetype length = end - start;
        const bool dot = length > 0 && charAt(start) == u'.';
        if (length == 2 && dot && charAt(start + 1) == u'.')
            return Joining::refused;
        if (length == 0 || (length == 1 && dot))
            plain = false;
        start = end + 1;
    }
    return plain ? Joining::plain : Joining::cleaned;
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

// The root, a slash and the relative path in one allocation of the exact size: a library's worth of
// paths is held for as long as it is open.
template <class CharAt> QString joinedExactly(const QString& root, qsizetype size, CharAt charAt)
{
    QString joined(root.size() + 1 + size, Qt::Uninitialized);
    QChar* out = std::copy(root.cbegin(), root.cend(), joined.data());
    *out++ = QLatin1Char('/');
    for (qsizetype i = 0; i < size; ++i)
        *out++ = QChar(charAt(i));
    return joined;
}

// A stored path that could leave the root reads as absent.
std::optional<QString> optionalLocation(const SqliteStatement& row, int column, const QString& root)
{
    if (row.isNull(column))
        return std::nullopt;
    QString joined = StoredImageRow::joinStoredPath(root, row.bytes(column));
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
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
                       "r.aiModel, r.aiDate, r.aiJSON FROM screenshots s CROSS JOIN revisions r "
                       "ON r.id = s.activeRevisionID AND r.screenshotID = s.id");
    return text;
}

const QString& StoredImageRow::newestFirstQuery()
{
    static const QString text = query() + QStringLiteral(" ORDER BY s.createdAt DESC, s.id LIMIT ?");
    return text;
}

QString StoredImageRow::SharedTexts::category(QByteArrayView text)
{
    return shared(m_categories, text, [](QByteArrayView bytes) { return QString::fromUtf8(bytes); });
}

QStringList StoredImageRow::SharedTexts::tags(QByteArrayView text)
{
    // Most captures carry no tags; their list is not looked up.
    if (text.isEmpty() || text == "[]")
        return {};
    return shared(m_tags, text, [](QByteArrayView bytes) { return decodeTags(QString::fromUtf8(bytes)); });
}

std::optional<CaptureSource> StoredImageRow::SharedTexts::captureSource(QByteArrayView json)
{
    // Captures of the same applications share one decoded list.
    return shared(m_captureSources, json,
                  [](QByteArrayView bytes) { return CaptureSource::fromJsonText(bytes); });
}

template <class Value, class Decode>
Value StoredImageRow::SharedTexts::shared(QHash<QByteArray, Value>& values, QByteArrayView bytes,
                                          Decode decode)
{
    // Looked up by the bytes in place: a copy is made only of bytes not met before.
    const auto found = values.constFind(QByteArray::fromRawData(bytes.data(), bytes.size()));
    if (found != values.cend())
        return *found;
    Value decoded = decode(bytes);
    if (values.size() < kMostShared)
        values.insert(bytes.toByteArray(), decoded);
    return decoded;
}

FilePath StoredImageRow::SharedTexts::location(const QString& root, QByteArrayView relativePath)
{
    if (root != m_foldersRoot) {
        m_folders.clear();
        m_foldersRoot = root;
        m_plainRoot = isPlainFolder(root);
    }
    // The usual path, plain ASCII under a plain root, is split in place: its folder is joined once per
    // read and the whole path's text is never built.
    const auto charAt = [&](qsizetype i) { return char16_t(uchar(relativePath[i])); };
    const bool plain =
        m_plainRoot && isAscii(relativePath) && joiningOf(relativePath.size(), charAt) == Joining::plain;
    if (!plain)
        return FilePath(joinStoredPath(root, relativePath));
    const qsizetype nameStart = relativePath.lastIndexOf('/') + 1;
    const QString folder = shared(m_folders, relativePath.first(nameStart), [&](QByteArrayView bytes) {
        return joinedExactly(root, bytes.size(), [&](qsizetype i) { return char16_t(uchar(bytes[i])); });
    });
    return FilePath(folder, QLatin1StringView(relativePath.sliced(nameStart)));
}

StoredImage StoredImageRow::decode(const SqliteStatement& row, const QString& root, SharedTexts* shared)
{
    SharedTexts ownTexts;
    SharedTexts& texts = shared ? *shared : ownTexts;
    return StoredImage{
        .id = row.text(screenshotID),
        .url = texts.location(root, row.bytes(relativePath)),
        .width = row.int64(width),
        .height = row.int64(height),
        .createdAt = Timestamp::fromUnixSeconds(row.real(createdAt)),
        .revisionID = UuidText::fromUtf8(row.bytes(revisionID)),
        .title = row.text(title),
        .favorite = row.boolean(favorite),
        .ocrText = row.text(ocrText),
        .ocrState = parseWord(row.bytes(ocrState), ocrStateFromRawValue).value_or(OCRState::queued),
        .ocrError = row.optionalText(ocrError),
        .tags = texts.tags(row.bytes(tags)),
        .category = texts.category(row.bytes(category)),
        .trashedAt = optionalTimestamp(row, trashedAt),
        .mediaKind = parseWord(row.bytes(mediaKind), mediaKindFromRawValue).value_or(MediaKind::image),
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
        .captureSource =
            row.isNull(captureSource) ? std::nullopt : texts.captureSource(row.bytes(captureSource)),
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
    const auto charAt = [&](qsizetype i) { return relativePath.at(i).unicode(); };
    switch (joiningOf(relativePath.size(), charAt)) {
    case Joining::refused:
        return {};
    case Joining::plain:
        if (isPlainFolder(root))
            return joinedExactly(root, relativePath.size(), charAt);
        break;
    case Joining::cleaned:
        break;
    }
    return QDir::cleanPath(root + QLatin1Char('/') + relativePath);
}

QString StoredImageRow::joinStoredPath(const QString& root, QByteArrayView relativePath)
{
    // Rows come here only for posters and for paths not split in place: both rare.
    return joinStoredPath(root, QString::fromUtf8(relativePath));
}

} // namespace tessary
