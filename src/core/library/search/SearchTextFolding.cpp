#include "core/library/search/SearchTextFolding.h"

#include "core/library/search/SearchCollator.h"

#include <QString>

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
        if (elements)
            ucol_closeElements(elements);
        if (collator)
            ucol_close(collator);
        elements = nullptr;
        collator = nullptr;
    }
};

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

} // namespace

SearchTextFolding::SearchTextFolding(QByteArray localeName)
    : m_localeName(std::move(localeName))
    , m_codes(size_t(1) << 16, 0)
{
    ThreadIterator& iterator = iteratorFor(m_localeName);
    UErrorCode status = U_ZERO_ERROR;
    m_modelled = ucol_getAttribute(iterator.collator, UCOL_ALTERNATE_HANDLING, &status) != UCOL_SHIFTED &&
                 U_SUCCESS(status);
    m_spaceSeparates = spaceSeparates(iterator.collator);
    primaries(u" ", m_spaceWeights);
    QByteArray ignored;
    for (const char* c = kCommonCharacters; *c; ++c)
        append(QString(QLatin1Char(*c)), ignored);
}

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
        const int32_t element = ucol_next(iterator.elements, &status);
        if (element == UCOL_NULLORDER || U_FAILURE(status))
            break;
        // The string search compares, at primary strength, the top half of every element and skips the
        // elements where it is zero.
        if (const auto primary = static_cast<uint16_t>(uint32_t(element) >> 16))
            out.push_back(primary);
    }
}

void SearchTextFolding::write(uint32_t code, QByteArray& out)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

void SearchTextFolding::textPrimaries(QStringView text, std::vector<uint16_t>& out) const
{
    if (!m_spaceSeparates) {
        primaries(text, out);
        return;
    }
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

void SearchTextFolding::append(QStringView text, QByteArray& out)
{
    thread_local std::vector<uint16_t> weights;
    textPrimaries(text, weights);
    const std::lock_guard lock(m_lock);
    for (const uint16_t weight : weights) {
        uint16_t& code = m_codes[weight];
        if (code == 0)
            code = static_cast<uint16_t>(m_nextCode++); // at most 65,535 weights, so the codes never run out
        write(code, out);
    }
}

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

qint64 SearchTextFolding::memoryBytes() const
{
    return qint64(m_codes.capacity() * sizeof(uint16_t));
}

} // namespace tessary
