#pragma once

#include "core/capture/CaptureSource.h"
#include "core/common/Timestamp.h"
#include "core/library/ImportSourceVersion.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tessary {

// One image for the store to keep: its encoded bytes, stored unchanged, and what is known about it.
// Every field has an initialiser, so a designated initialiser may leave any of them out.
struct ImageIngest {
    QByteArray data{};
    // Kept as the stored file's extension (lower-cased) when it is an image kind the library keeps;
    // "png" otherwise.
    QString fileExtension{};
    // Also decides the Originals/YYYY/MM folder, in local time.
    Timestamp capturedAt{};
    // The imported file version the image comes from; one already stored is not stored again.
    std::optional<ImportSourceVersion> source{};
    // "Screenshot " and the capture time when absent.
    std::optional<QString> title{};
    std::optional<QString> sourceURL{};
    std::optional<CaptureSource> captureSource{};
};

} // namespace tessary
