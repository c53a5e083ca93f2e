#pragma once

#include "core/ai/AnalysisResult.h"
#include "core/capture/CaptureSource.h"
#include "core/capture/SourceApplication.h"
#include "core/common/SharedOptional.h"
#include "core/common/Timestamp.h"
#include "core/common/UuidText.h"
#include "core/library/MediaKind.h"
#include "core/library/OCRState.h"
#include "core/library/StoredImage.h"
#include "core/library/search/LibrarySearchSort.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace tessary {

// One library entry as the interface shows it: a capture from the store, an item of the unlocked
// Protected library mapped into this form, or one of the built-in samples. A plain value: a changed
// copy reaches the library only when it is handed back to the model. Items are told apart by id.
struct LibraryItem {
    // Upper-case UUID text of the capture.
    QString id{};
    QString title{};
    // Absolute path of the active revision's file; nothing for samples and Protected items.
    std::optional<FilePath> url{};
    Timestamp createdAt{};
    qint64 width = 0;
    qint64 height = 0;
    // 0 to 5 for a sample, whose picture is drawn from this and its text; nothing for real items.
    std::optional<int> fixtureStyle{};
    QString category{};
    // The recognised text; a sample's visible text.
    QString text{};
    QString ocrStatus{};
    bool favorite = false;
    // Upper-case UUID text of the active revision; nothing for samples and Protected items.
    UuidText revisionID{};
    QStringList tags{};
    std::optional<Timestamp> trashedAt{};
    MediaKind mediaKind = MediaKind::image;
    // Seconds; recordings only. The texts most captures lack (recordings', AI descriptions', web
    // pages') are shared optionals: one pointer each where they are absent.
    std::optional<double> duration{};
    SharedOptional<QString> posterURL{};
    bool systemAudio = false;
    bool microphone = false;
    // Why a recording ended without the user stopping it.
    SharedOptional<QString> interruption{};
    // Empty when there is no AI description.
    QString aiSummary{};
    SharedOptional<QString> aiProvider{};
    SharedOptional<QString> aiModel{};
    SharedOptional<QString> sourceURL{};
    // Inline: nearly every capture the program makes has one.
    std::optional<CaptureSource> captureSource{};
    // Shared by the copies of the item: a description is large and rarely changes.
    SharedOptional<AnalysisResult> analysis{};
    QString notes{};

    // Every field alike; lists and lookups tell items apart by id alone.
    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;

    bool isVideo() const { return mediaKind == MediaKind::video; }
    bool isFixture() const { return fixtureStyle.has_value(); }
    // The capture source's applications as stored; with an AI description, merged with the application
    // it names and put in canonical order.
    QList<SourceApplication> sourceApplications() const;

    // The item of a capture the store returned. The stored byte size and AI date are not carried.
    static LibraryItem fromStoredImage(const StoredImage& image);
    // The one-line state of text recognition as the interface words it.
    static QString ocrStatusText(OCRState state, const QString& ocrText,
                                 const std::optional<QString>& ocrError);

    // The six samples shown while samples are switched on, made at first use and the same ever after.
    static const QList<LibraryItem>& samples();

    // The items plus the stored images not already among them (by id; a present item is kept as it is),
    // in library order.
    static QList<LibraryItem> merging(std::span<const StoredImage> images, QList<LibraryItem> items);

    // Library order: newest first, equal dates by id text ascending.
    static bool libraryOrder(const LibraryItem& a, const LibraryItem& b);
    // The order of a sort setting: oldest first ascends by date, the others descend; equal dates by id
    // text ascending.
    static bool dateOrder(LibrarySearchSort sort, const LibraryItem& a, const LibraryItem& b);
};

} // namespace tessary
