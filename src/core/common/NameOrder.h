#pragma once

#include <QCollator>

namespace tessary {

// The order in which a file manager lists names: the user's locale, case ignored, runs of digits
// compared by value ("Item 9" before "Item 10").
class NameOrder {
public:
    static QCollator collator();
};

} // namespace tessary
