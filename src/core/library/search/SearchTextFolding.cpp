/*
 * Turns text into bytes that are equal wherever the locale's collation sees the same base letters.
 * Text goes through ICU to 16-bit primary weights, each weight gets a short code the first time it
 * is seen, and the code is written in the layout of UTF-8. append() and appendUtf8() hand out new
 * codes, while foldTerm() only looks them up, so a term has to be folded by the same object as the
 * text it is sought in. The code table is shared under m_lock, while collators and word caches
 * belong to one thread.
 */
#include "core/library/search/SearchTextFolding.h"

#include "core/library/search/SearchCollator.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unordered_map>

namespace tessary {
namespace {

// Letters, digits and signs by rough frequency: they get the one-byte codes.
const char kCommonCharacters[] = "etaoinshrdlcumwfgypbvkjxqz0123456789 .,-:/_'\"()!?@#$%&*+;<=>[\\]^`{|}~";

// A collator and an element iterator of one locale, per thread: ICU's iterators are not shared.
struct ThreadIterator {
    QByteArray localeName;
    UCollator* collator = nullptr;
    UCollationElements* elements = nullptr;

    ~ThreadIterator() { reset(); }
    void reset()
    {
        // The element iterator works on the collator, so it is closed first.
        if (elements)
            ucol_closeElements(elements);
        if (collator)
            ucol_close(collator);
        elements = nullptr;
        collator = nullptr;
    }
};

// A call with another locale closes the collator and iterator that an earlier reference led to, so
// a thread alternating between two locales reopens them at each switch.
ThreadIterator& iteratorFor(const QByteArray& localeName)
{
    thread_local ThreadIterator iterator;
    if (!iterator.collator || iterator.localeName != localeName) {
        iterator.reset();
        iterator.localeName = localeName;
        iterator.collator = SearchCollator::open(localeName);
        UErrorCode status = U_ZERO_ERROR;
        static const UChar kEmpty[] = {0};
        iterator.elements = ucol_openElements(iterator.collator, kEmpty, 0, &status);
    }
    return iterator;
}

// Foldings of words already seen, per thread and locale: library text repeats its words a great deal.
struct WordFoldings {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u16string_view word) const { return std::hash<std::u16string_view>()(word); }
    };
    QByteArray localeName;
    std::unordered_map<std::u16string, std::vector<uint16_t>, Hash, std::equal_to<>> words;
};
constexpr size_t kMostWordsRemembered = 200000;

// The codes of UTF-8 words already folded, per thread, for the folding object that made them: an
// open-addressing table over two byte stores, so a lookup touches one slot and the word's bytes.
struct WordCodes {
    struct Slot {
        uint64_t hash = 0;
        uint32_t wordAt = 0;
        uint32_t wordLength = 0; // 0: an empty slot (empty words are never looked up)
        uint32_t codesAt = 0;
        uint32_t codesLength = 0;
    };
    // Codes differ between folding objects, so the cache is good for one serial only. Serials
    // start at 1, so the 0 of a new cache matches no object and appendUtf8() calls clear(), which
    // sizes the table, before the first find().
    uint64_t owner = 0;
    std::vector<Slot> table;
    std::string words;
    std::string codes;
    size_t used = 0;

