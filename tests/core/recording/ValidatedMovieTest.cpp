/*
 * Checks what validateMovie measures, draws as a poster and refuses. The fixture's tests write
 * files into a temporary folder, some of them patched or cut short, and read them back through the
 * reader the test support provides. The fixture picture has a red top-left quarter and a blue
 * bottom-right one, so the place of the red in the decoded poster reveals which turn or flip was
 * drawn. The last test swaps the reader for one that returns a prepared summary, to try numbers no
 * written movie would carry.
 */
#include "core/recording/ValidatedMovie.h"

#include "core/image/ImageCodec.h"
#include "core/recording/RecordingStorageError.h"
#include "platform/MovieReader.h"
#include "support/ImageStoreTestFiles.h"
#include "support/MovieFixtures.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <QImage>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace tessary;
using namespace tessary::test::movies;

namespace {

ValidatedMovie validate(const QString& path)
{
    return validateMovie(path, test::movieReader());
}

// Which quarter of the picture is red.
QString redQuarter(const QImage& image)
{
    const int w = image.width(), h = image.height();
    // Samples the centre of each quarter, far from the borders where compression mixes the
    // colours. For 320 × 240 the top-left point is (80, 60) and the bottom-right one (240, 180).
    const std::vector<std::pair<QString, QPoint>> quarters = {
        {"top-left", {w / 4, h / 4}},
        {"top-right", {3 * w / 4, h / 4}},
        {"bottom-left", {w / 4, 3 * h / 4}},
        {"bottom-right", {3 * w / 4, 3 * h / 4}},
    };
    QStringList red;
    for (const auto& [name, point] : quarters) {
        const QColor c = image.pixelColor(point);
        // Encoding shifts colours a little, so red is accepted within a range and not by its exact
        // value.
        if (c.red() > 200 && c.blue() < 60)
            red.append(name);
    }
    // No red gives an empty string and several red quarters a list, so comparing with a single
    // name also proves that the others are not red.
    return red.join(',');
}

class MovieValidation : public ::testing::Test {
protected:
    // Tests that write several movies give each its own name, as they all share one folder.
    QString movie(const MovieSpec& spec, const QString& name = "movie.mp4")
    {
        const QString path = folder.file(name);
        writeMovie(path, spec);
        return path;
    }
    test::TemporaryFolder folder;
};

TEST_F(MovieValidation, aFullHDRecordingIsMeasuredWithASmallUprightPoster)
{
    // The local variable hides the fixture's method of the same name, hence this-> in the call.
    const ValidatedMovie movie =
        validate(this->movie({.size = {1920, 1080}, .seconds = 3, .framesPerSecond = 10, .audioTracks = 2}));
    EXPECT_NEAR(movie.duration, 3.0, 0.1);
    EXPECT_EQ(movie.width, 1920);
    EXPECT_EQ(movie.height, 1080);
    EXPECT_EQ(movie.audioTracks, 2);
    const QImage poster = ImageCodec::decode(movie.poster);
    // The longer edge is brought down to 640 and the other follows: 1080 × 640 / 1920 = 360.
    EXPECT_EQ(poster.size(), QSize(640, 360));
    EXPECT_EQ(redQuarter(poster), "top-left");
}

TEST_F(MovieValidation, aSmallMovieKeepsItsSizeInThePosterAndMayHaveNoAudio)
{
    const ValidatedMovie movie = validate(this->movie({.size = {320, 240}, .seconds = 0.5}));
    EXPECT_EQ(movie.audioTracks, 0);
    // Both edges are within 640, so the poster is not scaled, and certainly not enlarged.
    EXPECT_EQ(ImageCodec::decode(movie.poster).size(), QSize(320, 240));
}

TEST_F(MovieValidation, aTurnedTrackIsMeasuredAndPosteredAsDisplayed)
{
    struct Case {
        const char* name;
        // The arguments are m11, m12, m21, m22, dx, dy, so (0, 1, -1, 0) maps (x, y) to (-y, x).
        // The left edge becomes the top, and the red quarter moves from top-left to top-right. The
        // offsets are zero, so the turned picture lies at negative coordinates, which must not
        // matter.
        QTransform transform;
        QSize size;
        const char* red;
    };
    const std::vector<Case> cases = {
        {"quarter turn clockwise", QTransform(0, 1, -1, 0, 0, 0), {240, 320}, "top-right"},
        {"quarter turn anticlockwise", QTransform(0, -1, 1, 0, 0, 0), {240, 320}, "bottom-left"},
        {"half turn", QTransform(-1, 0, 0, -1, 0, 0), {320, 240}, "bottom-right"},
        {"mirrored", QTransform(-1, 0, 0, 1, 0, 0), {320, 240}, "top-right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ValidatedMovie movie = validate(this->movie(
            {.size = {320, 240}, .seconds = 0.5, .transform = c.transform}, c.name + QString(".mp4")));
        EXPECT_EQ(QSize(int(movie.width), int(movie.height)), c.size);
        const QImage poster = ImageCodec::decode(movie.poster);
        EXPECT_EQ(poster.size(), c.size);
        EXPECT_EQ(redQuarter(poster), c.red);
    }
    // Turned, a tall poster is fitted by its height.
    const ValidatedMovie tall = validate(this->movie(
        {.size = {1280, 720}, .seconds = 0.5, .transform = QTransform(0, 1, -1, 0, 0, 0)}, "tall.mp4"));
    // Displayed it is 720 × 1280, so the height is the edge brought to 640 and the width becomes
    // 360.
    EXPECT_EQ(ImageCodec::decode(tall.poster).size(), QSize(360, 640));
}

