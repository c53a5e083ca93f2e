/*
 * Pins down how an account session is written as text and read back, when it is due for a refresh,
 * how it is labelled, and how the account errors, random tokens and endpoints behave. A session
 * that loads comes from signedInSession(), and tests alter copies of it. For refusals,
 * storedWith() edits one key of its stored JSON and credentialRefusal() turns the exception from
 * fromCredential() into a code that can be compared. The tests share no state and pass in their
 * own times, so neither their order nor the clock matters.
 */
#include "core/ai/ChatGPTAccountSession.h"
#include "core/ai/ChatGPTAccountError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

using namespace tessary;

namespace {

using AccountCode = ChatGPTAccountErrorCode;

// This must stay a session that fromCredential() accepts, because the refusal cases are built from
// it by a single edit. The quarter second in the expiry is exact in binary, so it can go through
// JSON and still compare equal.
ChatGPTAccountSession signedInSession()
{
    return ChatGPTAccountSession{
        .clientID = QStringLiteral("app_Zq8-client.1"),
        .hostID = QStringLiteral("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"),
        .subject = QStringLiteral("user-4711"),
        .email = QStringLiteral("ada@example.org"),
        .idToken = QStringLiteral("eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl"),
        .accessToken = QStringLiteral("access-token"),
        .refreshToken = QStringLiteral("refresh-token"),
        .scopes = {QStringLiteral("openid"), QStringLiteral("resource.invoke"),
                   QStringLiteral("chatgpt.tokens.use.direct")},
        .expiresAt = Timestamp::fromUnixSeconds(1'800'000'000.25),
    };
}

// Gives the code of a refused credential and nothing for one that loads, so a case accepted by
// mistake shows up as a failed comparison. An exception of another type is not caught here and
// fails the calling test.
std::optional<AccountCode> credentialRefusal(const QString& credential)
{
    try {
        ChatGPTAccountSession::fromCredential(credential);
        return std::nullopt;
    } catch (const ChatGPTAccountError& error) {
        return error.code();
    }
}

// The stored form of the session with one key changed or, for an undefined value, removed.
QString storedWith(const QString& key, const QJsonValue& value)
{
    // Going through the real stored form keeps the other keys valid, so a refusal can come only
    // from the key that is edited here.
    QJsonObject object = QJsonDocument::fromJson(signedInSession().credentialString().toUtf8()).object();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Compares the whole text, so a renamed key, added whitespace or a different date base fails. Keys
// are sorted but the scopes are not: "resource.invoke" stays ahead of "chatgpt.tokens.use.direct",
// as in the list. The expiry appears as the same 800000000.5 that was given in reference seconds,
// not as Unix time.
TEST(ChatGPTAccountSession, IsStoredAsCompactSortedJsonWithDatesFrom2001)
{
    ChatGPTAccountSession stored = signedInSession();
    stored.scopes = {QStringLiteral("resource.invoke"), QStringLiteral("chatgpt.tokens.use.direct")};
    stored.expiresAt = Timestamp::fromReferenceSeconds(800'000'000.5);

    EXPECT_EQ(stored.credentialString(),
              QStringLiteral(
                  "{\"accessToken\":\"access-token\",\"clientID\":\"app_Zq8-client.1\","
                  "\"email\":\"ada@example.org\",\"expiresAt\":800000000.5,"
                  "\"hostID\":\"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e\","
                  "\"idToken\":\"eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl\",\"refreshToken\":\"refresh-token\","
                  "\"scopes\":[\"resource.invoke\",\"chatgpt.tokens.use.direct\"],"
                  "\"subject\":\"user-4711\"}"));
}

// No email and an empty email are different states and both must survive storage. Without an email
// the key is left out of the text; with an empty one it is written, and reads back as a present
// value.
TEST(ChatGPTAccountSession, ReadsBackEqualWithAndWithoutEmail)
{
    for (const std::optional<QString>& email : {std::optional<QString>(), std::optional(QString()),
                                                std::optional(QStringLiteral("ada@example.org"))}) {
        ChatGPTAccountSession written = signedInSession();
        written.email = email;
        const QString text = written.credentialString();

        EXPECT_EQ(ChatGPTAccountSession::fromCredential(text), written) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("\"email\"")), email.has_value());
    }
    // A null email reads as none.
    EXPECT_EQ(
        ChatGPTAccountSession::fromCredential(storedWith(QStringLiteral("email"), QJsonValue::Null)).email,
        std::nullopt);
}

// Whatever is wrong with the stored text, the caller gets the one code signInRequired, so it needs
// no separate handling for broken JSON, missing keys or unusable values.
TEST(ChatGPTAccountSession, RefusesAnUnusableStoredSessionAsSignInRequiredOnly)
{
    struct Case {
        const char* label;
        QString credential;
    };
    // The first entries break the shape: text that does not parse, a root that is no object, a
    // missing key and values of the wrong type. The later ones are well formed but unusable: a
    // placeholder or empty client, an empty subject or token, and scopes that lack a required one.
    // The last entry shows that scopes are compared by exact case.
    const Case cases[] = {
        {"not JSON", QStringLiteral("{accessToken")},
        {"an array", QStringLiteral("[]")},
        {"no subject key", storedWith(QStringLiteral("subject"), QJsonValue::Undefined)},
        {"expiry as text", storedWith(QStringLiteral("expiresAt"), QStringLiteral("soon"))},
        {"a scope that is no text", storedWith(QStringLiteral("scopes"), QJsonArray{1})},
        {"an email number", storedWith(QStringLiteral("email"), 3)},
        {"the placeholder client",
         storedWith(QStringLiteral("clientID"), QStringLiteral("dynamic_agent_client"))},
        {"an empty client", storedWith(QStringLiteral("clientID"), QString())},
        {"an empty subject", storedWith(QStringLiteral("subject"), QString())},
        {"an empty access token", storedWith(QStringLiteral("accessToken"), QString())},
        {"an empty refresh token", storedWith(QStringLiteral("refreshToken"), QString())},
        {"one required scope",
         storedWith(QStringLiteral("scopes"), QJsonArray{QStringLiteral("resource.invoke")})},
        {"a scope in other letters",
         storedWith(QStringLiteral("scopes"), QJsonArray{QStringLiteral("Resource.Invoke"),
                                                         QStringLiteral("chatgpt.tokens.use.direct")})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(credentialRefusal(c.credential), AccountCode::signInRequired) << c.label;

    // Unchecked here: an expired session, an empty host and ID token.
    ChatGPTAccountSession unchecked = signedInSession();
    // One second after the Unix epoch is long past, yet the session loads. Expiry is a matter for
    // needsRefresh(), which is given the time; fromCredential() gets none.
    unchecked.expiresAt = Timestamp::fromUnixSeconds(1.0);
    unchecked.hostID.clear();
    unchecked.idToken.clear();
    // The two required scopes may stand anywhere in the list, here with another one between them.
    unchecked.scopes = {QStringLiteral("chatgpt.tokens.use.direct"), QStringLiteral("openid"),
                        QStringLiteral("resource.invoke")};
    EXPECT_EQ(ChatGPTAccountSession::fromCredential(unchecked.credentialString()), unchecked);
}

// The limit is strict. With exactly 60 seconds left the session is still good, with 59 it needs a
// refresh, and an hour after expiry it still does. The current time is an argument, so the edge
// can be tested to the second.
TEST(ChatGPTAccountSession, NeedsRefreshWithLessThanAMinuteLeft)
{
    const ChatGPTAccountSession stored = signedInSession();
    const Timestamp expiry = stored.expiresAt;

    EXPECT_FALSE(stored.needsRefresh(expiry + -61.0));
    EXPECT_FALSE(stored.needsRefresh(expiry + -60.0));
    EXPECT_TRUE(stored.needsRefresh(expiry + -59.0));
    EXPECT_TRUE(stored.needsRefresh(expiry + 3600.0));
}

TEST(ChatGPTAccountSession, IsLabelledByItsEmailEvenAnEmptyOne)
{
    ChatGPTAccountSession labelled = signedInSession();
    EXPECT_EQ(labelled.accountLabel(), QStringLiteral("ada@example.org"));
    // A present but empty email is used as it is; the general label appears only when the optional
    // holds no value.
    labelled.email = QString();
    EXPECT_EQ(labelled.accountLabel(), QString());
    labelled.email.reset();
    EXPECT_EQ(labelled.accountLabel(), QStringLiteral("ChatGPT account"));
}

TEST(ChatGPTAccountError, OnlyACallbackOrATimeoutLeavesTheConnectionUsable)
{
    // The codes are listed by hand, so a new one has to be added here or below to be covered.
    const AccountCode blocking[] = {AccountCode::invalidIdentity, AccountCode::permissionRequired,
                                    AccountCode::signInRequired, AccountCode::usageLimit,
                                    AccountCode::unavailable};
    for (const AccountCode code : blocking)
        EXPECT_TRUE(ChatGPTAccountError(code).blocksConnection()) << int(code);
    EXPECT_FALSE(ChatGPTAccountError(AccountCode::invalidCallback).blocksConnection());
    EXPECT_FALSE(ChatGPTAccountError(AccountCode::timedOut).blocksConnection());
    EXPECT_EQ(
        ChatGPTAccountError(AccountCode::signInRequired).message(),
        QStringLiteral("Your ChatGPT session needs attention. Continue with your ChatGPT account again in AI "
                       "settings."));
    EXPECT_EQ(
        ChatGPTAccountError(AccountCode::usageLimit).message(),
        QStringLiteral("Your ChatGPT plan usage limit was reached. Review app limits in ChatGPT Settings → "
                       "Usage."));
}

// 43 is the length that 32 bytes take in Base64url without padding: 256 bits at 6 bits a
// character, rounded up.
TEST(ChatGPTAccount, RandomTokensAre43Base64UrlCharactersAndDiffer)
{
    QSet<QString> tokens;
    for (int i = 0; i < 50; ++i) {
        const QString token = randomURLSafeToken();
        EXPECT_EQ(token.size(), 43);
        // isLetterOrNumber() also accepts letters outside ASCII, so the limit of 128 is needed to
        // keep it to the Base64url alphabet.
        for (const QChar c : token)
            EXPECT_TRUE((c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_')
                << token.toStdString();
        tokens.insert(token);
    }
    // A set drops duplicates, so 50 entries after 50 inserts mean that no two tokens were equal.
    EXPECT_EQ(tokens.size(), 50);
}

TEST(ChatGPTAccount, EndpointsHangOffTheIssuer)
{
    const QString issuer = ChatGPTAccountAuthorization::issuerURL();

    EXPECT_TRUE(issuer.startsWith(QStringLiteral("https://")));
    EXPECT_FALSE(issuer.endsWith(u'/'));
    // Nothing but the host follows the scheme. With no path and no slash at the end, the endpoints
    // below can be formed by appending a path that starts with a slash.
    EXPECT_EQ(QStringLiteral("https://") + ChatGPTAccountAuthorization::issuerHost(), issuer);
    EXPECT_EQ(ChatGPTAccountAuthorization::tokenEndpoint(),
              issuer + QStringLiteral("/api/accounts/oauth/token"));
    EXPECT_EQ(ChatGPTAccountAuthorization::authorizeEndpoint(),
              issuer + QStringLiteral("/api/accounts/authorize"));
    EXPECT_EQ(ChatGPTAccountAuthorization::discoveryDocument(),
              issuer + QStringLiteral("/.well-known/openid-configuration"));
}
