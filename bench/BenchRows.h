#pragma once

#include "core/common/Timestamp.h"
#include "core/common/Uuid.h"
#include "core/library/IngestManifest.h"

#include <QString>

namespace tessary::bench {

// The record of the index-th synthetic capture of a benchmark library: a 1440 × 900 PNG in
// Originals/2024/<month>/, a minute after the one before; the digest is left to the caller when its
// file's bytes matter.
inline IngestManifest benchManifest(int index)
{
    IngestManifest manifest;
    manifest.id = Uuid::newText();
    manifest.revisionID = Uuid::newText();
    manifest.relativePath =
        QStringLiteral("Originals/2024/%1/").arg(index % 12 + 1, 2, 10, QLatin1Char('0')) + manifest.id +
        QStringLiteral(".png");
    manifest.sha256 = QString(64, QLatin1Char('0'));
    manifest.width = 1440;
    manifest.height = 900;
    manifest.createdAt = Timestamp::fromUnixSeconds(1700000000 + index * 60.0);
    return manifest;
}

} // namespace tessary::bench
