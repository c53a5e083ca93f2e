// Text recognition of screenshot-like images: OCRService in this process beside the `tesseract`
// command-line program with its default settings, on the same images in the same run. For each it
// reports wall time, CPU time of all threads (CPU seconds per wall second) and word recall against
// the words drawn into the image. The service is measured warm (its engine loaded once, as a running
// recognition queue keeps it); the cost of loading an engine is measured on its own.

#include "core/image/ImageCodec.h"
#include "core/library/ocr/OCRService.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Paints imitation desktop windows from known words, encodes them as PNG and gives the same bytes
// to both recognisers, then scores the returned text against those words. screenshots() renders a
// size on first use and keeps it, so the two recognition benchmarks share pictures and expected
// words. Scored runs are summed in a Totals, which report() turns into counters and a row of the
// shared summary list; printSummary() prints the rows once the benchmarks have finished. The
// engine-load benchmark stands apart: it reads a blank image and adds no row. main must create the
// GUI application before a benchmark draws text.
extern char** environ;

namespace {

// ---------------------------------------------------------------------------------------------
// A desktop window filling the screen: menu bar, toolbar buttons (some white on blue), a dark sidebar,
// tabs, a table with a selected row, paragraphs, a form panel, a status bar. Each seed gives other
// words in the same layout.

const QStringList& vocabulary()
{
    // Split once, on first use. Entries must consist of the letters A to Z alone: wordRecall()
    // cuts recognised text at every other character, so a word with a digit, hyphen or accent
    // could never be found.
    static const QStringList words =
        QStringLiteral(
            "account action address adjust album alert apply archive arrange attach audio author backup "
            "balance battery bookmark border browser budget buffer button cache calendar camera cancel "
            "capture caption channel chart client clipboard close colour column comment compare complete "
            "connect contact content control copy create crop cursor custom dashboard database default "
            "delete design desktop details device display document domain download draft duplicate edit "
            "editor email enable export favourite feedback filter finish folder format forward gallery "
            "general graphic group header height helper history import inbox insert invoice keyboard label "
            "language layout library license limit message meeting monitor network notes number option "
            "order output package padding password paste pending picture player plugin preview printer "
            "privacy profile project publish queue recent record refresh region release remove rename "
            "report request resize restore review running sample schedule screen search security select "
            "server session settings share shortcut sidebar signal source status storage summary support "
            "switch system table theme timeline toolbar transfer update upload username version video "
            "volume window workspace")
            .split(QLatin1Char(' '));
    return words;
}

// Draws text and appends its words to the caller's list in the same call, so the expected words
// cannot drift from the picture. Text painted directly with the painter would be missing from the
// list. It holds references only, so painter and list must outlive it.
class Canvas {
public:
    Canvas(QPainter& painter, QStringList& words)
        : m_painter(painter)
        , m_words(words)
    {}

    static QFont font(int pixelSize, bool bold)
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        return font;
    }
    // Measures in the window's own units, before the painter's scale is applied, so a layout comes
    // out the same at scale 1 and scale 2.
    static int width(const QString& text, int pixelSize, bool bold = false)
    {
        return QFontMetrics(font(pixelSize, bold)).horizontalAdvance(text);
    }

