#pragma once

#include "core/bridge/WebpageCaptureRequest.h"
#include "core/common/JsonFields.h"
#include "core/common/Timestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

class QJsonValue;

namespace tessary {

// One recording while it is staged in the library: its journal Staging/<id>.recording.json lets a later
// run finish a recording that was cut short. Only the image store makes one.
struct RecordingSession {
    // Canonical upper-case UUID texts. `id` names the journal, the staged and final movie and the poster.
    QString id;
    QString revisionID;
    Timestamp createdAt;
    // Asked for when made; what the movie really holds once the recording has ended.
    bool systemAudio = false;
    bool microphone = false;
    // Why the recording ended other than by the user's stop.
    std::optional<QString> interruption;
    // The staged movie, <library root>/Staging/<id>.mp4, where the writer writes.
    QUrl url;
    std::optional<WebpageCaptureRequest> webpage;

    // The movie and the poster once committed, relative to the library root.
    QString relativePath() const { return QStringLiteral("Recordings/") + id + QStringLiteral(".mp4"); }
    QString posterPath() const { return QStringLiteral("Posters/") + id + QStringLiteral(".png"); }
    // File names inside Staging.
    static QString journalName(const QString& id) { return id + QStringLiteral(".recording.json"); }
    static QString stagedMovieName(const QString& id) { return id + QStringLiteral(".mp4"); }
    static constexpr QLatin1StringView kJournalSuffix{".recording.json"};
    // The audio mix writes Staging/<id>.mixed.mp4 and renames it over the staged movie.
    static constexpr QLatin1StringView kMixedMovieSuffix{".mixed.mp4"};

    // Dates are seconds since 2001-01-01 UTC; the url is the percent-encoded file URL; an absent
    // interruption or web page has no key.
    QJsonObject toJson() const;
    QByteArray toJsonText() const { return JsonFields::compactText(toJson()); }
    // Every required key must be present with the right type; a missing or null optional reads as
    // absent; unknown keys are ignored.
    static std::optional<RecordingSession> fromJson(const QJsonValue& value);
    static std::optional<RecordingSession> fromJsonText(QByteArrayView text)
    {
        return decodeJsonText<RecordingSession>(text);
    }

    friend bool operator==(const RecordingSession&, const RecordingSession&) = default;
};

} // namespace tessary
