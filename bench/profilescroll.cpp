// Scrolling the capture grid of the real tessary executable in profiling mode, driven from outside as a
// user drives it, and measured by the program's own sampler: "--profile-library" on a marked fixture of
// TESSARY_BENCH_PROFILESCROLL_ITEMS captures (10,000 unless set) made by tessary-fixture-library, kept
// in the folder TESSARY_BENCH_PROFILESCROLL_LIBRARY names as "fixture-COUNT" (the start-up benchmark's
// layout, so both may share one folder) or built in a temporary folder; built under eatmydata where that
// is installed. Profiling mode writes its lock, its samples and the database's journal into the
// fixture, so every run works on a copy of it.
//
// Each round launches tessary on the benchmark's own Xvfb (1920 x 1080, no window manager) with a
// private home and session bus, waits for its window and the line TESSARY_STARTUP_MARK makes it write
// once the first cards are on screen, lets it settle, then through the X server's XTest extension:
//   idle   nothing, the pointer away from the window (the floor);
//   wheel  the pointer over the grid, wheel steps down at a steady 30 a second;
//   drag   the grid's scroll bar handle (found in the window's pixels) pressed and dragged at a steady
//          speed from the top of its groove past the bottom in 10 s, pointer moves at up to 60 a second;
//          the handle must then stand at the bottom, or the round fails.
// Afterwards it reads "main-responsiveness.csv" (header "time,delay_ms", one sample every 50 ms): a
// sample belongs to the phase during which it was scheduled (its wall-clock time less its delay; the
// phases are marked on the same clock). Figures over all rounds: p50, p90, p99 and max of delay_ms per
// phase, scroll being wheel and drag together; scroll_p99_worst_round_ms the worst round's. The idle
// phase is the floor. load1 is the one-minute load average as the benchmark began, load1_end as it
// ended. The time until the first screen of thumbnails shows is measured in bench_gridscroll.
#include "LaunchedProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

extern char** environ;

using namespace tessary;
using namespace tessary::bench;

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 5;
constexpr auto kLaunchTimeout = 180s;
constexpr auto kSettle = 3s;
constexpr auto kIdle = 5s;
constexpr int kWheelSteps = 150;
constexpr auto kWheelInterval = std::chrono::microseconds(1'000'000 / 30);
constexpr auto kDrag = 10s;
constexpr auto kDragInterval = std::chrono::microseconds(1'000'000 / 60);
constexpr auto kPause = 1s;
constexpr std::string_view kShownMark = "tessary: library shown\n";
constexpr xcb_button_t kLeftButton = 1;
constexpr xcb_button_t kWheelDown = 5;

// Seconds since 1970 on the wall clock, the clock of the samples' time column.
double wallClock()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Nearest-rank percentile.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The part of a window's picture read from the X server, one 0xRRGGBB value a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The benchmark's own connection to the X server: watches the maps, reads pictures, fakes input.
class Display {
public:
    explicit Display(const QString& display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            throw std::runtime_error("cannot connect to the benchmark's X server");
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
        if (xtest == nullptr || xtest->present == 0)
            throw std::runtime_error("the X server has no XTest extension");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netWMName = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        xcb_flush(m_connection);
    }
    ~Display() { xcb_disconnect(m_connection); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Reads the events that arrived; a window titled title that was mapped, if any.
    std::optional<xcb_window_t> mappedWindow(const std::string& title)
    {
        std::optional<xcb_window_t> found;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                if (!found && titleOf(window) == title)
                    found = window;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection) != 0)
            throw std::runtime_error("lost the benchmark's X server");
        return found;
    }

    // Where the window lies on the screen.
    Rect frame(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        if (geometry == nullptr || origin == nullptr) {
            std::free(geometry);
            std::free(origin);
            throw std::runtime_error("cannot read the window's geometry");
        }
        const Rect result{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
        std::free(geometry);
        std::free(origin);
        return result;
    }

    // The screen's picture within area (the root window holds what every window shows).
    Picture picture(const Rect& area)
    {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(area.x), int16_t(area.y),
                          uint16_t(area.width), uint16_t(area.height), ~0u),
            nullptr);
        if (image == nullptr)
            throw std::runtime_error("cannot read the screen's picture");
        Picture result{area.width, area.height, {}};
        const int length = xcb_get_image_data_length(image);
        if (length < area.width * area.height * 4) {
            std::free(image);
            throw std::runtime_error("the screen's picture is not 32 bits a pixel");
        }
        const uint8_t* data = xcb_get_image_data(image);
        result.pixels.resize(size_t(area.width) * size_t(area.height));
        for (size_t i = 0; i < result.pixels.size(); ++i) {
            uint32_t value = 0;
            std::memcpy(&value, data + i * 4, 4);
            result.pixels[i] = value & 0xffffffu;
        }
        std::free(image);
        return result;
    }

    void movePointer(int x, int y)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x),
                            int16_t(y), 0);
        xcb_flush(m_connection);
    }

    void button(xcb_button_t button, bool press)
    {
        xcb_test_fake_input(m_connection, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_connection);
    }

    // Waits until the server has handled every request sent so far.
    void sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_atom_t atom(const char* name) { return internAtom(m_connection, name); }
    std::string titleOf(xcb_window_t window)
    {
        return windowTitle(m_connection, window, m_netWMName, m_utf8);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_netWMName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
};

