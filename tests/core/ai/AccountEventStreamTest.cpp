/*
 * Checks how a server-sent event stream is reduced to one response object or to an error. Small
 * builders put together stream bodies from finished items and a completed event, readStream runs
 * the reader on them, and the tests compare the resulting object or error code. Items arrive in
 * events of their own and are expected in the output of the completed response, so most bodies
 * need both kinds. No network is involved: a body is a byte array read in one call.
 */
#include "core/ai/AccountEventStream.h"
#include "core/ai/AIConnectionError.h"
#include "core/ai/ChatGPTAccountError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <variant>

using namespace tessary;

namespace {

// The response object a stream gave, or the case of the error it ended with.
using StreamOutcome = std::variant<QJsonObject, AIConnectionErrorCode, ChatGPTAccountErrorCode>;

// Text that is not a JSON object would come out as an empty object and not as an error, so tests
// of the good path also look at the object's fields.
StreamOutcome readStream(const QByteArray& body)
{
    try {
        return QJsonDocument::fromJson(readAccountEventStream(body)).object();
    } catch (const AIConnectionError& error) {
        return error.code();
    } catch (const ChatGPTAccountError& error) {
        return error.code();
    }
}

// The blank line at the end is what completes an event. The event field says "message" whatever
// the JSON holds, so the reader has to go by the type inside the data.
QByteArray sseEvent(const QByteArray& json)
{
    return "event: message\ndata: " + json + "\n\n";
}

// The index is signed so that a test can write a negative one. The id is pasted in unescaped and
// must not contain quotes or backslashes.
QByteArray outputItemEvent(int index, const QByteArray& id)
{
    return sseEvent(R"({"type":"response.output_item.done","output_index":)" + QByteArray::number(index) +
                    R"(,"item":{"id":")" + id + R"(","type":"message"}})");
}

// By default the output is empty, so any items in the result must have come from the stream. Both
// arguments are pasted in raw; output has to be valid JSON.
QByteArray completedEvent(const QByteArray& output = "[]", const QByteArray& status = "completed")
{
    return sseEvent(R"({"type":"response.completed","response":{"id":"resp_1","status":")" + status +
                    R"(","output":)" + output + "}}");
}

// Gives an empty list for an error outcome, so comparing with a non-empty list also proves that
// the stream was read successfully.
QStringList outputItemIDs(const StreamOutcome& outcome)
{
    QStringList ids;
    if (const auto* response = std::get_if<QJsonObject>(&outcome)) {
        for (const QJsonValue& element : response->value(u"output").toArray())
            ids.append(element.toObject().value(u"id").toString());
    }
    return ids;
}

} // namespace

