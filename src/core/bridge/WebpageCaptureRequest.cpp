#include "core/bridge/WebpageCaptureRequest.h"

#include "core/bridge/ChromeBridgeError.h"
#include "core/common/Graphemes.h"
#include "core/common/Uuid.h"

#include <QJsonValue>
#include <QUrl>
#include <cmath>

namespace tessary {

WebpageCaptureRequest WebpageCaptureRequest::make(const QString& id, const QString& title, const QString& url,
                                                  Timestamp createdAt)
{
    const QString kept = title.trimmed().isEmpty() ? QStringLiteral("Webpage capture")
                                                   : Graphemes::prefix(title, kMaxTitleCharacters);
    return {id.toUpper(), kept, url, createdAt};
}

void WebpageCaptureRequest::validate() const
{
    const auto valid = [this] {
        if (Graphemes::count(title) > kMaxTitleCharacters)
            return false;
        if (url.toUtf8().size() > kMaxURLBytes)
            return false;
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid())
            return false;
        const QString scheme = parsed.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return false;
        if (parsed.host().isEmpty())
            return false;
        return std::isfinite(createdAt.unixSeconds);
    };
    if (!valid())
        throw ChromeBridgeError(QStringLiteral(
            "The webpage title or URL is invalid. Open a normal HTTP or HTTPS webpage and try again."));
}

QJsonObject WebpageCaptureRequest::toJson() const
{
    return {{QStringLiteral("id"), id.toUpper()},
            {QStringLiteral("title"), title},
            {QStringLiteral("url"), url},
            {QStringLiteral("createdAt"), createdAt.referenceSeconds()}};
}

std::optional<WebpageCaptureRequest> WebpageCaptureRequest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    if (!id.isString() || Uuid::parse(id.toString()).isNull() || !title.isString() || !url.isString() ||
        !createdAt.isDouble())
        return std::nullopt;
    return WebpageCaptureRequest{id.toString().toUpper(), title.toString(), url.toString(),
                                 Timestamp::fromReferenceSeconds(createdAt.toDouble())};
}

} // namespace tessary
