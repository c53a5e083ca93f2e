/*
 * Pins the texts stored for media kinds, OCR states and OCR job states. One template checks both
 * directions of each conversion, so renaming a text that existing databases hold makes a test
 * fail.
 */
#include "core/library/MediaKind.h"
#include "core/library/OCRJob.h"
#include "core/library/OCRState.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace tessary;

namespace {

// The database holds exactly these texts; each reads back as its own value, and no other text (a
// different case, surrounding space, nothing) reads as any value.
template <class State, size_t count>
void expectStoredTexts(const std::array<State, count>& all, QString (*rawValue)(State),
                       std::optional<State> (*fromRawValue)(QStringView), const QStringList& texts)
{
    // Stops here if the counts differ, since the loop uses one index for both lists. The texts
    // must therefore stand in the order of the array of values.
    ASSERT_EQ(qsizetype(count), texts.size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(texts[qsizetype(i)].toStdString());
        EXPECT_EQ(rawValue(all[i]), texts[qsizetype(i)]);
        EXPECT_EQ(fromRawValue(texts[qsizetype(i)]), all[i]);
        // Works as a wrong text because the stored ones are lower case; a text without letters
        // would come back unchanged.
        EXPECT_EQ(fromRawValue(texts[qsizetype(i)].toUpper()), std::nullopt);
        EXPECT_EQ(fromRawValue(texts[qsizetype(i)] + QLatin1Char(' ')), std::nullopt);
    }
    EXPECT_EQ(fromRawValue(u""), std::nullopt);
}

TEST(StoredStateText, MediaKind)
{
    expectStoredTexts(allMediaKinds, &mediaKindRawValue, &mediaKindFromRawValue, {"image", "video"});
}

TEST(StoredStateText, OCRStateOfARevision)
{
    expectStoredTexts(allOCRStates, &ocrStateRawValue, &ocrStateFromRawValue,
                      {"queued", "complete", "failed"});
}

TEST(StoredStateText, OCRJobState)
{
    expectStoredTexts(allOCRJobStates, &ocrJobStateRawValue, &ocrJobStateFromRawValue,
                      {"pending", "leased", "complete", "failed", "cancelled"});
}

} // namespace