// The grid's vertical scroll bar as the screen shows it: the column through its middle and the run of
// that column filled with the groove's colour (the handle is what stands in it).
struct ScrollBar {
    int x = 0;
    int grooveTop = 0;
    int grooveBottom = 0;
    uint32_t groove = 0;
};

// The longest run of one colour other than background in column x: first row, last row, colour.
std::tuple<int, int, uint32_t> longestRun(const Picture& picture, int x, uint32_t background)
{
    int bestTop = 0, bestBottom = -1, top = 0;
    uint32_t bestColour = 0;
    for (int y = 1; y <= picture.height; ++y) {
        if (y < picture.height && picture.at(x, y) == picture.at(x, top))
            continue;
        if (picture.at(x, top) != background && y - 1 - top > bestBottom - bestTop) {
            bestTop = top;
            bestBottom = y - 1;
            bestColour = picture.at(x, top);
        }
        top = y;
    }
    return {bestTop, bestBottom, bestColour};
}

// The scroll bar in a window's picture (window coordinates): the right-most band of columns, near the
// right edge, that hold a long run of one colour unlike the window's margin. With the handle at the top
// of a long list, the groove is that run and the handle sits right above it.
ScrollBar findScrollBar(const Picture& window)
{
    const uint32_t margin = window.at(window.width - 3, window.height / 2);
    int right = -1, left = -1;
    for (int x = window.width - 3; x >= std::max(0, window.width - 120); --x) {
        const auto [top, bottom, colour] = longestRun(window, x, margin);
        const bool isLong = bottom - top + 1 >= window.height / 3;
        if (isLong && right < 0)
            right = x;
        if (!isLong && right >= 0) {
            left = x + 1;
            break;
        }
    }
    if (right < 0 || left < 0 || right - left + 1 < 6 || right - left + 1 > 40)
        throw std::runtime_error("cannot find the grid's scroll bar in the window's picture");
    const int x = (left + right) / 2;
    const auto [top, bottom, colour] = longestRun(window, x, margin);
    const uint32_t handle = window.at(x, std::max(0, top - 5));
    if (top < 20 || handle == colour || handle == margin)
        throw std::runtime_error("cannot find the scroll bar's handle at the top of its groove");
    return ScrollBar{x, top, bottom, colour};
}

// tessary on the fixture, its error output in a file of its home (a file, not a pipe, so the program
// never waits for the benchmark to read).
class Tessary {
public:
    Tessary(const Desktop& desktop, const Home& home, const QString& fixture)
        : m_errorPath(home.folder.filePath(QStringLiteral("errors.txt")).toStdString())
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> environment =
            home.environment(desktop.server.display(), desktop.bus.address());
        const std::string program = TESSARY_EXECUTABLE;
        const std::string fixturePath = fixture.toStdString();
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--profile-library"),
                                const_cast<char*>(fixturePath.c_str()), nullptr};
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    ~Tessary() { end(); }
    Tessary(const Tessary&) = delete;
    Tessary& operator=(const Tessary&) = delete;

    std::string errors() const
    {
        QFile file(QString::fromStdString(m_errorPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    bool running()
    {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }

    void end()
    {
        if (m_pid <= 0)
            return;
        endProcess(m_pid);
        m_pid = -1;
    }

private:
    std::string m_errorPath;
    pid_t m_pid = -1;
};

// A copy of the fixture that the runs may write into.
QString copyOfFixture(const QString& fixture, const QTemporaryDir& into)
{
    const QString copy = into.filePath(QStringLiteral("fixture"));
    QProcess cp;
    cp.setProcessChannelMode(QProcess::ForwardedChannels);
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), fixture, copy});
    if (!cp.waitForFinished(-1) || cp.exitStatus() != QProcess::NormalExit || cp.exitCode() != 0)
        throw std::runtime_error("cannot copy the fixture");
    return copy;
}

