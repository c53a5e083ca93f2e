/*
 * Pins down how a stored AI service connection turns into the URLs to call, which addresses are
 * refused and with which error, how connections are written to and read from JSON, and what the
 * errors say. Tests build on connectionTo() and change the fields they are about. Where a rule may
 * throw, outcome() turns its URL or its error code into one value to compare. The order of the
 * checks is part of what is tested: when an address breaks more than one rule, the expected code
 * shows which rule comes first.
 */
#include "core/ai/AIConnection.h"
#include "core/ai/AIConnectionError.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <variant>

using namespace tessary;

namespace {

using Code = AIConnectionErrorCode;

// Leaves the local confirmation, the stored authentication, the test time and the account label at
// their defaults, so a test that depends on one of them sets it itself.
AIConnection connectionTo(const QString& baseURL)
{
    return AIConnection{.id = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
                        .name = QStringLiteral("Local model"),
                        .baseURL = baseURL,
                        .model = QStringLiteral("llava"),
                        .format = AIConnection::Format::chatCompletions};
}

// The URL a rule gives, or the error it throws.
std::variant<QString, Code> outcome(const std::function<QString()>& rule)
{
    // An AIConnectionError becomes a value here. An exception of another type passes through and
    // fails the test.
    try {
        return rule();
    } catch (const AIConnectionError& error) {
        return error.code();
    }
}

// One row of the address table. The remote permission is an argument of the call, while the
// confirmation is stored on the connection, so the two vary independently.
struct BaseCase {
    const char* baseURL;
    bool allowRemote;
    bool confirmed;
    std::variant<QString, Code> expected;
};

} // namespace

TEST(AIConnection, ValidatesTheBaseURLStepByStep)
{
    const BaseCase cases[] = {
        {"http://LocalHost:11434/v1", false, true, QStringLiteral("http://127.0.0.1:11434/v1")},
        {"http://LOCALHOST:11434/v1", true, false, QStringLiteral("http://127.0.0.1:11434/v1")},
        {"http://[::1]:1234/v1", false, true, QStringLiteral("http://[::1]:1234/v1")},
        {"http://127.0.0.1:8080", false, true, QStringLiteral("http://127.0.0.1:8080")},
        {"https://api.example.com/v1/", true, false, QStringLiteral("https://api.example.com/v1/")},
        // Loopback needs the user's word or remote access, whatever the scheme.
        {"http://localhost:11434/v1", false, false, Code::remoteDisabled},
        {"https://localhost:11434/v1", false, false, Code::remoteDisabled},
        {"http://127.0.0.2:8080/v1", false, true, Code::remoteDisabled},
        {"http://127.0.0.2:8080/v1", true, true, Code::insecureEndpoint},
        {"http://api.example.com/v1", false, false, Code::remoteDisabled},
        {"http://api.example.com/v1", true, false, Code::insecureEndpoint},
        {"HTTPS://api.example.com/v1", true, false, Code::insecureEndpoint},
        {"HTTP://localhost/v1", false, true, Code::insecureEndpoint},
        {"ftp://api.example.com/v1", true, false, Code::insecureEndpoint},
        {"//api.example.com/v1", true, false, Code::insecureEndpoint},
        {"https://user:pw@api.example.com/v1", true, false, Code::configuration},
        {"https://user@api.example.com/v1", true, false, Code::configuration},
        {"https://api.example.com/v1?", true, false, Code::configuration},
        {"https://api.example.com/v1?key=1", true, false, Code::configuration},
        {"https://api.example.com/v1#", true, false, Code::configuration},
        {"https:///v1", true, false, Code::configuration},
        {"localhost:11434", true, true, Code::configuration},
        {"", true, true, Code::configuration},
        {"https://api.example .com/v1", true, false, Code::configuration},
        // Stored untrimmed: a space around the address is not a URL.
        {" https://api.example.com/v1", true, false, Code::configuration},
    };
    for (const BaseCase& item : cases) {
        SCOPED_TRACE(testing::Message()
                     << item.baseURL << " remote " << item.allowRemote << " confirmed " << item.confirmed);
        AIConnection connection = connectionTo(QString::fromUtf8(item.baseURL));
        connection.localInferenceConfirmed = item.confirmed;
        const auto result = outcome([&] { return connection.validatedBaseURL(item.allowRemote); });
        // get_if gives null when the result is of the other kind. An empty string or -1 then
        // stands in, so a mismatch is reported as a failed comparison and no exception ends the
        // loop.
        if (std::holds_alternative<QString>(item.expected))
            EXPECT_EQ(std::get_if<QString>(&result) ? *std::get_if<QString>(&result) : QString(),
                      std::get<QString>(item.expected));
        else
            EXPECT_EQ(std::get_if<Code>(&result) ? int(*std::get_if<Code>(&result)) : -1,
                      int(std::get<Code>(item.expected)));
    }
}

