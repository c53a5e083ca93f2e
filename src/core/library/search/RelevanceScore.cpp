#include "core/library/search/RelevanceScore.h"

#include "core/library/search/SettledRows.h"
#include "platform/sqlite/SqliteConnection.h"

#include <QStringList>

#include <array>
#include <cmath>
#include <vector>

namespace tessary {
namespace {

const QString kFunction = QStringLiteral("tessary_relevance");

// Title, recognised text, tags, AI text, source applications, notes.
constexpr std::array<double, 6> kColumnWeights{8.0, 1.0, 6.0, 2.0, 6.0, 4.0};
// bm25's usual term-frequency saturation and length normalisation, as the index's bm25() has them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// A phrase in more than half the rows would weigh less than nothing; it weighs almost nothing instead.
constexpr double kLeastPhraseWeight = 1e-6;

// What every row of one query shares: each phrase's weight, the table's mean row length, and where
// the last count was found.
struct Query {
    std::vector<double> phraseWeights;
    double meanTokens = 0;
    std::vector<double> frequencies;
    size_t countHint = 0;
};

Query startQuery(const Fts5Row& row)
{
    Query query;
    const qint64 rows = row.tableRows();
    query.meanTokens = double(row.tableTokens(-1)) / double(rows);
    const int phrases = row.phraseCount();
    for (int phrase = 0; phrase < phrases; ++phrase) {
        const qint64 holding = row.rowsWithPhrase(phrase);
        const double weight = std::log((double(rows - holding) + 0.5) / (double(holding) + 0.5));
        query.phraseWeights.push_back(weight <= 0.0 ? kLeastPhraseWeight : weight);
    }
    query.frequencies.resize(size_t(phrases));
    return query;
}

SqlValue score(const Fts5Row& row, std::span<const SqlValue> arguments)
{
    const SettledRows* counts = arguments.empty() ? nullptr : arguments[0].pointer<SettledRows>();
    Query& query = row.queryState<Query>([&] { return startQuery(row); });

    std::fill(query.frequencies.begin(), query.frequencies.end(), 0.0);
    const int instances = row.instanceCount();
    for (int i = 0; i < instances; ++i) {
        const Fts5Row::Instance instance = row.instance(i);
        query.frequencies[size_t(instance.phrase)] +=
            size_t(instance.column) < kColumnWeights.size() ? kColumnWeights[size_t(instance.column)] : 1.0;
    }
    std::optional<qint32> tokens;
    if (counts)
        tokens = counts->countOf(row.rowid(), query.countHint);
    const double length = tokens ? double(*tokens) : double(row.columnSize(-1));

    double sum = 0;
    for (size_t phrase = 0; phrase < query.phraseWeights.size(); ++phrase) {
        const double frequency = query.frequencies[phrase];
        sum += query.phraseWeights[phrase] *
               ((frequency * (kK1 + 1.0)) / (frequency + kK1 * (1 - kB + kB * length / query.meanTokens)));
    }
    return SqlValue::fromReal(-1.0 * sum);
}

} // namespace

QString relevanceScoreSql()
{
    QStringList weights;
    for (const double weight : kColumnWeights)
        weights.append(QString::number(weight, 'f', 1));
    return QStringLiteral("bm25(screenshot_fts, ") + weights.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString countedRelevanceScoreSql(int countsParameter)
{
    return kFunction + QStringLiteral("(screenshot_fts, ?") + QString::number(countsParameter) +
           QLatin1Char(')');
}

void registerRelevanceScore(SqliteConnection& connection)
{
    if (!connection.hasFts5Function(kFunction))
        connection.createFts5Function(kFunction, score);
}

} // namespace tessary
