#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

class QJsonValue;

namespace tessary {

// The application's answer to a recording command (a ".control-reply" file), sent on to the extension
// unchanged.
struct ChromeRecordingReply {
    bool ok = false;
    // The recorder's state word, carried as the recorder chose it.
    QString phase;
    // Whole seconds recorded so far.
    qint64 elapsed = 0;
    // The saved recording, once there is one.
    std::optional<QUuid> screenshotID = std::nullopt;
    std::optional<QString> error = std::nullopt;
    std::optional<QString> warning = std::nullopt;

    QJsonObject toJson() const;
    static std::optional<ChromeRecordingReply> fromJson(const QJsonValue& value);

    friend bool operator==(const ChromeRecordingReply&, const ChromeRecordingReply&) = default;
};

} // namespace tessary
