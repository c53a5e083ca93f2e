#pragma once

#include "core/ai/AnalysisResult.h"
#include "core/capture/CaptureSource.h"
#include "core/common/FilePath.h"
#include "core/common/SharedOptional.h"
#include "core/common/Timestamp.h"
#include "core/common/UuidText.h"
#include "core/library/MediaKind.h"
#include "core/library/OCRState.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tessary {

// One library item (an image capture or a screen recording) as the store hands it out. Fields may be
// changed on a copy, which the store never sees unless the caller writes them back through a store
// operation. Every field has an initialiser, so a designated initialiser may leave any of them out.
struct StoredImage {
    // Upper-case UUID text of the item.
    QString id{};
    // Absolute path of the active revision's file.
    FilePath url{};
    qint64 width = 0;
    qint64 height = 0;
    Timestamp createdAt{};
    // Upper-case UUID text of the active revision.
    UuidText revisionID{};
    QString title{};
    bool favorite = false;
    // Empty while nothing was recognised.
    QString ocrText{};
    OCRState ocrState = OCRState::queued;
    std::optional<QString> ocrError{};
    QStringList tags{};
    QString category = QStringLiteral("Other");
    std::optional<Timestamp> trashedAt{};
    MediaKind mediaKind = MediaKind::image;
    // Recordings only: length in seconds and movie file size in bytes.
    std::optional<double> duration{};
    std::optional<qint64> byteSize{};
    bool systemAudio = false;
    bool microphone = false;
    // Why a recording ended early or how it was recovered.
    std::optional<QString> interruption{};
    // Absolute path of a recording's poster image.
    std::optional<QString> posterURL{};
    // Empty while there is no AI description.
    QString aiSummary{};
    std::optional<QString> aiProvider{};
    std::optional<QString> aiModel{};
    std::optional<Timestamp> aiDate{};
    std::optional<QString> sourceURL{};
    std::optional<CaptureSource> captureSource{};
    // Shared by the copies of the item: a description is large and rarely changes.
    SharedOptional<AnalysisResult> analysis{};
    QString notes{};
};

} // namespace tessary
