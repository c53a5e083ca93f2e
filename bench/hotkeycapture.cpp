// The display-capture shortcut of the real tessary executable, pressed as a user presses it, to the PNG
// file in the library: the program runs on the benchmark's own Xvfb (1920 x 1080 showing a screenshot-like
// picture, no window manager) with a private home and session bus. Through the X server's XTest extension
// the benchmark presses Ctrl+Alt+Shift+3 (the default shortcut) and times from sending the key events to the
// capture's file arriving in the library's Originals folder (inotify's IN_MOVED_TO of the file moved in
// after its flush). Between rounds the program is left until it is idle again (its text recognition of the
// last capture included). Rounds with the library window open, then with it closed; one untimed round goes
// first. Figures: open_median_ms, open_min_ms, closed_median_ms, closed_min_ms. Floor measured in the same
// run, round by round: one MIT-SHM GetImage of the display into a segment made beforehand, plus plain libpng
// writing the same frame to a file in the library's folder and flushing it; plain libpng is set up to write
// the very bytes the program's encoder writes for that frame (checked before timing: zlib level 4 and the
// row filters the encoder chose);
// floor_median_ms over the rounds with its two parts, and open_ratio and closed_ratio, each median over the
// floor's; open_max_ratio and closed_max_ratio, the slowest round over the floor of the same round; each
// round is printed beside its floor. load1 is the one-minute load average as the benchmark began.
//
// The library holds TESSARY_BENCH_HOTKEY_ITEMS captures (100,000 unless set; 0 for an empty one): the marked
// fixture of tessary-fixture-library, kept in the folder TESSARY_BENCH_HOTKEY_LIBRARY names (as the start-up
// benchmark keeps it), given recognised texts of varied words once, and copied into the home's library
// folder before the launch (the images linked, the database copied). Before the first round with the window
// open the program sits idle for TESSARY_BENCH_HOTKEY_IDLE_S seconds (60 unless set), as a window left open
// does before a capture.
#include "LaunchedProgram.h"

#include "DesktopPicture.h"
#include "GrabFloor.h"
#include "core/image/PngEncoder.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/x11/X11Fixture.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xtest.h>

extern char** environ;

using namespace tessary;
using namespace tessary::bench;

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 9;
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

const Desktop& desktop()
{
    static const Desktop shared;
    if (shared.bus.address().isEmpty())
        throw std::runtime_error("the private session bus did not start");
    return shared;
}

