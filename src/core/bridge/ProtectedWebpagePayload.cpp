/*
 * Joins a page request and its screenshot bytes in one JSON object and takes them apart again.
 * Neither the request's own rules nor the image's structure is checked here.
 */
#include "core/bridge/ProtectedWebpagePayload.h"

#include "core/bridge/BridgeJson.h"

using namespace Qt::Literals::StringLiterals;

namespace tessary {

QJsonObject ProtectedWebpagePayload::toJson() const
{
    return {{u"request"_s, request.toJson()}, {u"image"_s, BridgeJson::bytes(image)}};
}

std::optional<ProtectedWebpagePayload> ProtectedWebpagePayload::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(ProtectedWebpagePayload{
        .request = read.record<WebpageCaptureRequest>("request"_L1),
        .image = read.bytes("image"_L1),
    });
}

} // namespace tessary
