#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tessary {

// Finds one folded term in folded text, many times over. Terms fold to a few bytes and most texts
// hold none of them, so the search compares the term's first and last byte at 32 (or 16) places at
// once and looks at the bytes between only where both agree.
class FoldedTermFinder {
public:
    // term must not be empty.
    explicit FoldedTermFinder(QByteArray term);

    // The first place in [begin, end) where the whole term starts; end when there is none.
    const char* find(const char* begin, const char* end) const;
    bool isIn(QByteArrayView text) const { return find(text.begin(), text.end()) != text.end(); }
    qsizetype size() const { return m_term.size(); }

private:
    QByteArray m_term;
};

} // namespace tessary
