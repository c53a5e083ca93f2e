/*
 * Sends frames of a four-byte little-endian length and a body through real pipes, and checks what
 * NativeMessageIO reads, writes and refuses. Pipe owns both ends, and a DescriptorStream adapts
 * one of them to the ByteStream that NativeMessageIO works on. Closing the write end is what lets
 * a reader see the end of the input, so the tests close it before they expect an end or collect
 * the remaining bytes. Frames that must arrive slowly, or are larger than the pipe can hold, need
 * a second party: a forked writer or a reading thread.
 */
#include "core/bridge/NativeMessageIO.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/ChromeRecordingRegion.h"
#include "core/bridge/WebpageCaptureReceipt.h"
#include "core/common/JsonFields.h"
#include "platform/common/Error.h"
#include "platform/posix/DescriptorStream.h"
#include "platform/posix/FileDescriptor.h"
#include "support/QtPrinting.h"

#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessary::native_message_test {

namespace {

const QString kDisconnected = QStringLiteral("Chrome disconnected during the screenshot transfer.");
const QString kInvalidSize = QStringLiteral("Invalid native message size.");
const QString kTooLarge = QStringLiteral("Native reply is too large.");

// The two ends are separate members so that a test can close one and go on using the other.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;

    Pipe()
    {
        int ends[2];
        // O_CLOEXEC acts on exec and not on fork, so a forked child still holds both ends and has
        // to close the one it doesn't use.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw SystemError(errno);
        readEnd = FileDescriptor(ends[0]);
        writeEnd = FileDescriptor(ends[1]);
    }

    // Bytes that fit in the pipe's buffer, then the end of the input.
    void sendAndClose(const QByteArray& bytes)
    {
        ASSERT_TRUE(writeEnd.writeAll(bytes));
        // Without this close, a read past the last byte would block instead of reporting the end.
        writeEnd.close();
    }

    // Everything left in the pipe once its writer has closed.
    QByteArray rest()
    {
        QByteArray all;
        char buffer[4096];
        // A result of zero, the end of the input, stops the loop, and so does a negative one.
        // While a write end is still open the read blocks.
        for (qint64 got; (got = readEnd.read(buffer, sizeof buffer)) > 0;)
            all.append(buffer, qsizetype(got));
        return all;
    }
};

// Least significant byte first: 16 becomes 10 00 00 00.
QByteArray lengthBytes(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(length, bytes.data());
    return bytes;
}

// A child process that writes bytes into the pipe in pieces of pieceSize with a pause after each, then ends
// (closing its end). The parent's copy of the write end is closed so the child's exit ends the input.
pid_t writeInPieces(Pipe& pipe, QByteArray bytes, qsizetype pieceSize, useconds_t pause)
{
    const pid_t child = ::fork();
    // The child leaves through _exit on both paths, so it never returns into the test run it was
    // copied from. Status 2 reports a failed write to waitFor.
    if (child == 0) {
        pipe.readEnd.close();
        // The last piece is cut to what remains: 1,015 bytes in pieces of 3 make 338 full pieces
        // and one of a single byte.
        for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
            if (!pipe.writeEnd.writeAll(
                    QByteArrayView(bytes).sliced(at, std::min(pieceSize, bytes.size() - at))))
                ::_exit(2);
            ::usleep(pause);
        }
        ::_exit(0);
    }
    pipe.writeEnd.close();
    return child;
}

// Returns the raw wait status, which is zero only for a normal exit with code 0. An exit with code
// 2 gives 512, and death by a signal is non-zero too.
int waitFor(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// Folds a body, a clean end and a ChromeBridgeError into one string, so a test can compare any of
// them with a single expectation. Other exceptions pass through.
QString readOutcome(ByteStream& input)
{
    try {
        const std::optional<QByteArray> body = NativeMessageIO::read(input);
        return body ? "body " + QString::fromLatin1(*body) : QStringLiteral("end");
    } catch (const ChromeBridgeError& error) {
        return error.message();
    }
}

// A JSON object whose compact text is exactly size bytes: {"k":"xx…"}.
QJsonObject objectOfTextSize(qsizetype size)
{
    // The braces, quotes, key and colon take 8 bytes, and x needs no escaping. A size of 1,048,576
    // therefore takes 1,048,568 letters; size must be at least 8.
    return QJsonObject{{"k", QString(size - 8, u'x')}};
}

// Counts the writes a stream is given.
class CountingStream final : public ByteStream {
public:
    explicit CountingStream(ByteStream& inner)
        : m_inner(inner)
    {}
    qsizetype readSome(char* buffer, qsizetype size) override { return m_inner.readSome(buffer, size); }
    void writeAll(QByteArrayView data) override
    {
        // Counted before forwarding, so a write that throws is counted as well.
        ++writes;
        m_inner.writeAll(data);
    }
    int writes = 0;

private:
    // Held by reference: the inner stream has to outlive this one.
    ByteStream& m_inner;
};

} // namespace

