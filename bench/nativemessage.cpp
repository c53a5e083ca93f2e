// Reading one 1 MiB native-messaging frame from a pipe, as the browser host reads the extension's messages,
// beside floors measured in the same run. Another thread keeps the pipe full of frames, written as the
// browser writes them (length and body in one write). The floor is a bare read(2) loop over the same frame:
// the 4 length bytes, then the body into a new buffer of its size, each read asking for everything still
// missing (floor_*). A second, lower figure reads the body into a buffer that already exists (warm_*), which
// no call that returns new bytes can match. Each kind runs in blocks of back-to-back frames and the fastest
// frame of each kind is kept (microseconds), so that other load on the machine does not decide the figures.
#include "core/bridge/NativeMessageIO.h"
#include "platform/posix/DescriptorStream.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace tessary;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 5;
constexpr qsizetype kBody = NativeMessageIO::maximumMessageBytes;

template <class Pass> void timeBlock(double& fastest, Pass&& pass)
{
    for (int n = 0; n < kBlock; ++n) {
        const auto started = Clock::now();
        pass();
        fastest =
            std::min(fastest, std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
}

// Exactly size bytes from the descriptor with bare reads.
void bareReadExactly(int descriptor, char* into, qsizetype size)
{
    qsizetype filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(descriptor, into + filled, size_t(size - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error("the pipe ended");
        filled += got;
    }
}

qsizetype bareLength(int descriptor)
{
    char length[4];
    bareReadExactly(descriptor, length, 4);
    return qsizetype(qFromLittleEndian<quint32>(length));
}

void readFrames(benchmark::State& state)
{
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    QByteArray frame(4 + kBody, 'f');
    qToLittleEndian<quint32>(quint32(kBody), frame.data());
    frame[4] = '{';
    frame[frame.size() - 1] = '}';
    std::thread writer([&] {
        // Until the reader closes its end.
        while (true) {
            qsizetype written = 0;
            while (written < frame.size()) {
                const ssize_t count =
                    ::write(ends[1], frame.constData() + written, size_t(frame.size() - written));
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0)
                    return;
                written += count;
            }
        }
    });

    DescriptorStream input(ends[0]);
    QByteArray warmBody(kBody, Qt::Uninitialized);
    constexpr double kNone = std::numeric_limits<double>::infinity();
    double warm = kNone, floor = kNone, read = kNone;
    for (auto _ : state) {
        timeBlock(warm, [&] {
            bareReadExactly(ends[0], warmBody.data(), bareLength(ends[0]));
            benchmark::DoNotOptimize(warmBody.data());
        });
        timeBlock(floor, [&] {
            QByteArray body(bareLength(ends[0]), Qt::Uninitialized);
            bareReadExactly(ends[0], body.data(), body.size());
            benchmark::DoNotOptimize(body.data());
        });
        timeBlock(read, [&] {
            const std::optional<QByteArray> body = NativeMessageIO::read(input);
            benchmark::DoNotOptimize(body->data());
            if (body->size() != kBody)
                state.SkipWithError("the frame lost bytes");
        });
    }
    ::close(ends[0]);
    writer.join();
    ::close(ends[1]);
    state.counters["warm_us"] = warm;
    state.counters["floor_us"] = floor;
    state.counters["read_us"] = read;
    state.counters["read_vs_floor"] = read / floor;
}

} // namespace

BENCHMARK(readFrames)->Iterations(40)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
