#include "core/library/search/SearchTextFolding.h"

#include "core/library/search/SearchCollator.h"

#include <QString>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>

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

} // namespace

SearchTextFolding::SearchTextFolding(QByteArray localeName)
    : m_localeName(std::move(localeName))
    , m_codes(size_t(1) << 16, 0)
{
    ThreadIterator& iterator = iteratorFor(m_localeName);
    UErrorCode status = U_ZERO_ERROR;
    m_modelled = ucol_getAttribute(iterator.collator, UCOL_ALTERNATE_HANDLING, &status) != UCOL_SHIFTED &&
                 U_SUCCESS(status);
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

void SearchTextFolding::append(QStringView text, QByteArray& out)
{
    thread_local std::vector<uint16_t> weights;
    primaries(text, weights);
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
    primaries(term, weights);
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
