/*
 * Checks how the key of a protected store is created in and read from the system keyring. A fake
 * keyring covers refusals and stored values of the wrong length. The other tests use a real
 * keyring session whose prompts are answered by a script. Answers are queued before the call that
 * should prompt, and whether one is left over afterwards shows if the prompt came up. The
 * collection is expected to be locked again after each use, so every read needs its own password
 * answer.
 */
#include "core/protected/ProtectedKeychain.h"
#include "core/protected/ProtectedError.h"
#include "platform/secret/SecretServiceKeyring.h"

#include "support/EventLoop.h"
#include "support/FakeKeyring.h"
#include "support/KeyringSession.h"

#include <QByteArray>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace tessary {
namespace {

const QString kPassword = QStringLiteral("protected collection password");
const QString kCollection = QStringLiteral("Tessary Protected");

// Copies the bytes, so the result stays valid after the key object is gone.
QByteArray bytesOf(const ProtectedKey& key)
{
    return QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(ProtectedKey::kSize));
}

// The failure's status and text, or none when the call succeeded or failed otherwise.
std::optional<std::pair<std::int32_t, QString>> failureOf(const std::function<void()>& call)
{
    // Only this failure type becomes a value. Other exceptions, such as a ProtectedError, pass
    // through to the caller.
    try {
        call();
    } catch (const ProtectedKeychain::Failure& failure) {
        return std::pair{failure.status(), failure.message()};
    }
    return std::nullopt;
}

const QString kMissingKeyText =
    QStringLiteral("The encryption key is unavailable. Protected files cannot be recovered "
                   "without this computer\u2019s original keyring key.");
// Expected both when the keyring itself reports unguarded and when a matching item lies in another
// collection.
const QString kUnguardedText = QStringLiteral(
    "Protected keyring access failed (-25293). No protected screenshot was captured or copied.");

TEST(ProtectedKeychainQuery, NamesTheStoreByItsUpperCaseIdInACollectionOfItsOwn)
{
    // Given in lower case on purpose, while the account attribute must come out in upper case.
    // Items are found by exact attribute values, so a change in this spelling would hide keys
    // stored earlier.
    const QUuid id = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
    const KeyringItem item = ProtectedKeychain::baseQuery(id);
    EXPECT_EQ(item.collection, kCollection);
    const QList<std::pair<QString, QString>> attributes{
        {QStringLiteral("service"), QStringLiteral("com.orlenby.Tessary.protected-v1")},
        {QStringLiteral("account"), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")}};
    EXPECT_EQ(item.attributes, attributes);
}

TEST(ProtectedKeychainFailure, EachKeyringRefusalHasItsStatusAndText)
{
    const QUuid id = QUuid::createUuid();
    struct Case {
        KeyringError::Code refusal;
        std::int32_t status;
        QString text;
    };
    const Case cases[] = {
        {KeyringError::Code::noService, -34018,
         QStringLiteral(
             "This session has no keyring service. Protected is unavailable until a Secret Service "
             "keyring such as GNOME Keyring is running.")},
        {KeyringError::Code::unguarded, -25293, kUnguardedText},
        {KeyringError::Code::failed, -25291,
         QStringLiteral(
             "Protected keyring access failed (-25291). No protected screenshot was captured or copied.")},
    };
    for (const Case& c : cases) {
        test::FakeKeyring keyring;
        keyring.failure = c.refusal;
        const KeyringPrompt prompt;
        const auto expected = std::pair{c.status, c.text};
        // Probe, create and read must report a refusal alike, so the user sees the same text
        // whichever step met it.
        EXPECT_EQ(failureOf([&] { ProtectedKeychain::probe(keyring, id); }), expected);
        EXPECT_EQ(failureOf([&] { ProtectedKeychain::createKey(keyring, id, prompt); }), expected);
        EXPECT_EQ(failureOf([&] { ProtectedKeychain::readKey(keyring, id, prompt); }), expected);
    }
}

TEST(ProtectedKeychainFailure, AStoredValueOfAnotherLengthIsAMissingKey)
{
    const QUuid id = QUuid::createUuid();
    // Half the size, one byte short and one byte over: only exactly 32 bytes may count as a key.
    for (const qsizetype length : {16, 31, 33}) {
        test::FakeKeyring keyring;
        // Put into the keyring directly, because createKey would not store a value of this length.
        keyring.put(ProtectedKeychain::baseQuery(id), {.secret = QByteArray(length, 'k')});
        const KeyringPrompt prompt;
        try {
            ProtectedKeychain::readKey(keyring, id, prompt);
            ADD_FAILURE() << length << " bytes read as a key";
        } catch (const ProtectedError& error) {
            // A value of the wrong length is a ProtectedError, while an item that is not there at
            // all is a ProtectedKeychain::Failure with a status of its own.
            EXPECT_EQ(error.code(), ProtectedError::Code::missingKey);
        }
    }
}

// Over a real GNOME Keyring, its prompts answered by the scripted prompter.
class ProtectedKeychainTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a keyring.
    void SetUp() override { ASSERT_TRUE(session.running()); }

    // The number of prompts is how many password answers the call should use up. Pass 0 when the
    // store already has its key, since nothing needs opening then.
    void createKey(const QUuid& id, int prompts = 1)
    {
        for (int i = 0; i < prompts; ++i)
            session.prompter().answerPassword(kPassword);
        const KeyringPrompt prompt;
        ProtectedKeychain::createKey(keyring, id, prompt);
        // An answer left over would mean fewer prompts than expected, and it would be taken by a
        // later prompt.
        ASSERT_FALSE(session.prompter().expecting());
    }

    // Queues exactly one answer and checks that it was used, so each call also proves that the
    // read had to prompt.
    QByteArray readKey(const QUuid& id)
    {
        session.prompter().answerPassword(kPassword);
        const KeyringPrompt prompt;
        const ProtectedKey key = ProtectedKeychain::readKey(keyring, id, prompt);
        EXPECT_FALSE(session.prompter().expecting());
        return bytesOf(key);
    }

    // Looks from outside the program with the command line tool, using the same two attributes as
    // the base query. Keep them in step, or the search finds nothing.
    test::KeyringSession::ToolResult search(const QUuid& id)
    {
        return session.secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                   QStringLiteral("service"),
                                   QStringLiteral("com.orlenby.Tessary.protected-v1"),
                                   QStringLiteral("account"), id.toString(QUuid::WithoutBraces).toUpper()});
    }

    // Declared before the keyring, so it is set up first and outlives it.
    test::KeyringSession session;
    SecretServiceKeyring keyring;
    const QUuid id = QUuid::createUuid();
};

