#pragma once

#include "core/capture/CaptureSource.h"
#include "core/common/JsonFields.h"
#include "core/common/Timestamp.h"
#include "core/library/ImportSourceVersion.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// The journal of one ingest, Staging/<id>.json: written before any pixel, removed once the ingest is
// complete, and read back by recovery.
struct IngestManifest {
    // Canonical upper-case UUID texts. `id` names the new item, the journal and the staged pixels.
    QString id;
    QString revisionID;
    // Destination under the library root, Originals/YYYY/MM/<id>.<ext>.
    QString relativePath;
    // SHA-256 of the image bytes, lower-case hexadecimal.
    QString sha256;
    qint64 width = 0;
    qint64 height = 0;
    Timestamp createdAt;
    std::optional<ImportSourceVersion> source;
    std::optional<QString> title;
    std::optional<QString> sourceURL;
    std::optional<CaptureSource> captureSource;

    // Dates are seconds since 2001-01-01 UTC; absent optionals are left out.
    QJsonObject toJson() const;
    QByteArray toJsonText() const { return JsonFields::compactText(toJson()); }
    // The seven required keys must be present with the right types; an optional key that is missing
    // or null reads as absent, one of the wrong type fails the whole journal.
    static std::optional<IngestManifest> fromJson(const QJsonValue& value);
    static std::optional<IngestManifest> fromJsonText(QByteArrayView text)
    {
        return decodeJsonText<IngestManifest>(text);
    }

    friend bool operator==(const IngestManifest&, const IngestManifest&) = default;
};

} // namespace tessary
