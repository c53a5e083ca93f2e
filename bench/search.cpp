// First pages of the library search over a generated library (100,000 captures unless
// TESSARY_BENCH_CAPTURES says otherwise), each with about 80 words of recognised text drawn from a
// Zipf-like vocabulary.
//
// Text the full-text index cannot match (an absent word, part of a common word, a typo of one, signs
// only) is answered by the scan; each figure is the scan narrowed by the folded texts, with old_scan_ms
// the full scan of the same request in the same run. Its floor, memmem_floor_ms, is one memmem pass over
// the same texts folded once more into one contiguous text in memory, finding every capture that holds the
// folded term (after a hit, on from the next capture); to_memmem_floor is the scan's median over it. Words
// the index matches are ranked: newest first, oldest first and most relevant, for a rare, a mid-frequency and
// a very common word and two words together, with and without a tag filter. Beside each ranked figure,
// floor_ms is what the index alone must do in the same run: for a date order a bare FTS5 MATCH with the same
// LIMIT (page_floor_ms adds the page's match flags and excerpt); for relevance a bare MATCH that scores every
// match with the same bm25 weights, stepped to the end (page_floor_ms adds the match flags and excerpt of the
// best-scoring page, as the ranked statement gives them). The page floors use the search's own flag and
// excerpt functions; highlight_page_floor_ms is the same with highlight() and snippet(), which give the same
// answers with more work. The *_cpu_ms figures are processor time, to hold against the CPU
// column when other work on the machine stretches the wall times. The floors run on the same readers, with
// the same page cache, as the searches.
//
// FirstSearch/*: the first search of a session, as the library window makes it. A store opened on the
// library reads its newest page, starts folding the searched texts in the background and reads the whole
// library on its own thread, as the library model does; the search is typed typed_after_s after the first
// page (2 s, or 5 s above 100,000 captures, unless TESSARY_BENCH_TYPED_AFTER says otherwise). first_ms is
// that search; floor_later_ms the median of the same request searched again afterwards, and first_to_later
// its share of it. first_unfolded_ms is the first search of a store that folds nothing in the background, in
// the same run, which folds them itself; whole_list_s and fold_s are when the whole list was read and the
// background fold ended, from the first page.
//
// WindowFirstSearch/*: the same first search typed into the library window, as a user does: the program's
// own model and window (offscreen) open the library, and the text is typed typed_after_s after the window
// first shows captures. first_ms runs from the typing until the search has answered, first_listed_ms
// until the window lists its hits (both with the typing delay); floor_later_ms and floor_later_listed_ms
// are the medians of the same text typed again once the library is open, and first_to_later and
// listed_to_later the first ones' shares of them. whole_list_s is when the whole list came in, counted
// from the window first showing captures, and fold_s when the background fold of the searched texts
// ended (0 when it was not seen).
#include "app/library/CardPreviewSource.h"
#include "app/library/LibraryWindow.h"
#include "app/model/LibraryModel.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"
#include "core/common/Clock.h"
#include "core/common/Uuid.h"
#include "core/library/IngestManifest.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/MatchDetails.h"
#include "core/library/search/SearchCollator.h"
#include "core/library/search/SearchTextFolding.h"
#include "core/library/search/SearchTextIndex.h"
#include "core/library/search/SearchTextReading.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/MovieEditor.h"
#include "platform/qt/SystemClipboard.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/MovieRoles.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace tessary;