TEST(AIConnection, EndpointsAppendTheirPathWithOneSlash)
{
    // Three forms of one address: a path without a final slash, the same with one, and no path at
    // all. The confirmation is set before copying, so all three pass with remote access off.
    AIConnection connection = connectionTo(QStringLiteral("http://LocalHost:11434/v1"));
    connection.localInferenceConfirmed = true;
    AIConnection trailing = connection;
    trailing.baseURL = QStringLiteral("http://localhost:11434/v1/");
    AIConnection bare = connection;
    bare.baseURL = QStringLiteral("http://localhost:11434");

    const struct {
        AIConnection::Format format;
        const char* path;
    } formats[] = {{AIConnection::Format::responses, "/v1/responses"},
                   {AIConnection::Format::chatCompletions, "/v1/chat/completions"},
                   {AIConnection::Format::anthropic, "/v1/messages"}};
    for (const auto& item : formats) {
        // Both copies change format together, and must give the same URL whether or not the slash
        // was already there: "/v1" and "/v1/" both lead to "/v1/responses".
        connection.format = trailing.format = item.format;
        const QString expected = QStringLiteral("http://127.0.0.1:11434") + QString::fromUtf8(item.path);
        EXPECT_EQ(connection.endpointURL(false), expected);
        EXPECT_EQ(trailing.endpointURL(false), expected);
    }
    EXPECT_EQ(connection.modelsURL(false), QStringLiteral("http://127.0.0.1:11434/v1/models"));
    EXPECT_EQ(trailing.modelsURL(false), QStringLiteral("http://127.0.0.1:11434/v1/models"));
    // The path is added to what was entered. No "/v1" is put in for an address that lacks it.
    EXPECT_EQ(bare.modelsURL(false), QStringLiteral("http://127.0.0.1:11434/models"));
    // Only the returned address changes; the stored one stays as entered.
    EXPECT_EQ(connection.baseURL, QStringLiteral("http://LocalHost:11434/v1"));
}

TEST(AIConnection, ABlankModelFailsTheEndpointButNotTheModelList)
{
    AIConnection connection = connectionTo(QStringLiteral("https://api.example.com/v1"));
    // Nothing but white space counts as no model.
    connection.model = QStringLiteral(" \t\n ");

    // std::get throws if the call returned a URL after all, which fails the test.
    EXPECT_EQ(std::get<Code>(outcome([&] { return connection.endpointURL(true); })), Code::configuration);
    // The model list does not depend on the model field, so it can be fetched while that is still
    // blank.
    EXPECT_EQ(connection.modelsURL(true), QStringLiteral("https://api.example.com/v1/models"));
    // The blank model is found first, even where the address itself would be refused.
    EXPECT_EQ(std::get<Code>(outcome([&] { return connection.endpointURL(false); })), Code::configuration);
}

TEST(AIConnection, AnAccountConnectionIsPinnedToTheOpenAIBaseBeforeAnyParsing)
{
    // An account connection has to match in both address and format, so each is broken in turn
    // below, starting from one that passes.
    AIConnection account = connectionTo(openAIDefaultBaseURL());
    account.format = AIConnection::Format::responses;
    account.setAuthentication(AIConnection::Authentication::chatGPTAccount);

    EXPECT_EQ(account.endpointURL(true), openAIDefaultBaseURL() + QStringLiteral("/responses"));
    // Pinned ahead of the permission check, so it reports configuration even with remote services off.
    AIConnection slash = account;
    // One added slash is enough to break the match, although ordinary addresses may end in one.
    slash.baseURL = openAIDefaultBaseURL() + u'/';
    EXPECT_EQ(std::get<Code>(outcome([&] { return slash.validatedBaseURL(false); })), Code::configuration);
    // The address is right here, and the format alone causes the refusal.
    AIConnection otherFormat = account;
    otherFormat.format = AIConnection::Format::chatCompletions;
    EXPECT_EQ(std::get<Code>(outcome([&] { return otherFormat.validatedBaseURL(true); })),
              Code::configuration);
    // The same base without the account is checked by the ordinary rules.
    AIConnection keyed = slash;
    // The address still has the extra slash. With an API key it gets past the account rule and
    // stops at the remote permission, hence the different code.
    keyed.setAuthentication(AIConnection::Authentication::apiKey);
    EXPECT_EQ(std::get<Code>(outcome([&] { return keyed.validatedBaseURL(false); })), Code::remoteDisabled);
}

