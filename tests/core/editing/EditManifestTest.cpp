/*
 * Checks the JSON text of an EditManifest in both directions. toJsonText must give an exact byte
 * sequence, and fromJsonText must either return a whole manifest or nothing. Most tests start from
 * sampleManifest, turn its text into a QJsonObject, change one part and read the result back. This
 * way a refusal can be traced to the part that was changed.
 */
#include "core/editing/EditManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

using Kind = ImageAnnotation::Kind;

// The identifiers are upper case already, so decoded fields can be compared with them directly.
const QString kScreenshot = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kBase = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString kRevision = QStringLiteral("C9A646D3-9C61-4CB7-BFCD-EE2522C8F633");
const QString kDigest = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The fields are filled by position, so a reordering of EditManifest's members has to be followed
// here. The crop covers the whole 1280 × 720 picture.
EditManifest sampleManifest()
{
    return EditManifest{kScreenshot,
                        kBase,
                        kRevision,
                        kDigest,
                        1280,
                        720,
                        ImageEditRecipe{{{Kind::redact, {4, 5}, {60, 70}, {}}}, QRectF(0, 0, 1280, 720)}};
}

// The object comes from the real writer, so it has the keys and types the reader expects before a
// test alters it.
QJsonObject sampleObject()
{
    return QJsonDocument::fromJson(sampleManifest().toJsonText()).object();
}

QByteArray textOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(EditManifest, WritesSevenKeysInFieldOrder)
{
    // The text is compared as bytes, which fixes key order, the absence of spaces and the number
    // format: a coordinate of 4 is written as 4, not 4.0.
    EXPECT_EQ(sampleManifest().toJsonText(),
              R"({"screenshotID":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
              R"("baseRevisionID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
              R"("revisionID":"C9A646D3-9C61-4CB7-BFCD-EE2522C8F633",)"
              R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
              R"("width":1280,"height":720,)"
              R"("recipe":{"annotations":[{"kind":"redact","start":[4,5],"end":[60,70],"text":""}],)"
              R"("crop":[[0,0],[1280,720]]}})");
}

TEST(EditManifest, RoundTripsEveryField)
{
    EditManifest manifest = sampleManifest();
    manifest.width = 50000;
    manifest.height = 4'000'000'000LL; // beyond 32 bits
    const auto decoded = EditManifest::fromJsonText(manifest.toJsonText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->screenshotID, kScreenshot);
    EXPECT_EQ(decoded->baseRevisionID, kBase);
    EXPECT_EQ(decoded->revisionID, kRevision);
    EXPECT_EQ(decoded->sha256, kDigest);
    EXPECT_EQ(decoded->width, 50000);
    EXPECT_EQ(decoded->height, 4'000'000'000LL);
    EXPECT_EQ(decoded->recipe, manifest.recipe);
}

TEST(EditManifest, IdentifiersAreUpperCaseWhateverCaseTheyCameIn)
{
    EditManifest manifest = sampleManifest();
    // Writing raises the case too, not just reading, so a lower-case identifier set by a caller
    // does not reach the text.
    manifest.revisionID = kRevision.toLower();
    EXPECT_TRUE(manifest.toJsonText().contains(kRevision.toUtf8()));

    QJsonObject object = sampleObject();
    object.insert("screenshotID", kScreenshot.toLower());
    // Mixed case within one identifier is accepted and comes back in upper case.
    object.insert("baseRevisionID", QStringLiteral("7c9e6679-7425-40DE-944b-e07fc1f90ae7"));
    const auto decoded = EditManifest::fromJsonText(textOf(object));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->screenshotID, kScreenshot);
    EXPECT_EQ(decoded->baseRevisionID, kBase);
}

TEST(EditManifest, KeyOrderDoesNotMatterAndUnknownKeysAreIgnored)
{
    QJsonObject object = sampleObject();
    // The extra key must not make the manifest unreadable.
    object.insert("renderer", 2);
    // QJsonDocument writes keys sorted, which is not the written order.
    const auto decoded = EditManifest::fromJsonText(textOf(object));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->recipe, sampleManifest().recipe);
}

TEST(EditManifest, EveryKeyIsRequired)
{
    for (const char* key :
         {"screenshotID", "baseRevisionID", "revisionID", "sha256", "width", "height", "recipe"}) {
        QJsonObject object = sampleObject();
        // Removing a key that is not there does nothing, so a misspelled name in the list is
        // caught here first.
        ASSERT_TRUE(object.contains(QLatin1String(key)));
        object.remove(QLatin1String(key));
        EXPECT_FALSE(EditManifest::fromJsonText(textOf(object))) << "without " << key;
        // The key is put back holding null, which must be refused just like a missing key.
        object.insert(QLatin1String(key), QJsonValue::Null);
        EXPECT_FALSE(EditManifest::fromJsonText(textOf(object))) << key << " null";
    }
}

TEST(EditManifest, MistypedValuesMakeTheJournalUnreadable)
{
    struct Case {
        const char* key;
        QJsonValue value;
    };
    // Each row replaces one value in a valid object. A width of 12.5 is a number but not a whole
    // one, and a height of 1e300 is whole but far beyond a 64-bit integer. The last recipe is well
    // formed except for its unknown kind, so a fault inside the recipe has to fail the manifest
    // around it.
    const Case cases[] = {
        {"screenshotID", QStringLiteral("not-a-uuid")},
        {"screenshotID", QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}")},
        {"revisionID", QStringLiteral("C9A646D3C9614CB7BFCDEE2522C8F633")},
        {"baseRevisionID", 7},
        {"sha256", 12},
        {"width", QStringLiteral("1280")},
        {"width", 12.5},
        {"height", 1e300},
        {"recipe", QStringLiteral(R"({"annotations":[]})")},
        {"recipe", QJsonObject{{"annotations", QJsonArray{QJsonObject{{"kind", "blur"},
                                                                      {"start", QJsonArray{0, 0}},
                                                                      {"end", QJsonArray{1, 1}},
                                                                      {"text", ""}}}}}},
    };
    for (const Case& c : cases) {
        QJsonObject object = sampleObject();
        object.insert(QLatin1String(c.key), c.value);
        EXPECT_FALSE(EditManifest::fromJsonText(textOf(object))) << textOf(object).toStdString();
    }
    EXPECT_FALSE(EditManifest::fromJsonText("[]"));
    // Dropping the last byte removes the closing brace, so a text cut off at its end must not be
    // read in part.
    EXPECT_FALSE(EditManifest::fromJsonText(sampleManifest().toJsonText().chopped(1)));
}

TEST(EditManifest, WholeNumberDecimalsReadAsIntegers)
{
    QJsonObject object = sampleObject();
    object.insert("width", 1280.0);
    QByteArray text = textOf(object);
    // The exponent is spliced into the text because a QJsonObject keeps a number's value and not
    // its spelling. 7.2e2 is 720, so it must read as an integer.
    text.replace("\"height\":720", "\"height\":7.2e2");
    const auto decoded = EditManifest::fromJsonText(text);
    ASSERT_TRUE(decoded) << text.toStdString();
    EXPECT_EQ(decoded->width, 1280);
    EXPECT_EQ(decoded->height, 720);
}
