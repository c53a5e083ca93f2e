/*
 * Checks how VideoEditor::plan turns a movie's description and a recipe into a plan of
 * whole-number times, a crop and a frame duration. The sources are built by hand, so no media file
 * is needed. The recipe's kept spans are laid end to end, and each audio track is fitted to those
 * same spans. Refusals arrive as VideoEditError, and their order is tested as well.
 */
#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/editing/VideoEditor.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

using Placement = MovieEditPlan::Placement;
using Placements = QList<Placement>;

constexpr qint64 kSecond = kMovieTimescale;

MovieSource landscape(double duration = 10, QList<MovieSource::AudioTrack> audio = {})
{
    return MovieSource{
        .duration = duration,
        .video =
            MovieSource::Video{.naturalSize = QSizeF(1920, 1080), .transform = {}, .nominalFrameRate = 24},
        .audio = std::move(audio),
    };
}

MovieSource::AudioTrack lasting(double seconds)
{
    // A media range is a start and a duration in ticks, here one range from the beginning.
    return MovieSource::AudioTrack{{{0, VideoEditor::ticks(seconds)}}};
}

} // namespace

TEST(VideoEditPlan, keptSpansAreLaidBackToBack)
{
    const MovieEditPlan plan = VideoEditor::plan(landscape(), {1, 9, {{2.5, 3.5}, {3, 4}}, {}});
    // A placement holds source start, duration and output position. The cuts merge into 2.5 to 4,
    // leaving 1 to 2.5 and 4 to 9; the second piece starts at 1.5 s, where the first ends.
    EXPECT_EQ(plan.video,
              (Placements{{1 * kSecond, kSecond * 3 / 2, 0}, {4 * kSecond, 5 * kSecond, kSecond * 3 / 2}}));
    EXPECT_EQ(plan.length, kSecond * 13 / 2);
    EXPECT_EQ(plan.crop, QRect(0, 0, 1920, 1080));
}

TEST(VideoEditPlan, everyAudioTrackFollowsTheCutsAndIsSilentWhereItHasNoMedia)
{
    // A 5 s track under a 10 s movie, a second track as long as the movie, a third without media.
    const MovieSource source = landscape(10, {lasting(5), lasting(10), MovieSource::AudioTrack{}});
    const MovieEditPlan plan = VideoEditor::plan(source, {0, 8, {{2, 4}}, {}});
    EXPECT_EQ(plan.length, 6 * kSecond);
    ASSERT_EQ(plan.audio.size(), 3);
    // Audio (0, 2) at 0 and (4, 5) at 2: the output is silent from 3 to 6.
    EXPECT_EQ(plan.audio[0], (Placements{{0, 2 * kSecond, 0}, {4 * kSecond, kSecond, 2 * kSecond}}));
    EXPECT_EQ(plan.audio[1], (Placements{{0, 2 * kSecond, 0}, {4 * kSecond, 4 * kSecond, 2 * kSecond}}));
    // A track without media keeps its empty entry, so plan and source tracks share their indexes.
    EXPECT_TRUE(plan.audio[2].isEmpty());
}

TEST(VideoEditPlan, aTrackStartingLateKeepsItsPlaceInTheSpan)
{
    const MovieSource source = landscape(10, {MovieSource::AudioTrack{{{3 * kSecond, 4 * kSecond}}}});
    const MovieEditPlan plan = VideoEditor::plan(source, {2, 9, {{4, 5}}, {}});
    // Spans (2, 4) at 0 and (5, 9) at 2; media 3..7 lands at 1 and at 2.
    EXPECT_EQ(plan.audio[0],
              (Placements{{3 * kSecond, kSecond, kSecond}, {5 * kSecond, 2 * kSecond, 2 * kSecond}}));
}

TEST(VideoEditPlan, aTurnedMovieIsCroppedInItsUprightFrame)
{
    MovieSource portrait = landscape();
    // Stored 1920 × 1080, shown turned a quarter clockwise.
    portrait.video->transform = QTransform(0, 1, -1, 0, 0, 0);
    EXPECT_EQ(VideoEditor::plan(portrait, {0, 10, {}, {}}).crop, QRect(0, 0, 1080, 1920));
    // The crop ends at 1901, within the upright height of 1920, and its odd sizes drop to even
    // ones.
    EXPECT_EQ(VideoEditor::plan(portrait, {0, 10, {}, QRectF(100, 1500, 801, 401)}).crop,
              QRect(100, 1500, 800, 400));
    // 1500 + 401 fits the upright height only.
    MovieSource upright = landscape();
    EXPECT_THROW(VideoEditor::plan(upright, {0, 10, {}, QRectF(100, 1500, 801, 401)}), VideoEditError);
}

TEST(VideoEditPlan, theFrameRateIsHeldBetween30And120)
{
    // The figures fit 60000 ticks a second divided by the held rate: 24 and 29.97 rise to 30 and
    // give 2000, 240 drops to 120 and gives 500, and 60000 / 59.94 rounds to 1001. A rate of zero
    // or NaN is treated as 30.
    const std::pair<double, qint64> cases[] = {{24, 2000}, {29.97, 2000},        {59.94, 1001}, {240, 500},
                                               {0, 2000},  {std::nan(""), 2000}, {60, 1000}};
    for (const auto& [rate, ticks] : cases) {
        MovieSource source = landscape();
        source.video->nominalFrameRate = rate;
        EXPECT_EQ(VideoEditor::plan(source, {0, 1, {}, {}}).frameDuration, ticks) << rate;
    }
}

TEST(VideoEditPlan, refusalsComeInTheirOrder)
{
    MovieSource soundOnly = landscape();
    soundOnly.video.reset();
    const auto codeOf = [](const MovieSource& source, const VideoEditRecipe& recipe) {
        try {
            VideoEditor::plan(source, recipe);
        } catch (const VideoEditError& error) {
            return std::optional(error.code());
        }
        // An empty result means the plan was accepted, which matches no code and so fails the
        // comparison.
        return std::optional<VideoEditError::Code>();
    };
    using Code = VideoEditError::Code;
    EXPECT_EQ(codeOf(soundOnly, {0, 1, {}, {}}), Code::exportFailed);
    // The times are judged before the tracks are looked at.
    EXPECT_EQ(codeOf(soundOnly, {0, 11, {}, {}}), Code::invalidTimeRange);
    // The cut covers the whole trim, so nothing is left to export.
    EXPECT_EQ(codeOf(landscape(), {0, 1, {{0, 1}}, {}}), Code::emptyVideo);
    EXPECT_EQ(codeOf(landscape(), {0, 1, {}, QRectF(0, 0, 1, 1)}), Code::invalidCrop);
}
