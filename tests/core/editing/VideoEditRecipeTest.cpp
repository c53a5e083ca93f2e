/*
 * Checks the data behind a video edit: the recipe with its trim, cuts and crop, the manifest that
 * stores a recipe beside its identifiers, and the error type. Two methods interpret a recipe,
 * keptSegments for time and validatedCrop for the picture, and both throw VideoEditError on bad
 * values. The helpers catch that error and return its code, so one table can list results and
 * refusals together. The JSON tests write a value, compare the exact text and read it back, then
 * break one field at a time to see it refused.
 */
#include "core/editing/VideoEditRecipe.h"
#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditManifest.h"
#include "support/QtPrinting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <variant>

using namespace tessary;

namespace {

using Code = VideoEditError::Code;
using Spans = QList<VideoTimeSpan>;

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kEndless = std::numeric_limits<double>::infinity();

// The kept spans, or the error's case.
std::variant<Spans, Code> kept(const VideoEditRecipe& recipe, double duration)
{
    // Only VideoEditError becomes a value; another exception would pass through and fail the test.
    try {
        return recipe.keptSegments(duration);
    } catch (const VideoEditError& error) {
        return error.code();
    }
}

std::variant<QRect, Code> cropped(std::optional<QRectF> crop, QSizeF frame)
{
    try {
        // The times are fixed, so a refusal can only concern the crop.
        return VideoEditRecipe{.start = 0, .end = 1, .cuts = {}, .crop = crop}.validatedCrop(frame);
    } catch (const VideoEditError& error) {
        return error.code();
    }
}

} // namespace

