#include "platform/ffmpeg/FfmpegMovieEncoder.h"
#include "platform/ffmpeg/FfmpegMovieReader.h"
#include "support/MovieFixtures.h"
#include "support/TemporaryFolder.h"

#include <QColor>
#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace tessary;
using namespace std::chrono_literals;

namespace {

constexpr QSize kMovieSize(96, 64);

// One second of ten frames, red with a white left half, and one audio track of silence. Fragments start at
// each key frame, one a second, so the movie has a single fragment after its header.
void writeClip(const QString& path)
{
    FfmpegMovieEncoder encoder(
        {.path = path, .size = kMovieSize, .videoBitRate = 400'000, .framesPerSecond = 10, .audioTracks = 1});
    QImage picture(kMovieSize, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width() / 2; ++x)
            picture.setPixelColor(x, y, Qt::white);
    }
    for (int frame = 0; frame < 10; ++frame)
        encoder.appendVideo(encoder.convertVideo(picture), frame * 100ms);
    const std::vector<float> silence(size_t(MovieEncoder::kSampleRate * MovieEncoder::kChannels), 0.0f);
    encoder.appendAudio(0, silence, 0);
    encoder.finish(1s);
}

TEST(FfmpegMovie, theReaderMeasuresWhatTheEncoderWrote)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("clip.mp4");
    writeClip(path);

    const MovieSummary summary = FfmpegMovieReader().read(path, QSize(48, 48));
    EXPECT_TRUE(summary.playable);
    EXPECT_NEAR(summary.duration, 1.0, 0.1);
    ASSERT_TRUE(summary.video.has_value());
    EXPECT_EQ(summary.video->naturalSize, QSizeF(kMovieSize));
    EXPECT_TRUE(summary.video->transform.isIdentity());
    EXPECT_EQ(summary.audioTracks, 1);
    // Scaled down to the limit with its proportions, and the picture the right way round (colours within what
    // H.264's compression and the conversions move them).
    ASSERT_EQ(summary.firstFrame.size(), QSize(48, 32));
    const auto colourAt = [&](int x, int y) { return summary.firstFrame.pixelColor(x, y); };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
               std::abs(a.blue() - b.blue()) < 24;
    };
    EXPECT_TRUE(near(colourAt(8, 16), Qt::white)) << colourAt(8, 16).name().toStdString();
    EXPECT_TRUE(near(colourAt(40, 16), Qt::red)) << colourAt(40, 16).name().toStdString();
}

TEST(FfmpegMovie, aFileCutBeforeItsFirstFragmentEndsHasNoFrame)
{
    test::TemporaryFolder folder;
    const QString whole = folder.file("whole.mp4");
    writeClip(whole);
    const qint64 header = test::movies::boxOffset(whole, "moov");
    const qint64 fragment = test::movies::boxOffset(whole, "moof");
    struct Cut {
        const char* name;
        qint64 size;
        // Whether the movie's header survives, so that the file is still read as a movie.
        bool headerWhole;
    };
    for (const Cut& cut :
         {Cut{"nothing", 0, false}, Cut{"inside the file type", 12, false},
          Cut{"inside the header", header + 24, false}, Cut{"before the fragment", fragment, true},
          Cut{"inside the fragment", fragment + 200, true}}) {
        SCOPED_TRACE(cut.name);
        const QString path = folder.file(QStringLiteral("cut.mp4"));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(whole, path));
        test::movies::truncateFile(path, cut.size);

        const MovieSummary summary = FfmpegMovieReader().read(path, QSize(48, 48));
        EXPECT_FALSE(summary.playable);
        EXPECT_TRUE(summary.firstFrame.isNull());
        EXPECT_EQ(summary.video.has_value(), cut.headerWhole);
        if (!cut.headerWhole) {
            EXPECT_TRUE(std::isnan(summary.duration)) << summary.duration;
        }
    }
}

} // namespace
