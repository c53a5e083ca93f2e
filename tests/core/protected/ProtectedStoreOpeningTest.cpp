/*
 * Checks the way of a store from bare folder to unlocked: prepareNewStore writes the
 * configuration, then open verifies the key against the key check, or writes that check on first
 * use, makes the folders and recovers staged records. An opening binds the store to one token, and
 * access needs that same token, not revoked. Several refusals are tested by error code together
 * with a snapshot of the root, so a refused call that left a file behind fails too.
 */
#include "ProtectedStoreFixture.h"

#include "support/ChildProcess.h"
#include "support/FileModes.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace tessary::test {
namespace {

using Code = ProtectedError::Code;

TEST_F(ProtectedStoreTest, AMissingOrEmptyRootHasNoConfigurationAndCannotBeOpened)
{
    EXPECT_EQ(ProtectedStore::loadConfiguration(root()), std::nullopt);
    QDir().mkpath(root());
    EXPECT_EQ(ProtectedStore::loadConfiguration(root()), std::nullopt);

    ProtectedStore locked(root());
    const auto token = std::make_shared<ProtectedAuthorization>();
    // Without a configuration the answer is missingKey even for a full 32-byte key and with
    // createKeyCheck true, and the root stays empty.
    EXPECT_EQ(protectedCodeOf([&] { locked.open(protectedKeyBytes(), token, true); }), Code::missingKey);
    EXPECT_FALSE(locked.isUnlocked());
    EXPECT_TRUE(snapshotBelow(root()).isEmpty());
}

TEST_F(ProtectedStoreTest, ARefusedConfigurationLeavesEveryFileAsItWas)
{
    const QByteArray valid = R"({"version":1,"tessaryID":"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7"})";
    // Pads with spaces after the opening brace, so the text stays valid JSON and only its size
    // decides. The valid text has 64 bytes, so 4,095 takes 4,031 spaces.
    const auto padded = [&](qsizetype size) {
        QByteArray text = valid;
        text.insert(1, QByteArray(size - valid.size(), ' '));
        return text;
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<Code> refusal;
    };
    const QString file = at("tessary.json");
    const std::vector<Case> cases{
        {"exactly 4,095 bytes", [&] { writeFile(file, padded(4095)); }, std::nullopt},
        {"4,096 bytes", [&] { writeFile(file, padded(4096)); }, Code::invalidStore},
        {"version 2",
         [&] { writeFile(file, R"({"version":2,"tessaryID":"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7"})"); },
         Code::invalidStore},
        {"not JSON", [&] { writeFile(file, "{\"version\":1,"); }, Code::invalidStore},
        {"a link to a valid file",
         [&] {
             // The target lies beside the root and is valid, so the refusal is for the link
             // itself.
             writeFile(folder.file("elsewhere.json"), valid);
             symlink(folder.file("elsewhere.json"), file);
         },
         Code::invalidStore},
        {"a folder", [&] { QDir().mkpath(file); }, Code::invalidStore},
        {"only a hidden file", [&] { writeFile(at(".hidden"), "x"); }, Code::invalidStore},
        {"only an Items folder", [&] { QDir().mkpath(at("Items")); }, Code::invalidStore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty root, since a file left by the one before could change
        // the outcome.
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        c.make();
        const QMap<QString, QByteArray> before = snapshotBelow(root());
        if (c.refusal) {
            EXPECT_EQ(protectedCodeOf([&] { ProtectedStore::loadConfiguration(root()); }), c.refusal);
            ProtectedStore refused(root());
            EXPECT_EQ(protectedCodeOf([&] { refused.prepareNewStore(); }), c.refusal);
            EXPECT_EQ(protectedCodeOf([&] {
                          refused.open(protectedKeyBytes(), std::make_shared<ProtectedAuthorization>(), true);
                      }),
                      c.refusal);
        } else {
            const std::optional<ProtectedConfiguration> read = ProtectedStore::loadConfiguration(root());
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(Uuid::text(read->tessaryID), "6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7");
        }
        EXPECT_EQ(snapshotBelow(root()), before);
    }
}

TEST_F(ProtectedStoreTest, SetUpMakesAPrivateRootWithOneConfigurationAndKeepsIt)
{
    // A umask of 0 strips no permission bits, so the modes 0700 and 0600 below must come from the
    // store itself.
    const UmaskScope umask(0);
    store = makeStore();
    const ProtectedConfiguration made = store->prepareNewStore();
    EXPECT_EQ(made.version, 1);
    EXPECT_EQ(modeOf(root()), 0700u);
    EXPECT_EQ(modeOf(at("tessary.json")), 0600u);
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"tessary.json"});
    EXPECT_EQ(ProtectedStore::loadConfiguration(root()), made);
    EXPECT_EQ(store->prepareNewStore(), made);
    EXPECT_EQ(store->loadOrCreateConfiguration(), made);

