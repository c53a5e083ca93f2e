/*
 * Converts the metadata of one protected item to JSON and back, compares two such records, and
 * works out which applications an item is attributed to. Reading goes in stages, first the
 * required keys, then the optional texts, then the two nested records, and gives up at the first
 * stage that fails. The nested records bring their own JSON forms and equality. Texts are compared
 * through sameText(), which lets differently composed spellings count as equal.
 */
#include "core/protected/ProtectedScreenshot.h"

#include "core/common/JsonFields.h"
#include "core/protected/ProtectedJsonFields.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

namespace tessary {
namespace {

// True for empty text as well. sameText() uses it to avoid normalizing, since two different ASCII
// texts are never canonically equivalent.
bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Unicode text equality: canonically equivalent spellings ("é" composed or as "e" and a combining accent)
// are the same text.
bool sameText(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    // Both sides must be ASCII for this shortcut: the Kelvin sign U+212A normalizes to the plain
    // letter K, so an ASCII text can equal one that is not.
    if (isAscii(a) && isAscii(b))
        return false;
    // For example, U+00E9 and the pair U+0065 U+0301 differ in length and fail the first test, but
    // both become U+00E9 here.
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Both are present or both absent by now, so testing one is enough; two absent values are
    // equal.
    return !a || sameText(*a, *b);
}

bool sameTexts(const QStringList& a, const QStringList& b)
{
    // The size test must come first, because std::equal reads as many elements from b as a has.
    // Order counts: the same tags in another order are a different list.
    return a.size() == b.size() &&
           std::equal(a.cbegin(), a.cend(), b.cbegin(),
                      [](const QString& x, const QString& y) { return sameText(x, y); });
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    // Empty text is still written, so it stays distinct from an absent value in the record.
    if (value)
        object.insert(key, *value);
}

} // namespace

QList<SourceApplication> ProtectedScreenshot::sourceApplications() const
{
    QList<SourceApplication> recorded;
    if (captureSource)
        recorded = captureSource->applications();
    if (!analysis)
        return recorded;
    // Also reached without a capture source; the merge then starts from an empty list.
    return analysis->mergingSourceApp(recorded);
}

QJsonObject ProtectedScreenshot::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), ProtectedJsonFields::uuid(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("createdAt"), ProtectedJsonFields::date(createdAt)},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
        {QStringLiteral("favorite"), favorite},
        {QStringLiteral("ocrText"), ocrText},
        {QStringLiteral("ocrState"), ocrState},
    };
    // QJsonObject keeps its keys sorted, so the order of these inserts does not affect the
    // resulting text.
    if (analysis)
        object.insert(QStringLiteral("analysis"), analysis->toJson());
    insertOptional(object, QStringLiteral("aiProvider"), aiProvider);
    insertOptional(object, QStringLiteral("aiModel"), aiModel);
    insertOptional(object, QStringLiteral("sourceURL"), sourceURL);
    insertOptional(object, QStringLiteral("category"), category);
    if (captureSource)
        object.insert(QStringLiteral("captureSource"), captureSource->toJson());
    insertOptional(object, QStringLiteral("notes"), notes);
    return object;
}

QByteArray ProtectedScreenshot::toJsonText() const
{
    return JsonFields::compactText(toJson());
}

