/*
 * Exercises the folder through which Chrome and the program pass files: where it lies, who may
 * open it, how files are named, and how they are written and read. The tests work in temporary
 * folders and redirect XDG_DATA_HOME, so a user's real inbox is untouched. A request and its
 * answers are matched by file name alone, which is why the spelling of the id is pinned. Reading
 * distinguishes a file that is refused, reported as ChromeBridgeError, from one the system cannot
 * open, reported as SystemError.
 */
#include "core/bridge/ChromeInbox.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/ChromeRecordingRequest.h"
#include "core/bridge/ProtectedWebpagePreparation.h"
#include "core/bridge/WebpageCaptureRequest.h"
#include "platform/common/Error.h"
#include "support/FileModes.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::chrome_inbox_test {

namespace {

// Points XDG_DATA_HOME at a folder for as long as it lives.
class DataHome {
public:
    // The old state is taken in the initialisers, before the body overwrites the variable. The
    // environment belongs to the whole process, so two of these may only be nested, not used from
    // threads at the same time.
    explicit DataHome(const QString& folder)
        : m_had(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        , m_previous(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
    }
    ~DataHome()
    {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so the
        // flag is needed to restore the right state.
        if (m_had)
            qputenv("XDG_DATA_HOME", m_previous);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    // A copy would restore the variable a second time, possibly while another scope still depends
    // on it.
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    bool m_had;
    QByteArray m_previous;
};

// A file of size bytes without writing them: the reader sees the size the file system reports and zeros.
void makeFileOfSize(const QString& path, qint64 size)
{
    QFile file(path);
    // ASSERT returns from this helper only, not from the calling test, and compiles only because
    // the function returns void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// "read" with the bytes' count, or the message of the refusal.
QString readOutcome(const QString& path, qint64 limit)
{
    // A SystemError is not caught, so a file that cannot be opened at all is never mistaken for
    // one that was refused.
    try {
        return QStringLiteral("read %1").arg(readChromeInboxFile(path, limit).size());
    } catch (const ChromeBridgeError& error) {
        return error.message();
    }
}

const QString kRefused = QStringLiteral("Invalid Chrome capture file.");

} // namespace

TEST(ChromeInbox, FolderLiesInTheDataHome)
{
    const test::TemporaryFolder home;
    const DataHome data(home.file("data"));
    EXPECT_EQ(ChromeBridge::inboxDirectory(), home.file("data/Tessary/ChromeInbox"));
    // Asking for the path must not create anything; that is left to prepareInboxDirectory.
    EXPECT_FALSE(QFileInfo::exists(home.file("data")));
}

TEST(ChromeInbox, PreparingMakesEveryNewFolderPrivateAndNarrowsAnOldOne)
{
    const test::TemporaryFolder home;
    const DataHome data(home.file("data"));
    const QString inbox = ChromeBridge::inboxDirectory();
    {
        // With this mask an ordinary mkdir gives 0755, so the 0700 expected below has to be
        // requested by the code. The scope ends before the later steps.
        const test::UmaskScope umask(022);
        ChromeBridge::prepareInboxDirectory(inbox);
    }
    EXPECT_EQ(test::modeOf(home.file("data")), 0700u);
    EXPECT_EQ(test::modeOf(home.file("data/Tessary")), 0700u);
    EXPECT_EQ(test::modeOf(inbox), 0700u);

    // Stands for a folder made earlier with wider access. It must be narrowed, not accepted just
    // because it exists.
    ASSERT_EQ(::chmod(QFile::encodeName(inbox).constData(), 0755), 0);
    ChromeBridge::prepareInboxDirectory(inbox);
    EXPECT_EQ(test::modeOf(inbox), 0700u);
    writeFile(inbox + "/kept", "x");
    // Running again on a good folder changes nothing, so preparing can be repeated without losing
    // waiting files.
    ChromeBridge::prepareInboxDirectory(inbox);
    EXPECT_EQ(test::modeOf(inbox), 0700u);
    EXPECT_TRUE(QFileInfo::exists(inbox + "/kept"));
}

TEST(ChromeInbox, PreparingFailsWithTheSystemsError)
{
    const test::TemporaryFolder home;
    writeFile(home.file("Tessary"), "a file where the folder goes");
    try {
        ChromeBridge::prepareInboxDirectory(home.file("Tessary/ChromeInbox"));
        ADD_FAILURE() << "a file in the way was not reported";
    } catch (const SystemError& error) {
        // A plain file stands where a parent folder is needed, and the system's own number must
        // reach the caller unchanged.
        EXPECT_EQ(error.errorNumber(), ENOTDIR);
    }
}

TEST(ChromeInbox, FilesOfOneExchangeShareTheUpperCaseId)
{
    const QString folder = QStringLiteral("/inbox");
    const QUuid id = QUuid::createUuid();
    // QUuid writes lower case, and the page below is given that form as text, so both the typed
    // and the textual id must be raised to upper case. On a case-sensitive file system the two
    // sides would otherwise look for different files.
    const QString upper = id.toString(QUuid::WithoutBraces).toUpper();
    const WebpageCaptureRequest page{id.toString(QUuid::WithoutBraces), "t", "https://a.example",
                                     Timestamp::fromUnixSeconds(0)};
    const ProtectedWebpagePreparation preparation{.id = id, .createdAt = {}};
    const ChromeRecordingRequest command{
        .id = id, .sessionID = QUuid::createUuid(), .command = "stop", .createdAt = {}};
    // The page and the preparation share one .receipt name for the same id. The folder is never
    // touched, as these calls only build paths.
    const std::pair<QString, const char*> names[] = {
        {page.imageURL(folder), ".png"},
        {page.requestURL(folder), ".json"},
        {page.receiptURL(folder), ".receipt"},
        {preparation.receiptURL(folder), ".receipt"},
        {preparation.preparationURL(folder), ".prepare"},
        {preparation.keyURL(folder), ".key"},
        {preparation.protectedURL(folder), ".protected"},
        {command.controlURL(folder), ".control"},
        {command.controlReplyURL(folder), ".control-reply"},
    };
    for (const auto& [path, suffix] : names)
        EXPECT_EQ(path, "/inbox/" + upper + suffix);
}

TEST(ChromeInbox, WritesAppearWholeAndPrivate)
{
    const test::TemporaryFolder inbox;
    // No bits are masked, so the 0600 below is the writer's own choice and not a result of the
    // environment.
    const test::UmaskScope umask(0);
    const QUuid id = QUuid::createUuid();
    const ProtectedWebpagePreparation preparation{.id = id, .createdAt = {}};
    const QByteArray sealed(100'000, 's');
    ChromeBridge::writeInboxFile(preparation.protectedURL(inbox.path()), sealed);
    // The second text is far shorter than the first 100,000 bytes, so writing over the old file
    // without truncating it would leave a tail and fail the comparison.
    ChromeBridge::writeInboxFile(preparation.protectedURL(inbox.path()), "replaced");
    EXPECT_EQ(
        readChromeInboxFile(preparation.protectedURL(inbox.path()), ChromeBridge::maximumProtectedBytes),
        "replaced");
    EXPECT_EQ(test::modeOf(preparation.protectedURL(inbox.path())), 0600u);
    // Hidden files are listed too, so a temporary file left behind by either write would show up
    // here.
    EXPECT_EQ(QDir(inbox.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{preparation.protectedURL(inbox.path()).section('/', -1)});
}

TEST(ChromeInbox, ReaderTakesOnlyARegularFileWithinItsLimit)
{
    const test::TemporaryFolder inbox;
    const auto file = [&](const char* name, qint64 size) {
        const QString path = inbox.file(name);
        makeFileOfSize(path, size);
        return path;
    };
    const QString fifo = inbox.file("pipe.control");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The target is a regular file of 10 bytes, well within the limit, so only the link itself can
    // be the reason for refusing.
    test::symlink(file("small", 10), inbox.file("link.control"));
    QDir(inbox.path()).mkdir("folder.prepare");

    namespace kind = ChromeBridge::InboxFile;
    struct Case {
        QString path;
        qint64 limit;
        QString outcome;
    };
    // The files are created while this table is built, before the loop reads any. Sizes come in
    // pairs, the limit itself and one byte more: 4 KiB for preparations, 32 KiB for controls, 64
    // MiB for images and 125 MiB for sealed captures. An empty file is read as 0 bytes, since the
    // reader judges kind and size and leaves the content to its caller.
    const Case cases[] = {
        {file("exact.prepare", 4'096), kind::preparation.readLimit, "read 4096"},
        {file("over.prepare", 4'097), kind::preparation.readLimit, kRefused},
        {file("exact.control", 32'768), kind::control.readLimit, "read 32768"},
        {file("over.control", 32'769), kind::control.readLimit, kRefused},
        {inbox.file("link.control"), kind::control.readLimit, kRefused},
        // No writer: an open that waited would never return.
        {fifo, kind::control.readLimit, kRefused},
        {inbox.file("folder.prepare"), kind::preparation.readLimit, kRefused},
        {file("exact.key", 8 * 1024 * 1024), kind::key.readLimit, "read 8388608"},
        {file("over.json", 8 * 1024 * 1024 + 1), kind::request.readLimit, kRefused},
        {file("over.receipt", 8 * 1024 * 1024 + 1), kind::receipt.readLimit, kRefused},
        {file("over.control-reply", 8 * 1024 * 1024 + 1), kind::controlReply.readLimit, kRefused},
        {file("exact.png", 67'108'864), kind::image.readLimit, "read 67108864"},
        {file("over.png", 67'108'865), kind::image.readLimit, kRefused},
        {file("exact.protected", 131'072'000), kind::sealedCapture.readLimit, "read 131072000"},
        {file("over.protected", 131'072'001), kind::sealedCapture.readLimit, kRefused},
        {file("empty.json", 0), kind::request.readLimit, "read 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readOutcome(c.path, c.limit), c.outcome) << c.path.section('/', -1).toStdString();

    // A missing file is tested apart from the table because it raises SystemError, which
    // readOutcome lets through. A caller can thus tell "not there" from "not acceptable".
    try {
        readChromeInboxFile(inbox.file("gone.control"), kind::control.readLimit);
        ADD_FAILURE() << "a missing file was read";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
}

} // namespace tessary::chrome_inbox_test
