// First pages of the library search over 100,000 captures, each with about 80 words of recognised
// text drawn from a Zipf-like vocabulary, for a rare, a mid-frequency and a very common term; newest
// first and most relevant, with and without a tag filter. Beside each figure, floor_ms is a bare FTS5
// MATCH of the same term stepped to the end in the same run: every date-ordered page has to look at
// every match at least once.
#include "core/common/Uuid.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/store/IngestManifest.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace tessary;

namespace {

constexpr int kCaptures = 100000;
constexpr int kWordsPerCapture = 80;
constexpr int kVocabulary = 20000;
constexpr double kZipfExponent = 1.0;
constexpr qint64 kPageSize = 200;
// Share of captures tagged "work", the tag of the filtered benchmarks.
constexpr double kTaggedShare = 0.3;

// Distinct pronounceable words: the rank written in base 40 with one two-letter syllable per digit.
QStringList makeVocabulary()
{
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "de", "gu",
                                            "ba", "fe", "hi", "jo", "ku", "la", "me", "no", "pa", "qu",
                                            "ro", "sa", "ti", "vo", "wa", "xe", "yo", "zu", "be", "ce",
                                            "di", "fo", "ga", "he", "ji", "ko", "lu", "ma", "ni", "ru"};
    QStringList words;
    for (int rank = 0; rank < kVocabulary; ++rank) {
        QString word;
        for (int value = rank + 40; value > 0; value /= 40)
            word.prepend(QLatin1String(syllables[value % 40]));
        words.append(word);
    }
    return words;
}

struct Library {
    QString folder;
    std::unique_ptr<ScreenshotRepository> repository;
    QStringList vocabulary;
};

void build(const Library& library)
{
    std::mt19937_64 random(20240531);
    std::vector<double> weights;
    for (int rank = 1; rank <= kVocabulary; ++rank)
        weights.push_back(1.0 / std::pow(rank, kZipfExponent));
    std::discrete_distribution<int> word(weights.begin(), weights.end());
    std::uniform_real_distribution<double> unit(0, 1);

    const auto started = std::chrono::steady_clock::now();
    library.repository->database().write([&](SqliteConnection& connection) {
        for (int i = 0; i < kCaptures; ++i) {
            IngestManifest manifest;
            manifest.id = Uuid::newText();
            manifest.revisionID = Uuid::newText();
            manifest.relativePath =
                QStringLiteral("Originals/2024/01/") + manifest.id + QStringLiteral(".png");
            manifest.sha256 = QString(64, QLatin1Char('0'));
            manifest.width = 1440;
            manifest.height = 900;
            // About one capture every 15 minutes over three years, in insertion order with some jitter.
            manifest.createdAt = Timestamp::fromUnixSeconds(1620000000 + i * 900.0 + unit(random) * 600);
            ScreenshotRepository::insertIngestedImage(connection, manifest);

            const double tagDraw = unit(random);
            const QString tags = tagDraw < kTaggedShare       ? QStringLiteral("[\"work\"]")
                                 : tagDraw < kTaggedShare * 2 ? QStringLiteral("[\"personal\",\"receipts\"]")
                                                              : QStringLiteral("[]");
            connection.run(QStringLiteral("UPDATE screenshots SET tags = ? WHERE id = ?"), tags, manifest.id);

            QStringList text;
            for (int w = 0; w < kWordsPerCapture; ++w)
                text.append(library.vocabulary[word(random)]);
            ScreenshotRepository::writeOCRResult(connection, text.join(QLatin1Char(' ')), std::nullopt,
                                                 manifest.id, manifest.revisionID);
        }
    });
    fprintf(stderr, "built %d captures in %.1f s\n", kCaptures,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Built once and kept in the temporary folder, keyed by size, so that later runs start at once.
Library& library()
{
    static Library library = [] {
        Library opened;
        opened.folder = QDir::tempPath() + QStringLiteral("/tessary-bench-search-%1").arg(kCaptures);
        opened.vocabulary = makeVocabulary();
        const QString marker = opened.folder + QStringLiteral("/complete");
        const bool complete = QFile::exists(marker);
        if (!complete)
            QDir(opened.folder).removeRecursively();
        opened.repository =
            std::make_unique<ScreenshotRepository>(opened.folder + QStringLiteral("/library.sqlite"));
        if (!complete) {
            build(opened);
            QFile file(marker);
            file.open(QIODevice::WriteOnly);
        }
        return opened;
    }();
    return library;
}

// The three terms by their rank in the vocabulary.
struct Term {
    const char* name;
    int rank;
};
constexpr Term kTerms[] = {{"rare", 15000}, {"mid", 300}, {"common", 3}};

QString termText(const Term& term)
{
    return library().vocabulary[term.rank - 1];
}

template <class F> double milliseconds(F&& work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Median of a few bare MATCH runs that step through every matching row.
double floorMilliseconds(const QString& term, qint64* matches)
{
    const QString match = QLatin1Char('"') + term + QLatin1Char('"');
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        times.push_back(milliseconds([&] {
            library().repository->database().read([&](SqliteConnection& connection) {
                SqliteStatement statement = connection.prepare(
                    QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ?"));
                statement.bind(1, match);
                qint64 rows = 0;
                while (statement.step())
                    ++rows;
                *matches = rows;
            });
        }));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs the search once per iteration; answers the size of its page.
qsizetype measureSearch(benchmark::State& state, const LibrarySearchRequest& request)
{
    qsizetype hits = 0;
    for (auto _ : state) {
        const QList<LibrarySearchResult> results = library().repository->database().read(
            [&](SqliteConnection& connection) { return runLibrarySearch(request, connection); });
        hits = results.size();
        benchmark::DoNotOptimize(results);
    }
    return hits;
}

void searchFirstPage(benchmark::State& state, Term term, LibrarySearchSort sort, bool tagged)
{
    const QString text = termText(term);
    const LibrarySearchRequest request{
        .query = text,
        .limit = kPageSize,
        .tags = tagged ? QStringList{QStringLiteral("work")} : QStringList{},
        .sort = sort,
    };
    const qsizetype hits = measureSearch(state, request);
    qint64 matches = 0;
    state.counters["floor_ms"] = floorMilliseconds(text, &matches);
    state.counters["matches"] = double(matches);
    state.counters["hits"] = double(hits);
}

// For comparison only: a term found inside longer words but never as a word, which the scan answers.
void scanFirstPage(benchmark::State& state)
{
    const QString inside = termText(kTerms[1]).mid(1, 4);
    const LibrarySearchRequest request{.query = inside, .limit = kPageSize};
    state.counters["hits"] = double(measureSearch(state, request));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    library();
    for (bool tagged : {false, true}) {
        for (LibrarySearchSort sort : {LibrarySearchSort::newest, LibrarySearchSort::relevance}) {
            for (const Term& term : kTerms) {
                const std::string name = std::string("FirstPage/") +
                                         (sort == LibrarySearchSort::newest ? "newest/" : "relevance/") +
                                         term.name + (tagged ? "/tag" : "");
                benchmark::RegisterBenchmark(name.c_str(), searchFirstPage, term, sort, tagged)
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(5)
                    ->DisplayAggregatesOnly(true);
            }
        }
    }
    benchmark::RegisterBenchmark("ScanFirstPage/newest/inside-words", scanFirstPage)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
