/*
 * Checks how a catalog turns a server's answers into a list of models or an error, over plain HTTP
 * for configured servers and over TLS for an account. A test registers its answers by request
 * target first, then fetches, and finally compares the outcome and often the requests the server
 * received. Whole listings mostly go through listModels and single pages through pageModels, which
 * both turn thrown errors into values, so one equality check covers success and failure alike.
 * Targets have to match what the catalog sends, so they also pin down the query and the cursor's
 * encoding.
 */
#include "core/ai/AIModelCatalog.h"
#include "AIServiceFixtures.h"
#include "core/ai/AIConnectionError.h"
#include "core/ai/ChatGPTAccountError.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <variant>

using namespace tessary;
using namespace tessary::test;

namespace {

using Format = AIConnection::Format;
using Code = AIConnectionErrorCode;
using ModelList = QList<AIAvailableModel>;

// The listing, or the case it failed with.
using CatalogOutcome = std::variant<ModelList, Code, ChatGPTAccountErrorCode>;

// Both error types become their codes, so a test compares one value whatever happened. An
// exception of another type passes through and fails the test that called this.
CatalogOutcome listModels(const AIModelCatalog& catalog)
{
    try {
        return catalog.fetch();
    } catch (const AIConnectionError& error) {
        return error.code();
    } catch (const ChatGPTAccountError& error) {
        return error.code();
    }
}

// Parses one page without a fetch; the client is there because the catalog's constructor takes
// one. An account error is not caught here, so this helper suits connections whose pages fail with
// AIConnectionError.
CatalogOutcome pageModels(const AIConnection& connection, const QByteArray& page)
{
    CurlHttpClient http;
    try {
        return AIModelCatalog(http, connection, QString(), false).parsePage(page).models;
    } catch (const AIConnectionError& error) {
        return error.code();
    }
}

// Builds a page in the data/id shape. A null cursor, the default, makes a last page with no
// has_more at all; any other value announces a further page under that cursor.
QByteArray dataPage(const QStringList& ids, const QByteArray& more = {})
{
    QJsonArray data;
    for (const QString& id : ids)
        data.append(QJsonObject{{"id", id}, {"type", "model"}});
    QJsonObject page{{"data", data}};
    // The test is for null, not for empty: an empty but non-null cursor would still write has_more
    // as true, with an empty last_id.
    if (!more.isNull()) {
        page.insert(QStringLiteral("has_more"), true);
        page.insert(QStringLiteral("last_id"), QString::fromUtf8(more));
    }
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

// The name defaults to the id, which is what the catalog is expected to show when a server gives
// no usable name.
AIAvailableModel availableModel(const QString& id, const QString& name = {})
{
    return AIAvailableModel{id, name.isNull() ? id : name};
}

// The cursor goes into the target as it stands, so a caller whose cursor has reserved characters
// must pass it already percent-encoded.
QString anthropicTarget(const QString& cursor = {})
{
    return cursor.isNull() ? QStringLiteral("/v1/models?limit=1000")
                           : QStringLiteral("/v1/models?limit=1000&after_id=") + cursor;
}

} // namespace

TEST(AIModelCatalog, ListsALocalServersModelsSortedByCodePointWithoutCredentials)
{
    HttpTestServer server(HttpTestServer::Transport::plain);
    // Each entry covers one naming rule. The second llava replaces the first, so its name is
    // "LLaVA 2"; Qwen-VL has no display_name and takes its name field; gemma has an empty
    // display_name and falls back to its id, although a name field is there.
    server.answer(QStringLiteral("/v1/models"),
                  {.body =
                       R"({"object":"list","data":[{"id":"llava"},{"id":"Qwen-VL","name":"Qwen"},)"
                       R"({"id":"gemma","display_name":"","name":"Gemma"},{"id":"llava","name":"LLaVA 2"},)"
                       R"({"id":"\u00e9clair","display_name":"Eclair"},{"id":"zeta"}],"has_more":true})"});
    CurlHttpClient http;

    const CatalogOutcome outcome =
        listModels(AIModelCatalog(http, localConnection(server, Format::chatCompletions), QString(), false));

    // Code point order puts "Q" (U+0051) before "g" (U+0067) and "é" (U+00E9) after "z" (U+007A).
    // A sort that ignored case or followed a locale would place Qwen-VL and éclair elsewhere.
    EXPECT_EQ(outcome, CatalogOutcome(ModelList{
                           availableModel(QStringLiteral("Qwen-VL"), QStringLiteral("Qwen")),
                           availableModel(QStringLiteral("gemma")),
                           availableModel(QStringLiteral("llava"), QStringLiteral("LLaVA 2")),
                           availableModel(QStringLiteral("zeta")),
                           availableModel(QStringLiteral("\u00e9clair"), QStringLiteral("Eclair"))}));
    // One request although the page says has_more: for this format the flag is not followed. The
    // assertion is fatal because first() on an empty list is not allowed.
    ASSERT_EQ(server.received().size(), 1);
    const HttpTestServer::Request sent = server.received().first();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("accept"), "application/json");
    // A null value means the header was not sent at all, which differs from a header sent with an
    // empty value.
    EXPECT_TRUE(sent.header("authorization").isNull());
    EXPECT_TRUE(sent.header("x-api-key").isNull());
}

