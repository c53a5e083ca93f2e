// Opening a library of 100,000 captures through the library model, as at launch: the store prepares
// itself, the newest captures are published, then the whole library, the trash purge runs (retention
// 30 days, nothing old enough, so the library is not read again), the newest capture is selected. Two
// main-loop probes watch the main thread while the opening runs: a timer every 2 ms records the gaps between
// its ticks, and the application times every event it delivers, in wall time and in the main thread's own CPU
// time (which a machine busy with other work does not inflate).
//
// LibraryModel/open100k opens the model alone; open100kWindow with the library window open on the
// offscreen platform (the grid, the inspector, the toolbar and the status line follow the model), so
// the probes see the listeners' work too.
//
// Figures (means over the iterations; the probes' figures are maxima): first_page_ms, from the call
// until the list is first published with captures (the newest ones); whole_list_ms, until it holds the
// whole library; opened_ms, until every step has ended (the purge included);
// max_event_ms and max_event_cpu_ms, the longest single piece of main-thread work; max_tick_gap_ms,
// the longest the timer waited, and max_tick_gap_cpu_ms, the main thread's CPU time within that gap;
// p99_tick_gap_ms, the 99th percentile of the gaps until opened; whole_max_tick_gap_ms and
// whole_p99_tick_gap_ms, the longest gap and the 99th percentile of the gaps from the call until the
// whole list is in; max_tick_cpu_ms, the most CPU time the main thread spent between any two ticks;
// max_pass_ms and max_pass_cpu_ms, the longest run of events one pass of the main loop delivered back
// to back before it could wait again (passes counts the passes). On a shared virtual machine the
// thread's CPU clock also runs while the thread sits in poll waiting for the next event (the idle floor
// shows it too), so the tick figures there include time in which nothing of the program ran; the pass
// figures count only the program's own work. With the window open: last_row_ms, from the call until
// the grid scrolls to the last capture's row (the bench scrolls there as soon as it can), and
// last_card_ms, until that row's card shows the capture; first_page_ms is their floor, the first moment
// the window shows captures at all. Floors
// measured in the same run: floor_loadall_ms, a bare loadAll of the same library on a fresh store;
// floor_idle_gap_ms and floor_idle_tick_cpu_ms, the timer's longest gap and the most CPU time between
// two ticks over an idle main loop of the same length.
//
// Then LibraryModel/editOneTitle100k, editOneTitleHeldList100k and editOneTags100k: one detail edit in
// the opened library. editOneTitleWindow100k and editOneTagsWindow100k make the same edits with the
// library window open on the offscreen platform (the grid over the model's visible list, scrolled to
// the edited capture, and the inspector showing it), each timed until every event the edit posted
// (the grid's and the window's updates and repaints) has been delivered. Beside them, floor_copy_ms:
// a bare copy of the 100,000 items; floor_item_copy_us: a bare copy of one item.
//
// LibraryModel/memory100kWindow runs first: the model with the library window open, on an empty library
// and then on the 100,000 captures, each until it is opened, its searched texts are folded and it has
// answered a first search. resident_kb_per_capture is the resident memory of the
// full library beyond that of the empty one, per capture; floor_empty_mb the empty library's, and
// full_mb the full one's. Then a few searches of different kinds: search_peak_mb is the most the
// resident memory rose above what the opened library held (the kernel's peak, reset before them), and
// opening_peak_mb the same while the library was opened and its texts folded.
#include "BenchRows.h"
#include "BenchTexts.h"
#include "app/library/CardPreviewSource.h"
#include "app/library/LibraryContentArea.h"
#include "app/library/LibraryWindow.h"
#include "app/library/ScreenshotCollectionView.h"
#include "app/library/TessaryCollectionView.h"
#include "app/library/TessaryScreenshotCard.h"
#include "app/model/LibraryModel.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"
#include "app/model/LibraryStorage.h"
#include "core/common/Clock.h"
#include "core/library/IngestManifest.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/MovieEditor.h"
#include "platform/qt/SystemClipboard.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/MovieRoles.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace tessary;

