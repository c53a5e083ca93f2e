#pragma once

#include "core/common/RawValues.h"
#include "core/common/Timestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// The wire format of a connection's analysis request.
enum class AIConnectionFormat { responses, chatCompletions, anthropic };

inline constexpr auto aiConnectionFormatTexts = rawValues<AIConnectionFormat>({
    {AIConnectionFormat::responses, u"responses"},
    {AIConnectionFormat::chatCompletions, u"chatCompletions"},
    {AIConnectionFormat::anthropic, u"anthropic"},
});

enum class AIConnectionAuthentication { apiKey, chatGPTAccount };

inline constexpr auto aiConnectionAuthenticationTexts = rawValues<AIConnectionAuthentication>({
    {AIConnectionAuthentication::apiKey, u"apiKey"},
    {AIConnectionAuthentication::chatGPTAccount, u"chatGPTAccount"},
});

// The OpenAI API's base address, set when the program is built; an account connection must use exactly it.
QString openAIDefaultBaseURL();

// One configured analysis service, as the settings keep it. Its URLs are only ever taken from the
// validated forms below, never from baseURL directly: they hold the promises that nothing leaves the
// computer unless remote services are allowed, that a loopback server counts as local only once the user
// has confirmed it, and that a remote service is reached over HTTPS alone.
struct AIConnection {
    using Format = AIConnectionFormat;
    using Authentication = AIConnectionAuthentication;

    // Canonical upper-case UUID; also the key of the connection's secret and daily counter.
    QString id;
    QString name;
    // As entered; never normalised in storage.
    QString baseURL;
    // Sent in every request as it is, untrimmed.
    QString model;
    Format format = Format::responses;
    // When the connection last passed its test.
    std::optional<Timestamp> testedAt{};
    // The user confirmed that this loopback server runs the model on this computer.
    bool localInferenceConfirmed = false;
    // Absent means an API key. Set it through setAuthentication so that an API-key connection made here never
    // carries a stored value; one read from the settings may, and then it is not equal to one without.
    std::optional<Authentication> storedAuthentication{};
    // The signed-in account's label; absent for API-key connections.
    std::optional<QString> accountLabel{};

    Authentication authentication() const { return storedAuthentication.value_or(Authentication::apiKey); }
    void setAuthentication(Authentication authentication);
    bool isAccountConnection() const { return storedAuthentication == Authentication::chatGPTAccount; }

    // Whether baseURL names this computer ("localhost", 127.0.0.1 or ::1); false when it does not parse.
    bool usesLoopbackHost() const;
    // The base URL as it may be called, with "localhost" written as 127.0.0.1. Throws AIConnectionError:
    // configuration, remoteDisabled or insecureEndpoint, decided in that order of checks.
    QString validatedBaseURL(bool allowRemote) const;
    // Where analysis requests go: the base URL and the format's path. A blank model fails here alone.
    QString endpointURL(bool allowRemote) const;
    // Where the service lists its models.
    QString modelsURL(bool allowRemote) const;

    // "id" upper-case, "testedAt" in seconds since 2001-01-01; absent optional fields are left out.
    QJsonObject toJson() const;
    // Nothing when a required key is missing or of the wrong type, or a format or authentication is unknown.
    static std::optional<AIConnection> fromJson(const QJsonValue& value);
    // The settings keep the connections as one array; one bad element fails all of it.
    static QByteArray listToJsonText(const QList<AIConnection>& connections);
    static std::optional<QList<AIConnection>> listFromJsonText(QByteArrayView text);

    friend bool operator==(const AIConnection&, const AIConnection&) = default;
};

} // namespace tessary