    void clear(uint64_t newOwner)
    {
        owner = newOwner;
        // The size has to stay a power of two, because find() and insert() wrap around with size -
        // 1 as a mask.
        table.assign(4096, Slot{});
        words.clear();
        codes.clear();
        used = 0;
    }
    static uint64_t hashOf(const char* bytes, size_t length)
    {
        uint64_t hash = 0x9E3779B97F4A7C15ULL ^ length;
        for (; length >= 8; bytes += 8, length -= 8) {
            uint64_t chunk = 0;
            std::memcpy(&chunk, bytes, 8);
            hash = (hash ^ chunk) * 0xFF51AFD7ED558CCDULL;
            hash ^= hash >> 29;
        }
        uint64_t rest = 0;
        std::memcpy(&rest, bytes, length);
        hash = (hash ^ rest) * 0xC4CEB9FE1A85EC53ULL;
        return hash ^ (hash >> 32);
    }
    // The slot of the word, or the empty slot where it belongs.
    Slot& find(std::string_view word, uint64_t hash)
    {
        const size_t mask = table.size() - 1;
        // Linear probing ends because insert() keeps at least half the slots empty.
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            Slot& slot = table[i];
            if (slot.wordLength == 0 ||
                (slot.hash == hash && slot.wordLength == word.size() &&
                 std::memcmp(words.data() + slot.wordAt, word.data(), word.size()) == 0))
                return slot;
        }
    }
    void insert(std::string_view word, uint64_t hash, std::string_view folded)
    {
        // Bounded: past the limit the table starts again rather than grow without end.
        if (used >= kMostWordsRemembered || words.size() + word.size() > (size_t(1) << 30) ||
            codes.size() + folded.size() > (size_t(1) << 30))
            clear(owner);
        // Grows before more than half the slots are taken: with 4,096 slots the 2,049th word gives
        // 2,049 * 2 = 4,098, and the table doubles to 8,192. The stored hashes let the slots move
        // without reading the words again.
        if ((used + 1) * 2 > table.size()) {
            std::vector<Slot> old(table.size() * 2, Slot{});
            old.swap(table);
            const size_t mask = table.size() - 1;
            for (const Slot& slot : old) {
                if (slot.wordLength == 0)
                    continue;
                size_t i = size_t(slot.hash) & mask;
                while (table[i].wordLength != 0)
                    i = (i + 1) & mask;
                table[i] = slot;
            }
        }
        Slot& slot = find(word, hash);
        slot = Slot{hash, uint32_t(words.size()), uint32_t(word.size()), uint32_t(codes.size()),
                    uint32_t(folded.size())};
        words.append(word);
        codes.append(folded);
        ++used;
    }
};

std::atomic<uint64_t> nextFoldingSerial{1};

// Whether the collation treats the space as a wall: no contraction or context includes it, so a text's
// weights are those of its words and spaces, each on its own.
bool spaceSeparates(UCollator* collator)
{
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
    bool separates = U_SUCCESS(status);
    UChar item[64];
    for (int32_t i = 0, count = uset_getItemCount(contractions); separates && i < count; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        status = U_ZERO_ERROR;
        // An entry too long for the 64-unit buffer comes back as a failure and counts as a no,
        // which leaves the text to be folded as a whole.
        const int32_t length = uset_getItem(contractions, i, &start, &end, item, 64, &status);
        if (U_FAILURE(status))
            separates = false;
        else if (length == 0)
            separates = !(start <= 0x20 && 0x20 <= end);
        else
            separates =
                std::u16string_view(reinterpret_cast<const char16_t*>(item), size_t(length)).find(u' ') ==
                std::u16string_view::npos;
    }
    uset_close(contractions);
    return separates;
}

// Whether text of ASCII characters alone folds a character at a time: no contraction or context is made
// of ASCII characters only, and digits are not read as numbers.
bool asciiFoldsByCharacter(UCollator* collator)
{
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF || U_FAILURE(status))
        return false;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
    bool byCharacter = U_SUCCESS(status);
    UChar item[64];
    // A locale that sorts "ch" as one letter has that pair as an entry; both characters are below
    // 0x80, so the answer is no. An entry with a non-ASCII character cannot occur in ASCII text.
    for (int32_t i = 0, count = uset_getItemCount(contractions); byCharacter && i < count; ++i) {
        UChar32 start = 0;
        UChar32 end = 0;
        status = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, i, &start, &end, item, 64, &status);
        if (U_FAILURE(status))
            byCharacter = false;
        else if (length > 1)
            byCharacter = std::any_of(item, item + length, [](UChar c) { return c >= 0x80; });
    }
    uset_close(contractions);
    return byCharacter;
}

} // namespace

