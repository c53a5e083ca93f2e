#pragma once

#include "core/ai/AIConnection.h"
#include "core/ai/UrlComponents.h"
#include "platform/curl/CurlHttpClient.h"
#include "support/HttpTestServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// Services for the AI client's tests: a local server on the loopback interface, or the account's service,
// whose fixed address a TLS server on the loopback interface stands in for.
namespace tessary::test {

inline AIConnection localConnection(const HttpTestServer& server, AIConnection::Format format)
{
    AIConnection connection{.id = QStringLiteral("5D1A6E5C-6B2E-4F3A-9C11-3B4F6C7D8E90"),
                            .name = QStringLiteral("Local vision"),
                            .baseURL = server.origin() + QStringLiteral("/v1"),
                            .model = QStringLiteral("vision-model "),
                            .format = format};
    connection.localInferenceConfirmed = true;
    return connection;
}

inline AIConnection accountConnection()
{
    AIConnection connection{.id = QStringLiteral("7E2B1C3D-4F5A-4B6C-8D7E-9F0A1B2C3D4E"),
                            .name = QStringLiteral("ChatGPT"),
                            .baseURL = openAIDefaultBaseURL(),
                            .model = QStringLiteral("gpt-vision"),
                            .format = AIConnection::Format::responses};
    connection.setAuthentication(AIConnection::Authentication::chatGPTAccount);
    return connection;
}

// The TLS server standing in for the account's service, and a client that reaches it under its real name.
struct AccountService {
    UrlComponents base = *UrlComponents::parse(openAIDefaultBaseURL());
    HttpTestServer server{HttpTestServer::Transport::tls, {*base.host}};
    CurlHttpClient http{
        {.caFile = server.caFile(),
         .connectTo = {QStringLiteral("%1:443:127.0.0.1:%2").arg(*base.host).arg(server.port())}}};

    // The target of a path below the service's base.
    QString target(const QString& path) const { return base.path + u'/' + path; }
};

inline QJsonObject jsonObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace tessary::test
