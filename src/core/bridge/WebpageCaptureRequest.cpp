/*
 * Builds, checks and serialises one page capture, and derives the paths of its inbox files from
 * its id. Neither make nor fromJson checks the content, so validate has to run on their results
 * before the title or URL is relied on. The id is spelled in upper case on the way in through make
 * and again on the way out through toJson.
 */
#include "core/bridge/WebpageCaptureRequest.h"

#include "core/bridge/BridgeJson.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/ChromeInbox.h"
#include "core/common/Graphemes.h"
#include "core/common/Uuid.h"

#include <QJsonValue>
#include <QUrl>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace tessary {

WebpageCaptureRequest WebpageCaptureRequest::make(const QString& id, const QString& title, const QString& url,
                                                  Timestamp createdAt)
{
    // Only the test for blankness trims: a title with text keeps its outer spaces, and they count
    // towards the limit.
    const QString kept = title.trimmed().isEmpty() ? QStringLiteral("Webpage capture")
                                                   : Graphemes::prefix(title, kMaxTitleCharacters);
    return {id.toUpper(), kept, url, createdAt};
}

void WebpageCaptureRequest::validate() const
{
    const auto valid = [this] {
        if (Graphemes::count(title) > kMaxTitleCharacters)
            return false;
        // The limit counts UTF-8 bytes, not characters: a letter such as é takes two.
        if (url.toUtf8().size() > kMaxURLBytes)
            return false;
        // Strict parsing refuses malformed text that the tolerant mode would repair.
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid())
            return false;
        const QString scheme = parsed.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return false;
        // A URL such as https:page parses with a scheme and a path but has no host.
        if (parsed.host().isEmpty())
            return false;
        return std::isfinite(createdAt.unixSeconds);
    };
    if (!valid())
        throw ChromeBridgeError(QStringLiteral(
            "The webpage title or URL is invalid. Open a normal HTTP or HTTPS webpage and try again."));
}

QString WebpageCaptureRequest::imageURL(const QString& inboxFolder) const
{
    // The three paths differ only in their suffix, so the files of one capture share a base name.
    return ChromeBridge::fileURL(inboxFolder, Uuid::parse(id), ChromeBridge::InboxFile::image.suffix);
}

QString WebpageCaptureRequest::requestURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, Uuid::parse(id), ChromeBridge::InboxFile::request.suffix);
}

QString WebpageCaptureRequest::receiptURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, Uuid::parse(id), ChromeBridge::InboxFile::receipt.suffix);
}

QJsonObject WebpageCaptureRequest::toJson() const
{
    return {{QStringLiteral("id"), id.toUpper()},
            {QStringLiteral("title"), title},
            {QStringLiteral("url"), url},
            {QStringLiteral("createdAt"), BridgeJson::date(createdAt)}};
}

std::optional<WebpageCaptureRequest> WebpageCaptureRequest::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(WebpageCaptureRequest{
        .id = Uuid::text(read.uuid("id"_L1)),
        .title = read.string("title"_L1),
        .url = read.string("url"_L1),
        .createdAt = read.date("createdAt"_L1),
    });
}

} // namespace tessary