    // x is the left edge and y the baseline, not the top. The text is split at spaces because
    // recall is counted word by word: "Table theme" adds two entries.
    void text(int x, int y, const QString& text, int pixelSize, QColor ink, bool bold = false)
    {
        m_painter.setFont(font(pixelSize, bold));
        m_painter.setPen(ink);
        m_painter.drawText(x, y, text);
        m_words << text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    void centred(const QRect& box, const QString& text, int pixelSize, QColor ink)
    {
        m_painter.setFont(font(pixelSize, false));
        m_painter.setPen(ink);
        m_painter.drawText(box, Qt::AlignCenter, text);
        m_words << text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }

private:
    QPainter& m_painter;
    QStringList& m_words;
};

// Needs a non-empty string. Only the first letter changes, so a pair such as "table theme" becomes
// "Table theme".
QString capitalised(QString word)
{
    word[0] = word[0].toUpper();
    return word;
}

// W and H are the window's size in layout units; the image has W * scale by H * scale pixels. The
// drawn words are appended to words. One seed runs through all the random choices, so adding,
// removing or moving a single draw changes the words and layout that follow it.
QImage renderWindow(int W, int H, int scale, quint32 seed, QStringList& words)
{
    QImage image(W * scale, H * scale, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here on coordinates and font sizes are in layout units. At scale 2 a 13-pixel font is
    // drawn 26 pixels high, with real detail rather than enlarged pixels.
    p.scale(scale, scale);
    Canvas c(p, words);
    const QStringList& v = vocabulary();
    // Spreads neighbouring seeds such as 1, 2 and 3 far apart before the first draw. The
    // arithmetic is unsigned and wraps at 32 bits by design.
    seed = seed * 2654435761u + 12345u;
    // One step of a linear congruential generator. The lowest bits of such a generator repeat
    // after short periods, so the low eight are dropped before the remainder picks a word.
    const auto word = [&] {
        seed = seed * 1664525u + 1013904223u;
        return v[int((seed >> 8) % quint32(v.size()))];
    };
    // True about once in every "in" calls; "in" must not be zero. It advances the same seed as
    // word().
    const auto chance = [&](quint32 in) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % in == 0;
    };
    const auto two = [&] { return word() + QLatin1Char(' ') + word(); };

    // Menu bar.
    p.fillRect(0, 0, W, 26, QColor(236, 236, 236));
    int x = 12;
    for (const char* menu : {"File", "Edit", "View", "Go", "Tools", "Window", "Help"}) {
        c.text(x, 18, QString::fromLatin1(menu), 13, Qt::black);
        x += Canvas::width(QString::fromLatin1(menu), 13) + 22;
    }
    // Toolbar.
    p.fillRect(0, 26, W, 44, QColor(242, 242, 242));
    x = 12;
    // The last button starts left of W - 150, which leaves room for its label before the window's
    // right edge.
    for (int i = 0; x < W - 150; ++i) {
        const QString label = capitalised(word());
        const QRect box(x, 34, Canvas::width(label, 13) + 28, 28);
        if (i % 4 == 0) {
            p.fillRect(box, QColor(38, 110, 220));
            c.centred(box, label, 13, Qt::white);
        } else {
            p.setPen(QColor(190, 190, 190));
            p.setBrush(Qt::white);
            p.drawRoundedRect(box, 4, 4);
            c.centred(box, label, 13, QColor(30, 30, 30));
        }
        x += box.width() + 8;
    }
    // Dark sidebar with section headings.
    p.fillRect(0, 70, 240, H - 94, QColor(43, 45, 48));
    int y = 100;
    c.text(16, y, QStringLiteral("FAVOURITES"), 11, QColor(150, 150, 150), true);
    y += 26;
    while (y < H - 40) {
        // About one entry in nine is a heading with extra space above it. The loop's limit of H -
        // 40 allows for those 10 units: the lowest heading baseline is H - 31, still above the
        // status bar at H - 24.
        if (chance(9)) {
            y += 10;
            c.text(16, y, word().toUpper(), 11, QColor(150, 150, 150), true);
            y += 26;
            continue;
        }
        c.text(28, y, chance(3) ? capitalised(two()) : capitalised(word()), 13, QColor(220, 220, 220));
        y += 24;
    }
    // Tabs.
    x = 256;
    for (int i = 0; i < 6; ++i) {
        const QString label = capitalised(word());
        const QRect box(x, 78, Canvas::width(label, 13) + 32, 30);
        p.fillRect(box, i == 0 ? Qt::white : QColor(228, 228, 228));
        c.centred(box, label, 13, QColor(40, 40, 40));
        x += box.width() + 2;
    }
    // Table with a header and one selected row.
    const int left = 256;
    // The form panel takes the right-hand 660 units at any window width; the table and paragraphs
    // get what lies between it and the sidebar.
    const int panel = W - 660;
    const int tableWidth = panel - left - 24;
    // Column offsets in whole units from the table's left edge. With W = 1920, panel is 1260 and
    // tableWidth 980, giving 0, 254, 480 and 695.
    const int columns[] = {0, tableWidth * 26 / 100, tableWidth * 49 / 100, tableWidth * 71 / 100};
    int top = 130;
    p.fillRect(left, top, tableWidth, 28, QColor(232, 234, 238));
    for (int column : columns)
        c.text(left + 10 + column, top + 19, capitalised(word()), 12, QColor(60, 60, 60), true);
    top += 28;
    // The row count grows with the height so that the table takes about half of it. H = 1080 gives
    // 19 rows of 24 units, which end at 158 + 456 = 614 and leave the rest to the paragraphs.
    for (int row = 0; row < (H - 100) / 50; ++row) {
        const bool selected = row == 5;
        if (selected)
            p.fillRect(left, top, tableWidth, 24, QColor(0, 99, 225));
        else if (row % 2)
            p.fillRect(left, top, tableWidth, 24, QColor(244, 246, 250));
        const QColor ink = selected ? Qt::white : QColor(30, 30, 30);
        c.text(left + 10, top + 17, capitalised(two()), 12, ink);
        c.text(left + 10 + columns[1], top + 17, word(), 12, selected ? ink : QColor(110, 110, 110));
        c.text(left + 10 + columns[2], top + 17, capitalised(word()), 12, ink);
        c.text(left + 10 + columns[3], top + 17, two(), 12, ink);
        top += 24;
    }
    // Paragraphs under a heading.
    y = top + 36;
    c.text(left, y, capitalised(two()), 20, QColor(20, 20, 20), true);
    y += 30;
    while (y < H - 60) {
        QString line;
        int lineWidth = 0;
        for (;;) {
            const QString next = word() + QLatin1Char(' ');
            const int advance = Canvas::width(next, 14);
            // The word that no longer fits is dropped, not carried to the next line; it was never
            // drawn, so it must not reach the word list. Collecting the line first and drawing it
            // with one call keeps that true.
            if (lineWidth + advance > tableWidth)
                break;
            line += next;
            lineWidth += advance;
        }
        c.text(left, y, line.trimmed(), 14, chance(5) ? QColor(100, 100, 100) : QColor(35, 35, 35));
        y += 21;
        if (chance(6))
            y += 14;
    }
    // Form panel: labels and fields.
    p.fillRect(panel, 70, W - panel, H - 94, QColor(240, 240, 242));
    y = 100;
    c.text(panel + 16, y, capitalised(word()), 16, QColor(20, 20, 20), true);
    y += 30;
    while (y < H - 80) {
        c.text(panel + 16, y, capitalised(word()), 12, QColor(90, 90, 90));
        p.setPen(QColor(200, 200, 200));
        p.setBrush(Qt::white);
        // The field runs from 140 units inside the panel to 30 units before the window's right
        // edge. The box starts 15 above the text's baseline, so the text sits inside it.
        p.drawRect(panel + 140, y - 15, W - panel - 170, 22);
        c.text(panel + 148, y, two(), 12, QColor(30, 30, 30));
        y += 34;
    }
    // Status bar.
    p.fillRect(0, H - 24, W, 24, QColor(230, 230, 230));
    c.text(10, H - 8, capitalised(two()) + QLatin1Char(' ') + word(), 11, QColor(70, 70, 70));
    c.text(W - 200, H - 8, capitalised(two()), 11, QColor(70, 70, 70));
    // The painter refers to the image, so painting has to end before the image is handed to the
    // caller.
    p.end();
    return image;
}

// An encoded picture with the words drawn into it, the reference for wordRecall().
struct Screenshot {
    QByteArray png;
    QStringList words;
};

// Sets the number of pictures rendered, the iterations of each recognition benchmark and the
// number in the summary's heading. Sharing it is what makes each picture count exactly once in a
// run.
constexpr int kScreenshotsPerSize = 3;

// The screenshots of one screen size: width in pixels and scale (2 for a high-density screen showing
// the same window at twice the pixels), each with other words.
const std::vector<Screenshot>& screenshots(const benchmark::State& state)
{
    // Keyed by width and scale. Adding an entry to a std::map does not move the others, so
    // references handed out earlier stay valid.
    static std::map<std::pair<int, int>, std::vector<Screenshot>> cache;
    const int width = int(state.range(0));
    const int scale = int(state.range(1));
    std::vector<Screenshot>& shots = cache[{width, scale}];
    // Starts after the pictures already held: the first call renders seeds 1 to 3, later calls for
    // that size render nothing.
    for (int seed = int(shots.size()) + 1; seed <= kScreenshotsPerSize; ++seed) {
        Screenshot shot;
        // Turns screen pixels into layout units at 16:9. Width 3840 at scale 2 gives a 1920 by
        // 1080 window, the same as width 1920 at scale 1, and the seeds match too, so those two
        // sizes show the same words at different densities.
        const QImage image =
            renderWindow(width / scale, width * 9 / 16 / scale, scale, quint32(seed), shot.words);
        shot.png = tessary::ImageCodec::encodePNG(image);
        shots.push_back(std::move(shot));
    }
    return shots;
}

// ---------------------------------------------------------------------------------------------
// Measuring

double seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double seconds(const timeval& value)
{
    return double(value.tv_sec) + double(value.tv_usec) / 1e6;
}

// Share of the drawn words found in the text, each found word counted once.
double wordRecall(const QString& text, const QStringList& words)
{
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z]+"));
    // Counts the recognised words without regard to case or order. For the text "Table theme
    // table" and the drawn words table, theme, theme, the hits are 1 + 1 + 0, a recall of 2/3.
    // Surplus recognised words cost nothing, and two words run together match neither.
    QHash<QString, int> found;
    for (const QString& token : text.split(separators, Qt::SkipEmptyParts))
        ++found[token.toLower()];
    int hits = 0;
    for (const QString& word : words) {
        // The reference is good only until the next insertion into the hash, so it is used up
        // within this pass. Looking up an absent word inserts it with a count of zero.
        int& left = found[word.toLower()];
        if (left > 0) {
            --left;
            ++hits;
        }
    }
    return words.isEmpty() ? 0.0 : double(hits) / double(words.size());
}