namespace {

constexpr int kWordsPerCapture = 80;
constexpr int kVocabulary = 20000;
constexpr double kZipfExponent = 1.0;
constexpr qint64 kPageSize = 200;
// Share of captures tagged "work", the tag of the filtered benchmarks.
constexpr double kTaggedShare = 0.3;
// Captures written per transaction while building.
constexpr int kBuildChunk = 10000;

int captureCount()
{
    const char* setting = std::getenv("TESSARY_BENCH_CAPTURES");
    const int count = setting ? std::atoi(setting) : 0;
    return count > 0 ? count : 100000;
}

// When the first search is typed: TESSARY_BENCH_TYPED_AFTER seconds, else 2 s, or 5 s above 100,000 captures.
double typedAfterSeconds()
{
    const char* setting = std::getenv("TESSARY_BENCH_TYPED_AFTER");
    const double seconds = setting ? std::atof(setting) : -1;
    return seconds >= 0 ? seconds : captureCount() > 100000 ? 5.0 : 2.0;
}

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
    int captures = 0;
    QString folder;
    std::unique_ptr<ScreenshotRepository> repository;
    QStringList vocabulary;
    std::unique_ptr<SearchTextIndex> index;
    // The floor of the scan: every capture's searched texts folded once more, here by a folding of the
    // bench's own, in one contiguous text (each field followed by a 0 byte), and where each capture's
    // text starts.
    std::unique_ptr<SearchTextFolding> floorFolding;
    std::string floorText;
    std::vector<size_t> floorStarts;
};

void foldFloorText(Library& library)
{
    library.floorFolding = std::make_unique<SearchTextFolding>(SearchCollator::currentLocaleName());
    library.repository->database().read([&](SqliteConnection& connection) {
        SqliteStatement statement = connection.prepare(QStringLiteral(
            "SELECT title, ocrText, tags, aiSummary, sourceApps, notes FROM search_documents"));
        while (statement.step()) {
            library.floorStarts.push_back(library.floorText.size());
            for (int column = 0; column < 6; ++column) {
                library.floorFolding->appendUtf8(statement.bytes(column), library.floorText);
                library.floorText.push_back('\0');
            }
        }
    });
    library.floorText.shrink_to_fit();
}

