#pragma once

#include <QByteArray>

struct UCollator;

namespace tessary {

// The collation behind the search's containment test: the user's current locale (the root collation
// under the C locale), comparing base letters only, normalizing its input.
namespace SearchCollator {

// The locale the test follows right now.
QByteArray currentLocaleName();

// A new collator for localeName, or for the root collation when ICU does not know it. The caller
// closes it with ucol_close.
UCollator* open(const QByteArray& localeName);

} // namespace SearchCollator

} // namespace tessary