struct Totals {
    int runs = 0;
    double wall = 0;
    double cpu = 0;
    double found = 0;
    qsizetype words = 0;

    void add(double w, double c, double recall, qsizetype drawn)
    {
        ++runs;
        wall += w;
        cpu += c;
        // Turns the share back into a number of words, so that recall() weighs pictures by their
        // text. 90% of 100 words and 50% of 300 give 240 / 400 = 60%, not the plain mean of 70%.
        found += recall * double(drawn);
        words += drawn;
    }
    double recall() const { return words ? found / double(words) : 0.0; }
};

struct SummaryRow {
    std::string image;
    std::string engine;
    Totals totals;
};

// Filled by report() while the benchmarks run and read by printSummary() afterwards.
std::vector<SummaryRow>& summary()
{
    static std::vector<SummaryRow> rows;
    return rows;
}

void report(benchmark::State& state, const Totals& totals, const char* engine)
{
    // Without a run the means below would divide by zero. It also keeps empty rows out of the
    // summary, where printSummary() divides by the same count.
    if (totals.runs == 0)
        return;
    const double n = totals.runs;
    state.counters["wall_s"] = totals.wall / n;
    state.counters["cpu_s"] = totals.cpu / n;
    state.counters["cpu_per_wall"] = totals.cpu / totals.wall;
    state.counters["recall"] = totals.recall();
    state.counters["words"] = double(totals.words);
    const int width = int(state.range(0));
    summary().push_back({std::to_string(width) + "x" + std::to_string(width * 9 / 16) + " @" +
                             std::to_string(state.range(1)) + "x",
                         engine, totals});
}