SearchTextFolding::SearchTextFolding(QByteArray localeName)
    : m_localeName(std::move(localeName))
    , m_serial(nextFoldingSerial.fetch_add(1))
    , m_codes(size_t(1) << 16, 0)
{
    ThreadIterator& iterator = iteratorFor(m_localeName);
    UErrorCode status = U_ZERO_ERROR;
    m_modelled = ucol_getAttribute(iterator.collator, UCOL_ALTERNATE_HANDLING, &status) != UCOL_SHIFTED &&
                 U_SUCCESS(status);
    // Both members have to be set before the first append() below, which splits its text at spaces
    // and puts m_spaceWeights in their place.
    m_spaceSeparates = spaceSeparates(iterator.collator);
    primaries(u" ", m_spaceWeights);
    std::string ignored;
    // Codes are handed out in rising order and those below 0x80 take one byte, so these characters
    // go first. Capitals need no entry, as they share the primary weight of their small letter.
    // append() takes m_lock itself, so the constructor locks only after the loop.
    for (const char* c = kCommonCharacters; *c; ++c)
        append(QString(QLatin1Char(*c)), ignored);
    const std::lock_guard lock(m_lock);
    writeCodesLocked(m_spaceWeights, m_spaceCodes);
    if (m_spaceSeparates && asciiFoldsByCharacter(iterator.collator)) {
        // Fills the table up front, so that appendUtf8() can read it without m_lock. A character
        // with no primary weight gets length 0, and one whose codes do not fit the fixed array
        // turns the table off.
        m_asciiByCharacter = true;
        std::vector<uint16_t> weights;
        for (char16_t c = 0; c < 0x80 && m_asciiByCharacter; ++c) {
            primaries(QStringView(&c, 1), weights);
            std::string codes;
            writeCodesLocked(weights, codes);
            m_asciiCodes[c].length = uint8_t(codes.size());
            if (codes.size() > m_asciiCodes[c].bytes.size())
                m_asciiByCharacter = false;
            else
                std::copy(codes.begin(), codes.end(), m_asciiCodes[c].bytes.begin());
        }
    }
}

