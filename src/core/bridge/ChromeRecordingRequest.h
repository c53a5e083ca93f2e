#pragma once

#include "core/bridge/ChromeRecordingRegion.h"
#include "core/bridge/WebpageCaptureRequest.h"
#include "core/common/Timestamp.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

class QJsonValue;

namespace tessary {

// One recording command from the browser extension, handed to the application as a ".control" file.
struct ChromeRecordingRequest {
    QUuid id;
    // The extension's recording session the command belongs to.
    QUuid sessionID;
    // "start", "status", "heartbeat", "stop" or "cancel"; anything else decodes and fails validate.
    QString command;
    // The page being recorded; "start" needs it.
    std::optional<WebpageCaptureRequest> webpage = std::nullopt;
    Timestamp createdAt;
    std::optional<ChromeRecordingRegion> region = std::nullopt;
    std::optional<bool> automaticVideo = std::nullopt;
    std::optional<QString> reason = std::nullopt;

    // A command is taken only this close to now, either way.
    static constexpr double kMaximumAgeSeconds = 60;
    static constexpr qsizetype kMaxReasonCharacters = 500;

    // Throws ChromeBridgeError: an unknown command, a date a minute or more away from now or a reason over
    // 500 characters; then, for "start", a missing or invalid page, an invalid region, or automatic
    // recording asked for without a region.
    void validate(Timestamp now) const;

    QString controlURL(const QString& inboxFolder) const;
    QString controlReplyURL(const QString& inboxFolder) const;

    QJsonObject toJson() const;
    static std::optional<ChromeRecordingRequest> fromJson(const QJsonValue& value);

    friend bool operator==(const ChromeRecordingRequest&, const ChromeRecordingRequest&) = default;
};

} // namespace tessary