namespace {

constexpr int kItems = 100000;
// Words of recognised text per capture.
constexpr int kRecognisedWords = 80;
constexpr int kBuildChunk = 5000;
constexpr std::chrono::milliseconds kProbePeriod{2};

using SteadyClock = std::chrono::steady_clock;

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Rows straight into the database, text recognition done (80 words of its own text each), a quarter of
// them tagged and filed. Built in
// a temporary folder, or kept in the folder TESSARY_BENCH_LIBRARY names and reused from there by later
// runs (building takes minutes).
struct Library {
    QTemporaryDir temporary;
    QString folder;
    QString root() const { return folder + QStringLiteral("/Library"); }
};

const Library& library()
{
    static const std::unique_ptr<Library> built = [] {
        auto library = std::make_unique<Library>();
        library->folder = qEnvironmentVariable("TESSARY_BENCH_LIBRARY", library->temporary.path());
        const QString marker = library->folder + QStringLiteral("/built-texts-%1").arg(kItems);
        if (QFileInfo::exists(marker))
            return library;
        QDir(library->root()).removeRecursively();
        QDir().mkpath(library->root());
        ImageStore store(library->root());
        const auto started = SteadyClock::now();
        for (int chunk = 0; chunk < kItems; chunk += kBuildChunk)
            store.prepare().database().write([&](SqliteConnection& connection) {
                for (int i = chunk; i < std::min(kItems, chunk + kBuildChunk); ++i)
                    ScreenshotRepository::insertIngestedImage(connection, bench::benchManifest(i));
                connection.run(
                    QStringLiteral("UPDATE ocr_jobs SET state = 'complete' WHERE state = 'pending'"));
            });
        // Each capture's own recognised text, written and indexed a chunk at a time.
        bench::RecognisedTextMaker texts(20241218);
        for (int chunk = 0; chunk < kItems; chunk += kBuildChunk)
            store.prepare().database().write([&](SqliteConnection& connection) {
                SqliteStatement statement = connection.prepare(
                    QStringLiteral("UPDATE revisions SET ocrState = 'complete', ocrText = ? "
                                   "WHERE id = (SELECT activeRevisionID FROM screenshots WHERE rowid = ?)"));
                for (int i = chunk; i < std::min(kItems, chunk + kBuildChunk); ++i) {
                    statement.reset();
                    statement.bind(1, texts.text(kRecognisedWords)).bind(2, qint64(i) + 1);
                    statement.step();
                }
            });
        store.prepare().database().write([](SqliteConnection& connection) {
            connection.execute(
                QStringLiteral("UPDATE screenshots SET tags = '[\"invoice\",\"2024\"]', category = 'Receipt' "
                               "WHERE rowid % 4 = 0"));
        });
        fprintf(stderr, "built %d captures in %.1f s\n", kItems,
                millisecondsBetween(started, SteadyClock::now()) / 1000);
        QFile(marker).open(QIODevice::WriteOnly);
        return library;
    }();
    return *built;
}

double threadCPUMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Times every event delivered on the main thread at the outermost level. A widget application, for
// the edits with the library window open.
class ProbedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || !m_watching)
            return deliver(receiver, event);
        const auto started = SteadyClock::now();
        const double cpuStarted = threadCPUMilliseconds();
        const bool handled = deliver(receiver, event);
        const double wall = millisecondsBetween(started, SteadyClock::now());
        const double cpu = threadCPUMilliseconds() - cpuStarted;
        if (cpu > maxEventCPU)
            slowestEvent = QStringLiteral("%1 (event %2)")
                               .arg(QString::fromLatin1(receiver->metaObject()->className()))
                               .arg(int(event->type()));
        maxEvent = std::max(maxEvent, wall);
        maxEventCPU = std::max(maxEventCPU, cpu);
        m_passWall += wall;
        m_passCPU += cpu;
        return handled;
    }

    // The events of one pass of the main loop run back to back; the pass ends when the loop is about
    // to wait again.
    void watchPasses()
    {
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                         [this] { endPass(); });
    }
    void resetMaxima()
    {
        maxEvent = maxEventCPU = maxPass = maxPassCPU = 0;
        passes = 0;
    }
    void watch(bool on)
    {
        m_watching = on;
        m_passWall = 0;
        m_passCPU = 0;
    }
    double maxEvent = 0;
    double maxEventCPU = 0;
    // What received the event of most CPU time.
    QString slowestEvent;
    double maxPass = 0;
    double maxPassCPU = 0;
    qint64 passes = 0;

