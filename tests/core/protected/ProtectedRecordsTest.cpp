/*
 * Checks how protected records turn into JSON and back: the screenshot item, the bundle that wraps
 * it with pixels and revision data, and the configuration. The builders at the top make one item
 * with only its required fields and one with its optionals filled, and the tests serialise these,
 * compare key sets and exact text, then read them back. Failure tests start from a valid object,
 * damage one field in a copy and expect an empty optional instead of a partly filled record. Item
 * equality and the merged list of source applications are covered here too.
 */
#include "core/protected/ProtectedBundle.h"
#include "core/protected/ProtectedConfiguration.h"
#include "core/protected/ProtectedScreenshot.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// Written in lower case on purpose: the tests expect upper case in the JSON, so the serialiser has
// to convert it and cannot simply echo this text.
const QUuid kItemID = QUuid::fromString(u"6f1c3b9a-2d4e-4f80-9a1b-c2d3e4f5a6b7");
const QUuid kAssetID = QUuid::fromString(u"0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9");
const QUuid kRevisionID = QUuid::fromString(u"11111111-2222-4333-8444-555555555555");
const QUuid kParentID = QUuid::fromString(u"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
// 2025-12-06 05:46:40.25 UTC, a quarter second past the minute so the fraction shows.
constexpr double kCreatedUnix = 1765000000.25;
constexpr double kCreatedSince2001 = kCreatedUnix - 978307200.0;

// Leaves every optional field unset, so its JSON shows which keys are written even when nothing
// optional is known.
ProtectedScreenshot minimalItem()
{
    return ProtectedScreenshot{
        .id = kItemID,
        .title = QStringLiteral("Protected screenshot"),
        .createdAt = Timestamp::fromUnixSeconds(kCreatedUnix),
        .width = 1440,
        .height = 900,
        .tags = {QStringLiteral("bank"), QStringLiteral("2025")},
        .favorite = true,
        .ocrText = QStringLiteral("Balance 1,024.00"),
        .ocrState = QStringLiteral("complete"),
    };
}

// Only the application name varies between callers. The address in here differs from the item's
// own sourceURL, so the two cannot be mistaken for each other.
AnalysisResult analysisNaming(std::optional<QString> sourceApp)
{
    return AnalysisResult{
        .title = QStringLiteral("Bank statement"),
        .summary = QStringLiteral("A monthly statement."),
        .category = ScreenshotCategory::document,
        .tags = {QStringLiteral("finance")},
        .entities = {QStringLiteral("Northwind Bank")},
        .uncertainties = {QStringLiteral("the month")},
        .fileName = QStringLiteral("statement"),
        .sourceApp = std::move(sourceApp),
        .sourceURL = QStringLiteral("https://bank.example/hidden"),
        .metadata = QList<AnalysisMetadataField>{{QStringLiteral("Account"), QStringLiteral("Checking")}},
    };
}

// Adds the seven optional fields to the minimal item. A new optional field belongs here and in the
// expected key set of the round-trip test, or its loss would go unnoticed.
ProtectedScreenshot fullItem()
{
    ProtectedScreenshot item = minimalItem();
    item.analysis = analysisNaming(QStringLiteral("Firefox"));
    item.aiProvider = QStringLiteral("OpenAI");
    item.aiModel = QStringLiteral("gpt-test");
    item.sourceURL = QStringLiteral("https://bank.example/statement");
    item.category = QStringLiteral("Document");
    item.captureSource = CaptureSource::decoded(
        CaptureSource::Kind::window,
        {SourceApplication{QStringLiteral("Firefox"), QStringLiteral("org.mozilla.firefox")}});
    item.notes = QStringLiteral("for the tax return");
    return item;
}

// Text that does not parse, or is not an object, yields an empty set, so a comparison with
// expected keys fails instead of crashing. Order is dropped.
QSet<QString> keysOf(const QByteArray& json)
{
    const QStringList keys = QJsonDocument::fromJson(json).object().keys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Serves twice: as the exact key set of a minimal item, and as the list of keys whose removal must
// each make reading fail.
const QSet<QString> kRequiredItemKeys = {"id",   "title",    "createdAt", "width",   "height",
                                         "tags", "favorite", "ocrText",   "ocrState"};

TEST(ProtectedScreenshotJson, EveryFieldRoundTripsUnderItsOwnKeyInCompactForm)
{
    const ProtectedScreenshot item = fullItem();
    const QByteArray json = item.toJsonText();

    // Nine required keys and seven optional ones make sixteen. Comparing whole sets catches an
    // unexpected extra key as well as a missing one.
    QSet<QString> expected = kRequiredItemKeys;
    expected.unite({"analysis", "aiProvider", "aiModel", "sourceURL", "category", "captureSource", "notes"});
    EXPECT_EQ(keysOf(json), expected);
    // JSON escapes line breaks inside strings, so a raw one could only come from indented output.
    // The next check relies on no fixture text holding a colon followed by a space.
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_FALSE(json.contains(": "));
    EXPECT_TRUE(json.contains(R"("id":"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7")")) << json.toStdString();
    EXPECT_EQ(objectOf(json).value("createdAt").toDouble(), kCreatedSince2001);
    // The parsed number was compared above; this pins its spelling as well, with plain decimals,
    // no exponent and the fraction kept.
    EXPECT_TRUE(json.contains("\"createdAt\":786692800.25")) << json.toStdString();
    EXPECT_EQ(objectOf(json).value("analysis").toObject().value("source_app").toString(), "Firefox");
    EXPECT_EQ(objectOf(json).value("captureSource").toObject().value("kind").toString(), "window");

    const std::optional<ProtectedScreenshot> read = ProtectedScreenshot::fromJsonText(json);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, item);
    // Checked apart from item equality so that the shift to 2001 and back is shown to lose
    // nothing: 786692800.25 must return as 1765000000.25.
    EXPECT_EQ(read->createdAt.unixSeconds, kCreatedUnix);
    // Writing the item again must give identical bytes, so reading and saving an unchanged record
    // does not alter its text.
    EXPECT_EQ(read->toJsonText(), json);
}

TEST(ProtectedScreenshotJson, AbsentOptionalsStayAbsentAndNullReadsAsAbsent)
{
    const QByteArray json = minimalItem().toJsonText();
    EXPECT_EQ(keysOf(json), kRequiredItemKeys);

    // Starts from the minimal JSON and sets each optional key to null, which has to read the same
    // as leaving the key out.
    QJsonObject object = objectOf(json);
    for (const char* key :
         {"notes", "category", "captureSource", "analysis", "aiProvider", "aiModel", "sourceURL"})
        object.insert(QLatin1String(key), QJsonValue::Null);
    // A key the reader does not know must be ignored, not refused. The key check at the end shows
    // that it is also not carried into newly written JSON.
    object.insert("laterField", QJsonObject{{"x", 1}});
    // Identifiers written by others in lower case read as the same item.
    object.insert("id", kItemID.toString(QUuid::WithoutBraces).toLower());

    const std::optional<ProtectedScreenshot> read = ProtectedScreenshot::fromJson(object);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, minimalItem());
    EXPECT_FALSE(read->notes.has_value());
    EXPECT_FALSE(read->captureSource.has_value());
    EXPECT_EQ(keysOf(read->toJsonText()), kRequiredItemKeys);
}