// What a user and a window manager do to the program through the X server: type a shortcut, close a
// window.
class Keyboard {
public:
    explicit Keyboard(const QString& display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            throw std::runtime_error("cannot connect to the benchmark's X server");
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
        if (xtest == nullptr || xtest->present == 0)
            throw std::runtime_error("the X server has no XTest");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_shortcut = {keycode(0xffe3), keycode(0xffe9), keycode(0xffe1), keycode('3')};
    }
    ~Keyboard() { xcb_disconnect(m_connection); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Presses and releases Ctrl+Alt+Shift+3; answers when the events left for the server.
    SteadyClock::time_point pressShortcut()
    {
        for (const xcb_keycode_t key : m_shortcut)
            fake(XCB_KEY_PRESS, key);
        for (auto key = m_shortcut.rbegin(); key != m_shortcut.rend(); ++key)
            fake(XCB_KEY_RELEASE, *key);
        const SteadyClock::time_point sent = SteadyClock::now();
        xcb_flush(m_connection);
        return sent;
    }

    // Asks the top-level window titled title to close, as a window manager's close button does.
    bool closeWindow(const std::string& title)
    {
        const xcb_atom_t netWMName = internAtom(m_connection, "_NET_WM_NAME");
        const xcb_atom_t utf8 = internAtom(m_connection, "UTF8_STRING");
        const xcb_atom_t protocols = internAtom(m_connection, "WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = internAtom(m_connection, "WM_DELETE_WINDOW");
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (tree == nullptr)
            return false;
        bool sent = false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (windowTitle(m_connection, children[i], netWMName, utf8) != title)
                continue;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = children[i];
            event.type = protocols;
            event.data.data32[0] = deleteWindow;
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(m_connection, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
            sent = true;
        }
        std::free(tree);
        xcb_flush(m_connection);
        return sent;
    }

    // Whether a top-level window titled title is mapped.
    bool windowMapped(const std::string& title)
    {
        const xcb_atom_t netWMName = internAtom(m_connection, "_NET_WM_NAME");
        const xcb_atom_t utf8 = internAtom(m_connection, "UTF8_STRING");
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (tree == nullptr)
            return false;
        bool mapped = false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !mapped; ++i) {
            if (windowTitle(m_connection, children[i], netWMName, utf8) != title)
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
        }
        std::free(tree);
        return mapped;
    }

private:
    xcb_keycode_t keycode(xcb_keysym_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const uint8_t first = setup->min_keycode;
        const uint8_t count = uint8_t(setup->max_keycode - first + 1);
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, first, count), nullptr);
        if (mapping == nullptr)
            throw std::runtime_error("no keyboard mapping");
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
        const int perCode = mapping->keysyms_per_keycode;
        std::optional<xcb_keycode_t> found;
        for (int code = 0; code < count && !found; ++code) {
            for (int level = 0; level < perCode; ++level) {
                if (keysyms[code * perCode + level] == keysym) {
                    found = xcb_keycode_t(first + code);
                    break;
                }
            }
        }
        std::free(mapping);
        if (!found)
            throw std::runtime_error("a key of the shortcut has no keycode");
        return *found;
    }

    void fake(uint8_t type, xcb_keycode_t key)
    {
        xcb_test_fake_input(m_connection, type, key, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    std::vector<xcb_keycode_t> m_shortcut;
};

// The running program: started in a home of its own, ended with the object.
class Program {
public:
    explicit Program(const Home& home)
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        std::vector<std::string> environment =
            home.environment(desktop().server.display(), desktop().bus.address());
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string program = TESSARY_EXECUTABLE;
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        m_errors = output[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start tessary");
    }
    ~Program()
    {
        endProcess(m_pid);
        ::close(m_errors);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits for the line the program writes once its library window shows the library.
    bool waitUntilShown()
    {
        std::string seen;
        const auto deadline = SteadyClock::now() + 120s;
        while (SteadyClock::now() < deadline) {
            pollfd wait{.fd = m_errors, .events = POLLIN, .revents = 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::read(m_errors, buffer, sizeof buffer);
            if (count <= 0)
                return false;
            seen.append(buffer, size_t(count));
            if (seen.find(kShownMark) != std::string::npos)
                return true;
        }
        return false;
    }

    // Waits until the program has used under 5 ms of processor time in 250 ms, twice in a row.
    void waitUntilIdle()
    {
        int quiet = 0;
        long last = cpuTicks();
        const auto deadline = SteadyClock::now() + 120s;
        while (quiet < 2 && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(250ms);
            const long now = cpuTicks();
            const double used = double(now - last) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
            quiet = used < 5 ? quiet + 1 : 0;
            last = now;
        }
    }

private:
    long cpuTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLong() + fields.value(12).toLong();
    }

    pid_t m_pid = -1;
    int m_errors = -1;
};

// New PNG files moved into one folder.
class ArrivalWatch {
public:
    explicit ArrivalWatch(const QString& folder)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_MOVED_TO) < 0)
            throw std::runtime_error("cannot watch the library's folder");
    }
    ~ArrivalWatch() { ::close(m_fd); }
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // The time the next PNG arrived; nothing after 30 s.
    std::optional<SteadyClock::time_point> next()
    {
        const auto deadline = SteadyClock::now() + 30s;
        while (SteadyClock::now() < deadline) {
            pollfd wait{.fd = m_fd, .events = POLLIN, .revents = 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            const SteadyClock::time_point arrived = SteadyClock::now();
            alignas(inotify_event) char buffer[4096];
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name).endsWith(".png"))
                    return arrived;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return std::nullopt;
    }

private:
    int m_fd;
};

void writeToFile(png_structp png, png_bytep data, size_t length)
{
    if (std::fwrite(data, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png))) != length)
        png_error(png, "write failed");
}

