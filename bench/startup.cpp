// Start-up of the real tessary executable, timed from outside: from spawning the process to its library
// window mapped on a private Xvfb and showing the opened library. The benchmark watches the X server for
// the window's MapNotify (a top-level titled "Tessary", or "Tessary Profile") and reads the program's
// error output, where TESSARY_STARTUP_MARK makes it write one line once the window has drawn the loaded
// library (its first cards, when it has any) and flushed that picture to the display. The programs run
// as in a desktop session: on the benchmark's X server (no window manager) with a private session bus.
//
// Startup/emptyLibrary: a private home whose library exists and holds nothing (made by one launch before
// each timed one). Startup/fixtureLibrary: "--profile-library" on a marked fixture of
// TESSARY_BENCH_STARTUP_ITEMS captures (10,000 unless set) made by tessary-fixture-library; the fixture
// is kept in the folder TESSARY_BENCH_STARTUP_LIBRARY names and reused by later runs (otherwise it is
// built in a temporary folder). The tool saves every capture durably; the benchmark runs it under
// eatmydata where that is installed, which only spares the build of the fixture its fsyncs.
// Startup/fixtureLibraryFirstLaunch: the same, but before each launch the fixture's planner statistics
// are removed (sqlite_stat1 dropped), as in a library opened for the first time: made, restored or
// migrated by a version that never measured it. Startup/fixtureLibraryPartialStatistics: before each
// launch only the revisions are measured (ANALYZE revisions), as earlier versions left a library they
// closed: statistics for one side of the first page's join and none for the other.
//
// Each round launches the floor and then tessary, each with a home of its own; one untimed round goes
// first. Figures over the rounds: shown_median_ms and shown_min_ms, spawn to the library shown;
// mapped_median_ms, spawn to the window mapped; libraries_loaded_median_ms, spawn to the end of
// "tessary --chrome-native-host", which ends before anything but loading its shared libraries and
// reading its arguments. Floor in the same run: floor_median_ms and floor_min_ms, a bare Qt Widgets
// process (bench_startup_barewindow) showing one window of the library window's size, timed the same
// way; ratio is shown_median_ms / floor_median_ms. load1 is the one-minute load average as the
// benchmark began.
#include "LaunchedProgram.h"
#include "platform/sqlite/SqliteConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

using namespace tessary;
using namespace tessary::bench;

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 9;
constexpr auto kLaunchTimeout = 120s;
constexpr std::string_view kShownMark = "tessary: library shown\n";

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The X server's view of the launch: which top-level window with the expected title has been mapped.
class MapWatch {
public:
    explicit MapWatch(const QString& display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            throw std::runtime_error("cannot connect to the benchmark's X server");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netWMName = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
    }
    ~MapWatch() { xcb_disconnect(m_connection); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    int fd() const { return xcb_get_file_descriptor(m_connection); }

    // Reads the events that arrived; true once a window titled title was mapped.
    bool sawMapped(const std::string& title)
    {
        bool mapped = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                mapped = mapped || titleOf(reinterpret_cast<xcb_map_notify_event_t*>(event)->window) == title;
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection) != 0)
            throw std::runtime_error("lost the benchmark's X server");
        return mapped;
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

struct Launch {
    double mappedMs = 0;
    double shownMs = 0;
};

const Desktop& desktop()
{
    static const Desktop shared;
    if (shared.bus.address().isEmpty())
        throw std::runtime_error("the private session bus did not start");
    return shared;
}

// Starts program in home on the desktop, its error output to errorFd; the time it was started at.
pid_t spawn(const Desktop& desktop, const std::string& program, const std::vector<std::string>& arguments,
            const Home& home, int errorFd, SteadyClock::time_point& started)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errorFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment = home.environment(desktop.server.display(), desktop.bus.address());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    started = SteadyClock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    return pid;
}

// From spawning program to its end.
double runToEnd(const Desktop& desktop, const std::string& program, const std::vector<std::string>& arguments,
                const Home& home)
{
    SteadyClock::time_point started;
    const pid_t pid = spawn(desktop, program, arguments, home, -1, started);
    ::waitpid(pid, nullptr, 0);
    return millisecondsBetween(started, SteadyClock::now());
}

enum class Ending { byItself, onRequest };

// Spawns program and waits for its window titled title to be mapped and for its shown mark; then waits
// for it to end, asking it to where it does not end by itself, so the next launch finds the lock free.
Launch launch(const Desktop& desktop, const std::string& program, const std::vector<std::string>& arguments,
              const Home& home, const std::string& title, Ending ending = Ending::onRequest)
{
    MapWatch watch(desktop.server.display());
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    SteadyClock::time_point started;
    pid_t pid = -1;
    try {
        pid = spawn(desktop, program, arguments, home, output[1], started);
    } catch (...) {
        ::close(output[0]);
        ::close(output[1]);
        throw;
    }
    ::close(output[1]);

    std::optional<SteadyClock::time_point> mapped;
    std::optional<SteadyClock::time_point> shown;
    std::string errors;
    bool outputOpen = true;
    while (!mapped || !shown) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + kLaunchTimeout -
                                                                                SteadyClock::now());
        if (left <= 0ms || !outputOpen)
            break;
        pollfd fds[] = {{.fd = watch.fd(), .events = POLLIN, .revents = 0},
                        {.fd = output[0], .events = POLLIN, .revents = 0}};
        // The X connection may hold events already read from its socket. Every event is read, also once
        // the window is mapped, or its socket would stay readable and the wait would spin.
        if (watch.sawMapped(title) && !mapped)
            mapped = SteadyClock::now();
        if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR)
            break;
        const auto now = SteadyClock::now();
        if (watch.sawMapped(title) && !mapped)
            mapped = now;
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buffer[4096];
            const ssize_t read = ::read(output[0], buffer, sizeof buffer);
            if (read <= 0)
                outputOpen = false;
            else
                errors.append(buffer, size_t(read));
            if (!shown && errors.find(kShownMark) != std::string::npos)
                shown = now;
        }
    }
    ::close(output[0]);
    if (!mapped || !shown) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(program +
                                 (mapped ? " never showed the library" : " never mapped its window") +
                                 "; its error output:\n" + errors);
    }
    if (ending == Ending::byItself)
        ::waitpid(pid, nullptr, 0);
    else
        endProcess(pid);
    return Launch{.mappedMs = millisecondsBetween(started, *mapped),
                  .shownMs = millisecondsBetween(started, *shown)};
}