TEST(ProtectedScreenshotJson, AnyMalformedValueFailsTheWholeRecord)
{
    // The untouched object is proved readable first. Without that, each case below could fail for
    // a reason unrelated to its own change.
    const QJsonObject valid = fullItem().toJson();
    ASSERT_TRUE(ProtectedScreenshot::fromJson(valid));

    // The text names the case in failure output; the function applies one change to a fresh copy
    // of the valid object.
    struct Case {
        QString what;
        std::function<void(QJsonObject&)> change;
    };
    QList<Case> cases;
    for (const QString& key : kRequiredItemKeys)
        cases.append({"without " + key, [key](QJsonObject& o) { o.remove(key); }});
    // Key and value are captured by copy because the returned function runs later, in the loop.
    // The key is only a pointer, so callers must pass string literals or something else that lives
    // as long.
    const auto set = [](const char* key, QJsonValue value) {
        return [key, value](QJsonObject& o) { o.insert(QLatin1String(key), value); };
    };
    cases.append({"title a number", set("title", 5)});
    cases.append({"createdAt a text", set("createdAt", "2025-12-06T05:46:40Z")});
    // A fraction must fail the read and not be cut down to 1440.
    cases.append({"width with a fraction", set("width", 1440.5)});
    cases.append({"height a text", set("height", "900")});
    cases.append({"favorite a text", set("favorite", "true")});
    // Numbers are not converted to booleans: 1 is refused just like the text "true".
    cases.append({"favorite a number", set("favorite", 1)});
    cases.append({"a tag that is a number", set("tags", QJsonArray{"bank", 7})});
    cases.append({"tags a text", set("tags", "bank")});
    // Null means absent for optional fields only. For a required one it is an error.
    cases.append({"ocrState null", set("ocrState", QJsonValue::Null)});
    cases.append({"id not a UUID", set("id", "6f1c3b9a-2d4e-4f80-9a1b")});
    // QUuid itself parses the braced form, so refusing it takes a stricter check in the reader.
    cases.append({"id in braces", set("id", "{6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7}")});
    cases.append({"id a number", set("id", 42)});
    // From here on optional fields are damaged. Being optional excuses a missing key or null, but
    // not a value of the wrong type.
    cases.append({"notes a number", set("notes", 3)});
    cases.append({"aiModel false", set("aiModel", false)});
    cases.append({"sourceURL an object", set("sourceURL", QJsonObject{})});
    cases.append({"analysis a text", set("analysis", "Bank statement")});
    // QJsonObject hands out nested objects as copies, so the shortened analysis has to be inserted
    // again to take effect.
    cases.append({"analysis without its summary", [](QJsonObject& o) {
                      QJsonObject analysis = o.value("analysis").toObject();
                      analysis.remove("summary");
                      o.insert("analysis", analysis);
                  }});
    cases.append({"captureSource of an unknown kind",
                  set("captureSource", QJsonObject{{"kind", "screen"}, {"applications", QJsonArray{}}})});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        QJsonObject object = valid;
        c.change(object);
        EXPECT_FALSE(ProtectedScreenshot::fromJson(object).has_value());

        // The same damaged item is placed inside an otherwise valid bundle, which must fail too
        // and not load with a partial or default item.
        QJsonObject bundle = ProtectedBundle{.metadata = fullItem(), .revisionID = kRevisionID}.toJson();
        bundle.insert("metadata", object);
        EXPECT_FALSE(ProtectedBundle::fromJson(bundle).has_value());
    }
    // Neither a well-formed array nor text cut off in the middle counts as a record.
    EXPECT_FALSE(ProtectedScreenshot::fromJsonText("[1,2]"));
    EXPECT_FALSE(ProtectedScreenshot::fromJsonText(R"({"id":)"));
}