// ---------------------------------------------------------------------------------------------
// Benchmarks

void BM_OCRService(benchmark::State& state)
{
    const std::vector<Screenshot>& shots = screenshots(state);
    tessary::OCRService service;
    // Done before the loop so that loading falls outside the measured times.
    service.recognizeText(shots.front().png); // loads the engine
    Totals totals;
    size_t next = 0;
    for (auto _ : state) {
        const Screenshot& shot = shots[next++ % shots.size()];
        // The wall clock is read first both before and after the call. The process clock adds up
        // the CPU time of all threads, so cpuUsed can exceed wallUsed. Scoring comes after both
        // readings and is not measured.
        const double wall = seconds(CLOCK_MONOTONIC);
        const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
        const QString text = service.recognizeText(shot.png);
        const double wallUsed = seconds(CLOCK_MONOTONIC) - wall;
        const double cpuUsed = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
        state.SetIterationTime(wallUsed);
        totals.add(wallUsed, cpuUsed, wordRecall(text, shot.words), shot.words.size());
    }
    report(state, totals, "OCRService (warm)");
}

struct ChildRun {
    double wall = 0;
    double cpu = 0;
    bool succeeded = false;
};

// `tesseract IMAGE OUTPUTBASE` with its default settings and environment; its CPU time is that of
// the child and all its threads, from wait4.
ChildRun runTesseractCommand(const QString& image, const QString& outputBase)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The argument array needs writable char pointers, so these byte arrays own the text and must
    // live until posix_spawn has returned.
    QByteArray program("tesseract");
    QByteArray input = QFile::encodeName(image);
    QByteArray output = QFile::encodeName(outputBase);
    char* arguments[] = {program.data(), input.data(), output.data(), nullptr};
    ChildRun run;
    const double start = seconds(CLOCK_MONOTONIC);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/usr/bin/tesseract", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly instead of setting errno; anything but zero
    // means there is no child to wait for.
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    run.wall = seconds(CLOCK_MONOTONIC) - start;
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A child ended by a signal, or one with a nonzero exit code, still has times filled in but
    // does not count as a success.
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void BM_TesseractCommand(benchmark::State& state)
{
    const std::vector<Screenshot>& shots = screenshots(state);
    // Removes the folder with the images and the output text when the function returns, on the
    // error paths too.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        state.SkipWithError("could not make a temporary folder");
        return;
    }
    QStringList images;
    for (const Screenshot& shot : shots) {
        images << folder.filePath(QStringLiteral("screenshot-%1.png").arg(images.size()));
        // Closed at the end of each pass, which flushes the data before the command opens the
        // image.
        QFile file(images.back());
        if (!file.open(QIODevice::WriteOnly) || file.write(shot.png) != shot.png.size()) {
            state.SkipWithError("could not write a temporary image");
            return;
        }
    }
    const QString outputBase = folder.filePath(QStringLiteral("text"));
    Totals totals;
    size_t next = 0;
    for (auto _ : state) {
        const size_t index = next++ % shots.size();
        const ChildRun run = runTesseractCommand(images[qsizetype(index)], outputBase);
        // The command appends ".txt" to the output base. Each iteration uses the same base, so the
        // file has to be read before the next run replaces it.
        QFile result(outputBase + QStringLiteral(".txt"));
        // The exit status is checked first, so that text left by an earlier iteration is not
        // scored as the result of a failed run. Returning here also skips report(), so a failed
        // benchmark adds no summary row.
        if (!run.succeeded || !result.open(QIODevice::ReadOnly)) {
            state.SkipWithError("/usr/bin/tesseract did not run");
            return;
        }
        state.SetIterationTime(run.wall);
        totals.add(run.wall, run.cpu, wordRecall(QString::fromUtf8(result.readAll()), shots[index].words),
                   shots[index].words.size());
    }
    report(state, totals, "tesseract command");
}

