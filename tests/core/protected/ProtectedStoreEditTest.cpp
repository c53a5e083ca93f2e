/*
 * Checks what the store's edit calls leave on disk: length limits, recognized text, analysis
 * results and the chain of versions. The fixture writes one item through the store and keeps it in
 * memory as the starting point; the tests edit it by id and read the record back with loadBundle.
 * Where an edit must fail, a snapshot of the root taken before is compared with one taken after.
 */
#include "ProtectedStoreFixture.h"

#include "core/ai/AnalysisError.h"
#include "core/ai/AnalysisResult.h"

namespace tessary::test {
namespace {

using Code = ProtectedError::Code;

AnalysisResult describedReport()
{
    AnalysisResult result;
    result.title = "Invoice from ACME";
    result.summary = "An invoice.";
    result.category = ScreenshotCategory::receipt;
    result.tags = {"invoice", "acme"};
    return result;
}

class ProtectedStoreEdit : public ProtectedStoreTest {
protected:
    void SetUp() override
    {
        setUpAndOpen();
        item = inlineBundle(QUuid::createUuid());
        item.metadata.category = "Document";
        item.metadata.notes = "kept";
        item.metadata.sourceURL = "https://example.com/page";
        store->writeBundle(item, *token);
    }

    ProtectedScreenshot current() { return store->loadBundle(item.metadata.id, *token).metadata; }

    // A category or notes of nullopt keeps the stored value, while a present but empty string
    // clears it. Favorite is always passed as true.
    void details(const QString& title, const QStringList& tags,
                 std::optional<QString> category = std::nullopt, std::optional<QString> notes = std::nullopt)
    {
        store->updateDetails(item.metadata.id, title, tags, true, category, notes, *token);
    }