struct Sample {
    double time = 0;
    double delay = 0;
};

std::vector<Sample> readSamples(const QString& fixture)
{
    QFile file(QDir(fixture).filePath(QStringLiteral("main-responsiveness.csv")));
    if (!file.open(QIODevice::ReadOnly) || file.readLine() != "time,delay_ms\n")
        throw std::runtime_error("main-responsiveness.csv is missing or has no header");
    std::vector<Sample> samples;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(',');
        bool timeOk = false, delayOk = false;
        const Sample sample{fields.value(0).toDouble(&timeOk), fields.value(1).toDouble(&delayOk)};
        if (fields.size() != 2 || !timeOk || !delayOk)
            throw std::runtime_error("main-responsiveness.csv holds a line that is not time,delay_ms");
        samples.push_back(sample);
    }
    return samples;
}

struct Phase {
    double start = 0;
    double end = 0;
};

// The delays of the samples scheduled within the phase.
std::vector<double> delaysIn(const std::vector<Sample>& samples, const Phase& phase)
{
    std::vector<double> delays;
    for (const Sample& sample : samples) {
        const double scheduled = sample.time - sample.delay / 1000;
        if (scheduled >= phase.start && scheduled < phase.end)
            delays.push_back(sample.delay);
    }
    return delays;
}

struct Round {
    std::vector<double> idle, wheel, drag;
};