// The result is empty for empty text and when ICU refuses the text; a failure in the middle keeps
// the weights read so far.
void SearchTextFolding::primaries(QStringView text, std::vector<uint16_t>& out) const
{
    out.clear();
    if (text.isEmpty())
        return;
    ThreadIterator& iterator = iteratorFor(m_localeName);
    UErrorCode status = U_ZERO_ERROR;
    ucol_setText(iterator.elements, reinterpret_cast<const UChar*>(text.utf16()),
                 static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return;
    for (;;) {
        // Under the root collation é gives an element for e and one for the accent, whose top half
        // is zero, so it yields the same single weight as e.
        const int32_t element = ucol_next(iterator.elements, &status);
        if (element == UCOL_NULLORDER || U_FAILURE(status))
            break;
        // The string search compares, at primary strength, the top half of every element and skips the
        // elements where it is zero.
        if (const auto primary = static_cast<uint16_t>(uint32_t(element) >> 16))
            out.push_back(primary);
    }
}

// 0x7F stays one byte, 0x80 becomes C2 80 and 0x800 becomes E0 A0 80. Lead and continuation bytes
// never look alike, so the bytes of a term can match only from the start of a code.
template <class Out> void SearchTextFolding::write(uint32_t code, Out& out)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

void SearchTextFolding::textPrimaries(QStringView text, std::vector<uint16_t>& out) const
{
    if (!m_spaceSeparates) {
        primaries(text, out);
        return;
    }
    // Weights depend on the locale alone, so folding objects of the same locale share this cache,
    // unlike the codes in WordCodes.
    thread_local WordFoldings foldings;
    if (foldings.localeName != m_localeName) {
        foldings.words.clear();
        foldings.localeName = m_localeName;
    }
    out.clear();
    std::vector<uint16_t> word;
    const std::u16string_view all(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    size_t start = 0;
    while (start <= all.size()) {
        const size_t space = std::min(all.find(u' ', start), all.size());
        const std::u16string_view piece = all.substr(start, space - start);
        if (!piece.empty()) {
            auto found = foldings.words.find(piece);
            if (found == foldings.words.end()) {
                primaries(QStringView(piece.data(), qsizetype(piece.size())), word);
                if (foldings.words.size() >= kMostWordsRemembered)
                    foldings.words.clear();
                found = foldings.words.emplace(std::u16string(piece), word).first;
            }
            out.insert(out.end(), found->second.begin(), found->second.end());
        }
        if (space < all.size())
            out.insert(out.end(), m_spaceWeights.begin(), m_spaceWeights.end());
        start = space + 1;
    }
}

// The caller holds m_lock. Codes follow the order in which weights first appear, so the same text
// can fold to different bytes in another object.
void SearchTextFolding::writeCodesLocked(const std::vector<uint16_t>& weights, std::string& out)
{
    for (const uint16_t weight : weights) {
        uint16_t& code = m_codes[weight];
        if (code == 0)
            code = static_cast<uint16_t>(m_nextCode++); // at most 65,535 weights, so the codes never run out
        write(code, out);
    }
}

void SearchTextFolding::append(QStringView text, std::string& out)
{
    thread_local std::vector<uint16_t> weights;
    // The ICU work is done before the lock, so threads fold side by side and wait only for the
    // code table.
    textPrimaries(text, weights);
    const std::lock_guard lock(m_lock);
    writeCodesLocked(weights, out);
}

// Gives the same bytes as append() on the decoded text, but tries the ASCII table and the thread's
// remembered words before it turns to ICU.
void SearchTextFolding::appendUtf8(QByteArrayView text, std::string& out)
{
    if (text.isEmpty())
        return;
    if (!m_spaceSeparates) {
        append(QString::fromUtf8(text), out);
        return;
    }
    thread_local WordCodes remembered;
    // Compared by serial and not by address, which a later object could reuse.
    if (remembered.owner != m_serial)
        remembered.clear(m_serial);
    thread_local std::vector<uint16_t> weights;
    thread_local std::string folded;
    // The space is one byte in UTF-8 and never part of another character's bytes, so the words are
    // the same as in the UTF-16 text.
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at <= end) {
        const char* space =
            at == end ? end : static_cast<const char*>(std::memchr(at, ' ', size_t(end - at)));
        if (!space)
            space = end;
        const std::string_view word(at, size_t(space - at));
        if (m_asciiByCharacter &&
            std::all_of(word.begin(), word.end(), [](char c) { return uchar(c) < 0x80; })) {
            // Plain ASCII words, most of what is stored, fold a character at a time from a table.
            size_t length = out.size();
            // Each copy below writes the whole fixed array while length moves on by the used part
            // only. This makes room for the longest case, and the second resize cuts off what was
            // not used.
            out.resize(length + word.size() * std::tuple_size_v<decltype(AsciiCodes::bytes)>);
            for (const char c : word) {
                const AsciiCodes& codes = m_asciiCodes[uchar(c)];
                std::memcpy(out.data() + length, codes.bytes.data(), codes.bytes.size());
                length += codes.length;
            }
            out.resize(length);
        } else if (!word.empty()) {
            const uint64_t hash = WordCodes::hashOf(word.data(), word.size());
            const WordCodes::Slot& slot = remembered.find(word, hash);
            if (slot.wordLength != 0) {
                out.append(remembered.codes, slot.codesAt, slot.codesLength);
            } else {
                primaries(QString::fromUtf8(word.data(), qsizetype(word.size())), weights);
                folded.clear();
                {
                    const std::lock_guard lock(m_lock);
                    writeCodesLocked(weights, folded);
                }
                out.append(folded);
                // This may clear or move the table, so slot must not be used afterwards.
                remembered.insert(word, hash, folded);
            }
        }
        if (space < end)
            out.append(m_spaceCodes);
        at = space + 1;
    }
}

// No code is handed out here: nullopt means that a weight of the term has not occurred in any text
// folded so far, so none of those texts can contain the term. A term without primary weights gives
// an empty array instead.
std::optional<QByteArray> SearchTextFolding::foldTerm(QStringView term) const
{
    std::vector<uint16_t> weights;
    textPrimaries(term, weights);
    QByteArray folded;
    const std::lock_guard lock(m_lock);
    for (const uint16_t weight : weights) {
        const uint16_t code = m_codes[weight];
        if (code == 0)
            return std::nullopt;
        write(code, folded);
    }
    return folded;
}

// Counts the code table alone, 65,536 entries of two bytes or 131,072 bytes, and not the word
// caches of the threads. The table keeps its size from construction, so no lock is taken.
qint64 SearchTextFolding::memoryBytes() const
{
    return qint64(m_codes.capacity() * sizeof(uint16_t));
}

} // namespace tessary
