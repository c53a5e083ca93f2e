#include "core/ai/AnalysisResult.h"

#include "core/common/JsonFields.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

#include <QJsonArray>
#include <QJsonValue>

namespace tessary {

QJsonObject AnalysisResult::toJson() const
{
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
        metadata.emplace();
        for (const QJsonValue& element : metadataValue.toArray()) {
            std::optional<AnalysisMetadataField> field = AnalysisMetadataField::fromJson(element);
            if (!field)
                return std::nullopt;
            metadata->append(std::move(*field));
        }
    }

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
        const bool named =
            std::any_of(merged.cbegin(), merged.cend(), [&](const SourceApplication& application) {
                return collator.compare(application.name, *sourceApp) == 0;
            });
        if (!named)
            merged.append(SourceApplication{*sourceApp, std::nullopt});
    }
    return SourceApplication::uniqueSorted(merged);
}

} // namespace tessary
