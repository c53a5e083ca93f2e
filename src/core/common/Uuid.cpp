/*
 * Makes, formats, checks and parses UUID texts, with isCanonicalText as the single test of form
 * that parse also relies on.
 */
#include "core/common/Uuid.h"

namespace tessary {

QString Uuid::newText()
{
    return text(QUuid::createUuid());
}

QString Uuid::text(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

bool Uuid::isCanonicalText(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

QUuid Uuid::parse(QStringView text)
{
    // Upper-casing a copy lets either case pass the strict check, which also refuses braces.
    // Testing the length first avoids copying long texts.
    if (text.size() != 36 || !isCanonicalText(text.toString().toUpper()))
        return {};
    return QUuid::fromString(text);
}

} // namespace tessary
