/*
 * Writes the journal of a video edit as JSON and reads it back. Writing nests the recipe's own
 * JSON text as the last member; reading goes from text through EditJson::parse to fromJson, which
 * gives a whole manifest or nothing.
 */
#include "core/editing/VideoEditManifest.h"

#include "core/common/JsonFields.h"
#include "core/editing/EditJson.h"
#include "core/editing/OrderedJsonObject.h"

#include <QJsonObject>
#include <QJsonValue>

namespace tessary {

QByteArray VideoEditManifest::toJsonText() const
{
    // The ids go out in upper case whatever case the fields hold, while sha256 is written as it
    // stands.
    return OrderedJsonObject()
        .insert(u"screenshotID", screenshotID.toUpper())
        .insert(u"baseRevisionID", baseRevisionID.toUpper())
        .insert(u"revisionID", revisionID.toUpper())
        .insert(u"sha256", sha256)
        .insertEncoded(u"recipe", recipe.toJsonText())
        .text();
}

std::optional<VideoEditManifest> VideoEditManifest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto screenshotID = JsonFields::uuid(object.value(u"screenshotID"));
    const auto baseRevisionID = JsonFields::uuid(object.value(u"baseRevisionID"));
    const auto revisionID = JsonFields::uuid(object.value(u"revisionID"));
    const QJsonValue sha256 = object.value(u"sha256");
    // Start and end are read without a range check, which keptSegments makes once the movie's
    // duration is known.
    auto recipe = VideoEditRecipe::fromJson(object.value(u"recipe"));
    if (!screenshotID || !baseRevisionID || !revisionID || !sha256.isString() || !recipe)
        return std::nullopt;
    return VideoEditManifest{*screenshotID, *baseRevisionID, *revisionID, sha256.toString(),
                             std::move(*recipe)};
}

std::optional<VideoEditManifest> VideoEditManifest::fromJsonText(QByteArrayView text)
{
    return fromJson(EditJson::parse(text));
}

} // namespace tessary
