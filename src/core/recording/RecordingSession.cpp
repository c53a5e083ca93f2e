/*
 * Turns a recording session into a JSON object and back. Reading is all or nothing: a required
 * value that is missing or of the wrong type gives nullopt, never a partly filled session. Both
 * directions spell out the same keys, so a key has to be changed in both.
 */
#include "core/recording/RecordingSession.h"

#include <QJsonValue>

namespace tessary {

QJsonObject RecordingSession::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id.toUpper()},
        {QStringLiteral("revisionID"), revisionID.toUpper()},
        {QStringLiteral("createdAt"), createdAt.referenceSeconds()},
        {QStringLiteral("systemAudio"), systemAudio},
        {QStringLiteral("microphone"), microphone},
        {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
    };
    if (interruption)
        object.insert(QStringLiteral("interruption"), *interruption);
    if (webpage)
        object.insert(QStringLiteral("webpage"), webpage->toJson());
    return object;
}

std::optional<RecordingSession> RecordingSession::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    auto id = JsonFields::uuid(object.value(u"id"));
    auto revisionID = JsonFields::uuid(object.value(u"revisionID"));
    const QJsonValue createdAt = object.value(u"createdAt");
    const QJsonValue systemAudio = object.value(u"systemAudio");
    const QJsonValue microphone = object.value(u"microphone");
    const QJsonValue url = object.value(u"url");
    // An optional inside an optional: the outer one is empty when the value has the wrong type,
    // the inner one when there is no interruption. Only the first is an error.
    auto interruption = JsonFields::optionalString(object.value(u"interruption"));
    if (!id || !revisionID || !createdAt.isDouble() || !systemAudio.isBool() || !microphone.isBool() ||
        !url.isString() || !interruption)
        return std::nullopt;
    // Strict mode rejects malformed text, where QUrl's default mode would try to correct it.
    const QUrl parsedURL(url.toString(), QUrl::StrictMode);
    if (url.toString().isEmpty() || !parsedURL.isValid())
        return std::nullopt;

    RecordingSession session{
        .id = std::move(*id),
        .revisionID = std::move(*revisionID),
        .createdAt = Timestamp::fromReferenceSeconds(createdAt.toDouble()),
        .systemAudio = systemAudio.toBool(),
        .microphone = microphone.toBool(),
        .interruption = std::move(*interruption),
        .url = parsedURL,
        .webpage = std::nullopt,
    };
    // A web page that is present but does not decode fails the whole session; reading it as absent
    // would silently turn the recording into one without a page.
    if (const QJsonValue webpage = object.value(u"webpage"); !webpage.isUndefined() && !webpage.isNull()) {
        session.webpage = WebpageCaptureRequest::fromJson(webpage);
        if (!session.webpage)
            return std::nullopt;
    }
    return session;
}

} // namespace tessary
