#pragma once

#include "core/editing/VideoEditRecipe.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// The journal of one video edit being saved, written once its movie is exported and kept in Staging
// until the new revision is committed.
struct VideoEditManifest {
    // Canonical upper-case UUID texts.
    QString screenshotID;
    // The revision the edit was made on; becomes the new revision's parent.
    QString baseRevisionID;
    // The new revision; names the journal, the staged movie, the final movie and its poster.
    QString revisionID;
    // SHA-256 of the exported movie's bytes, lower-case hexadecimal.
    QString sha256;
    VideoEditRecipe recipe;

    // Compact JSON object with its five keys in field order.
    QByteArray toJsonText() const;
    // All five keys are required; a missing or mistyped one makes the whole journal unreadable.
    static std::optional<VideoEditManifest> fromJson(const QJsonValue& value);
    static std::optional<VideoEditManifest> fromJsonText(QByteArrayView text);

    // Staging/<revisionID>.video-edit.json
    static constexpr const char* kJournalSuffix = ".video-edit.json";
};

} // namespace tessary