    // With another entry in the root, prepareNewStore no longer takes it for a new store, though
    // the configuration is valid; loadOrCreateConfiguration still returns it.
    QDir().mkpath(at("Items"));
    EXPECT_EQ(protectedCodeOf([&] { store->prepareNewStore(); }), Code::invalidStore);
    EXPECT_EQ(store->loadOrCreateConfiguration(), made);
}

TEST_F(ProtectedStoreTest, LeftoversOfAnInterruptedSetUpDoNotBlockTheNextOne)
{
    QDir().mkpath(root());
    const QString tornConfiguration = at(".tessary.json.tmp-" + Uuid::newText());
    writeFile(tornConfiguration, "{\"vers");
    // A temporary name ending in a real UUID does not count as content, so the root still reads as
    // not set up instead of invalid.
    EXPECT_EQ(ProtectedStore::loadConfiguration(root()), std::nullopt);

    store = makeStore();
    configuration = store->prepareNewStore();
    EXPECT_FALSE(QFile::exists(tornConfiguration));

    const QString tornKeyCheck = at(".key-check.sealed.tmp-" + Uuid::newText());
    writeFile(tornKeyCheck, "partial");
    // The key check has to be written here, which needs a root holding just the configuration; the
    // leftover is not counted against that and is removed.
    reopen(true);
    EXPECT_FALSE(QFile::exists(tornKeyCheck));
    EXPECT_EQ(QFileInfo(at("key-check.sealed")).size(), 61);

    // A name that only looks like a leftover is the user's and still refuses a root without configuration.
    TemporaryFolder other;
    writeFile(other.file(".tessary.json.tmp-not-a-uuid"), "x");
    EXPECT_EQ(protectedCodeOf([&] { ProtectedStore::loadConfiguration(other.path()); }), Code::invalidStore);
}

// Ends the process the moment a write passes the file size limit.
void killOnSizeLimit(int)
{
    ::raise(SIGKILL);
}