TEST(AIConnection, TheDefaultOpenAIBaseIsAnHttpsV1Address)
{
    // Checks the parts other rules build on: https, which remote addresses need, and an ending
    // without a slash, to which "/responses" is appended for an account. The host is left open.
    const QString base = openAIDefaultBaseURL();
    EXPECT_TRUE(base.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(base.endsWith(QStringLiteral("/v1")));
}

TEST(AIConnection, KnowsLoopbackHostsByName)
{
    // The host is compared as a whole, so "localhost.example" does not count. "localhost" without
    // a scheme is read as a path and has no host. Addresses that do not parse answer false, and
    // neither permission nor confirmation plays a part.
    const struct {
        const char* baseURL;
        bool loopback;
    } cases[] = {
        {"http://LocalHost:11434/v1", true},
        {"http://127.0.0.1/", true},
        {"http://[::1]:8080", true},
        {"https://[::1]/v1", true},
        {"http://127.0.0.2/", false},
        {"http://localhost.example/", false},
        {"localhost", false},
        {"http://local host/", false},
        {"", false},
    };
    for (const auto& item : cases)
        EXPECT_EQ(connectionTo(QString::fromUtf8(item.baseURL)).usesLoopbackHost(), item.loopback)
            << item.baseURL;
}

TEST(AIConnection, AbsentAuthenticationDiffersFromAStoredAPIKey)
{
    AIConnection made = connectionTo(QStringLiteral("https://api.example.com/v1"));
    // Choosing the API key through the setter leaves the stored field empty, while the next
    // connection has the same value written into the field directly.
    made.setAuthentication(AIConnection::Authentication::apiKey);
    AIConnection stored = made;
    stored.storedAuthentication = AIConnection::Authentication::apiKey;

    EXPECT_FALSE(made.storedAuthentication);
    EXPECT_EQ(made.authentication(), AIConnection::Authentication::apiKey);
    EXPECT_EQ(stored.authentication(), AIConnection::Authentication::apiKey);
    EXPECT_FALSE(stored.isAccountConnection());
    // Equality looks at the stored field and not at the effective value, so two connections that
    // authenticate alike can still be unequal.
    EXPECT_NE(made, stored);
}

TEST(AIConnection, WritesItsJSONWithAnUpperCaseIdAndReferenceSeconds)
{
    AIConnection connection = connectionTo(QStringLiteral("http://localhost:11434/v1"));
    connection.id = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // The half second has an exact binary form, so the comparison below can ask for equality and
    // shows that fractions are kept.
    connection.testedAt = Timestamp::fromReferenceSeconds(788918400.5);
    connection.localInferenceConfirmed = true;

    const QJsonObject object = connection.toJson();

    EXPECT_EQ(object.value("id").toString(), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(object.value("format").toString(), QStringLiteral("chatCompletions"));
    EXPECT_EQ(object.value("testedAt").toDouble(), 788918400.5);
    EXPECT_EQ(object.value("localInferenceConfirmed"), QJsonValue(true));
    // An optional field without a value is left out and not written as null.
    EXPECT_FALSE(object.contains("storedAuthentication"));
    EXPECT_FALSE(object.contains("accountLabel"));
    // The seven are id, name, baseURL, model, format, testedAt and localInferenceConfirmed. A
    // newly written key has to be counted here as well.
    EXPECT_EQ(object.size(), 7);

    // Now the optional fields are the other way round: no test time, but an authentication and a
    // label. The round trip at the end runs on this state.
    connection.testedAt.reset();
    connection.setAuthentication(AIConnection::Authentication::chatGPTAccount);
    connection.accountLabel = QStringLiteral("me@example.com");
    const QJsonObject account = connection.toJson();
    EXPECT_FALSE(account.contains("testedAt"));
    EXPECT_EQ(account.value("storedAuthentication").toString(), QStringLiteral("chatGPTAccount"));
    EXPECT_EQ(account.value("accountLabel").toString(), QStringLiteral("me@example.com"));

    const auto list = AIConnection::listFromJsonText(AIConnection::listToJsonText({connection}));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1);
    // Equality compares the whole connection, so a field lost in writing or reading shows up here.
    EXPECT_EQ(list->first(), connection);
}

TEST(AIConnection, ReadsStoredObjectsStrictly)
{
    // The smallest object that can be read, plus one unknown key, which is ignored. The id is in
    // lower case on purpose, since reading turns it into upper case.
    const QByteArray complete =
        R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","name":"Ollama","baseURL":"http://localhost:11434/v1",)"
        R"("model":"llava","format":"chatCompletions","localInferenceConfirmed":true,"extra":1})";
    const auto read = AIConnection::listFromJsonText("[" + complete + "]");
    ASSERT_TRUE(read);
    // Refers into the list held by read, which therefore has to outlive it.
    const AIConnection& connection = read->first();
    EXPECT_EQ(connection.id, QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    EXPECT_EQ(connection.format, AIConnection::Format::chatCompletions);
    EXPECT_FALSE(connection.storedAuthentication);
    EXPECT_EQ(connection.authentication(), AIConnection::Authentication::apiKey);
    EXPECT_FALSE(connection.testedAt);
    EXPECT_FALSE(connection.accountLabel);

    // Cuts off the closing brace, then adds one more key and a new brace.
    const auto withKey = AIConnection::fromJson(
        QJsonDocument::fromJson(complete.chopped(1) + R"(,"storedAuthentication":"apiKey"})").object());
    ASSERT_TRUE(withKey);
    // A written "apiKey" stays in the stored field, unlike the missing one above, although both
    // give the same effective authentication.
    EXPECT_EQ(withKey->storedAuthentication, AIConnection::Authentication::apiKey);

    // Each entry spoils one thing by replacing text in the complete object. Entries that remove a
    // key take a comma with it, so the JSON stays valid and the refusal comes from the field. The
    // unknown "extra" key serves as the place to put in an optional field of the wrong type or
    // value, which is refused and not treated as absent.
    const struct {
        const char* name;
        QByteArray from;
        QByteArray to;
    } broken[] = {
        {"no confirmation", R"(,"localInferenceConfirmed":true)", ""},
        {"a confirmation that is text", R"("localInferenceConfirmed":true)",
         R"("localInferenceConfirmed":"true")"},
        {"an unknown format", R"("chatCompletions")", R"("ChatCompletions")"},
        {"no model", R"("model":"llava",)", ""},
        {"an id that is no UUID", R"("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")", R"("ollama")"},
        {"an unknown authentication", R"(,"extra":1)", R"(,"storedAuthentication":"password")"},
        {"a date that is text", R"(,"extra":1)", R"(,"testedAt":"2026-01-01")"},
        {"a label that is a number", R"(,"extra":1)", R"(,"accountLabel":7)"},
    };
    for (const auto& item : broken) {
        SCOPED_TRACE(item.name);
        QByteArray changed = complete;
        // If the text to replace were not found, the object would stay complete and readable, and
        // the failure would point at the reader and not at the table.
        ASSERT_TRUE(changed.contains(item.from));
        changed.replace(item.from, item.to);
        EXPECT_FALSE(AIConnection::fromJson(QJsonDocument::fromJson(changed).object()));
        // One bad element fails the whole list.
        EXPECT_FALSE(AIConnection::listFromJsonText("[" + complete + "," + changed + "]"));
    }
}

TEST(AIConnectionError, EachCaseCarriesItsMessage)
{
    // The status is built into the text: 429 appears in the message and can also be read back
    // through status().
    EXPECT_EQ(AIConnectionError::http(429).message(),
              QStringLiteral(
                  "The service returned HTTP 429. Check the endpoint, API key, model access and provider "
                  "limits."));
    EXPECT_EQ(AIConnectionError::http(429).status(), 429);
    // Two HTTP errors with different statuses are unequal, so comparing errors takes in more than
    // their kind.
    EXPECT_NE(AIConnectionError::http(429), AIConnectionError::http(500));
    // The texts are compared in full, so a change of wording has to be made here too. These errors
    // are made from the code alone and carry no status of their own in this table.
    const struct {
        Code code;
        const char* message;
    } cases[] = {
        {Code::configuration, "Enter a server base URL and a vision model identifier. URLs must not contain "
                              "credentials, queries or fragments."},
        {Code::remoteDisabled,
         "Remote services are disabled. Confirm that this loopback endpoint performs inference "
         "on this computer without forwarding, or enable remote access in AI settings."},
        {Code::insecureEndpoint,
         "Remote connections require HTTPS. HTTP is supported only for a loopback server on "
         "this computer."},
        {Code::refused, "The model declined to analyze this image."},
        {Code::incomplete, "The model response was incomplete. No partial result was saved."},
        {Code::invalidResponse, "The service did not return a valid screenshot description."},
        {Code::invalidModelCatalog,
         "The service did not return a valid model list. You can enter a custom model "
         "identifier instead."},
        {Code::oversized, "The image or service response exceeds this app's size limit."},
        {Code::probeFailed,
         "The connection did not read the test image correctly. Choose a model with image input "
         "and structured JSON support."},
    };
    for (const auto& item : cases)
        EXPECT_EQ(AIConnectionError(item.code).message(), QString::fromUtf8(item.message)) << int(item.code);
}
