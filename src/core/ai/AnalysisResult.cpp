/*
 * Turns a description into JSON and back, checks its content and adds its source app to a
 * capture's applications. Decoding and checking are separate steps: fromJson looks at presence and
 * types, so a decoded record can still break a limit until validated() has run passes() over it.
 * The helpers in the second unnamed namespace each test one kind of limit and keep no state. The
 * methods are const or static, so the record they are called on stays as it was.
 */
#include "core/ai/AnalysisResult.h"

#include "core/ai/AnalysisError.h"
#include "core/ai/UrlComponents.h"
#include "core/common/Graphemes.h"
#include "core/common/JsonFields.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>

namespace tessary {

QJsonObject AnalysisResult::toJson() const
{
    // The keys fromJson insists on go in unconditionally; an empty list is written as [], because
    // leaving it out would make the stored text unreadable later.
    QJsonObject object{
        {QStringLiteral("schema_version"), schemaVersion},
        {QStringLiteral("title"), title},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("category"), screenshotCategoryRawValue(category)},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
        {QStringLiteral("entities"), QJsonArray::fromStringList(entities)},
        {QStringLiteral("uncertainties"), QJsonArray::fromStringList(uncertainties)},
    };
    if (fileName)
        object.insert(QStringLiteral("file_name"), *fileName);
    if (sourceApp)
        object.insert(QStringLiteral("source_app"), *sourceApp);
    if (sourceURL)
        object.insert(QStringLiteral("source_url"), *sourceURL);
    if (metadata) {
        QJsonArray fields;
        for (const AnalysisMetadataField& field : *metadata)
            fields.append(field.toJson());
        object.insert(QStringLiteral("metadata"), fields);
    }
    return object;
}

std::optional<AnalysisResult> AnalysisResult::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    // A missing key gives an undefined QJsonValue, which fails isString() just as a wrong type
    // does, so one test covers both.
    const auto schemaVersion = JsonFields::integer(object.value(u"schema_version"));
    const QJsonValue title = object.value(u"title");
    const QJsonValue summary = object.value(u"summary");
    const QJsonValue categoryValue = object.value(u"category");
    if (!schemaVersion || !title.isString() || !summary.isString() || !categoryValue.isString())
        return std::nullopt;
    const auto category = screenshotCategoryFromRawValue(categoryValue.toString());
    auto tags = JsonFields::strings(object.value(u"tags"));
    auto entities = JsonFields::strings(object.value(u"entities"));
    auto uncertainties = JsonFields::strings(object.value(u"uncertainties"));
    // These hold an optional inside an optional: the outer one is empty for a value of the wrong
    // type, the inner one for absent text. The test below looks at the outer one, so a missing
    // file name passes and a numeric one refuses the whole record.
    auto fileName = JsonFields::optionalString(object.value(u"file_name"));
    auto sourceApp = JsonFields::optionalString(object.value(u"source_app"));
    auto sourceURL = JsonFields::optionalString(object.value(u"source_url"));
    if (!category || !tags || !entities || !uncertainties || !fileName || !sourceApp || !sourceURL)
        return std::nullopt;

    std::optional<QList<AnalysisMetadataField>> metadata;
    const QJsonValue metadataValue = object.value(u"metadata");
    if (!metadataValue.isUndefined() && !metadataValue.isNull()) {
        if (!metadataValue.isArray())
            return std::nullopt;
        // Engaged before the loop, so an empty array becomes an empty list and stays distinct from
        // no metadata at all.
        metadata.emplace();
        for (const QJsonValue& element : metadataValue.toArray()) {
            // One bad element refuses the whole description; nothing is dropped silently.
            std::optional<AnalysisMetadataField> field = AnalysisMetadataField::fromJson(element);
            if (!field)
                return std::nullopt;
            metadata->append(std::move(*field));
        }
    }

    // The values are matched to the members by position, so this order must follow the declaration
    // in the header. Neighbours such as tags and entities share a type, and swapping them would
    // still compile.
    return AnalysisResult{
        *schemaVersion,        title.toString(),      summary.toString(),        *category,
        std::move(*tags),      std::move(*entities),  std::move(*uncertainties), std::move(*fileName),
        std::move(*sourceApp), std::move(*sourceURL), std::move(metadata)};
}

