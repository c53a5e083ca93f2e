/*
 * Derives the account service's addresses, makes random tokens and converts a session to and from
 * its stored text. The endpoints are built on issuerURL(), so they move together when it changes,
 * while resource() follows the OpenAI base address. credentialString and fromCredential must agree
 * on key names and types, since a stored session missing any key but "email" is refused. Renewal
 * itself does not happen here; needsRefresh just compares times.
 */
#include "core/ai/ChatGPTAccountSession.h"

#include "core/ai/AIConnection.h"
#include "core/ai/ChatGPTAccountError.h"
#include "core/common/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

#include <openssl/rand.h>

namespace tessary {

QString ChatGPTAccountAuthorization::issuerHost()
{
    QString host = issuerURL();
    // sizeof counts the terminating zero, so 9 - 1 = 8 characters are removed. The prefix is not
    // tested for, so issuerURL() must begin with exactly these characters.
    host.remove(0, qsizetype(sizeof("https://") - 1));
    return host;
}

QString ChatGPTAccountAuthorization::authorizeEndpoint()
{
    return issuerURL() + QStringLiteral("/api/accounts/authorize");
}

QString ChatGPTAccountAuthorization::tokenEndpoint()
{
    return issuerURL() + QStringLiteral("/api/accounts/oauth/token");
}

QString ChatGPTAccountAuthorization::discoveryDocument()
{
    return issuerURL() + QStringLiteral("/.well-known/openid-configuration");
}

QString ChatGPTAccountAuthorization::resource()
{
    return openAIDefaultBaseURL();
}

bool ChatGPTAccountAuthorization::grantsRequiredScopes(const QStringList& scopes)
{
    // Extra scopes and their order do not matter; one missing required scope gives false.
    return std::ranges::all_of(requiredScopes, [&](QStringView scope) { return scopes.contains(scope); });
}

QString randomURLSafeToken()
{
    unsigned char bytes[32];
    // RAND_bytes reports success with 1 alone; after any other answer the buffer must not be used
    // as a token.
    if (RAND_bytes(bytes, int(sizeof bytes)) != 1)
        throw ChatGPTAccountError(ChatGPTAccountError::Code::unavailable);
    const QByteArray raw(reinterpret_cast<const char*>(bytes), qsizetype(sizeof bytes));
    // 32 bytes encode to 44 characters with one "=" of padding; dropping it leaves 43 that can go
    // into a URL unescaped.
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ChatGPTAccountSession::credentialString() const
{
    // QJsonObject keeps its keys sorted, and every key here is ASCII: the text's order is byte order.
    QJsonObject object{
        {QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("clientID"), clientID},
        {QStringLiteral("expiresAt"), expiresAt.referenceSeconds()},
        {QStringLiteral("hostID"), hostID},
        {QStringLiteral("idToken"), idToken},
        {QStringLiteral("refreshToken"), refreshToken},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
        {QStringLiteral("subject"), subject},
    };
    // Added last, yet written between "clientID" and "expiresAt", because the object sorts by key.
    if (email)
        object.insert(QStringLiteral("email"), *email);
    return QString::fromUtf8(JsonFields::compactText(object));
}

ChatGPTAccountSession ChatGPTAccountSession::fromCredential(const QString& credential)
{
    // Every defect gives the same error, since the remedy is the same: sign in again.
    const auto refused = [] { return ChatGPTAccountError(ChatGPTAccountError::Code::signInRequired); };
    const std::optional<QJsonObject> object = JsonFields::objectOfText(credential.toUtf8());
    if (!object)
        throw refused();
    // Checks the type alone and throws by itself; empty text gets through here and is judged at
    // the end.
    const auto text = [&](QStringView key) {
        const QJsonValue value = object->value(key);
        if (!value.isString())
            throw refused();
        return value.toString();
    };
    ChatGPTAccountSession session;
    session.accessToken = text(u"accessToken");
    session.clientID = text(u"clientID");
    session.hostID = text(u"hostID");
    session.idToken = text(u"idToken");
    session.refreshToken = text(u"refreshToken");
    session.subject = text(u"subject");
    const std::optional<std::optional<QString>> email = JsonFields::optionalString(object->value(u"email"));
    const std::optional<QStringList> scopes = JsonFields::strings(object->value(u"scopes"));
    const QJsonValue expiresAt = object->value(u"expiresAt");
    if (!email || !scopes || !expiresAt.isDouble())
        throw refused();
    session.email = *email;
    session.scopes = *scopes;
    session.expiresAt = Timestamp::fromReferenceSeconds(expiresAt.toDouble());

    // hostID and idToken may be empty. The expiry is not tested either, because an expired session
    // can still be renewed with its refresh token.
    if (session.clientID.isEmpty() || session.clientID == ChatGPTAccountAuthorization::placeholderClientID ||
        session.subject.isEmpty() || session.accessToken.isEmpty() || session.refreshToken.isEmpty() ||
        !ChatGPTAccountAuthorization::grantsRequiredScopes(session.scopes))
        throw refused();
    return session;
}

bool ChatGPTAccountSession::needsRefresh(Timestamp now) const
{
    // With expiresAt at second 1000, now = 940 gives false, as exactly a minute is left, and now =
    // 941 gives true.
    return expiresAt < now + 60.0;
}

QString ChatGPTAccountSession::accountLabel() const
{
    return email.value_or(QStringLiteral("ChatGPT account"));
}

} // namespace tessary