private:
    bool deliver(QObject* receiver, QEvent* event)
    {
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        return handled;
    }

    void endPass()
    {
        if (!m_watching)
            return;
        ++passes;
        if (m_passWall > maxPass) {
            maxPass = m_passWall;
            maxPassCPU = m_passCPU;
        }
        m_passWall = 0;
        m_passCPU = 0;
    }

    int m_depth = 0;
    bool m_watching = false;
    double m_passWall = 0;
    double m_passCPU = 0;
};

// The longest gap between ticks of a timer on the main thread, with the CPU time the main thread spent
// within that gap: a long gap with little CPU is a thread that waited to be scheduled, not one at work.
class MainLoopProbe {
public:
    MainLoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void begin()
    {
        maxGap = 0;
        maxGapCPU = 0;
        maxCPU = 0;
        gaps.clear();
        m_last = SteadyClock::now();
        m_lastCPU = threadCPUMilliseconds();
        m_timer.start(kProbePeriod);
    }
    void end()
    {
        m_timer.stop();
        tick();
    }

    double maxGap = 0;
    double maxGapCPU = 0;
    // The most CPU time the main thread spent between two ticks, whatever the gaps' lengths: the time
    // it was blocked by its own work, which other load on the machine does not lengthen.
    double maxCPU = 0;
    // Every gap, with the moment it ended.
    std::vector<std::pair<SteadyClock::time_point, double>> gaps;

    // The longest gap and the 99th percentile of the gaps that ended by until.
    std::pair<double, double> gapsUntil(SteadyClock::time_point until) const
    {
        std::vector<double> within;
        for (const auto& [end, gap] : gaps) {
            if (end <= until)
                within.push_back(gap);
        }
        if (within.empty())
            return {0, 0};
        std::sort(within.begin(), within.end());
        return {within.back(), within[std::min(within.size() - 1, size_t(double(within.size()) * 0.99))]};
    }

private:
    void tick()
    {
        const auto now = SteadyClock::now();
        const double cpu = threadCPUMilliseconds();
        const double gap = millisecondsBetween(m_last, now);
        gaps.emplace_back(now, gap);
        if (gap > maxGap) {
            maxGap = gap;
            maxGapCPU = cpu - m_lastCPU;
        }
        maxCPU = std::max(maxCPU, cpu - m_lastCPU);
        m_last = now;
        m_lastCPU = cpu;
    }

    QTimer m_timer;
    SteadyClock::time_point m_last;
    double m_lastCPU = 0;
};

// Previews that never arrive: the figures leave out thumbnail work.
class NoPreviews final : public CardPreviewSource {
public:
    CardPreviewRequest request(const QString&, std::function<void(QImage)>) override { return {}; }
};

// The library window over the model, with its inspector, shown at a usual size.
std::unique_ptr<LibraryWindow> shownLibraryWindow(const LibraryWindow::Services& services)
{
    services.settings.setBool(LibraryWindow::kShowsInspectorKey, true);
    auto window = std::make_unique<LibraryWindow>(services);
    window->resize(1160, 780);
    window->show();
    return window;
}

