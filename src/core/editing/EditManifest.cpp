/*
 * Writes and reads the journal of an edit as one JSON object, with the recipe nested inside it.
 * Reading gathers every field first and builds the manifest only when all are usable, so a caller
 * gets a whole journal or nullopt.
 */
#include "core/editing/EditManifest.h"

#include "core/common/JsonFields.h"

#include "core/editing/EditJson.h"
#include "core/editing/OrderedJsonObject.h"

#include <QJsonObject>
#include <QJsonValue>

namespace tessary {

QByteArray EditManifest::toJsonText() const
{
    return OrderedJsonObject()
        .insert(u"screenshotID", screenshotID.toUpper())
        .insert(u"baseRevisionID", baseRevisionID.toUpper())
        .insert(u"revisionID", revisionID.toUpper())
        .insert(u"sha256", sha256)
        .insert(u"width", width)
        .insert(u"height", height)
        .insertEncoded(u"recipe", recipe.toJsonText())
        .text();
}

std::optional<EditManifest> EditManifest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto screenshotID = JsonFields::uuid(object.value(u"screenshotID"));
    const auto baseRevisionID = JsonFields::uuid(object.value(u"baseRevisionID"));
    const auto revisionID = JsonFields::uuid(object.value(u"revisionID"));
    const QJsonValue sha256 = object.value(u"sha256");
    const auto width = JsonFields::integer(object.value(u"width"));
    const auto height = JsonFields::integer(object.value(u"height"));
    auto recipe = ImageEditRecipe::fromJson(object.value(u"recipe"));
    // A missing key reads as undefined and fails here too. This test must precede the dereferences
    // below. The hash is checked only for being a string, not for length or digits.
    if (!screenshotID || !baseRevisionID || !revisionID || !sha256.isString() || !width || !height || !recipe)
        return std::nullopt;
    return EditManifest{*screenshotID, *baseRevisionID, *revisionID,       sha256.toString(),
                        *width,        *height,         std::move(*recipe)};
}

std::optional<EditManifest> EditManifest::fromJsonText(QByteArrayView text)
{
    return fromJson(EditJson::parse(text));
}

} // namespace tessary