TEST(NativeMessageIO, ReadsOneFrameAtATimeUntilACleanEnd)
{
    Pipe pipe;
    DescriptorStream input(pipe.readEnd.get());
    // The first length is spelled as raw bytes so that the byte order is tested independently of
    // lengthBytes: 10 00 00 00 is 16, the size of the first body.
    pipe.sendAndClose(QByteArray::fromHex("10000000") + "{\"a\":\"12345678\"}" + lengthBytes(2) + "{}");
    EXPECT_EQ(readOutcome(input), "body {\"a\":\"12345678\"}");
    EXPECT_EQ(readOutcome(input), "body {}");
    EXPECT_EQ(readOutcome(input), "end");
    EXPECT_EQ(readOutcome(input), "end");
    // Asking for zero bytes at the end of the input gives an empty array, not a disconnection.
    EXPECT_EQ(NativeMessageIO::readExactly(0, input, false), QByteArray());
}

TEST(NativeMessageIO, InputEndingInsideAFrameIsADisconnection)
{
    // One input stops after two of the four length bytes, the other after 7 of 16 promised body
    // bytes. An end is clean only between frames.
    const QByteArray inputs[] = {QByteArray::fromHex("1000"), lengthBytes(16) + "{\"a\":1}"};
    for (const QByteArray& bytes : inputs) {
        Pipe pipe;
        DescriptorStream input(pipe.readEnd.get());
        pipe.sendAndClose(bytes);
        EXPECT_EQ(readOutcome(input), kDisconnected) << bytes.toHex().toStdString();
    }
}

TEST(NativeMessageIO, ALengthOutOfRangeIsRefusedWithoutReadingTheBody)
{
    // Zero is refused, as is one byte over the limit of 1,048,576. The last value would be -1 if
    // it were read as signed.
    const quint32 lengths[] = {0, 1'048'577, 0x10000000, 0xFFFFFFFF};
    for (const quint32 length : lengths) {
        Pipe pipe;
        DescriptorStream input(pipe.readEnd.get());
        pipe.sendAndClose(lengthBytes(length) + "{\"after\":true}");
        EXPECT_EQ(readOutcome(input), kInvalidSize) << length;
        // The bytes after the length must still be in the pipe, which shows that the refusal came
        // before any of the body was read.
        EXPECT_EQ(pipe.rest(), "{\"after\":true}") << length;
    }
    Pipe pipe;
    DescriptorStream input(pipe.readEnd.get());
    // Read as big-endian this would be a valid 16, and the missing body would then give a
    // disconnection. As little-endian it is 268,435,456 and out of range.
    pipe.sendAndClose(QByteArray::fromHex("00000010"));
    EXPECT_EQ(readOutcome(input), kInvalidSize);
}

