#include "core/common/NameOrder.h"

#include <QLocale>

namespace tessary {

QCollator NameOrder::collator()
{
    // The C locale (a bare shell) has no tailoring worth the name, so American English stands in to
    // keep case-blind, digits-by-value ordering.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace tessary
