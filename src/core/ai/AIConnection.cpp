/*
 * Checks a connection's address, derives request URLs from it, and converts connections to and
 * from JSON. Both URL builders go through validatedBaseURL, which either throws or returns an
 * address that may be contacted, and then append their own path. Reading is strict: a missing
 * required field, a wrong type or an unknown format refuses the record, while optional keys may be
 * absent or null. Validation is no part of reading, so a loaded connection can still be refused
 * when its URL is asked for.
 */
#include "core/ai/AIConnection.h"

#include "core/ai/AIConnectionError.h"
#include "core/ai/UrlComponents.h"
#include "core/common/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

namespace tessary {
namespace {

bool isLoopbackHost(const UrlComponents& url)
{
    // Matched as whole strings: another address in the 127 range counts as remote. IPv6 loopback
    // is listed with and without brackets.
    static const QStringList loopbackHosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                              QStringLiteral("[::1]"), QStringLiteral("::1")};
    return url.host && !url.host->isEmpty() && loopbackHosts.contains(url.comparableHost());
}

QString analysisPath(AIConnectionFormat format)
{
    switch (format) {
    case AIConnectionFormat::responses:
        return QStringLiteral("responses");
    case AIConnectionFormat::chatCompletions:
        return QStringLiteral("chat/completions");
    case AIConnectionFormat::anthropic:
        break;
    }
    return QStringLiteral("messages");
}

// Exactly one slash between the base path and what follows, whether or not the base ends with one.
QString appendingPath(const QString& base, const QString& components)
{
    // Dereferenced unchecked, so the base must parse. Both callers pass the result of
    // validatedBaseURL, which is written from a parsed URL.
    const UrlComponents url = *UrlComponents::parse(base);
    UrlComponents longer = url;
    // Both "/v1" and "/v1/" with "models" give "/v1/models".
    longer.path = url.path.endsWith(u'/') ? url.path + components : url.path + u'/' + components;
    return longer.text();
}

// An optional key: missing or null reads as absent (the outer optional set); a value that read refuses fails.
template <class T, class Read>
std::optional<std::optional<T>> optionalField(const QJsonObject& object, QStringView key, Read read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<T>();
    std::optional<T> field = read(value);
    // Only here does the outer optional stay empty. A testedAt holding a string ends up here and
    // fails the record, while a null testedAt returned above as a valid, unset field.
    if (!field)
        return std::nullopt;
    return field;
}

} // namespace

void AIConnection::setAuthentication(Authentication authentication)
{
    // The API key is the default and is stored as no value, so toJson leaves its key out.
    if (authentication == Authentication::apiKey)
        storedAuthentication.reset();
    else
        storedAuthentication = authentication;
}

bool AIConnection::usesLoopbackHost() const
{
    const std::optional<UrlComponents> url = UrlComponents::parse(baseURL);
    return url && isLoopbackHost(*url);
}

QString AIConnection::validatedBaseURL(bool allowRemote) const
{
    // An account's tokens are only ever sent to the one service that issued them.
    if (isAccountConnection() && (baseURL != openAIDefaultBaseURL() || format != Format::responses))
        throw AIConnectionError(AIConnectionErrorCode::configuration);
    std::optional<UrlComponents> url = UrlComponents::parse(baseURL);
    if (!url || !url->host || url->host->isEmpty())
        throw AIConnectionError(AIConnectionErrorCode::configuration);
    // appendingPath replaces nothing but the path, so any of these parts would be carried into
    // every URL built from the base.
    if (url->user || url->password || url->query || url->fragment)
        throw AIConnectionError(AIConnectionErrorCode::configuration);
    // Loopback passes with either the general permission or this connection's own confirmation.
    // For any other host the confirmation counts for nothing and allowRemote is required.
    const bool loopback = isLoopbackHost(*url);
    // Before the scheme, so that a remote address reports what the user must allow first.
    if (loopback ? !(allowRemote || localInferenceConfirmed) : !allowRemote)
        throw AIConnectionError(AIConnectionErrorCode::remoteDisabled);
    // Plain http is accepted for loopback alone. An http address elsewhere gives remoteDisabled
    // while remote use is off, and insecureEndpoint once it is on.
    if (url->scheme != u"https" && !(url->scheme == u"http" && loopback))
        throw AIConnectionError(AIConnectionErrorCode::insecureEndpoint);
    // With the literal address, the request does not depend on how the name is resolved. Only the
    // returned text changes; baseURL keeps what was entered.
    if (url->comparableHost() == u"localhost")
        url->host = QStringLiteral("127.0.0.1");
    return url->text();
}