TEST(AIModelCatalog, FollowsAnthropicsCursorAndLetsTheLaterDuplicateWin)
{
    HttpTestServer server(HttpTestServer::Transport::plain);
    // The cursor holds a space and a plus sign on purpose. It has to come back as claude%20a%2B,
    // since a bare plus in a query is often read as a space; with any other encoding the second
    // request would miss its answer.
    server.answer(anthropicTarget(),
                  {.body = R"({"data":[{"id":"claude-b","display_name":"Old B"},{"id":"claude-a"}],)"
                           R"("has_more":true,"last_id":"claude a+"})"});
    server.answer(anthropicTarget(QStringLiteral("claude%20a%2B")),
                  {.body = R"({"data":[{"id":"claude-b","display_name":"New B"}],"has_more":false})"});
    CurlHttpClient http;

    const CatalogOutcome outcome =
        listModels(AIModelCatalog(http, localConnection(server, Format::anthropic), QString(), false));

    // claude-b came first and twice: the result is sorted by id, and the name from the later page,
    // "New B", replaces "Old B". claude-a has no display_name and shows its id.
    EXPECT_EQ(outcome,
              CatalogOutcome(ModelList{availableModel(QStringLiteral("claude-a")),
                                       availableModel(QStringLiteral("claude-b"), QStringLiteral("New B"))}));
    const QList<HttpTestServer::Request> sent = server.received();
    ASSERT_EQ(sent.size(), 2);
    for (const HttpTestServer::Request& request : sent) {
        // Sent even empty.
        EXPECT_FALSE(request.header("x-api-key").isNull());
        // Qt compares a null string equal to an empty one, so this check alone would also pass
        // with the header missing; the null check before it rules that out.
        EXPECT_EQ(request.header("x-api-key"), "");
        EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        EXPECT_TRUE(request.header("authorization").isNull());
    }
}

TEST(AIModelCatalog, AServerThatRepeatsACursorOrNeverEndsFails)
{
    {
        HttpTestServer server(HttpTestServer::Transport::plain);
        // The first page points to "c", and the page for "c" points to "c" again. Following it
        // would loop for good.
        server.answer(anthropicTarget(), {.body = dataPage({QStringLiteral("m0")}, "c")});
        server.answer(anthropicTarget(QStringLiteral("c")), {.body = dataPage({QStringLiteral("m1")}, "c")});
        CurlHttpClient http;

        EXPECT_EQ(
            listModels(AIModelCatalog(http, localConnection(server, Format::anthropic), QString(), false)),
            CatalogOutcome(Code::invalidModelCatalog));
        // Two requests show that the repeat is noticed as soon as the second page is read, before
        // "c" is asked for again.
        EXPECT_EQ(server.received().size(), 2);
    }
    // Twenty pages are read; a twentieth that still has more fails, one that ends passes.
    for (const bool endless : {true, false}) {
        HttpTestServer server(HttpTestServer::Transport::plain);
        server.answer(anthropicTarget(), {.body = dataPage({QStringLiteral("m0")}, "c1")});
        // The page fetched without a cursor is number 0, so page 19 is the twentieth. Page n is
        // served under cursor "cn" and names "c(n+1)", which keeps every cursor distinct and
        // leaves the page limit as the one thing that can stop the endless run.
        for (int page = 1; page < 20; ++page) {
            // The condition reads as (page < 19 || endless). Page 19 therefore names "c20" in the
            // endless run and gets a null cursor, hence no has_more, in the other.
            const QByteArray next = page < 19 || endless ? "c" + QByteArray::number(page + 1) : QByteArray();
            server.answer(anthropicTarget(QStringLiteral("c%1").arg(page)),
                          {.body = dataPage({QStringLiteral("m%1").arg(page)}, next)});
        }
        CurlHttpClient http;

        const CatalogOutcome outcome = listModels(
            AIModelCatalog(http, localConnection(server, Format::anthropic), QStringLiteral("k"), false));

        // The count is 20 in both runs: in the endless one "c20" is never requested, and the
        // models already read are dropped in favour of the error.
        EXPECT_EQ(server.received().size(), 20) << endless;
        if (endless)
            EXPECT_EQ(outcome, CatalogOutcome(Code::invalidModelCatalog));
        else
            EXPECT_EQ(std::get<ModelList>(outcome).size(), 20);
    }
}