TEST(ProtectedScreenshotEquality, AbsentIsNotEmptyAndCanonicalSpellingsAreEqual)
{
    const ProtectedScreenshot item = fullItem();

    ProtectedScreenshot emptyNotes = item;
    // The optional still holds a value here, although that value is a null QString. It must differ
    // from an optional that was reset.
    emptyNotes.notes = QString();
    ProtectedScreenshot noNotes = item;
    noNotes.notes.reset();
    EXPECT_NE(emptyNotes, noNotes);

    ProtectedScreenshot composed = item;
    // The accented letter is one code point here and a plain letter plus U+0301 below. QString's
    // own comparison works on code units and would call them different, so item equality has to
    // treat the two spellings as one.
    composed.title = QString::fromUtf8("Caf\u00e9 receipt");
    composed.tags = {QString::fromUtf8("r\u00e9sum\u00e9")};
    ProtectedScreenshot decomposed = item;
    decomposed.title = QString::fromUtf8("Cafe\u0301 receipt");
    decomposed.tags = {QString::fromUtf8("re\u0301sume\u0301")};
    EXPECT_EQ(composed, decomposed);

    // Each entry alters one field, and each must be enough to make the items unequal. The title
    // differs only in the case of its first letter, and the date by one millisecond, so equality
    // folds neither case nor time.
    const std::function<void(ProtectedScreenshot&)> changes[] = {
        [](ProtectedScreenshot& i) { i.id = kAssetID; },
        [](ProtectedScreenshot& i) { i.title = "protected screenshot"; },
        [](ProtectedScreenshot& i) { i.createdAt = i.createdAt + 0.001; },
        [](ProtectedScreenshot& i) {
            // These are the original tags in reverse, so tag order counts.
            i.tags = {"2025", "bank"};
        },
        [](ProtectedScreenshot& i) { i.favorite = false; },
        [](ProtectedScreenshot& i) { i.ocrState = "failed"; },
        [](ProtectedScreenshot& i) { i.analysis->summary = "Another."; },
        [](ProtectedScreenshot& i) { i.aiModel.reset(); },
        [](ProtectedScreenshot& i) { i.category = "Receipt"; },
        [](ProtectedScreenshot& i) { i.captureSource.reset(); },
        [](ProtectedScreenshot& i) { i.sourceURL = "https://bank.example/other"; },
    };
    for (std::size_t n = 0; n < std::size(changes); ++n) {
        SCOPED_TRACE(n);
        // A fresh copy for each change keeps an earlier difference from hiding a field that
        // equality forgot to compare.
        ProtectedScreenshot changed = item;
        changes[n](changed);
        EXPECT_NE(changed, item);
    }
}

