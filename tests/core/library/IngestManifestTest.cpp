/*
 * Checks the JSON text in which an ingest manifest is stored, by writing manifests, editing the
 * parsed object and reading it back. Two builders supply the data: one with the required fields
 * alone, one that adds the four optional ones. Together the tests fix the key names, the date
 * format and the case of identifiers, and draw the line between what is tolerated (absent or null
 * optionals, unknown keys) and what makes the whole text unreadable (a missing required key or a
 * value of the wrong type).
 */
#include "core/library/IngestManifest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Upper case, the form in which identifiers are written and read back, so the other tests can
// compare them directly.
const QString kId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kRevision = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString kDigest = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The smallest manifest that can be read back. Tests change one field of it, so a failure points
// to that field.
IngestManifest requiredOnly()
{
    IngestManifest manifest;
    manifest.id = kId;
    manifest.revisionID = kRevision;
    manifest.relativePath = "Originals/2024/05/" + kId + ".png";
    manifest.sha256 = kDigest;
    manifest.width = 1920;
    manifest.height = 1080;
    manifest.createdAt =
        Timestamp::fromDateTime(QDateTime::fromString("2024-05-06T12:34:56.789Z", Qt::ISODateWithMs));
    return manifest;
}

// The title has characters outside ASCII and the second application lacks its identifier, so the
// round trip also covers text encoding and an absent value inside a nested object.
IngestManifest withEverything()
{
    IngestManifest manifest = requiredOnly();
    manifest.source = ImportSourceVersion{"folder:1234", "inode:98765", "1715000000.5:20481"};
    manifest.title = QStringLiteral("Quarterly report — draft “2”");
    manifest.sourceURL = QStringLiteral("https://example.com/report?q=1&lang=de");
    manifest.captureSource = CaptureSource(
        CaptureSource::Kind::window, {SourceApplication{"Terminal", QStringLiteral("org.gnome.Terminal")},
                                      SourceApplication{"Notes", std::nullopt}});
    return manifest;
}

// Text that does not parse gives an empty object, so a broken writer shows up as failed value
// checks.
QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

QByteArray textOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(IngestManifest, RoundTripsEveryFieldUnderItsKey)
{
    const IngestManifest manifest = withEverything();
    const QJsonObject object = objectOf(manifest.toJsonText());

    EXPECT_EQ(object.value("id"), QJsonValue(kId));
    EXPECT_EQ(object.value("revisionID"), QJsonValue(kRevision));
    EXPECT_EQ(object.value("relativePath"), QJsonValue("Originals/2024/05/" + kId + ".png"));
    EXPECT_EQ(object.value("sha256"), QJsonValue(kDigest));
    EXPECT_EQ(object.value("width"), QJsonValue(1920));
    EXPECT_EQ(object.value("height"), QJsonValue(1080));
    EXPECT_EQ(object.value("source"), (QJsonObject{{"folderIdentity", "folder:1234"},
                                                   {"fileIdentity", "inode:98765"},
                                                   {"version", "1715000000.5:20481"}}));
    EXPECT_EQ(object.value("title"), QJsonValue(*manifest.title));
    EXPECT_EQ(object.value("sourceURL"), QJsonValue(*manifest.sourceURL));
    EXPECT_EQ(object.value("captureSource"), manifest.captureSource->toJson());
    // Seven required and four optional keys. A key added to the format makes this fail until the
    // test covers it too.
    EXPECT_EQ(object.keys().size(), 11);

    const auto decoded = IngestManifest::fromJsonText(manifest.toJsonText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, manifest);
}

TEST(IngestManifest, DatesCountSecondsFrom2001)
{
    struct Case {
        const char* utc;
        double stored;
    };
    const Case cases[] = {
        {"2001-01-01T00:00:00.000Z", 0},
        {"2000-12-31T23:59:59.500Z", -0.5},
        {"2024-05-06T12:34:56.789Z", 1714998896.789 - 978307200}, // Unix time minus the offset
    };
    for (const Case& c : cases) {
        IngestManifest manifest = requiredOnly();
        manifest.createdAt = Timestamp::fromDateTime(QDateTime::fromString(c.utc, Qt::ISODateWithMs));
        const QJsonValue stored = objectOf(manifest.toJsonText()).value("createdAt");
        ASSERT_TRUE(stored.isDouble()) << c.utc;
        // Compared with a tolerance because the expected number comes from a subtraction of
        // doubles, which may round. The round trip below has to be exact, as two manifests are
        // compared field by field.
        EXPECT_NEAR(stored.toDouble(), c.stored, 1e-6) << c.utc;

        const auto decoded = IngestManifest::fromJsonText(manifest.toJsonText());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->createdAt, manifest.createdAt) << "the fraction survives exactly";
        EXPECT_EQ(decoded->createdAt.toDateTime().toString(Qt::ISODateWithMs), QLatin1String(c.utc));
    }

    // A whole number is a date as well.
    QJsonObject object = objectOf(requiredOnly().toJsonText());
    // 86400 seconds are one day, which gives 2 January 2001.
    object.insert("createdAt", 86400);
    const auto decoded = IngestManifest::fromJsonText(textOf(object));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->createdAt.toDateTime().toString(Qt::ISODate), "2001-01-02T00:00:00Z");
}

