/*
 * Searches a byte range for one fixed term and answers its first place, or the end of the range
 * when it is absent. find settles short ranges and one-byte terms itself and hands longer terms to
 * the widest scan the processor has. Each vector scan leaves the tail it cannot step through to
 * the next narrower one, so control runs from 32 places a step to 16 and then to memmem.
 */
#include "core/library/search/FoldedTermFinder.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary {
namespace {

const char* findPlainly(const char* begin, const char* end, const char* term, size_t length)
{
    const void* found = ::memmem(begin, size_t(end - begin), term, length);
    return found ? static_cast<const char*>(found) : end;
}

#if defined(__x86_64__)

// Checks the places a step's mask marks, lowest first; the first and last byte of each agree already.
inline const char* confirmed(uint32_t mask, const char* at, const char* term, size_t length)
{
    // Clearing the lowest set bit moves on to the next marked place: 0b10100 gives place 2, then
    // becomes 0b10000 and gives place 4.
    for (; mask != 0; mask &= mask - 1) {
        const char* place = at + __builtin_ctz(mask);
        // Needs a term of at least 2 bytes, or length - 2 would wrap around; find keeps shorter
        // ones away. For exactly 2 bytes nothing is left to compare and the place is confirmed.
        if (std::memcmp(place + 1, term + 1, length - 2) == 0)
            return place;
    }
    return nullptr;
}

// SSE2 is part of every x86-64 processor.
const char* findSse2(const char* begin, const char* end, const char* term, size_t length)
{
    const __m128i first = _mm_set1_epi8(term[0]);
    const __m128i last = _mm_set1_epi8(term[length - 1]);
    const char* at = begin;
    // A step looks at 16 starting places; the last byte of the last one must lie before end.
    for (; size_t(end - at) >= length - 1 + 16; at += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // With a 5-byte term this reads at + 4 to at + 19, exactly the 20 bytes the loop condition
        // asks for.
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + length - 1));
        const auto mask = uint32_t(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
        if (mask != 0) {
            if (const char* place = confirmed(mask, at, term, length))
                return place;
        }
    }
    // Fewer than 16 starting places remain, and no earlier place matched, so the first hit here is
    // the first overall.
    return findPlainly(at, end, term, length);
}

// Only this function is compiled for AVX2, so it may be called only after hasAvx2 has answered
// true.
__attribute__((target("avx2"))) const char* findAvx2(const char* begin, const char* end, const char* term,
                                                     size_t length)
{
    const __m256i first = _mm256_set1_epi8(term[0]);
    const __m256i last = _mm256_set1_epi8(term[length - 1]);
    const char* at = begin;
    for (; size_t(end - at) >= length - 1 + 32; at += 32) {
        const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + length - 1));
        const auto mask = uint32_t(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, last))));
        if (mask != 0) {
            if (const char* place = confirmed(mask, at, term, length))
                return place;
        }
    }
    return findSse2(at, end, term, length);
}

bool hasAvx2()
{
    // Asked of the processor once; later calls reuse the answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#endif

} // namespace

FoldedTermFinder::FoldedTermFinder(QByteArray term)
    : m_term(std::move(term))
{}

const char* FoldedTermFinder::find(const char* begin, const char* end) const
{
    const size_t length = size_t(m_term.size());
    if (begin >= end || size_t(end - begin) < length)
        return end;
    if (length == 1) {
        const void* found = std::memchr(begin, m_term[0], size_t(end - begin));
        return found ? static_cast<const char*>(found) : end;
    }
#if defined(__x86_64__)
    return hasAvx2() ? findAvx2(begin, end, m_term.constData(), length)
                     : findSse2(begin, end, m_term.constData(), length);
#else
    return findPlainly(begin, end, m_term.constData(), length);
#endif
}

} // namespace tessary