    ProtectedBundle item;
};

TEST_F(ProtectedStoreEdit, DetailsAreCutInUserPerceivedCharactersAndTagsTrimmed)
{
    // "é" as e and a combining accent is one character of two code units.
    const QString accented = QString("e\u0301").repeated(301);
    // Of the five tags two survive: trimming also covers Unicode spaces such as U+2003, tags left
    // empty are dropped, and the repeated word is not merged.
    details(accented, {"  word ", "", "   ", "\u2003word\n", "\u3000\t"});
    // 602 code units become 600. A cut that counted code units would stop at 300 and keep only 150
    // characters.
    EXPECT_EQ(current().title, QString("e\u0301").repeated(300));
    EXPECT_EQ(current().tags, QStringList({"word", "word"}));
    EXPECT_TRUE(current().favorite);
    EXPECT_EQ(current().category, "Document");
    EXPECT_EQ(current().notes, "kept");

    QStringList many;
    for (int i = 0; i < 60; ++i)
        many.append("tag" + QString::number(i));
    // The 250-character tag comes 61st and falls past the limit of 50. QString() fills the
    // optional with a null string, so the category is cleared, not kept. The title is not trimmed.
    details("   ", many + QStringList{" " + QString("x").repeated(250) + " "}, QString(), "");
    EXPECT_EQ(current().title, "   ");
    EXPECT_EQ(current().tags, many.first(50));
    EXPECT_EQ(current().category, "");
    EXPECT_EQ(current().notes, "");

    details("t", {QString("y").repeated(250)}, QString("c").repeated(150), QString("n").repeated(10'000));
    EXPECT_EQ(current().tags, QStringList{QString("y").repeated(200)});
    EXPECT_EQ(current().category, QString("c").repeated(100));
    EXPECT_EQ(current().notes, QString("n").repeated(10'000));
}

TEST_F(ProtectedStoreEdit, RecognizedTextIsCutOrClearedWithItsState)
{
    store->saveRecognizedText(item.metadata.id, QString("r").repeated(600'000), false, *token);
    EXPECT_EQ(current().ocrText, QString("r").repeated(500'000));
    EXPECT_EQ(current().ocrState, "complete");
    // With true as the third argument the given text is dropped and the earlier text is cleared
    // too.
    store->saveRecognizedText(item.metadata.id, "ignored", true, *token);
    EXPECT_EQ(current().ocrText, "");
    EXPECT_EQ(current().ocrState, "failed");
}

TEST_F(ProtectedStoreEdit, AnAnalysisChangesTheUsersFieldsOnlyWhenAsked)
{
    store->saveAnalysis(item.metadata.id, describedReport(), "Local", QString("m").repeated(400), *token,
                        false);
    ProtectedScreenshot after = current();
    EXPECT_EQ(after.analysis, describedReport());
    EXPECT_EQ(after.aiProvider, "Local");
    EXPECT_EQ(after.aiModel, QString("m").repeated(300));
    EXPECT_EQ(after.title, item.metadata.title);
    EXPECT_EQ(after.tags, item.metadata.tags);
    EXPECT_EQ(after.category, "Document");

    store->saveAnalysis(item.metadata.id, describedReport(), "Local", "model", *token, true);
    after = current();
    EXPECT_EQ(after.title, "Invoice from ACME");
    EXPECT_EQ(after.tags, QStringList({"invoice", "acme"}));
    EXPECT_EQ(after.category, "Receipt");
    // The report names no address, so the item keeps its own; the next report has one and replaces
    // it.
    EXPECT_EQ(after.sourceURL, "https://example.com/page");

    AnalysisResult withAddress = describedReport();
    withAddress.sourceURL = "https://acme.example/invoice";
    store->saveAnalysis(item.metadata.id, withAddress, "Local", "model", *token, true);
    EXPECT_EQ(current().sourceURL, "https://acme.example/invoice");

    // Even with the last argument true, a report with schema version 2 must throw before any file
    // below the root changes.
    const QMap<QString, QByteArray> before = snapshotBelow(root());
    AnalysisResult invalid = describedReport();
    invalid.schemaVersion = 2;
    EXPECT_THROW(store->saveAnalysis(item.metadata.id, invalid, "Local", "model", *token, true),
                 AnalysisError);
    EXPECT_EQ(snapshotBelow(root()), before);
}

TEST_F(ProtectedStoreEdit, EachEditIsOneGenerationOnFromTheVersionItRead)
{
    ProtectedBundle atFour = item;
    atFour.generation = 4;
    atFour.revisionID = QUuid::createUuid();
    atFour.parentRevisionID = QUuid::createUuid();
    // Written past the commit, so the next edit can reach 5 only by reading generation 4 from
    // disk, not by counting on from the version the store wrote itself.
    writeSealedRecord(atFour, itemName(item.metadata.id));

    details("First", {});
    const ProtectedBundle five = store->loadBundle(item.metadata.id, *token);
    EXPECT_EQ(five.generation, 5);
    EXPECT_EQ(five.parentRevisionID, atFour.revisionID);
    EXPECT_NE(five.revisionID, atFour.revisionID);
    store->saveRecognizedText(item.metadata.id, "text", false, *token);
    const ProtectedBundle six = store->loadBundle(item.metadata.id, *token);
    EXPECT_EQ(six.generation, 6);
    EXPECT_EQ(six.parentRevisionID, five.revisionID);
    EXPECT_EQ(six.metadata.title, "First");
    EXPECT_EQ(six.image, item.image);
    EXPECT_EQ(six.assetID, item.assetID);
}

TEST_F(ProtectedStoreEdit, EditingADamagedOrMissingRecordChangesNoFile)
{
    ProtectedBundle damaged = item;
    // The record is still sealed with the right key and label, so it is the zero width inside that
    // gets it refused.
    damaged.metadata.width = 0;
    writeSealedRecord(damaged, itemName(item.metadata.id));
    const QMap<QString, QByteArray> before = snapshotBelow(root());
    const QUuid id = item.metadata.id;
    const std::vector<std::function<void()>> edits{
        [&] { details("x", {"y"}, "c", "n"); },
        [&] { store->saveRecognizedText(id, "text", false, *token); },
        [&] { store->saveAnalysis(id, describedReport(), "p", "m", *token, true); },
    };
    for (const auto& edit : edits)
        EXPECT_EQ(protectedCodeOf(edit), Code::invalidStore);
    // An unknown id has no file to read, which surfaces as SystemError, not as a ProtectedError
    // code.
    EXPECT_THROW(store->saveRecognizedText(QUuid::createUuid(), "text", false, *token), SystemError);
    EXPECT_EQ(snapshotBelow(root()), before);

    token->revoke();
    // The record is still damaged, so locked instead of invalidStore shows that the token is
    // checked before the record is judged.
    EXPECT_EQ(protectedCodeOf([&] { store->saveRecognizedText(id, "text", false, *token); }), Code::locked);
}

} // namespace
} // namespace tessary::test
