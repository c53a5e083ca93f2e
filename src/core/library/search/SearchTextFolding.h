#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary {

// Text reduced to what the search's containment test compares: the sequence of primary collation
// weights of the locale's collation, the same sequence the test's string search walks. Whenever the
// test finds a term in a text, the term's folding is a contiguous run of the text's folding, so a plain
// byte search over foldings never misses what the test would find (it may find more: the test also
// checks where a match starts and ends).
//
// Each weight is written as a code of one to three bytes in a self-synchronising form (as UTF-8 is),
// so a byte match can only start at a code; common letters, digits and signs take one byte. The byte 0
// is never a code and may separate texts. One object serves one locale; codes are assigned as weights
// are first seen, so foldings are comparable only within the object that made them.
class SearchTextFolding {
public:
    explicit SearchTextFolding(QByteArray localeName);

    const QByteArray& localeName() const { return m_localeName; }
    // False when the locale's collation ignores spaces and punctuation ("shifted"), which the folding
    // does not model; such a locale is searched without it.
    bool isModelled() const { return m_modelled; }

    // Appends text's folding to out, giving new weights their codes. Safe from any thread.
    void append(QStringView text, std::string& out);
    // The same for UTF-8 text, as append(QString::fromUtf8(text)) folds it. Where the space separates
    // words, each thread remembers the codes of the words it has folded, so that text of words already
    // seen costs a lookup per word and no conversion.
    void appendUtf8(QByteArrayView text, std::string& out);
    // term's folding in codes given so far. None when the term has a weight that no folded text has, so
    // no folded text can hold it. Empty when the collation ignores the whole term. Safe from any thread.
    std::optional<QByteArray> foldTerm(QStringView term) const;

    // Bytes held for the codes.
    qint64 memoryBytes() const;

private:
    void primaries(QStringView text, std::vector<uint16_t>& out) const;
    // The same, a word at a time where the space separates words, remembering the words seen.
    void textPrimaries(QStringView text, std::vector<uint16_t>& out) const;
    template <class Out> static void write(uint32_t code, Out& out);
    // Appends the codes of weights to out, giving new weights theirs; the caller holds m_lock.
    void writeCodesLocked(const std::vector<uint16_t>& weights, std::string& out);

    QByteArray m_localeName;
    bool m_modelled = true;
    bool m_spaceSeparates = false;
    std::vector<uint16_t> m_spaceWeights;
    std::string m_spaceCodes;
    // The codes of each ASCII character, where text of them folds a character at a time.
    struct AsciiCodes {
        std::array<char, 4> bytes{};
        uint8_t length = 0;
    };
    bool m_asciiByCharacter = false;
    std::array<AsciiCodes, 128> m_asciiCodes{};
    // Tells this object's remembered words from those of an earlier one in the same thread.
    uint64_t m_serial;
    mutable std::mutex m_lock;
    std::vector<uint16_t> m_codes; // by weight; 0 while the weight has none
    uint32_t m_nextCode = 1;
};

} // namespace tessary
