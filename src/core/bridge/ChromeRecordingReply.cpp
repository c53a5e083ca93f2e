/*
 * Converts the answer to a recording command to JSON and back. The three optional fields are left
 * out of the object when unset, not written as null, and fromJson takes them through the optional
 * readers, so both methods have to agree on the keys and on which may be absent.
 */
#include "core/bridge/ChromeRecordingReply.h"

#include "core/bridge/BridgeJson.h"

using namespace Qt::Literals::StringLiterals;

namespace tessary {

QJsonObject ChromeRecordingReply::toJson() const
{
    QJsonObject object{{u"ok"_s, ok}, {u"phase"_s, phase}, {u"elapsed"_s, elapsed}};
    if (screenshotID)
        object.insert(u"screenshotID"_s, BridgeJson::uuid(*screenshotID));
    if (error)
        object.insert(u"error"_s, *error);
    if (warning)
        object.insert(u"warning"_s, *warning);
    return object;
}

std::optional<ChromeRecordingReply> ChromeRecordingReply::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(ChromeRecordingReply{
        .ok = read.boolean("ok"_L1),
        .phase = read.string("phase"_L1),
        .elapsed = read.integer("elapsed"_L1),
        .screenshotID = read.optionalUuid("screenshotID"_L1),
        .error = read.optionalString("error"_L1),
        .warning = read.optionalString("warning"_L1),
    });
}

} // namespace tessary
