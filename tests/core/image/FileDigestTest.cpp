/*
 * Checks the SHA-256 helpers for bytes in memory, for data fed in pieces and for files. Results
 * are held against well-known digests, the system's sha256sum and one another, so a mistake shared
 * by two of the helpers can still show. File contents come from a repeatable generator. The later
 * tests cover a pipe that delivers its data in small reads, and paths whose system error must
 * reach the caller.
 */
#include "core/image/FileDigest.h"

#include "platform/common/Error.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessary {
namespace {

constexpr qsizetype mebibyte = 1024 * 1024;

// Fills the array from a linear congruential generator whose 32-bit state wraps on overflow. The
// start value is fixed, so equal sizes give equal bytes in every run. The top byte is taken
// because the low bits of such a generator repeat after short periods.
QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 0x9e3779b9u;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// A failed ASSERT leaves this helper but not the calling test. The file is closed, and so flushed,
// when `file` goes out of scope, before the caller reads it back.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The digest the system's own tool computes for a file.
QString sha256sumOf(const QString& path)
{
    QProcess process;
    // The "--" ends the options, so a path starting with a dash is still taken as a file name.
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    // The failure text can never equal a digest, so the caller's comparison fails and prints the
    // reason.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("sha256sum failed: ") + QString::fromUtf8(process.readAllStandardError());
    // The tool prints the digest, then the file name; the first 64 characters are the digest.
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

bool isDigestText(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

// The empty input has a digest too and must not be refused. The last text is 56 bytes long, so its
// padding and length field no longer fit in the first 64-byte block and a second one is needed.
TEST(FileDigest, KnownDigestsOfBytesInMemory)
{
    const struct {
        QByteArray bytes;
        const char* digest;
    } cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        const QString text = sha256Hex(c.bytes);
        EXPECT_EQ(text, QLatin1String(c.digest)) << c.bytes.constData();
        EXPECT_TRUE(isDigestText(text)) << qPrintable(text);
    }
}

TEST(FileDigest, PiecesAreTwoLowerCaseDigitsPerByteInOrder)
{
    Sha256Digest digest{};
    // Values wrap at 256: index 7 gives 259, stored as 3, which must come out as "03" with its
    // leading zero.
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<unsigned char>(i * 37);
    digest[0] = 0x00;
    digest[1] = 0x0a;
    digest[2] = 0xff;
    digest[3] = 0xb0;

    const QStringList pieces = hexDigestPieces(digest);
    ASSERT_EQ(pieces.size(), 32);
    EXPECT_EQ(pieces[0], QStringLiteral("00"));
    EXPECT_EQ(pieces[1], QStringLiteral("0a"));
    EXPECT_EQ(pieces[2], QStringLiteral("ff"));
    EXPECT_EQ(pieces[3], QStringLiteral("b0"));
    for (int i = 4; i < 32; ++i)
        EXPECT_EQ(pieces[i], QString::asprintf("%02x", unsigned(digest[size_t(i)])));
    EXPECT_TRUE(isDigestText(pieces.join(QString())));
}

TEST(FileDigest, UpdatesInPiecesGiveTheDigestOfTheWhole)
{
    const QByteArray bytes = patternBytes(100'000);
    Sha256Hasher hasher;
    // The pieces of 1, 0, 65,535 and 34,464 bytes add up to 100,000. The single byte puts the next
    // piece out of step with the 64-byte blocks, and the empty piece must change nothing.
    sha256Update(QByteArrayView(bytes).first(1), hasher);
    sha256Update(QByteArrayView(), hasher);
    sha256Update(QByteArrayView(bytes).sliced(1, 65'535), hasher);
    sha256Update(QByteArrayView(bytes).sliced(65'536), hasher);
    EXPECT_EQ(hexDigestPieces(hasher.finalize()).join(QString()), sha256Hex(bytes));
}

// Sizes around the 1 MiB read chunk: empty, one byte, one short of a chunk, exactly one chunk,
// one more, and several chunks with a remainder.
TEST(FileDigest, FileDigestMatchesSha256sumAndTheDigestInMemory)
{
    test::TemporaryFolder folder;
    const qsizetype sizes[] = {0, 1, mebibyte - 1, mebibyte, mebibyte + 1, 2 * mebibyte + mebibyte / 2 + 17};
    for (qsizetype size : sizes) {
        const QByteArray bytes = patternBytes(size);
        const QString path = folder.file(QStringLiteral("file-%1.bin").arg(size));
        writeFile(path, bytes);

        const QString digest = fileSHA256Hex(path);
        EXPECT_TRUE(isDigestText(digest)) << size;
        EXPECT_EQ(digest, sha256sumOf(path)) << size;
        EXPECT_EQ(digest, sha256Hex(bytes)) << size;
    }
}

// A pipe hands out at most its buffer per read, so this digest is only right if reading goes on
// until a read returns nothing rather than stopping at the first short read.
TEST(FileDigest, FileIsReadUntilItsEndEvenWhenReadsComeShort)
{
    test::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const QByteArray bytes = patternBytes(3 * mebibyte + 5);

    // Opening a pipe blocks until its other end is opened too, so the writer needs a thread of its
    // own while this one reads.
    std::thread writer([&] {
        // A reader that stops early must fail the comparison below, not kill the test program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        // With the signal blocked in this thread, writing to a pipe without a reader returns an
        // error, which ends the loop.
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        if (descriptor < 0)
            return;
        // A write may take fewer bytes than offered, so the position advances by what was really
        // written. Closing the descriptor afterwards gives the reader its end of file.
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t written = ::write(descriptor, bytes.constData() + at,
                                            size_t(std::min<qsizetype>(10'000, bytes.size() - at)));
            if (written <= 0)
                break;
            at += written;
        }
        ::close(descriptor);
    });
    const QString digest = fileSHA256Hex(path);
    // The thread uses `path` and `bytes` by reference, so it has to end before they go away.
    writer.join();
    EXPECT_EQ(digest, sha256Hex(bytes));
}

TEST(FileDigest, FilesThatCannotBeReadThrowTheirSystemError)
{
    test::TemporaryFolder folder;
    const struct {
        QString path;
        int errorNumber;
    } cases[] = {
        {folder.file(QStringLiteral("missing.bin")), ENOENT},
        {folder.path(), EISDIR}, // opens, but reading fails
    };
    for (const auto& c : cases) {
        try {
            fileSHA256Hex(c.path);
            ADD_FAILURE() << "no error for " << qPrintable(c.path);
        } catch (const SystemError& error) {
            // The number tells a missing file from a directory, and the message must name the
            // path.
            EXPECT_EQ(error.errorNumber(), c.errorNumber) << qPrintable(error.message());
            EXPECT_TRUE(error.message().contains(c.path)) << qPrintable(error.message());
        }
    }
}

} // namespace
} // namespace tessary