TEST(VideoEditRecipe, keptSegmentsFollowTheTrimAndMergeTheCuts)
{
    struct Case {
        const char* name;
        VideoEditRecipe recipe;
        // The movie's length, against which trim and cuts are judged. In the infinite case it is
        // infinite as well, so comparing the end with the duration cannot reject it and finiteness
        // needs its own check.
        double duration;
        std::variant<Spans, Code> expected;
    };
    // Cuts are checked against the movie first, then clamped to the trim, merged and subtracted.
    // That order is why a cut from 8 to 12 fails a 10 s movie although the trim ends at 5. The
    // 0.05 s minimum applies to the total left: 0.02 s is refused, while 0.2 + 0.29 + 0.01 passes
    // and keeps its 0.01 s piece. An end accepted through the millisecond's tolerance is returned
    // as given, not pulled back to 10.
    const Case cases[] = {
        {"the end may pass the duration by a millisecond", {0, 10.0005, {}, {}}, 10, Spans{{0, 10.0005}}},
        {"but not by more", {0, 10.002, {}, {}}, 10, Code::invalidTimeRange},
        {"a negative start", {-0.1, 5, {}, {}}, 10, Code::invalidTimeRange},
        {"less than 0.05 s apart", {1, 1.04, {}, {}}, 10, Code::invalidTimeRange},
        {"exactly 0.05 s apart", {1, 1.05, {}, {}}, 10, Spans{{1, 1.05}}},
        // 2.05 − 2 is just below 0.05 in binary floating point, and no tolerance is added.
        {"0.05 s apart only on paper", {2, 2.05, {}, {}}, 10, Code::invalidTimeRange},
        {"an unknown duration", {0, 1, {}, {}}, kNotANumber, Code::invalidTimeRange},
        {"an infinite end", {0, kEndless, {}, {}}, kEndless, Code::invalidTimeRange},
        {"overlapping cuts in any order merge",
         {1, 9, {{3, 4}, {2.5, 3.5}}, {}},
         10,
         Spans{{1, 2.5}, {4, 9}}},
        {"touching cuts merge", {0, 10, {{2, 3}, {3, 4}}, {}}, 10, Spans{{0, 2}, {4, 10}}},
        {"a cut touching the trim from outside is skipped", {1, 5, {{0, 1}}, {}}, 10, Spans{{1, 5}}},
        {"cuts are clamped to the trim", {1, 5, {{0, 2}, {4, 8}}, {}}, 10, Spans{{2, 4}}},
        {"a cut past the movie fails even outside the trim",
         {0, 5, {{8, 12}}, {}},
         10,
         Code::invalidTimeRange},
        {"an empty cut", {0, 10, {{5, 5}}, {}}, 10, Code::invalidTimeRange},
        {"a reversed cut", {0, 10, {{6, 5}}, {}}, 10, Code::invalidTimeRange},
        {"a cut with a NaN end", {0, 10, {{5, kNotANumber}}, {}}, 10, Code::invalidTimeRange},
        {"too little left", {0, 1, {{0, 0.98}}, {}}, 10, Code::emptyVideo},
        {"nothing left", {0, 1, {{0, 1}}, {}}, 10, Code::emptyVideo},
        {"a short span counts towards the total",
         {0, 1, {{0.2, 0.21}, {0.5, 0.99}}, {}},
         10,
         Spans{{0, 0.2}, {0.21, 0.5}, {0.99, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kept(c.recipe, c.duration), c.expected) << c.name;
}

TEST(VideoEditRecipe, equalStartsGiveTheSameSpansWhateverTheirOrder)
{
    // Two cuts start at 2 and end at 3 and 6. Merging has to keep the later end; taking the end of
    // the last cut seen would bring 3 to 6 back for one of the two orders.
    const VideoEditRecipe a{0, 10, {{2, 3}, {2, 6}, {1, 1.5}}, {}};
    const VideoEditRecipe b{0, 10, {{2, 6}, {1, 1.5}, {2, 3}}, {}};
    EXPECT_EQ(a.keptSegments(10), (Spans{{0, 1}, {1.5, 2}, {6, 10}}));
    EXPECT_EQ(b.keptSegments(10), a.keptSegments(10));
    // Sorting is stable and leaves the recipe's own list alone.
    EXPECT_EQ(VideoEditRecipe::sortCuts(b.cuts), (Spans{{1, 1.5}, {2, 6}, {2, 3}}));
    // sortCuts returns a sorted copy, so the order the recipe was given in survives for saving and
    // comparing.
    EXPECT_EQ(b.cuts.first(), (VideoTimeSpan{2, 6}));
}

TEST(VideoEditRecipe, theCropIsRoundedInwardsToEvenWholePixels)
{
    const QSizeF hd(1920, 1080);
    struct Case {
        const char* name;
        std::optional<QRectF> crop;
        QSizeF frame;
        std::variant<QRect, Code> expected;
    };
    // Edges move inwards to whole pixels, then the size drops to even numbers; the origin may stay
    // odd. For the fractional crop, x 10.2 to 111.1 becomes 11 to 111, which is 100 wide, and y
    // 10.7 to 61.7 becomes 11 to 61, which is 50 high. The crop from 0.5 to 2.7 shrinks to 1 to 2,
    // a single pixel, and is refused although 2.2 was wide enough as given.
    const Case cases[] = {
        {"no crop keeps the frame", std::nullopt, hd, QRect(0, 0, 1920, 1080)},
        {"no crop on an odd frame", std::nullopt, QSizeF(1921, 1081), QRect(0, 0, 1920, 1080)},
        {"a fractional crop", QRectF(10.2, 10.7, 100.9, 51), hd, QRect(11, 11, 100, 50)},
        {"a negative size is turned round", QRectF(100, 100, -50, -50), hd, QRect(50, 50, 50, 50)},
        {"edges may touch the frame's", QRectF(1820, 980, 100, 100), hd, QRect(1820, 980, 100, 100)},
        {"partly outside", QRectF(1900, 0, 40, 40), hd, Code::invalidCrop},
        {"above the frame", QRectF(10, -1, 40, 40), hd, Code::invalidCrop},
        {"the smallest crop", QRectF(0, 0, 2.5, 2.5), hd, QRect(0, 0, 2, 2)},
        {"too small once rounded", QRectF(0.5, 0, 2.2, 4), hd, Code::invalidCrop},
        {"too small as given", QRectF(0, 0, 1.9, 40), hd, Code::invalidCrop},
        {"not a number", QRectF(kNotANumber, 0, 40, 40), hd, Code::invalidCrop},
        {"an infinite size", QRectF(0, 0, kEndless, 40), hd, Code::invalidCrop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cropped(c.crop, c.frame), c.expected) << c.name;
}

TEST(VideoEditRecipe, jsonKeepsFieldOrderAndReadsBackEqual)
{
    // The cuts are deliberately out of order, since the text must keep them as listed. The
    // fractions are halves and quarters, which binary floating point holds exactly, so the text is
    // predictable.
    const VideoEditRecipe cropped{1, 9.5, {{3, 4}, {2.5, 3.5}}, QRectF(10.25, 0, 640, 360)};
    // A crop is written as two pairs, the origin and then the size.
    EXPECT_EQ(cropped.toJsonText(), QByteArray(R"({"start":1,"end":9.5,"cuts":[{"start":3,"end":4},)"
                                               R"({"start":2.5,"end":3.5}],"crop":[[10.25,0],[640,360]]})"));
    const VideoEditRecipe whole{0, 2, {}, std::nullopt};
    // Without a crop the key is left out instead of being written as null.
    EXPECT_EQ(whole.toJsonText(), QByteArray(R"({"start":0,"end":2,"cuts":[]})"));
    for (const VideoEditRecipe& recipe : {cropped, whole})
        EXPECT_EQ(VideoEditRecipe::fromJsonText(recipe.toJsonText()), recipe);
    // A null crop, unknown keys and integers read as usual.
    EXPECT_EQ(VideoEditRecipe::fromJsonText(R"({"end":2,"crop":null,"start":0,"cuts":[],"speed":2})"), whole);
}

TEST(VideoEditRecipe, recipesDifferInEveryField)
{
    const VideoEditRecipe base{1, 9, {{2, 3}}, QRectF(0, 0, 10, 10)};
    // Each copy changes one thing, so a comparison that overlooks that field shows up as a failure
    // naming the recipe.
    VideoEditRecipe start = base, end = base, cut = base, cutOrder = base, crop = base, noCrop = base;
    start.start = 1.5;
    end.end = 8;
    cut.cuts[0].end = 3.5;
    cutOrder.cuts = {{2, 3}, {4, 5}};
    crop.crop = QRectF(0, 0, 10, 12);
    noCrop.crop.reset();
    for (const VideoEditRecipe& other : {start, end, cut, cutOrder, crop, noCrop})
        EXPECT_FALSE(other == base) << other.toJsonText().constData();
    // Built separately from base, this shows that equal values do compare equal; an operator that
    // always said no would pass the loop above.
    EXPECT_EQ(base, (VideoEditRecipe{1, 9, {{2, 3}}, QRectF(0, 0, 10, 10)}));
}

TEST(VideoEditRecipe, readingRefusesMissingOrMistypedFields)
{
    // Apart from the last two, each text is a readable recipe with one flaw: a missing key, a
    // string in place of a number, an object in place of the list, or a crop not made of two full
    // pairs.
    const char* refused[] = {
        R"({"end":2,"cuts":[]})",
        R"({"start":0,"cuts":[]})",
        R"({"start":0,"end":2})",
        R"({"start":"0","end":2,"cuts":[]})",
        R"({"start":0,"end":2,"cuts":{}})",
        R"({"start":0,"end":2,"cuts":[{"start":1}]})",
        R"({"start":0,"end":2,"cuts":[{"start":1,"end":"2"}]})",
        R"({"start":0,"end":2,"cuts":[],"crop":[0,0,10,10]})",
        R"({"start":0,"end":2,"cuts":[],"crop":[[0,0],[10]]})",
        R"([0,2])",
        "not json",
    };
    // Refusal is an empty result, not an exception, for broken JSON as well as for a wrong shape.
    for (const char* text : refused)
        EXPECT_FALSE(VideoEditRecipe::fromJsonText(QByteArray(text))) << text;
}

TEST(VideoEditError, everyCaseHasItsMessageAndHashesByCase)
{
    const std::pair<Code, const char*> cases[] = {
        {Code::invalidTimeRange, "Choose start and end times within the video, at least 0.05 seconds apart."},
        {Code::emptyVideo, "Keep at least 0.05 seconds of video after cutting."},
        {Code::invalidCrop, "Choose a crop inside the video that is at least 2 × 2 pixels."},
        {Code::staleRevision, "This video changed or was moved to Trash. Reopen it before editing."},
        {Code::exportFailed, "The edited video could not be exported. Your original has been kept."},
    };
    QSet<VideoEditError> seen;
    for (const auto& [code, message] : cases) {
        // The crop message contains a multiplication sign, so the literal has to be read as UTF-8
        // for the texts to match.
        EXPECT_EQ(VideoEditError(code).message(), QString::fromUtf8(message));
        seen.insert(VideoEditError(code));
    }
    // A second error with a code already in the set must not add an entry. That needs equality and
    // hash to agree for separately built objects; otherwise the count could reach 6.
    seen.insert(VideoEditError(Code::emptyVideo));
    EXPECT_EQ(seen.size(), 5);
}

namespace {

// Upper case is the form expected in the written text and after reading back.
const QString kVideoID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kVideoBase = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString kVideoRevision = QStringLiteral("C9A646D3-9C61-4CB7-BFCD-EE2522C8F633");
const QString kVideoDigest =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

} // namespace

TEST(VideoEditManifest, writesFiveKeysInOrderAndRefusesAnyMissing)
{
    // One identifier is passed in lower case, so the comparison with the written text proves that
    // writing puts it in upper case. The digest stays in lower case.
    const VideoEditManifest manifest{
        kVideoID.toLower(), kVideoBase, kVideoRevision, kVideoDigest, {1, 9, {{2.5, 3.5}}, {}}};
    const QByteArray text = manifest.toJsonText();
    EXPECT_EQ(text,
              QByteArray(R"({"screenshotID":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                         R"("baseRevisionID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
                         R"("revisionID":"C9A646D3-9C61-4CB7-BFCD-EE2522C8F633",)"
                         R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
                         R"("recipe":{"start":1,"end":9,"cuts":[{"start":2.5,"end":3.5}]}})"));
    const auto decoded = VideoEditManifest::fromJsonText(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->screenshotID, kVideoID);
    EXPECT_EQ(decoded->baseRevisionID, kVideoBase);
    EXPECT_EQ(decoded->revisionID, kVideoRevision);
    EXPECT_EQ(decoded->sha256, kVideoDigest);
    EXPECT_EQ(decoded->recipe, manifest.recipe);

    // Every variant starts from this valid object, so the altered key alone explains a refusal.
    const QJsonObject whole = QJsonDocument::fromJson(text).object();
    for (const char* key : {"screenshotID", "baseRevisionID", "revisionID", "sha256", "recipe"}) {
        QJsonObject without = whole;
        without.remove(QString::fromLatin1(key));
        EXPECT_FALSE(VideoEditManifest::fromJson(without)) << key;
        QJsonObject mistyped = whole;
        // The number 7 is the wrong type for all five keys, four of which hold strings and one an
        // object.
        mistyped.insert(QString::fromLatin1(key), 7);
        EXPECT_FALSE(VideoEditManifest::fromJson(mistyped)) << key;
    }
    QJsonObject notUuid = whole;
    // The right type but not a UUID, so reading has to check the form of the identifier and not
    // just that it is a string.
    notUuid.insert(QStringLiteral("revisionID"), QStringLiteral("../../etc"));
    EXPECT_FALSE(VideoEditManifest::fromJson(notUuid));
}