QString AIConnection::endpointURL(bool allowRemote) const
{
    // The model is not part of the URL, but an analysis request needs one. modelsURL skips this
    // check, so a service's models can be listed before one is chosen.
    if (model.trimmed().isEmpty())
        throw AIConnectionError(AIConnectionErrorCode::configuration);
    return appendingPath(validatedBaseURL(allowRemote), analysisPath(format));
}

QString AIConnection::modelsURL(bool allowRemote) const
{
    return appendingPath(validatedBaseURL(allowRemote), QStringLiteral("models"));
}

QJsonObject AIConnection::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id.toUpper()},
        {QStringLiteral("name"), name},
        {QStringLiteral("baseURL"), baseURL},
        {QStringLiteral("model"), model},
        {QStringLiteral("format"), aiConnectionFormatTexts.text(format)},
        {QStringLiteral("localInferenceConfirmed"), localInferenceConfirmed},
    };
    // Unset optional fields are left out rather than written as null; fromJson reads both the same
    // way.
    if (testedAt)
        object.insert(QStringLiteral("testedAt"), testedAt->referenceSeconds());
    if (storedAuthentication)
        object.insert(QStringLiteral("storedAuthentication"),
                      aiConnectionAuthenticationTexts.text(*storedAuthentication));
    if (accountLabel)
        object.insert(QStringLiteral("accountLabel"), *accountLabel);
    return object;
}

std::optional<AIConnection> AIConnection::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> id = JsonFields::uuid(object.value(u"id"));
    const QJsonValue name = object.value(u"name");
    const QJsonValue baseURL = object.value(u"baseURL");
    const QJsonValue model = object.value(u"model");
    const QJsonValue format = object.value(u"format");
    const QJsonValue confirmed = object.value(u"localInferenceConfirmed");
    if (!id || !name.isString() || !baseURL.isString() || !model.isString() || !format.isString() ||
        !confirmed.isBool())
        return std::nullopt;
    const std::optional<Format> knownFormat = aiConnectionFormatTexts.value(format.toString());
    const auto testedAt = optionalField<Timestamp>(object, u"testedAt", [](const QJsonValue& field) {
        return field.isDouble() ? std::optional(Timestamp::fromReferenceSeconds(field.toDouble()))
                                : std::nullopt;
    });
    const auto authentication = optionalField<AIConnectionAuthentication>(
        object, u"storedAuthentication", [](const QJsonValue& field) {
            return field.isString() ? aiConnectionAuthenticationTexts.value(field.toString()) : std::nullopt;
        });
    const auto accountLabel = optionalField<QString>(object, u"accountLabel", [](const QJsonValue& field) {
        return field.isString() ? std::optional(field.toString()) : std::nullopt;
    });
    // These test the outer optionals, so an absent key passes and only an unreadable value fails.
    // The inner optionals, possibly empty, are what the connection receives below.
    if (!knownFormat || !testedAt || !authentication || !accountLabel)
        return std::nullopt;
    return AIConnection{
        .id = *id,
        .name = name.toString(),
        .baseURL = baseURL.toString(),
        .model = model.toString(),
        .format = *knownFormat,
        .testedAt = *testedAt,
        .localInferenceConfirmed = confirmed.toBool(),
        .storedAuthentication = *authentication,
        .accountLabel = *accountLabel,
    };
}

QByteArray AIConnection::listToJsonText(const QList<AIConnection>& connections)
{
    QJsonArray array;
    for (const AIConnection& connection : connections)
        array.append(connection.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// One unreadable element refuses the whole list, so a caller cannot mistake a partly read list for
// a complete one. An empty array is valid and gives an empty list, not nullopt.
std::optional<QList<AIConnection>> AIConnection::listFromJsonText(QByteArrayView text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<AIConnection> connections;
    for (const QJsonValue& element : document.array()) {
        std::optional<AIConnection> connection = fromJson(element);
        if (!connection)
            return std::nullopt;
        connections.append(std::move(*connection));
    }
    return connections;
}

} // namespace tessary
