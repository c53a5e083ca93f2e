#include "core/library/search/SearchCollator.h"

#include <QLocale>

#include <unicode/ucol.h>

namespace tessary::SearchCollator {

QByteArray currentLocaleName()
{
    const QLocale locale;
    // The C locale has no language; the root collation is what it means.
    if (locale.language() == QLocale::C)
        return QByteArray();
    return locale.name().toUtf8();
}

UCollator* open(const QByteArray& localeName)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(localeName.constData(), &status);
    if (U_FAILURE(status) || !collator) {
        if (collator)
            ucol_close(collator);
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
    }
    // Primary strength: base letters only, so case, accents and width do not count.
    ucol_setStrength(collator, UCOL_PRIMARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return collator;
}

} // namespace tessary::SearchCollator
