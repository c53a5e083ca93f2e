#pragma once

#include "core/editing/ImageEditRecipe.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// The journal of one image edit being saved, kept in Staging until the new revision is committed.
struct EditManifest {
    // Canonical upper-case UUID texts.
    QString screenshotID;
    // The revision the edit was made on; becomes the new revision's parent.
    QString baseRevisionID;
    // The new revision; names the journal, the staged pixels and the final file.
    QString revisionID;
    // SHA-256 of the rendered PNG bytes, lower-case hexadecimal.
    QString sha256;
    // Pixel size of the rendered PNG, as decoded.
    qint64 width = 0;
    qint64 height = 0;
    ImageEditRecipe recipe;

    // Compact JSON object with its seven keys in field order.
    QByteArray toJsonText() const;
    // All seven keys are required; a missing or mistyped one makes the whole journal unreadable.
    static std::optional<EditManifest> fromJson(const QJsonValue& value);
    static std::optional<EditManifest> fromJsonText(QByteArrayView text);
};

} // namespace tessary
