#pragma once

#include "core/common/Timestamp.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tessary {

// The fixed values of the ChatGPT account provider, shared by sign-in, renewal and the account's requests.
namespace ChatGPTAccountAuthorization {

// The account issuer's identifier: "https://" and its host, no path, no trailing "/". Set when the program
// is built.
QString issuerURL();
QString issuerHost();
QString authorizeEndpoint();
QString tokenEndpoint();
QString discoveryDocument();
// The provider API the tokens are for: the OpenAI API's version 1 root.
QString resource();

// Sent until the issuer has given this installation a client identifier of its own; never accepted as one.
inline constexpr QStringView placeholderClientID = u"dynamic_agent_client";
inline constexpr QStringView requestedScope =
    u"openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
// A session granted without both cannot analyse anything.
inline constexpr QStringView requiredScopes[] = {u"resource.invoke", u"chatgpt.tokens.use.direct"};

// Whether the granted scopes hold every required one (whole names, exact case).
bool grantsRequiredScopes(const QStringList& scopes);

} // namespace ChatGPTAccountAuthorization

// 43 characters of the base64url alphabet from 32 bytes of the system's secure random source, for the
// sign-in's state, nonce and code verifier. Throws ChatGPTAccountError unavailable when the source fails.
QString randomURLSafeToken();

// A signed-in ChatGPT account: the credential of an account connection, kept whole as its keyring secret.
struct ChatGPTAccountSession {
    // Given to this installation by the issuer at sign-in.
    QString clientID;
    QString hostID;
    // The verified identity's "sub": the account's stable identity.
    QString subject;
    std::optional<QString> email;
    QString idToken;
    QString accessToken;
    QString refreshToken;
    // As the token response listed them.
    QStringList scopes;
    Timestamp expiresAt;

    // One compact JSON object, keys in ascending order, "email" left out when absent, "expiresAt" in seconds
    // since 2001-01-01 UTC: the whole keyring secret.
    QString credentialString() const;
    // A stored session when it can still be used, expired or not. Throws ChatGPTAccountError signInRequired
    // for text that does not decode, an empty or placeholder client, an empty subject or token, or scopes
    // without the required ones; never another error.
    static ChatGPTAccountSession fromCredential(const QString& credential);

    // The access token has less than a minute left, or none.
    bool needsRefresh(Timestamp now) const;
    // The email when there is one, even empty; otherwise "ChatGPT account".
    QString accountLabel() const;

    friend bool operator==(const ChatGPTAccountSession&, const ChatGPTAccountSession&) = default;
};

} // namespace tessary
