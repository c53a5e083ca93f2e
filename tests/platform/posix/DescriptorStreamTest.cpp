/*
 * Reads and writes pipes through bare descriptors and checks that interruptions stay hidden, that
 * a large buffer goes out whole, that the end of input is zero and that errors are thrown. A
 * second thread serves the other end of each pipe, so the calls under test can block and still
 * finish.
 */
#include "platform/posix/DescriptorStream.h"
#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace tessary {
namespace {

// Has to exist although it does nothing: SIGUSR1 would end the process by default, and an ignored
// signal would not interrupt a read.
void noteSignal(int) {}

TEST(DescriptorStreamTest, SignalsDuringABlockedReadAreNotFailures)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    // Without SA_RESTART a signal makes a blocked read fail with EINTR.
    struct sigaction interrupt {
    }, previous{};
    interrupt.sa_handler = noteSignal;
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

    // Taken here because inside the lambda it would name the signalling thread.
    const pthread_t reader = ::pthread_self();
    std::thread signaller([&] {
        // The data follows only after 50 signals about a millisecond apart, so the read has
        // nothing to return while they arrive.
        for (int i = 0; i < 50; ++i) {
            ::pthread_kill(reader, SIGUSR1);
            ::usleep(1'000);
        }
        EXPECT_TRUE(writeEnd.writeAll("late"));
    });
    DescriptorStream stream(readEnd.get());
    char buffer[8];
    const qsizetype got = stream.readSome(buffer, sizeof buffer);
    signaller.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(QByteArray(buffer, got), "late");
}

TEST(DescriptorStreamTest, AWholeBufferGoesOutAndEndOfInputReadsAsZero)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    // 196,615 bytes, more than the 65,536 a Linux pipe holds by default, so the write cannot
    // finish before the other thread reads.
    const QByteArray data(3 * 65'536 + 7, 'w');
    QByteArray received;
    std::thread drain([&] {
        char buffer[10'000];
        for (qint64 got; (got = readEnd.read(buffer, sizeof buffer)) > 0;)
            received.append(buffer, qsizetype(got));
    });
    DescriptorStream(writeEnd.get()).writeAll(data);
    // The draining loop ends only at the end of input, which comes once the write end is closed;
    // without this the join would wait forever.
    writeEnd.close();
    drain.join();
    EXPECT_EQ(received, data);

    char byte;
    EXPECT_EQ(DescriptorStream(readEnd.get()).readSome(&byte, 1), 0);
    try {
        DescriptorStream(-1).readSome(&byte, 1);
        ADD_FAILURE() << "a read of no descriptor succeeded";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), EBADF);
    }
}

} // namespace
} // namespace tessary
