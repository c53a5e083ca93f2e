/*
 * Drives the keyring's probe, create and read against a keyring session of the test's own, whose
 * prompter answers password prompts from a script. An answer or a dismissal is queued before the
 * call that raises the prompt, because that call runs until its prompt is settled. Afterwards the
 * tests ask the prompter whether the answer was used up, and the session whether the collection is
 * locked again. A new fixture starts without the collection, so tests that need an item create it
 * first.
 */
#include "platform/secret/SecretServiceKeyring.h"

#include "support/EventLoop.h"
#include "support/KeyringSession.h"

#include <QByteArray>
#include <QUuid>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace tessary {
namespace {

const QString kCollection = QStringLiteral("Keyring Test");
const QString kPassword = QStringLiteral("collection password");

// Items differ only in their account attribute, so "A" and "B" are separate items of one
// collection. The secret-tool calls below spell out the same service and account pairs and have to
// change along with these.
KeyringItem itemFor(const QString& account)
{
    return KeyringItem{.collection = kCollection,
                       .attributes = {{QStringLiteral("service"), QStringLiteral("keyring-test")},
                                      {QStringLiteral("account"), account}},
                       .label = QStringLiteral("Keyring test item")};
}

class SecretServiceKeyringTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a keyring.
    void SetUp() override { ASSERT_TRUE(session.running()); }

    // Makes the collection with one item, answering its new-password prompt.
    void createItem(const KeyringItem& item, const QByteArray& secret)
    {
        session.prompter().answerPassword(kPassword);
        const KeyringPrompt prompt;
        keyring.create(item, secret, prompt);
        // A used-up answer proves that the prompt really came up; one left over would go to the
        // next prompt. The fatal assertion leaves only this helper, not the test that called it.
        ASSERT_FALSE(session.prompter().expecting());
    }

    // Declared before the keyring, so the session is built first and is still there when the
    // keyring is destroyed.
    test::KeyringSession session;
    SecretServiceKeyring keyring;
    const KeyringItem item = itemFor(QStringLiteral("A"));
};

TEST_F(SecretServiceKeyringTest, ProbeTellsMissingGuardedAndUnguardedItemsApart)
{
    EXPECT_EQ(keyring.probe(item), Keyring::Presence::missing);
    createItem(item, "first secret");
    // No answer is queued at this point, so the probe has to recognise the item without a password
    // prompt.
    EXPECT_EQ(keyring.probe(item), Keyring::Presence::guarded);
    EXPECT_EQ(session.collectionLocked(kCollection), true);

    // The same attributes in the login collection, which every program of the user can read.
    const KeyringItem other = itemFor(QStringLiteral("B"));
    ASSERT_EQ(session
                  .secretTool({QStringLiteral("store"), QStringLiteral("--label=planted"),
                               QStringLiteral("service"), QStringLiteral("keyring-test"),
                               QStringLiteral("account"), QStringLiteral("B")},
                              "planted")
                  .exitCode,
              0);
    // B has the same attribute names as A but lies outside the item's own collection, and this is
    // what makes it unguarded instead of missing.
    EXPECT_EQ(keyring.probe(other), Keyring::Presence::unguarded);
}

TEST_F(SecretServiceKeyringTest, ProbeLocksACollectionLeftOpen)
{
    createItem(item, "first secret");
    // Someone else's unlock of the collection (secret-tool asks the keyring, which prompts).
    session.prompter().answerPassword(kPassword);
    const auto lookup =
        session.secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                            QStringLiteral("keyring-test"), QStringLiteral("account"), QStringLiteral("A")});
    ASSERT_EQ(lookup.exitCode, 0);
    EXPECT_EQ(lookup.output, "first secret");
    // Without this the check after the probe would prove nothing, as the collection might have
    // been locked all along.
    ASSERT_EQ(session.collectionLocked(kCollection), false);

    EXPECT_EQ(keyring.probe(item), Keyring::Presence::guarded);
    EXPECT_EQ(session.collectionLocked(kCollection), true);
}

TEST_F(SecretServiceKeyringTest, ReadAsksThroughThePromptEveryTimeAndLocksAgain)
{
    createItem(item, "first secret");
    // The second round shows that the first unlock did not last: if the collection had stayed
    // open, the read would need no password and the queued answer would still be expected.
    for (int round = 0; round < 2; ++round) {
        session.prompter().answerPassword(kPassword);
        const KeyringPrompt prompt;
        EXPECT_EQ(keyring.read(item, prompt), QByteArray("first secret"));
        EXPECT_FALSE(session.prompter().expecting());
        EXPECT_EQ(session.collectionLocked(kCollection), true);
    }
}

TEST_F(SecretServiceKeyringTest, DismissingTheNewCollectionsPromptIsACancellation)
{
    session.prompter().dismissNext();
    const KeyringPrompt prompt;
    EXPECT_THROW(keyring.create(item, "secret", prompt), CancelledError);
    // A dismissed prompt leaves no item behind.
    EXPECT_EQ(keyring.probe(item), Keyring::Presence::missing);
}

TEST_F(SecretServiceKeyringTest, ACancelledPromptHandleDismissesThePromptThatIsUp)
{
    createItem(item, "first secret");
    // The delay keeps the prompt on screen far longer than the test takes, so the cancellation is
    // what ends the read, not the password.
    session.prompter().setAnswerDelay(std::chrono::minutes(10));
    session.prompter().answerPassword(kPassword);
    KeyringPrompt prompt;
    // The read blocks on its prompt and so needs a thread of its own. The prompt handle is
    // declared before the future, whose destructor waits for the read, so the handle outlives its
    // use even if an assertion leaves the test early.
    auto reading = std::async(std::launch::async, [&] { return keyring.read(item, prompt); });
    ASSERT_TRUE(test::waitUntil([&] { return session.prompter().prompting(); }));
    prompt.cancel();
    EXPECT_THROW(reading.get(), CancelledError);
    // The read may end before the prompter has taken its window down, so this waits instead of
    // looking once.
    EXPECT_TRUE(test::waitUntil([&] { return !session.prompter().prompting(); }));
}

TEST_F(SecretServiceKeyringTest, WithoutAKeyringServiceEveryCallSaysSo)
{
    session.stop();
    const KeyringPrompt prompt;
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { keyring.probe(item); }, [&] { keyring.create(item, "secret", prompt); },
             [&] { keyring.read(item, prompt); }}) {
        try {
            call();
            // Reached only if the call returned. The failure is not fatal, so the remaining calls
            // are still tried.
            ADD_FAILURE() << "no error without a keyring";
        } catch (const KeyringError& error) {
            EXPECT_EQ(error.code(), KeyringError::Code::noService);
        }
    }
}

} // namespace
} // namespace tessary
