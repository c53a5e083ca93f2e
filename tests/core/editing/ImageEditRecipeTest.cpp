/*
 * Checks the JSON form and the comparison rules of ImageEditRecipe and the ImageAnnotation marks
 * in it. Recipes are written with toJsonText and read with fromJsonText, which gives back the same
 * numbers and texts or nothing. Because the round trips are judged with the types' own ==, a
 * separate test shows that this comparison is exact and minds the order of marks. The last tests
 * cover the kind names used in the JSON and the rectangle worked out from a mark's two points.
 */
#include "core/editing/ImageEditRecipe.h"
#include "core/editing/ImageAnnotation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <limits>

using namespace tessary;

namespace {

using Kind = ImageAnnotation::Kind;

// One mark of each kind, with ends that lie before their starts in one or both directions. The
// rectangle carries a text it has no use for, which must survive as well. The fractions are exact
// in binary, so they test the structure and not the number formatting.
ImageEditRecipe sampleRecipe()
{
    return ImageEditRecipe{
        {
            {Kind::arrow, {1.5, 2}, {-3, 4.25}, QString()},
            {Kind::rectangle, {10, 10}, {0.125, 300}, QStringLiteral("left over from the editor")},
            {Kind::text, {7, 8}, {0, 0}, QStringLiteral("Say \"hi\"\nto naïve 東京 ✓")},
            {Kind::redact, {100, 200}, {50.75, 120}, QString()},
        },
        QRectF(10, 20.5, 300, 0.25),
    };
}

} // namespace

TEST(ImageEditRecipe, EmptyRecipeWritesOnlyAnEmptyAnnotationList)
{
    const ImageEditRecipe empty;
    // Without a crop the key is left out altogether, not written as null.
    EXPECT_EQ(empty.toJsonText(), R"({"annotations":[]})");
    const auto decoded = ImageEditRecipe::fromJsonText(empty.toJsonText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, empty);
    EXPECT_FALSE(decoded->crop);
}

TEST(ImageEditRecipe, WritesKeysInFixedOrderWithPointAndRectangleArrays)
{
    // The crop is written as origin and size, not as two corners: 30.5 and 40 are its width and
    // height.
    const ImageEditRecipe recipe{{{Kind::arrow, {1.5, 2}, {-3, 4.25}, QString()}}, QRectF(10, 20, 30.5, 40)};
    EXPECT_EQ(recipe.toJsonText(),
              R"({"annotations":[{"kind":"arrow","start":[1.5,2],"end":[-3,4.25],"text":""}],)"
              R"("crop":[[10,20],[30.5,40]]})");
}

TEST(ImageEditRecipe, RoundTripsEveryKindTextAndCropExactly)
{
    const ImageEditRecipe recipe = sampleRecipe();
    const QByteArray text = recipe.toJsonText();

    // Every mark keeps its "text" key, also when empty and for kinds that do not draw it.
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    // A missing key yields an undefined value, for which isString() is false, so this catches a
    // dropped key as well as a wrong type.
    for (const QJsonValue& annotation : object.value("annotations").toArray())
        EXPECT_TRUE(annotation.toObject().value("text").isString());

    const auto decoded = ImageEditRecipe::fromJsonText(text);
    ASSERT_TRUE(decoded) << text.toStdString();
    EXPECT_EQ(*decoded, recipe);
    // Index 2 is the text mark. Its quotes and line break need escaping in JSON, and its other
    // characters need UTF-8.
    EXPECT_EQ(decoded->annotations.at(2).text, QStringLiteral("Say \"hi\"\nto naïve 東京 ✓"));

    // Shortest round-trip number formatting must not lose bits of awkward fractions.
    ImageEditRecipe awkward{{{Kind::redact, {0.1 + 0.2, 1.0 / 3.0}, {1e-300, 123456789.123456789}, {}}},
                            QRectF(-0.0, 2.5e10, 1.0 / 7.0, 9007199254740993.0)};
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so a writer that rounded to 15 digits would
    // give 0.3 and fail. The last height, 2^53 + 1, has no double of its own and is already
    // 9007199254740992 before it is written.
    const auto awkwardBack = ImageEditRecipe::fromJsonText(awkward.toJsonText());
    ASSERT_TRUE(awkwardBack);
    EXPECT_EQ(*awkwardBack, awkward);
}

