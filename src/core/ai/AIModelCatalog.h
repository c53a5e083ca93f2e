#pragma once

#include "core/ai/AIAvailableModel.h"
#include "core/ai/AIConnection.h"
#include "platform/HttpClient.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <stop_token>

namespace tessary {

// The models a service offers, so that set-up can offer a menu instead of asking for an identifier. Sends
// no image and counts against no limit. Guards against a misbehaving server: each page capped at 8,000,000
// bytes, at most 20 pages, a repeated cursor fails, more than 10,000 distinct models are refused.
class AIModelCatalog {
public:
    static constexpr qint64 pageLimit = 8'000'000;
    static constexpr int maximumPages = 20;
    static constexpr qsizetype maximumModels = 10'000;

    struct Page {
        QList<AIAvailableModel> models;
        // Where the next page starts (Anthropic only); none on the last page.
        std::optional<QString> nextCursor;
    };

    // apiKey: the API key, or an account's access token; may be empty.
    AIModelCatalog(HttpClient& http, AIConnection connection, QString apiKey, bool allowRemote);

    // API services' models merged over their pages and sorted by id in code-point order; an account's list in
    // the order the service gave it. Throws AIConnectionError (configuration, remoteDisabled,
    // insecureEndpoint, http, oversized, invalidModelCatalog), ChatGPTAccountError signInRequired, the
    // transport's HttpError, or CancelledError. A failure keeps none of the pages read.
    QList<AIAvailableModel> fetch(std::stop_token stop = {}) const;

    // Throws as validatedBaseURL does, or ChatGPTAccountError signInRequired for an account without a token.
    HttpClient::Exchange makeRequest(const std::optional<QString>& cursor = std::nullopt) const;
    // One page of the connection's list form. Throws AIConnectionError invalidModelCatalog.
    Page parsePage(QByteArrayView bytes) const;

private:
    HttpClient& m_http;
    AIConnection m_connection;
    QString m_apiKey;
    bool m_allowRemote;
};

} // namespace tessary
