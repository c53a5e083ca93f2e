/*
 * Writes a span as a JSON object with start before end, and reads one back only when both values
 * are numbers.
 */
#include "core/editing/VideoTimeSpan.h"

#include "core/editing/OrderedJsonObject.h"

#include <QJsonValue>

namespace tessary {

QByteArray VideoTimeSpan::toJsonText() const
{
    return OrderedJsonObject().insert(u"start", start).insert(u"end", end).text();
}

std::optional<VideoTimeSpan> VideoTimeSpan::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue start = object.value(u"start");
    const QJsonValue end = object.value(u"end");
    // value() gives Undefined for an absent key, which is no double, so a missing key is refused
    // like a string.
    if (!start.isDouble() || !end.isDouble())
        return std::nullopt;
    return VideoTimeSpan{start.toDouble(), end.toDouble()};
}

} // namespace tessary