TEST(ImageEditRecipe, MissingOrNullCropMeansNoCropAndUnknownKeysAreIgnored)
{
    const char* texts[] = {
        R"({"annotations":[]})",
        R"({"annotations":[],"crop":null})",
        R"({"crop":null,"annotations":[],"zoom":2})",
    };
    for (const char* text : texts) {
        const auto decoded = ImageEditRecipe::fromJsonText(QByteArray(text));
        ASSERT_TRUE(decoded) << text;
        // An explicit null and a missing key must give the same recipe, with no crop set.
        EXPECT_EQ(*decoded, ImageEditRecipe()) << text;
    }
}

TEST(ImageEditRecipe, ReadsIntegersAndDecimalsAlike)
{
    // The mark's keys are in a different order from the written one, and its unknown color key is
    // ignored. 3e1 reads as 30, 2.0 as 2 and 1E1 as 10.
    const auto decoded = ImageEditRecipe::fromJsonText(
        R"({"annotations":[{"text":"x","end":[3e1,4],"start":[1,2.0],"kind":"redact","color":"red"}],)"
        R"("crop":[[0,0.5],[10,1E1]]})");
    ASSERT_TRUE(decoded);
    const ImageEditRecipe expected{{{Kind::redact, {1, 2}, {30, 4}, QStringLiteral("x")}},
                                   QRectF(0, 0.5, 10, 10)};
    EXPECT_EQ(*decoded, expected);
}

TEST(ImageEditRecipe, UnreadableRecordsFailAsAWhole)
{
    struct Case {
        const char* why;
        const char* json;
    };
    // The reader must not skip what it cannot read: dropping a bad mark and keeping the rest would
    // show a picture without, say, one of its redactions. The row with a bad second mark checks
    // this after a good first one. A crop needs two pairs, so the flat list of four numbers is
    // refused although it holds enough values.
    const Case cases[] = {
        {"unknown kind", R"({"annotations":[{"kind":"ellipse","start":[0,0],"end":[1,1],"text":""}]})"},
        {"kind is case-sensitive",
         R"({"annotations":[{"kind":"Arrow","start":[0,0],"end":[1,1],"text":""}]})"},
        {"kind not a string", R"({"annotations":[{"kind":0,"start":[0,0],"end":[1,1],"text":""}]})"},
        {"text missing", R"({"annotations":[{"kind":"arrow","start":[0,0],"end":[1,1]}]})"},
        {"text null", R"({"annotations":[{"kind":"arrow","start":[0,0],"end":[1,1],"text":null}]})"},
        {"end missing", R"({"annotations":[{"kind":"arrow","start":[0,0],"text":""}]})"},
        {"point too short", R"({"annotations":[{"kind":"arrow","start":[0],"end":[1,1],"text":""}]})"},
        {"point too long", R"({"annotations":[{"kind":"arrow","start":[0,0,0],"end":[1,1],"text":""}]})"},
        {"point of strings", R"({"annotations":[{"kind":"arrow","start":["0","0"],"end":[1,1],"text":""}]})"},
        {"point as object",
         R"({"annotations":[{"kind":"arrow","start":{"x":0,"y":0},"end":[1,1],"text":""}]})"},
        {"second mark bad", R"({"annotations":[{"kind":"arrow","start":[0,0],"end":[1,1],"text":""},{}]})"},
        {"crop flat", R"({"annotations":[],"crop":[1,2,3,4]})"},
        {"crop without size", R"({"annotations":[],"crop":[[1,2]]})"},
        {"crop size null", R"({"annotations":[],"crop":[[1,2],null]})"},
        {"annotations missing", R"({"crop":[[1,2],[3,4]]})"},
        {"annotations null", R"({"annotations":null})"},
        {"annotations not a list", R"({"annotations":{}})"},
        {"top level is a list", R"([])"},
        {"not JSON", R"({"annotations":[)"},
        {"empty text", ""},
    };
    // The reason is printed on failure, and the loop goes on to the other rows.
    for (const Case& c : cases)
        EXPECT_FALSE(ImageEditRecipe::fromJsonText(QByteArray(c.json))) << c.why;
}

TEST(ImageEditRecipe, NonFiniteCoordinatesNeverReadBackAsOtherNumbers)
{
    // JSON has no NaN or infinity; such a recipe must become unreadable, never silently altered.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ImageEditRecipe withNaN{{{Kind::arrow, {nan, 1}, {2, 3}, {}}}, std::nullopt};
    const ImageEditRecipe withInfiniteCrop{{}, QRectF(0, 0, inf, 10)};
    // What the writer puts in place of NaN is left open; the test asks only that the reader
    // refuses it.
    EXPECT_FALSE(ImageEditRecipe::fromJsonText(withNaN.toJsonText())) << withNaN.toJsonText().toStdString();
    EXPECT_FALSE(ImageEditRecipe::fromJsonText(withInfiniteCrop.toJsonText()))
        << withInfiniteCrop.toJsonText().toStdString();
}

