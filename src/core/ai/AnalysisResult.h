#pragma once

#include "core/ai/AnalysisMetadataField.h"
#include "core/ai/ScreenshotCategory.h"
#include "core/capture/SourceApplication.h"
#include "core/common/JsonFields.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QJsonValue;

namespace tessary {

// The structured AI description of a screenshot. Its JSON form is stored whole in the library and
// read there with SQLite's JSON functions, so the keys and their types must not change.
struct AnalysisResult {
    qint64 schemaVersion = 1;
    QString title;
    QString summary;
    ScreenshotCategory category = ScreenshotCategory::other;
    QStringList tags;
    QStringList entities;
    QStringList uncertainties;
    std::optional<QString> fileName;
    std::optional<QString> sourceApp;
    std::optional<QString> sourceURL;
    std::optional<QList<AnalysisMetadataField>> metadata;

    // Absent optional fields are left out, never written as null; an empty metadata list is kept.
    QJsonObject toJson() const;
    QByteArray toJsonText() const { return JsonFields::compactText(toJson()); }
    // The seven required keys must be present with their types; the optional ones may be missing or
    // null. Unknown keys are ignored. Decoding does not check the content; see the AI engine's check.
    static std::optional<AnalysisResult> fromJson(const QJsonValue& value);
    static std::optional<AnalysisResult> fromJsonText(QByteArrayView text)
    {
        return decodeJsonText<AnalysisResult>(text);
    }

    // The applications of a capture source together with the one the description names: that name is
    // added, without a bundle identifier, when no listed application bears it (case ignored, in the
    // user's locale). The result is always in canonical form (SourceApplication::uniqueSorted).
    QList<SourceApplication> mergingSourceApp(const QList<SourceApplication>& applications) const;

    // The one gate a description passes before it is used or stored: this record, unchanged, when every
    // limit holds; AnalysisError(invalidResult) otherwise, without saying which. Lengths count user-perceived
    // characters of the text as written; only the blank tests look at it trimmed.
    AnalysisResult validated() const;

    friend bool operator==(const AnalysisResult&, const AnalysisResult&) = default;
};

} // namespace tessary