TEST(AccountEventStream, PutsItemsThatCameOutOfOrderIntoTheCompletedResponse)
{
    // The items come as 2, 0, 1 and must end up by output_index as a, b, c. The comment line at
    // the start and the [DONE] mark at the end are not JSON and have to be passed over.
    const StreamOutcome outcome =
        readStream(": keep-alive\n\n" + outputItemEvent(2, "c") + outputItemEvent(0, "a") +
                   outputItemEvent(1, "b") + completedEvent() + "data: [DONE]\n\n");

    // Fatal, because std::get on an error outcome would throw.
    ASSERT_TRUE(std::holds_alternative<QJsonObject>(outcome));
    EXPECT_EQ(std::get<QJsonObject>(outcome).value(u"status"), QStringLiteral("completed"));
    EXPECT_EQ(outputItemIDs(outcome),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(AccountEventStream, ReadsCarriageReturnsLikeLineFeeds)
{
    // The JSON in these events has no line feeds of its own, so the replacements below touch
    // nothing but line ends.
    QByteArray lf = outputItemEvent(0, "a") + completedEvent();
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    QByteArray cr = lf;
    // A carriage return alone ends a line too, which makes two in a row the blank line that closes
    // an event.
    cr.replace("\n", "\r");

    EXPECT_EQ(outputItemIDs(readStream(crlf)), QStringList{QStringLiteral("a")});
    EXPECT_EQ(outputItemIDs(readStream(cr)), QStringList{QStringLiteral("a")});
}

// The last event spreads its JSON over three data lines with an id line between them, which must
// not break the joining. One space after the colon is dropped, so "data: lines" adds "lines"; the
// tab after the second colon may stay, since JSON allows it between tokens.
TEST(AccountEventStream, JoinsTheDataLinesOfOneEventWithLineFeeds)
{
    // Split inside a string, the line feed becomes part of the text.
    const QByteArray body = outputItemEvent(0, "a") +
                            "data: {\"type\":\"response.completed\",\n"
                            "id: 7\n"
                            "data:\t\"response\":{\"status\":\"completed\",\"note\":\"two\n"
                            "data: lines\"}}\n\n";

    const StreamOutcome outcome = readStream(body);

    ASSERT_TRUE(std::holds_alternative<QJsonObject>(outcome));
    EXPECT_EQ(std::get<QJsonObject>(outcome).value(u"note"), QStringLiteral("two\nlines"));
    EXPECT_EQ(outputItemIDs(outcome), QStringList{QStringLiteral("a")});
}

TEST(AccountEventStream, KeepsAnOutputTheCompletedResponseAlreadyHas)
{
    // The streamed item is dropped, not merged: collected items fill in for an empty output and
    // never add to one that has content.
    const StreamOutcome outcome =
        readStream(outputItemEvent(0, "streamed") + completedEvent(R"([{"id":"own"}])"));

    EXPECT_EQ(outputItemIDs(outcome), QStringList{QStringLiteral("own")});
}

TEST(AccountEventStream, EndsWithTheCaseEachFaultCalls)
{
    struct Case {
        const char* label;
        QByteArray body;
        // Holds either kind of error code, so connection faults and account faults share one
        // table.
        StreamOutcome expected;
    };
    using C = AIConnectionErrorCode;
    using A = ChatGPTAccountErrorCode;
    // A stream that never properly completes is incomplete, and so is one that completes twice;
    // data that breaks the expected shape is an invalid response, even if a good completed event
    // follows. chopped(1) takes away the last line feed, so the final event is never closed and
    // does not count. A failure's code is looked for in three places: under response.error, at the
    // top and under error. The two subscription codes give account errors, any other code or none
    // gives an invalid response, and a failure overrides a response completed before it.
    const Case cases[] = {
        {"a plain JSON object", R"({"status":"completed","output":[]})", C::incomplete},
        {"the completed event without its blank line", outputItemEvent(0, "a") + completedEvent().chopped(1),
         C::incomplete},
        {"no completed event", outputItemEvent(0, "a") + "data: [DONE]\n\n", C::incomplete},
        {"a completed event of an unfinished response", completedEvent("[]", "incomplete"), C::incomplete},
        {"a completed event without a response", sseEvent(R"({"type":"response.completed"})"), C::incomplete},
        {"two completed events", completedEvent() + completedEvent(), C::incomplete},
        {"an incomplete event", sseEvent(R"({"type":"response.incomplete"})") + completedEvent(),
         C::incomplete},
        {"bytes that are not UTF-8", "data: {\"type\":\"x\xff\"}\n\n" + completedEvent(), C::invalidResponse},
        {"data that is no object", "data: [1]\n\n" + completedEvent(), C::invalidResponse},
        {"an event without a type", sseEvent(R"({"kind":"x"})") + completedEvent(), C::invalidResponse},
        {"a repeated index", outputItemEvent(0, "a") + outputItemEvent(0, "b") + completedEvent(),
         C::invalidResponse},
        {"a negative index", outputItemEvent(-1, "a") + completedEvent(), C::invalidResponse},
        {"an item that is no object",
         sseEvent(R"({"type":"response.output_item.done","output_index":0,"item":"x"})") + completedEvent(),
         C::invalidResponse},
        {"the plan's limit under the response",
         sseEvent(
             R"({"type":"response.failed","response":{"error":{"code":"subscription_sharing_usage_limit_exceeded"}}})"),
         A::usageLimit},
        {"the plan unavailable at the top",
         sseEvent(R"({"type":"error","code":"subscription_sharing_usage_unavailable"})"), A::unavailable},
        {"the plan's limit in the event's error",
         sseEvent(R"({"type":"error","error":{"code":"subscription_sharing_usage_limit_exceeded"}})"),
         A::usageLimit},
        {"another failure code",
         sseEvent(R"({"type":"response.failed","response":{"error":{"code":"server_error"}}})"),
         C::invalidResponse},
        {"a failure without a code", sseEvent(R"({"type":"error","message":"x"})"), C::invalidResponse},
        {"a failure after the completed response",
         completedEvent() + sseEvent(R"({"type":"error","code":"subscription_sharing_usage_unavailable"})"),
         A::unavailable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readStream(c.body), c.expected) << c.label;
}