TEST(ImageEditRecipe, EqualityIsExactAndOrdered)
{
    const ImageAnnotation arrow{Kind::arrow, {0, 0}, {10, 10}, {}};
    const ImageAnnotation box{Kind::rectangle, {0, 0}, {10, 10}, {}};
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((ImageEditRecipe{{arrow, box}, {}}), (ImageEditRecipe{{arrow, box}, {}}));
    EXPECT_NE((ImageEditRecipe{{arrow, box}, {}}), (ImageEditRecipe{{box, arrow}, {}}));

    // QRectF and QPointF compare fuzzily; the records must not.
    EXPECT_NE((ImageEditRecipe{{}, QRectF(0, 0, 1, 1)}), (ImageEditRecipe{{}, QRectF(0, 0, 1, 1 + 1e-13)}));
    // Having no crop is a state of its own and differs from having one.
    EXPECT_NE((ImageEditRecipe{{}, QRectF(0, 0, 1, 1)}), (ImageEditRecipe{{}, std::nullopt}));
    // Qt's comparison of points takes values this close to zero as equal, so 1e-14 against 0 tells
    // an exact comparison from a fuzzy one.
    EXPECT_NE((ImageAnnotation{Kind::arrow, {0, 0}, {1e-14, 0}, {}}),
              (ImageAnnotation{Kind::arrow, {0, 0}, {0, 0}, {}}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ImageAnnotation withNaN{Kind::redact, {nan, 0}, {1, 1}, {}};
    // Both sides are the same object, so a shortcut that compares addresses first would wrongly
    // call them equal. NaN differs from itself, and the mark holding it must too.
    EXPECT_NE(withNaN, withNaN);
    EXPECT_NE((ImageEditRecipe{{}, QRectF(nan, 0, 1, 1)}), (ImageEditRecipe{{}, QRectF(nan, 0, 1, 1)}));

    // The text counts in the comparison even for an arrow, which does not draw it.
    EXPECT_NE(arrow, (ImageAnnotation{Kind::arrow, {0, 0}, {10, 10}, QStringLiteral("t")}));
    EXPECT_NE(arrow, box);
}

TEST(ImageAnnotation, KindsHaveTheirNamesAsRawValuesInOrder)
{
    const char* names[] = {"arrow", "rectangle", "text", "redact"};
    // The loop indexes allKinds by the length of names, so the sizes must agree before it starts.
    ASSERT_EQ(ImageAnnotation::allKinds.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const Kind kind = ImageAnnotation::allKinds[i];
        EXPECT_EQ(ImageAnnotation::kindRawValue(kind), QLatin1String(names[i]));
        EXPECT_EQ(ImageAnnotation::kindFromRawValue(QString::fromLatin1(names[i])), kind);
    }
    // Names match by exact case, and an empty name is no kind.
    EXPECT_FALSE(ImageAnnotation::kindFromRawValue(u"TEXT"));
    EXPECT_FALSE(ImageAnnotation::kindFromRawValue(u""));
}

TEST(ImageAnnotation, RectangleIsNormalisedWhicheverWayTheDragWent)
{
    struct Case {
        QPointF start;
        QPointF end;
    };
    // The same two corners dragged in four directions. Each must give the origin (10, 20) and the
    // size 30 × 40, from 40 − 10 and 60 − 20.
    const Case drags[] = {
        {{10, 20}, {40, 60}},
        {{40, 60}, {10, 20}},
        {{40, 20}, {10, 60}},
        {{10, 60}, {40, 20}},
    };
    for (const Case& drag : drags) {
        const QRectF rect = ImageAnnotation{Kind::rectangle, drag.start, drag.end, {}}.rect();
        EXPECT_EQ(rect.x(), 10);
        EXPECT_EQ(rect.y(), 20);
        EXPECT_EQ(rect.width(), 30);
        EXPECT_EQ(rect.height(), 40);
    }
    // A drag that never moved gives a rectangle of zero size, not a negative one.
    const QRectF point = ImageAnnotation{Kind::redact, {5.5, 5.5}, {5.5, 5.5}, {}}.rect();
    EXPECT_EQ(point.width(), 0);
    EXPECT_EQ(point.height(), 0);
}