TEST(ProtectedScreenshotSources, TheRecordedApplicationsAreMergedWithTheOneTheDescriptionNames)
{
    ProtectedScreenshot item = minimalItem();
    EXPECT_TRUE(item.sourceApplications().isEmpty());

    // Without a description the list stays exactly as recorded, duplicates and order included.
    const QList<SourceApplication> recorded = {
        {"Zed", "dev.zed.Zed"}, {"Firefox", "org.mozilla.firefox"}, {"Zed", "dev.zed.Zed"}};
    item.captureSource = CaptureSource::decoded(CaptureSource::Kind::region, recorded);
    EXPECT_EQ(item.sourceApplications(), recorded);

    // The description spells the name in capitals, yet it must meet the recorded "Firefox" and
    // keep that entry's spelling and identifier. Zed, recorded twice, appears once, and Firefox
    // now comes before it.
    item.analysis = analysisNaming(QStringLiteral("FIREFOX"));
    const QList<SourceApplication> merged = {{"Firefox", "org.mozilla.firefox"}, {"Zed", "dev.zed.Zed"}};
    EXPECT_EQ(item.sourceApplications(), merged);

    // With nothing recorded to merge into, the name from the description stands alone in its own
    // spelling and without an identifier.
    item.captureSource.reset();
    EXPECT_EQ(item.sourceApplications(), (QList<SourceApplication>{{"FIREFOX", std::nullopt}}));
    item.analysis->sourceApp.reset();
    EXPECT_TRUE(item.sourceApplications().isEmpty());
}

TEST(ProtectedBundleJson, BothLayoutsRoundTripWithTheirHistory)
{
    // In this layout the pixels live outside the record under assetID, so image and thumbnail stay
    // empty but their keys are still written.
    const ProtectedBundle current{
        .metadata = fullItem(),
        .assetID = kAssetID,
        .revisionID = kRevisionID,
        .parentRevisionID = kParentID,
        .generation = 3,
    };
    const QByteArray currentJson = current.toJsonText();
    EXPECT_EQ(keysOf(currentJson), (QSet<QString>{"metadata", "image", "thumbnail", "assetID", "revisionID",
                                                  "parentRevisionID", "generation"}));
    const QJsonObject currentObject = objectOf(currentJson);
    // The fallback text is returned when the key is missing or not a string, so this tells a
    // present empty string from an absent one.
    EXPECT_EQ(currentObject.value("image").toString(QStringLiteral("not a text")), QString(""));
    EXPECT_EQ(currentObject.value("thumbnail").toString(QStringLiteral("not a text")), QString(""));
    EXPECT_EQ(currentObject.value("assetID").toString(), "0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9");
    EXPECT_EQ(currentObject.value("generation").toInteger(), 3);
    EXPECT_EQ(ProtectedBundle::fromJsonText(currentJson), current);

    // The older layout carries the pixels inside the record. The length is given as 10 because the
    // data contains a zero byte, at which a plain C string would end.
    const ProtectedBundle older{
        .metadata = minimalItem(),
        .image = QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10),
        .thumbnail = QByteArray("thumb"),
        .revisionID = kRevisionID,
    };
    const QByteArray olderJson = older.toJsonText();
    EXPECT_EQ(keysOf(olderJson),
              (QSet<QString>{"metadata", "image", "thumbnail", "revisionID", "generation"}));
    // Ten bytes make three full groups and one byte over, hence the two padding characters. The
    // slash belongs to the standard Base64 alphabet, not the URL one.
    EXPECT_EQ(objectOf(olderJson).value("image").toString(), "iVBORw0KGgoA/w==");
    EXPECT_EQ(objectOf(olderJson).value("thumbnail").toString(), "dGh1bWI=");
    EXPECT_EQ(ProtectedBundle::fromJsonText(olderJson), older);
}

