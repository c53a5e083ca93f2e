// The library window's visible list over 100,000 captures: the whole library newest first (the common
// case, already in order), oldest first (a full sort), a category with a date window and a tag, and a
// search whose 20,000 hits are joined to their items. Beside each figure, floor_ms is the median of a
// bare pass copying the same 100,000 items into a new list and floor_sort_ms a bare std::sort of their
// pointers by date, both measured in the same run.
#include "app/model/VisibleItems.h"

#include "core/common/Uuid.h"

#include <QDate>
#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <vector>

using namespace tessary;

namespace {

constexpr int kItems = 100000;
constexpr int kHits = 20000;
// A fixed zone and a fixed present moment keep date windows from depending on the machine's clock
// or local time zone, so each run filters against the same days.
const QTimeZone kZone = QTimeZone(3600);
const Timestamp kNow = Timestamp::fromDateTime(QDateTime(QDate(2024, 5, 15), QTime(10, 0), kZone));

// One read-only data set shared by all scenarios and both floors. The places are built from the
// items once these are in their final order.
struct Library {
    QList<LibraryItem> items;
    LibraryItemPlaces places;
    QList<LibrarySearchResult> hits;
};

// Five years of captures, some recordings, favourites and trashed ones, a few categories and tags.
const Library& library()
{
    // Built on the first call and kept until the process ends, so references and pointers into it
    // stay valid.
    static const Library built = [] {
        Library library;
        // The fixed seed repeats the same ages, categories, tags and flags from run to run; the
        // identifiers come from elsewhere. All draws share this generator, so adding or moving one
        // changes the values of every later item.
        std::mt19937 random(7);
        // Ages are in seconds, up to 157,680,000, and are added negated to the present moment, so
        // no capture lies in the future.
        std::uniform_real_distribution<double> age(0, 5 * 365 * 86400.0);
        const QStringList categories = {QStringLiteral("Work"), QStringLiteral("Home"),
                                        QStringLiteral("Travel"), QStringLiteral("Receipts")};
        const QStringList tags = {QStringLiteral("invoice"), QStringLiteral("design"), QStringLiteral("bug"),
                                  QStringLiteral("family")};
        library.items.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            LibraryItem item{.id = Uuid::newText(), .title = QStringLiteral("Capture %1").arg(i)};
            item.createdAt = kNow + -age(random);
            item.revisionID = Uuid::newText();
            item.category = categories[int(random() % categories.size())];
            item.text = QStringLiteral("recognised text of capture %1").arg(i);
            item.tags = {tags[int(random() % tags.size())]};
            item.favorite = random() % 10 == 0;
            if (random() % 8 == 0)
                item.mediaKind = MediaKind::video;
            if (random() % 50 == 0)
                item.trashedAt = kNow;
            library.items.append(item);
        }
        // The dates were drawn at random, so this sort gives the list its library order. It has to
        // come before the places and the hits are made from the list.
        std::sort(library.items.begin(), library.items.end(), &LibraryItem::libraryOrder);
        library.places = LibraryItemPlaces(library.items);
        // Hits are drawn with replacement: 20,000 draws from 100,000 items reach about 18,100
        // different ones, and the rest are repeats. Their order follows the draws, not the dates.
        // Each hit carries its item's own identifier and revision.
        for (int i = 0; i < kHits; ++i) {
            const LibraryItem& item = library.items[qsizetype(random() % kItems)];
            library.hits.append(LibrarySearchResult(item.id, item.revisionID.text(), {}, {}));
        }
        return library;
    }();
    return built;
}