QList<SourceApplication> AnalysisResult::mergingSourceApp(const QList<SourceApplication>& applications) const
{
    QList<SourceApplication> merged = applications;
    if (sourceApp) {
        // Case-blind but accent-aware, in the user's locale; the C locale of a bare shell gets American
        // English, as the name order does.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator collator(locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // With "Notes" listed, a description naming "notes" adds nothing, while "Café" is added
        // beside a listed "Cafe".
        const bool named =
            std::any_of(merged.cbegin(), merged.cend(), [&](const SourceApplication& application) {
                return collator.compare(application.name, *sourceApp) == 0;
            });
        if (!named)
            merged.append(SourceApplication{*sourceApp, std::nullopt});
    }
    return SourceApplication::uniqueSorted(merged);
}

namespace {

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Tells whether text has between least and most user-perceived characters, counting them only when
// the UTF-16 length cannot settle it. For most = 120, 100 units pass at once; 130 units must be
// counted and pass if they form 115 characters. The early true holds for a least of 0 or 1, the
// values used here: with 2, a letter and its combining accent would pass as two units though they
// are one character.
bool lengthWithin(const QString& text, qsizetype least, qsizetype most)
{
    // Counting stops being needed once the UTF-16 length shows the answer: a cluster is at least one unit.
    if (text.size() < least)
        return false;
    if (text.size() <= most)
        return true;
    const qsizetype length = Graphemes::count(text);
    return length >= least && length <= most;
}

// An empty list passes, but an empty item in it does not.
bool elementsWithin(const QStringList& texts, qsizetype most)
{
    return std::all_of(texts.cbegin(), texts.cend(),
                       [most](const QString& text) { return lengthWithin(text, 1, most); });
}

bool isWebAddress(const QString& text)
{
    if (!lengthWithin(text, 0, 2048))
        return false;
    // A host is required and a user or password part is refused. The scheme is compared in lower
    // case, so "HTTPS" passes and "ftp" does not.
    const std::optional<UrlComponents> url = UrlComponents::parse(text);
    if (!url || !url->scheme || !url->host || url->host->isEmpty() || url->user || url->password)
        return false;
    const QString scheme = url->scheme->toLower();
    return scheme == u"https" || scheme == u"http";
}

bool passes(const AnalysisResult& result)
{
    if (result.schemaVersion != 1)
        return false;
    if (!lengthWithin(result.title, 1, 120) || isBlank(result.title))
        return false;
    if (!lengthWithin(result.summary, 1, 1200) || isBlank(result.summary))
        return false;
    // List sizes come before item lengths, so an overlong list is refused without measuring what
    // is in it.
    if (result.tags.size() > 12 || result.entities.size() > 20 || result.uncertainties.size() > 10)
        return false;
    if (!elementsWithin(result.tags, 200) || !elementsWithin(result.entities, 200) ||
        !elementsWithin(result.uncertainties, 200))
        return false;
    // The blank test already refuses empty text, which is why the lower bound can be 0.
    if (result.fileName && (isBlank(*result.fileName) || !lengthWithin(*result.fileName, 0, 180)))
        return false;
    if (result.sourceApp && (isBlank(*result.sourceApp) || !lengthWithin(*result.sourceApp, 0, 200)))
        return false;
    // Absent metadata is treated as an empty list, so the key comparison further down sees 0 and 0
    // and holds.
    const QList<AnalysisMetadataField> fields = result.metadata.value_or(QList<AnalysisMetadataField>{});
    if (fields.size() > 20)
        return false;
    QSet<QString> keys;
    for (const AnalysisMetadataField& field : fields) {
        if (isBlank(field.key) || !lengthWithin(field.key, 0, 80) || isBlank(field.value) ||
            !lengthWithin(field.value, 0, 1000))
            return false;
        // QString::toLower is Unicode's default mapping, the same in every locale.
        keys.insert(field.key.trimmed().toLower());
    }
    // The set drops repeats, so fewer keys than fields means two keys were equal once trimmed and
    // lower-cased: "Language" and " language" leave 1 key for 2 fields, and the record is refused.
    if (keys.size() != fields.size())
        return false;
    return !result.sourceURL || isWebAddress(*result.sourceURL);
}

} // namespace

AnalysisResult AnalysisResult::validated() const
{
    if (!passes(*this))
        throw AnalysisError(AnalysisErrorCode::invalidResult);
    return *this;
}

} // namespace tessary