// One launch: settle, idle, wheel, drag to the bottom; the samples of each phase.
Round scrollOnce(const Desktop& desktop, const QString& fixture)
{
    Display display(desktop.server.display());
    const Home home;
    Tessary tessary(desktop, home, fixture);
    const auto started = SteadyClock::now();
    std::optional<xcb_window_t> window;
    bool shown = false;
    while (!window || !shown) {
        if (SteadyClock::now() - started > kLaunchTimeout || !tessary.running())
            throw std::runtime_error(std::string("tessary ") +
                                     (window ? "never showed the library" : "never mapped its window") +
                                     "; its error output:\n" + tessary.errors());
        if (!window)
            window = display.mappedWindow("Tessary Profile");
        shown = shown || tessary.errors().find(kShownMark) != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(kSettle);

    const Rect frame = display.frame(*window);
    const ScrollBar bar = findScrollBar(display.picture(frame));
    // Over the grid, left of the scroll bar, halfway down it.
    const int gridX = frame.x + bar.x - 300;
    const int gridY = frame.y + (bar.grooveTop + bar.grooveBottom) / 2;

    // Idle, the pointer off the window.
    display.movePointer(frame.x + frame.width + 20, frame.y + frame.height + 20);
    display.sync();
    const Phase idle{wallClock(), wallClock() + std::chrono::duration<double>(kIdle).count()};
    std::this_thread::sleep_for(kIdle);

    display.movePointer(gridX, gridY);
    display.sync();
    std::this_thread::sleep_for(kPause);
    Phase wheel{wallClock(), 0};
    const auto wheelStart = SteadyClock::now();
    for (int step = 0; step < kWheelSteps; ++step) {
        std::this_thread::sleep_until(wheelStart + step * kWheelInterval);
        display.button(kWheelDown, true);
        display.button(kWheelDown, false);
    }
    std::this_thread::sleep_until(wheelStart + kWheelSteps * kWheelInterval);
    wheel.end = wallClock();
    std::this_thread::sleep_for(kPause);

    // The wheel moved the handle down a little: find it again.
    const ScrollBar moved = findScrollBar(display.picture(frame));
    const int barX = frame.x + moved.x;
    const int from = frame.y + moved.grooveTop - 5;
    const int to = frame.y + moved.grooveBottom + 20;
    display.movePointer(barX, from);
    display.sync();
    std::this_thread::sleep_for(200ms);
    Phase drag{wallClock(), 0};
    display.button(kLeftButton, true);
    const auto dragStart = SteadyClock::now();
    const int steps = int(kDrag / kDragInterval);
    int at = from;
    for (int step = 1; step <= steps; ++step) {
        std::this_thread::sleep_until(dragStart + step * kDragInterval);
        const int y = from + int(std::lround(double(to - from) * step / steps));
        // A mouse reports a move only when it has moved.
        if (y != at)
            display.movePointer(barX, y);
        at = y;
    }
    display.button(kLeftButton, false);
    display.sync();
    drag.end = wallClock();
    std::this_thread::sleep_for(kPause);

    // At the bottom the handle fills the end of the groove and the groove shows above it.
    const Picture after = display.picture(frame);
    if (after.at(moved.x, moved.grooveBottom - 2) == moved.groove ||
        after.at(moved.x, moved.grooveTop + 2) != moved.groove)
        throw std::runtime_error("the drag did not bring the scroll bar's handle to the bottom");
    tessary.end();

    const std::vector<Sample> samples = readSamples(fixture);
    Round round{delaysIn(samples, idle), delaysIn(samples, wheel), delaysIn(samples, drag)};
    // A 50 ms sampler gives a sample per 50 ms of a phase, however late; far fewer means none were taken.
    if (round.idle.size() < 50 || round.wheel.size() < 50 || round.drag.size() < 100)
        throw std::runtime_error("too few samples in main-responsiveness.csv");
    return round;
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& delays)
{
    state.counters[name + "_p50_ms"] = percentile(delays, 0.5);
    state.counters[name + "_p90_ms"] = percentile(delays, 0.9);
    state.counters[name + "_p99_ms"] = percentile(delays, 0.99);
    state.counters[name + "_max_ms"] = percentile(delays, 1.0);
    state.counters[name + "_samples"] = double(delays.size());
}

void BM_ProfileScroll(benchmark::State& state)
{
    const double load = loadAverage();
    try {
        if (!QFileInfo(QStringLiteral(TESSARY_EXECUTABLE)).isExecutable())
            throw std::runtime_error("tessary is not built");
        const Desktop desktop;
        if (desktop.bus.address().isEmpty())
            throw std::runtime_error("the private session bus did not start");
        const QTemporaryDir work;
        const int count = fixtureCount("TESSARY_BENCH_PROFILESCROLL_ITEMS", 10000);
        const QString fixture =
            copyOfFixture(fixtureLibrary("TESSARY_BENCH_PROFILESCROLL_LIBRARY", count), work);
        state.SetLabel(std::to_string(count) + " captures");
        std::vector<double> idle, wheel, drag, scroll;
        double worstRound = 0;
        for (auto _ : state) {
            for (int round = 0; round < kRounds; ++round) {
                const Round result = scrollOnce(desktop, fixture);
                std::vector<double> both = result.wheel;
                both.insert(both.end(), result.drag.begin(), result.drag.end());
                std::fprintf(stderr,
                             "round %d: idle p99 %.2f ms, wheel p99 %.2f ms, drag p99 %.2f ms, "
                             "drag max %.2f ms (load %.2f)\n",
                             round + 1, percentile(result.idle, 0.99), percentile(result.wheel, 0.99),
                             percentile(result.drag, 0.99), percentile(result.drag, 1.0), loadAverage());
                worstRound = std::max(worstRound, percentile(both, 0.99));
                idle.insert(idle.end(), result.idle.begin(), result.idle.end());
                wheel.insert(wheel.end(), result.wheel.begin(), result.wheel.end());
                drag.insert(drag.end(), result.drag.begin(), result.drag.end());
                scroll.insert(scroll.end(), both.begin(), both.end());
            }
            state.SetIterationTime(percentile(scroll, 0.99) / 1000);
        }
        report(state, "idle", idle);
        report(state, "wheel", wheel);
        report(state, "drag", drag);
        report(state, "scroll", scroll);
        state.counters["scroll_p99_worst_round_ms"] = worstRound;
        state.counters["load1"] = load;
        state.counters["load1_end"] = loadAverage();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

BENCHMARK(BM_ProfileScroll)
    ->Name("ProfileScroll/gridTopToBottom")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
