/*
 * Writes and reads a whole edit, leaving each mark to ImageAnnotation and the crop to EditJson.
 * The order of the marks is kept both ways because it is the drawing order. One unreadable mark or
 * crop refuses the whole recipe, so an edit is never reloaded with parts silently missing.
 */
#include "core/editing/ImageEditRecipe.h"

#include "core/editing/EditJson.h"
#include "core/editing/OrderedJsonObject.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace tessary {

QByteArray ImageEditRecipe::toJsonText() const
{
    // The array is joined by hand because each mark is already encoded text whose key order must
    // survive. No marks gives "[]", which fromJson accepts.
    QByteArray list = "[";
    for (qsizetype i = 0; i < annotations.size(); ++i) {
        if (i > 0)
            list += ',';
        list += annotations.at(i).toJsonText();
    }
    list += ']';

    OrderedJsonObject object;
    object.insertEncoded(u"annotations", list);
    if (crop)
        object.insert(u"crop", EditJson::rect(*crop));
    return object.text();
}

std::optional<ImageEditRecipe> ImageEditRecipe::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue list = object.value(u"annotations");
    if (!list.isArray())
        return std::nullopt;

    ImageEditRecipe recipe;
    for (const QJsonValue& element : list.toArray()) {
        std::optional<ImageAnnotation> annotation = ImageAnnotation::fromJson(element);
        if (!annotation)
            return std::nullopt;
        recipe.annotations.append(std::move(*annotation));
    }

    const QJsonValue cropValue = object.value(u"crop");
    // A missing crop and an explicit null both mean no crop; any other value must be a readable
    // rectangle.
    if (!cropValue.isUndefined() && !cropValue.isNull()) {
        recipe.crop = EditJson::readRect(cropValue);
        if (!recipe.crop)
            return std::nullopt;
    }
    return recipe;
}

std::optional<ImageEditRecipe> ImageEditRecipe::fromJsonText(QByteArrayView text)
{
    return fromJson(EditJson::parse(text));
}

bool operator==(const ImageEditRecipe& a, const ImageEditRecipe& b)
{
    // Once both crops are known to be present or absent together, testing a.crop alone is enough
    // before dereferencing both.
    if (a.annotations != b.annotations || a.crop.has_value() != b.crop.has_value())
        return false;
    if (!a.crop)
        return true;
    // Field by field, because QRectF's == is fuzzy.
    return a.crop->x() == b.crop->x() && a.crop->y() == b.crop->y() && a.crop->width() == b.crop->width() &&
           a.crop->height() == b.crop->height();
}

} // namespace tessary