void writeToMemory(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void noFlush(png_structp) {}

// Plain libpng writing the frame's pixels, packed into RGB bytes, as an RGB PNG at zlib level 4 with the
// given row filters, to output through write.
bool plainPng(const QImage& screenFrame, int filters, void* output, png_rw_ptr write)
{
    const QImage frame = screenFrame.convertToFormat(QImage::Format_RGB888);
    std::vector<png_bytep> rows(size_t(frame.height()));
    for (int y = 0; y < frame.height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(frame.constScanLine(y));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, output, write, noFlush);
    png_set_compression_level(png, 4);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, png_uint_32(frame.width()), png_uint_32(frame.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The row filters with which plain libpng writes the very bytes the program's encoder writes for the
// frame; nothing when neither choice does.
std::optional<int> sameBytesFilters(const QImage& frame)
{
    const QByteArray program = PngEncoder::encode(frame);
    for (const int filters : {PNG_FILTER_NONE, PNG_ALL_FILTERS}) {
        QByteArray plain;
        if (plainPng(frame, filters, &plain, writeToMemory) && plain == program)
            return filters;
    }
    return std::nullopt;
}

struct FloorFile {
    double written = 0;
    double flushed = 0;
};

// Plain libpng writing the frame to path, then the file's flush to the disk.
FloorFile plainPngToFile(const QImage& frame, int filters, const QString& path)
{
    const auto start = SteadyClock::now();
    std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (file == nullptr || !plainPng(frame, filters, file, writeToFile))
        throw std::runtime_error("cannot write the floor's file");
    std::fflush(file);
    const auto written = SteadyClock::now();
    ::fsync(::fileno(file));
    std::fclose(file);
    return {millisecondsBetween(start, written), millisecondsBetween(written, SteadyClock::now())};
}

// The folder the first capture of today lands in, once it is there.
std::optional<QString> firstArrivalFolder(const QString& library)
{
    // Captures are filed by the day they were taken; the fixture's captures are years older.
    const QDate today = QDate::currentDate();
    const QString folder = library + QStringLiteral("/Originals/%1/%2")
                                         .arg(today.year(), 4, 10, QLatin1Char('0'))
                                         .arg(today.month(), 2, 10, QLatin1Char('0'));
    const auto deadline = SteadyClock::now() + 60s;
    while (SteadyClock::now() < deadline) {
        QDirIterator files(folder, {QStringLiteral("*.png")}, QDir::Files);
        if (files.hasNext())
            return folder;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// The fixture of count captures with every text recognised, each capture's text different: made once
// beside the fixture and reused.
QString recognisedFixture(int count)
{
    const QString fixture = fixtureLibrary("TESSARY_BENCH_HOTKEY_LIBRARY", count);
    const QString recognised = fixture + QStringLiteral("-recognised");
    const QString marker = recognised + QStringLiteral(".built");
    if (QFileInfo::exists(marker))
        return recognised;
    QDir(recognised).removeRecursively();
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), fixture, recognised}) != 0)
        throw std::runtime_error("cannot link the fixture's copy");
    const QString database = recognised + QStringLiteral("/library.sqlite");
    QFile::remove(database);
    if (!QFile::copy(fixture + QStringLiteral("/library.sqlite"), database))
        throw std::runtime_error("cannot copy the fixture's database");
    static const char* const words[] = {
        "invoice", "total",   "meeting", "agenda",   "error",    "build",   "release", "customer", "order",
        "payment", "shipped", "draft",   "review",   "budget",   "quarter", "report",  "server",   "login",
        "profile", "account", "update",  "message",  "calendar", "project", "design",  "table",    "chart",
        "revenue", "Berlin",  "Paris",   "deadline", "contract", "ticket",  "support", "refund",   "address"};
    constexpr int kWords = int(sizeof words / sizeof *words);
    SqliteConnection connection(database, SqliteConnection::Mode::ReadWrite);
    connection.execute(QStringLiteral("BEGIN"));
    QStringList ids;
    {
        SqliteStatement statement =
            connection.prepare(QStringLiteral("SELECT id FROM revisions ORDER BY rowid"));
        while (statement.step())
            ids.append(statement.text(0));
    }
    SqliteStatement update = connection.prepare(
        QStringLiteral("UPDATE revisions SET ocrState = 'complete', ocrText = ? WHERE id = ?"));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // About eighty words, chosen by the capture's number so no two captures read alike.
        QStringList text;
        quint64 pick = quint64(i) * 2654435761u + 12345;
        for (int word = 0; word < 80; ++word) {
            pick = pick * 6364136223846793005ull + 1442695040888963407ull;
            text.append(QString::fromLatin1(words[(pick >> 33) % kWords]));
            if ((pick >> 20) % 9 == 0)
                text.append(QString::number((pick >> 40) % 10000));
        }
        update.reset();
        update.bindAll(text.join(QLatin1Char(' ')), ids[i]);
        update.step();
    }
    connection.execute(
        QStringLiteral("UPDATE ocr_jobs SET state = 'complete' WHERE state IN ('pending', 'leased')"));
    connection.execute(QStringLiteral("COMMIT"));
    QFile(marker).open(QIODevice::WriteOnly);
    return recognised;
}

// Puts a copy of the fixture into the home's library: the images linked into its folder, the database
// copied to where the program keeps it.
void placeLibrary(const QString& fixture, const QString& library, const QString& database)
{
    QDir().mkpath(QFileInfo(library).absolutePath());
    QDir().mkpath(QFileInfo(database).absolutePath());
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), fixture, library}) != 0)
        throw std::runtime_error("cannot link the fixture into the home");
    QFile::remove(library + QStringLiteral("/library.sqlite"));
    if (!QFile::copy(fixture + QStringLiteral("/library.sqlite"), database))
        throw std::runtime_error("cannot copy the fixture's database into the home");
    // What profiling runs left in the fixture is no part of a library.
    for (const char* name :
         {"profile-fixture.json", "main-responsiveness.csv", "application.lock", "application.socket"})
        QFile::remove(library + QLatin1Char('/') + QLatin1String(name));
}