// Sorts nine timings and takes the one at index 4, so up to four slow passes cannot lift the
// result above the normal ones. Whatever the work creates locally is also destroyed within the
// timed span.
template <class Work> double medianMilliseconds(Work work)
{
    std::vector<double> times;
    for (int run = 0; run < 9; ++run) {
        const auto started = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double copyFloor()
{
    // Items are appended one by one because copying a QList as a whole only shares its storage.
    // Reserving first keeps reallocation out of the figure.
    return medianMilliseconds([] {
        QList<LibraryItem> copy;
        copy.reserve(kItems);
        for (const LibraryItem& item : library().items)
            copy.append(item);
        benchmark::DoNotOptimize(copy);
    });
}

double sortFloor()
{
    // The pointers are gathered outside the timing. Each pass then sorts a fresh copy, since
    // sorting in place would hand the next pass an ordered list; the copying of the pointers is
    // timed too.
    std::vector<const LibraryItem*> pointers;
    for (const LibraryItem& item : library().items)
        pointers.push_back(&item);
    return medianMilliseconds([&] {
        std::vector<const LibraryItem*> copy = pointers;
        std::sort(copy.begin(), copy.end(),
                  [](const LibraryItem* a, const LibraryItem* b) { return a->createdAt < b->createdAt; });
        benchmark::DoNotOptimize(copy);
    });
}

struct Scenario {
    const char* name;
    QString query;
    LibrarySearchSort sort;
    VisibleFilterState state;
};

void visibleItems(benchmark::State& state, const Scenario& scenario)
{
    const Library& lib = library();
    // A named empty list lets the choice below pick between two existing lists without copying
    // either.
    const QList<LibrarySearchResult> none;
    const VisibleItemsInputs inputs{.items = lib.items,
                                    .places = lib.places,
                                    .query = scenario.query,
                                    .state = scenario.state,
                                    .sort = scenario.sort,
                                    .searchResults = scenario.query.isEmpty() ? none : lib.hits,
                                    .now = kNow,
                                    .timeZone = kZone};
    qsizetype visible = 0;
    for (auto _ : state) {
        const LibraryRows items = computeVisibleItems(inputs);
        visible = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["visible"] = double(visible);
    // The floors run after the timed loop, so they add nothing to the benchmark's own time, but
    // they are measured again whenever the benchmark function is called.
    state.counters["floor_ms"] = copyFloor();
    state.counters["floor_sort_ms"] = sortFloor();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Builds the data before any benchmark runs; later calls just return it.
    library();
    VisibleFilterState narrowed;
    narrowed.section = QStringLiteral("Screenshots");
    narrowed.category = QStringLiteral("Work");
    narrowed.filters.datePreset = CaptureDatePreset::last30Days;
    narrowed.filters.tags = {QStringLiteral("Design")};
    VisibleFilterState lastYear;
    lastYear.filters.datePreset = CaptureDatePreset::custom;
    lastYear.filters.from = kNow;
    lastYear.filters.to = kNow + -365 * 86400.0;
    // The hits are ready-made, so here a query serves to switch them on by not being empty; its
    // text does not select them.
    static const Scenario scenarios[] = {
        {"AllCaptures/newest", {}, LibrarySearchSort::newest, VisibleFilterState{}},
        {"AllCaptures/oldest", {}, LibrarySearchSort::oldest, VisibleFilterState{}},
        {"LastYear/oldest", {}, LibrarySearchSort::oldest, lastYear},
        {"ScreenshotsWorkLast30Tagged/newest", {}, LibrarySearchSort::newest, narrowed},
        {"Search/relevance", QStringLiteral("capture"), LibrarySearchSort::relevance, VisibleFilterState{}},
        {"Search/oldest", QStringLiteral("capture"), LibrarySearchSort::oldest, VisibleFilterState{}},
    };
    for (const Scenario& scenario : scenarios) {
        // The joined name is a temporary that lasts only for this call, which is enough because
        // the benchmark keeps its own copy. The console shows the aggregates of the three
        // repetitions instead of each one.
        benchmark::RegisterBenchmark((std::string("VisibleItems/") + scenario.name).c_str(), visibleItems,
                                     scenario)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3)
            ->DisplayAggregatesOnly(true);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
