/*
 * Converts the answer to a preparation to JSON and back, leaving out the key and the error when
 * they are unset. The fields are carried independently: nothing here derives ok from them or looks
 * at the key's length.
 */
#include "core/bridge/ProtectedWebpageReady.h"

#include "core/bridge/BridgeJson.h"

using namespace Qt::Literals::StringLiterals;

namespace tessary {

QJsonObject ProtectedWebpageReady::toJson() const
{
    QJsonObject object{{u"ok"_s, ok}};
    if (publicKey)
        object.insert(u"publicKey"_s, BridgeJson::bytes(*publicKey));
    if (error)
        object.insert(u"error"_s, *error);
    return object;
}

std::optional<ProtectedWebpageReady> ProtectedWebpageReady::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(ProtectedWebpageReady{
        .ok = read.boolean("ok"_L1),
        .publicKey = read.optionalBytes("publicKey"_L1),
        .error = read.optionalString("error"_L1),
    });
}

} // namespace tessary