std::string executable(const char* path)
{
    if (!QFileInfo(QString::fromUtf8(path)).isExecutable())
        throw std::runtime_error(std::string(path) + " is not built");
    return path;
}

void runRounds(benchmark::State& state, const std::vector<std::string>& arguments,
               const std::function<void(const Home&)>& prepareHome, const std::string& title)
{
    const double load = loadAverage();
    const std::string tessary = executable(TESSARY_EXECUTABLE);
    const std::string bare = executable(TESSARY_BARE_WINDOW);
    std::vector<double> shown, mapped, floor, loaded;
    for (auto _ : state) {
        for (int round = -1; round < kRounds; ++round) {
            const Home floorHome;
            const Launch floorLaunch =
                launch(desktop(), bare, {}, floorHome, "Tessary Floor", Ending::byItself);
            const Home home;
            prepareHome(home);
            // The browser host's refusal is the program's earliest end: its libraries loaded, nothing more.
            const double loadedMs = runToEnd(desktop(), tessary, {"--chrome-native-host"}, home);
            const Launch launched = launch(desktop(), tessary, arguments, home, title);
            if (round < 0)
                continue;
            floor.push_back(floorLaunch.shownMs);
            loaded.push_back(loadedMs);
            shown.push_back(launched.shownMs);
            mapped.push_back(launched.mappedMs);
        }
        state.SetIterationTime(median(shown) / 1000);
    }
    state.counters["shown_median_ms"] = median(shown);
    state.counters["shown_min_ms"] = *std::min_element(shown.begin(), shown.end());
    state.counters["mapped_median_ms"] = median(mapped);
    state.counters["libraries_loaded_median_ms"] = median(loaded);
    state.counters["floor_median_ms"] = median(floor);
    state.counters["floor_min_ms"] = *std::min_element(floor.begin(), floor.end());
    state.counters["ratio"] = median(shown) / median(floor);
    state.counters["load1"] = load;
}

void BM_StartupEmptyLibrary(benchmark::State& state)
{
    // A home whose library was opened once before and holds nothing: the launch finds its database.
    const auto prepare = [](const Home& home) {
        launch(desktop(), executable(TESSARY_EXECUTABLE), {}, home, "Tessary");
    };
    try {
        runRounds(state, {}, prepare, "Tessary");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// What the fixture's planner statistics are made to be before each launch.
enum class Statistics { asLeft, none, revisionsOnly };

void setStatistics(const QString& fixture, Statistics statistics)
{
    if (statistics == Statistics::asLeft)
        return;
    SqliteConnection connection(fixture + QStringLiteral("/library.sqlite"),
                                SqliteConnection::Mode::ReadWrite);
    connection.execute(QStringLiteral("DROP TABLE IF EXISTS sqlite_stat1"));
    if (statistics == Statistics::revisionsOnly)
        connection.execute(QStringLiteral("ANALYZE revisions"));
}

void runFixtureRounds(benchmark::State& state, Statistics statistics)
{
    try {
        const int count = fixtureCount("TESSARY_BENCH_STARTUP_ITEMS", 10000);
        const QString fixture = fixtureLibrary("TESSARY_BENCH_STARTUP_LIBRARY", count);
        state.SetLabel(std::to_string(count) + " captures");
        runRounds(
            state, {"--profile-library", fixture.toStdString()},
            [&](const Home&) { setStatistics(fixture, statistics); }, "Tessary Profile");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_StartupFixtureLibrary(benchmark::State& state)
{
    runFixtureRounds(state, Statistics::asLeft);
}

void BM_StartupFixtureLibraryFirstLaunch(benchmark::State& state)
{
    runFixtureRounds(state, Statistics::none);
}

void BM_StartupFixtureLibraryPartialStatistics(benchmark::State& state)
{
    runFixtureRounds(state, Statistics::revisionsOnly);
}

} // namespace

BENCHMARK(BM_StartupEmptyLibrary)
    ->Name("Startup/emptyLibrary")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupFixtureLibrary)
    ->Name("Startup/fixtureLibrary")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupFixtureLibraryFirstLaunch)
    ->Name("Startup/fixtureLibraryFirstLaunch")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupFixtureLibraryPartialStatistics)
    ->Name("Startup/fixtureLibraryPartialStatistics")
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
