#pragma once

#include "core/ai/AIAnalysisProvider.h"
#include "core/ai/AIConnection.h"
#include "platform/HttpClient.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

namespace tessary {

// The analysis back end that asks a real vision-model service: one POST per analysis, the image inline as a
// base64 data URL beside one text part, strict JSON asked for by a fixed schema, in the connection's wire
// format (OpenAI Responses, streamed for an account; OpenAI Chat Completions; Anthropic Messages). Made for
// one call with the credential and the remote-services setting of that moment; keeps nothing between calls.
class HTTPAnalysisProvider final : public AIAnalysisProvider {
public:
    // The most image bytes sent (before base64); exactly this many still go.
    static constexpr qsizetype imageLimit = 7'000'000;
    // User-perceived characters of the recognised text given to the model.
    static constexpr qsizetype ocrLimit = 16'000;
    static constexpr int outputTokenLimit = 2500;
    static constexpr qint64 replyLimit = 2'000'000;

    // apiKey: the connection's API key (may be empty for a local server), or the account's access token.
    HTTPAnalysisProvider(HttpClient& http, AIConnection connection, QString apiKey, bool allowRemote);

    // Throws AIConnectionError (configuration, remoteDisabled, insecureEndpoint, oversized, http, refused,
    // incomplete, invalidResponse), ChatGPTAccountError (signInRequired, usageLimit, unavailable), the
    // transport's HttpError, or CancelledError. A request that cannot be built sends nothing.
    AnalysisResponse analyze(const AnalysisRequest& request, std::stop_token stop = {}) override;

    // The request analyze sends. Throws as endpointURL does, ChatGPTAccountError signInRequired for an
    // account without a token, AIConnectionError oversized for an image over imageLimit.
    HttpClient::Exchange makeRequest(const AnalysisRequest& request) const;

    // What is asked of the model after the user's instructions: the answer's rules, then the label the
    // recognised text follows. 709 characters.
    static QString analysisAnswerSuffix();
    // The instructions, the suffix and the first ocrLimit characters of the recognised text, back to back.
    static QString promptText(const AnalysisRequest& request);

    // The JSON schema the answer must follow; rebuilt on every call.
    static QJsonObject responseSchema();
    // The schema as shown to the user: indented, keys sorted, "/" unescaped.
    static QString responseSchemaText();

    // The validated description in a successful reply body of the connection's format. Throws
    // AIConnectionError refused, incomplete or invalidResponse, never the reader's or the check's own errors.
    static AnalysisResult parseResponse(QByteArrayView body, const AIConnection& connection);

private:
    HttpClient& m_http;
    AIConnection m_connection;
    QString m_apiKey;
    bool m_allowRemote;
};

} // namespace tessary
