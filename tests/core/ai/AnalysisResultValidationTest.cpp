#include "core/ai/AnalysisError.h"
#include "core/ai/AnalysisResult.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tessary;

namespace {

AnalysisResult validResult()
{
    return AnalysisResult{
        .schemaVersion = 1,
        .title = QStringLiteral("Failing build"),
        .summary = QStringLiteral("A terminal shows a failing build."),
        .category = ScreenshotCategory::codeError,
        .tags = {QStringLiteral("build")},
        .entities = {QStringLiteral("GCC")},
        .uncertainties = {},
        .fileName = QStringLiteral("failing-build"),
        .sourceApp = QStringLiteral("Terminal"),
        .sourceURL = QStringLiteral("https://example.com/ci/42"),
        .metadata = QList<AnalysisMetadataField>{{QStringLiteral("language"), QStringLiteral("C++")}},
    };
}

QString repeated(const QString& piece, qsizetype count)
{
    return piece.repeated(count);
}

QStringList texts(qsizetype count)
{
    QStringList list;
    for (qsizetype i = 0; i < count; ++i)
        list.append(QStringLiteral("item %1").arg(i));
    return list;
}

QList<AnalysisMetadataField> fields(qsizetype count)
{
    QList<AnalysisMetadataField> list;
    for (qsizetype i = 0; i < count; ++i)
        list.append({QStringLiteral("key %1").arg(i), QStringLiteral("value")});
    return list;
}

// A woman technologist: four code points, seven UTF-16 units, one character.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");

struct Case {
    const char* name;
    std::function<void(AnalysisResult&)> change;
    bool passes;
};

const Case kCases[] = {
    {"the valid result", [](AnalysisResult&) {}, true},
    {"schema version 2", [](AnalysisResult& r) { r.schemaVersion = 2; }, false},
    {"schema version 0", [](AnalysisResult& r) { r.schemaVersion = 0; }, false},
    {"title of 120", [](AnalysisResult& r) { r.title = repeated(QStringLiteral("t"), 120); }, true},
    {"title of 121", [](AnalysisResult& r) { r.title = repeated(QStringLiteral("t"), 121); }, false},
    {"title of 120 emoji", [](AnalysisResult& r) { r.title = repeated(kEmoji, 120); }, true},
    {"title of 121 emoji", [](AnalysisResult& r) { r.title = repeated(kEmoji, 121); }, false},
    {"empty title", [](AnalysisResult& r) { r.title.clear(); }, false},
    {"title of spaces", [](AnalysisResult& r) { r.title = QStringLiteral("   "); }, false},
    {"title of a line break and a tab", [](AnalysisResult& r) { r.title = QStringLiteral("\n\t"); }, false},
    // Limits count the text as written, spaces included.
    {"padded title of 121",
     [](AnalysisResult& r) { r.title = u' ' + repeated(QStringLiteral("t"), 119) + u' '; }, false},
    {"summary of 1200", [](AnalysisResult& r) { r.summary = repeated(QStringLiteral("s"), 1200); }, true},
    {"summary of 1201", [](AnalysisResult& r) { r.summary = repeated(QStringLiteral("s"), 1201); }, false},
    {"blank summary", [](AnalysisResult& r) { r.summary = QStringLiteral(" \n "); }, false},
    {"12 tags", [](AnalysisResult& r) { r.tags = texts(12); }, true},
    {"13 tags", [](AnalysisResult& r) { r.tags = texts(13); }, false},
    {"20 entities", [](AnalysisResult& r) { r.entities = texts(20); }, true},
    {"21 entities", [](AnalysisResult& r) { r.entities = texts(21); }, false},
    {"10 uncertainties", [](AnalysisResult& r) { r.uncertainties = texts(10); }, true},
    {"11 uncertainties", [](AnalysisResult& r) { r.uncertainties = texts(11); }, false},
    {"a tag of one space", [](AnalysisResult& r) { r.tags = {QStringLiteral(" ")}; }, true},
    {"an empty tag",
     [](AnalysisResult& r) {
         r.tags = {QStringLiteral("a"), QString()};
     },
     false},
    {"an empty uncertainty", [](AnalysisResult& r) { r.uncertainties = {QString()}; }, false},
    {"an entity of 200", [](AnalysisResult& r) { r.entities = {repeated(QStringLiteral("e"), 200)}; }, true},
    {"an entity of 201", [](AnalysisResult& r) { r.entities = {repeated(QStringLiteral("e"), 201)}; }, false},
    {"no file name", [](AnalysisResult& r) { r.fileName.reset(); }, true},
    {"an empty file name", [](AnalysisResult& r) { r.fileName = QString(); }, false},
    {"a file name of 180", [](AnalysisResult& r) { r.fileName = repeated(QStringLiteral("f"), 180); }, true},
    {"a file name of 181", [](AnalysisResult& r) { r.fileName = repeated(QStringLiteral("f"), 181); }, false},
    {"a blank source app", [](AnalysisResult& r) { r.sourceApp = QStringLiteral("  "); }, false},
    {"a source app of 201", [](AnalysisResult& r) { r.sourceApp = repeated(QStringLiteral("a"), 201); },
     false},
    {"no metadata", [](AnalysisResult& r) { r.metadata.reset(); }, true},
    {"20 metadata fields", [](AnalysisResult& r) { r.metadata = fields(20); }, true},
    {"21 metadata fields", [](AnalysisResult& r) { r.metadata = fields(21); }, false},
    {"keys that differ in case and a space",
     [](AnalysisResult& r) {
         r.metadata = QList<AnalysisMetadataField>{{QStringLiteral("Lang"), QStringLiteral("en")},
                                                   {QStringLiteral(" lang"), QStringLiteral("de")}};
     },
     false},
    {"two different keys",
     [](AnalysisResult& r) {
         r.metadata = QList<AnalysisMetadataField>{{QStringLiteral("Lang"), QStringLiteral("en")},
                                                   {QStringLiteral("project"), QStringLiteral("x")}};
     },
     true},
    // Unicode's own lower case: a capital dotted I is not folded to a Turkish dotless i or the like.
    {"keys of dotted capital and small i",
     [](AnalysisResult& r) {
         r.metadata = QList<AnalysisMetadataField>{{QString::fromUtf8("\xC4\xB0"), QStringLiteral("a")},
                                                   {QStringLiteral("i"), QStringLiteral("b")}};
     },
     true},
    {"a blank key",
     [](AnalysisResult& r) {
         r.metadata = QList<AnalysisMetadataField>{{QStringLiteral(" "), QStringLiteral("v")}};
     },
     false},
    {"a key of 81",
     [](AnalysisResult& r) {
         r.metadata = QList<AnalysisMetadataField>{{repeated(QStringLiteral("k"), 81), QStringLiteral("v")}};
     },
     false},
    {"a blank value",
     [](AnalysisResult& r) {
         r.metadata = QList<AnalysisMetadataField>{{QStringLiteral("k"), QStringLiteral("\t")}};
     },
     false},
    {"a value of 1001",
     [](AnalysisResult& r) {
         r.metadata =
             QList<AnalysisMetadataField>{{QStringLiteral("k"), repeated(QStringLiteral("v"), 1001)}};
     },
     false},
    {"no source URL", [](AnalysisResult& r) { r.sourceURL.reset(); }, true},
    {"a capital scheme with port, path, query and fragment",
     [](AnalysisResult& r) { r.sourceURL = QStringLiteral("HTTPS://Example.com:8443/a/b?q=1#top"); }, true},
    {"an http URL", [](AnalysisResult& r) { r.sourceURL = QStringLiteral("http://example.com"); }, true},
    {"an ftp URL", [](AnalysisResult& r) { r.sourceURL = QStringLiteral("ftp://example.com/file"); }, false},
    {"an empty host", [](AnalysisResult& r) { r.sourceURL = QStringLiteral("https:///path"); }, false},
    {"a user name", [](AnalysisResult& r) { r.sourceURL = QStringLiteral("https://me@example.com/"); },
     false},
    {"a user and password",
     [](AnalysisResult& r) { r.sourceURL = QStringLiteral("https://me:secret@example.com/"); }, false},
    {"a mailto address", [](AnalysisResult& r) { r.sourceURL = QStringLiteral("mailto:me@example.com"); },
     false},
    {"no scheme", [](AnalysisResult& r) { r.sourceURL = QStringLiteral("//example.com/a"); }, false},
    {"a space in the URL", [](AnalysisResult& r) { r.sourceURL = QStringLiteral("https://example.com/a b"); },
     false},
    {"a URL of 2049",
     [](AnalysisResult& r) {
         r.sourceURL = QStringLiteral("https://example.com/") + repeated(QStringLiteral("p"), 2049 - 20);
     },
     false},
    {"a URL of 2048",
     [](AnalysisResult& r) {
         r.sourceURL = QStringLiteral("https://example.com/") + repeated(QStringLiteral("p"), 2048 - 20);
     },
     true},
};

} // namespace

