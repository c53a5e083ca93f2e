#include "core/ai/AnalysisResult.h"
#include "platform/sqlite/SqliteConnection.h"
#include "support/TemporaryFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

AnalysisResult fullResult()
{
    return AnalysisResult{
        1,
        QStringLiteral("Build failure in CI"),
        QStringLiteral("A terminal shows a failing \"make\" run.\nLine two: ünïcödé ✓"),
        ScreenshotCategory::codeError,
        {QStringLiteral("ci"), QStringLiteral("build")},
        {QStringLiteral("GCC 12"), QStringLiteral("Ninja")},
        {QStringLiteral("exact compiler version")},
        QStringLiteral("ci-build-failure"),
        QStringLiteral("Terminal"),
        QStringLiteral("https://example.com/build/42"),
        QList<AnalysisMetadataField>{{QStringLiteral("language"), QStringLiteral("C++")},
                                     {QStringLiteral("project"), QStringLiteral("Tessary")}},
    };
}

// A stored description with only the required keys.
const char* const kMinimal = R"({"schema_version":1,"title":"T","summary":"S","category":"web_page",)"
                             R"("tags":[],"entities":[],"uncertainties":[]})";

QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

QByteArray textOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(AnalysisResult, RoundTripsEveryFieldUnderItsStoredKey)
{
    const AnalysisResult result = fullResult();
    const QJsonObject object = objectOf(result.toJsonText());

    EXPECT_EQ(object.value("schema_version"), QJsonValue(1));
    EXPECT_EQ(object.value("category"), QJsonValue("code_error"));
    EXPECT_EQ(object.value("tags"), (QJsonArray{"ci", "build"}));
    EXPECT_EQ(object.value("file_name"), QJsonValue("ci-build-failure"));
    EXPECT_EQ(object.value("source_app"), QJsonValue("Terminal"));
    EXPECT_EQ(object.value("source_url"), QJsonValue("https://example.com/build/42"));
    EXPECT_EQ(object.value("metadata"), (QJsonArray{QJsonObject{{"key", "language"}, {"value", "C++"}},
                                                    QJsonObject{{"key", "project"}, {"value", "Tessary"}}}));
    EXPECT_EQ(object.keys().size(), 11);
    EXPECT_TRUE(result.toJsonText().contains("\"schema_version\":1,")) << "written as an integer";

    const auto decoded = AnalysisResult::fromJsonText(result.toJsonText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, result);
}

TEST(AnalysisResult, AbsentOptionalsStayAbsentAndAreNeverWrittenAsNull)
{
    const QByteArray nullOptionals =
        R"({"schema_version":1,"title":"T","summary":"S","category":"web_page","tags":[],"entities":[],)"
        R"("uncertainties":[],"file_name":null,"source_app":null,"source_url":null,"metadata":null})";
    for (const QByteArray& text : {QByteArray(kMinimal), nullOptionals}) {
        const auto decoded = AnalysisResult::fromJsonText(text);
        ASSERT_TRUE(decoded) << text.toStdString();
        EXPECT_FALSE(decoded->fileName);
        EXPECT_FALSE(decoded->sourceApp);
        EXPECT_FALSE(decoded->sourceURL);
        EXPECT_FALSE(decoded->metadata);
        EXPECT_EQ(decoded->category, ScreenshotCategory::webPage);
        EXPECT_EQ(objectOf(decoded->toJsonText()), objectOf(kMinimal));
    }
}

TEST(AnalysisResult, EmptyMetadataListIsKeptAndWrittenAgain)
{
    QJsonObject object = objectOf(kMinimal);
    object.insert("metadata", QJsonArray());
    const auto decoded = AnalysisResult::fromJsonText(textOf(object));
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->metadata);
    EXPECT_TRUE(decoded->metadata->isEmpty());
    EXPECT_EQ(objectOf(decoded->toJsonText()).value("metadata"), QJsonArray());

    AnalysisResult absent = *decoded;
    absent.metadata.reset();
    EXPECT_NE(absent, *decoded);
}