// Runs work in a child process in which no file may grow past 30 bytes, killed by the write that tries.
void killedMidWrite(const std::function<void()>& work)
{
    const int status = inChildProcess([&] {
        // A write that crosses the limit first comes up short, and the next one raises SIGXFSZ.
        // Turning that into SIGKILL ends the child with no cleanup and gives the parent one exact
        // signal to expect.
        std::signal(SIGXFSZ, killOnSizeLimit);
        // Set only in the child, so the parent's own files can still grow. 30 is below the size of
        // both files under test, such as the 61-byte key check.
        const rlimit limit{30, 30};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        work();
        return 0;
    });
    // If work finishes, the child exits normally and this fails, so a limit that was never reached
    // cannot pass unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST_F(ProtectedStoreTest, ASetUpKilledMidWriteIsDoneAgainAtTheNextOne)
{
    killedMidWrite([&] { ProtectedStore(root()).prepareNewStore(); });
    EXPECT_FALSE(QFile::exists(at("tessary.json")));
    EXPECT_EQ(ProtectedStore::loadConfiguration(root()), std::nullopt);
    store = makeStore();
    configuration = store->prepareNewStore();

    killedMidWrite([&] {
        ProtectedStore(root()).open(protectedKeyBytes(), std::make_shared<ProtectedAuthorization>(), true);
    });
    EXPECT_FALSE(QFile::exists(at("key-check.sealed")));
    reopen(true);
    EXPECT_TRUE(store->isUnlocked());
    // Hidden entries are listed too, so a temporary file left by either kill would show up as an
    // extra name.
    QStringList names = QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    EXPECT_EQ(names, QStringList({"Items", "Staging", "key-check.sealed", "tessary.json"}));
}

TEST_F(ProtectedStoreTest, TheFirstOpeningWritesTheKeyCheckAndTheFolders)
{
    setUpAndOpen();
    EXPECT_TRUE(store->isUnlocked());
    EXPECT_EQ(QFileInfo(at("key-check.sealed")).size(), 61);
    EXPECT_EQ(modeOf(at("key-check.sealed")), 0600u);
    EXPECT_TRUE(QFileInfo(at("Items")).isDir());
    EXPECT_TRUE(QFileInfo(at("Staging")).isDir());
    EXPECT_FALSE(QFileInfo::exists(at("Assets")));

    // The next unlock verifies the same key, whatever createKeyCheck says.
    restart();
    EXPECT_TRUE(store->isUnlocked());
    token = std::make_shared<ProtectedAuthorization>();
    store->open(protectedKeyBytes(), token, true);
    EXPECT_TRUE(store->isUnlocked());
}

TEST_F(ProtectedStoreTest, AWrongKeyIsRefusedAndCreatesNothing)
{
    store = makeStore();
    configuration = store->prepareNewStore();
    reopen(true);
    store->lock();
    // Removes the folders an opening makes, so that the snapshot would show them again if a wrong
    // key got that far.
    QDir(at("Items")).removeRecursively();
    QDir(at("Staging")).removeRecursively();
    const QMap<QString, QByteArray> before = snapshotBelow(root());

    for (const char seed : {2, 3}) {
        const auto wrong = std::make_shared<ProtectedAuthorization>();
        // createKeyCheck is true, yet the existing check is neither skipped nor replaced by one
        // for the new key.
        EXPECT_EQ(protectedCodeOf([&] { store->open(protectedKeyBytes(seed), wrong, true); }),
                  Code::invalidStore);
        EXPECT_FALSE(store->isUnlocked());
    }
    for (const int size : {31, 33}) {
        EXPECT_EQ(protectedCodeOf([&] {
                      store->open(QByteArray(size, 'k'), std::make_shared<ProtectedAuthorization>(), true);
                  }),
                  Code::missingKey);
    }
    EXPECT_EQ(snapshotBelow(root()), before);
}

TEST_F(ProtectedStoreTest, AMissingKeyCheckIsWrittenOnlyIntoARootThatHoldsJustTheConfiguration)
{
    store = makeStore();
    configuration = store->prepareNewStore();
    const auto first = std::make_shared<ProtectedAuthorization>();
    EXPECT_EQ(protectedCodeOf([&] { store->open(protectedKeyBytes(), first, false); }), Code::invalidStore);
    EXPECT_FALSE(QFile::exists(at("key-check.sealed")));

    // Once anything besides the configuration is there, even true does not write a check: one made
    // from whatever key was given would vouch for a key that may not open the existing items.
    QDir().mkpath(at("Items"));
    for (const bool create : {false, true}) {
        EXPECT_EQ(protectedCodeOf([&] {
                      store->open(protectedKeyBytes(), std::make_shared<ProtectedAuthorization>(), create);
                  }),
                  Code::invalidStore);
    }
    EXPECT_FALSE(QFile::exists(at("key-check.sealed")));
}

TEST_F(ProtectedStoreTest, ANewerOpeningRevokesTheEarlierTokenWhichCanNoLongerLockIt)
{
    setUpAndOpen();
    const std::shared_ptr<ProtectedAuthorization> first = token;
    reopen();
    EXPECT_EQ(protectedCodeOf([&] { first->check(); }), Code::locked);
    // lockIfCurrent acts only for the token of the latest opening; a stale one or nullptr leaves
    // the store unlocked.
    store->lockIfCurrent(first.get());
    EXPECT_TRUE(store->isUnlocked());
    EXPECT_NO_THROW(store->requireAccess(*token));
    EXPECT_EQ(protectedCodeOf([&] { store->requireAccess(*first); }), Code::locked);

    store->lockIfCurrent(nullptr);
    EXPECT_TRUE(store->isUnlocked());
    store->lockIfCurrent(token.get());
    EXPECT_FALSE(store->isUnlocked());
    EXPECT_EQ(protectedCodeOf([&] { token->check(); }), Code::locked);
}

TEST_F(ProtectedStoreTest, ARevokedOrForeignTokenHasNoAccessAndCancellationIsNotAnError)
{
    setUpAndOpen();
    const ProtectedAuthorization stranger;
    EXPECT_EQ(protectedCodeOf([&] { store->requireAccess(stranger); }), Code::locked);

    std::stop_source cancelled;
    cancelled.request_stop();
    // The token itself is still valid here, so the stop request alone ends the call, with
    // CancelledError rather than the code locked.
    EXPECT_THROW(store->requireAccess(*token, cancelled.get_token()), CancelledError);

    token->revoke();
    // Revoking does not lock the store: isUnlocked stays true while access with the token fails,
    // so isUnlocked alone does not prove access.
    EXPECT_TRUE(store->isUnlocked());
    EXPECT_EQ(protectedCodeOf([&] { store->requireAccess(*token); }), Code::locked);
    EXPECT_EQ(protectedCodeOf([&] { store->listScreenshots(*token); }), Code::locked);
}

TEST_F(ProtectedStoreTest, AFailedRecoveryLeavesTheStoreLockedAndItsTokenRevoked)
{
    setUpAndOpen();
    // A staged second version of an item that has no first one breaks the version chain.
    ProtectedBundle orphan = inlineBundle(QUuid::createUuid(), 1);
    orphan.parentRevisionID = QUuid::createUuid();
    writeSealedRecord(orphan, stagedName(orphan.metadata.id));
    store->lock();

    const auto next = std::make_shared<ProtectedAuthorization>();
    // The key matches its check, so the refusal comes from the staged record. The caller still
    // holds next, which must therefore be revoked as the store locks.
    EXPECT_EQ(protectedCodeOf([&] { store->open(protectedKeyBytes(), next, false); }), Code::invalidStore);
    EXPECT_FALSE(store->isUnlocked());
    EXPECT_EQ(protectedCodeOf([&] { next->check(); }), Code::locked);
}

} // namespace
} // namespace tessary::test