void openLibrary(benchmark::State& state)
{
    const bool inWindow = state.range(0) != 0;
    const Library& lib = library();
    MainLoopProbe probe;
    auto& application = *static_cast<ProbedApplication*>(QCoreApplication::instance());
    application.resetMaxima();
    double firstPage = 0, whole = 0, opened = 0, maxGap = 0, maxGapCPU = 0, maxTickCPU = 0, idleGap = 0,
           idleTickCPU = 0, loadAllFloor = 0, wholeMaxGap = 0, wholeP99 = 0, openedP99 = 0, lastRow = 0,
           lastCard = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        SettingsStore settings(home.path() + QStringLiteral("/defaults.json"));
        settings.setString(QStringLiteral("restoredLibraryRoot"), lib.root());
        settings.setInteger(QStringLiteral("trashRetentionDays"), 30);
        ApplicationActivity activity;
        auto model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = settings,
            .activity = activity,
            .clock = Clock::system(),
            .folders = LibraryFolders{.applicationData = home.path() + QStringLiteral("/data"),
                                      .pictures = home.path() + QStringLiteral("/Pictures")},
        });
        SystemClipboard clipboard;
        NoPreviews previews;
        std::unique_ptr<LibraryWindow> window;
        if (inWindow) {
            window = shownLibraryWindow({.model = *model,
                                         .settings = settings,
                                         .activity = activity,
                                         .clipboard = clipboard,
                                         .previews = previews,
                                         .movieEditor = test::movieEditor()});
            QCoreApplication::processEvents();
        }

        QEventLoop loop;
        std::optional<SteadyClock::time_point> published;
        std::optional<SteadyClock::time_point> wholeIn;
        QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] {
            if (!published && !model->items().isEmpty())
                published = SteadyClock::now();
            if (!wholeIn && model->items().size() == kItems && !model->catalog().firstPageOnly())
                wholeIn = SteadyClock::now();
        });
        // As a user would: scrolled to the last capture as soon as the grid reaches it.
        std::optional<SteadyClock::time_point> lastRowIn;
        std::optional<SteadyClock::time_point> lastCardIn;
        TessaryCollectionView* grid = window ? window->content()->collection()->grid() : nullptr;
        const auto followLast = [&] {
            if (!grid || grid->layout().totalItems() != kItems)
                return;
            const IndexPath last = *grid->layout().indexPath(kItems - 1);
            if (!lastRowIn) {
                grid->scrollToItem(last);
                if (grid->cardAt(last))
                    lastRowIn = SteadyClock::now();
            }
            const TessaryScreenshotCard* card = grid->cardAt(last);
            if (lastRowIn && !lastCardIn && card && card->showsCapture())
                lastCardIn = SteadyClock::now();
        };
        // After the grid's own handler, which was connected with the window; and every few
        // milliseconds, as the grid is shown and sized once the window has captures to show.
        QObject::connect(&model->list(), &LibraryList::modelReset, followLast);
        QTimer follower;
        if (grid) {
            QObject::connect(&follower, &QTimer::timeout, followLast);
            follower.start(5);
        }
        probe.begin();
        application.watch(true);
        const auto started = SteadyClock::now();
        model->start([&] { loop.quit(); });
        loop.exec();
        const auto finished = SteadyClock::now();
        application.watch(false);
        probe.end();
        if (model->items().size() != kItems || !published || !wholeIn || model->feedback().error())
            state.SkipWithError("the library did not open completely");
        if (grid && (!lastRowIn || !lastCardIn))
            state.SkipWithError("the grid did not reach the last capture");
        lastRow += millisecondsBetween(started, lastRowIn.value_or(finished));
        lastCard += millisecondsBetween(started, lastCardIn.value_or(finished));
        firstPage += millisecondsBetween(started, published.value_or(finished));
        whole += millisecondsBetween(started, wholeIn.value_or(finished));
        const double openedNow = millisecondsBetween(started, finished);
        opened += openedNow;
        if (probe.maxGap > maxGap) {
            maxGap = probe.maxGap;
            maxGapCPU = probe.maxGapCPU;
        }
        maxTickCPU = std::max(maxTickCPU, probe.maxCPU);
        const auto [wholeMax, wholeP] = probe.gapsUntil(wholeIn.value_or(finished));
        wholeMaxGap = std::max(wholeMaxGap, wholeMax);
        wholeP99 = std::max(wholeP99, wholeP);
        openedP99 = std::max(openedP99, probe.gapsUntil(finished).second);
        state.SetIterationTime(openedNow / 1000);

        // The floors: the probe over an idle loop as long, and a bare load of the same rows.
        QTimer::singleShot(int(openedNow), &loop, &QEventLoop::quit);
        probe.begin();
        loop.exec();
        probe.end();
        idleGap = std::max(idleGap, probe.maxGap);
        idleTickCPU = std::max(idleTickCPU, probe.maxCPU);
        window.reset();
        model.reset();
        ImageStore bare(lib.root());
        bare.prepare();
        const auto loadStarted = SteadyClock::now();
        benchmark::DoNotOptimize(bare.loadAll());
        loadAllFloor += millisecondsBetween(loadStarted, SteadyClock::now());
    }
    const auto mean = benchmark::Counter::kAvgIterations;
    state.counters["first_page_ms"] = benchmark::Counter(firstPage, mean);
    state.counters["whole_list_ms"] = benchmark::Counter(whole, mean);
    state.counters["opened_ms"] = benchmark::Counter(opened, mean);
    if (inWindow) {
        state.counters["last_row_ms"] = benchmark::Counter(lastRow, mean);
        state.counters["last_card_ms"] = benchmark::Counter(lastCard, mean);
    }
    state.counters["max_event_ms"] = application.maxEvent;
    state.counters["max_event_cpu_ms"] = application.maxEventCPU;
    state.counters["max_tick_gap_ms"] = maxGap;
    state.counters["max_tick_gap_cpu_ms"] = maxGapCPU;
    state.counters["p99_tick_gap_ms"] = openedP99;
    state.counters["whole_max_tick_gap_ms"] = wholeMaxGap;
    state.counters["whole_p99_tick_gap_ms"] = wholeP99;
    state.counters["max_tick_cpu_ms"] = maxTickCPU;
    state.counters["max_pass_ms"] = application.maxPass;
    state.counters["max_pass_cpu_ms"] = application.maxPassCPU;
    state.counters["passes"] = double(application.passes);
    state.counters["floor_idle_gap_ms"] = idleGap;
    state.counters["floor_idle_tick_cpu_ms"] = idleTickCPU;
    state.counters["floor_loadall_ms"] = benchmark::Counter(loadAllFloor, mean);
    state.SetLabel(QStringLiteral("longest event: %1").arg(application.slowestEvent).toStdString());
}