TEST(IngestManifest, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent)
{
    const QJsonObject written = objectOf(requiredOnly().toJsonText());
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in the
    // order of the fields.
    EXPECT_EQ(written.keys(),
              (QStringList{"createdAt", "height", "id", "relativePath", "revisionID", "sha256", "width"}));

    QJsonObject withNulls = written;
    for (const char* key : {"source", "title", "sourceURL", "captureSource"})
        withNulls.insert(QLatin1String(key), QJsonValue::Null);

    // Both forms must give the same manifest, so a reader cannot tell a null from a key left out.
    for (const QJsonObject& object : {written, withNulls}) {
        const auto decoded = IngestManifest::fromJsonText(textOf(object));
        ASSERT_TRUE(decoded) << textOf(object).toStdString();
        EXPECT_FALSE(decoded->source);
        EXPECT_FALSE(decoded->title);
        EXPECT_FALSE(decoded->sourceURL);
        EXPECT_FALSE(decoded->captureSource);
        EXPECT_EQ(*decoded, requiredOnly());
    }
}

TEST(IngestManifest, EmptyTitleStaysPresent)
{
    // A given empty title is kept as the item's title; only an absent one gets the default.
    IngestManifest manifest = requiredOnly();
    // A null QString inside an optional that is set. It must be written as a text and not as JSON
    // null, which would read back as absent.
    manifest.title = QString();
    const auto decoded = IngestManifest::fromJsonText(manifest.toJsonText());
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->title);
    EXPECT_TRUE(decoded->title->isEmpty());
}

TEST(IngestManifest, IdentifiersAreUpperCaseWhateverCaseTheyCameIn)
{
    IngestManifest manifest = requiredOnly();
    // Lower case is corrected on both ways: here when writing, and below when reading a text that
    // holds it.
    manifest.id = kId.toLower();
    EXPECT_EQ(objectOf(manifest.toJsonText()).value("id"), QJsonValue(kId));

    QJsonObject object = objectOf(requiredOnly().toJsonText());
    object.insert("revisionID", kRevision.toLower());
    const auto decoded = IngestManifest::fromJsonText(textOf(object));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->revisionID, kRevision);
}

TEST(IngestManifest, EveryRequiredKeyMustBePresent)
{
    for (const char* key : {"id", "revisionID", "relativePath", "sha256", "width", "height", "createdAt"}) {
        QJsonObject object = objectOf(withEverything().toJsonText());
        object.remove(QLatin1String(key));
        EXPECT_FALSE(IngestManifest::fromJsonText(textOf(object))) << "without " << key;
        // Null counts as missing here, unlike for the optional keys, where it is accepted.
        object.insert(QLatin1String(key), QJsonValue::Null);
        EXPECT_FALSE(IngestManifest::fromJsonText(textOf(object))) << key << " null";
    }
}

TEST(IngestManifest, MistypedValuesFailTheWholeJournal)
{
    struct Case {
        const char* key;
        QJsonValue value;
    };
    // Nothing is converted: a date as text, a width in quotes or 1920.5 is refused, and so is
    // 1e300, which no int can hold. An identifier needs its hyphens. A mistyped optional value
    // also fails the whole text instead of reading as absent, and a source must have its three
    // parts.
    const Case cases[] = {
        {"createdAt", "2024-05-06T12:34:56Z"},
        {"createdAt", QJsonArray{1}},
        {"id", "not-a-uuid"},
        {"id", "0F8FAD5BD9CB469FA16570867728950E"},
        {"revisionID", 42},
        {"relativePath", QJsonArray{"Originals"}},
        {"sha256", 0},
        {"width", "1920"},
        {"width", 1920.5},
        {"height", true},
        {"height", 1e300},
        {"source", "folder:1234"},
        {"source", QJsonObject{{"folderIdentity", "f"}, {"fileIdentity", "x"}}},
        {"source", QJsonObject{{"folderIdentity", "f"}, {"fileIdentity", "x"}, {"version", 1}}},
        {"title", 7},
        {"sourceURL", QJsonObject()},
        {"captureSource", QJsonObject{{"kind", "screen"}, {"applications", QJsonArray()}}},
        {"captureSource", "window"},
    };
    for (const Case& c : cases) {
        QJsonObject object = objectOf(requiredOnly().toJsonText());
        object.insert(QLatin1String(c.key), c.value);
        EXPECT_FALSE(IngestManifest::fromJsonText(textOf(object))) << textOf(object).toStdString();
    }
    // The text must be a complete JSON object: an array, an empty text and one without its closing
    // brace are refused.
    EXPECT_FALSE(IngestManifest::fromJsonText("[]"));
    EXPECT_FALSE(IngestManifest::fromJsonText(""));
    EXPECT_FALSE(IngestManifest::fromJsonText(requiredOnly().toJsonText().chopped(1)));
}

TEST(IngestManifest, UnknownKeysAreIgnored)
{
    QJsonObject object = objectOf(withEverything().toJsonText());
    // Added to a full manifest, so the comparison also shows that the extra key disturbs none of
    // the known fields.
    object.insert("phase", "pixelsStaged");
    const auto decoded = IngestManifest::fromJsonText(textOf(object));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, withEverything());
}
