#pragma once

#include "core/ai/AnalysisResult.h"
#include "core/capture/CaptureSource.h"
#include "core/capture/SourceApplication.h"
#include "core/common/Timestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace tessary {

// The metadata of one protected capture, as the session lists, filters and shows it. A plain value; its
// JSON form is part of every sealed item record.
struct ProtectedScreenshot {
    QUuid id{};
    QString title{};
    Timestamp createdAt{};
    qint64 width = 0;
    qint64 height = 0;
    QStringList tags{};
    bool favorite = false;
    QString ocrText{};
    // "queued", then "complete" or "failed"; loading an item checks the value, the record does not.
    QString ocrState{};
    std::optional<AnalysisResult> analysis{};
    std::optional<QString> aiProvider{};
    std::optional<QString> aiModel{};
    std::optional<QString> sourceURL{};
    // A category's display name.
    std::optional<QString> category{};
    std::optional<CaptureSource> captureSource{};
    std::optional<QString> notes{};

    // The applications the item is attributed to: those recorded at capture exactly as stored, or, with
    // an AI description, those merged with the application it names, unique and sorted.
    QList<SourceApplication> sourceApplications() const;

    // Whether every whitespace-separated term of query matches; a blank query matches every item.
    bool matches(QStringView query) const;
    // Whether every term matches; no terms match every item.
    bool matchesAllTerms(const QStringList& terms) const;
    // Whether term occurs in one of the searched texts, ignoring case and diacritics, with canonically
    // equivalent forms equal and no locale's rules. The category, OCR state, provider, model, dates and
    // size are never searched.
    bool matchesTerm(QStringView term) const;

    // Optional values left out when absent.
    QJsonObject toJson() const;
    QByteArray toJsonText() const;
    // The nine required keys must be present with their types; optional ones may be missing or null;
    // unknown keys are ignored. Any wrong type, UUID or nested record fails the whole record.
    static std::optional<ProtectedScreenshot> fromJson(const QJsonObject& object);
    static std::optional<ProtectedScreenshot> fromJsonText(QByteArrayView text);

    // Every field equal; texts compare as Unicode text, so canonically equivalent forms are equal; an
    // absent value equals only an absent one (never empty text).
    friend bool operator==(const ProtectedScreenshot& a, const ProtectedScreenshot& b);
};

} // namespace tessary
