#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// Identity of one version of an imported file, so the same version is never stored twice.
struct ImportSourceVersion {
    // A watched folder's identity text, or "chrome-webpages" for browser page captures.
    QString folderIdentity;
    // The file within that source; for a page capture the request's upper-case UUID.
    QString fileIdentity;
    // The file's version text; "1" for a page capture.
    QString version;

    QJsonObject toJson() const;
    // All three keys are required strings.
    static std::optional<ImportSourceVersion> fromJson(const QJsonValue& value);

    friend bool operator==(const ImportSourceVersion&, const ImportSourceVersion&) = default;
};

} // namespace tessary
