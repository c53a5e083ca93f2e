/*
 * Gets a checked description out of a service's reply, which is JSON within JSON: an envelope in
 * the connection's format, and in it a text that must itself be one object. parseResponse lets the
 * reader for the format extract that text; each reader first throws if the reply was refused or
 * left unfinished. From there all formats share one path: the object's keys are checked against
 * two fixed sets, then AnalysisResult reads and validates the values.
 */
#include "core/ai/AIConnectionError.h"
#include "core/ai/AnalysisError.h"
#include "core/ai/HTTPAnalysisProvider.h"
#include "core/common/JsonFields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <optional>

namespace tessary {

namespace {

[[noreturn]] void failReply(AIConnectionErrorCode code)
{
    throw AIConnectionError(code);
}

bool isText(const QJsonValue& value, QStringView text)
{
    // A value of another type, or a missing one, simply does not match, so callers need no type
    // check of their own.
    return value.isString() && value.toString() == text;
}

// An array whose every element is an object; anything else reads as none.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QJsonArray array = value.toArray();
    if (!std::ranges::all_of(array, [](const QJsonValue& element) { return element.isObject(); }))
        return std::nullopt;
    return array;
}

// The string "text" of every part of the given type, joined without a separator.
QString joinedTexts(const QJsonArray& parts, QStringView type)
{
    // The pieces may break anywhere, even inside a word: {"title": "Log and in"} only form the
    // right JSON when nothing is put between them.
    QString text;
    for (const QJsonValue& part : parts) {
        const QJsonObject object = part.toObject();
        if (isText(object.value(u"type"), type) && object.value(u"text").isString())
            text += object.value(u"text").toString();
    }
    return text;
}

QString responsesAnswer(const QJsonObject& envelope)
{
    // An unfinished answer is never used, even when its text happens to be whole.
    if (!isText(envelope.value(u"status"), u"completed"))
        failReply(AIConnectionErrorCode::incomplete);
    QJsonArray parts;
    // An item without a proper content array adds no parts, so other kinds of output may stand
    // beside the message.
    for (const QJsonValue& item : arrayOfObjects(envelope.value(u"output")).value_or(QJsonArray{})) {
        for (const QJsonValue& part :
             arrayOfObjects(item.toObject().value(u"content")).value_or(QJsonArray{}))
            parts.append(part);
    }
    // Looks through all the parts before any text is taken, so a single refusal outweighs whatever
    // text comes with it.
    if (std::ranges::any_of(
            parts, [](const QJsonValue& part) { return isText(part.toObject().value(u"type"), u"refusal"); }))
        failReply(AIConnectionErrorCode::refused);
    return joinedTexts(parts, u"output_text");
}

QString chatCompletionsAnswer(const QJsonObject& envelope)
{
    const std::optional<QJsonArray> choices = arrayOfObjects(envelope.value(u"choices"));
    if (!choices || choices->isEmpty())
        failReply(AIConnectionErrorCode::incomplete);
    // The first choice decides; later ones are never looked at.
    const QJsonObject choice = choices->first().toObject();
    // Any other reason, such as "length" for an answer cut at the token limit, counts as
    // incomplete.
    if (!isText(choice.value(u"finish_reason"), u"stop") || !choice.value(u"message").isObject())
        failReply(AIConnectionErrorCode::incomplete);
    const QJsonObject message = choice.value(u"message").toObject();
    const QJsonValue refusal = message.value(u"refusal");
    // A null or empty refusal is an ordinary answer, not a refusal.
    if (refusal.isString() && !refusal.toString().isEmpty())
        failReply(AIConnectionErrorCode::refused);
    const QJsonValue content = message.value(u"content");
    // Content that is not a string becomes an empty answer, which parseResponse turns down because
    // it holds no JSON object.
    return content.isString() ? content.toString() : QString();
}

QString anthropicAnswer(const QJsonObject& envelope)
{
    const QJsonValue stopReason = envelope.value(u"stop_reason");
    // Must precede the test for "end_turn", which would otherwise report a refusal as an
    // incomplete answer.
    if (isText(stopReason, u"refusal"))
        failReply(AIConnectionErrorCode::refused);
    if (!isText(stopReason, u"end_turn"))
        failReply(AIConnectionErrorCode::incomplete);
    return joinedTexts(arrayOfObjects(envelope.value(u"content")).value_or(QJsonArray{}), u"text");
}

// A key added here makes every reply without it fail, whereas one in optionalKeys is merely
// allowed; a key in neither set is refused.
const QSet<QString>& requiredKeys()
{
    static const QSet<QString> keys = {
        QStringLiteral("schema_version"), QStringLiteral("title"), QStringLiteral("summary"),
        QStringLiteral("category"),       QStringLiteral("tags"),  QStringLiteral("entities"),
        QStringLiteral("uncertainties"),
    };
    return keys;
}

const QSet<QString>& optionalKeys()
{
    static const QSet<QString> keys = {QStringLiteral("file_name"), QStringLiteral("source_app"),
                                       QStringLiteral("source_url"), QStringLiteral("metadata")};
    return keys;
}

} // namespace

AnalysisResult HTTPAnalysisProvider::parseResponse(QByteArrayView body, const AIConnection& connection)
{
    const std::optional<QJsonObject> envelope = JsonFields::objectOfText(body);
    if (!envelope)
        failReply(AIConnectionErrorCode::invalidResponse);
    QString answer;
    switch (connection.format) {
    case AIConnection::Format::responses:
        answer = responsesAnswer(*envelope);
        break;
    case AIConnection::Format::chatCompletions:
        answer = chatCompletionsAnswer(*envelope);
        break;
    case AIConnection::Format::anthropic:
        answer = anthropicAnswer(*envelope);
        break;
    }

    // One JSON object and nothing around it: prose or a code fence fails to read.
    const QByteArray answerBytes = answer.toUtf8();
    const std::optional<QJsonObject> object = JsonFields::objectOfText(answerBytes);
    if (!object)
        failReply(AIConnectionErrorCode::invalidResponse);
    // Keys of a QJsonObject are unique, so counting is enough to show that none is missing. Six
    // required keys and file_name give 6, not 7, and the reply fails.
    int required = 0;
    for (auto key = object->begin(); key != object->end(); ++key) {
        if (requiredKeys().contains(key.key()))
            ++required;
        else if (!optionalKeys().contains(key.key()))
            failReply(AIConnectionErrorCode::invalidResponse);
    }
    if (required != requiredKeys().size())
        failReply(AIConnectionErrorCode::invalidResponse);

    // The key check above looked at names alone; whether the values have usable types is decided
    // here.
    const std::optional<AnalysisResult> result = AnalysisResult::fromJson(*object);
    if (!result)
        failReply(AIConnectionErrorCode::invalidResponse);
    // A description that breaks a rule of validated() is reported with the same error as any other
    // unusable reply, so callers need not handle AnalysisError as well.
    try {
        return result->validated();
    } catch (const AnalysisError&) {
        failReply(AIConnectionErrorCode::invalidResponse);
    }
}

} // namespace tessary