TEST(AIModelCatalog, RefusesMoreThanTenThousandModels)
{
    // The limit itself must still pass and one more must fail, which fixes the comparison on both
    // sides.
    for (const int count : {10'000, 10'001}) {
        QStringList first;
        QStringList second;
        // Ids are padded to five digits, so the first page holds model-00000 to model-05999 and
        // its last id serves as the cursor below. The second page gets the other 4,000 or 4,001.
        for (int i = 0; i < count; ++i)
            (i < 6000 ? first : second).append(QStringLiteral("model-%1").arg(i, 5, 10, QLatin1Char('0')));
        // The second page repeats part of the first: only distinct models count.
        second.append(first.mid(0, 100));
        HttpTestServer server(HttpTestServer::Transport::plain);
        server.answer(anthropicTarget(), {.body = dataPage(first, "model-05999")});
        server.answer(anthropicTarget(QStringLiteral("model-05999")), {.body = dataPage(second)});
        CurlHttpClient http;

        const CatalogOutcome outcome =
            listModels(AIModelCatalog(http, localConnection(server, Format::anthropic), QString(), false));

        // With the 100 repeated ids the server sends 10,100 entries here, so a limit on entries
        // instead of distinct ids would refuse this listing.
        if (count == 10'000)
            EXPECT_EQ(std::get<ModelList>(outcome).size(), 10'000);
        else
            EXPECT_EQ(outcome, CatalogOutcome(Code::oversized));
    }
}

TEST(AIModelCatalog, AMalformedPageFailsTheListing)
{
    HttpTestServer server(HttpTestServer::Transport::plain);
    // No answers are registered on this server; it gives the two connections a base URL, and the
    // pages are handed straight to the parser.
    const AIConnection openAI = localConnection(server, Format::responses);
    const AIConnection anthropicConnection = localConnection(server, Format::anthropic);
    struct Case {
        const char* label;
        // A reference, so the connections have to be declared before the table and outlive it.
        const AIConnection& connection;
        QByteArray page;
        CatalogOutcome expected;
    };
    // One bad element fails the page even after a good one: {"id":"a"} followed by "b" yields no
    // models. An empty list is a valid answer. An id made of white space is refused, yet " a "
    // keeps its spaces. For the Anthropic format, has_more set to true needs both a last_id and at
    // least one model, while the text "true" does not count as more and the page is taken as the
    // last.
    const Case cases[] = {
        {"not JSON", openAI, "<html>", Code::invalidModelCatalog},
        {"no data", openAI, R"({"models":[]})", Code::invalidModelCatalog},
        {"a data element that is no object", openAI, R"({"data":[{"id":"a"},"b"]})",
         Code::invalidModelCatalog},
        {"an id of spaces", openAI, R"({"data":[{"id":"a"},{"id":"  \n"}]})", Code::invalidModelCatalog},
        {"an id that is a number", openAI, R"({"data":[{"id":7}]})", Code::invalidModelCatalog},
        {"an empty list", openAI, R"({"data":[]})", ModelList{}},
        {"an id kept with its spaces", openAI, R"({"data":[{"id":" a "}]})",
         ModelList{availableModel(QStringLiteral(" a "))}},
        {"more without a last id", anthropicConnection, R"({"data":[{"id":"a"}],"has_more":true})",
         Code::invalidModelCatalog},
        {"more of an empty page", anthropicConnection, R"({"data":[],"has_more":true,"last_id":"a"})",
         Code::invalidModelCatalog},
        {"more given as text", anthropicConnection,
         R"({"data":[{"id":"a"}],"has_more":"true","last_id":"a"})",
         ModelList{availableModel(QStringLiteral("a"))}},
    };
    // The label names the failing row, since all rows share this one check.
    for (const Case& c : cases)
        EXPECT_EQ(pageModels(c.connection, c.page), c.expected) << c.label;
}

TEST(AIModelCatalog, AnAccountsListKeepsItsOrderAndLeavesHiddenModelsOut)
{
    AccountService service;
    // The entries left out are the empty object, the hidden model and the one whose visibility is
    // "List": the match is exact, including case. The hidden model has no display_name and still
    // does no harm, because it is never listed.
    service.server.answer(
        service.target(QStringLiteral("models")),
        {.body =
             R"({"models":[{"slug":"gpt-z","display_name":"Z","visibility":"list"},{},)"
             R"({"slug":"gpt-hidden","visibility":"hidden"},{"slug":"gpt-a","display_name":"A","visibility":"list"},)"
             R"({"slug":"gpt-z","display_name":"Z again","visibility":"list"},{"slug":"x","visibility":"List"}]})"});

    const CatalogOutcome outcome =
        listModels(AIModelCatalog(service.http, accountConnection(), QStringLiteral("token"), true));

    // The service's order stays, so gpt-z comes before gpt-a. For the repeated gpt-z the first
    // entry wins and keeps the name "Z", the reverse of the rule for the data-style lists above.
    EXPECT_EQ(outcome,
              CatalogOutcome(ModelList{availableModel(QStringLiteral("gpt-z"), QStringLiteral("Z")),
                                       availableModel(QStringLiteral("gpt-a"), QStringLiteral("A"))}));
    ASSERT_EQ(service.server.received().size(), 1);
    EXPECT_EQ(service.server.received().first().header("authorization"), "Bearer token");
    EXPECT_EQ(service.server.received().first().target, service.target(QStringLiteral("models")).toUtf8());

    const AIConnection account = accountConnection();
    CurlHttpClient http;
    EXPECT_EQ(AIModelCatalog(http, account, QStringLiteral("t"), false)
                  .parsePage(R"({"models":[{"slug":"gpt-a","display_name":"A","visibility":"list"}]})")
                  .models.size(),
              1);
    // A model with visibility "list" must have a display_name; here the id does not step in as it
    // does for other servers.
    try {
        AIModelCatalog(http, account, QStringLiteral("t"), false)
            .parsePage(R"({"models":[{"slug":"gpt-a","visibility":"list"}]})");
        // Reached when parsePage returns normally. ADD_FAILURE records the failure without
        // throwing, so the catch block cannot mistake it for the expected error.
        ADD_FAILURE() << "a listed model without a name was read";
    } catch (const AIConnectionError& error) {
        EXPECT_EQ(error.code(), Code::invalidModelCatalog);
    }
}

TEST(AIModelCatalog, AnAccountRefusedByTheServiceMustSignInAgain)
{
    {
        AccountService service;
        // For an account a 401 becomes an account error that asks for a new sign-in, not a plain
        // HTTP error.
        service.server.answer(service.target(QStringLiteral("models")), {.status = 401, .body = "{}"});
        EXPECT_EQ(listModels(AIModelCatalog(service.http, accountConnection(), QStringLiteral("old"), true)),
                  CatalogOutcome(ChatGPTAccountErrorCode::signInRequired));
    }
    {
        AccountService service;
        // With no token the outcome is the same but is decided locally: no answer is registered,
        // and the server must have received nothing.
        EXPECT_EQ(listModels(AIModelCatalog(service.http, accountConnection(), QString(), true)),
                  CatalogOutcome(ChatGPTAccountErrorCode::signInRequired));
        EXPECT_TRUE(service.server.received().isEmpty());
    }
    // The same 401 on a connection that uses a key stays an HTTP error, as there is no account to
    // sign in to.
    HttpTestServer server(HttpTestServer::Transport::plain);
    server.answer(QStringLiteral("/v1/models"), {.status = 401, .body = "{}"});
    CurlHttpClient http;
    try {
        AIModelCatalog(http, localConnection(server, Format::responses), QStringLiteral("sk"), false).fetch();
        ADD_FAILURE() << "a refused key was listed";
    } catch (const AIConnectionError& error) {
        // Compares the error itself, not just its code as listModels would.
        EXPECT_EQ(error, AIConnectionError::http(401));
    }
}