std::optional<ProtectedScreenshot> ProtectedScreenshot::fromJson(const QJsonObject& object)
{
    const std::optional<QUuid> id = ProtectedJsonFields::readUuid(object.value(u"id"));
    // Kept as a raw value until its type is tested: toString() answers empty text and toBool()
    // false for a wrong type, which would hide a damaged record.
    const QJsonValue title = object.value(u"title");
    const std::optional<Timestamp> createdAt = ProtectedJsonFields::readDate(object.value(u"createdAt"));
    const std::optional<qint64> width = JsonFields::integer(object.value(u"width"));
    const std::optional<qint64> height = JsonFields::integer(object.value(u"height"));
    std::optional<QStringList> tags = JsonFields::strings(object.value(u"tags"));
    const QJsonValue favorite = object.value(u"favorite");
    const QJsonValue ocrText = object.value(u"ocrText");
    const QJsonValue ocrState = object.value(u"ocrState");
    if (!id || !title.isString() || !createdAt || !width || !height || !tags || !favorite.isBool() ||
        !ocrText.isString() || !ocrState.isString())
        return std::nullopt;

    std::optional<std::optional<QString>> aiProvider =
        JsonFields::optionalString(object.value(u"aiProvider"));
    std::optional<std::optional<QString>> aiModel = JsonFields::optionalString(object.value(u"aiModel"));
    std::optional<std::optional<QString>> sourceURL = JsonFields::optionalString(object.value(u"sourceURL"));
    std::optional<std::optional<QString>> category = JsonFields::optionalString(object.value(u"category"));
    std::optional<std::optional<QString>> notes = JsonFields::optionalString(object.value(u"notes"));
    // Only the outer optionals are tested, as they tell whether a value was acceptable; an empty
    // inner one is a legitimate absence.
    if (!aiProvider || !aiModel || !sourceURL || !category || !notes)
        return std::nullopt;

    std::optional<AnalysisResult> analysis;
    const QJsonValue analysisValue = object.value(u"analysis");
    // Absence is settled before decoding because fromJson() also answers with an empty optional
    // when it fails. An empty result inside this branch therefore means a damaged record and not a
    // missing analysis.
    if (!analysisValue.isUndefined() && !analysisValue.isNull()) {
        analysis = AnalysisResult::fromJson(analysisValue);
        if (!analysis)
            return std::nullopt;
    }
    std::optional<CaptureSource> captureSource;
    const QJsonValue captureSourceValue = object.value(u"captureSource");
    // The same order as for the analysis, for the same reason.
    if (!captureSourceValue.isUndefined() && !captureSourceValue.isNull()) {
        captureSource = CaptureSource::fromJson(captureSourceValue);
        if (!captureSource)
            return std::nullopt;
    }

    // Designated initializers must follow the order in which the struct declares its fields, so a
    // new field takes the same place in both.
    return ProtectedScreenshot{
        .id = *id,
        .title = title.toString(),
        .createdAt = *createdAt,
        .width = *width,
        .height = *height,
        .tags = std::move(*tags),
        .favorite = favorite.toBool(),
        .ocrText = ocrText.toString(),
        .ocrState = ocrState.toString(),
        .analysis = std::move(analysis),
        .aiProvider = std::move(*aiProvider),
        .aiModel = std::move(*aiModel),
        .sourceURL = std::move(*sourceURL),
        .category = std::move(*category),
        .captureSource = std::move(captureSource),
        .notes = std::move(*notes),
    };
}

std::optional<ProtectedScreenshot> ProtectedScreenshot::fromJsonText(QByteArrayView text)
{
    return decodeJsonText<ProtectedScreenshot>(text);
}

// Written out by hand because a defaulted comparison would compare texts by their exact code
// units. A field added to the struct must be added here too, or a difference in it goes unnoticed;
// the defaulted equality of ProtectedBundle relies on this operator for its metadata.
bool operator==(const ProtectedScreenshot& a, const ProtectedScreenshot& b)
{
    return a.id == b.id && sameText(a.title, b.title) && a.createdAt == b.createdAt && a.width == b.width &&
           a.height == b.height && sameTexts(a.tags, b.tags) && a.favorite == b.favorite &&
           sameText(a.ocrText, b.ocrText) && sameText(a.ocrState, b.ocrState) && a.analysis == b.analysis &&
           sameText(a.aiProvider, b.aiProvider) && sameText(a.aiModel, b.aiModel) &&
           sameText(a.sourceURL, b.sourceURL) && sameText(a.category, b.category) &&
           a.captureSource == b.captureSource && sameText(a.notes, b.notes);
}

} // namespace tessary