// Every size a recording or an edit may have, down to the smallest: the poster is the whole frame, one colour
// to its last row and column.
TEST_F(MovieValidation, aMovieOfAnySizeHasAWholePoster)
{
    // Pairs of movie size and expected poster size. For 1000 × 2 the height works out at 1.28 and
    // ends as 1; a poster edge must not shrink to zero.
    const std::vector<std::pair<QSize, QSize>> cases = {
        {{2, 2}, {2, 2}},           {{3, 5}, {3, 5}},         {{12, 480}, {12, 480}},   {{15, 15}, {15, 15}},
        {{16, 16}, {16, 16}},       {{341, 200}, {341, 200}}, {{639, 479}, {639, 479}}, {{640, 8}, {640, 8}},
        {{1000, 1000}, {640, 640}}, {{1000, 2}, {640, 1}},
    };
    for (const auto& [size, poster] : cases) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const ValidatedMovie movie = validate(this->movie({.size = size, .seconds = 0.2}));
        EXPECT_EQ(QSize(int(movie.width), int(movie.height)), size);
        const QImage image = ImageCodec::decode(movie.poster);
        // Stops here on a wrong size, before the last pixel is looked up with the poster's own
        // width and height.
        ASSERT_EQ(image.size(), poster);
        // The bottom-right quarter is the field's colour, up to the last pixel (a 2 × 2 frame has one colour
        // sample, the corner's).
        const QColor last = image.pixelColor(image.width() - 1, image.height() - 1);
        if (size != QSize(2, 2)) {
            EXPECT_TRUE(last.blue() > 180 && last.red() < 80) << last.name().toStdString();
        }
    }
}

