#pragma once

#include "core/common/Timestamp.h"
#include "platform/common/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace tessary {

// manifest.json of a backup folder: every file of the backup but itself, with its digest.
struct BackupManifest {
    struct File {
        // Relative to the backup folder, with "/" separators.
        QString path;
        // 64 lower-case hexadecimal digits.
        QString sha256;

        friend bool operator==(const File&, const File&) = default;
    };

    static constexpr qint64 kVersion = 1;
    // The library's database, at the top of the backup folder.
    static inline const QString kDatabaseName = QStringLiteral("library.sqlite");

    qint64 version = kVersion;
    Timestamp createdAt;
    // Revisions, then posters, then "library.sqlite" last, as the writer lists them.
    QList<File> files;

    // Compact JSON; the date as seconds since 2001-01-01 UTC.
    QByteArray toJson() const;
    // Every key is required, others are ignored; any key order and standard escapes are accepted.
    // Throws BackupManifestDecodingError. The version is not checked here.
    static BackupManifest fromJson(QByteArrayView json);

    friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};

// manifest.json is not JSON, or a key is missing or of the wrong type.
class BackupManifestDecodingError : public Error {
public:
    BackupManifestDecodingError();
};

} // namespace tessary
