#include "core/editing/VideoEditor.h"
#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/image/ImageCodec.h"
#include "core/recording/ValidatedMovie.h"
#include "platform/MovieReader.h"
#include "platform/common/Error.h"
#include "support/MovieFixtures.h"
#include "support/MovieProbe.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QFileInfo>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace tessary;
using namespace tessary::test::movies;

namespace {

using ToneSpans = QList<std::pair<double, double>>;

// Whether every window of the levels lying wholly inside a span (with a margin for the encoder's
// transitions) holds the tone, and every one wholly outside them is silent. Windows are 0.25 s.
void expectToneOnlyIn(const QList<double>& levels, const ToneSpans& tone, double length, const char* what)
{
    constexpr double window = 0.25;
    constexpr double margin = 0.06;
    ASSERT_GE(levels.size(), int(length / window) - 1) << what;
    for (int i = 0; i * window + window <= length; ++i) {
        const double from = i * window - margin, to = i * window + window + margin;
        const bool inside =
            std::any_of(tone.begin(), tone.end(), [&](auto s) { return from >= s.first && to <= s.second; });
        const bool outside =
            std::none_of(tone.begin(), tone.end(), [&](auto s) { return to > s.first && from < s.second; });
        if (inside) {
            EXPECT_GT(levels[i], 0.1) << what << ": tone expected at " << i * window << " s";
        }
        if (outside) {
            EXPECT_LT(levels[i], 0.01) << what << ": silence expected at " << i * window << " s";
        }
    }
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

class VideoEditorExport : public ::testing::Test {
protected:
    QString at(const QString& name) const { return folder.file(name); }
    test::TemporaryFolder folder;
};

} // namespace

TEST_F(VideoEditorExport, keptSpansPlayBackToBackWithTheirOwnPicturesAndSound)
{
    // Tone during 0–2 and 5–7, a green field during 4.5–6.5 of the source.
    const QString source = at("source.mp4");
    writeMovie(source, {.size = {320, 240},
                        .seconds = 10,
                        .framesPerSecond = 24,
                        .keyframeInterval = 24,
                        .audioTracks = 1,
                        .toneSpans = {{0, 2}, {5, 7}},
                        .greenSpans = {{4.5, 6.5}}});
    const QString edited = at("edited.mp4");
    VideoEditor::exportMovie(source, {1, 9, {{2.5, 3.5}, {3, 4}}, {}}, edited, {}, test::movieEditor());

    const ProbedMovie movie = probe(edited);
    EXPECT_NEAR(movie.duration, 6.5, 0.05);
    EXPECT_EQ(movie.videoSize, QSize(320, 240));
    EXPECT_DOUBLE_EQ(movie.frameRate, 30);
    EXPECT_EQ(movie.videoFrames, 195);
    // Kept (1, 2.5) at 0 and (4, 9) at 1.5.
    expectToneOnlyIn(audioLevels(edited, 0, 0.25), {{0, 1}, {2.5, 4.5}}, 6.5, "audio");
    const QList<FrameSample> frames = frameSamples(edited, QPointF(0.75, 0.75));
    ASSERT_EQ(frames.size(), 195);
    for (const FrameSample& frame : frames) {
        // Away from the changes, which the source's own timing may move by a frame.
        if (std::abs(frame.time - 2) < 0.1 || std::abs(frame.time - 4) < 0.1)
            continue;
        const bool green = frame.time > 2 && frame.time < 4;
        EXPECT_TRUE(near(frame.colour, green ? kMarkedFieldColor : kFieldColor))
            << frame.time << " " << frame.colour.name().toStdString();
    }
    // The index comes before the media, so the movie plays while it is read.
    EXPECT_LT(boxOffset(edited, "moov"), boxOffset(edited, "mdat"));
}

TEST_F(VideoEditorExport, aTurnedMovieComesOutUprightAndCroppedInThatFrame)
{
    const QString source = at("portrait.mp4");
    // Stored 320 × 240 with the red quarter top left, shown turned a quarter clockwise: the red
    // quarter is then top right of a 240 × 320 frame.
    writeMovie(source, {.size = {320, 240}, .seconds = 1, .transform = QTransform(0, 1, -1, 0, 0, 0)});
    const QString whole = at("whole.mp4");
    VideoEditor::exportMovie(source, {0, 1, {}, {}}, whole, {}, test::movieEditor());
    EXPECT_EQ(probe(whole).videoSize, QSize(240, 320));
    const QList<FrameSample> frames = frameSamples(whole, QPointF(0.75, 0.25));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(near(frames.first().colour, kCornerColor)) << frames.first().colour.name().toStdString();
    EXPECT_TRUE(near(frameSamples(whole, QPointF(0.25, 0.25)).first().colour, kFieldColor));

    // The upright frame's top-right 100 × 100 is all red; its bottom half all blue.
    const QString corner = at("corner.mp4");
    VideoEditor::exportMovie(source, {0, 1, {}, QRectF(140, 0, 100, 100)}, corner, {}, test::movieEditor());
    EXPECT_EQ(probe(corner).videoSize, QSize(100, 100));
    for (const QPointF point : {QPointF(0.05, 0.05), QPointF(0.95, 0.95)})
        EXPECT_TRUE(near(frameSamples(corner, point).first().colour, kCornerColor))
            << point.x() << "," << point.y();
    const QString bottom = at("bottom.mp4");
    VideoEditor::exportMovie(source, {0, 1, {}, QRectF(0, 161, 240, 159)}, bottom, {}, test::movieEditor());
    EXPECT_EQ(probe(bottom).videoSize, QSize(240, 158));
    EXPECT_TRUE(near(frameSamples(bottom, QPointF(0.9, 0.1)).first().colour, kFieldColor));
}

TEST_F(VideoEditorExport, everyAudioTrackIsCutAlikeAndSilentWhereItEnds)
{
    const QString source = at("short-audio.mp4");
    // Two tracks of 5 s under 10 s of video.
    writeMovie(source, {.seconds = 10, .audioTracks = 2, .audioSeconds = 5.0});
    const QString edited = at("edited.mp4");
    VideoEditor::exportMovie(source, {0, 8, {{2, 4}}, {}}, edited, {}, test::movieEditor());
    const ProbedMovie movie = probe(edited);
    EXPECT_EQ(movie.audioTracks, 2);
    EXPECT_NEAR(movie.duration, 6, 0.05);
    // Audio (0, 2) at 0 and (4, 5) at 2; silence from 3 while the video runs to 6.
    for (int track = 0; track < 2; ++track)
        expectToneOnlyIn(audioLevels(edited, track, 0.25), {{0, 3}}, 6,
                         track == 0 ? "first track" : "second track");
}

TEST_F(VideoEditorExport, aMovieWithoutPicturesIsNotExported)
{
    const QString source = at("sound.mp4");
    writeMovie(source, {.video = false, .audioTracks = 1});
    try {
        VideoEditor::exportMovie(source, {0, 0.5, {}, {}}, at("edited.mp4"), {}, test::movieEditor());
        FAIL() << "exported";
    } catch (const VideoEditError& error) {
        EXPECT_EQ(error.code(), VideoEditError::Code::exportFailed);
    }
    EXPECT_FALSE(QFileInfo::exists(at("edited.mp4")));
    // Nor is a file that is no movie.
    EXPECT_THROW(VideoEditor::exportMovie(at("missing.mp4"), {0, 0.5, {}, {}}, at("edited.mp4"), {},
                                          test::movieEditor()),
                 VideoEditError);
}

TEST_F(VideoEditorExport, aStopEndsTheExportWithCancellationWhereverItIs)
{
    const QString source = at("long.mp4");
    writeMovie(
        source,
        {.size = {640, 480}, .seconds = 20, .framesPerSecond = 30, .keyframeInterval = 30, .audioTracks = 1});
    const VideoEditRecipe recipe{0, 20, {}, {}};

    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(
        VideoEditor::exportMovie(source, recipe, at("never.mp4"), before.get_token(), test::movieEditor()),
        CancelledError);
    EXPECT_FALSE(QFileInfo::exists(at("never.mp4")));

    // Stopped once the file is being written.
    std::stop_source during;
    const QString edited = at("edited.mp4");
    std::jthread stopper([&](std::stop_token finished) {
        while (!finished.stop_requested() && QFileInfo(edited).size() <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        during.request_stop();
    });
    // A whole export of 20 s ends with its file; stopped part-way it throws instead.
    EXPECT_THROW(VideoEditor::exportMovie(source, recipe, edited, during.get_token(), test::movieEditor()),
                 CancelledError);
    stopper.request_stop();
    EXPECT_TRUE(during.stop_requested());
}

TEST_F(VideoEditorExport, thePreviewDecodesThePlanWithoutEncodingIt)
{
    const QString source = at("source.mp4");
    writeMovie(
        source,
        {.size = {320, 240}, .seconds = 4, .framesPerSecond = 24, .audioTracks = 1, .toneSpans = {{0, 1}}});
    const VideoEditComposition composition = VideoEditor::makeComposition(
        source, {0.5, 4, {{1.5, 2.5}}, QRectF(0, 0, 160, 120)}, test::movieEditor());
    EXPECT_EQ(composition.renderSize(), QSize(160, 120));
    const std::unique_ptr<PlannedMovieReader> item =
        VideoEditor::playerItem(composition, test::movieEditor());
    ASSERT_EQ(item->audioFormat().sampleRate, 48000);
    ASSERT_EQ(item->audioFormat().channels, 2);

    int frames = 0;
    qint64 last = -1;
    QByteArray sound;
    while (const std::optional<PlannedFrame> frame = item->nextFrame()) {
        EXPECT_GT(frame->time, last);
        EXPECT_EQ(frame->image.size(), QSize(160, 120));
        // The crop is the red quarter.
        EXPECT_TRUE(near(frame->image.pixelColor(80, 60), kCornerColor));
        last = frame->time;
        ++frames;
        sound += item->audioUntil(frame->time);
    }
    sound += item->audioUntil(composition.plan.length);
    EXPECT_EQ(frames, 75); // 2.5 s at 30 frames a second
    ASSERT_EQ(sound.size(), qsizetype(2.5 * 48000) * 2 * 2);
    // Tone from the source's 0.5–1 only: the first half second of the output.
    const auto level = [&](double from, double to) {
        const auto* samples = reinterpret_cast<const int16_t*>(sound.constData());
        double sum = 0;
        const qint64 a = qint64(from * 48000) * 2, b = qint64(to * 48000) * 2;
        for (qint64 i = a; i < b; ++i)
            sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(b - a)) / 32767;
    };
    // A mono tone spread over two channels.
    EXPECT_GT(level(0.05, 0.45), 0.05);
    EXPECT_LT(level(0.55, 2.45), 0.01);
}

// Small and odd sources and crops, down to the smallest: the preview's pictures, the exported movie and its
// poster each hold the whole cropped frame, one colour to its last pixel.
TEST_F(VideoEditorExport, everyCropSizeIsPreviewedExportedAndPosteredWhole)
{
    struct Case {
        QSize source;
        QSize crop; // at the source's bottom-right corner, in the field's colour
        QSize poster;
    };
    const std::vector<Case> cases = {
        {{2, 2}, {2, 2}, {2, 2}},
        {{3, 5}, {2, 4}, {2, 4}},
        {{12, 480}, {12, 480}, {12, 480}},
        {{15, 15}, {14, 14}, {14, 14}},
        {{341, 200}, {340, 200}, {340, 200}},
        {{639, 479}, {638, 478}, {638, 478}},
        {{1000, 1000}, {1000, 1000}, {640, 640}},
    };
    const auto field = [](const Case& c, const QImage& image) {
        // A 2 × 2 source has one colour sample, the corner's.
        return c.source == QSize(2, 2) ||
               near(image.pixelColor(image.width() - 1, image.height() - 1), kFieldColor);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height());
        const QString source = at(QString("source-%1x%2.mp4").arg(c.source.width()).arg(c.source.height()));
        writeMovie(source, {.size = c.source, .seconds = 0.5});
        const VideoEditRecipe recipe{
            0,
            0.5,
            {},
            QRectF(QPointF(c.source.width() - c.crop.width(), c.source.height() - c.crop.height()), c.crop)};

        const std::unique_ptr<PlannedMovieReader> preview = VideoEditor::playerItem(
            VideoEditor::makeComposition(source, recipe, test::movieEditor()), test::movieEditor());
        const std::optional<PlannedFrame> frame = preview->nextFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->image.size(), c.crop);
        EXPECT_TRUE(field(c, frame->image)) << "preview";

        const QString edited = at(QString("edited-%1x%2.mp4").arg(c.source.width()).arg(c.source.height()));
        VideoEditor::exportMovie(source, recipe, edited, {}, test::movieEditor());
        EXPECT_EQ(probe(edited).videoSize, c.crop);
        const ValidatedMovie movie = validateMovie(edited, test::movieReader());
        const QImage poster = ImageCodec::decode(movie.poster);
        EXPECT_EQ(poster.size(), c.poster);
        EXPECT_TRUE(field(c, poster)) << "poster";
    }
}
