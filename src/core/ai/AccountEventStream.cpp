/*
 * Folds a finished event stream into the single response object it describes. The body is decoded,
 * its line endings are unified and it is cut at blank lines; each event's data is then read as
 * JSON and handled by its type. Finished output items are collected by index until the completed
 * response arrives, and fill its output if that is missing or empty. A failure event throws at
 * once, and event types not named here have no effect.
 */
#include "core/ai/AccountEventStream.h"

#include "core/ai/AIConnectionError.h"
#include "core/ai/ChatGPTAccountError.h"
#include "core/common/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <QStringList>

#include <map>
#include <optional>

namespace tessary {

namespace {

[[noreturn]] void failStream(AIConnectionErrorCode code)
{
    throw AIConnectionError(code);
}

bool isLineSpace(QChar c)
{
    // Takes in tabs and Unicode space separators such as the no-break space, but no line breaks.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedOfSpaces(QStringView text)
{
    while (!text.isEmpty() && isLineSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isLineSpace(text.back()))
        text.chop(1);
    return text;
}

// The event's data lines without their field name, trimmed, joined with LF; other fields are ignored.
QString eventData(QStringView block)
{
    // One event may spread its JSON over several data lines: "data: {" followed by "data: }" gives
    // "{", a line feed and "}". A block without data lines gives an empty text, which the caller
    // skips.
    QStringList pieces;
    for (QStringView line : block.tokenize(u'\n')) {
        if (line.startsWith(u"data:"))
            pieces.append(trimmedOfSpaces(line.sliced(5)).toString());
    }
    return pieces.join(u'\n');
}

// The plan's code of a failure event: under the response's error, else the event's error, else the event.
QJsonValue failureCode(const QJsonObject& event)
{
    std::optional<QJsonObject> error;
    const QJsonValue response = event.value(u"response");
    if (response.isObject() && response.toObject().value(u"error").isObject())
        error = response.toObject().value(u"error").toObject();
    else if (event.value(u"error").isObject())
        error = event.value(u"error").toObject();
    // The presence of the key decides, not its type: a null code inside the error is returned as
    // it is, and the event's own code is then not consulted.
    if (error && error->contains(u"code"))
        return error->value(u"code");
    return event.value(u"code");
}

[[noreturn]] void failWithPlanCode(const QJsonObject& event)
{
    // A missing code is an undefined value and equals neither text below, so it ends as
    // invalidResponse, like an unknown code.
    const QJsonValue code = failureCode(event);
    if (code == QJsonValue(QStringLiteral("subscription_sharing_usage_limit_exceeded")))
        throw ChatGPTAccountError(ChatGPTAccountError::Code::usageLimit);
    if (code == QJsonValue(QStringLiteral("subscription_sharing_usage_unavailable")))
        throw ChatGPTAccountError(ChatGPTAccountError::Code::unavailable);
    failStream(AIConnectionErrorCode::invalidResponse);
}

bool isEmptyArrayOfObjects(const QJsonValue& value)
{
    return value.isArray() && value.toArray().isEmpty();
}

} // namespace

QByteArray readAccountEventStream(QByteArrayView body)
{
    // Stateless because the whole body is here: a character cut off at the end counts as an error
    // instead of being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so hasError means something
    // only after this line.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        failStream(AIConnectionErrorCode::invalidResponse);
    // Pairs must go before single carriage returns. The other way round, each CR LF would turn
    // into two line feeds and every line would look like the end of an event.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');

    // The blocks are views into text, which must stay unchanged and alive while they are read.
    const QList<QStringView> blocks = QStringView(text).split(u"\n\n");
    if (blocks.size() < 2)
        failStream(AIConnectionErrorCode::incomplete);

    // Ordered by output_index, so items that arrive as 1, 0 are put out as 0, 1. Gaps between the
    // indexes are accepted.
    std::map<qint64, QJsonObject> items;
    std::optional<QByteArray> final;
    // The text after the last blank line is an event that never ended: it is not read.
    for (qsizetype b = 0; b + 1 < blocks.size(); ++b) {
        const QString data = eventData(blocks[b]);
        if (data.isEmpty() || data == u"[DONE]")
            continue;
        const std::optional<QJsonObject> event = JsonFields::objectOfText(data.toUtf8());
        if (!event || !event->value(u"type").isString())
            failStream(AIConnectionErrorCode::invalidResponse);
        const QString type = event->value(u"type").toString();
        if (type == u"response.output_item.done") {
            const std::optional<qint64> index = JsonFields::integer(event->value(u"output_index"));
            const QJsonValue item = event->value(u"item");
            // A repeated index is refused, as there is no telling which of the two items is right.
            if (!index || *index < 0 || items.contains(*index) || !item.isObject())
                failStream(AIConnectionErrorCode::invalidResponse);
            items.emplace(*index, item.toObject());
        } else if (type == u"response.completed") {
            const QJsonValue responseValue = event->value(u"response");
            if (final || !responseValue.isObject())
                failStream(AIConnectionErrorCode::incomplete);
            QJsonObject response = responseValue.toObject();
            if (response.value(u"status") != QJsonValue(QStringLiteral("completed")))
                failStream(AIConnectionErrorCode::incomplete);
            // The stream may send the items apart and leave the completed response's output empty.
            if (!response.contains(u"output") || isEmptyArrayOfObjects(response.value(u"output"))) {
                QJsonArray output;
                for (const auto& [index, item] : items)
                    output.append(item);
                // Holds just the items seen before this event. An output that already has elements
                // is left as it came, and the collected items are not used.
                response.insert(QStringLiteral("output"), output);
            }
            // The loop goes on after this, so a failure event or a second completed response
            // further down still fails the whole stream.
            final = JsonFields::compactText(response);
        } else if (type == u"response.failed" || type == u"error") {
            failWithPlanCode(*event);
        } else if (type == u"response.incomplete") {
            failStream(AIConnectionErrorCode::incomplete);
        }
    }
    if (!final)
        failStream(AIConnectionErrorCode::incomplete);
    return *final;
}

} // namespace tessary
