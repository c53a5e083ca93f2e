/*
 * Converts the outcome of a page capture to JSON and back. An unset id or error leaves no key in
 * the object, and ok is stored as given, not derived from either.
 */
#include "core/bridge/WebpageCaptureReceipt.h"

#include "core/bridge/BridgeJson.h"

using namespace Qt::Literals::StringLiterals;

namespace tessary {

QJsonObject WebpageCaptureReceipt::toJson() const
{
    QJsonObject object{{u"ok"_s, ok}};
    if (screenshotID)
        object.insert(u"screenshotID"_s, BridgeJson::uuid(*screenshotID));
    // An error set to an empty string is still written; only an unset one is left out.
    if (error)
        object.insert(u"error"_s, *error);
    return object;
}

std::optional<WebpageCaptureReceipt> WebpageCaptureReceipt::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(WebpageCaptureReceipt{
        .ok = read.boolean("ok"_L1),
        .screenshotID = read.optionalUuid("screenshotID"_L1),
        .error = read.optionalString("error"_L1),
    });
}

} // namespace tessary
