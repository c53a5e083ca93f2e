#pragma once

#include "core/common/Timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// One page capture from the browser extension, or the page behind a recording.
struct WebpageCaptureRequest {
    QString id; // canonical upper-case UUID
    QString title;
    QString url;
    Timestamp createdAt;

    static constexpr qsizetype kMaxTitleCharacters = 500;
    static constexpr qsizetype kMaxURLBytes = 16'384;

    // A blank title becomes "Webpage capture"; any other is cut to its first 500 characters.
    static WebpageCaptureRequest make(const QString& id, const QString& title, const QString& url,
                                      Timestamp createdAt);

    // Throws ChromeBridgeError unless the title, the URL (http or https, with a host) and the date
    // are acceptable.
    void validate() const;

    // The exchange files of this capture in the inbox folder: its image, this request, the answer.
    QString imageURL(const QString& inboxFolder) const;
    QString requestURL(const QString& inboxFolder) const;
    QString receiptURL(const QString& inboxFolder) const;

    // Throws BridgeJson::EncodingError for a date that is not finite.
    QJsonObject toJson() const;
    static std::optional<WebpageCaptureRequest> fromJson(const QJsonValue& value);

    friend bool operator==(const WebpageCaptureRequest&, const WebpageCaptureRequest&) = default;
};

} // namespace tessary
