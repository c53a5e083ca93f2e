#include "core/ai/AIConnectionError.h"
#include "core/ai/HTTPAnalysisProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <variant>

using namespace tessary;

namespace {

using Format = AIConnection::Format;
using Code = AIConnectionErrorCode;

// The title of the parsed description, or the case the parser failed with.
using ReplyOutcome = std::variant<QString, Code>;

ReplyOutcome parseReply(Format format, const QJsonObject& envelope)
{
    AIConnection connection;
    connection.format = format;
    try {
        return HTTPAnalysisProvider::parseResponse(QJsonDocument(envelope).toJson(QJsonDocument::Compact),
                                                   connection)
            .title;
    } catch (const AIConnectionError& error) {
        return error.code();
    }
}

QJsonObject invoiceAnswer()
{
    return QJsonObject{{"schema_version", 1},          {"title", "Invoice"},
                       {"summary", "A paid invoice."}, {"category", "receipt"},
                       {"tags", QJsonArray{"bill"}},   {"entities", QJsonArray{}},
                       {"uncertainties", QJsonArray{}}};
}

QString compactAnswer(const QJsonObject& object = invoiceAnswer())
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject outputTextPart(const QString& text)
{
    return QJsonObject{{"type", "output_text"}, {"text", text}};
}

QJsonObject responsesEnvelope(const QJsonValue& status, const QJsonArray& items)
{
    return QJsonObject{{"status", status}, {"output", items}};
}

QJsonObject messageItem(const QJsonArray& parts)
{
    return QJsonObject{{"type", "message"}, {"content", parts}};
}

QJsonObject chatEnvelope(const QJsonValue& finishReason, const QJsonObject& messageObject)
{
    return QJsonObject{
        {"choices", QJsonArray{QJsonObject{{"finish_reason", finishReason}, {"message", messageObject}}}}};
}

QJsonObject anthropicEnvelope(const QJsonValue& stopReason, const QJsonArray& parts)
{
    return QJsonObject{{"stop_reason", stopReason}, {"content", parts}};
}

QJsonObject anthropicText(const QString& text)
{
    return QJsonObject{{"type", "text"}, {"text", text}};
}

struct ReplyCase {
    const char* label;
    Format format;
    QJsonObject envelope;
    ReplyOutcome expected;
};

void checkReplies(const std::initializer_list<ReplyCase>& cases)
{
    for (const ReplyCase& c : cases)
        EXPECT_EQ(parseReply(c.format, c.envelope), c.expected) << c.label;
}

const QString kInvoiceTitle = QStringLiteral("Invoice");

} // namespace

TEST(AnalysisReplyParsing, ResponsesFormat)
{
    const QString answer = compactAnswer();
    const qsizetype half = answer.size() / 2;
    checkReplies({
        {"a completed answer", Format::responses,
         responsesEnvelope("completed", {messageItem({outputTextPart(answer)})}), kInvoiceTitle},
        {"an answer over two parts", Format::responses,
         responsesEnvelope("completed", {messageItem({outputTextPart(answer.left(half)),
                                                      outputTextPart(answer.mid(half))})}),
         kInvoiceTitle},
        {"an answer over two items, beside an item without content", Format::responses,
         responsesEnvelope("completed", {messageItem({outputTextPart(answer.left(half))}),
                                         QJsonObject{{"type", "reasoning"}},
                                         messageItem({outputTextPart(answer.mid(half))})}),
         kInvoiceTitle},
        {"an unfinished status with a whole answer", Format::responses,
         responsesEnvelope("incomplete", {messageItem({outputTextPart(answer)})}), Code::incomplete},
        {"no status", Format::responses,
         QJsonObject{{"output", QJsonArray{messageItem({outputTextPart(answer)})}}}, Code::incomplete},
        {"a refusal beside the text", Format::responses,
         responsesEnvelope(
             "completed",
             {messageItem({outputTextPart(answer), QJsonObject{{"type", "refusal"}, {"refusal", "No."}}})}),
         Code::refused},
        {"an unfinished status wins over a refusal", Format::responses,
         responsesEnvelope("in_progress", {messageItem({QJsonObject{{"type", "refusal"}}})}),
         Code::incomplete},
        {"no output text", Format::responses, responsesEnvelope("completed", {messageItem({})}),
         Code::invalidResponse},
        {"output that is no list of objects", Format::responses,
         QJsonObject{{"status", "completed"},
                     {"output", QJsonArray{messageItem({outputTextPart(answer)}), 3}}},
         Code::invalidResponse},
    });
}