TEST(AnalysisResultValidation, EachLimitAdmitsItsBoundAndRefusesOneMore)
{
    for (const Case& item : kCases) {
        SCOPED_TRACE(item.name);
        AnalysisResult result = validResult();
        item.change(result);
        if (item.passes) {
            EXPECT_EQ(result.validated(), result);
        } else {
            try {
                result.validated();
                ADD_FAILURE() << "passed";
            } catch (const AnalysisError& error) {
                EXPECT_EQ(error.code(), AnalysisErrorCode::invalidResult);
            }
        }
    }
}

TEST(AnalysisResultValidation, APassingResultComesBackAsItCameWithItsSpaces)
{
    AnalysisResult result = validResult();
    result.title = QStringLiteral("  Padded title \n");
    result.tags = {QStringLiteral(" spaced "), QStringLiteral("Mixed Case")};
    result.metadata = QList<AnalysisMetadataField>{{QStringLiteral(" Key "), QStringLiteral(" value ")}};

    const AnalysisResult checked = result.validated();

    EXPECT_EQ(checked, result);
    EXPECT_EQ(checked.title, QStringLiteral("  Padded title \n"));
    EXPECT_EQ(checked.metadata->first().key, QStringLiteral(" Key "));
}

TEST(AnalysisResultValidation, TheRefusalHasAMessageForTheUser)
{
    AnalysisResult result = validResult();
    result.schemaVersion = 2;
    try {
        result.validated();
        FAIL() << "passed";
    } catch (const AnalysisError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("The service did not return a valid screenshot description."));
    }
}
