#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// One additional fact of an AI description, stored as {"key": ..., "value": ...}.
struct AnalysisMetadataField {
    QString key;
    QString value;

    QJsonObject toJson() const;
    // Both keys are required strings.
    static std::optional<AnalysisMetadataField> fromJson(const QJsonValue& json);

    friend bool operator==(const AnalysisMetadataField&, const AnalysisMetadataField&) = default;
};

} // namespace tessary