TEST(AnalysisReplyParsing, ChatCompletionsFormat)
{
    const QString answer = compactAnswer();
    checkReplies({
        {"an empty refusal beside the answer", Format::chatCompletions,
         chatEnvelope("stop", {{"content", answer}, {"refusal", ""}}), kInvoiceTitle},
        {"a null refusal", Format::chatCompletions,
         chatEnvelope("stop", {{"content", answer}, {"refusal", QJsonValue::Null}}), kInvoiceTitle},
        {"a refusal with text", Format::chatCompletions,
         chatEnvelope("stop", {{"content", answer}, {"refusal", "No."}}), Code::refused},
        {"cut at its length", Format::chatCompletions, chatEnvelope("length", {{"content", answer}}),
         Code::incomplete},
        {"cut and refused", Format::chatCompletions, chatEnvelope("length", {{"refusal", "No."}}),
         Code::incomplete},
        {"no message", Format::chatCompletions,
         QJsonObject{{"choices", QJsonArray{QJsonObject{{"finish_reason", "stop"}}}}}, Code::incomplete},
        {"no choices", Format::chatCompletions, QJsonObject{{"choices", QJsonArray{}}}, Code::incomplete},
        {"the answer in the second choice only", Format::chatCompletions,
         QJsonObject{
             {"choices", QJsonArray{QJsonObject{{"finish_reason", "stop"}, {"message", QJsonObject{}}},
                                    QJsonObject{{"finish_reason", "stop"},
                                                {"message", QJsonObject{{"content", answer}}}}}}},
         Code::invalidResponse},
        {"content as parts", Format::chatCompletions,
         chatEnvelope("stop", {{"content", QJsonArray{anthropicText(answer)}}}), Code::invalidResponse},
    });
}

TEST(AnalysisReplyParsing, AnthropicFormat)
{
    const QString answer = compactAnswer();
    const qsizetype half = answer.size() / 2;
    checkReplies({
        {"a finished turn", Format::anthropic, anthropicEnvelope("end_turn", {anthropicText(answer)}),
         kInvoiceTitle},
        {"text over two parts around another kind", Format::anthropic,
         anthropicEnvelope("end_turn", {anthropicText(answer.left(half)),
                                        QJsonObject{{"type", "thinking"}, {"text", "{"}},
                                        anthropicText(answer.mid(half))}),
         kInvoiceTitle},
        {"cut at the token limit", Format::anthropic,
         anthropicEnvelope("max_tokens", {anthropicText(answer)}), Code::incomplete},
        {"no stop reason", Format::anthropic, QJsonObject{{"content", QJsonArray{anthropicText(answer)}}},
         Code::incomplete},
        {"a refusal", Format::anthropic, anthropicEnvelope("refusal", {anthropicText(answer)}),
         Code::refused},
    });
}

TEST(AnalysisReplyParsing, TheAnswerIsOneObjectOfTheKnownKeysThatPassesTheCheck)
{
    const auto withKey = [](const QString& key, const QJsonValue& value) {
        QJsonObject object = invoiceAnswer();
        object.insert(key, value);
        return object;
    };
    const auto without = [](const QString& key) {
        QJsonObject object = invoiceAnswer();
        object.remove(key);
        return object;
    };
    const auto answered = [](const QString& text) {
        return responsesEnvelope("completed", {messageItem({outputTextPart(text)})});
    };
    const QString answer = compactAnswer();
    checkReplies({
        {"white space around it", Format::responses,
         answered(QStringLiteral("\n  ") + answer + QStringLiteral("\n")), kInvoiceTitle},
        {"a file name of null", Format::responses,
         answered(compactAnswer(withKey(QStringLiteral("file_name"), {}))), kInvoiceTitle},
        {"every optional key", Format::responses,
         answered(compactAnswer(withKey(QStringLiteral("metadata"),
                                        QJsonArray{QJsonObject{{"key", "Total"}, {"value", "12 EUR"}}}))),
         kInvoiceTitle},
        {"in a code fence", Format::responses,
         answered(QStringLiteral("```json\n") + answer + QStringLiteral("\n```")), Code::invalidResponse},
        {"with prose before it", Format::responses, answered(QStringLiteral("Here it is: ") + answer),
         Code::invalidResponse},
        {"an empty text", Format::responses, answered(QString()), Code::invalidResponse},
        {"an array", Format::responses, answered(QStringLiteral("[]")), Code::invalidResponse},
        {"an extra key", Format::responses,
         answered(compactAnswer(withKey(QStringLiteral("confidence"), 0.9))), Code::invalidResponse},
        {"a required key missing", Format::responses,
         answered(compactAnswer(without(QStringLiteral("uncertainties")))), Code::invalidResponse},
        {"a null title", Format::responses, answered(compactAnswer(withKey(QStringLiteral("title"), {}))),
         Code::invalidResponse},
        {"an unknown category", Format::responses,
         answered(compactAnswer(withKey(QStringLiteral("category"), QStringLiteral("screenshot")))),
         Code::invalidResponse},
        {"a title of 120 characters", Format::responses,
         answered(compactAnswer(withKey(QStringLiteral("title"), QString(120, u't')))), QString(120, u't')},
        {"a title of 121 characters", Format::responses,
         answered(compactAnswer(withKey(QStringLiteral("title"), QString(121, u't')))),
         Code::invalidResponse},
        {"schema version 2", Format::responses,
         answered(compactAnswer(withKey(QStringLiteral("schema_version"), 2))), Code::invalidResponse},
    });
}

TEST(AnalysisReplyParsing, ABodyThatIsNoJsonObjectIsInvalid)
{
    AIConnection connection;
    for (const QByteArray& body : {QByteArray("not json"), QByteArray("[]"), QByteArray()}) {
        try {
            HTTPAnalysisProvider::parseResponse(body, connection);
            ADD_FAILURE() << body.constData();
        } catch (const AIConnectionError& error) {
            EXPECT_EQ(error.code(), Code::invalidResponse) << body.constData();
        }
    }
}
