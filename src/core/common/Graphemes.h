#pragma once

#include <QString>

namespace tessary {

// Text measured in user-perceived characters (grapheme clusters), as length limits shown to the
// user count them: "é" written with a combining accent or a flag emoji is one character.
class Graphemes {
public:
    static qsizetype count(const QString& text);
    // The first `limit` characters of text (all of it when shorter).
    static QString prefix(const QString& text, qsizetype limit);
};

} // namespace tessary