TEST(NativeMessageIO, AFrameWrittenInPiecesWithPausesIsReadAsOneBody)
{
    QByteArray body = "{\"data\":\"" + QByteArray(1'000, 'd') + "\"}";
    Pipe pipe;
    DescriptorStream input(pipe.readEnd.get());
    // Pieces of three bytes split even the four-byte length, so both the length and the body have
    // to be gathered over several reads.
    const pid_t child = writeInPieces(pipe, lengthBytes(quint32(body.size())) + body, 3, 2'000);
    EXPECT_EQ(readOutcome(input), "body " + QString::fromLatin1(body));
    EXPECT_EQ(readOutcome(input), "end");
    // A writer left with bytes nobody reads ends on the closed pipe instead of waiting for ever.
    pipe.readEnd.close();
    EXPECT_EQ(waitFor(child), 0);
}

TEST(NativeMessageIO, TheLargestFrameIsReadWhole)
{
    const QByteArray largest(1'048'576, 'm');
    Pipe pipe;
    DescriptorStream input(pipe.readEnd.get());
    // Far larger than the pipe's buffer, so it arrives in many reads.
    const pid_t child = writeInPieces(pipe, lengthBytes(1'048'576) + largest, 200'000, 1'000);
    const QString outcome = readOutcome(input);
    // EXPECT_TRUE with a shortened outcome keeps a failure from printing two strings of a
    // megabyte.
    EXPECT_TRUE(outcome == "body " + QString::fromLatin1(largest)) << outcome.left(60).toStdString();
    EXPECT_EQ(readOutcome(input), "end");
    pipe.readEnd.close();
    EXPECT_EQ(waitFor(child), 0);
}

TEST(NativeMessageIO, AReplyGoesOutAsOneFrameInOneWrite)
{
    Pipe pipe;
    DescriptorStream output(pipe.writeEnd.get());
    CountingStream counted(output);
    const WebpageCaptureReceipt receipt{.ok = true, .screenshotID = QUuid::createUuid()};
    NativeMessageIO::write(receipt, counted);
    EXPECT_EQ(counted.writes, 1);
    // Closed before reading, so that the second read below finds the end instead of waiting for
    // another frame.
    pipe.writeEnd.close();
    DescriptorStream input(pipe.readEnd.get());
    const std::optional<QByteArray> body = NativeMessageIO::read(input);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(decodeJsonText<WebpageCaptureReceipt>(*body), receipt);
    EXPECT_EQ(NativeMessageIO::read(input), std::nullopt);
}

TEST(NativeMessageIO, TheLargestReplyFitsAndOneByteMoreWritesNothing)
{
    Pipe pipe;
    QByteArray received;
    // The pipe holds far less than a megabyte: something must drain it while the frame goes out.
    std::thread reader([&] { received = pipe.rest(); });
    DescriptorStream output(pipe.writeEnd.get());
    // The limit applies to the JSON text without the four length bytes.
    NativeMessageIO::write(objectOfTextSize(1'048'576), output);
    try {
        NativeMessageIO::write(objectOfTextSize(1'048'577), output);
        ADD_FAILURE() << "an oversized reply was sent";
    } catch (const ChromeBridgeError& error) {
        EXPECT_EQ(error.message(), kTooLarge);
    }
    // The reader's loop ends only when the write end closes, so joining first would wait for ever.
    pipe.writeEnd.close();
    reader.join();
    // 1,048,576 bytes of body and 4 of length: nothing of the refused reply was added, not even
    // its length.
    ASSERT_EQ(received.size(), 1'048'580);
    // 1,048,576 is 0x00100000, stored with its lowest byte first.
    EXPECT_EQ(received.first(4), QByteArray::fromHex("00001000"));
    EXPECT_EQ(JsonFields::objectOfText(received.sliced(4)), objectOfTextSize(1'048'576));
}

TEST(NativeMessageIO, AReplyThatCannotBeEncodedWritesNothing)
{
    Pipe pipe;
    DescriptorStream output(pipe.writeEnd.get());
    // JSON has no notation for NaN, so encoding fails, and that must happen before the length goes
    // out.
    const ChromeRecordingRegion region{.x = std::nan(""), .y = 0, .width = 10, .height = 10};
    EXPECT_THROW(NativeMessageIO::write(region, output), BridgeJson::EncodingError);
    pipe.writeEnd.close();
    EXPECT_EQ(pipe.rest(), QByteArray());
}

TEST(NativeMessageIO, ErrorsOfTheStreamPassThroughUnchanged)
{
    Pipe pipe;
    // The read end cannot be written nor the write end read.
    DescriptorStream wrongWay(pipe.writeEnd.get());
    try {
        NativeMessageIO::read(wrongWay);
        ADD_FAILURE() << "reading a write end succeeded";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), EBADF);
    }

    // A browser that has gone: with SIGPIPE ignored, as the host runs, the write fails with EPIPE.
    struct sigaction ignore {
    }, previous{};
    // The default action of SIGPIPE would end the whole test process before write could report an
    // error. The previous action is put back at the end for the tests that follow.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    pipe.readEnd.close();
    DescriptorStream output(pipe.writeEnd.get());
    try {
        NativeMessageIO::write(QJsonObject{{"ok", true}}, output);
        ADD_FAILURE() << "writing to a closed pipe succeeded";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), EPIPE);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

} // namespace tessary::native_message_test
