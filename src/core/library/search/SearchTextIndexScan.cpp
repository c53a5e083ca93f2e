/*
 * Searches a range of folded rows for those that hold every term and gives their places in
 * ascending order. The byte count decides whether the calling thread works alone or the range is
 * cut into parts, and findInRows does the searching either way. The parts only read the rows and
 * terms they share; each collects places in a vector of its own, and these are joined in part
 * order once the helper threads have ended.
 */
#include "core/library/search/FoldedTermFinder.h"
#include "core/library/search/SearchTextIndex.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>

namespace tessary {
namespace {

constexpr int kMostThreads = 3;

} // namespace

int SearchTextIndex::workingThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(usable, 1, kMostThreads);
}

void SearchTextIndex::findInRows(std::span<const Row> rows, size_t offset,
                                 std::span<const FoldedTermFinder> terms, std::vector<size_t>& found)
{
    // There must be at least one term, since front() of an empty span is undefined.
    const FoldedTermFinder& searched = terms.front();
    const std::span<const FoldedTermFinder> others = terms.subspan(1);
    for (size_t runStart = 0; runStart < rows.size();) {
        // A run of rows whose bytes follow each other is searched as one text: each row's bytes end in a 0,
        // which no term holds, so no place found spans two rows.
        size_t runEnd = runStart + 1;
        while (runEnd < rows.size() && rows[runEnd].data == rows[runEnd - 1].data + rows[runEnd - 1].length)
            ++runEnd;
        const char* const end = rows[runEnd - 1].data + rows[runEnd - 1].length;
        size_t row = runStart;
        const char* at = rows[row].data + rows[row].idLength;
        for (;;) {
            const char* const place = searched.find(at, end);
            if (place == end)
                break;
            // The match lies past this row, so the holder is the last row of the run that starts
            // at or before it. The binary search relies on addresses ascending within a run.
            if (place >= rows[row].data + rows[row].length) {
                row = size_t(std::upper_bound(
                                 rows.begin() + qsizetype(row) + 1, rows.begin() + qsizetype(runEnd), place,
                                 [](const char* wanted, const Row& r) { return wanted < r.data; }) -
                             rows.begin()) -
                      1;
            }
            const Row& holder = rows[row];
            const char* const foldingStart = holder.data + holder.idLength;
            // A match may start in the id and run into the folding, so the search resumes at the
            // folding's first byte and misses nothing there.
            if (place < foldingStart) {
                // In the row's id text, which is not searched.
                at = foldingStart;
                continue;
            }
            const QByteArrayView folded = holder.folded();
            if (std::all_of(others.begin(), others.end(),
                            [&](const FoldedTermFinder& term) { return term.isIn(folded); }))
                found.push_back(offset + row);
            // Moving on after a match, whether or not the other terms were found, adds a row at
            // most once.
            if (++row == runEnd)
                break;
            at = rows[row].data + rows[row].idLength;
        }
        runStart = runEnd;
    }
}

void SearchTextIndex::findRows(size_t first, size_t last, qint64 bytes,
                               std::span<const FoldedTermFinder> terms, std::vector<size_t>& found) const
{
    const std::span<const Row> rows(m_rows.data() + first, last - first);
    // With 4 MiB per thread, 10 MiB gives 2 threads at most, and anything under 8 MiB stays on the
    // calling thread.
    const int threads = int(std::clamp<qint64>(bytes / m_leastBytesPerThread, 1, workingThreads()));
    if (threads == 1) {
        findInRows(rows, first, terms, found);
        return;
    }
    // Parts of about equal bytes, in order; each thread finds the rows of its own.
    std::vector<size_t> bounds{0};
    qint64 counted = 0;
    for (size_t i = 0; i < rows.size() && int(bounds.size()) < threads; ++i) {
        counted += rows[i].length;
        // For 90 bytes and 3 threads, parts end at the rows where the count reaches 30 and 60. A
        // huge last row can leave the final part empty, which findInRows accepts.
        if (counted * threads >= bytes * qint64(bounds.size()))
            bounds.push_back(i + 1);
    }
    bounds.push_back(rows.size());
    const size_t parts = bounds.size() - 1;
    std::vector<std::vector<size_t>> foundInPart(parts);
    std::mutex failing;
    std::exception_ptr failure;
    const auto findPart = [&](size_t part) {
        try {
            findInRows(rows.subspan(bounds[part], bounds[part + 1] - bounds[part]), first + bounds[part],
                       terms, foundInPart[part]);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is kept for
            // the caller; of several, the last stored wins.
            const std::lock_guard lock(failing);
            failure = std::current_exception();
        }
    };
    {
        // Leaving this scope joins the helpers, so the failure and the found places are read only
        // after every part is done.
        std::vector<std::jthread> helpers;
        for (size_t part = 1; part < parts; ++part)
            helpers.emplace_back(findPart, part);
        findPart(0);
    }
    if (failure)
        std::rethrow_exception(failure);
    for (const std::vector<size_t>& part : foundInPart)
        found.insert(found.end(), part.begin(), part.end());
}

} // namespace tessary