TEST(ProtectedBundleJson, AMalformedFieldFailsTheWholeBundle)
{
    const QJsonObject valid = ProtectedBundle{.metadata = minimalItem(),
                                              .image = "image",
                                              .thumbnail = "th",
                                              .revisionID = kRevisionID,
                                              .parentRevisionID = kParentID,
                                              .generation = 1}
                                  .toJson();
    ASSERT_TRUE(ProtectedBundle::fromJson(valid));

    // "aW1hZ2U=" is the proper Base64 of "image", and the first four cases each spoil it in one
    // way. QByteArray's default decoding skips characters it does not know, so refusing these
    // needs strict decoding.
    const struct {
        const char* key;
        QJsonValue value;
    } cases[] = {
        {"image", "aW1hZ2U"},    // padding left out
        {"image", "aW1h=ZU="},   // padding inside
        {"image", "aW1h\nZ2U="}, // a line break
        {"image", "aW1h Z2U="},  // a space
        {"thumbnail", "dG-_"},   // the URL alphabet
        {"thumbnail", "d==="},   // three padding characters
        {"image", 12},
        {"assetID", "0A1B2C3D4E5F40618273"},
        {"assetID", 7},
        {"revisionID", QJsonValue::Null},
        {"parentRevisionID", "parent"},
        {"generation", "1"},
        {"generation", 1.5},
        {"metadata", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QJsonObject object = valid;
        object.insert(QLatin1String(c.key), c.value);
        EXPECT_FALSE(ProtectedBundle::fromJson(object).has_value());
    }
    // Image and thumbnail are required even though they may be empty; generation is required too
    // and has no default on reading.
    for (const char* key : {"metadata", "image", "thumbnail", "revisionID", "generation"}) {
        SCOPED_TRACE(key);
        QJsonObject object = valid;
        object.remove(QLatin1String(key));
        EXPECT_FALSE(ProtectedBundle::fromJson(object).has_value());
    }
    QJsonObject withoutOptionals = valid;
    withoutOptionals.remove("parentRevisionID");
    // Null reads as absent for assetID, while a null revisionID is among the failing cases above.
    withoutOptionals.insert("assetID", QJsonValue::Null);
    const std::optional<ProtectedBundle> read = ProtectedBundle::fromJson(withoutOptionals);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->assetID.has_value());
    EXPECT_FALSE(read->parentRevisionID.has_value());
}

TEST(ProtectedConfigurationJson, RoundTripsAndNeedsBothKeys)
{
    const ProtectedConfiguration configuration{.version = 1, .tessaryID = kItemID};
    const QByteArray json = configuration.toJsonText();
    // The whole text can be compared because QJsonObject keeps its keys sorted, which puts
    // tessaryID before version.
    EXPECT_EQ(json, QByteArray(R"({"tessaryID":"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7","version":1})"));
    EXPECT_EQ(ProtectedConfiguration::fromJsonText(json), configuration);
    EXPECT_EQ(ProtectedConfiguration::fromJsonText(
                  R"({"version":1,"tessaryID":"6f1c3b9a-2d4e-4f80-9a1b-c2d3e4f5a6b7","extra":true})"),
              configuration);
    // Reading leaves the version to the store, which requires 1.
    EXPECT_EQ(ProtectedConfiguration::fromJsonText(
                  R"({"version":2,"tessaryID":"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7"})")
                  ->version,
              2);
    // Covers a missing key, a version given as text, an identifier that is not a UUID or is null,
    // and text that is not complete JSON.
    for (const char* text : {R"({"tessaryID":"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7"})", R"({"version":1})",
                             R"({"version":"1","tessaryID":"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7"})",
                             R"({"version":1,"tessaryID":"store"})", R"({"version":1,"tessaryID":null})", "",
                             "{\"version\":1,"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ProtectedConfiguration::fromJsonText(text).has_value());
    }
}

} // namespace
} // namespace tessary