// A movie's matrix may scale, skew or turn by any angle; only its quarter turns and flips are drawn, so what
// it says of the size cannot outgrow the stored frame.
TEST_F(MovieValidation, aTrackMatrixTurnsOrFlipsThePictureAndNothingMore)
{
    struct Case {
        const char* name;
        QTransform transform;
        std::optional<QSize> size; // nullopt: refused
        const char* red;
    };
    // The five accepted matrices map the axes onto axes, and their scale is ignored: applied, the
    // first would claim 64,000 × 48,000. The three refused ones slant the picture or squash it to
    // a line, so no quarter turn or flip describes them.
    const std::vector<Case> cases = {
        {"enlarged", QTransform(200, 0, 0, 200, 0, 0), QSize(320, 240), "top-left"},
        {"shrunk", QTransform(0.25, 0, 0, 0.25, 0, 0), QSize(320, 240), "top-left"},
        {"stretched one way", QTransform(3, 0, 0, 1, 0, 0), QSize(320, 240), "top-left"},
        {"turned and enlarged", QTransform(0, 2, -2, 0, 0, 0), QSize(240, 320), "top-right"},
        {"mirrored and shrunk", QTransform(-0.5, 0, 0, 0.5, 0, 0), QSize(320, 240), "top-right"},
        {"turned by 45 degrees", QTransform(0.7071, 0.7071, -0.7071, 0.7071, 0, 0), std::nullopt, ""},
        {"skewed", QTransform(1, 0, 0.5, 1, 0, 0), std::nullopt, ""},
        {"flattened", QTransform(1, 0, 0, 0, 0, 0), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = this->movie({.size = {320, 240}, .seconds = 0.5, .transform = c.transform},
                                         c.name + QString(".mp4"));
        try {
            const ValidatedMovie movie = validate(path);
            // Must come before the size is dereferenced, since a refused case has none. The
            // handler below makes the opposite check, so either wrong outcome fails the test.
            ASSERT_TRUE(c.size) << "accepted";
            EXPECT_EQ(QSize(int(movie.width), int(movie.height)), *c.size);
            const QImage poster = ImageCodec::decode(movie.poster);
            EXPECT_EQ(poster.size(), *c.size);
            EXPECT_EQ(redQuarter(poster), c.red);
        } catch (const RecordingStorageError& error) {
            EXPECT_FALSE(c.size) << "refused";
            EXPECT_EQ(error.code(), RecordingStorageError::Code::invalidMovie);
        }
    }
}

// Sets every length the movie's index states (the movie's, each track's, each track's media) to the largest a
// 32-bit field holds.
void stateEndlessLengths(const QString& path)
{
    QFile file(path);
    // A failed assertion leaves this helper only, not the test that called it; the test goes on
    // with the file as it then is.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Starting at the index box keeps bytes that lie before it, where the letters could occur by
    // chance, out of the search.
    const qint64 moov = boxOffset(path, "moov");
    // Where the length field lies after the box's start, for version 0 boxes.
    const std::vector<std::pair<QByteArray, int>> fields = {{"mvhd", 24}, {"tkhd", 28}, {"mdhd", 24}};
    int patched = 0;
    for (const auto& [type, at] : fields) {
        for (qsizetype found = bytes.indexOf(type, moov); found >= 0;
             found = bytes.indexOf(type, found + 4)) {
            // A box begins with four bytes of size followed by its four-letter type, so it starts
            // four bytes before the letters found.
            const qsizetype box = found - 4;
            // In version 1 boxes the times take 64 bits, which moves the length field, so the
            // offsets above would overwrite something else.
            ASSERT_EQ(bytes[box + 8], 0) << "version 0 " << type.toStdString();
            for (int i = 0; i < 4; ++i)
                bytes[box + at + i] = char(0xFF);
            ++patched;
        }
    }
    // Guards against a search that finds too little, which would leave the file nearly unchanged
    // and let the test pass without proving anything.
    ASSERT_GE(patched, 3);
    // Reading left the position at the end of the file, so without going back the patched bytes
    // would be appended instead of replacing the old ones.
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST_F(MovieValidation, theLengthIsWhatTheTracksHoldWhateverTheIndexStates)
{
    for (const bool fragmented : {false, true}) {
        SCOPED_TRACE(fragmented ? "fragmented" : "plain");
        const QString path = movie({.seconds = 1.5, .audioTracks = 1, .fragmented = fragmented},
                                   fragmented ? "f.mp4" : "p.mp4");
        stateEndlessLengths(path);
        // The stated lengths are now the largest possible, so 1.5 s can only come from the samples
        // themselves, in both file layouts.
        EXPECT_NEAR(validate(path).duration, 1.5, 0.1);
    }
}

TEST_F(MovieValidation, aFragmentedMovieCutAfterItsLastFragmentIsStillAMovie)
{
    const QString path = movie({.seconds = 2});
    // The mfra box is an index behind the last fragment. Cutting there leaves the fragments whole,
    // as in a recording that was interrupted before its end was written.
    truncateFile(path, boxOffset(path, "mfra"));
    const ValidatedMovie movie = validate(path);
    EXPECT_NEAR(movie.duration, 2.0, 0.15);
    EXPECT_EQ(ImageCodec::decode(movie.poster).size(), QSize(320, 240));
}

TEST_F(MovieValidation, whatIsNotAUsableMovieIsRefused)
{
    // Each case is a function, so its file is made only when its turn comes and within the trace
    // that names it.
    const std::vector<std::pair<const char*, std::function<QString()>>> cases = {
        {"no file", [&] { return folder.file("absent.mp4"); }},
        {"an empty file",
         [&] {
             test::writeFile(folder.file("empty.mp4"), {});
             return folder.file("empty.mp4");
         }},
        {"a picture",
         [&] {
             test::writeFile(folder.file("picture.mp4"), test::pngOf(64, 48));
             return folder.file("picture.mp4");
         }},
        {"sound alone", [&] { return movie({.video = false, .audioTracks = 1}, "sound.mp4"); }},
        {"a plain movie cut before its index",
         [&] {
             const QString path = movie({.fragmented = false}, "plain.mp4");
             truncateFile(path, boxOffset(path, "moov"));
             return path;
         }},
        {"a fragmented movie cut inside its first frame",
         [&] {
             const QString path = movie({}, "cut.mp4");
             truncateFile(path, boxOffset(path, "mdat") + 200);
             return path;
         }},
        {"only the header of a fragmented movie",
         [&] {
             const QString path = movie({}, "header.mp4");
             truncateFile(path, boxOffset(path, "moof"));
             return path;
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const QString path = make();
        try {
            validate(path);
            // Unlike FAIL(), this does not leave the test, so the remaining cases are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const RecordingStorageError& error) {
            EXPECT_EQ(error.code(), RecordingStorageError::Code::invalidMovie);
            // The same code and text for every case, from a missing file to a cut one: the user is
            // told that the staging files are kept, whatever the cause.
            EXPECT_EQ(error.message(),
                      "The recording could not be validated. Its staging files have been kept for recovery.");
        }
    }
    // Nothing was written beside them.
    EXPECT_FALSE(QFile::exists(folder.file("absent.mp4")));
}

// What no encoder here writes: lengths and sizes that are not usable numbers.
class StatedMovie final : public MovieReader {
public:
    explicit StatedMovie(MovieSummary summary)
        : m_summary(std::move(summary))
    {}
    // Ignores both the path and the size limit, so the file named by the test need not exist.
    MovieSummary read(const QString&, QSize) const override { return m_summary; }

private:
    MovieSummary m_summary;
};

TEST(MovieValidationRules, lengthsAndDisplayedSizesMustBeUsableNumbers)
{
    QImage frame(8, 8, QImage::Format_RGB888);
    frame.fill(Qt::green);
    // Builds a summary that is usable apart from what the caller passes in, so a refusal can be
    // traced to that one value. The first frame stays 8 × 8 throughout; the measured size comes
    // from the stated one.
    const auto summary = [&](double duration, QSizeF natural, QTransform transform = {}) {
        return MovieSummary{.duration = duration,
                            .playable = true,
                            .video = MovieSummary::VideoTrack{.naturalSize = natural, .transform = transform},
                            .audioTracks = 0,
                            .firstFrame = frame};
    };
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        MovieSummary summary;
        std::optional<QSize> size; // nullopt: refused
    };
    // Fractions are cut, not rounded: 100.9 gives 100, and 0.9 gives 0 and is refused. An edge may
    // be 50,000 at most and the area 100,000,000, both inclusive: 50,000 × 2,000 and 10,000 ×
    // 10,000 just fit, while 10,001 × 10,000 is 10,000 pixels over. NaN and 1e30 have to be caught
    // as floating-point values, because C++ leaves their conversion to an integer undefined.
    const std::vector<Case> cases = {
        {"fractional edges are cut", summary(1, {100.9, 50.2}), QSize(100, 50)},
        {"a turned fractional size", summary(1, {100.9, 50.2}, QTransform(0, 1, -1, 0, 0, 0)),
         QSize(50, 100)},
        {"no length", summary(nan, {10, 10}), std::nullopt},
        {"zero length", summary(0, {10, 10}), std::nullopt},
        {"negative length", summary(-1, {10, 10}), std::nullopt},
        {"endless", summary(infinity, {10, 10}), std::nullopt},
        {"an edge under one pixel", summary(1, {0.9, 10}), std::nullopt},
        {"a transform that flattens", summary(1, {10, 10}, QTransform(1, 0, 0, 0, 0, 0)), std::nullopt},
        {"an edge that is not a number", summary(1, {nan, 10}), std::nullopt},
        {"an edge beyond 64 bits", summary(1, {1e30, 10}), std::nullopt},
        {"the largest edges outside images may have",
         summary(1, {50'000, 2'000}, QTransform(0, 1, -1, 0, 0, 0)), QSize(2'000, 50'000)},
        {"the most pixels outside images may have", summary(1, {10'000, 10'000}), QSize(10'000, 10'000)},
        {"an edge over the cap", summary(1, {50'001, 10}), std::nullopt},
        {"a turned edge over the cap", summary(1, {10, 50'001}, QTransform(0, 1, -1, 0, 0, 0)), std::nullopt},
        {"more pixels than the cap", summary(1, {10'001, 10'000}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const ValidatedMovie movie = validateMovie("stated.mp4", StatedMovie(c.summary));
            ASSERT_TRUE(c.size) << "accepted";
            EXPECT_EQ(QSize(int(movie.width), int(movie.height)), *c.size);
        } catch (const RecordingStorageError& error) {
            EXPECT_FALSE(c.size) << "refused";
            EXPECT_EQ(error.code(), RecordingStorageError::Code::invalidMovie);
        }
    }
    MovieSummary silent = summary(1, {10, 10});
    // Length and size are in order here, so the refusal rests on this flag alone.
    silent.playable = false;
    EXPECT_THROW(validateMovie("stated.mp4", StatedMovie(silent)), RecordingStorageError);
}

} // namespace