TEST(AnalysisResult, UnknownKeysAreIgnoredAndOrderDoesNotMatter)
{
    const auto decoded = AnalysisResult::fromJsonText(
        R"({"uncertainties":["x"],"extra":{"nested":true},"tags":["b","a"],"category":"other","entities":[],)"
        R"("summary":"S","title":"T","schema_version":2})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->schemaVersion, 2) << "decoding does not judge the version";
    EXPECT_EQ(decoded->tags, (QStringList{"b", "a"}));
    EXPECT_EQ(decoded->uncertainties, QStringList{"x"});
}

TEST(AnalysisResult, EveryRequiredKeyMustBePresent)
{
    for (const char* key :
         {"schema_version", "title", "summary", "category", "tags", "entities", "uncertainties"}) {
        QJsonObject object = objectOf(kMinimal);
        ASSERT_TRUE(object.contains(QLatin1String(key)));
        object.remove(QLatin1String(key));
        EXPECT_FALSE(AnalysisResult::fromJsonText(textOf(object))) << "without " << key;
        object.insert(QLatin1String(key), QJsonValue::Null);
        EXPECT_FALSE(AnalysisResult::fromJsonText(textOf(object))) << key << " null";
    }
}

TEST(AnalysisResult, MistypedValuesFailTheWholeRecord)
{
    struct Case {
        const char* key;
        QJsonValue value;
    };
    const Case cases[] = {
        {"category", "Code"},
        {"category", "Web page"},
        {"category", "CODE_ERROR"},
        {"category", ""},
        {"schema_version", "1"},
        {"schema_version", 1.5},
        {"title", 3},
        {"summary", QJsonArray{"S"}},
        {"tags", QJsonArray{"ok", 2}},
        {"tags", "ci"},
        {"entities", QJsonArray{QJsonValue::Null}},
        {"uncertainties", QJsonObject()},
        {"file_name", 12},
        {"source_app", false},
        {"source_url", QJsonArray{"https://example.com"}},
        {"metadata", QJsonObject{{"key", "k"}, {"value", "v"}}},
        {"metadata", QJsonArray{QJsonObject{{"key", "k"}}}},
        {"metadata", QJsonArray{QJsonObject{{"key", "k"}, {"value", 3}}}},
        {"metadata", QJsonArray{QJsonObject{{"key", "k"}, {"value", "v"}}, "loose"}},
    };
    for (const Case& c : cases) {
        QJsonObject object = objectOf(kMinimal);
        object.insert(QLatin1String(c.key), c.value);
        EXPECT_FALSE(AnalysisResult::fromJsonText(textOf(object))) << textOf(object).toStdString();
    }
    EXPECT_FALSE(AnalysisResult::fromJsonText("[]"));
    EXPECT_FALSE(AnalysisResult::fromJsonText("not json"));
    EXPECT_FALSE(AnalysisResult::fromJsonText(""));
}

TEST(AnalysisResult, StoredTextAnswersTheLibraryJsonPaths)
{
    // The library's search reads these paths with SQLite's JSON functions.
    test::TemporaryFolder folder;
    SqliteConnection db(folder.file("analysis.sqlite"), SqliteConnection::Mode::ReadWrite);
    db.execute("CREATE TABLE revisions(aiJSON TEXT)");
    db.run("INSERT INTO revisions(aiJSON) VALUES (?)", QString::fromUtf8(fullResult().toJsonText()));

    EXPECT_EQ(db.scalarText("SELECT json_extract(aiJSON, '$.source_app') FROM revisions"), "Terminal");
    EXPECT_EQ(db.scalarText("SELECT json_extract(aiJSON, '$.file_name') FROM revisions"), "ci-build-failure");
    EXPECT_EQ(db.scalarText("SELECT json_extract(aiJSON, '$.source_url') FROM revisions"),
              "https://example.com/build/42");
    EXPECT_EQ(
        db.scalarText("SELECT group_concat(e.value, '|') FROM revisions, json_each(aiJSON, '$.entities') e"),
        "GCC 12|Ninja");
    EXPECT_EQ(db.scalarText("SELECT group_concat(json_extract(m.value, '$.key') || '=' || "
                            "json_extract(m.value, '$.value'), '|') "
                            "FROM revisions, json_each(aiJSON, '$.metadata') m"),
              "language=C++|project=Tessary");
}

TEST(ScreenshotCategory, RawValuesAndTitlesOfAllCasesInOrder)
{
    struct Case {
        ScreenshotCategory category;
        const char* raw;
        const char* title;
    };
    const Case cases[] = {
        {ScreenshotCategory::codeError, "code_error", "Code"},
        {ScreenshotCategory::document, "document", "Document"},
        {ScreenshotCategory::conversation, "conversation", "Conversation"},
        {ScreenshotCategory::webPage, "web_page", "Web page"},
        {ScreenshotCategory::chart, "chart", "Chart"},
        {ScreenshotCategory::design, "design", "Design"},
        {ScreenshotCategory::photo, "photo", "Photo"},
        {ScreenshotCategory::receipt, "receipt", "Receipt"},
        {ScreenshotCategory::other, "other", "Other"},
    };
    ASSERT_EQ(allScreenshotCategories.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allScreenshotCategories[i], c.category) << c.raw;
        EXPECT_EQ(screenshotCategoryRawValue(c.category), QLatin1String(c.raw));
        EXPECT_EQ(screenshotCategoryTitle(c.category), QLatin1String(c.title));
        EXPECT_EQ(screenshotCategoryFromRawValue(QString::fromLatin1(c.raw)), c.category);

        // Every category survives the stored JSON form.
        AnalysisResult result;
        result.category = c.category;
        const auto decoded = AnalysisResult::fromJsonText(result.toJsonText());
        ASSERT_TRUE(decoded) << c.raw;
        EXPECT_EQ(decoded->category, c.category);
    }
    for (const char* notRaw : {"Code", "Web page", "Other", "webPage", " other", ""})
        EXPECT_FALSE(screenshotCategoryFromRawValue(QString::fromLatin1(notRaw))) << notRaw;
}