void build(const Library& library)
{
    std::mt19937_64 random(20240531);
    std::vector<double> weights;
    for (int rank = 1; rank <= kVocabulary; ++rank)
        weights.push_back(1.0 / std::pow(rank, kZipfExponent));
    std::discrete_distribution<int> word(weights.begin(), weights.end());
    std::uniform_real_distribution<double> unit(0, 1);

    const auto started = std::chrono::steady_clock::now();
    // The full-text index is filled once at the end, as its rebuild does, rather than row by row through
    // the triggers: the same index, built in a fraction of the time. The triggers are put back as they were.
    QStringList triggers;
    library.repository->database().write([&](SqliteConnection& connection) {
        SqliteStatement statement = connection.prepare(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'search_%'"));
        QStringList names;
        while (statement.step()) {
            names.append(statement.text(0));
            triggers.append(statement.text(1));
        }
        for (const QString& name : names)
            connection.execute(QStringLiteral("DROP TRIGGER ") + name);
    });
    for (int first = 0; first < library.captures; first += kBuildChunk) {
        library.repository->database().write([&](SqliteConnection& connection) {
            for (int i = first; i < std::min(first + kBuildChunk, library.captures); ++i) {
                IngestManifest manifest;
                manifest.id = Uuid::newText();
                manifest.revisionID = Uuid::newText();
                manifest.relativePath =
                    QStringLiteral("Originals/2024/01/") + manifest.id + QStringLiteral(".png");
                manifest.sha256 = QString(64, QLatin1Char('0'));
                manifest.width = 1440;
                manifest.height = 900;
                // About one capture every 15 minutes, in insertion order with some jitter.
                manifest.createdAt = Timestamp::fromUnixSeconds(1620000000 + i * 900.0 + unit(random) * 600);
                ScreenshotRepository::insertIngestedImage(connection, manifest);

                const double tagDraw = unit(random);
                const QString tags = tagDraw < kTaggedShare ? QStringLiteral("[\"work\"]")
                                     : tagDraw < kTaggedShare * 2
                                         ? QStringLiteral("[\"personal\",\"receipts\"]")
                                         : QStringLiteral("[]");
                connection.run(QStringLiteral("UPDATE screenshots SET tags = ? WHERE id = ?"), tags,
                               manifest.id);

                QStringList text;
                for (int w = 0; w < kWordsPerCapture; ++w)
                    text.append(library.vocabulary[word(random)]);
                ScreenshotRepository::writeOCRResult(connection, text.join(QLatin1Char(' ')), std::nullopt,
                                                     manifest.id, manifest.revisionID);
            }
        });
    }
    library.repository->database().write([&](SqliteConnection& connection) {
        for (const QString& trigger : triggers)
            connection.execute(trigger);
    });
    library.repository->rebuildSearchIndex();
    fprintf(stderr, "built %d captures in %.1f s\n", library.captures,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Built once and kept in the temporary folder, keyed by size, so that later runs start at once.
Library& library()
{
    static Library library = [] {
        Library opened;
        opened.captures = captureCount();
        opened.folder = QDir::tempPath() + QStringLiteral("/tessary-bench-search-%1").arg(opened.captures);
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
        // The folded texts, as the store makes them at the first search that needs them.
        opened.index = std::make_unique<SearchTextIndex>();
        opened.index->attach(opened.repository->database());
        const qint64 residentBefore = residentBytes();
        const auto started = std::chrono::steady_clock::now();
        timespec cpuStarted{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStarted);
        opened.index->settle(opened.repository->database());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        timespec cpuEnded{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnded);
        const double cpuSeconds =
            double(cpuEnded.tv_sec - cpuStarted.tv_sec) + double(cpuEnded.tv_nsec - cpuStarted.tv_nsec) / 1e9;
        const double residentAfter = double(residentBytes());
        fprintf(stderr,
                "folded %lld captures in %.2f s (%.2f s of processor time): %.0f bytes per capture held "
                "(%.0f resident growth per capture)\n",
                static_cast<long long>(opened.index->size()), seconds, cpuSeconds,
                double(opened.index->memoryBytes()) / double(opened.index->size()),
                (residentAfter - double(residentBefore)) / double(opened.index->size()));
        foldFloorText(opened);
        return opened;
    }();
    return library;
}

template <class F> double milliseconds(F&& work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Watches a store's background fold of the searched texts from a thread of its own, to tell when it ended.
class FoldWatch {
public:
    explicit FoldWatch(ImageStore& store)
        : m_thread([this, &store](std::stop_token stop) {
            bool seen = false;
            while (!stop.stop_requested()) {
                const bool folding = store.foldingSearchText();
                seen = seen || folding;
                if (seen && !folding) {
                    m_ended = std::chrono::steady_clock::now().time_since_epoch().count();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {}
    // Seconds from the given moment to the end of the fold, waiting for it; none when no fold was seen.
    std::optional<double> endedAfter(std::chrono::steady_clock::time_point from)
    {
        const auto givenUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_ended == 0 && std::chrono::steady_clock::now() < givenUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_thread.request_stop();
        m_thread.join();
        if (m_ended == 0)
            return std::nullopt;
        const std::chrono::steady_clock::time_point ended{
            std::chrono::steady_clock::duration(m_ended.load())};
        return std::chrono::duration<double>(ended - from).count();
    }

private:
    std::atomic<std::chrono::steady_clock::rep> m_ended = 0;
    std::jthread m_thread;
};

// Median wall time of a few runs; the median processor time goes to cpu when asked for, since other
// work on a busy machine stretches the wall time and not the processor time.
template <class F> double medianMilliseconds(int runs, F&& work, double* cpu = nullptr)
{
    std::vector<double> times;
    std::vector<double> cpuTimes;
    for (int run = 0; run < runs; ++run) {
        const double cpuStart = processCpuMilliseconds();
        times.push_back(milliseconds(work));
        cpuTimes.push_back(processCpuMilliseconds() - cpuStart);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    if (cpu)
        *cpu = cpuTimes[cpuTimes.size() / 2];
    return times[times.size() / 2];
}

QList<LibrarySearchResult> search(const LibrarySearchRequest& request, bool narrowed)
{
    const SearchTextReading reading(*library().index);
    return library().repository->database().read([&](SqliteConnection& connection) {
        return runLibrarySearch(request, connection, {}, narrowed ? &reading : nullptr);
    });
}

// Runs the search (as the store does, with the folded texts) once per iteration; answers its page.
QList<LibrarySearchResult> measureSearch(benchmark::State& state, const LibrarySearchRequest& request)
{
    QList<LibrarySearchResult> results;
    for (auto _ : state) {
        results = search(request, true);
        benchmark::DoNotOptimize(results);
    }
    return results;
}

// --- text the index cannot match -------------------------------------------------------------

struct ScanQuery {
    const char* name;
    QString (*text)(const QStringList& vocabulary);
};
// The vocabulary's third word is in most captures.
const ScanQuery kScanQueries[] = {
    {"absent-word", [](const QStringList&) { return QStringLiteral("zqxwvb"); }},
    {"substring-of-common", [](const QStringList& v) { return v[2].mid(1, 3); }},
    {"typo-of-common", [](const QStringList& v) { return v[2].left(1) + QStringLiteral("q") + v[2].mid(2); }},
    {"punctuation-only", [](const QStringList&) { return QStringLiteral("--"); }},
};

// One memmem pass over the floor text: each capture whose folded texts hold the term, found as a bare
// scan finds them (after a hit, on from the next capture). Answers the captures found.
qint64 memmemPass(const QByteArray& term)
{
    const Library& lib = library();
    const char* const text = lib.floorText.data();
    const size_t size = lib.floorText.size();
    qint64 found = 0;
    for (size_t at = 0; at < size;) {
        const void* hit = ::memmem(text + at, size - at, term.constData(), size_t(term.size()));
        if (!hit)
            break;
        ++found;
        const size_t place = size_t(static_cast<const char*>(hit) - text);
        const auto next = std::upper_bound(lib.floorStarts.begin(), lib.floorStarts.end(), place);
        at = next == lib.floorStarts.end() ? size : *next;
    }
    return found;
}

void scanPath(benchmark::State& state, ScanQuery query)
{
    const LibrarySearchRequest request{.query = query.text(library().vocabulary), .limit = kPageSize};
    QList<LibrarySearchResult> narrowed;
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(milliseconds([&] { narrowed = search(request, true); }));
        benchmark::DoNotOptimize(narrowed);
    }
    std::sort(times.begin(), times.end());
    QList<LibrarySearchResult> scanned;
    double oldCpu = 0;
    state.counters["old_scan_ms"] = medianMilliseconds(
        1, [&] { scanned = search(request, false); }, &oldCpu);
    state.counters["old_scan_cpu_ms"] = oldCpu;
    state.counters["hits"] = double(narrowed.size());
    // The floor: the query's one term folded as the floor text is, found by memmem in one pass.
    const std::optional<QByteArray> term = library().floorFolding->foldTerm(request.query);
    if (term && !term->isEmpty()) {
        qint64 holding = 0;
        const double floor = medianMilliseconds(7, [&] { holding = memmemPass(*term); });
        state.counters["memmem_floor_ms"] = floor;
        state.counters["memmem_floor_captures"] = double(holding);
        state.counters["to_memmem_floor"] = times[times.size() / 2] / floor;
    }
    if (narrowed != scanned)
        state.SkipWithError("the narrowed scan answered differently from the full scan");
}

// --- words the index matches ---------------------------------------------------------------

struct Term {
    const char* name;
    QString (*text)(const QStringList& vocabulary);
};
const Term kTerms[] = {
    {"rare", [](const QStringList& v) { return v[14999]; }},
    {"mid", [](const QStringList& v) { return v[299]; }},
    {"common", [](const QStringList& v) { return v[2]; }},
    {"two-words", [](const QStringList& v) { return v[2] + QLatin1Char(' ') + v[6]; }},
};

const QString kScore = QStringLiteral("bm25(screenshot_fts, 8.0, 1.0, 6.0, 2.0, 6.0, 4.0)");
const QString kPageColumns =
    QStringLiteral("tessary_matched(screenshot_fts), tessary_excerpt(screenshot_fts)");
const QString kHighlightPageColumns =
    QStringLiteral("(highlight(screenshot_fts, 0, char(1), char(2)) != screenshot_fts.title) | "
                   "((highlight(screenshot_fts, 1, char(1), char(2)) != screenshot_fts.ocrText) << 1) | "
                   "((highlight(screenshot_fts, 2, char(1), char(2)) != screenshot_fts.tags) << 2) | "
                   "((highlight(screenshot_fts, 3, char(1), char(2)) != screenshot_fts.aiSummary) << 3) | "
                   "((highlight(screenshot_fts, 4, char(1), char(2)) != screenshot_fts.sourceApps) << 4) | "
                   "((highlight(screenshot_fts, 5, char(1), char(2)) != screenshot_fts.notes) << 5), "
                   "snippet(screenshot_fts, -1, '', '', '\u2026', 24)");

QString matchText(const QString& words)
{
    QStringList quoted;
    for (const QString& word : words.split(QLatin1Char(' ')))
        quoted.append(QLatin1Char('"') + word + QLatin1Char('"'));
    return quoted.join(QStringLiteral(" AND "));
}

// Median of a few runs of one bare statement over the index, stepped to its end.
double floorMilliseconds(const QString& sql, const QString& match, std::optional<qint64> limit,
                         qint64* rows = nullptr, double* cpu = nullptr)
{
    return medianMilliseconds(
        7,
        [&] {
            library().repository->database().read([&](SqliteConnection& connection) {
                registerMatchDetails(connection);
                SqliteStatement statement = connection.prepare(sql);
                statement.bind(1, match);
                if (limit)
                    statement.bind(2, *limit);
                qint64 count = 0;
                while (statement.step())
                    ++count;
                if (rows)
                    *rows = count;
            });
        },
        cpu);
}

// Every value of every row of one statement over the index, as text.
QList<QStringList> statementRows(const QString& sql, const QString& match, qint64 limit)
{
    return library().repository->database().read([&](SqliteConnection& connection) {
        registerMatchDetails(connection);
        SqliteStatement statement = connection.prepare(sql);
        statement.bind(1, match).bind(2, limit);
        QList<QStringList> rows;
        while (statement.step()) {
            QStringList row;
            for (int column = 0; column < statement.columnCount(); ++column)
                row.append(statement.text(column));
            rows.append(row);
        }
        return rows;
    });
}

void rankedFirstPage(benchmark::State& state, Term term, LibrarySearchSort sort, bool tagged)
{
    const QString words = term.text(library().vocabulary);
    const LibrarySearchRequest request{
        .query = words,
        .limit = kPageSize,
        .tags = tagged ? QStringList{QStringLiteral("work")} : QStringList{},
        .sort = sort,
    };
    const QList<LibrarySearchResult> page = measureSearch(state, request);
    const QString match = matchText(words);
    qint64 matches = 0;
    floorMilliseconds(QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ?"), match,
                      std::nullopt, &matches);
    double floorCpu = 0;
    std::function<QString(const QString&)> pageSql;
    if (sort == LibrarySearchSort::relevance) {
        state.counters["floor_ms"] =
            floorMilliseconds(QStringLiteral("SELECT rowid, ") + kScore +
                                  QStringLiteral(" FROM screenshot_fts WHERE screenshot_fts MATCH ?"),
                              match, std::nullopt, nullptr, &floorCpu);
        state.counters["floor_cpu_ms"] = floorCpu;
        // The same scoring, then the flags and excerpt of the best-scoring page, from the index alone.
        pageSql = [](const QString& columns) {
            return QStringLiteral("WITH page AS MATERIALIZED (SELECT rowid, ") + kScore +
                   QStringLiteral(
                       " AS score FROM screenshot_fts WHERE screenshot_fts MATCH ?1 ORDER BY score "
                       "LIMIT ?2) SELECT page.rowid, ") +
                   columns +
                   QStringLiteral(" FROM page JOIN screenshot_fts ON screenshot_fts.rowid = page.rowid "
                                  "WHERE screenshot_fts MATCH ?1 ORDER BY page.score");
        };
        state.counters["page_floor_ms"] =
            floorMilliseconds(pageSql(kPageColumns), match, kPageSize, nullptr, &floorCpu);
        state.counters["page_floor_cpu_ms"] = floorCpu;
        state.counters["highlight_page_floor_ms"] =
            floorMilliseconds(pageSql(kHighlightPageColumns), match, kPageSize, nullptr, &floorCpu);
        state.counters["highlight_page_floor_cpu_ms"] = floorCpu;
    } else {
        const QString order = sort == LibrarySearchSort::oldest ? QStringLiteral(" ORDER BY rowid ASC")
                                                                : QStringLiteral(" ORDER BY rowid DESC");
        state.counters["floor_ms"] = floorMilliseconds(
            QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ?") + order +
                QStringLiteral(" LIMIT ?"),
            match, kPageSize);
        pageSql = [order](const QString& columns) {
            return QStringLiteral("SELECT rowid, ") + columns +
                   QStringLiteral(" FROM screenshot_fts WHERE screenshot_fts MATCH ?") + order +
                   QStringLiteral(" LIMIT ?");
        };
        state.counters["page_floor_ms"] =
            floorMilliseconds(pageSql(kPageColumns), match, kPageSize, nullptr, &floorCpu);
        state.counters["page_floor_cpu_ms"] = floorCpu;
        state.counters["highlight_page_floor_ms"] =
            floorMilliseconds(pageSql(kHighlightPageColumns), match, kPageSize, nullptr, &floorCpu);
        state.counters["highlight_page_floor_cpu_ms"] = floorCpu;
    }
    QList<LibrarySearchResult> unnarrowed;
    state.counters["without_index_ms"] = medianMilliseconds(3, [&] { unnarrowed = search(request, false); });
    state.counters["matches"] = double(matches);
    state.counters["hits"] = double(page.size());
    if (page != unnarrowed)
        state.SkipWithError("the page differs from the one found without the folded texts");
    if (statementRows(pageSql(kPageColumns), match, kPageSize) !=
        statementRows(pageSql(kHighlightPageColumns), match, kPageSize))
        state.SkipWithError("the match flags or excerpts differ from highlight() and snippet()");
}

const char* sortName(LibrarySearchSort sort)
{
    return sort == LibrarySearchSort::newest   ? "newest"
           : sort == LibrarySearchSort::oldest ? "oldest"
                                               : "relevance";
}

// --- the first search of a session ------------------------------------------------------------

void firstSearch(benchmark::State& state, ScanQuery query)
{
    const std::chrono::duration<double> typedAfter(typedAfterSeconds());
    const LibrarySearchRequest request{.query = query.text(library().vocabulary), .limit = kPageSize};
    constexpr qint64 kFirstPage = 1000;
    std::vector<double> firsts, laters, unfolded, wholes, folds;
    QList<LibrarySearchResult> firstAnswer, laterAnswer;
    for (auto _ : state) {
        {
            ImageStore store(library().folder);
            const auto shown = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(store.loadNewest(kFirstPage));
            FoldWatch fold(store);
            store.foldSearchTextInBackground();
            std::thread whole([&] {
                benchmark::DoNotOptimize(store.loadAll());
                wholes.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count());
            });
            std::this_thread::sleep_until(shown + typedAfter);
            firsts.push_back(milliseconds([&] { firstAnswer = store.search(request); }));
            whole.join();
            if (const std::optional<double> ended = fold.endedAfter(shown))
                folds.push_back(*ended);
            laters.push_back(medianMilliseconds(5, [&] { laterAnswer = store.search(request); }));
        }
        {
            ImageStore store(library().folder);
            benchmark::DoNotOptimize(store.loadNewest(kFirstPage));
            unfolded.push_back(milliseconds([&] { benchmark::DoNotOptimize(store.search(request)); }));
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["typed_after_s"] = typedAfter.count();
    state.counters["first_ms"] = median(firsts);
    state.counters["floor_later_ms"] = median(laters);
    state.counters["first_to_later"] = median(firsts) / median(laters);
    state.counters["first_unfolded_ms"] = median(unfolded);
    state.counters["whole_list_s"] = median(wholes);
    state.counters["fold_s"] = median(folds);
    state.counters["hits"] = double(firstAnswer.size());
    if (firstAnswer != laterAnswer)
        state.SkipWithError("the first search answered differently from the later ones");
}

// Previews that never arrive: the figures leave out thumbnail work.
class NoPreviews final : public CardPreviewSource {
public:
    CardPreviewRequest request(const QString&, std::function<void(QImage)>) override { return {}; }
};

// One session of the program over the benchmark's library: its model and library window.
struct WindowSession {
    QTemporaryDir home;
    std::unique_ptr<SettingsStore> settings;
    ApplicationActivity activity;
    std::unique_ptr<LibraryModel> model;
    SystemClipboard clipboard;
    NoPreviews previews;
    std::unique_ptr<LibraryWindow> window;

    WindowSession()
    {
        settings = std::make_unique<SettingsStore>(home.path() + QStringLiteral("/defaults.json"));
        settings->setString(QStringLiteral("restoredLibraryRoot"), library().folder);
        settings->setInteger(QStringLiteral("trashRetentionDays"), 30);
        settings->setBool(LibraryWindow::kShowsInspectorKey, true);
        model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = Clock::system(),
            .folders = LibraryFolders{.applicationData = home.path() + QStringLiteral("/data"),
                                      .pictures = home.path() + QStringLiteral("/Pictures")},
        });
        window = std::make_unique<LibraryWindow>(LibraryWindow::Services{.model = *model,
                                                                         .settings = *settings,
                                                                         .activity = activity,
                                                                         .clipboard = clipboard,
                                                                         .previews = previews,
                                                                         .movieEditor = test::movieEditor()});
        window->resize(1160, 780);
        window->show();
        QCoreApplication::processEvents();
    }
    ~WindowSession()
    {
        window.reset();
        model.reset();
    }
};

// Types text into the session's search field and measures, in milliseconds from the typing, when the
// search has answered and when the window lists every hit of its answer.
struct TypedSearch {
    double answered = 0;
    double listed = 0;
    QList<LibrarySearchResult> answer;
};

TypedSearch typeSearch(LibraryModel& model, const QString& text)
{
    TypedSearch typed;
    QEventLoop loop;
    const auto typedAt = std::chrono::steady_clock::now();
    const auto sinceTyped = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typedAt).count();
    };
    bool answered = false;
    bool done = false;
    const auto check = [&] {
        if (!answered && !model.search().searching()) {
            answered = true;
            typed.answered = sinceTyped();
            typed.answer = model.search().searchResults();
        }
        if (answered && !done && model.visibleItems().size() == typed.answer.size()) {
            done = true;
            typed.listed = sinceTyped();
            loop.quit();
        }
    };
    const QMetaObject::Connection searching =
        QObject::connect(&model.search(), &LibrarySearch::searchingChanged, check);
    const QMetaObject::Connection visible =
        QObject::connect(&model.catalog(), &LibraryCatalog::visibleItemsChanged, check);
    model.query().setQuery(text);
    if (!done) {
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(searching);
    QObject::disconnect(visible);
    return typed;
}

void windowFirstSearch(benchmark::State& state, ScanQuery query)
{
    const std::chrono::duration<double> typedAfter(typedAfterSeconds());
    const QString text = query.text(library().vocabulary);
    std::vector<double> firsts, firstListed, laters, laterListed, wholes, folds;
    QList<LibrarySearchResult> firstAnswer, laterAnswer;
    for (auto _ : state) {
        WindowSession session;
        LibraryModel& model = *session.model;
        FoldWatch fold(model.store());
        std::optional<std::chrono::steady_clock::time_point> shown;
        std::optional<double> whole;
        const QMetaObject::Connection published =
            QObject::connect(&model.catalog(), &LibraryCatalog::itemsChanged, [&] {
                const auto now = std::chrono::steady_clock::now();
                if (!shown && !model.items().isEmpty())
                    shown = now;
                if (shown && !whole && !model.catalog().firstPageOnly())
                    whole = std::chrono::duration<double>(now - *shown).count();
            });
        bool opened = false;
        QEventLoop loop;
        model.start([&] {
            opened = true;
            loop.quit();
        });
        // Until the window first shows captures.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (shown)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
        poll.stop();
        if (!shown) {
            state.SkipWithError("the library showed nothing");
            break;
        }
        // The opening ending quits the loop too: wait again until the time has come.
        const auto typingAt =
            *shown + std::chrono::duration_cast<std::chrono::steady_clock::duration>(typedAfter);
        while (std::chrono::steady_clock::now() < typingAt) {
            QTimer::singleShot(
                std::chrono::ceil<std::chrono::milliseconds>(typingAt - std::chrono::steady_clock::now()),
                &loop, &QEventLoop::quit);
            loop.exec();
        }
        const TypedSearch first = typeSearch(model, text);
        firsts.push_back(first.answered);
        firstListed.push_back(first.listed);
        firstAnswer = first.answer;
        while (!opened)
            loop.exec();
        model.ocrQueue().stop();
        wholes.push_back(whole.value_or(0));
        if (const std::optional<double> ended = fold.endedAfter(*shown))
            folds.push_back(*ended);
        QObject::disconnect(published);
        std::vector<double> answered, listed;
        for (int run = 0; run < 5; ++run) {
            model.query().setQuery(QString());
            QCoreApplication::processEvents();
            const TypedSearch later = typeSearch(model, text);
            answered.push_back(later.answered);
            listed.push_back(later.listed);
            laterAnswer = later.answer;
        }
        std::sort(answered.begin(), answered.end());
        std::sort(listed.begin(), listed.end());
        laters.push_back(answered[answered.size() / 2]);
        laterListed.push_back(listed[listed.size() / 2]);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["typed_after_s"] = typedAfter.count();
    state.counters["first_ms"] = median(firsts);
    state.counters["first_listed_ms"] = median(firstListed);
    state.counters["floor_later_ms"] = median(laters);
    state.counters["floor_later_listed_ms"] = median(laterListed);
    state.counters["first_to_later"] = median(firsts) / median(laters);
    state.counters["listed_to_later"] = median(firstListed) / median(laterListed);
    state.counters["whole_list_s"] = median(wholes);
    state.counters["fold_s"] = median(folds);
    state.counters["hits"] = double(firstAnswer.size());
    if (firstAnswer != laterAnswer)
        state.SkipWithError("the first search answered differently from the later ones");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    library();
    for (const ScanQuery& query : kScanQueries) {
        benchmark::RegisterBenchmark((std::string("ScanPath/") + query.name).c_str(), scanPath, query)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->DisplayAggregatesOnly(true);
    }
    const ScanQuery firstQueries[] = {
        kScanQueries[1],
        ScanQuery{"mid-word", [](const QStringList& v) { return v[299]; }},
        ScanQuery{"rare-word", [](const QStringList& v) { return v[14999]; }},
    };
    for (const ScanQuery& query : firstQueries) {
        benchmark::RegisterBenchmark((std::string("FirstSearch/") + query.name).c_str(), firstSearch, query)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    for (const ScanQuery& query : firstQueries) {
        benchmark::RegisterBenchmark((std::string("WindowFirstSearch/") + query.name).c_str(),
                                     windowFirstSearch, query)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    for (bool tagged : {false, true}) {
        for (LibrarySearchSort sort :
             {LibrarySearchSort::newest, LibrarySearchSort::oldest, LibrarySearchSort::relevance}) {
            for (const Term& term : kTerms) {
                const std::string name =
                    std::string("FirstPage/") + sortName(sort) + "/" + term.name + (tagged ? "/tag" : "");
                benchmark::RegisterBenchmark(name.c_str(), rankedFirstPage, term, sort, tagged)
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(5)
                    ->DisplayAggregatesOnly(true);
            }
        }
    }
    const qint64 residentBefore = residentBytes();
    benchmark::RunSpecifiedBenchmarks();
    // The searches run on one reader, whose page cache is bounded (32 MiB); the rest is the searches' own.
    fprintf(stderr, "resident %.0f MiB after the searches, %.0f MiB more than before them\n",
            double(residentBytes()) / 1048576.0, double(residentBytes() - residentBefore) / 1048576.0);
    benchmark::Shutdown();
    return 0;
}