qint64 residentKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').constFirst().toLongLong();
    }
    return 0;
}

// Runs the search typed into the model and waits for its answer.
void searchAndWait(LibraryModel& model, const QString& text)
{
    QEventLoop loop;
    const QMetaObject::Connection done =
        QObject::connect(&model.search(), &LibrarySearch::searchingChanged, [&] {
            if (!model.search().searching())
                loop.quit();
        });
    model.query().setQuery(text);
    // A blank query lists the library at once.
    if (model.search().searching()) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(done);
}

// The model and window over one library, opened, with one search answered.
struct OpenedLibrary {
    QTemporaryDir home;
    std::unique_ptr<SettingsStore> settings;
    ApplicationActivity activity;
    std::unique_ptr<LibraryModel> model;
    SystemClipboard clipboard;
    NoPreviews previews;
    std::unique_ptr<LibraryWindow> window;

    explicit OpenedLibrary(const QString& root)
    {
        settings = std::make_unique<SettingsStore>(home.path() + QStringLiteral("/defaults.json"));
        settings->setString(QStringLiteral("restoredLibraryRoot"), root);
        settings->setInteger(QStringLiteral("trashRetentionDays"), 30);
        model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = Clock::system(),
            .folders = LibraryFolders{.applicationData = home.path() + QStringLiteral("/data"),
                                      .pictures = home.path() + QStringLiteral("/Pictures")},
        });
        window = shownLibraryWindow({.model = *model,
                                     .settings = *settings,
                                     .activity = activity,
                                     .clipboard = clipboard,
                                     .previews = previews,
                                     .movieEditor = test::movieEditor()});
        QEventLoop loop;
        model->start([&] { loop.quit(); });
        loop.exec();
        model->ocrQueue().stop();
        // A search does not wait for the fold, which the figures are to hold.
        while (model->storage().store().foldingSearchText()) {
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        searchAndWait(*model, QStringLiteral("capture"));
        searchAndWait(*model, QString());
        // Whatever the opening left for the main loop.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ~OpenedLibrary()
    {
        window.reset();
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

void libraryMemory(benchmark::State& state)
{
    const Library& lib = library();
    double emptyKB = 0, fullKB = 0, peakKB = 0, openPeakKB = 0;
    for (auto _ : state) {
        {
            QTemporaryDir empty;
            OpenedLibrary opened(empty.path() + QStringLiteral("/Library"));
            emptyKB = double(residentKilobytes("VmRSS:"));
        }
        // The kernel's peak restarts from the resident memory of now.
        const auto resetPeak = [&] {
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
                state.SkipWithError("the resident peak cannot be reset");
        };
        resetPeak();
        OpenedLibrary opened(lib.root());
        if (opened.model->items().size() != kItems)
            state.SkipWithError("the library did not open completely");
        fullKB = double(residentKilobytes("VmRSS:"));
        openPeakKB = double(residentKilobytes("VmHWM:")) - fullKB;
        resetPeak();
        const double before = double(residentKilobytes("VmRSS:"));
        for (const QString& text :
             {QStringLiteral("invoice"), QStringLiteral("nvoic"), QStringLiteral("payment total"),
              QStringLiteral("zzqx"), QStringLiteral("a")})
            searchAndWait(*opened.model, text);
        peakKB = double(residentKilobytes("VmHWM:")) - before;
        searchAndWait(*opened.model, QString());
    }
    state.counters["floor_empty_mb"] = emptyKB / 1024;
    state.counters["full_mb"] = fullKB / 1024;
    state.counters["resident_kb_per_capture"] = (fullKB - emptyKB) / kItems;
    state.counters["search_peak_mb"] = peakKB / 1024;
    state.counters["opening_peak_mb"] = openPeakKB / 1024;
}

// What the detail edits of editOneDetail change, and who listens: nobody, a listener that keeps its own
// share of the visible list between edits, or the library window.
enum EditKind { kTitle, kTitleWithHeldList, kTags, kTitleInWindow, kTagsInWindow };

// One detail edit in the opened library, on the main thread: the entry, its lookups and its place in
// the visible list are replaced; a tag edit also changes the tag completion's entries of the tags it
// changed. Beside it, floor_copy_ms: a bare copy of the same 100,000 items into a new list, what
// publishing the whole list costs at the least; floor_item_copy_us: a bare copy of one item.
void editOneDetail(benchmark::State& state)
{
    const auto kind = EditKind(state.range(0));
    const bool inWindow = kind == kTitleInWindow || kind == kTagsInWindow;
    const bool tagEdit = kind == kTags || kind == kTagsInWindow;
    const Library& lib = library();
    QTemporaryDir home;
    SettingsStore settings(home.path() + QStringLiteral("/defaults.json"));
    settings.setString(QStringLiteral("restoredLibraryRoot"), lib.root());
    ApplicationActivity activity;
    LibraryModel model(LibraryModel::Services{
        .settings = settings,
        .activity = activity,
        .clock = Clock::system(),
        .folders = LibraryFolders{.applicationData = home.path() + QStringLiteral("/data"),
                                  .pictures = home.path() + QStringLiteral("/Pictures")},
    });
    QEventLoop loop;
    model.start([&] { loop.quit(); });
    loop.exec();
    model.ocrQueue().stop();
    if (model.items().size() != kItems)
        state.SkipWithError("the library did not open");
    // A listener that keeps the shown list, as the grid keeps the list it shows its cards from: an
    // entry changed in place makes the model copy the list it shares.
    LibraryRows held;
    if (kind == kTitleWithHeldList) {
        held = model.visibleItems();
        QObject::connect(&model.catalog(), &LibraryCatalog::visibleItemsChanged,
                         [&] { held = model.visibleItems(); });
    }
    const QString editedID = model.items().at(kItems / 2).id;
    SystemClipboard clipboard;
    NoPreviews previews;
    std::unique_ptr<LibraryWindow> window;
    TessaryCollectionView* grid = nullptr;
    if (inWindow) {
        window = shownLibraryWindow({.model = model,
                                     .settings = settings,
                                     .activity = activity,
                                     .clipboard = clipboard,
                                     .previews = previews,
                                     .movieEditor = test::movieEditor()});
        model.selection().setSelectedID(editedID);
        QCoreApplication::processEvents();
        grid = window->content()->collection()->grid();
        // The edited capture's card on screen, as when the user edits what they see.
        const qsizetype place = model.catalog().itemIndex(editedID);
        grid->scrollToItem(*grid->layout().indexPath(place));
        QCoreApplication::processEvents();
    }
    int edit = 0;
    for (auto _ : state) {
        const LibraryItem& item = model.items().at(kItems / 2);
        ++edit;
        model.updateItem(item, [&](LibraryItem& changed) {
            if (tagEdit)
                changed.tags = {QStringLiteral("edit %1").arg(edit)};
            else
                changed.title = QStringLiteral("Edit %1").arg(edit);
        });
        if (inWindow)
            QCoreApplication::sendPostedEvents();
    }
    if (model.items().at(kItems / 2).title != QStringLiteral("Edit %1").arg(edit) && !tagEdit)
        state.SkipWithError("the edit did not reach the list");
    if (grid && !tagEdit) {
        const std::optional<IndexPath> path = grid->layout().indexPath(model.catalog().itemIndex(editedID));
        const TessaryScreenshotCard* card = path ? grid->cardAt(*path) : nullptr;
        if (!card || card->title() != QStringLiteral("Edit %1").arg(edit))
            state.SkipWithError("the edit did not reach the grid's card");
    }
    std::vector<double> itemCopies;
    for (int run = 0; run < 1001; ++run) {
        const auto started = SteadyClock::now();
        LibraryItem copy = model.items().at(kItems / 2);
        benchmark::DoNotOptimize(copy);
        itemCopies.push_back(millisecondsBetween(started, SteadyClock::now()) * 1000);
    }
    std::sort(itemCopies.begin(), itemCopies.end());
    state.counters["floor_item_copy_us"] = itemCopies[itemCopies.size() / 2];
    std::vector<double> copies;
    for (int run = 0; run < 9; ++run) {
        const auto started = SteadyClock::now();
        QList<LibraryItem> copy;
        copy.reserve(kItems);
        for (const LibraryItem& item : model.items())
            copy.append(item);
        benchmark::DoNotOptimize(copy);
        copies.push_back(millisecondsBetween(started, SteadyClock::now()));
    }
    std::sort(copies.begin(), copies.end());
    state.counters["floor_copy_ms"] = copies[copies.size() / 2];
    // The writes the edits queued go out before the model is destroyed.
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    window.reset();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ProbedApplication application(argc, argv);
    application.watchPasses();
    benchmark::Initialize(&argc, argv);
    library();
    benchmark::RegisterBenchmark("LibraryModel/memory100kWindow", libraryMemory)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("LibraryModel/open100k", openLibrary)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("LibraryModel/open100kWindow", openLibrary)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("LibraryModel/editOneTitle100k", editOneDetail)
        ->Arg(kTitle)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("LibraryModel/editOneTitleHeldList100k", editOneDetail)
        ->Arg(kTitleWithHeldList)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("LibraryModel/editOneTags100k", editOneDetail)
        ->Arg(kTags)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("LibraryModel/editOneTitleWindow100k", editOneDetail)
        ->Arg(kTitleInWindow)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("LibraryModel/editOneTagsWindow100k", editOneDetail)
        ->Arg(kTagsInWindow)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
