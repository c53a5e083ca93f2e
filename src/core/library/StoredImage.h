#pragma once

#include "core/ai/AnalysisResult.h"
#include "core/capture/CaptureSource.h"
#include "core/common/Timestamp.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tessary {

// One library item (an image capture or a screen recording) as the store hands it out. The identity
// fields are fixed when the value is made; the public fields may be changed on a copy, which the
// store never sees unless the caller writes them back through a store operation.
class StoredImage {
public:
    StoredImage(QString id, QString url, qint64 width, qint64 height, Timestamp createdAt, QString revisionID,
                QString title, bool favorite, QString ocrText, QString ocrState,
                std::optional<QString> ocrError);

    // Upper-case UUID text of the item.
    const QString& id() const { return m_id; }
    // Absolute path of the active revision's file.
    const QString& url() const { return m_url; }
    qint64 width() const { return m_width; }
    qint64 height() const { return m_height; }
    Timestamp createdAt() const { return m_createdAt; }
    // Upper-case UUID text of the active revision.
    const QString& revisionID() const { return m_revisionID; }
    const QString& title() const { return m_title; }
    bool favorite() const { return m_favorite; }
    // Empty while nothing was recognised.
    const QString& ocrText() const { return m_ocrText; }
    // "queued", "complete" or "failed".
    const QString& ocrState() const { return m_ocrState; }
    const std::optional<QString>& ocrError() const { return m_ocrError; }

    QStringList tags;
    QString category = QStringLiteral("Other");
    std::optional<Timestamp> trashedAt;
    // "image" or "video".
    QString mediaKind = QStringLiteral("image");
    // Recordings only: length in seconds and movie file size in bytes.
    std::optional<double> duration;
    std::optional<qint64> byteSize;
    bool systemAudio = false;
    bool microphone = false;
    // Why a recording ended early or how it was recovered.
    std::optional<QString> interruption;
    // Absolute path of a recording's poster image.
    std::optional<QString> posterURL;
    // Empty while there is no AI description.
    QString aiSummary;
    std::optional<QString> aiProvider;
    std::optional<QString> aiModel;
    std::optional<Timestamp> aiDate;
    std::optional<QString> sourceURL;
    std::optional<CaptureSource> captureSource;
    std::optional<AnalysisResult> analysis;
    QString notes;

private:
    QString m_id;
    QString m_url;
    qint64 m_width;
    qint64 m_height;
    Timestamp m_createdAt;
    QString m_revisionID;
    QString m_title;
    bool m_favorite;
    QString m_ocrText;
    QString m_ocrState;
    std::optional<QString> m_ocrError;
};

} // namespace tessary