void BM_HotkeyToFile(benchmark::State& state)
{
    const double load = loadAverage();
    const QRect screen(0, 0, desktop().server.width(), desktop().server.height());
    GrabFloor grabFloor(screen);
    const QImage frame = desktopPicture(screen.size());
    const std::optional<int> filters = sameBytesFilters(frame);
    if (!filters) {
        state.SkipWithError("plain libpng does not write the encoder's bytes");
        return;
    }
    Keyboard keyboard(desktop().server.display());
    Home home;
    const QString library = home.folder.path() + QStringLiteral("/Pictures/Tessary");
    const int count = fixtureCount("TESSARY_BENCH_HOTKEY_ITEMS", 100000);
    bool idleOk = false;
    const int idleSeconds = qEnvironmentVariableIntValue("TESSARY_BENCH_HOTKEY_IDLE_S", &idleOk);
    try {
        if (qEnvironmentVariable("TESSARY_BENCH_HOTKEY_ITEMS") != QStringLiteral("0"))
            placeLibrary(recognisedFixture(count), library,
                         home.folder.path() + QStringLiteral("/data/Tessary/library.sqlite"));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    state.SetLabel(std::to_string(QFileInfo::exists(library) ? count : 0) + " captures");
    std::vector<double> open, closed, floorGrab, floorPng, floorFlush, floor;
    std::vector<double> openRatios, closedRatios;
    for (auto _ : state) {
        Program program(home);
        if (!program.waitUntilShown()) {
            state.SkipWithError("the program never showed its library");
            return;
        }
        program.waitUntilIdle();
        keyboard.pressShortcut();
        const std::optional<QString> folder = firstArrivalFolder(library);
        if (!folder) {
            state.SkipWithError("the shortcut made no file");
            return;
        }
        ArrivalWatch watch(*folder);
        const QString floorFile = library + QStringLiteral("/floor.png");
        const auto rounds = [&](std::vector<double>& times, std::vector<double>& ratios, const char* name) {
            for (int round = 0; round < kRounds; ++round) {
                program.waitUntilIdle();
                const SteadyClock::time_point pressed = keyboard.pressShortcut();
                const std::optional<SteadyClock::time_point> arrived = watch.next();
                if (!arrived)
                    return false;
                times.push_back(millisecondsBetween(pressed, *arrived));
                program.waitUntilIdle();
                floorGrab.push_back(grabFloor.milliseconds());
                const FloorFile file = plainPngToFile(frame, *filters, floorFile);
                floorPng.push_back(file.written);
                floorFlush.push_back(file.flushed);
                floor.push_back(floorGrab.back() + file.written + file.flushed);
                ratios.push_back(times.back() / floor.back());
                std::fprintf(stderr, "%s round %d: %.1f ms, floor %.1f ms (%.2fx)\n", name, round + 1,
                             times.back(), floor.back(), ratios.back());
            }
            return true;
        };
        if (!keyboard.windowMapped("Tessary")) {
            state.SkipWithError("the library window is not open");
            return;
        }
        // A window left open a while before the next capture.
        std::this_thread::sleep_for(std::chrono::seconds(idleOk ? idleSeconds : 60));
        if (!rounds(open, openRatios, "open")) {
            state.SkipWithError("a shortcut with the window open made no file");
            return;
        }
        keyboard.closeWindow("Tessary");
        const auto deadline = SteadyClock::now() + 20s;
        while (keyboard.windowMapped("Tessary") && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (keyboard.windowMapped("Tessary")) {
            state.SkipWithError("the library window did not close");
            return;
        }
        if (!rounds(closed, closedRatios, "closed")) {
            state.SkipWithError("a shortcut with the window closed made no file");
            return;
        }
        QFile::remove(floorFile);
        state.SetIterationTime(median(open) / 1000);
    }
    state.counters["open_median_ms"] = median(open);
    state.counters["open_min_ms"] = *std::min_element(open.begin(), open.end());
    state.counters["closed_median_ms"] = median(closed);
    state.counters["closed_min_ms"] = *std::min_element(closed.begin(), closed.end());
    state.counters["floor_median_ms"] = median(floor);
    state.counters["floor_grab_ms"] = median(floorGrab);
    state.counters["floor_png_ms"] = median(floorPng);
    state.counters["floor_flush_ms"] = median(floorFlush);
    state.counters["open_ratio"] = median(open) / median(floor);
    state.counters["closed_ratio"] = median(closed) / median(floor);
    state.counters["open_max_ratio"] = *std::max_element(openRatios.begin(), openRatios.end());
    state.counters["closed_max_ratio"] = *std::max_element(closedRatios.begin(), closedRatios.end());
    state.counters["load1"] = load;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qputenv("DISPLAY", desktop().server.display().toLocal8Bit());
    {
        test::XClient client(desktop().server.display());
        client.setRootBackground(desktopPicture(QSize(desktop().server.width(), desktop().server.height())));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_HotkeyToFile/1920x1080", BM_HotkeyToFile)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
