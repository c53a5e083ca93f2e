/*
 * Answers a page of a term search by testing only the candidates a reading of the folded texts
 * names. Candidates arrive as rowids in scan order and gather in a batch; each full batch is read
 * with one statement, tested by the query and turned into results. The count of matches and the
 * full flag are shared by all batches, so offset and limit hold across them.
 */
#include "core/library/search/IndexedScan.h"

#include "core/library/search/LibrarySearchFilter.h"
#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/SearchTextReading.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"

#include <QHash>

#include <vector>

namespace tessary {
namespace {

// Candidates read per statement: the first batch is small, since the page is often full after a few
// rows; later ones grow so a query with few hits among many candidates runs few statements.
constexpr size_t kFirstBatch = 64;
constexpr size_t kLargestBatch = 4096;

struct Texts {
    QString screenshotID, activeRevisionID, title, ocrText, tags, aiSummary, sourceApps, notes;
};

} // namespace

std::optional<QList<LibrarySearchResult>>
indexedScan(SqliteConnection& connection, const SearchTextReading& reading, const LibrarySearchFilter& filter,
            const LibrarySearchQuery& query, const LibrarySearchRequest& request, std::stop_token stop)
{
    QList<LibrarySearchResult> results;
    qint64 matching = 0;
    bool full = false;
    std::vector<qint64> batch;
    // No limit or a limit up to 64 starts at 64, a limit of 200 starts at 200, and anything above
    // 4096 starts at 4096.
    size_t batchSize = std::max<size_t>(
        kFirstBatch, size_t(std::min<qint64>(request.limit.value_or(0), qint64(kLargestBatch))));
    const QString sql =
        QStringLiteral("SELECT d.rowid, d.screenshotID, d.activeRevisionID, d.title, d.ocrText, d.tags, "
                       "d.aiSummary, d.sourceApps, d.notes FROM search_documents d "
                       "WHERE d.rowid IN (SELECT value FROM json_each(?)) AND ") +
        filter.text;

    // Reads the batch's captures that pass the filter and tests them in scan order.
    const auto testBatch = [&] {
        // The rowids travel as one JSON array in a single parameter, so the SQL text is the same
        // for every batch size.
        QString list = QStringLiteral("[");
        for (size_t i = 0; i < batch.size(); ++i) {
            if (i > 0)
                list += QLatin1Char(',');
            list += QString::number(batch[i]);
        }
        list += QLatin1Char(']');
        // The statement has no ORDER BY, so rows are kept by rowid and picked up below in the
        // order of the batch.
        QHash<qint64, Texts> texts;
        {
            SqliteStatement statement = connection.prepare(sql);
            statement.bind(1, list);
            // Parameter 1 is the rowid list; the filter's values follow it.
            filter.bind(statement, 2);
            while (statement.step()) {
                texts.insert(statement.int64(0),
                             Texts{statement.text(1), statement.text(2), statement.text(3), statement.text(4),
                                   statement.text(5), statement.text(6), statement.text(7),
                                   statement.text(8)});
            }
        }
        for (const qint64 rowid : batch) {
            throwIfStopped(stop);
            const auto found = texts.constFind(rowid);
            // The filter turned this candidate away, so it counts neither as a match nor towards
            // the offset.
            if (found == texts.cend())
                continue;
            const Texts& t = *found;
            if (!query.matches(t.title, t.ocrText, t.tags, t.aiSummary, t.sourceApps, t.notes))
                continue;
            // Only real matches use up the offset: with an offset of 2, the matches counted 0 and
            // 1 are skipped and the third is the first result.
            if (matching++ < request.offset)
                continue;
            results.append(query.evaluate(t.screenshotID, t.activeRevisionID, t.title, t.ocrText, t.tags,
                                          t.aiSummary, t.sourceApps, t.notes));
            if (request.limit && results.size() >= *request.limit) {
                full = true;
                break;
            }
        }
        batch.clear();
        // From 64 the sizes run 64, 256, 1024, 4096 and then stay there.
        batchSize = std::min(batchSize * 4, kLargestBatch);
    };

    const bool answered = reading.forEachCandidate(
        connection, query.terms(), request.sort == LibrarySearchSort::oldest, stop, [&](qint64 rowid) {
            batch.push_back(rowid);
            if (batch.size() >= batchSize)
                testBatch();
            return !full;
        });
    // Batches may have been tested already, but their results are dropped, since the caller scans
    // again from the start.
    if (!answered)
        return std::nullopt;
    // The last candidates rarely fill a batch, so the rest is tested here unless the page is
    // complete.
    if (!full && !batch.empty())
        testBatch();
    throwIfStopped(stop);
    return results;
}

} // namespace tessary
