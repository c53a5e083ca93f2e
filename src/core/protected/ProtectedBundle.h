#pragma once

#include "core/protected/ProtectedScreenshot.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QUuid>
#include <optional>

namespace tessary {

// The whole record of one protected item as it is sealed into its file in Items: the metadata, where its
// pixels are, and its place in the item's history.
struct ProtectedBundle {
    ProtectedScreenshot metadata{};
    // The encoded full image and thumbnail of the older layout; empty in the current one.
    QByteArray image{};
    QByteArray thumbnail{};
    // Current layout: the pixels live in the sealed asset files named by it. Absent: the inline bytes are
    // the pixels.
    std::optional<QUuid> assetID{};
    // New at every rewrite.
    QUuid revisionID{};
    // The revision this one replaced; absent for a new item.
    std::optional<QUuid> parentRevisionID{};
    // 0 for a new item, one more at every rewrite.
    qint64 generation = 0;

    QJsonObject toJson() const;
    QByteArray toJsonText() const;
    // "metadata", "image", "thumbnail", "revisionID" and "generation" are required; any wrong type, UUID,
    // Base64 text or metadata fails the whole record.
    static std::optional<ProtectedBundle> fromJson(const QJsonObject& object);
    static std::optional<ProtectedBundle> fromJsonText(QByteArrayView text);

    friend bool operator==(const ProtectedBundle&, const ProtectedBundle&) = default;
};

} // namespace tessary