TEST_F(ProtectedKeychainTest, CreateThenReadGivesOneItemOf32BytesBehindTheLockedCollection)
{
    createKey(id);
    // Creating the key must not leave the collection open, or other programs in the session could
    // read the secret without a prompt.
    EXPECT_EQ(session.collectionLocked(kCollection), true);
    const QByteArray key = readKey(id);
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(session.collectionLocked(kCollection), true);
    EXPECT_EQ(readKey(id), key);
    EXPECT_EQ(session.collectionLocked(kCollection), true);

    // Seen from outside without unlocking: the one item is there, its secret is not.
    const auto found = search(id);
    ASSERT_EQ(found.exitCode, 0);
    const QList<QByteArray> lines = found.output.split('\n');
    // The tool starts each item it finds with its object path in square brackets, so these lines
    // count the items.
    EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(),
                            [](const QByteArray& line) { return line.startsWith("[/"); }),
              1)
        << found.output.toStdString();
    EXPECT_TRUE(found.output.contains(id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    // Checked in two ways: neither the raw key bytes nor a line for the secret may appear while
    // the collection is locked.
    EXPECT_FALSE(found.output.contains(key));
    EXPECT_FALSE(found.output.contains("secret ="));
}

TEST_F(ProtectedKeychainTest, ASecondCreateKeepsTheFirstKeyAndStoresNeverShareOne)
{
    createKey(id);
    const QByteArray first = readKey(id);
    // No answer is queued: the existing item is found while the collection stays locked, and the
    // call leaves it as it is.
    createKey(id, 0);
    EXPECT_EQ(readKey(id), first);

    // The collection exists and is locked: adding the second store's key opens it through its prompt.
    const QUuid other = QUuid::createUuid();
    createKey(other);
    const QByteArray second = readKey(other);
    EXPECT_EQ(second.size(), 32);
    EXPECT_NE(second, first);
    // Adding the second key must not have replaced the first, though both lie in the same
    // collection.
    EXPECT_EQ(readKey(id), first);
}

TEST_F(ProtectedKeychainTest, TheSameAttributesInTheLoginCollectionAreRefusedWithoutAPrompt)
{
    // The planted secret has the right length and the right attributes, so only the collection it
    // lies in can be the reason for the refusal.
    ASSERT_EQ(session
                  .secretTool({QStringLiteral("store"), QStringLiteral("--label=planted"),
                               QStringLiteral("service"), QStringLiteral("com.orlenby.Tessary.protected-v1"),
                               QStringLiteral("account"), id.toString(QUuid::WithoutBraces).toUpper()},
                              QByteArray(32, 'p'))
                  .exitCode,
              0);
    // Any prompt would take this answer.
    session.prompter().dismissNext();
    const KeyringPrompt prompt;
    const auto expected = std::pair{std::int32_t(-25293), kUnguardedText};
    EXPECT_EQ(failureOf([&] { ProtectedKeychain::probe(keyring, id); }), expected);
    EXPECT_EQ(failureOf([&] { ProtectedKeychain::readKey(keyring, id, prompt); }), expected);
    // The queued dismissal is still waiting, which proves that neither call put up a prompt.
    EXPECT_TRUE(session.prompter().expecting());
}

TEST_F(ProtectedKeychainTest, CancelInThePromptIsACancellation)
{
    createKey(id);
    session.prompter().dismissNext();
    const KeyringPrompt prompt;
    // A dismissed prompt counts as the user's own choice, so it surfaces as a cancellation and not
    // as a keyring failure.
    EXPECT_THROW(ProtectedKeychain::readKey(keyring, id, prompt), CancelledError);
    EXPECT_FALSE(session.prompter().expecting());
    EXPECT_EQ(session.collectionLocked(kCollection), true);
    // The dismissal did no lasting harm: the next read prompts again and gets the whole key.
    EXPECT_EQ(readKey(id).size(), 32);
}

TEST_F(ProtectedKeychainTest, CancellingTheContextDismissesThePromptThatIsUp)
{
    createKey(id);
    // The long delay keeps the prompt on screen, so the read can end in time only through the
    // cancellation.
    session.prompter().setAnswerDelay(std::chrono::minutes(10));
    session.prompter().answerPassword(kPassword);
    KeyringPrompt prompt;
    // The read blocks until its prompt is settled, so it runs on another thread while this one
    // watches and cancels.
    auto reading =
        std::async(std::launch::async, [&] { return ProtectedKeychain::readKey(keyring, id, prompt); });
    ASSERT_TRUE(test::waitUntil([&] { return session.prompter().prompting(); }));
    prompt.cancel();
    // Getting the result rethrows here what the read threw on its own thread.
    EXPECT_THROW(reading.get(), CancelledError);
    EXPECT_TRUE(test::waitUntil([&] { return !session.prompter().prompting(); }));
}

TEST_F(ProtectedKeychainTest, NoItemIsAMissingKeyWithoutAPrompt)
{
    // Another store's key makes the collection; this store has none in it.
    createKey(QUuid::createUuid());
    session.prompter().dismissNext();
    const KeyringPrompt prompt;
    const auto expected = std::pair{std::int32_t(-25300), kMissingKeyText};
    // The probe tells a missing item apart without opening the collection, with the same status as
    // the read.
    EXPECT_EQ(failureOf([&] { ProtectedKeychain::probe(keyring, id); }), expected);
    EXPECT_EQ(failureOf([&] { ProtectedKeychain::readKey(keyring, id, prompt); }), expected);
    EXPECT_TRUE(session.prompter().expecting());
}

TEST_F(ProtectedKeychainTest, WithoutAKeyringDaemonProtectedSaysSo)
{
    session.stop();
    const KeyringPrompt prompt;
    const auto expected = std::pair{
        std::int32_t(-34018),
        QStringLiteral("This session has no keyring service. Protected is unavailable until a Secret "
                       "Service keyring such as GNOME Keyring is running.")};
    // Called directly and not through the fixture's helper, which would queue an answer for a
    // prompt that cannot come.
    EXPECT_EQ(failureOf([&] { ProtectedKeychain::createKey(keyring, id, prompt); }), expected);
    EXPECT_EQ(failureOf([&] { ProtectedKeychain::readKey(keyring, id, prompt); }), expected);
}

TEST_F(ProtectedKeychainTest, A16ByteSecretInTheCollectionIsAMissingKey)
{
    session.prompter().answerPassword(kPassword);
    const KeyringPrompt prompt;
    // Written through the keyring itself to get a short value into the right collection. This
    // takes one answer and the read below takes another, since the collection is locked in
    // between.
    keyring.create(ProtectedKeychain::baseQuery(id), QByteArray(16, 's'), prompt);
    session.prompter().answerPassword(kPassword);
    try {
        ProtectedKeychain::readKey(keyring, id, prompt);
        ADD_FAILURE() << "a 16-byte secret read as a key";
    } catch (const ProtectedError& error) {
        EXPECT_EQ(error.code(), ProtectedError::Code::missingKey);
    }
    // The collection is locked again even when the value read from it is rejected.
    EXPECT_EQ(session.collectionLocked(kCollection), true);
}

} // namespace
} // namespace tessary