// Loading the English model into a new engine, the cost one instance saves on every later call.
void BM_OCRServiceEngineLoad(benchmark::State& state)
{
    // A small empty picture keeps recognition itself short, so the difference between the two
    // variants is mainly the loading.
    QImage blank(64, 32, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QByteArray png = tessary::ImageCodec::encodePNG(blank);
    const bool fresh = state.range(0) != 0;
    tessary::OCRService kept;
    // Warmed before the loop, so the variant with one instance measures calls on an engine that is
    // already loaded.
    kept.recognizeText(png);
    for (auto _ : state) {
        if (fresh) {
            // Created and destroyed within the iteration, so setting up and tearing down the
            // instance are both part of the measured time.
            tessary::OCRService service;
            benchmark::DoNotOptimize(service.recognizeText(png));
        } else {
            benchmark::DoNotOptimize(kept.recognizeText(png));
        }
    }
    state.SetLabel(fresh ? "new instance per call" : "one instance");
}

// Screen width in pixels and scale: a 1080p screen, a 4K screen at twice the density, a 4K screen at
// normal density (four times the text). Each iteration reads another screenshot of that size.
void screenSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"width", "scale"});
    benchmark->Args({1920, 1})->Args({3840, 2})->Args({3840, 1});
    // Manual time makes the library report the values given to SetIterationTime, which leaves out
    // scoring and file reading. The fixed iteration count stops it from choosing its own.
    benchmark->UseManualTime()->Iterations(kScreenshotsPerSize)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_OCRService)->Apply(screenSizes);
BENCHMARK(BM_TesseractCommand)->Apply(screenSizes);
BENCHMARK(BM_OCRServiceEngineLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void printSummary()
{
    // Happens when a filter selected neither recognition benchmark, or when none of them
    // completed.
    if (summary().empty())
        return;
    std::printf("\nMeans over %d screenshots of each size; words: drawn words in all of them.\n",
                kScreenshotsPerSize);
    std::printf("%-16s %-20s %6s %10s %10s %13s %8s\n", "image", "engine", "words", "wall s", "CPU s",
                "CPU s/wall s", "recall");
    for (const SummaryRow& row : summary()) {
        const double n = row.totals.runs;
        std::printf("%-16s %-20s %6lld %10.3f %10.3f %13.2f %7.1f%%\n", row.image.c_str(), row.engine.c_str(),
                    static_cast<long long>(row.totals.words), row.totals.wall / n, row.totals.cpu / n,
                    row.totals.cpu / row.totals.wall, 100.0 * row.totals.recall());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing text needs a GUI application; the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to exist before the first font is used, and lives until main returns. It removes the
    // options Qt knows from argc and argv, so the benchmark library, which rejects unknown
    // arguments below, does not see them.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes last so that the table follows the library's own output instead of being mixed into
    // it.
    printSummary();
    return 0;
}
